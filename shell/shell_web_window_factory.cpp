/*
 * Supplies the web window with the shell's no-device page and settings dialog, both handed over as
 * plain QWidget pointers. The methods that take these pointers back recover the concrete type with
 * qobject_cast, so a null or foreign widget is skipped.
 */
#include "shell/shell_web_window_factory.h"

#include "shell/device_disconnect_widget.h"
#include "shell/mainwindow.h"
#include "shell/settings_dialog.h"
#include "web/aimain.h"

QWidget* ShellWebWindowFactory::createNoDevicePage() {
    return new DeviceDisconnectWidget();
}

QWidget* ShellWebWindowFactory::createSettingsDialog(AIMain* window) {
    return new SettingsDialog(window);
}

void ShellWebWindowFactory::connectSettingsDialog(QWidget* dialog, AIMain* window) {
    auto* settings = qobject_cast<SettingsDialog*>(dialog);
    if (settings == nullptr) {
        return;
    }
    QObject::connect(settings, &SettingsDialog::languageChanged, window, &AIMain::setLocalLanguage);
    QObject::connect(settings, &SettingsDialog::cacheCleared, window, &AIMain::cacheCleared);
    // The dialog's signal carries no argument, so the lambda supplies an empty string. Naming
    // window as the context ends the connection with it, before the captured pointer could dangle.
    QObject::connect(settings, &SettingsDialog::checkUpdateRequested, window,
                     [window] { emit window->UpdateSoftwareSignal(QString()); });
}

void ShellWebWindowFactory::retranslateSideWindows(QWidget* noDevicePage, QWidget* settingsDialog) {
    if (auto* page = qobject_cast<DeviceDisconnectWidget*>(noDevicePage)) {
        page->retranslateUi();
    }
    if (auto* settings = qobject_cast<SettingsDialog*>(settingsDialog)) {
        settings->retranslateUi();
    }
}

bool ShellWebWindowFactory::isInternetConnected() const {
    return MainWindow::isInternetConnected();
}
