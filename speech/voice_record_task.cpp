#include "speech/voice_record_task.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QStringList>
#include <cerrno>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/constants.h"
#include "core/record_reply.h"
#include "kits/platform/private_folder.h"
#include "speech/pcm_2_mp3_converter.h"

namespace {

constexpr int kSampleRate = 16000;
constexpr int kChannels = 1;
constexpr qint64 kBytesPerSecond = kSampleRate * 2 * kChannels;
// A same-second session takes the next suffix; past this many something else is wrong.
constexpr int kMaxSuffix = 1000;
// Room kept on the disk while a session records, so that a disk that fills up meanwhile still
// takes the session's MP3 and reply.json: a fixed part for the record, plus an eighth of the PCM
// written so far (the MP3 is about a tenth of it), grown in steps.
constexpr qint64 kReserveBaseBytes = 64 * 1024;
constexpr qint64 kReserveStepBytes = 32 * 1024;
constexpr char kReserveName[] = ".space-reserve";

// Appends zeros to the reserve until it holds at least target bytes; stops at the first
// refused write (the disk is full: the reserve keeps what it has).
void growReserve(QFile& reserve, qint64 target) {
    static const QByteArray zeros(kReserveStepBytes, '\0');
    while (reserve.isOpen() && reserve.size() < target) {
        if (reserve.write(zeros) != zeros.size()) {
            reserve.close();
        }
    }
}

}  // namespace

QString VoiceRecordTask::replyName() {
    // The record's file, without the separator its suffix starts with.
    return QLatin1String(constants::kReplyJsonSuffix).mid(1);
}

qint64 VoiceRecordTask::durationSeconds(qint64 bytes) {
    return std::max<qint64>(1, ((bytes * 1000 / kBytesPerSecond) + 500) / 1000);
}

QString VoiceRecordTask::makeRecordFolder(const QString& recordDir, const QDateTime& now,
                                          FolderHandle& session, QString* error) {
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmss"));
    const QString month = now.toString(QStringLiteral("yyyy-MM"));
    const QString parent = recordDir + QLatin1Char('/') + month;

    // Which of the parents are missing now, so that a failure removes only what this call made.
    QStringList missing;
    for (QString p = QDir::cleanPath(parent); !p.isEmpty() && !QFileInfo::exists(p);) {
        missing.prepend(p);
        const QString up = QFileInfo(p).path();
        if (up == p) {
            break;
        }
        p = up;
    }
    // Folders made here hold the user's voice and words: this user only from their first
    // moment. A folder that was already there (the one the user chose) keeps its mode.
    // The chosen folder may be one that every account can write in: a month folder found there
    // may have been made by someone else, who could then put their own session folder and
    // audio in the place of ours. It is used only as a folder of this user's that nobody else
    // can change, and held while the session folder is made and opened in it.
    // One of the user's own that its group or others may write is closed to them first.
    FolderHandle held;
    if (PrivateFolder::makeMissingLevels(parent, error)) {
        if (PrivateFolder::withdrawOthersWrite(parent)) {
            qInfo() << "record month folder closed to other accounts' writes:" << parent;
        }
        if (!held.open(parent, PrivateFolder::Others::NoWrite)) {
            if (error) {
                *error = held.errorString();
            }
        }
    }
    if (held.isOpen()) {
        for (int n = 1; n <= kMaxSuffix; ++n) {
            const QString name = n == 1 ? stamp : QStringLiteral("%1_%2").arg(stamp).arg(n);
            // Fails on anything already there: the first success is ours alone.
            bool taken = false;
            if (held.makeFolder(name, error, &taken)) {
                if (session.open(held, name)) {
                    return session.path();
                }
                if (error) {
                    *error = session.errorString();
                }
                break;
            }
            if (!taken) {
                break;
            }
        }
    }
    QDir dir;
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        dir.rmdir(*it);
    }
    return QString();
}

