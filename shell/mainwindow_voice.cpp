// The voice input road: key down, audio, key up, results typed or handed to the AI page.
#include <QDebug>
#include <QJsonDocument>
#include <QMetaObject>
#include <cmath>
#include <vector>

#include "core/app_settings.h"
#include "device/device_manager.h"
#include "device/sbc_decoder.h"
#include "shell/mainwindow.h"
#include "shell/show_rec_result_widget.h"
#include "shell/track_cursor_widget.h"
#include "speech/realtime_asr_i.h"
#include "web/aimain.h"

namespace {

// This code both opens a voice session in OnStartRecognizeFromSlot() and tags each audio packet
// that follows in OnSendSbcFromSlot(); the session counter moves only in the former.
constexpr int kVoiceData = 4;
constexpr int kVoiceEnd = 8;
constexpr int kRecordData = 176;
constexpr int kRecordEnd = 177;
// The work-mode-2 session, decoded as one payload at key-up.
constexpr int kWorkModeSession = 11;

// After key-up the recogniser gets this long to deliver late results, which onInputTypingResult()
// still appends to the text that handOverAiText() then sends.
constexpr int kAiHandOverMs = 1000;
// Typed results go out as they arrive, so this delay holds back only the recogniser's stop.
constexpr int kTypingStopMs = 3000;

// Shared by every decode; decodes run one at a time on the GUI thread.
constexpr unsigned kPcmBufferBytes = 10 * 1024 * 1024;
std::vector<char>& pcmBuffer() {
    // Allocated once, at the first decode, and then reused: the next decode overwrites it, so a
    // result must be copied out before that.
    static std::vector<char> buffer(kPcmBufferBytes);
    return buffer;
}

}  // namespace

void MainWindow::OnStartRecognizeFromSlot(int eventCode) {
    if (eventCode == kRecordData) {
        onRecordSessionStart();
        return;
    }
    if (eventCode != kVoiceData) {
        return;
    }
    AppSettings& s = AppSettings::instance();
    const QString tip =
        isInternetConnected() ? s.input.value : tr("Please check your network connection.");
    TrackCursorWidget::instance()->showTip(tip);

    // The mode is fixed at key-down. Changing the setting while the key is held does not reroute
    // the audio or the results of the running session.
    ai_mode_ = s.voice_mode.value == 1;
    if (ai_mode_) {
        ai_voice_text_.clear();
        // A new number disarms delayed steps still pending from the previous session: if session 7
        // ended half a second ago, its hand-over finds 8 and leaves the new session alone.
        ++voice_session_;
        voice_key_held_ = true;
        typing_asr_->onMeetingOperate(1);
    } else if (work_mode_ == 2) {
        work_mode_audio_.clear();
    } else {
        ++voice_session_;
        voice_key_held_ = true;
        typing_asr_->onMeetingOperate(1);
    }
}

void MainWindow::OnSendSbcFromSlot(int eventCode, QByteArray data) {
    // Audio still queued here when the session left the screen goes no further.
    if (exiting_ || !device_manager_->isSessionActive()) {
        return;
    }
    if (ai_mode_) {
        if (eventCode == kVoiceData) {
            const QByteArray pcm = decodeSbcToPcm(data, device_manager_->getAudioType());
            typing_asr_->onSendMeetingAudioData(RealtimeAsrI::kAudioEvent, pcm);
            TrackCursorWidget::instance()->setLevel(computeAudioLevel(pcm));
            return;
        }
        if (eventCode == kVoiceEnd) {
            voice_key_held_ = false;
            typing_asr_->onMeetingOperate(2);
            // Captured by value, so that the delayed step can compare the number at key-up with
            // the counter at the time it runs.
            const quint64 session = voice_session_;
            later(kAiHandOverMs, [this, session] { handOverAiText(session); });
            hideBadge();
            return;
        }
    }
    if (eventCode == kRecordData) {
        onRecordSessionAudio(data);
        return;
    }
    if (eventCode == kRecordEnd) {
        onRecordSessionEnd();
        return;
    }
    if (work_mode_ == 2) {
        // The key-up packet may carry audio too, so it is appended before the end check.
        work_mode_audio_.append(data);
        if (eventCode == kVoiceEnd) {
            routeVoiceData(kWorkModeSession, work_mode_audio_);
            work_mode_audio_.clear();
            // No recogniser runs in this mode; without this the badge would stay up for good.
            hideBadge();
        }
        return;
    }
    routeVoiceData(eventCode, data);
    if (eventCode == kVoiceEnd) {
        hideBadge();
    }
}

void MainWindow::routeVoiceData(int eventCode, const QByteArray& data) {
    // A key-up dropped here leaves voice_key_held_ set, so endVoiceSessionOnLinkLoss() can still
    // close the session.
    if (!device_manager_->isConnected()) {
        return;
    }
    if (eventCode == kVoiceEnd) {
        voice_key_held_ = false;
        typing_asr_->onMeetingOperate(2);
        const quint64 session = voice_session_;
        later(kTypingStopMs, [this, session] {
            if (session == voice_session_) {
                typing_asr_->stop();
            }
        });
        if (!device_manager_->isBleConnected()) {
            return;
        }
    }
    const QByteArray pcm = decodeSbcToPcm(data, device_manager_->getAudioType());
    TrackCursorWidget::instance()->setLevel(computeAudioLevel(pcm));
    // Only work mode 1 streams to the recogniser; the level is set for every payload that gets
    // this far.
    if (eventCode == kVoiceData && work_mode_ == 1) {
        typing_asr_->onSendMeetingAudioData(RealtimeAsrI::kAudioEvent, pcm);
    }
}

