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
        prepareConnect();
        const QString url = wsUrl();
        if (!url.isEmpty()) {
            socketState_ = 0;  // before open(): an error it reports at once must stand
            socket_->open(QUrl(url));
        }
        const int stale = bufferedBytes();
        if (stale > 0) {
            qInfo() << "Korvana stream asr: start drops" << stale << "bytes fed before it";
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
    const int over = buffer_.size() - maxBufferBytes_;
    if (over > 0) {
        // Drop whole samples from the front: the newest audio is what the user is saying now.
        const int drop = over + (over & 1);
        buffer_.remove(0, drop);
        if (droppedEpisode_ == 0) {
            qWarning() << "Korvana stream asr buffer full (" << maxBufferBytes_
                       << "bytes), dropping the oldest audio";
        }
        droppedEpisode_ += drop;
        droppedTotal_ += drop;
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
        qInfo() << "web socket end.";
        sendTimer_.stop();
    }
}

void RealtimeAsrI::sendFrame(int n) {
    const QByteArray frame = takeFromBuffer(n);
    const qint64 sent = socket_->sendBinaryMessage(frame);
    socket_->flush();
    if (sent < frame.size()) {
        qWarning() << "Korvana stream asr: the socket refused" << frame.size() << "bytes of audio";
    }
}

void RealtimeAsrI::stop() {
    sendTimer_.stop();
    socket_->close(QWebSocketProtocol::CloseCodeNormal, QString());
    connected_ = false;
    const int unsent = bufferedBytes();
    if (unsent > 0) {
        qWarning() << "Korvana stream asr stopped with" << unsent << "bytes of audio not sent";
    }
    clearBuffer();
}

int RealtimeAsrI::bufferedBytes() const {
    QMutexLocker locker(&mutex_);
    return buffer_.size();
}

void RealtimeAsrI::setMaxBufferBytes(int bytes) {
    QMutexLocker locker(&mutex_);
    maxBufferBytes_ = bytes;
}

qint64 RealtimeAsrI::droppedBytes() const {
    QMutexLocker locker(&mutex_);
    return droppedTotal_;
}

QByteArray RealtimeAsrI::takeFromBuffer(int n) {
    QMutexLocker locker(&mutex_);
    const QByteArray part = buffer_.left(n);
    buffer_.remove(0, part.size());
    return part;
}

void RealtimeAsrI::clearBuffer() {
    logDroppedEpisode();
    QMutexLocker locker(&mutex_);
    buffer_.clear();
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
