#include "speech/realtime_asr_i.h"

#include <QWebSocket>
#include <QtDebug>

RealtimeAsrI::RealtimeAsrI(QObject* parent)
    : QObject(parent),
      socket_(std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13, nullptr)),
      sendTimer_(this),
      reconnectTimer_(this) {
    connect(&sendTimer_, &QTimer::timeout, this, &RealtimeAsrI::onSendDataTimeout);
    clearBuffer();
}

RealtimeAsrI::~RealtimeAsrI() {
    reconnectTimer_.stop();
    sendTimer_.stop();
    // The subclass is already gone: no socket signal may reach its handlers while closing.
    QObject::disconnect(socket_.get(), nullptr, this, nullptr);
    socket_->close(QWebSocketProtocol::CloseCodeNormal, QString());
    logDroppedEpisode();
}

void RealtimeAsrI::onMeetingOperate(int op) {
    if (op == 1) {
        running_ = true;
        streamLive_ = true;
        endSent_ = false;
        prepareConnect();
        const QString url = wsUrl();
        if (!url.isEmpty()) {
            socketState_ = 0;  // before open(): an error it reports at once must stand
            onConnectionOpening();
            socket_->open(QUrl(url));
        }
        int stale = 0;
        {
            QMutexLocker locker(&mutex_);
            stale = buffer_.size() - head_;
        }
        if (stale > 0) {
            // Fed while idle, or left unanswered by an earlier stream that a new one replaces.
            qInfo() << "Korvana stream asr: start drops" << stale << "bytes from before it";
        }
        clearBuffer();
        reconnectTimer_.start(firstConnectDelayMs_);
        sendTimer_.start(sendIntervalMs_);
        operationState_ = 1;
    } else if (op == 2) {
        // The subclass decides about the reconnect timer: a stream whose audio has not gone out
        // yet still needs its connection.
        running_ = false;
        operationState_ = 2;
        onStreamStopped();
    }
}

void RealtimeAsrI::onSendMeetingAudioData(int event, const QByteArray& audio) {
    if (event != kAudioEvent || audio.isEmpty()) {
        return;
    }
    QMutexLocker locker(&mutex_);
    buffer_.append(audio);
    const int over = buffer_.size() - head_ - maxBufferBytes_;
    if (over > 0) {
        // Drop whole samples from the front: the newest audio is what the user is saying now.
        const int drop = over + (over & 1);
        head_ = qMin(head_ + drop, buffer_.size());
        int lost = 0;
        if (sent_ < head_) {
            lost = head_ - sent_;
            sent_ = head_;
        }
        // What had gone out is gone only if this connection breaks before its answer.
        unkeptBytes_ += drop - lost;
        if (lost > 0) {
            if (droppedEpisode_ == 0) {
                qWarning() << "Korvana stream asr buffer full (" << maxBufferBytes_
                           << "bytes), dropping the oldest audio";
            }
            droppedEpisode_ += lost;
            droppedTotal_ += lost;
        }
        compactLocked();
    }
}

