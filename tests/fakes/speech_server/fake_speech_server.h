#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// A loopback stand-in for the speech service, for tests and benchmarks. It listens on two
// ports of 127.0.0.1: HTTP (token request, file upload, transcript polls) and websocket (the
// streaming recogniser). It behaves like the service by default (valid signed token requests get
// tokens, connections with a valid token get "1000"), can be scripted to delay, stall, reject or
// drop, and records everything it received. Configuration and records may be used from any
// thread; the server itself runs on the thread that owns the object.
class FakeSpeechServer : public QObject {
    Q_OBJECT
  public:
    struct HttpPart {
        QByteArray disposition;  // the Content-Disposition value as sent
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;  // empty when the part had none
        QByteArray body;
    };
    struct HttpRecord {
        QByteArray method;
        QByteArray path;                       // with the query
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QList<HttpPart> parts;  // multipart bodies only
    };
    // How a connection ends part-way, as the service or the network can end it.
    struct Cut {
        enum Kind { None, Drop, Close };
        Kind kind = None;  // Drop: aborted, no close frame; Close: close frame with 1000
        // After this many audio bytes of the connection, or -1: when "end" arrives, before any
        // end reply.
        qint64 afterBytes = -1;
    };
    struct StreamSession {
        QUrl url;  // path and query as requested
        QByteArray authorization;
        QByteArray userId;
        bool accepted = false;  // "1000" was sent
        QList<QByteArray> frames;
        QVector<qint64> frameTimesNs;  // steadyNs() at each frame's arrival
        QStringList texts;
        bool open = true;
        int closeCode = -1;    // the client's close code, -1 when it did not close cleanly
        Cut cut;               // as queued for this connection
        bool wasCut = false;   // the cut happened; nothing received after it is recorded
        qint64 heardFrom = 0;  // audio bytes answered by the last final "{heard}" message
        int finalsSent = 0;    // final "{heard}" messages sent
        qint64 bytes() const;
    };

    explicit FakeSpeechServer(QObject* parent = nullptr);
    ~FakeSpeechServer() override;

    // Listens on free ports of 127.0.0.1.
    bool start();
    QString httpBase() const;  // "http://127.0.0.1:<port>"
    QString wsBase() const;    // "ws://127.0.0.1:<port>"

    // Monotonic clock shared with benchmarks, in nanoseconds.
    static qint64 steadyNs();

    // --- token endpoint: POST /api/auth/get_token
    // The account whose signature is checked; a bad signature is answered with code 401.
    void setAccount(const QString& appId, const QString& apiKey, const QString& apiSecret);
    // Answers the next token requests with these raw bodies (one each, HTTP 200) instead of a
    // fresh token; a body may carry a token, which then becomes valid.
    void queueTokenReplies(const QList<QByteArray>& bodies);
    // Lifetime in the default reply's data "expire".
    void setTokenLifetime(int seconds);
    void setTokenDelayMs(int ms);
    // Holds token requests unanswered until releaseTokenRequests() or a later setting to false.
    void setTokenStalled(bool stalled);
    void releaseTokenRequests();
    QList<HttpRecord> tokenRequests() const;
    QStringList issuedTokens() const;
    // Every token issued so far stops being accepted.
    void revokeTokens();

    // --- streaming websocket: /talentStreamAsr?lanid=<id>
    // The first message of the next connections, one per connection, in place of the usual
    // answer ("1000", or "4010" when the token is not valid). An empty entry sends nothing: the
    // connection waits for acceptHeld().
    void queueConnectionAnswers(const QList<QByteArray>& firstMessages);
    void acceptHeld();
    // After every framesPerResult binary frames of a connection, the next of these messages is
    // sent on it (cycling). Empty: no results. In these and in the end reply, "{heard}" becomes
    // what the connection has received since its last final message (any "errCode" but "3"):
    // "<bytes>:<the first 12 hex digits of their MD5>", so that a result tells what it answers.
    void setResults(const QList<QByteArray>& messages, int framesPerResult);
    // Sent when a connection receives the text "end"; empty sends nothing.
    void setEndReply(const QByteArray& message);
    // The end reply is the final result text.
    void setEndResult(const QString& text);
    // The cuts of the next connections, one each in order; later connections are not cut.
    void queueCuts(const QList<Cut>& cuts);
    // The "{heard}" text for these bytes.
    static QByteArray heardText(const QByteArray& audio);
    // Sends a text message on every open connection.
    void sendToAll(const QByteArray& message);
    // Aborts every open connection without a close handshake.
    void dropAll();
    // Closes every open connection cleanly (close handshake with code 1000), as the service
    // does when it ends a stream on its side.
    void closeAll();
    // Audio bytes received over all connections so far.
    qint64 receivedAudioBytes() const;
    QList<StreamSession> sessions() const;
    int sessionCount() const;
    int openSessionCount() const;

