#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Log helpers of the cloud client: copies of replies and request bodies with the values of
// tokens, speech-service credentials and the encrypted token envelope replaced by a mask, so
// that a diagnostic line can show the shape of an exchange without its secrets.

// Whether a key names a secret value (compared without letter case).
bool isSecretKey(const QString& key);

// The value with every secret member, at any depth, replaced by "***".
QJsonValue maskSecrets(const QJsonValue& value);
QJsonObject maskSecrets(const QJsonObject& object);

// Masked JSON text for a log line.
QString maskedJson(const QJsonObject& object,
                   QJsonDocument::JsonFormat format = QJsonDocument::Compact);
