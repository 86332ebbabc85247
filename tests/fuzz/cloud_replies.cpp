// The cloud's reply envelopes: any JSON text goes through the success test every handler applies
// first, and its log copy never carries a secret's value or an address's query.

#include "cloud/network_request.h"
#include "cloud/secret_mask.h"
#include "tests/fuzz/fuzz_common.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace {

// Every member named as a secret, at any depth, holds the mask only.
void checkMasked(const QJsonValue& value) {
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            checkMasked(element);
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isSecretKey(it.key())) {
            if (it.value() != QJsonValue(QStringLiteral("***"))) {
                std::abort();
            }
        } else {
            checkMasked(it.value());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    QJsonObject reply;
    if (!fuzz::jsonObject(data, size, reply)) {
        return 0;
    }
    (void)requestSuccess(reply, QStringLiteral("fuzz"));
    checkMasked(maskSecrets(reply));
    const QString text = maskedJson(reply);
    const QJsonDocument logged = QJsonDocument::fromJson(text.toUtf8());
    if (!logged.isObject()) {
        std::abort();
    }
    // No address is left with a query (a signature, a token) to cut.
    if (withoutUrlQueries(text) != text) {
        std::abort();
    }
    checkMasked(logged.object());
    return 0;
}
