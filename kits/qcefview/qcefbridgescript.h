#pragma once

#include <QString>

// The script every page's main frame gets at document creation: the channel client and, on the
// page's global object, the bridge object under the configured name (invoke, addEventListener,
// removeEventListener) with the global functions cefViewQuery and cefViewQueryCancel.
class QCefBridgeScript {
  public:
    // The names reach the script as a JSON literal, never pasted in as text.
    static QString source(const QString& bridgeName, const QString& channelObjectName);

  private:
    static QString channelClientSource();
};
