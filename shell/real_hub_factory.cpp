/*
 * Hands out the concrete objects behind the hub's factory interface: newly created ones for the
 * device, thread and cloud client, shared instances for the two windows.
 */
#include "shell/real_hub_factory.h"

#include <QTimer>

#include "cloud/network_request.h"
#include "core/connect_thread.h"
#include "core/keyboard_typing.h"
#include "device/device_manager.h"
#include "shell/main_menu_widget.h"
#include "shell/shell_web_window_factory.h"
#include "web/aimain.h"

DeviceManager* RealHubFactory::createDeviceManager(QObject* parent) {
    return new DeviceManager(parent);
}

ConnectThread* RealHubFactory::createConnectThread() {
    return new ConnectThread;
}

MouseNetworkRequest* RealHubFactory::createCloudClient(QObject* parent) {
    return new MouseNetworkRequest(parent);
}

AIMain* RealHubFactory::webWindow() {
    // The window factory is installed before the instance is asked for, so it is in place if that
    // call creates the window.
    AIMain::setFactory(std::make_unique<ShellWebWindowFactory>());
    return AIMain::instance();
}

MainMenuWidget* RealHubFactory::modeWindow() {
    return MainMenuWidget::instance();
}

void RealHubFactory::typeText(const QString& text) {
    typeUnicodeText(text);
}

void RealHubFactory::singleShot(int ms, QObject* context, std::function<void()> step) {
    // Qt drops the step if context is destroyed before the time is up.
    QTimer::singleShot(ms, context, std::move(step));
}
