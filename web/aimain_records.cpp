// The records for the main pages: pages of the record list, one record's detail, the page's
// edits written back into its "reply.json", and the notice that a record was saved.

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/secret_mask.h"
#include "core/record_reply.h"
#include "core/save_file.h"
#include "speech/record_list_manager.h"
#include "web/aimain.h"
#include "web/json_values.h"

namespace {

QString jsonText(const QJsonObject& object, QJsonDocument::JsonFormat format) {
    return QString::fromUtf8(QJsonDocument(object).toJson(format));
}

// Each record has a folder of its own, so the reply file is found from the media file's folder
// alone: "/r/one/a.mp3" gives "/r/one/reply.json".
QString replyPathOf(const QString& media) {
    return QFileInfo(media).absolutePath() + QStringLiteral("/reply.json");
}

// A missing record or url gives an empty string at the end of the chain, which RequestRecordDetail
// treats as an unknown record.
QString recordUrlOf(const QJsonObject& payload) {
    return payload.value(QStringLiteral("record"))
        .toObject()
        .value(QStringLiteral("url"))
        .toString();
}

}  // namespace

void AIMain::RequestRecordList(const QJsonObject& payload) {
    if (!record_list_mgr_) {
        qDebug() << "record_list_mgr_ is null";
        return;
    }
    PostRecordList(wholeNumber(payload.value(QStringLiteral("offset"))),
                   wholeNumber(payload.value(QStringLiteral("limit"))));
}

// Also called by RequestChangeRecordSavePath with 0 and 10, so a page can receive a list it did
// not ask for.
void AIMain::PostRecordList(int offset, int limit) {
    if (!record_list_mgr_) {
        qDebug() << "record_list_mgr_ is null";
        return;
    }
    QJsonArray items;
    for (const RecordListManager::Item& item : record_list_mgr_->itemsRangeByTime(offset, limit)) {
        items.append(QJsonObject{{QStringLiteral("url"), item.url},
                                 {QStringLiteral("name"), item.dirName},
                                 {QStringLiteral("id"), item.id},
                                 {QStringLiteral("duration"), item.duration}});
    }
    // The count is the size of the whole index, not of this page of it, so the receiver can tell
    // how much is left. The items travel as JSON text inside a string and have to be parsed
    // separately from the object around them.
    const QJsonObject inner{
        {QStringLiteral("count"), record_list_mgr_->size()},
        {QStringLiteral("data"),
         QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact))}};
    const QJsonObject message =
        pushMessage(QStringLiteral("pushRecordList"), jsonText(inner, QJsonDocument::Indented));
    sendPushMessage(message);
    qDebug().noquote() << "offset:" << offset << ";limit:" << limit
                       << ";pushRecordList = " << jsonText(message, QJsonDocument::Indented);
}

void AIMain::RequestRecordDetail(const QJsonObject& payload) {
    const QString url = recordUrlOf(payload);
    // A record the index does not hold has no folder, so its detail is empty.
    const QString media =
        url.isEmpty() || !record_list_mgr_ ? QString() : record_list_mgr_->findMp3PathFromUrl(url);
    if (media.isEmpty()) {
        qDebug().noquote() << "RequestRecordDetail fileUrl:" << url << "; payload:"
                           << withoutUrlQueries(jsonText(payload, QJsonDocument::Compact));
        postRecordDetail(QString());
        return;
    }
    const QString replyPath = replyPathOf(media);
    const RecordReply record = RecordReply::fromFile(replyPath);
    if (!record.voice_url.isEmpty() || !net_online_) {
        postRecordDetail(replyPath);
        return;
    }
    // The hub transcribes the recording's PCM, which lies beside its MP3 under the same name.
    const QFileInfo mp3(media);
    const QString pcm =
        mp3.absolutePath() + QLatin1Char('/') + mp3.completeBaseName() + QStringLiteral(".pcm");
    if (!QFileInfo::exists(pcm)) {
        qDebug() << "RequestRecordDetail: no PCM to transcribe:" << pcm;
        postRecordDetail(replyPath);
        return;
    }
    emit signalSendAudioToText(pcm);
}

void AIMain::postRecordDetail(const QString& replyPath) {
    QString text;
    if (!replyPath.isEmpty()) {
        QFile file(replyPath);
        if (file.open(QIODevice::ReadOnly)) {
            text = QString::fromUtf8(file.readAll());
        }
    }
    const QJsonObject message = pushMessage(QStringLiteral("PushRecordDetail"), text);
    sendPushMessage(message);
    // A record holds the signed address of its audio in the cloud.
    qDebug().noquote() << "PushRecordDetail = "
                       << withoutUrlQueries(jsonText(message, QJsonDocument::Indented));
}

void AIMain::UpdateRecordDetail(const QJsonObject& payload) {
    qDebug().noquote() << "UpdateRecordDetail"
                       << withoutUrlQueries(jsonText(payload, QJsonDocument::Compact));
    const QString localUrl = payload.value(QStringLiteral("local_url")).toString();
    if (localUrl.isEmpty()) {
        qDebug().noquote() << "RequestRecordDetail fileUrl:" << localUrl << "; payload:"
                           << withoutUrlQueries(jsonText(payload, QJsonDocument::Compact));
        return;
    }
    const QString media =
        record_list_mgr_ ? record_list_mgr_->findMp3PathFromUrl(localUrl) : QString();
    qDebug() << "update file path :" << media;
    if (media.isEmpty() || !QFileInfo::exists(media)) {
        return;
    }
    const QString replyPath = replyPathOf(media);
    qDebug() << "update path :" << replyPath;
    if (!QFileInfo::exists(replyPath)) {
        return;
    }
    // Other threads read and write the same file: it is replaced whole, never left half written.
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Indented);
    QString error;
    if (!savefile::writeFileAtomically(replyPath, json, &error)) {
        qDebug() << "update json: cannot write" << replyPath << error;
        return;
    }
    qDebug().noquote() << "update json:" << withoutUrlQueries(QString::fromUtf8(json));
}

void AIMain::onRecordSaved(const QString& pcm_file_path) {
    // The index takes in the new record before the notice goes out, so a page that reacts by
    // asking for the list finds it there.
    if (record_list_mgr_) {
        record_list_mgr_->refreshRecord(pcm_file_path);
    }
    postUpdateRecord();
}

// The notice carries no record data; a page that wants the new entry has to request the list.
void AIMain::postUpdateRecord() {
    const QJsonObject message = pushMessage(QStringLiteral("updateRecord"));
    sendPushMessage(message);
    qDebug().noquote() << "updateRecord = " << jsonText(message, QJsonDocument::Indented);
}
