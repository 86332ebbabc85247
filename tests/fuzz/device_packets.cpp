// Mouse packets into the protocol engine: any sequence of battery, status, key and audio packets
// from either transport, and the status JSON it publishes afterwards.

#include "device/device_business_processor.h"
#include "tests/fuzz/fuzz_common.h"

#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    fuzz::Input input(data, size);
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("0123456789ABCDEF"); });
    QObject::connect(&processor, &DeviceBusinessProcessor::deviceStatusChanged,
                     [](const QString& json) {
                         if (!QJsonDocument::fromJson(json.toUtf8()).isObject()) {
                             std::abort();
                         }
                     });
    while (!input.atEnd()) {
        const uint8_t selector = input.byte();
        // Mostly the lengths the protocol knows, so the fuzzer reaches the packet handlers.
        static const int kLengths[] = {1, 16, 20, 16, 20, 0};
        int length = kLengths[selector % 6];
        if (length == 0) {
            length = input.byte();
        }
        const int transport = (selector & 0x80) ? DeviceBusinessProcessor::kTransportUsb24g
                                                : DeviceBusinessProcessor::kTransportBle;
        if (selector & 0x40) {
            processor.resetSession();
        }
        processor.onBusiness(input.bytes(static_cast<size_t>(length)), transport);
    }
    if (!QJsonDocument::fromJson(processor.getStatusJson().toUtf8()).isObject()) {
        std::abort();
    }
    return 0;
}
