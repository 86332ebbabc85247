/*
 * Reduces an address to a text of scheme, host and port and keeps the allowed ones in a set, so
 * adding and checking compare the same normalized form.
 */
#include "kits/qcefview/qcefbridgeorigins.h"

QCefBridgeOrigins& QCefBridgeOrigins::instance() {
    static QCefBridgeOrigins origins;
    return origins;
}

QString QCefBridgeOrigins::originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return QString();
    }
    // An https address without a port and one that names 443 give the same entry.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port);
}

void QCefBridgeOrigins::allow(const QUrl& url) {
    const QString origin = originOf(url);
    if (!origin.isEmpty()) {
        origins_.insert(origin);
    }
}

void QCefBridgeOrigins::clear() {
    origins_.clear();
}

bool QCefBridgeOrigins::isAllowed(const QUrl& url) const {
    const QString origin = originOf(url);
    return !origin.isEmpty() && origins_.contains(origin);
}
