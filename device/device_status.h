#pragma once

#include <QString>

#include <cstdint>

// The mouse's status report, decoded. All zero and both strings empty until the first report.
struct DeviceStatus {
    uint8_t mode = 0;
    uint8_t btChannel = 0;
    uint8_t zoom_enabled = 0;
    uint8_t edge_touch = 0;
    uint8_t authCode = 0;
    uint8_t battery = 0;
    uint16_t dpi = 0;
    uint8_t keyValue = 0;
    uint8_t regionCode = 0;
    uint8_t deviceType = 0;
    uint8_t firmwareVersion = 0;
    uint16_t modelId = 0;
    // The mouse's address: 12 lowercase hex digits, no separators.
    QString mac;
    // This computer's identity, reported as the serial number of the linked mouse.
    QString cpuid;
};
