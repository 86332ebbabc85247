#include "kits/qcefview/qcefnewwindowcatcher.h"

#include <QTimer>

namespace {
// A window opened without an address never navigates; do not keep it for ever.
constexpr int kLifetimeMs = 30000;
}  // namespace

QCefNewWindowCatcher::QCefNewWindowCatcher(QWebEngineProfile* profile,
                                           QWebEnginePage::WebWindowType type, QObject* parent)
    : QWebEnginePage(profile, parent), type_(type) {
    QTimer::singleShot(kLifetimeMs, this, &QObject::deleteLater);
}

bool QCefNewWindowCatcher::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                                   bool isMainFrame) {
    Q_UNUSED(type);
    if (caught_ || !isMainFrame || url.isEmpty() ||
        url.toString() == QLatin1String("about:blank")) {
        return false;
    }
    caught_ = true;
    emit urlRequested(url, type_);
    deleteLater();
    return false;
}
