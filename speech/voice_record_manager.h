#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class VoiceRecordTask;

// The hub's handle on the recording session in progress. Each session is a VoiceRecordTask on
// the global thread pool; a session replaced by a new one, or stopped, finishes on its own and
// still reports recordSaved. All calls on the GUI thread.
class VoiceRecordManager : public QObject {
    Q_OBJECT

  public:
    explicit VoiceRecordManager(QObject* parent = nullptr);
    ~VoiceRecordManager() override;

    // The record folder for new sessions; empty means the setting "record_save_path".
    void setRecordDir(const QString& dir) { record_dir_ = dir; }
    QString recordDir() const { return record_dir_; }

    // Starts a new session (ending the current one, which then saves what it has).
    void startRecord(int type, bool online);
    void writeAudioData(const QByteArray& pcm);
    void appendContent(const QString& text);
    void appendContentJson(const QJsonObject& segment);
    // Ends the session; the task stays current until it has finished.
    void stopRecord();
    // Ends the session and waits up to timeoutMs for every recording task to finish. The
    // recoveries of interrupted sessions still running are stopped first (they are taken up
    // again at the next start), so however long their PCM they never hold the exit.
    bool waitForDone(int timeoutMs = 5000);

    // Finishes the sessions under recordDir that never ended (a PCM with audio but no
    // reply.json, left by a killed program or a power cut): each becomes a record as if it had
    // ended, on the pool, and is announced with recordSaved. Answers how many were found. The
    // session in progress, if any, is left alone. Only what really lies in the record folder
    // counts: a PCM, session or month folder that is a symbolic link is passed over.
    int recoverInterruptedSessions(const QString& recordDir, bool online);

    // The session in progress (null when none); for the hub and tests.
    VoiceRecordTask* currentTask() const { return current_.get(); }
    // Whether a task of this manager still works on the record in folder: records it, makes
    // its files or uploads it. Until it has finished, nothing else should upload that record.
    bool isSaving(const QString& folder) const;

  signals:
    void recordSaved(QString pcm_file_path);
    // The task's upload of a record did not give it a cloud id (see VoiceRecordTask).
    void uploadFailed(QString pcm_file_path);

  private:
    // Runs a task on the global pool; it is deleted on this thread once both are done with it.
    void runOnPool(std::shared_ptr<VoiceRecordTask> task);
    // Stops the recoveries that are still running (see waitForDone).
    void cancelRecoveries();

    // Shared with the pool job, so that a call from the hub never reaches a deleted task,
    // however late the task's finished signal is handled.
    std::shared_ptr<VoiceRecordTask> current_;
    // The recoveries started here; expired once a recovery is done with.
    QList<std::weak_ptr<VoiceRecordTask>> recoveries_;
    // The folders of the tasks that have not finished yet, cleaned absolute paths.
    QSet<QString> saving_;
    QString record_dir_;
};
