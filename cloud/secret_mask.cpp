#include "cloud/secret_mask.h"

#include <QJsonArray>
#include <QSet>

namespace {

const QString kMask = QStringLiteral("***");

}  // namespace

bool isSecretKey(const QString& key) {
    static const QSet<QString> keys = {
        QStringLiteral("token"),  QStringLiteral("accesstoken"), QStringLiteral("access_token"),
        QStringLiteral("apikey"), QStringLiteral("apisecret"),   QStringLiteral("appid"),
        QStringLiteral("info"),   QStringLiteral("password"),    QStringLiteral("secret"),
    };
    // The key is lowered first, so entries in the set must be lower case: "accessToken" matches
    // "accesstoken".
    return keys.contains(key.toLower());
}

QJsonValue maskSecrets(const QJsonValue& value) {
    if (value.isObject()) {
        return maskSecrets(value.toObject());
    }
    if (value.isArray()) {
        QJsonArray masked;
        for (const QJsonValue& element : value.toArray()) {
            masked.append(maskSecrets(element));
        }
        return masked;
    }
    return value;
}

QJsonObject maskSecrets(const QJsonObject& object) {
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is tested before its value is walked, so a secret key hides a whole subtree:
        // {"info":{"a":1}} becomes {"info":"***"}.
        masked.insert(it.key(),
                      isSecretKey(it.key()) ? QJsonValue(kMask) : maskSecrets(it.value()));
    }
    return masked;
}

QString maskedJson(const QJsonObject& object, QJsonDocument::JsonFormat format) {
    return withoutUrlQueries(QString::fromUtf8(QJsonDocument(maskSecrets(object)).toJson(format)));
}
