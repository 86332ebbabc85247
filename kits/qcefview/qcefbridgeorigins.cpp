/*
 * Decides whether a web address may use the bridge, from a set of allowed origins and a list of
 * refused path prefixes. Both sides of each comparison pass through the same normalising helpers,
 * so stored entries and queried addresses meet in one form. The two collections are consulted only
 * at query time, so the order of allow and refuseUnder calls does not matter, and a refusal wins.
 */
#include "kits/qcefview/qcefbridgeorigins.h"

namespace {

// The path as the server finds a file for it (escapes decoded), with the spellings that lead to
// the same place folded together.
QString comparablePath(const QUrl& url) {
    // For example, "/Data//A%20b" becomes "/data/a b".
    const QString decoded = url.path(QUrl::FullyDecoded);
    QString path;
    path.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (c == QLatin1Char('/') && path.endsWith(QLatin1Char('/'))) {
            continue;
        }
        path.append(c);
    }
    return path.toCaseFolded();
}

}  // namespace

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
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port);
}

void QCefBridgeOrigins::allow(const QUrl& url) {
    const QString origin = originOf(url);
    if (!origin.isEmpty()) {
        origins_.insert(origin);
    }
}

void QCefBridgeOrigins::refuseUnder(const QUrl& prefix) {
    const QString origin = originOf(prefix);
    const QString path = comparablePath(prefix);
    if (origin.isEmpty() || path.isEmpty() || path == QLatin1String("/")) {
        return;  // a whole origin is refused by not allowing it
    }
    const QPair<QString, QString> entry(origin, path);
    if (!refused_.contains(entry)) {
        refused_.append(entry);
    }
}

// Afterwards isAllowed is false for every address until allow is called again.
void QCefBridgeOrigins::clear() {
    origins_.clear();
    refused_.clear();
}

bool QCefBridgeOrigins::isRefusedAddress(const QUrl& url) const {
    if (refused_.isEmpty()) {
        return false;
    }
    const QString origin = originOf(url);
    // False here does not mean permitted: isAllowed still rejects such an address, because
    // isOriginAllowed fails on an empty origin.
    if (origin.isEmpty()) {
        return false;
    }
    const QString path = comparablePath(url);
    for (const auto& entry : refused_) {
        // A plain text prefix: "/rec" also covers "/records/a".
        if (entry.first == origin && path.startsWith(entry.second)) {
            return true;
        }
    }
    return false;
}

bool QCefBridgeOrigins::isOriginAllowed(const QUrl& url) const {
    const QString origin = originOf(url);
    return !origin.isEmpty() && origins_.contains(origin);
}

bool QCefBridgeOrigins::isAllowed(const QUrl& url) const {
    return isOriginAllowed(url) && !isRefusedAddress(url);
}
