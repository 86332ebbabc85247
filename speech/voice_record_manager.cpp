#include "speech/voice_record_manager.h"

#include <QThreadPool>

#include "speech/voice_record_task.h"

VoiceRecordManager::VoiceRecordManager(QObject* parent) : QObject(parent) {}

VoiceRecordManager::~VoiceRecordManager() {
    if (current_) {
        current_->stopRecording();
    }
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
        if (current_.get() == raw) {
            current_.reset();
        }
    });
    connect(raw, &VoiceRecordTask::recordSaved, this, &VoiceRecordManager::recordSaved);
    task->setOnline(online);
    current_ = task;
    QThreadPool::globalInstance()->start([task] { task->run(); });
}

void VoiceRecordManager::writeAudioData(const QByteArray& pcm) {
    if (current_) {
        current_->writeAudio(pcm);
    }
}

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
    return QThreadPool::globalInstance()->waitForDone(timeoutMs);
}
