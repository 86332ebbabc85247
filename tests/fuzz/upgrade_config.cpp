// The cloud's upgrade data into the update offer: any JSON reply, and no download URL handed on
// that is not https or http to this computer.

#include "cloud/update_check_thread.h"
#include "tests/fuzz/fuzz_common.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    QJsonObject reply;
    if (!fuzz::jsonObject(data, size, reply)) {
        return 0;
    }
    UpdateCheckThread checker;
    // The reply's "data" object, or the reply itself when it has none.
    checker.parseUpgradeConfig(reply.contains(QStringLiteral("data"))
                                   ? reply.value(QStringLiteral("data")).toObject()
                                   : reply);
    for (const QString& text : checker.downloadUrls()) {
        const QUrl url(text);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https")) {
            continue;
        }
        const QString host = url.host();
        const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
        if (scheme != QLatin1String("http") || !loopback) {
            std::abort();
        }
    }
    return 0;
}
