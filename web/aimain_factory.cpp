#include "web/aimain_factory.h"

#include <QCoreApplication>
#include <QWidget>

#include "web/cef_view_widget.h"

AIMainFactory::~AIMainFactory() = default;

PageView* AIMainFactory::createView(const QString& url, const QCefSetting* setting,
                                    QWidget* parent) {
    return new CefViewWidget(url, setting, parent);
}

QWidget* AIMainFactory::createNoDevicePage() {
    return new QWidget();
}

QWidget* AIMainFactory::createSettingsDialog(AIMain* window) {
    Q_UNUSED(window);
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
    return true;
}

QString AIMainFactory::programFolder() const {
    return QCoreApplication::applicationDirPath();
}
