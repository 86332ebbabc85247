#pragma once

#include <QJsonObject>
#include <QString>

class FolderHandle;

// The metadata, transcript and summary of one record, as held in its "reply.json". Fourteen
// fields are typed; every other key of the file is kept as read and written back unchanged, so
// that what the cloud or the pages add to a record is never lost by a program that does not know
// it. A plain value: each user works on its own copy.
class RecordReply {
  public:
    RecordReply() = default;

    static RecordReply fromJson(const QJsonObject& object);
    // The record in the file at path; the default record when the file is missing, unreadable,
    // not JSON or not a non-empty object. ok (when given) tells whether a non-empty object was
    // read.
    static RecordReply fromFile(const QString& path, bool* ok = nullptr);
    static bool isKnownField(const QString& key);

    // The full form written to the file: the known keys, then the kept ones.
    QJsonObject toJson() const;
    // The reduced form sent with an upload: eleven string keys, nothing kept from the file.
    QJsonObject toUploadJson() const;

    // Replaces the file at path with the full form as indented JSON. Several threads write the
    // same record (recording tasks, transcription, the hub), so the file is written beside its
    // target and renamed over it only once it is complete: a reader sees the old record or the
    // new one, never a partial or empty file. Saves of the same path are serialised. False, with
    // a log line, when the file could not be written completely; the previous file then stays.
    bool saveToFile(const QString& path) const;
    // The same for the file name in the folder that folder holds (see FolderHandle).
    bool saveToFile(const FolderHandle& folder, const QString& name) const;

    QString title;
    QString content;
    QString content_json;
    QString start_time;
    QString duration;
    QString language;
    QString is_trans = QStringLiteral("1");
    QString trans_language;
    QString is_distinguish_roles = QStringLiteral("2");
    QString voice_url;
    QString voice_text_url;
    QString id;
    int status = 0;
    QString paragraph_summary;
    QJsonObject extra;
};
