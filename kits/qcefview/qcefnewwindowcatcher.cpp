#include "kits/qcefview/qcefnewwindowcatcher.h"

#include <QTimer>

namespace {
// The engine hands over the address of a real request within milliseconds of asking for the
// window; a window opened without one (window.open('')) never navigates, so it goes soon.
constexpr int kLifetimeMs = 1000;
}  // namespace

QCefNewWindowCatcher::QCefNewWindowCatcher(QWebEngineProfile* profile,
                                           QWebEnginePage::WebWindowType type, QObject* parent)
    : QWebEnginePage(profile, parent), type_(type) {
    QTimer::singleShot(kLifetimeMs, this, &QObject::deleteLater);
}

bool QCefNewWindowCatcher::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                                   bool isMainFrame) {
    Q_UNUSED(type);
    if (caught_ || !isMainFrame) {
        return false;
    }
    if (url.isEmpty() || url.toString() == QLatin1String("about:blank")) {
        deleteLater();
        return false;
    }
    caught_ = true;
    emit urlRequested(url, type_);
    deleteLater();
    return false;
}
