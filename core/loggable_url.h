#pragma once

#include <QRegularExpression>
#include <QString>
#include <QUrl>

// Addresses for the log: where they lead, without user info, query or fragment. Signed
// addresses (the stored audio's, a release file's) carry their signature and a token in the
// query. Header-only, so that the updater needs no library of the main program.

inline QString loggableUrl(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The text with every web address in it (http or https, also inside JSON text) cut before its
// query or fragment and stripped of its user info.
inline QString withoutUrlQueries(const QString& text) {
    // An address ends where JSON text, a quoted string or a line of words would end it; a
    // backslash is where JSON inside a JSON string escapes its closing quote.
    static const QRegularExpression address(QStringLiteral("https?://[^\\s\"'<>\\\\]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString url = match.captured();
        const int query = url.indexOf(QLatin1Char('?'));
        const int fragment = url.indexOf(QLatin1Char('#'));
        if (query >= 0 || fragment >= 0) {
            url.truncate(query < 0 || (fragment >= 0 && fragment < query) ? fragment : query);
        }
        const int hostStart = url.indexOf(QLatin1String("://")) + 3;
        const int pathStart = url.indexOf(QLatin1Char('/'), hostStart);
        const int at = url.lastIndexOf(QLatin1Char('@'), pathStart < 0 ? -1 : pathStart);
        if (at >= hostStart) {
            url.remove(hostStart, at + 1 - hostStart);
        }
        result += text.midRef(from, match.capturedStart() - from) + url;
        from = match.capturedEnd();
    }
    return result + text.midRef(from);
}

// The error text of a network reply or a websocket, for the log. For an HTTP error the network
// layer writes the request's whole address into the text ("Error transferring <address> -
// server replied: ..."): that address, given as url, is shown as loggableUrl shows it, even
// where spaces of a decoded path would end an address found in the text; any other address in
// the text loses its query as withoutUrlQueries says.
inline QString loggableError(const QString& errorText, const QUrl& url) {
    QString text = errorText;
    if (!url.isEmpty()) {
        const QString shown = loggableUrl(url);
        for (const QString& whole : {url.toString(), url.toString(QUrl::FullyEncoded)}) {
            if (!whole.isEmpty() && whole != shown) {
                text.replace(whole, shown);
            }
        }
    }
    return withoutUrlQueries(text);
}
