#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>

// Value records of the GATT client: UUIDs, services and characteristics as the client found them.

// A GATT UUID. UUIDs built on the Bluetooth base UUID (0000xxxx-0000-1000-8000-00805F9B34FB) are
// short: IsShortUuid is set and ShortUuid holds the 16-bit value. LongUuid always holds the full
// 128-bit form.
struct CwclGattUuid {
    bool IsShortUuid = false;
    uint16_t ShortUuid = 0;
    QUuid LongUuid;

    static CwclGattUuid fromString(const QString& text);
    // Last byte of the 128-bit form, as written in its textual form.
    uint8_t lastByte() const { return static_cast<uint8_t>(LongUuid.data4[7]); }
    // The byte before the last one.
    uint8_t secondLastByte() const { return static_cast<uint8_t>(LongUuid.data4[6]); }
    QString toString() const;
};

struct CwclGattService {
    CwclGattUuid Uuid;
    // Attribute handle of the service declaration; 0 for a record that was never filled.
    uint16_t Handle = 0;
};

struct CwclGattCharacteristic {
    CwclGattUuid Uuid;
    // Attribute handle of the characteristic; 0 for a record that was never filled.
    uint16_t Handle = 0;
    uint16_t ServiceHandle = 0;
    bool IsReadable = false;
    bool IsWritable = false;
    bool IsWritableWithoutResponse = false;
    bool IsNotifiable = false;
    bool IsIndicatable = false;
};
