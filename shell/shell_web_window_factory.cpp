#include "shell/shell_web_window_factory.h"

#include "shell/device_disconnect_widget.h"
#include "shell/mainwindow.h"

QWidget* ShellWebWindowFactory::createNoDevicePage() {
    return new DeviceDisconnectWidget();
}

bool ShellWebWindowFactory::isInternetConnected() const {
    return MainWindow::isInternetConnected();
}
