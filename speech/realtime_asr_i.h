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
// Audio stays in the buffer after it has gone out, until the service answers it with a final
// result (the subclass says which messages are final, through onAudioAnswered): a connection
// that breaks or closes before that answer has not lost it, and the next connection of the
// stream sends it again, first and in order, then what is still waiting. So a final result never
// covers audio twice, and no audio goes out twice on one connection. A finished stream whose end
// text went out on a connection that was lost before the answer connects again for it, until
// stop() ends the stream.
//
// The service's messages do not say which audio a result covers: a final result answers all
// audio sent before it arrived. Audio in flight at that moment (at the pace of speech, a frame
// every 40 ms, rarely any) is thus not sent again should the connection break before the next
// final result; sending it again could have its words typed twice.
//
// The buffer is bounded (kDefaultMaxBufferBytes, 60 s of audio, sent and unanswered or waiting):
// beyond it the oldest audio is dropped, whole samples at a time. Audio not yet sent is logged as
// lost at once; audio already sent only when a new connection would have needed it again.
class RealtimeAsrI : public QObject {
    Q_OBJECT
  public:
    // 60 s of 16 kHz 16-bit mono audio.
    static constexpr int kDefaultMaxBufferBytes = 16000 * 2 * 60;
    // Event code with which the shell passes every block of PCM.
    static constexpr int kAudioEvent = 176;

    explicit RealtimeAsrI(QObject* parent = nullptr);
    ~RealtimeAsrI() override;

    // Stops sending and closes the connection with 1000; the buffer is emptied and the stream
    // ends: what the service has not answered is not sent again. The running flag and the
    // reconnect timer are left as they are (a stream is always finished before).
    void stop();

    // Audio bytes waiting to be sent on the current connection (without an accepted one: on the
    // next one, which also sends again what the lost one did not answer).
    int bufferedBytes() const;
    // Audio bytes sent on the current or the lost connection and not yet answered by a final
    // result.
    int unansweredSentBytes() const;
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

    // A new connection is being opened: once accepted, it is sent again what the previous one did
    // not answer.
    void onConnectionOpening();
    // The service accepted the stream on the connection last opened.
    void onConnectionAccepted();
    // A final result arrived: the audio sent on this connection so far is answered and no longer
    // kept for a new connection.
    void onAudioAnswered();
    // The stream needs a connection: it runs, or it is finished and its rest, its end text or the
    // answer to its audio is still missing. False once stopped.
    bool needsConnection() const;

    // Sends up to n bytes of the audio not yet sent on this connection as one binary frame.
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
    // The stream's audio from its last final result on: [head_, sent_) went out on the current
    // connection, [sent_, end) waits. Bytes before head_ are answered and only wait to be
    // compacted away.
    QByteArray buffer_;
    int firstConnectDelayMs_ = 1000;  // from a start to the reconnect timer's first shot
    int sendIntervalMs_ = 4;
    int chunkSize_ = 1280;
    int socketState_ = 2;  // 0 opening, 1 open, 2 closed, 3 failed
    int operationState_ = 0;

  private:
    int unsentLocked() const { return buffer_.size() - sent_; }
    void compactLocked();

    int head_ = 0;
    int sent_ = 0;
    // From a start until stop().
    bool streamLive_ = false;
    // The end text went out on the current connection.
    bool endSent_ = false;
    // A connection was opened after the last acceptance: its "accepted" starts the resending.
    bool freshConnection_ = false;
    // Sent audio that the bound pushed out before it was answered: lost if the connection breaks.
    qint64 unkeptBytes_ = 0;
    int maxBufferBytes_ = kDefaultMaxBufferBytes;
    qint64 droppedTotal_ = 0;
    qint64 droppedEpisode_ = 0;

  signals:
    void resultSended(const QJsonObject& result);
};
