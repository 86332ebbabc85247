#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QWebSocket;

// A streaming speech-recognition client over one websocket. The shell feeds it 16 kHz 16-bit
// mono PCM; it buffers the audio, sends it in fixed-size binary frames on a fast timer once the
// service has accepted the stream, finishes a stream with an end text and publishes every
// recognition result. The service's URL, authentication and message codes belong to the
// subclass. Everything runs on the thread that owns the object (the GUI thread); the buffer is
// still guarded by its mutex.
//
// Nothing fed after a start is dropped silently: what the subclass cannot send is logged with its
// byte count (a stop with audio left, audio fed before a start, a full buffer).
//
// While no connection is accepted the buffer is bounded (kDefaultMaxBufferBytes, 60 s of audio):
// beyond it the oldest audio is dropped, whole samples at a time, and the loss is logged.
class RealtimeAsrI : public QObject {
    Q_OBJECT
  public:
    // 60 s of 16 kHz 16-bit mono audio.
    static constexpr int kDefaultMaxBufferBytes = 16000 * 2 * 60;
    // Event code with which the shell passes every block of PCM.
    static constexpr int kAudioEvent = 176;

    explicit RealtimeAsrI(QObject* parent = nullptr);
    ~RealtimeAsrI() override;

    // Stops sending and closes the connection with 1000; the buffer is emptied. The running flag
    // and the reconnect timer are left as they are (a stream is always finished before).
    void stop();

    // Audio bytes waiting to be sent.
    int bufferedBytes() const;
    void setMaxBufferBytes(int bytes);
    // Audio dropped because the buffer was full, since construction.
    qint64 droppedBytes() const;

    bool isConnected() const { return connected_; }
    bool isRunning() const { return running_; }
    int socketState() const { return socketState_; }
    bool isSending() const { return sendTimer_.isActive(); }

  public slots:
    // 1 starts a stream, 2 finishes it (the rest of the buffer and the end text still go out,
    // over a new connection when there is none).
    void onMeetingOperate(int op);
    // Appends PCM of event 176 to the buffer; other events are ignored.
    void onSendMeetingAudioData(int event, const QByteArray& audio);
    void onSendDataTimeout();

  protected slots:
    virtual void connectSocketSignals() = 0;
    virtual void onWsConnected() = 0;
    virtual void onWsDisconnected() = 0;
    virtual void onWsError(QAbstractSocket::SocketError error) = 0;
    virtual void onWsTextMessageReceived(const QString& message) = 0;
    virtual void onReconnectTimeout() = 0;

  protected:
    virtual QString wsUrl() = 0;
    virtual void prepareConnect() = 0;
    virtual void onStreamStopped() = 0;
    virtual void onBufferDrained() {}

    // Takes up to n bytes off the front of the buffer.
    QByteArray takeFromBuffer(int n);
    // Sends up to n bytes off the front of the buffer as one binary frame.
    void sendFrame(int n);
    void clearBuffer();
    void logDroppedEpisode();

    std::unique_ptr<QWebSocket> socket_;
    QString endText_;
    QTimer sendTimer_;
    QTimer reconnectTimer_;
    bool connected_ = false;
    bool running_ = false;
    mutable QMutex mutex_;
    QByteArray buffer_;
    int firstConnectDelayMs_ = 1000;  // from a start to the reconnect timer's first shot
    int sendIntervalMs_ = 4;
    int chunkSize_ = 1280;
    int socketState_ = 2;  // 0 opening, 1 open, 2 closed, 3 failed
    int operationState_ = 0;

  private:
    int maxBufferBytes_ = kDefaultMaxBufferBytes;
    qint64 droppedTotal_ = 0;
    qint64 droppedEpisode_ = 0;

  signals:
    void resultSended(const QJsonObject& result);
};
