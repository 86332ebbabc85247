#pragma once

#include "shell/hub_factory.h"

// The program's hub factory: the real device stack, reachability thread, cloud client and web
// window, typing through the platform's key events and Qt's timers.
class RealHubFactory : public HubFactory {
  public:
    DeviceManager* createDeviceManager(QObject* parent) override;
    ConnectThread* createConnectThread() override;
    MouseNetworkRequest* createCloudClient(QObject* parent) override;
    AIMain* webWindow() override;
    MainMenuWidget* modeWindow() override;
    void typeText(const QString& text) override;
    void singleShot(int ms, QObject* context, std::function<void()> step) override;
};
