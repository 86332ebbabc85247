// Recording sessions into records, the live transcript of device type 5, summaries, and the
// catch-up of records that missed their transcript, upload or summary.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <memory>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/record_reply.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "shell/subtitle_bar.h"
#include "shell/track_cursor_widget.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_file_asr.h"
#include "speech/korvana_token_provider.h"
#include "speech/realtime_asr_i.h"
#include "speech/record_list_manager.h"
#include "speech/voice_record_manager.h"
#include "web/aimain.h"

namespace {

constexpr int kRecordData = 176;
constexpr int kRecordType = 33;
constexpr int kRecordStopMs = 3000;
constexpr int kBusyRetryMs = 1000;
constexpr int kSummaryWatchdogMs = 300000;
constexpr int kNetworkScanGapSecs = 30;
// A summary that could not be asked for (network error, unreadable start reply) is asked again
// by a scan after this long.
constexpr int kSummaryRetryMs = 60000;
// After a transcription failed for want of a token or the network, or the cloud did not take a
// record, the next try waits this long, doubling with each further such failure up to the cap;
// the account, a fresh token, the network's return or the mouse's end the wait early.
constexpr int kRetryFirstMs = 10000;
constexpr int kRetryMaxMs = 300000;
constexpr qint64 kMiB = 1048576;
constexpr int kPcmBytesPerSecond = 32000;

QString replyPathOf(const QString& folder) {
    return folder + QStringLiteral("/reply.json");
}

// The recording is named after its own folder, so the folder /rec/a1 gives /rec/a1/a1.pcm.
QString pcmPathOf(const QString& folder) {
    return folder + QLatin1Char('/') + QFileInfo(folder).fileName() + QStringLiteral(".pcm");
}

// The busy flag has to be part of the test because current_backfill_ is not cleared when an item
// ends. Without it, a finished item would still match its own path.
bool sameBackfillTarget(bool busy, const MainWindow::BackfillItem& current, int kind,
                        const QString& pcmPath) {
    return busy && current.kind == kind && current.pcmPath == pcmPath;
}

QString folderKey(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace

// Decides whether a summary may be asked for: the record needs a cloud id and some text, and must
// have no summary yet. Status -1 is what onSummaryResultResponsed stores after a refusal, so such
// a record is not asked for again.
bool MainWindow::needsSummary(const RecordReply& record) {
    return record.paragraph_summary.trimmed().isEmpty() && record.status != -1 &&
           !record.content.trimmed().isEmpty() && !record.id.trimmed().isEmpty();
}

bool MainWindow::isDeviceType5() {
    return device_manager_ != nullptr && device_manager_->getDeviceType() == 5;
}

// Connects both ways of getting text: the live recogniser, fed through sendRecordAudio, and
// asr_manager_, which works on finished PCM files. The objects must exist before this runs.
void MainWindow::setUpRecordingRoad() {
    connect(this, &MainWindow::sendRecordAudio, recording_asr_,
            &RealtimeAsrI::onSendMeetingAudioData);
    connect(recording_asr_, &RealtimeAsrI::resultSended, this, &MainWindow::onRecordResult);
    connect(asr_manager_.get(), &KorvanaAsrManager::transcribeFinished, this,
            &MainWindow::onTranscriptionDone);
    connect(asr_manager_.get(), &KorvanaAsrManager::transcribeFailed, this,
            &MainWindow::onTranscriptionFailed);
}

void MainWindow::setUpRecords() {
    // The pages refresh the record before the hub asks for its summary.
    connect(voice_record_manager_, &VoiceRecordManager::recordSaved, web_, &AIMain::onRecordSaved);
    connect(voice_record_manager_, &VoiceRecordManager::recordSaved, this,
            &MainWindow::onRecordSaved);
    connect(voice_record_manager_, &VoiceRecordManager::uploadFailed, this,
            &MainWindow::onRecordUploadFailed);
    connect(cloud_, &MouseNetworkRequest::summaryResultResponsed, this,
            &MainWindow::onSummaryResultResponsed);
    connect(this, &MainWindow::signal_networkstate, this, [this](bool online) {
        if (online) {
            onNetworkBack();
        }
    });
    // The token of the speech account: transcriptions that waited for it go on.
    connect(asr_manager_->provider(), &KorvanaTokenProvider::tokenReady, this,
            [this] { resumeBackfill(); });
    connect(cloud_, &MouseNetworkRequest::summaryResultResponsed, this,
            [this](const QString& id, const QString&) { releaseSummaryItem(id); });
    // A page's request for a transcript waits its turn instead of running beside the queue.
    connect(web_, &AIMain::signalSendAudioToText, this, &MainWindow::queueRetranscription);

    // Sessions the program did not live to end keep only their PCM: they become records now,
    // left to the catch-up for their transcript, upload and summary.
    AppSettings& settings = AppSettings::instance();
    const QString recordDir = voice_record_manager_->recordDir().isEmpty()
                                  ? settings.record_save_path.value
                                  : voice_record_manager_->recordDir();
    if (!recordDir.isEmpty()) {
        voice_record_manager_->recoverInterruptedSessions(recordDir, false);
    }
}

// Opens a record for every device type and starts the live recogniser only for type 5. A second
// start during a session is ignored, so one session never opens two records.
void MainWindow::onRecordSessionStart() {
    if (recording_active_) {
        return;
    }
    // The number lets a delayed stop recognise its own session. If session 4 ends and session 5
    // starts within three seconds, the stop scheduled with 4 sees 5 here and does nothing, so it
    // cannot cut the new session short.
    ++recording_session_;
    recording_active_ = true;
    const bool online = isInternetConnected();
    voice_record_manager_->startRecord(kRecordType, online);
    const int type = device_manager_->getDeviceType();
    if (type == 5) {
        recording_asr_->onMeetingOperate(1);
    }
    // Recording is already running at this point, so switching the tip off suppresses only the
    // display. The signalRecordTip handler can bring it up later in the session.
    if (!web_->recordTip()) {
        return;
    }
    if (type == 5) {
        subtitle_bar_->showBar(false);
        if (!online) {
            subtitle_bar_->setText(tr("Please check your network connection."));
        }
    } else if (type == 2) {
        TrackCursorWidget::instance()->showTip(AppSettings::instance().input.value);
    }
}

// Each block is decoded once, and the same PCM feeds the level display, the record and, for type
// 5, the live recogniser. Only the PCM is kept, which is what a later transcription reads.
void MainWindow::onRecordSessionAudio(const QByteArray& data) {
    const QByteArray pcm = decodeSbcToPcm(data, device_manager_->getAudioType());
    TrackCursorWidget::instance()->setLevel(computeAudioLevel(pcm));
    voice_record_manager_->writeAudioData(pcm);
    if (isDeviceType5()) {
        emit sendRecordAudio(kRecordData, pcm);
    }
}

// Ends the session at once for most devices, but in two steps for type 5. recording_active_ falls
// immediately in both cases, so a new session can begin during the wait.
void MainWindow::onRecordSessionEnd() {
    recording_active_ = false;
    const int type = device_manager_->getDeviceType();
    if (type == 5) {
        recording_asr_->onMeetingOperate(2);
        const quint64 session = recording_session_;
        // The recogniser gets time for its last results, which still reach the record.
        later(kRecordStopMs, [this, session] {
            if (session == recording_session_) {
                recording_asr_->stop();
                voice_record_manager_->stopRecord();
            }
        });
    } else {
        if (type == 2) {
            hideBadge();
        }
        voice_record_manager_->stopRecord();
    }
    subtitle_bar_->hide();
}

// Shows each non-empty result in the subtitle bar and adds it to the record both as a text line
// and as JSON. Results whose errCode is the string "3" are shown but never stored.
void MainWindow::onRecordResult(const QJsonObject& obj) {
    qInfo() << "onRecordResult" << QJsonDocument(obj).toJson(QJsonDocument::Compact);
    const QString text = obj.value(QStringLiteral("result")).toString();
    if (text.isEmpty()) {
        return;
    }
    subtitle_bar_->setText(text);
    if (obj.value(QStringLiteral("errCode")).toString() != QLatin1String("3")) {
        voice_record_manager_->appendContent(text + QLatin1Char('\n'));
        voice_record_manager_->appendContentJson(obj);
    }
}

void MainWindow::onRecordSaved(QString pcmPath) {
    if (!isDeviceType5()) {
        return;
    }
    const QString replyPath = replyPathOf(QFileInfo(pcmPath).absolutePath());
    const RecordReply record = RecordReply::fromFile(replyPath);
    const QString id = record.id.trimmed();
    if (!id.isEmpty()) {
        // The cloud takes records: the next failure waits the shortest time again.
        retry_failures_ = 0;
    }
    // A record uploaded without a transcript (the live one was refused) is caught up too.
    if (!id.isEmpty() && !record.content.trimmed().isEmpty()) {
        if (needsSummary(record) && !summary_requests_.contains(record.id)) {
            summary_requests_.insert(record.id, replyPath);
            cloud_->startSummaryTask(record.id);
        }
        return;
    }
    if (!recording_active_ && !backfill_busy_) {
        scanAndProcessBackfill();
    }
}

// Writes the cloud's answer into the record it belongs to. Status -1 is stored as final, status 0
// sends the record back to be transcribed and uploaded again, and other values are merged as a
// result. Ids not requested here are ignored.
void MainWindow::onSummaryResultResponsed(QString id, QString data) {
    if (!summary_requests_.contains(id)) {
        return;
    }
    // Taking the entry out also allows the id to be asked for again, which the later scan relies
    // on.
    const QString replyPath = summary_requests_.take(id);
    const QJsonObject answer = QJsonDocument::fromJson(data.toUtf8()).object();
    if (answer.isEmpty()) {
        // The cloud could not be asked: the record keeps its cloud id (a reset would upload it
        // a second time) and its summary is asked for again later.
        qWarning() << "Failed to parse response data";
        later(kSummaryRetryMs, [this] {
            if (!recording_active_ && !backfill_busy_) {
                scanAndProcessBackfill();
            }
        });
        return;
    }
    qInfo() << "onSummaryResultResponsed:" << data;
    // The record is read again from disk, so changes saved while the request was under way are
    // kept.
    RecordReply record = RecordReply::fromFile(replyPath);
    // An answer without a numeric status counts as 0 and therefore takes the reset branch.
    const int status = answer.value(QStringLiteral("status")).toInt(0);
    if (status == -1) {
        record.status = -1;
        record.extra.insert(QStringLiteral("msg"), answer.value(QStringLiteral("msg")));
        qInfo() << "Summary failed, status : " << -1 << ";msg=" << answer.value("msg").toString()
                << "; error_code:" << answer.value("error_code").toVariant().toString()
                << ";error_msg:" << answer.value("error_msg").toString();
    } else if (status == 0) {
        // The empty id is what makes the next scan choose a transcription for this record. The
        // transcript text stays in the file until a new one replaces it.
        record.id.clear();
        record.voice_url.clear();
        record.paragraph_summary.clear();
        record.status = 0;
        record.extra.remove(QStringLiteral("msg"));
        qInfo() << "summary failed, reset reply.json id for re-backfill:" << replyPath
                << "reason=" << answer.value("msg").toString();
    } else {
        if (answer.contains(QStringLiteral("status"))) {
            record.status = status;
        }
        if (answer.contains(QStringLiteral("paragraph_summary"))) {
            record.paragraph_summary = answer.value(QStringLiteral("paragraph_summary")).toString();
        }
        // Fields that RecordReply does not know go into extra, so they survive the save. The msg
        // field is left out here and is stored only with a refusal.
        for (auto it = answer.constBegin(); it != answer.constEnd(); ++it) {
            if (!RecordReply::isKnownField(it.key()) && it.key() != QLatin1String("msg")) {
                record.extra.insert(it.key(), it.value());
            }
        }
    }
    record.saveToFile(replyPath);
    // The page's slot is called directly and recordSaved is not emitted, so
    // MainWindow::onRecordSaved does not run again and start another request.
    web_->onRecordSaved(pcmPathOf(QFileInfo(replyPath).absolutePath()));
}

// Frees the queue only if the answer belongs to the summary it is waiting for. Answers to requests
// made directly by onRecordSaved leave the running item and its watchdog alone.
void MainWindow::releaseSummaryItem(const QString& id) {
    if (backfill_busy_ && current_backfill_.kind == kBackfillSummary &&
        current_backfill_.id == id) {
        backfill_busy_ = false;
        stopBackfillWatchdog();
        later(0, [this] { processNextBackfill(); });
    }
}

void MainWindow::scanAndProcessBackfill() {
    RecordListManager* index = web_ != nullptr ? web_->recordListManager() : nullptr;
    if (index == nullptr) {
        return;
    }
    index->refreshAll();
    if (!isDeviceType5()) {
        return;
    }
    QSet<QString> seen;
    for (const BackfillItem& item : qAsConst(backfill_queue_)) {
        seen.insert(item.pcmPath);
    }
    if (backfill_busy_) {
        seen.insert(current_backfill_.pcmPath);
    }
    const QList<RecordListManager::Item> items = index->allItems();
    for (const RecordListManager::Item& entry : items) {
        const QString folder = QFileInfo(entry.mediaPath).absolutePath();
        const QString pcmPath = folder + QLatin1Char('/') + entry.dirName + QStringLiteral(".pcm");
        const QString replyPath = replyPathOf(folder);
        if (seen.contains(pcmPath) || isUploadInFlight(folder)) {
            continue;
        }
        const RecordReply record = RecordReply::fromFile(replyPath);
        int kind = -1;
        if (record.id.trimmed().isEmpty()) {
            kind = kBackfillTranscribe;
        } else if (record.content.trimmed().isEmpty() && !empty_transcripts_.contains(pcmPath)) {
            // In the cloud without its transcript: transcribed, and the record keeps its id.
            kind = kBackfillTranscribe;
        } else if (needsSummary(record) && !summary_requests_.contains(record.id)) {
            kind = kBackfillSummary;
        }
        if (kind < 0) {
            continue;
        }
        backfill_queue_.append(BackfillItem{pcmPath, replyPath, record.id, kind});
        seen.insert(pcmPath);
        qInfo() << "offlinet item.pcmPath:" << pcmPath << "; item.kind:" << kind;
    }
    processNextBackfill();
}

void MainWindow::processNextBackfill() {
    if (backfill_busy_ || backfill_queue_.isEmpty()) {
        return;
    }
    if (recording_active_) {
        later(kBusyRetryMs, [this] { processNextBackfill(); });
        return;
    }
    // Transcriptions wait for the speech account and for the end of a wait after a failure;
    // summaries need only the cloud and go on meanwhile.
    int next = 0;
    if (!speechAccountReady() || retry_waiting_) {
        next = -1;
        for (int i = 0; i < backfill_queue_.size(); ++i) {
            if (backfill_queue_.at(i).kind == kBackfillSummary) {
                next = i;
                break;
            }
        }
        if (next < 0) {
            return;
        }
    }
    current_backfill_ = backfill_queue_.takeAt(next);
    if (current_backfill_.kind == kBackfillSummary) {
        const RecordReply record = RecordReply::fromFile(current_backfill_.replyPath);
        if (needsSummary(record) && !summary_requests_.contains(record.id)) {
            current_backfill_.id = record.id;
            backfill_busy_ = true;
            startBackfillWatchdog(kSummaryWatchdogMs);
            summary_requests_.insert(record.id, current_backfill_.replyPath);
            cloud_->startSummaryTask(record.id);
            qInfo() << "offline reply:" << current_backfill_.replyPath;
        } else {
            qWarning() << "backfill: summary preconditions unmet, skip"
                       << current_backfill_.replyPath;
            later(0, [this] { processNextBackfill(); });
        }
        return;
    }
    const QFileInfo pcm(current_backfill_.pcmPath);
    if (isUploadInFlight(pcm.absolutePath())) {
        // The unanswered upload decides: its record gets an id, or it is queued again.
        qInfo() << "backfill: upload in flight, skip" << current_backfill_.pcmPath;
        answerWaitingPage(current_backfill_.pcmPath);
        later(0, [this] { processNextBackfill(); });
    } else if (pcm.exists()) {
        backfill_busy_ = true;
        const int minutes = static_cast<int>(qBound<qint64>(5, pcm.size() / kMiB + 5, 30));
        startBackfillWatchdog(minutes * 60000);
        const QString pcmPath = current_backfill_.pcmPath;
        bool readable = false;
        const RecordReply stored =
            unsent_transcripts_.contains(pcmPath)
                ? RecordReply::fromFile(current_backfill_.replyPath, &readable)
                : RecordReply();
        if (readable) {
            // Transcribed already; only the cloud did not take it: the upload alone is tried.
            const KorvanaTransResult kept{
                stored.content, QJsonDocument::fromJson(stored.content_json.toUtf8()).array()};
            later(0, [this, pcmPath, kept] { onTranscriptionDone(pcmPath, kept); });
        } else {
            retranscribePcmFile(pcmPath);
        }
    } else {
        qWarning() << "backfill: pcm missing, skip" << current_backfill_.pcmPath;
        answerWaitingPage(current_backfill_.pcmPath);
        later(0, [this] { processNextBackfill(); });
    }
}

bool MainWindow::speechAccountReady() const {
    return asr_manager_->config().isUsable();
}

void MainWindow::onRecordUploadFailed(const QString& pcmPath) {
    // Only the catch-up of device type 5 uploads again; other mice leave it to a later scan.
    if (!isDeviceType5()) {
        return;
    }
    qInfo() << "record upload failed, tried again later:" << pcmPath;
    retryAfterWait(BackfillItem{pcmPath, replyPathOf(QFileInfo(pcmPath).absolutePath()), QString(),
                                kBackfillTranscribe});
}

bool MainWindow::isUploadInFlight(const QString& folder) const {
    return (!uploads_in_flight_.isEmpty() && uploads_in_flight_.contains(folderKey(folder))) ||
           voice_record_manager_->isSaving(folder);
}

void MainWindow::retryAfterWait(const BackfillItem& item) {
    const bool queued = std::any_of(
        backfill_queue_.cbegin(), backfill_queue_.cend(), [&item](const BackfillItem& other) {
            return other.kind == kBackfillTranscribe && other.pcmPath == item.pcmPath;
        });
    if (!queued &&
        !sameBackfillTarget(backfill_busy_, current_backfill_, kBackfillTranscribe, item.pcmPath)) {
        backfill_queue_.prepend(item);
    }
    waitBeforeNextTry();
}

void MainWindow::waitBeforeNextTry() {
    const int doublings = std::min(retry_failures_, 5);
    const int ms = std::min(kRetryFirstMs << doublings, kRetryMaxMs);
    ++retry_failures_;
    retry_waiting_ = true;
    const quint64 generation = ++retry_wait_generation_;
    later(ms, [this, generation] {
        if (retry_waiting_ && generation == retry_wait_generation_) {
            retry_waiting_ = false;
            processNextBackfill();
        }
    });
}

void MainWindow::resumeBackfill() {
    if (retry_waiting_) {
        retry_waiting_ = false;
        ++retry_wait_generation_;
    }
    processNextBackfill();
}

void MainWindow::catchUpAfterRelink() {
    resumeBackfill();
    scanAndProcessBackfill();
}

void MainWindow::onNetworkBack() {
    if (backfill_busy_) {
        return;
    }
    if (!backfill_queue_.isEmpty()) {
        resumeBackfill();
        return;
    }
    scanOnNetworkReturn();
}

void MainWindow::scanOnNetworkReturn() {
    // Before the mouse is there a scan does nothing, so it does not count for the gap either.
    if (backfill_busy_ || !backfill_queue_.isEmpty() || !isDeviceType5()) {
        return;
    }
    const QDateTime now = factory_->now();
    if (last_network_scan_.isValid()) {
        const qint64 since = last_network_scan_.secsTo(now);
        if (since < kNetworkScanGapSecs) {
            // A return inside the gap is not dropped: it scans once the gap is over.
            if (!network_scan_deferred_) {
                network_scan_deferred_ = true;
                const qint64 waitSecs =
                    since < 0 ? kNetworkScanGapSecs : kNetworkScanGapSecs - since;
                later(static_cast<int>(waitSecs * 1000), [this] {
                    network_scan_deferred_ = false;
                    if (isInternetConnected() && isDeviceType5() && !backfill_busy_ &&
                        backfill_queue_.isEmpty()) {
                        last_network_scan_ = factory_->now();
                        scanAndProcessBackfill();
                    }
                });
            }
            return;
        }
    }
    last_network_scan_ = now;
    scanAndProcessBackfill();
}

void MainWindow::answerWaitingPage(const QString& pcmPath) {
    if (detail_waiters_.remove(pcmPath) && web_) {
        web_->postRecordDetail(replyPathOf(QFileInfo(pcmPath).absolutePath()));
    }
}

// Each start takes a new generation, and a timer acts only if its generation is still current.
// After a start with 7, a stop raises the counter to 8, so the timer for 7 fires without effect
// even if another watchdog is armed by then.
void MainWindow::startBackfillWatchdog(int ms) {
    const quint64 generation = ++watchdog_generation_;
    watchdog_armed_ = true;
    later(ms, [this, generation] {
        if (watchdog_armed_ && generation == watchdog_generation_) {
            watchdog_armed_ = false;
            onBackfillTimeout();
        }
    });
}

void MainWindow::stopBackfillWatchdog() {
    watchdog_armed_ = false;
    ++watchdog_generation_;
}

void MainWindow::onBackfillTimeout() {
    if (!backfill_busy_) {
        return;
    }
    const bool summary = current_backfill_.kind == kBackfillSummary;
    qWarning() << "backfill watchdog: timeout, force-advancing. kind="
               << (summary ? "Summary" : "Transcribe") << "pcm=" << current_backfill_.pcmPath
               << "id=" << current_backfill_.id;
    if (summary) {
        // An answer that never came would otherwise keep the record out of every later scan.
        summary_requests_.remove(current_backfill_.id);
    } else {
        answerWaitingPage(current_backfill_.pcmPath);
    }
    backfill_busy_ = false;
    processNextBackfill();
}

void MainWindow::retranscribePcmFile(QString pcmPath) {
    if (isDeviceType5()) {
        asr_manager_->retranscribe(pcmPath);
    }
}

void MainWindow::queueRetranscription(QString pcmPath) {
    const QString replyPath = replyPathOf(QFileInfo(pcmPath).absolutePath());
    if (!isDeviceType5()) {
        // Nothing transcribes without the mouse: the page shows what is stored.
        if (web_) {
            web_->postRecordDetail(replyPath);
        }
        return;
    }
    // The page hears of the record when its transcription has ended, whichever way.
    detail_waiters_.insert(pcmPath);
    const bool queued = std::any_of(
        backfill_queue_.cbegin(), backfill_queue_.cend(), [&pcmPath](const BackfillItem& item) {
            return item.kind == kBackfillTranscribe && item.pcmPath == pcmPath;
        });
    if (!queued &&
        !sameBackfillTarget(backfill_busy_, current_backfill_, kBackfillTranscribe, pcmPath)) {
        backfill_queue_.append(BackfillItem{pcmPath, replyPath, RecordReply::fromFile(replyPath).id,
                                            kBackfillTranscribe});
        processNextBackfill();
    }
    // A transcription that cannot start now (no speech account yet, a wait after a failure)
    // would leave the page waiting: it gets the stored detail, and a later transcript again.
    if (!speechAccountReady() || retry_waiting_) {
        answerWaitingPage(pcmPath);
    }
}

void MainWindow::onTranscriptionDone(const QString& pcmPath, const KorvanaTransResult& r) {
    const QFileInfo pcm(pcmPath);
    const QString folder = pcm.absolutePath();
    const QString baseName = pcm.completeBaseName();
    const QString replyPath = replyPathOf(folder);
    const QString mp3Path = folder + QLatin1Char('/') + baseName + QStringLiteral(".mp3");
    bool inCloud = true;
    bool retry = false;
    if (!RecordReply::fromFile(replyPath).id.trimmed().isEmpty()) {
        storeTranscript(pcmPath, r);
    } else if (isUploadInFlight(folder)) {
        // Another upload of this record is unanswered: its outcome decides what comes next.
        qInfo() << "retranscribed record not uploaded, an upload is in flight:" << pcmPath;
        answerWaitingPage(pcmPath);
        inCloud = false;
    } else {
        inCloud = uploadRetranscribed(folder, baseName, mp3Path, replyPath,
                                      static_cast<int>(pcm.size()), r.text, r.segments);
        // Without its MP3 there is nothing to upload: the record waits for a later scan.
        retry = !inCloud && QFileInfo::exists(mp3Path);
    }
    if (inCloud) {
        retry_failures_ = 0;
        unsent_transcripts_.remove(pcmPath);
    } else if (retry) {
        unsent_transcripts_.insert(pcmPath);
    }
    const bool current =
        sameBackfillTarget(backfill_busy_, current_backfill_, kBackfillTranscribe, pcmPath);
    if (current) {
        backfill_busy_ = false;
        stopBackfillWatchdog();
        later(0, [this] { processNextBackfill(); });
    }
    if (retry) {
        // The cloud did not take the record: it is uploaded again after the wait.
        retryAfterWait(BackfillItem{pcmPath, replyPath, QString(), kBackfillTranscribe});
    } else if (inCloud) {
        backfill_queue_.append(BackfillItem{
            pcmPath, replyPath, current ? current_backfill_.id : QString(), kBackfillSummary});
    }
}

void MainWindow::onTranscriptionFailed(const QString& pcmPath, int code, const QString& msg) {
    qWarning() << "retranscribe failed:" << code << msg;
    if (sameBackfillTarget(backfill_busy_, current_backfill_, kBackfillTranscribe, pcmPath)) {
        backfill_busy_ = false;
        stopBackfillWatchdog();
        // The service could not be asked: the record stays first in line for a later try.
        if (code == KorvanaFileAsr::kNoTokenCode || code == KorvanaFileAsr::kTransportFailedCode) {
            retryAfterWait(current_backfill_);
        }
        later(0, [this] { processNextBackfill(); });
    }
    answerWaitingPage(pcmPath);
}

void MainWindow::storeTranscript(const QString& pcmPath, const KorvanaTransResult& r) {
    const QString replyPath = replyPathOf(QFileInfo(pcmPath).absolutePath());
    RecordReply record = RecordReply::fromFile(replyPath);
    if (r.text.trimmed().isEmpty()) {
        empty_transcripts_.insert(pcmPath);
    }
    record.content = r.text;
    record.content_json =
        QString::fromUtf8(QJsonDocument(r.segments).toJson(QJsonDocument::Compact));
    if (!record.saveToFile(replyPath)) {
        qWarning() << "storeTranscript: reply not written" << replyPath;
    }
    detail_waiters_.remove(pcmPath);
    if (web_) {
        web_->postRecordDetail(replyPath);
    }
}

bool MainWindow::uploadRetranscribed(QString sessionDir, QString baseName, QString mp3Path,
                                     QString replyPath, int pcmSize, QString content,
                                     QJsonArray contentJson) {
    const QFileInfo pcm(sessionDir + QLatin1Char('/') + baseName + QStringLiteral(".pcm"));
    QDateTime started = pcm.birthTime();
    if (!started.isValid()) {
        started = pcm.lastModified();
    }
    bool readable = false;
    const RecordReply previous = RecordReply::fromFile(replyPath, &readable);
    QString duration = readable ? previous.duration : QString();
    if (duration.isEmpty()) {
        duration = QString::number(pcmSize / kPcmBytesPerSecond);
    }
    RecordReply record;
    record.title = baseName;
    record.content = content;
    record.content_json =
        QString::fromUtf8(QJsonDocument(contentJson).toJson(QJsonDocument::Compact));
    record.start_time = started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    record.duration = duration;
    record.language = AppSettings::instance().input.value;
    if (!record.saveToFile(replyPath)) {
        qWarning() << "uploadRetranscribed: reply not written" << replyPath;
    }

    MouseNetworkRequest* client = factory_->createCloudClient(this);
    const QString pcmPath = pcm.filePath();
    auto added = std::make_shared<bool>(false);
    connect(client, &MouseNetworkRequest::voiceTranscribeAdded, this,
            [this, added, pcmPath, replyPath](const QString& reply) {
                if (reply.isEmpty()) {
                    return;
                }
                *added = true;
                const RecordReply uploaded =
                    RecordReply::fromJson(QJsonDocument::fromJson(reply.toUtf8()).object());
                uploaded.saveToFile(replyPath);
                detail_waiters_.remove(pcmPath);
                if (web_) {
                    web_->postRecordDetail(replyPath);
                }
            });
    // The call waits in a local event loop: meanwhile this record is not queued or sent again.
    const QString inFlight = folderKey(sessionDir);
    uploads_in_flight_.insert(inFlight);
    client->uploadRecordFile(mp3Path, record.toUploadJson());
    uploads_in_flight_.remove(inFlight);
    client->deleteLater();
    // No cloud record came back (the upload failed, or its answer was empty): the page that
    // asked gets the transcript kept on disk.
    if (!*added) {
        answerWaitingPage(pcmPath);
    }
    return *added;
}
