/*
 * Supplies the main window with what it needs from outside: page views, network managers, file
 * dialogs, message boxes and typed text. The methods here keep no state between calls, so each
 * result depends on its arguments and the running application. The window reaches them through its
 * factory pointer; a download, for example, starts on a manager made here and ends with a path
 * chosen here.
 */
#include "web/aimain_factory.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QWidget>

#include "core/keyboard_typing.h"
#include "web/cef_view_widget.h"

namespace {

void showMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text) {
    // The box lives on the stack, which works because exec returns only after the user has closed
    // it.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("AIMain", "OK"));
    box.setWindowFlags(box.windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

}  // namespace

AIMainFactory::~AIMainFactory() = default;

PageView* AIMainFactory::createView(const QString& url, const QCefSetting* setting,
                                    QWidget* parent) {
    return new CefViewWidget(url, setting, parent);
}

QWidget* AIMainFactory::createNoDevicePage() {
    // Created without a parent, so the caller has to take ownership.
    return new QWidget();
}

QWidget* AIMainFactory::createSettingsDialog(AIMain* window) {
    Q_UNUSED(window);
    // There is no dialog here, so callers must be ready for null.
    return nullptr;
}

void AIMainFactory::connectSettingsDialog(QWidget* dialog, AIMain* window) {
    Q_UNUSED(dialog);
    Q_UNUSED(window);
}

void AIMainFactory::retranslateSideWindows(QWidget* noDevicePage, QWidget* settingsDialog) {
    Q_UNUSED(noDevicePage);
    Q_UNUSED(settingsDialog);
}

bool AIMainFactory::isInternetConnected() const {
    // Reports a connection without testing the network.
    return true;
}

QString AIMainFactory::programFolder() const {
    return QCoreApplication::applicationDirPath();
}

void AIMainFactory::typeText(const QByteArray& utf8) {
    typeUtf8Text(utf8);
}

QString AIMainFactory::saveFileName(QWidget* parent, const QString& title, const QString& proposed,
                                    const QString& filter) {
    // Gives an empty string when the user cancels, which the saving methods of AIMain test for.
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

QString AIMainFactory::existingFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

void AIMainFactory::showInformation(QWidget* parent, const QString& title, const QString& text) {
    showMessageBox(parent, QMessageBox::Information, title, text);
}

void AIMainFactory::showWarning(QWidget* parent, const QString& title, const QString& text) {
    showMessageBox(parent, QMessageBox::Warning, title, text);
}

QNetworkAccessManager* AIMainFactory::createNetworkManager(QObject* parent) {
    return new QNetworkAccessManager(parent);
}
