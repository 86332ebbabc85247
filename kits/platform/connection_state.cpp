/*
 * Takes a fresh interface list from Qt at each call and stops at the first one that passes the
 * test; nothing is cached, and an empty list yields false.
 */
#include "kits/platform/connection_state.h"

#include <QNetworkInterface>

namespace connection_state {

bool hasActiveInterface() {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) &&
            flags.testFlag(QNetworkInterface::IsRunning) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack) && !iface.addressEntries().isEmpty()) {
            return true;
        }
    }
    return false;
}

}  // namespace connection_state
