#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

// Where program files may be downloaded from: https anywhere, plain http only from this computer
// (a local test or mirror). Shared by the update check, which drops other offers, and by the
// updater, which refuses them; header-only so the updater needs no library of the main program.
inline bool isAcceptedDownloadUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