VoiceRecordTask::VoiceRecordTask(int type, const QString& recordDir, QObject* parent)
    : QObject(parent), type_(type), created_(QDateTime::currentDateTime()) {
    setAutoDelete(false);
    AppSettings& settings = AppSettings::instance();
    const QString root = recordDir.isEmpty() ? settings.get(settings.record_save_path) : recordDir;
    const QString stampPath = root + QLatin1Char('/') +
                              created_.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/') +
                              created_.toString(QStringLiteral("yyyyMMddhhmmss"));
    QString error;
    folder_ = makeRecordFolder(root, created_, session_, &error);
    if (folder_.isEmpty()) {
        qCritical() << "----- Record dir invalid, record aborted: " << stampPath << error;
        return;
    }
    const QString base = QFileInfo(folder_).fileName();
    pcm_path_ = QStringLiteral("%1/%2.pcm").arg(folder_, base);
    // The session's files are made in the folder just made, held by its descriptor, and only
    // ever anew: something already standing under a file's name (a link above all) is left
    // alone. The session then keeps no audio on the disk, and says so; the live recognition
    // still gets every byte.
    // Unbuffered: every write reaches the file at once, so a refused one is seen here and the
    // byte count holds only what is on the disk.
    if (!session_.createFile(base + QStringLiteral(".pcm"), pcm_file_, &error,
                             QIODevice::Unbuffered)) {
        qWarning() << "----- Create file failed. -----" << pcm_path_ << error;
        return;
    }
    // Whatever stands under the reserve's name otherwise is not ours to remove.
    remove_reserve_ =
        session_.createFile(QLatin1String(kReserveName), reserve_, nullptr, QIODevice::Unbuffered);
    growReserve(reserve_, kReserveBaseBytes);
}

VoiceRecordTask::VoiceRecordTask(QObject* parent) : QObject(parent), type_(0) {
    setAutoDelete(false);
}

std::unique_ptr<VoiceRecordTask> VoiceRecordTask::forInterruptedSession(const QString& pcmPath,
                                                                        QObject* parent) {
    std::unique_ptr<VoiceRecordTask> task(new VoiceRecordTask(parent));
    const QFileInfo pcm(pcmPath);
    task->interrupted_ = true;
    task->recording_ = false;
    task->folder_ = pcm.absolutePath();
    task->pcm_path_ = pcm.absoluteFilePath();
    // Whole samples only: the last write may have been cut short by the end of the process.
    task->bytes_written_ = pcm.size() - pcm.size() % 2;
    // The folder is named by the session's start, "yyyyMMddhhmmss", perhaps with "_N" after it.
    const QString stamp = QFileInfo(task->folder_).fileName().section(QLatin1Char('_'), 0, 0);
    task->created_ = QDateTime::fromString(stamp, QStringLiteral("yyyyMMddhhmmss"));
    if (!task->created_.isValid()) {
        task->created_ = pcm.lastModified();
    }
    // Its files are made in that very folder, never through a link; one that is itself a link
    // is not recovered. Nor is one in a month folder, or itself in a folder, that someone else
    // may have made or may write in: their audio would become the user's record.
    FolderHandle month;
    for (const QString& level : {QFileInfo(task->folder_).path(), task->folder_}) {
        if (PrivateFolder::withdrawOthersWrite(level)) {
            qInfo() << "record folder closed to other accounts' writes:" << level;
        }
    }
    if (!month.open(QFileInfo(task->folder_).path(), PrivateFolder::Others::NoWrite)) {
        qWarning() << "interrupted session not recovered:" << month.errorString();
    } else if (!task->session_.open(task->folder_, PrivateFolder::Others::NoWrite)) {
        qWarning() << "interrupted session not recovered:" << task->session_.errorString();
    }
    // The room the session held back is no longer needed.
    task->remove_reserve_ = true;
    return task;
}

VoiceRecordTask::~VoiceRecordTask() {
    releaseReserve();
}

void VoiceRecordTask::releaseReserve() {
    reserve_.close();
    if (remove_reserve_) {
        session_.remove(QLatin1String(kReserveName));
        remove_reserve_ = false;
    }
}

void VoiceRecordTask::stopRecording() {
    QMutexLocker locker(&mutex_);
    recording_ = false;
    stopped_.wakeAll();
}

void VoiceRecordTask::cancelRecovery() {
    recovery_cancelled_ = true;
}

bool VoiceRecordTask::writeAudio(const QByteArray& pcm) {
    QMutexLocker locker(&mutex_);
    if (!recording_ || !pcm_file_.isOpen()) {
        return false;
    }
    const qint64 before = bytes_written_;
    const qint64 written = pcm_file_.write(pcm);
    const int writeErrno = errno;
    if (written == pcm.size()) {
        bytes_written_ += written;
        const qint64 target = kReserveBaseBytes + bytes_written_ / 8;
        if (reserve_.isOpen() && reserve_.size() + kReserveStepBytes <= target) {
            growReserve(reserve_, target);
        }
        return true;
    }
    // Refused, or cut short (the disk is full): a piece of a block would shift every later
    // sample of the file by a byte, so the file goes back to its last whole block.
    if (written > 0 && !pcm_file_.resize(before)) {
        // Cannot cut it back: keep the bytes counted so the duration follows the file.
        bytes_written_ += written;
    }
    ++refused_writes_;
    refused_bytes_ += pcm.size();
    if (refused_error_.isEmpty()) {
        // A write cut short sets no error on the file; the system's reason is in errno.
        refused_error_ = qt_error_string(writeErrno);
    }
    return false;
}

