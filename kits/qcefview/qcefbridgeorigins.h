#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

// The web origins whose pages may use the bridge object: the loopback server and the online
// pages the program shows. Calls from any other page are refused and events are not delivered
// to it, so a site reached by a link cannot drive the program or read what it sends.
//
// Within an allowed origin, addresses under a refused prefix are not the program's pages (the
// loopback server's record folder holds whatever lands in it): a page from there never gets the
// bridge either. GUI thread only.
class QCefBridgeOrigins {
  public:
    static QCefBridgeOrigins& instance();

    // Adds the origin (scheme, host and port) of url; urls without a host are ignored.
    void allow(const QUrl& url);
    // Pages whose address begins with prefix (its origin and path) are refused. Paths are
    // compared as the loopback server matches its mount points, and more widely: decoded,
    // repeated slashes merged, letter case ignored, and with no "/" needed after the prefix.
    void refuseUnder(const QUrl& prefix);
    void clear();
    // The origin is allowed and the address lies under no refused prefix.
    bool isAllowed(const QUrl& url) const;
    bool isOriginAllowed(const QUrl& url) const;
    bool isRefusedAddress(const QUrl& url) const;

    // "scheme://host:port" with the scheme's default port filled in, or empty.
    static QString originOf(const QUrl& url);

  private:
    QCefBridgeOrigins() = default;

    QSet<QString> origins_;
    QList<QPair<QString, QString>> refused_;  // origin and comparable path
};
