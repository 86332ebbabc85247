#pragma once

#include "web/aimain_factory.h"

// What the desktop shell gives the web window: the no-device page of the shell and the hub's
// reachability state.
class ShellWebWindowFactory : public AIMainFactory {
  public:
    QWidget* createNoDevicePage() override;
    bool isInternetConnected() const override;
};