void RealtimeAsrI::onSendDataTimeout() {
    // A socket that is closing (the service ended the stream) takes nothing more: the audio
    // stays in the buffer for the next connection.
    if (!connected_ || socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    logDroppedEpisode();
    if (bufferedBytes() >= chunkSize_) {
        sendFrame(chunkSize_);
    }
    if (running_ && bufferedBytes() == 0) {
        onBufferDrained();
    }
    if (!running_ && bufferedBytes() > 0) {
        sendFrame(chunkSize_);
    }
    if (!running_ && bufferedBytes() == 0 && operationState_ == 2) {
        socket_->sendTextMessage(endText_);
        socket_->flush();
        endSent_ = true;
        qInfo() << "web socket end.";
        sendTimer_.stop();
    }
}

void RealtimeAsrI::sendFrame(int n) {
    QByteArray frame;
    {
        QMutexLocker locker(&mutex_);
        frame = buffer_.mid(sent_, n);
        sent_ += frame.size();
    }
    const qint64 sent = socket_->sendBinaryMessage(frame);
    socket_->flush();
    if (sent < frame.size()) {
        qWarning() << "Korvana stream asr: the socket refused" << frame.size() << "bytes of audio";
    }
}

void RealtimeAsrI::onConnectionOpening() {
    freshConnection_ = true;
}

void RealtimeAsrI::onConnectionAccepted() {
    if (!freshConnection_) {
        return;  // a second acceptance on one connection sends nothing again
    }
    freshConnection_ = false;
    endSent_ = false;
    int again = 0;
    qint64 unkept = 0;
    {
        QMutexLocker locker(&mutex_);
        again = sent_ - head_;
        sent_ = head_;
        unkept = unkeptBytes_;
        unkeptBytes_ = 0;
    }
    if (unkept > 0) {
        qWarning()
            << "Korvana stream asr: the lost connection left" << unkept
            << "bytes of audio unanswered beyond the buffer's bound; they are not sent again";
    }
    if (again > 0) {
        qInfo() << "Korvana stream asr: sending again" << again
                << "bytes of audio the lost connection did not answer";
    }
    // A finished stream whose end text went out on the lost connection sends it again.
    if (needsConnection() && !sendTimer_.isActive()) {
        sendTimer_.start(sendIntervalMs_);
    }
}

void RealtimeAsrI::onAudioAnswered() {
    QMutexLocker locker(&mutex_);
    head_ = sent_;
    unkeptBytes_ = 0;
    compactLocked();
}

bool RealtimeAsrI::needsConnection() const {
    if (!streamLive_) {
        return false;
    }
    if (running_) {
        return true;
    }
    if (operationState_ != 2) {
        return false;
    }
    QMutexLocker locker(&mutex_);
    return !endSent_ || buffer_.size() > head_;
}

void RealtimeAsrI::stop() {
    sendTimer_.stop();
    socket_->close(QWebSocketProtocol::CloseCodeNormal, QString());
    const int unsent = bufferedBytes();  // on a lost connection, its unanswered audio too
    connected_ = false;
    streamLive_ = false;
    if (unsent > 0) {
        qWarning() << "Korvana stream asr stopped with" << unsent << "bytes of audio not sent";
    }
    clearBuffer();
}

int RealtimeAsrI::bufferedBytes() const {
    QMutexLocker locker(&mutex_);
    return connected_ ? unsentLocked() : buffer_.size() - head_;
}

int RealtimeAsrI::unansweredSentBytes() const {
    QMutexLocker locker(&mutex_);
    return sent_ - head_;
}

void RealtimeAsrI::setMaxBufferBytes(int bytes) {
    QMutexLocker locker(&mutex_);
    maxBufferBytes_ = bytes;
}

qint64 RealtimeAsrI::droppedBytes() const {
    QMutexLocker locker(&mutex_);
    return droppedTotal_;
}

void RealtimeAsrI::compactLocked() {
    // Answered or dropped audio is cut off the front only in larger pieces, so that a buffer at
    // its bound does not move its whole content for every block.
    constexpr int kCompactBytes = 64 * 1024;
    if (head_ > 0 && (head_ >= kCompactBytes || 2 * head_ >= buffer_.size())) {
        buffer_.remove(0, head_);
        sent_ -= head_;
        head_ = 0;
    }
}

void RealtimeAsrI::clearBuffer() {
    logDroppedEpisode();
    QMutexLocker locker(&mutex_);
    buffer_.clear();
    head_ = 0;
    sent_ = 0;
    unkeptBytes_ = 0;
}

void RealtimeAsrI::logDroppedEpisode() {
    qint64 dropped = 0;
    {
        QMutexLocker locker(&mutex_);
        dropped = droppedEpisode_;
        droppedEpisode_ = 0;
    }
    if (dropped > 0) {
        qWarning() << "Korvana stream asr dropped" << dropped
                   << "bytes of audio while no connection was accepted";
    }
}
