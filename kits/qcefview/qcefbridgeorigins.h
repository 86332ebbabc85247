#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

// The web origins whose pages may use the bridge object: the loopback server and the online
// pages the program shows. Calls from any other page are refused and events are not delivered
// to it, so a site reached by a link cannot drive the program or read what it sends.
// GUI thread only.
class QCefBridgeOrigins {
  public:
    static QCefBridgeOrigins& instance();

    // Adds the origin (scheme, host and port) of url; urls without a host are ignored.
    void allow(const QUrl& url);
    void clear();
    bool isAllowed(const QUrl& url) const;

    // "scheme://host:port" with the scheme's default port filled in, or empty.
    static QString originOf(const QUrl& url);

  private:
    QCefBridgeOrigins() = default;

    QSet<QString> origins_;
};
