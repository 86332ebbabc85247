#pragma once

#include <QString>

// The two scripts every document of a page's main frame gets at its creation. In the page's own
// script world: on the global object, the bridge object under the configured name (invoke,
// addEventListener, removeEventListener) with the global functions cefViewQuery and
// cefViewQueryCancel. In a world of its own, with the web channel: the carrier, which takes the
// page's calls to the program and the program's events to the page (qcefbridge.h).
class QCefBridgeScript {
  public:
    // The names reach the scripts as JSON literals, never pasted in as text.
    static QString pageSource(const QString& bridgeName);
    static QString carrierSource(const QString& channelObjectName);

  private:
    static QString channelClientSource();
};
