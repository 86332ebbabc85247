#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <memory>

#include "kits/platform/folder_handle.h"

// One recording session on its way to a record: a folder R/"yyyy-MM"/S/ holding S".pcm" (written
// as the audio arrives), S".mp3" and "reply.json" (made when the session ends), uploaded to the
// cloud when the computer is online. S is the local time of construction as "yyyyMMddhhmmss";
// when a session of the same second already took that folder, the next free of S"_2", S"_3", ...
// is used, so two sessions never share or overwrite a record.
//
// Made and fed on the GUI thread; run() works on a pool thread: it waits for the end of the
// session, then converts, writes the record and uploads. A disk that fills up during the session
// costs the audio that no longer fits, never the record: a little room is held back while the
// session records and given back for the MP3 and reply.json, and reply.json is written (and the
// record announced) even when no MP3 could be made. Folders made for records are 0700 and their
// files 0600 from their first moment; a file is only ever created anew in its session's folder
// (a link standing under its name is never written through) or put in place by a rename. The
// cloud's answer is stored by run() itself before it returns, so a record is complete when
// uploadRecordFinished arrives.
class VoiceRecordTask : public QObject, public QRunnable {
    Q_OBJECT

  public:
    // recordDir empty: the record folder of the settings.
    VoiceRecordTask(int type, const QString& recordDir, QObject* parent = nullptr);
    // A session that never ended (the program was killed, the power went): its PCM is on the
    // disk without an MP3 or reply.json. run() makes them from the PCM as a finished session
    // would, with the start time of the folder's name.
    static std::unique_ptr<VoiceRecordTask> forInterruptedSession(const QString& pcmPath,
                                                                  QObject* parent = nullptr);
    ~VoiceRecordTask() override;

    void setOnline(bool online) { online_ = online; }
    bool isOnline() const { return online_; }
    bool isRecording() const { return recording_; }
    // Ends the session: the worker goes on with the MP3, the record and the upload.
    void stopRecording();
    // For an interrupted session: stops its conversion (any thread). The session is then left
    // as it was found, its PCM untouched and without MP3 or reply.json, for the next start; no
    // record is announced. A conversion that has already finished still makes its record.
    void cancelRecovery();

    // Appends PCM to the file. Refused (false) once the session has ended, when the file could
    // not be made, or when the disk takes no more (such writes are counted and logged once, when
    // the session ends); the byte count follows what is really in the file.
    bool writeAudio(const QByteArray& pcm);
    void appendContent(const QString& text);
    void appendContentJson(const QJsonObject& segment);

    qint64 bytesWritten() const { return bytes_written_; }
    // The record's folder and PCM file; empty when the folder could not be made.
    QString folder() const { return folder_; }
    QString pcmPath() const { return pcm_path_; }
    int type() const { return type_; }

    void run() override;

    // The session length in whole seconds, rounded to the nearest and at least 1, for the PCM
    // bytes of a 16 kHz 16-bit mono session.
    static qint64 durationSeconds(qint64 bytes);

  signals:
    void uploadRecordFinished();
    void recordSaved(QString pcm_file_path);
    // Online, the cloud did not take the record (no token, the upload or the record request
    // failed or went unanswered): it stays without a cloud id. Emitted before
    // uploadRecordFinished.
    void uploadFailed(QString pcm_file_path);

  private:
    // Makes R/month/S (or the next free suffix), opens session on it and answers its path;
    // empty on failure, with the reason in error and anything this call created removed again.
    // An existing month folder is used only when it is this user's and nobody else may write in
    // it.
    static QString makeRecordFolder(const QString& recordDir, const QDateTime& now,
                                    FolderHandle& session, QString* error);
    // Stores the cloud's record in the session's folder; whether it was one and was written.
    bool saveUploadReply(const QString& reply);
    // The name of the record's file in its session's folder.
    static QString replyName();

    VoiceRecordTask(QObject* parent);

    std::atomic<bool> recording_{true};
    // Made for an interrupted session: the PCM is already complete and never written here.
    bool interrupted_ = false;
    std::atomic<bool> recovery_cancelled_{false};
    std::atomic<bool> online_{true};
    std::atomic<qint64> bytes_written_{0};
    int type_;
    QDateTime created_;
    QString folder_;
    QString pcm_path_;

    void releaseReserve();

    // The session's folder, where its files are made.
    FolderHandle session_;
    // Guards the PCM file against a write racing its close, and the transcript.
    mutable QMutex mutex_;
    QWaitCondition stopped_;
    QFile pcm_file_;
    // Disk room held while the session records; given back before the MP3 is made.
    QFile reserve_;
    // Made by this task, or left by an interrupted session: removed when released.
    bool remove_reserve_ = false;
    qint64 refused_writes_ = 0;
    qint64 refused_bytes_ = 0;
    QString refused_error_;
    QString content_;
    QJsonArray content_json_;
};
