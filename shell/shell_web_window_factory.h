#pragma once

#include "web/aimain_factory.h"

// What the desktop shell gives the web window: its no-device page and settings dialog, and the
// hub's reachability state.
class ShellWebWindowFactory : public AIMainFactory {
  public:
    QWidget* createNoDevicePage() override;
    QWidget* createSettingsDialog(AIMain* window) override;
    void connectSettingsDialog(QWidget* dialog, AIMain* window) override;
    void retranslateSideWindows(QWidget* noDevicePage, QWidget* settingsDialog) override;
    bool isInternetConnected() const override;
};
