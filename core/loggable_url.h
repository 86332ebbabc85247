#pragma once

#include <QString>
#include <QUrl>

// An address for the log: where it leads, without user info, query or fragment. Signed addresses
// (the stored audio's, a release file's) carry their signature and a token in the query.
// Header-only, so that the updater needs no library of the main program.
inline QString loggableUrl(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
