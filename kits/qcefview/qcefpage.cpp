#include "kits/qcefview/qcefpage.h"

#include "kits/qcefview/qcefnewwindowcatcher.h"

QCefPage::QCefPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

QWebEnginePage* QCefPage::createWindow(WebWindowType type) {
    // Owned by this page until it has caught its address (it deletes itself then).
    auto* catcher = new QCefNewWindowCatcher(profile(), type, this);
    connect(catcher, &QCefNewWindowCatcher::urlRequested, this, &QCefPage::newWindowRequested);
    return catcher;
}

bool QCefPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame) {
        last_navigation_url_ = url;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
