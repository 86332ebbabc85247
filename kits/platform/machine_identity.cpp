/*
 * Builds two identity strings from the machine itself, one from the CPUID instruction and one from
 * Qt's list of network interfaces. Neither function keeps state, and both report failure as an
 * empty string.
 */
#include "kits/platform/machine_identity.h"

#include <QNetworkInterface>
#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace machine_identity {

QString processorId() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return QString();
    }
    // Zero padding keeps each half eight digits wide: EDX 0x178bfbff and EAX 0x806ea give
    // "178BFBFF000806EA".
    return QStringLiteral("%1%2")
        .arg(edx, 8, 16, QLatin1Char('0'))
        .arg(eax, 8, 16, QLatin1Char('0'))
        .toUpper();
#else
    return QString();
#endif
}

QString primaryMacAddress() {
    QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    std::sort(interfaces.begin(), interfaces.end(),
              [](const QNetworkInterface& a, const QNetworkInterface& b) {
                  return a.index() < b.index();
              });
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QString mac = iface.hardwareAddress().toUpper();
        // Six hex pairs and five colons make 17 characters, so interfaces with no address or a
        // longer one are passed over.
        if (mac.size() == 17 && mac != QLatin1String("00:00:00:00:00:00")) {
            return mac;
        }
    }
    return QString();
}

}  // namespace machine_identity
