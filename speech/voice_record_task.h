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

// One recording session on its way to a record: a folder R/"yyyy-MM"/S/ holding S".pcm" (written
// as the audio arrives), S".mp3" and "reply.json" (made when the session ends), uploaded to the
// cloud when the computer is online. S is the local time of construction as "yyyyMMddhhmmss";
// when a session of the same second already took that folder, the next free of S"_2", S"_3", ...
// is used, so two sessions never share or overwrite a record.
//
// Made and fed on the GUI thread; run() works on a pool thread: it waits for the end of the
// session, then converts, writes the record and uploads. The cloud's answer is stored by run()
// itself before it returns, so a record is complete when uploadRecordFinished arrives.
class VoiceRecordTask : public QObject, public QRunnable {
    Q_OBJECT

  public:
    // recordDir empty: the record folder of the settings.
    VoiceRecordTask(int type, const QString& recordDir, QObject* parent = nullptr);
    ~VoiceRecordTask() override;

    void setOnline(bool online) { online_ = online; }
    bool isOnline() const { return online_; }
    bool isRecording() const { return recording_; }
    // Ends the session: the worker goes on with the MP3, the record and the upload.
    void stopRecording();

    // Appends PCM to the file. Refused (false) once the session has ended or when the file could
    // not be made; the byte count follows what was really written.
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

  private:
    // Makes R/month/S (or the next free suffix) and answers it; empty on failure, with anything
    // this call created removed again.
    static QString makeRecordFolder(const QString& recordDir, const QDateTime& now);
    void saveUploadReply(const QString& folder, const QString& reply);

    std::atomic<bool> recording_{true};
    std::atomic<bool> online_{true};
    std::atomic<qint64> bytes_written_{0};
    int type_;
    QDateTime created_;
    QString folder_;
    QString pcm_path_;

    // Guards the PCM file against a write racing its close, and the transcript.
    mutable QMutex mutex_;
    QWaitCondition stopped_;
    QFile pcm_file_;
    QString content_;
    QJsonArray content_json_;
};
