#include "cloud/secret_mask.h"

#include <QJsonArray>
#include <QRegularExpression>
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
        masked.insert(it.key(),
                      isSecretKey(it.key()) ? QJsonValue(kMask) : maskSecrets(it.value()));
    }
    return masked;
}

QString withoutUrlQueries(const QString& text) {
    // An address ends where JSON text, a quoted string or a line of words would end it; a
    // backslash is where JSON inside a JSON string escapes its closing quote.
    static const QRegularExpression address(QStringLiteral(R"(https?://[^\s"'<>\\]*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString url = match.captured();
        const int query = url.indexOf(QLatin1Char('?'));
        const int fragment = url.indexOf(QLatin1Char('#'));
        if (query >= 0 || fragment >= 0) {
            url.truncate(query < 0 || (fragment >= 0 && fragment < query) ? fragment : query);
        }
        const int hostStart = url.indexOf(QLatin1String("://")) + 3;
        const int pathStart = url.indexOf(QLatin1Char('/'), hostStart);
        const int at = url.lastIndexOf(QLatin1Char('@'), pathStart < 0 ? -1 : pathStart);
        if (at >= hostStart) {
            url.remove(hostStart, at + 1 - hostStart);
        }
        result += text.midRef(from, match.capturedStart() - from) + url;
        from = match.capturedEnd();
    }
    return result + text.midRef(from);
}

QString maskedJson(const QJsonObject& object, QJsonDocument::JsonFormat format) {
    return withoutUrlQueries(QString::fromUtf8(QJsonDocument(maskSecrets(object)).toJson(format)));
}