void VoiceRecordTask::appendContent(const QString& text) {
    QMutexLocker locker(&mutex_);
    content_ += text;
}

void VoiceRecordTask::appendContentJson(const QJsonObject& segment) {
    QMutexLocker locker(&mutex_);
    content_json_.append(segment);
}

void VoiceRecordTask::run() {
    QString content;
    QJsonArray contentJson;
    if (interrupted_) {
        if (!session_.isOpen()) {
            emit uploadRecordFinished();
            return;
        }
        releaseReserve();
    } else {
        QMutexLocker locker(&mutex_);
        if (!pcm_file_.isOpen()) {
            locker.unlock();
            emit uploadRecordFinished();
            return;
        }
        while (recording_) {
            stopped_.wait(&mutex_, 50);
        }
        // No write can come between the end of the session and the close: both hold the lock.
        pcm_file_.close();
        if (refused_writes_ > 0) {
            qWarning().nospace() << "record audio: " << refused_writes_ << " writes refused, "
                                 << refused_bytes_ << " bytes of the session not saved ("
                                 << refused_error_ << "): " << pcm_path_;
        }
        // The room kept for this moment goes back to the disk for the MP3 and the record.
        releaseReserve();
    }

    const QFileInfo pcmInfo(pcm_path_);
    const QString base = pcmInfo.completeBaseName();
    const QString mp3Path = folder_ + QLatin1Char('/') + base + QStringLiteral(".mp3");

    // Read and written in the session's own folder, held since it was made or found, never by
    // its path again: whoever may write above it cannot put another folder in its place.
    Pcm2Mp3Converter converter(kSampleRate, kChannels);
    const bool haveMp3 =
        converter.encodeAudio(session_, pcmInfo.fileName(), base + QStringLiteral(".mp3"),
                              interrupted_ ? &recovery_cancelled_ : nullptr);
    if (!haveMp3 && interrupted_ && recovery_cancelled_) {
        // The program is ending: the session stays interrupted and is made a record next time.
        qWarning() << "interrupted session left for the next start:" << pcm_path_;
        emit uploadRecordFinished();
        return;
    }
    if (!haveMp3) {
        qWarning() << "Error: save voice record error: " << pcm_path_ << mp3Path;
        if (bytes_written_ == 0) {
            // A session without audio makes no record.
            emit uploadRecordFinished();
            return;
        }
        // The audio on the disk is still a record: its transcript and times are kept.
    }

    const qint64 duration = durationSeconds(bytes_written_);
    AppSettings& settings = AppSettings::instance();
    const QString language = settings.get(settings.input);
    // Creation times are often not kept on Linux; the session began when this task was made.
    // An interrupted session's file may have been copied or touched since; its folder's name
    // is its start.
    QDateTime started = interrupted_ ? created_ : pcmInfo.birthTime();
    if (!started.isValid()) {
        started = created_;
    }
    const QString startTime = started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    {
        QMutexLocker locker(&mutex_);
        content = content_;
        contentJson = content_json_;
    }

    RecordReply record;
    record.title = base;
    record.content = content;
    record.content_json =
        QString::fromUtf8(QJsonDocument(contentJson).toJson(QJsonDocument::Compact));
    record.start_time = startTime;
    record.duration = QString::number(duration);
    record.language = language;
    if (!record.saveToFile(session_, replyName())) {
        qWarning() << "record file not written:" << session_.filePath(replyName());
    }

    if (online_ && !haveMp3) {
        qWarning() << "uploadRecordFile skipped: no MP3 for" << pcm_path_;
    } else if (online_) {
        MouseNetworkRequest client;
        bool stored = false;
        // The answer is stored here, on this thread, before the client and the task go away.
        connect(
            &client, &MouseNetworkRequest::voiceTranscribeAdded, &client,
            [this, &stored](const QString& reply) { stored = saveUploadReply(reply); },
            Qt::DirectConnection);
        client.uploadRecordFile(mp3Path, record.toUploadJson());
        if (!stored) {
            emit uploadFailed(pcm_path_);
        }
    } else {
        qDebug() << "uploadRecordFile offline.";
    }

    emit uploadRecordFinished();
    emit recordSaved(pcm_path_);
}

bool VoiceRecordTask::saveUploadReply(const QString& reply) {
    if (reply.isEmpty()) {
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    if (!doc.isObject()) {
        qWarning() << "upload reply is not a record; the local record stays";
        return false;
    }
    const RecordReply record = RecordReply::fromJson(doc.object());
    if (!record.saveToFile(session_, replyName())) {
        qWarning() << "uploaded record not stored:" << folder_;
        return false;
    }
    return true;
}
