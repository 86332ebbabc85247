#include "kits/qcefview/qcefpage.h"

#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefnewwindowcatcher.h"

namespace {
constexpr int kMaxPendingWindows = 4;
}  // namespace

QCefPage::QCefPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

QWebEnginePage* QCefPage::createWindow(WebWindowType type) {
    if (document_refused_ || !QCefBridgeOrigins::instance().isAllowed(url()) ||
        pending_windows_ >= kMaxPendingWindows) {
        return nullptr;  // the page's window.open answers null
    }
    // Owned by this page until it has caught its address (it deletes itself then).
    auto* catcher = new QCefNewWindowCatcher(profile(), type, this);
    ++pending_windows_;
    connect(catcher, &QObject::destroyed, this, [this] { --pending_windows_; });
    connect(catcher, &QCefNewWindowCatcher::urlRequested, this, &QCefPage::newWindowRequested);
    return catcher;
}

bool QCefPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame) {
        last_navigation_url_ = url;
    }
    if (QCefBridgeOrigins::instance().isRefusedAddress(url)) {
        refused_navigation_seen_ = true;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}