    // --- file transcription: POST /v1/voice/voicetotext, GET /VoiceTransTts/<tts>
    // Replaces the upload answer (HTTP 200 with this body); empty restores the default
    // {"code":0,"data":{"tts":"tts-<n>"}}.
    void setUploadReply(const QByteArray& body);
    void setUploadStalled(bool stalled);
    // Writes the upload answer's body one byte every ms milliseconds (0: at once), as a slow
    // link would.
    void setUploadReplyTrickleMs(int ms);
    // What the polls of an upload answer: pendingPolls HTML pages, then body. The file name
    // picks the script (the uploaded part's filename); an empty name sets the default.
    void setTranscript(const QString& fileName, int pendingPolls, const QByteArray& body);
    void setPollStalled(bool stalled);
    QList<HttpRecord> uploads() const;
    QList<HttpRecord> polls() const;

  signals:
    void tokenRequestReceived();
    void sessionOpened();
    void frameReceived();

  private:
    struct HttpConnection {
        QByteArray buffer;
    };
    struct TranscriptScript {
        int pendingPolls = 0;
        QByteArray body;
    };
    struct Upload {
        QString fileName;
        int polls = 0;
    };

    void onHttpConnection();
    void onHttpReadyRead(QTcpSocket* socket);
    void handleHttp(QTcpSocket* socket, const HttpRecord& request);
    void handleToken(QTcpSocket* socket, const HttpRecord& request);
    void handleUpload(QTcpSocket* socket, const HttpRecord& request);
    void handlePoll(QTcpSocket* socket, const HttpRecord& request);
    void reply(QTcpSocket* socket, int status, const QByteArray& contentType,
               const QByteArray& body, int trickleMs = 0);
    QByteArray tokenReplyFor(const HttpRecord& request);
    void onWsConnection();
    void onBinary(QWebSocket* socket, const QByteArray& frame);
    void onText(QWebSocket* socket, const QString& text);
    int sessionIndex(QWebSocket* socket) const;
    // "{heard}" filled in for session i; a final message moves its start on (mutex held).
    QByteArray answerLocked(int i, const QByteArray& message);
    void cut(QWebSocket* socket, Cut::Kind kind);

    QTcpServer* http_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    QHash<QTcpSocket*, HttpConnection> httpConnections_;
    QList<QWebSocket*> sockets_;  // parallel to sessions_ (null once closed)
    QList<QWebSocket*> held_;
    QList<QTcpSocket*> stalledToken_;

    mutable QMutex mutex_;
    QString appId_, apiKey_, apiSecret_;
    QList<QByteArray> tokenReplies_;
    int tokenLifetime_ = 7200;
    int tokenDelayMs_ = 0;
    bool tokenStalled_ = false;
    QList<HttpRecord> tokenRequests_;
    QStringList issued_;
    QSet<QString> valid_;
    QList<QByteArray> connectionAnswers_;
    QList<QByteArray> results_;
    int framesPerResult_ = 0;
    QByteArray endReply_;
    QList<Cut> cuts_;
    QList<StreamSession> sessions_;
    QVector<int> resultCursor_;
    QByteArray uploadReply_;
    bool uploadStalled_ = false;
    int uploadTrickleMs_ = 0;
    bool pollStalled_ = false;
    QHash<QString, TranscriptScript> transcripts_;
    QHash<QString, Upload> uploadsByTts_;
    QList<HttpRecord> uploads_;
    QList<HttpRecord> polls_;
    int ttsCounter_ = 0;
};
