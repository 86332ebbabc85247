/*
 * Converts GATT UUIDs between text and CwclGattUuid, marking those that fit the 16-bit short form.
 */
#include "kits/wcl/wcl_gatt_types.h"

#include <algorithm>
#include <iterator>

namespace {
// The Bluetooth base UUID without its first four bytes.
const QUuid kBaseUuid(0x00000000, 0x0000, 0x1000, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB);
}  // namespace

CwclGattUuid CwclGattUuid::fromString(const QString& text) {
    CwclGattUuid uuid;
    uuid.LongUuid = QUuid(text);
    // Text that does not parse gives a null UUID, which is not marked short.
    // 0000180f-0000-1000-8000-00805f9b34fb has data1 0x180F, so it becomes short and prints as
    // "180f"; a data1 of 0x0001180F exceeds 0xFFFF and stays long.
    if (!uuid.LongUuid.isNull() && uuid.LongUuid.data2 == kBaseUuid.data2 &&
        uuid.LongUuid.data3 == kBaseUuid.data3 &&
        std::equal(std::begin(uuid.LongUuid.data4), std::end(uuid.LongUuid.data4),
                   std::begin(kBaseUuid.data4)) &&
        uuid.LongUuid.data1 <= 0xFFFF) {
        uuid.IsShortUuid = true;
        uuid.ShortUuid = static_cast<uint16_t>(uuid.LongUuid.data1);
    }
    return uuid;
}

QString CwclGattUuid::toString() const {
    if (IsShortUuid) {
        return QStringLiteral("%1").arg(ShortUuid, 4, 16, QLatin1Char('0'));
    }
    return LongUuid.toString(QUuid::WithoutBraces);
}
