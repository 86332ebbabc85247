#pragma once

#include <QJsonArray>
#include <QMetaType>
#include <QString>

// The result of one file transcription: the text of every transcript line, each followed by
// "\n", and every line's JSON object in order.
struct KorvanaTransResult {
    QString text;
    QJsonArray segments;
};

Q_DECLARE_METATYPE(KorvanaTransResult)
