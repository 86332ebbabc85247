#include "core/record_reply.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>

#include "core/save_file.h"
#include "kits/platform/folder_handle.h"

namespace {

const char* const kTitle = "title";
const char* const kContent = "content";
const char* const kContentJson = "content_json";
const char* const kStartTime = "start_time";
const char* const kDuration = "duration";
const char* const kLanguage = "language";
const char* const kIsTrans = "is_trans";
const char* const kTransLanguage = "trans_language";
const char* const kIsDistinguishRoles = "is_distinguish_roles";
const char* const kVoiceUrl = "voice_url";
const char* const kVoiceTextUrl = "voice_text_url";
const char* const kId = "id";
const char* const kStatus = "status";
const char* const kParagraphSummary = "paragraph_summary";

// A value of another type counts as missing: the number 5 under "title" gives the fallback, not
// "5".
QString stringOr(const QJsonObject& object, const char* key, const QString& fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// One lock per target file, so that two threads saving the same record do not race on the
// rename. Paths are compared in absolute, cleaned form; the table only grows by the records a
// process touches, which stays small.
QMutex* lockForPath(const QString& path) {
    // Guards the table only, and is held just for the lookup, so a slow save of one record does
    // not hold up saves of others.
    static QMutex tableMutex;
    static QHash<QString, std::shared_ptr<QMutex>> table;
    // "rec/../rec/reply.json" and "rec/reply.json" give the same key. Symbolic links are not
    // resolved, so a file reached through a link has a separate lock.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&tableMutex);
    // The mutex lives on the heap and its entry is never removed, so the returned pointer stays
    // valid after the table is unlocked, even when the hash grows and moves its entries.
    std::shared_ptr<QMutex>& entry = table[key];
    if (!entry) {
        entry = std::make_shared<QMutex>();
    }
    return entry.get();
}

// Writes a record file with write, under the lock of its path, and logs a failure.
bool saveLocked(const QString& path, const std::function<bool(QString*)>& write) {
    QMutexLocker locker(lockForPath(path));
    QString error;
    if (!write(&error)) {
        qWarning() << "record file not written:" << path << error;
        return false;
    }
    return true;
}

}  // namespace

bool RecordReply::isKnownField(const QString& key) {
    // A key that gets a typed field belongs in this list too; otherwise fromJson() would also keep
    // a copy of it in extra.
    static const QStringList known = {
        kTitle,        kContent, kContentJson,   kStartTime,          kDuration,
        kLanguage,     kIsTrans, kTransLanguage, kIsDistinguishRoles, kVoiceUrl,
        kVoiceTextUrl, kId,      kStatus,        kParagraphSummary};
    return known.contains(key);
}

RecordReply RecordReply::fromJson(const QJsonObject& object) {
    RecordReply r;
    r.title = stringOr(object, kTitle, QString());
    r.content = stringOr(object, kContent, QString());
    r.content_json = stringOr(object, kContentJson, QString());
    r.start_time = stringOr(object, kStartTime, QString());
    r.duration = stringOr(object, kDuration, QString());
    r.language = stringOr(object, kLanguage, QString());
    r.is_trans = stringOr(object, kIsTrans, QStringLiteral("1"));
    r.trans_language = stringOr(object, kTransLanguage, QString());
    r.is_distinguish_roles = stringOr(object, kIsDistinguishRoles, QStringLiteral("2"));
    r.voice_url = stringOr(object, kVoiceUrl, QString());
    r.voice_text_url = stringOr(object, kVoiceTextUrl, QString());
    r.id = stringOr(object, kId, QString());
    r.paragraph_summary = stringOr(object, kParagraphSummary, QString());

    const QJsonValue status = object.value(QLatin1String(kStatus));
    if (status.isDouble()) {
        const double d = status.toDouble();
        // Only a whole number in int range is taken, checked before the cast because converting an
        // out-of-range double is undefined. So 3.0 gives 3, while 2.5, 3e9 or the string "3" leave
        // the default 0.
        if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) {
            r.status = static_cast<int>(d);
        }
    }

    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!isKnownField(it.key())) {
            r.extra.insert(it.key(), it.value());
        }
    }
    return r;
}

RecordReply RecordReply::fromFile(const QString& path, bool* ok) {
    if (ok) {
        *ok = false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return RecordReply();
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    // An array, broken JSON and an empty file all end as an empty object, which yields the default
    // record with ok false; so does a file holding just {}.
    const QJsonObject object = doc.isObject() ? doc.object() : QJsonObject();
    if (ok) {
        *ok = !object.isEmpty();
    }
    return fromJson(object);
}

QJsonObject RecordReply::toJson() const {
    QJsonObject o;
    o.insert(kTitle, title);
    o.insert(kContent, content);
    o.insert(kContentJson, content_json);
    o.insert(kStartTime, start_time);
    o.insert(kDuration, duration);
    o.insert(kLanguage, language);
    o.insert(kIsTrans, is_trans);
    o.insert(kTransLanguage, trans_language);
    o.insert(kIsDistinguishRoles, is_distinguish_roles);
    o.insert(kVoiceUrl, voice_url);
    o.insert(kVoiceTextUrl, voice_text_url);
    o.insert(kId, id);
    o.insert(kStatus, status);
    o.insert(kParagraphSummary, paragraph_summary);
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // The typed field wins over a kept key of the same name, which matters when a caller has
        // put a known key into extra.
        if (!o.contains(it.key())) {
            o.insert(it.key(), it.value());
        }
    }
    return o;
}

QJsonObject RecordReply::toUploadJson() const {
    QJsonObject o;
    o.insert(kContent, content);
    o.insert(kContentJson, content_json);
    o.insert(kDuration, duration);
    o.insert(kIsDistinguishRoles, is_distinguish_roles);
    o.insert(kIsTrans, is_trans);
    o.insert(kLanguage, language);
    o.insert(kStartTime, start_time);
    o.insert(kTitle, title);
    o.insert(kTransLanguage, trans_language);
    o.insert(kVoiceTextUrl, voice_text_url);
    o.insert(kVoiceUrl, voice_url);
    return o;
}

bool RecordReply::saveToFile(const QString& path) const {
    // The folder must already exist: a record file never creates its record folder. A record
    // holds the user's words: readable by this user only.
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
    return saveLocked(
        path, [&](QString* error) { return savefile::writeFileAtomically(path, bytes, error); });
}

bool RecordReply::saveToFile(const FolderHandle& folder, const QString& name) const {
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
    return saveLocked(folder.filePath(name), [&](QString* error) {
        return savefile::writeFileAtomically(folder, name, bytes, error);
    });
}