void MainWindow::endVoiceSessionOnLinkLoss() {
    // With no key held the session has already been ended or cancelled. Clearing the flag below
    // makes a second call do nothing, so the recogniser is not told twice.
    if (!voice_key_held_) {
        return;
    }
    voice_key_held_ = false;
    typing_asr_->onMeetingOperate(2);
    const quint64 session = voice_session_;
    if (ai_mode_) {
        later(kAiHandOverMs, [this, session] { handOverAiText(session); });
    } else {
        later(kTypingStopMs, [this, session] {
            if (session == voice_session_) {
                typing_asr_->stop();
            }
        });
    }
    hideBadge();
}

void MainWindow::cancelVoiceInput() {
    // The delayed steps of the session (its stop, its hand-over) find a newer counter.
    ++voice_session_;
    voice_key_held_ = false;
    ai_voice_text_.clear();
    work_mode_audio_.clear();
    // Finished and stopped at once: what it holds goes nowhere, and no result follows.
    typing_asr_->onMeetingOperate(2);
    typing_asr_->stop();
}

// Returns empty bytes for empty input, for an audio type other than 1 and when the decoder yields
// nothing. Callers need no check for this, as computeAudioLevel() turns it into 0.0.
QByteArray MainWindow::decodeSbcToPcm(const QByteArray& sbc, int audioType) {
    if (sbc.isEmpty() || audioType != 1) {
        return QByteArray();
    }
    std::vector<char>& buffer = pcmBuffer();
    int outLength = 0;
    SbcDecoder::instance().decode(sbc.constData(), sbc.size(), buffer.data(), kPcmBufferBytes,
                                  &outLength);
    if (outLength <= 0) {
        return QByteArray();
    }
    // This constructor makes a deep copy, which frees the shared buffer for the next decode.
    return QByteArray(buffer.data(), outLength);
}

double MainWindow::computeAudioLevel(const QByteArray& pcm) {
    // Two bytes per sample; an odd last byte is ignored, so 5 bytes give 2 samples.
    const int n = pcm.size() / 2;
    if (n <= 0) {
        return 0.0;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(pcm.constData());
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        // Joins low byte first, whatever the host's byte order. The bytes must be unsigned, or a
        // low byte of 0x80 and up would sign-extend over the high one. Example: 0x00 0xFF becomes
        // 0xFF00, which is -256.
        const auto sample = static_cast<qint16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        sum += static_cast<double>(sample) * sample;
    }
    const double rms = std::sqrt(sum / n);
    // The gain of 6 makes ordinary loudness visible: an RMS of 1000 gives about 0.18, and anything
    // from about 5461 up is clamped to 1.0.
    return qBound(0.0, rms / 32768.0 * 6.0, 1.0);
}

void MainWindow::handOverAiText(quint64 session) {
    if (session != voice_session_) {
        return;
    }
    qInfo() << "INPUT_KEY_UP_EVENT ai_voice_text_:" << ai_voice_text_;
    // With nothing recognised no signal goes out, but the recogniser is still stopped below.
    if (!ai_voice_text_.isEmpty()) {
        emit SendAIResSignal(ai_voice_text_.toStdString());
    }
    ai_voice_text_.clear();
    typing_asr_->stop();
}

void MainWindow::sendAiResult(std::string txt) {
    // Each failed check drops the text with only a log line; nothing is kept for a later try.
    if (txt.empty()) {
        qInfo() << "sendAiResult is empty.";
        return;
    }
    if (!isInternetConnected()) {
        qInfo() << "Please check your network connection.";
        return;
    }
    if (!device_manager_->isConnected()) {
        qInfo() << "No device was detected.";
        return;
    }
    web_->restoreAndActivate();
    web_->OnReceiveAIResultSlot(txt);
}

void MainWindow::onInputTypingResult(const QJsonObject& result) {
    qInfo() << "json:" << QJsonDocument(result).toJson(QJsonDocument::Compact);
    // A missing or non-string "result" reads as an empty string and ends here.
    const QString text = result.value(QStringLiteral("result")).toString();
    if (text.isEmpty()) {
        return;
    }
    if (!device_manager_->isSessionActive()) {
        // Nobody at this session's screen: nothing is shown, typed or collected.
        return;
    }
    // The slot is looked up by name at run time, so renaming it compiles but breaks the call.
    // Being queued, it runs from the event loop after this method has returned.
    QMetaObject::invokeMethod(ShowRecResultWidget::instance(), "slot_showText",
                              Qt::QueuedConnection, Q_ARG(QString, text));
    // Such a result is shown in the popup but neither typed nor collected. The code must be a JSON
    // string: a number 3 would read as empty and not match.
    if (result.value(QStringLiteral("errCode")).toString() == QLatin1String("3")) {
        return;
    }
    if (ai_mode_) {
        // Pieces are joined in order of arrival with no separator added.
        ai_voice_text_.append(text);
        qInfo() << "ai_voice_text_:" << ai_voice_text_;
        return;
    }
    factory_->typeText(text);
}

void MainWindow::onMouseVoiceModeChanged(int voiceMode) {
    // Any other value leaves the current work mode as it was.
    if (voiceMode == 1 || voiceMode == 2) {
        work_mode_ = voiceMode;
    }
}

void MainWindow::onSingleVoice() {
    if (AppSettings::instance().voice_mode.value == 2) {
        return;
    }
    web_->showAiChatTab();
    // Restored only when minimised, because showNormal() would also take a maximised window out of
    // that state.
    if (web_->isMinimized()) {
        web_->showNormal();
    }
    web_->show();
    web_->raise();
    web_->activateWindow();
}
