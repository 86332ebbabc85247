/*
 * Compares the running system with two Windows releases. Off Windows the first test answers true
 * and the second false, so other systems count as recent ones.
 */
#include "core/os_version.h"

#include <QOperatingSystemVersion>

bool isNewerThanWindows8_1() {
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    if (current.type() != QOperatingSystemVersion::Windows) {
        return true;
    }
    return current > QOperatingSystemVersion::Windows8_1;
}

bool isOlderThanWindows10() {
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    return current.type() == QOperatingSystemVersion::Windows &&
           current < QOperatingSystemVersion::Windows10;
}
