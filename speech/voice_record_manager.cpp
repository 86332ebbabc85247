#include "speech/voice_record_manager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>

#include "core/constants.h"
#include "speech/voice_record_task.h"

namespace {

QString folderKey(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace

VoiceRecordManager::VoiceRecordManager(QObject* parent) : QObject(parent) {}

VoiceRecordManager::~VoiceRecordManager() {
    if (current_) {
        current_->stopRecording();
    }
    cancelRecoveries();
}

void VoiceRecordManager::cancelRecoveries() {
    for (const std::weak_ptr<VoiceRecordTask>& recovery : recoveries_) {
        if (const std::shared_ptr<VoiceRecordTask> task = recovery.lock()) {
            task->cancelRecovery();
        }
    }
    recoveries_.clear();
}

void VoiceRecordManager::startRecord(int type, bool online) {
    if (current_) {
        current_->stopRecording();
        current_.reset();
    }
    // The task belongs to the GUI thread; whichever holder lets go last, it is deleted there.
    std::shared_ptr<VoiceRecordTask> task(new VoiceRecordTask(type, record_dir_),
                                          [](VoiceRecordTask* t) { t->deleteLater(); });
    VoiceRecordTask* raw = task.get();
    // Compared, never dereferenced: the task may be gone when this runs.
    connect(raw, &VoiceRecordTask::uploadRecordFinished, this, [this, raw] {
        // A replaced session's signal can arrive after the next has started and must not clear
        // that one.
        if (current_.get() == raw) {
            current_.reset();
        }
    });
    task->setOnline(online);
    current_ = task;
    runOnPool(task);
}

bool VoiceRecordManager::isSaving(const QString& folder) const {
    return !saving_.isEmpty() && saving_.contains(folderKey(folder));
}

void VoiceRecordManager::runOnPool(std::shared_ptr<VoiceRecordTask> task) {
    if (!task->folder().isEmpty()) {
        const QString folder = folderKey(task->folder());
        saving_.insert(folder);
        // Queued from the pool thread before recordSaved: the record is complete when its
        // saved signal is handled.
        connect(task.get(), &VoiceRecordTask::uploadRecordFinished, this,
                [this, folder] { saving_.remove(folder); });
    }
    connect(task.get(), &VoiceRecordTask::uploadFailed, this, &VoiceRecordManager::uploadFailed);
    connect(task.get(), &VoiceRecordTask::recordSaved, this, &VoiceRecordManager::recordSaved);
    QThreadPool::globalInstance()->start([task] { task->run(); });
}

int VoiceRecordManager::recoverInterruptedSessions(const QString& recordDir, bool online) {
    const QString current = current_ ? current_->folder() : QString();
    int found = 0;
    // Expired entries of recoveries that have ended go.
    recoveries_.erase(std::remove_if(recoveries_.begin(), recoveries_.end(),
                                     [](const std::weak_ptr<VoiceRecordTask>& recovery) {
                                         return recovery.expired();
                                     }),
                      recoveries_.end());
    // The record layout: recordDir/yyyy-MM/<session>/<session>.pcm. Links are not followed: a
    // link can bring in any file of the computer, which would then be read into a record.
    QDirIterator months(recordDir, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (months.hasNext()) {
        QDirIterator sessions(months.next(), QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        while (sessions.hasNext()) {
            const QDir session(sessions.next());
            const QFileInfo pcm(session.filePath(session.dirName() + QStringLiteral(".pcm")));
            // isFile() alone follows a link; a regular file really in the folder is wanted.
            if (session.absolutePath() == current || pcm.isSymLink() || !pcm.isFile() ||
                pcm.size() < 2 ||
                QFileInfo::exists(session.absolutePath() +
                                  QLatin1String(constants::kReplyJsonSuffix))) {
                continue;
            }
            qWarning() << "recording session never ended, making its record now:" << pcm.filePath();
            std::shared_ptr<VoiceRecordTask> task(
                VoiceRecordTask::forInterruptedSession(pcm.filePath()).release(),
                [](VoiceRecordTask* t) { t->deleteLater(); });
            task->setOnline(online);
            recoveries_.append(task);
            runOnPool(task);
            ++found;
        }
    }
    return found;
}

void VoiceRecordManager::writeAudioData(const QByteArray& pcm) {
    if (current_) {
        current_->writeAudio(pcm);
    }
}

// Text arriving after stopRecord still counts until run() copies it, which happens after the MP3
// step; late audio is refused.
void VoiceRecordManager::appendContent(const QString& text) {
    if (current_) {
        current_->appendContent(text);
    }
}

void VoiceRecordManager::appendContentJson(const QJsonObject& segment) {
    if (current_) {
        current_->appendContentJson(segment);
    }
}

void VoiceRecordManager::stopRecord() {
    if (current_) {
        current_->stopRecording();
    }
}

bool VoiceRecordManager::waitForDone(int timeoutMs) {
    if (current_) {
        current_->stopRecording();
    }
    cancelRecoveries();
    return QThreadPool::globalInstance()->waitForDone(timeoutMs);
}
