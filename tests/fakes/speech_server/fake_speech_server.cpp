/*
 * Bytes arriving on an HTTP socket pile up in a buffer per connection until a whole request can be
 * cut off, routed by method and path and answered from the scripted settings. A websocket
 * connection becomes an entry in the session list, and its binary and text messages are recorded
 * there and may set off a result, an end reply or a cut. Settings and records sit behind one
 * non-recursive mutex, so code holding it must not emit signals or call another locking method.
 * The socket containers have no lock: they are touched only from socket signals, timers and calls
 * passed to the object's own thread. start() must succeed before the base addresses carry usable
 * ports.
 */
#include "tests/fakes/speech_server/fake_speech_server.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>

namespace {

// Sent by handlePoll as text/html while polls are still pending; the finished transcript goes out
// as text/plain, so a client can tell them apart by type as well as by content.
const QByteArray kPendingPage =
    "<!DOCTYPE html>\n<html><head><title>Processing</title></head>"
    "<body>The transcript is being prepared.</body></html>\n";

// The fallback keeps the status line complete for codes that have no phrase of their own here.
QByteArray statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

// Each piece must start with the name and an equals sign, so in 'form-data; name="file";
// filename="a.wav"' a lookup of "name" gives file and does not match inside filename. The match is
// case-sensitive, and a missing parameter gives an empty array.
QByteArray headerParam(const QByteArray& value, const QByteArray& name) {
    for (const QByteArray& piece : value.split(';')) {
        const QByteArray p = piece.trimmed();
        if (p.startsWith(name + "=")) {
            QByteArray v = p.mid(name.size() + 1);
            // A lone quote character both starts and ends with a quote; the size test keeps it
            // from being treated as a pair.
            if (v.startsWith('"') && v.endsWith('"') && v.size() >= 2) {
                v = v.mid(1, v.size() - 2);
            }
            return v;
        }
    }
    return QByteArray();
}

// At the top of each pass pos stands on the first dash of a delimiter. Input that breaks off, with
// no blank line or no following delimiter, ends the loop, and the parts completed so far are
// returned.
QList<FakeSpeechServer::HttpPart> parseMultipart(const QByteArray& contentType,
                                                 const QByteArray& body) {
    QList<FakeSpeechServer::HttpPart> parts;
    const QByteArray boundary = headerParam(contentType, "boundary");
    if (boundary.isEmpty()) {
        return parts;
    }
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two more dashes right after the delimiter mark the end of the multipart body.
        if (body.mid(pos, 2) == "--") {
            break;
        }
        pos += 2;  // CRLF after the delimiter
        const int headersEnd = body.indexOf("\r\n\r\n", pos);
        // The search includes the line break before the delimiter, because that break belongs to
        // the delimiter and must not end up in the part's body.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (headersEnd < 0 || next < 0) {
            break;
        }
        FakeSpeechServer::HttpPart part;
        // Splitting at the line feed leaves a carriage return on each line; the trimmed() calls
        // below remove it.
        for (const QByteArray& line : body.mid(pos, headersEnd - pos).split('\n')) {
            const int colon = line.indexOf(':');
            if (colon < 0) {
                continue;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.disposition = value;
                part.name = headerParam(value, "name");
                part.fileName = headerParam(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        // With headersEnd at 100 and next at 150, the body starts at 104 and is 46 bytes long, so
        // it stops just before the line break at 150.
        part.body = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        // Skips only the line break, so that pos is on the delimiter again as the loop expects.
        pos = next + 2;
    }
    return parts;
}

}  // namespace

// Recounted from the recorded frames at each call, so there is no separate total to keep in step.
qint64 FakeSpeechServer::StreamSession::bytes() const {
    qint64 n = 0;
    for (const QByteArray& f : frames) {
        n += f.size();
    }
    return n;
}

FakeSpeechServer::FakeSpeechServer(QObject* parent) : QObject(parent) {}

// Signals are disconnected before abort(), since the disconnected handler would otherwise run here
// and change sockets_ during the loop. Entries are null for connections that have already ended.
FakeSpeechServer::~FakeSpeechServer() {
    for (QWebSocket* s : qAsConst(sockets_)) {
        if (s) {
            s->disconnect(this);
            s->abort();
        }
    }
}

// The steady clock does not jump when the system time is set; only differences between two
// readings mean anything.
qint64 FakeSpeechServer::steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Port 0 lets the system pick a free port, so several servers can run side by side. The result
// must be checked: false means that one of the two listeners could not be opened.
bool FakeSpeechServer::start() {
    http_ = new QTcpServer(this);
    if (!http_->listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    connect(http_, &QTcpServer::newConnection, this, &FakeSpeechServer::onHttpConnection);
    ws_ =
        new QWebSocketServer(QStringLiteral("fake-speech"), QWebSocketServer::NonSecureMode, this);
    if (!ws_->listen(QHostAddress::LocalHost, 0)) {
        return false;
    }
    connect(ws_, &QWebSocketServer::newConnection, this, &FakeSpeechServer::onWsConnection);
    return true;
}

// Gives port 0 until start() has created the listener.
QString FakeSpeechServer::httpBase() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(http_ ? http_->serverPort() : 0);
}

QString FakeSpeechServer::wsBase() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(ws_ ? ws_->serverPort() : 0);
}

// ---- configuration ------------------------------------------------------------------------

void FakeSpeechServer::setAccount(const QString& appId, const QString& apiKey,
                                  const QString& apiSecret) {
    QMutexLocker locker(&mutex_);
    appId_ = appId;
    apiKey_ = apiKey;
    apiSecret_ = apiSecret;
}

// Appends to what is still queued, unlike the plain setters, which replace the previous value.
void FakeSpeechServer::queueTokenReplies(const QList<QByteArray>& bodies) {
    QMutexLocker locker(&mutex_);
    tokenReplies_.append(bodies);
}

// The number is only reported to the client. Tokens do not run out here by themselves; they stay
// valid until revokeTokens().
void FakeSpeechServer::setTokenLifetime(int seconds) {
    QMutexLocker locker(&mutex_);
    tokenLifetime_ = seconds;
}

void FakeSpeechServer::setTokenDelayMs(int ms) {
    QMutexLocker locker(&mutex_);
    tokenDelayMs_ = ms;
}

// The inner scope gives up the mutex before the release. On the object's own thread invokeMethod
// runs the lambda at once, and tokenReplyFor locks the same mutex, so holding it here would
// deadlock.
void FakeSpeechServer::setTokenStalled(bool stalled) {
    {
        QMutexLocker locker(&mutex_);
        tokenStalled_ = stalled;
    }
    if (!stalled) {
        releaseTokenRequests();
    }
}

void FakeSpeechServer::releaseTokenRequests() {
    QMetaObject::invokeMethod(this, [this] {
        // The list is copied and cleared first, so that a disconnect during the loop can edit
        // stalledToken_ without disturbing the iteration. The lookup below then skips connections
        // that have gone.
        const QList<QTcpSocket*> stalled = stalledToken_;
        stalledToken_.clear();
        for (QTcpSocket* socket : stalled) {
            if (httpConnections_.contains(socket)) {
                // The held request's body is not kept with its socket. An empty record makes
                // tokenReplyFor skip the signature check, though queued replies are still used
                // first.
                HttpRecord none;
                reply(socket, 200, "application/json", tokenReplyFor(none));
            }
        }
    });
}

QList<FakeSpeechServer::HttpRecord> FakeSpeechServer::tokenRequests() const {
    QMutexLocker locker(&mutex_);
    return tokenRequests_;
}

QStringList FakeSpeechServer::issuedTokens() const {
    QMutexLocker locker(&mutex_);
    return issued_;
}

// issued_ is left alone, so the record stays whole and later token numbers do not repeat.
// Websockets already open are not affected, because a token is looked up only on connecting or
// uploading.
void FakeSpeechServer::revokeTokens() {
    QMutexLocker locker(&mutex_);
    valid_.clear();
}

void FakeSpeechServer::queueConnectionAnswers(const QList<QByteArray>& firstMessages) {
    QMutexLocker locker(&mutex_);
    connectionAnswers_.append(firstMessages);
}

void FakeSpeechServer::acceptHeld() {
    // Runs on the object's thread, directly if called from there and queued otherwise, because
    // sockets may only be used on the thread they live in.
    QMetaObject::invokeMethod(this, [this] {
        const QList<QWebSocket*> held = held_;
        held_.clear();
        for (QWebSocket* s : held) {
            // The index is -1 for a connection that has closed, as its slot in sockets_ is null by
            // then.
            const int i = sessionIndex(s);
            if (i < 0) {
                continue;
            }
            {
                QMutexLocker locker(&mutex_);
                sessions_[i].accepted = true;
            }
            s->sendTextMessage(
                QStringLiteral("{\"errCode\":\"1000\",\"sid\":\"sid-%1\"}").arg(i + 1));
        }
    });
}

// Cursors of running sessions are not reset. They are reduced modulo the list size when used, so a
// shorter list is still indexed in range.
void FakeSpeechServer::setResults(const QList<QByteArray>& messages, int framesPerResult) {
    QMutexLocker locker(&mutex_);
    results_ = messages;
    framesPerResult_ = framesPerResult;
}

void FakeSpeechServer::setEndReply(const QByteArray& message) {
    QMutexLocker locker(&mutex_);
    endReply_ = message;
}

// Building the message through QJsonObject escapes quotes and line breaks in the text. Its errCode
// "0" makes it a final message for answerLocked. The lock is left to setEndReply.
void FakeSpeechServer::setEndResult(const QString& text) {
    setEndReply(QJsonDocument(QJsonObject{{"errCode", "0"}, {"result", text}})
                    .toJson(QJsonDocument::Compact));
}

// Entries are matched to connections in the order they are accepted, rejected ones included. An
// entry of kind None uses up a turn and leaves its connection uncut.
void FakeSpeechServer::queueCuts(const QList<Cut>& cuts) {
    QMutexLocker locker(&mutex_);
    cuts_.append(cuts);
}

// 640 bytes of audio give "640:" followed by 12 hex digits, so a test can compute the same text
// from the audio it expects to have been heard.
QByteArray FakeSpeechServer::heardText(const QByteArray& audio) {
    return QByteArray::number(audio.size()) + ":" +
           QCryptographicHash::hash(audio, QCryptographicHash::Md5).toHex().left(12);
}

void FakeSpeechServer::sendToAll(const QByteArray& message) {
    // The message is captured by value, because the lambda may run after the caller has returned.
    QMetaObject::invokeMethod(this, [this, message] {
        for (QWebSocket* s : qAsConst(sockets_)) {
            if (s) {
                s->sendTextMessage(QString::fromUtf8(message));
            }
        }
    });
}

void FakeSpeechServer::dropAll() {
    QMetaObject::invokeMethod(this, [this] {
        for (QWebSocket* s : qAsConst(sockets_)) {
            if (s) {
                // abort() reports aboutToClose too: the client sent no close code here.
                QObject::disconnect(s, &QWebSocket::aboutToClose, this, nullptr);
                s->abort();
            }
        }
    });
}

void FakeSpeechServer::closeAll() {
    QMetaObject::invokeMethod(this, [this] {
        for (QWebSocket* s : qAsConst(sockets_)) {
            if (s) {
                // Closing from this side also emits aboutToClose, and its handler would store the
                // code as if the client had sent it. With the handler removed, closeCode stays as
                // it was.
                QObject::disconnect(s, &QWebSocket::aboutToClose, this, nullptr);
                s->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("stream ended"));
            }
        }
    });
}

qint64 FakeSpeechServer::receivedAudioBytes() const {
    QMutexLocker locker(&mutex_);
    qint64 n = 0;
    for (const StreamSession& session : sessions_) {
        n += session.bytes();
    }
    return n;
}

QList<FakeSpeechServer::StreamSession> FakeSpeechServer::sessions() const {
    QMutexLocker locker(&mutex_);
    return sessions_;
}

int FakeSpeechServer::sessionCount() const {
    QMutexLocker locker(&mutex_);
    return sessions_.size();
}

int FakeSpeechServer::openSessionCount() const {
    QMutexLocker locker(&mutex_);
    int n = 0;
    for (const StreamSession& s : sessions_) {
        n += s.open ? 1 : 0;
    }
    return n;
}

void FakeSpeechServer::setUploadReply(const QByteArray& body) {
    QMutexLocker locker(&mutex_);
    uploadReply_ = body;
}

void FakeSpeechServer::setUploadStalled(bool stalled) {
    QMutexLocker locker(&mutex_);
    uploadStalled_ = stalled;
}

void FakeSpeechServer::setUploadReplyTrickleMs(int ms) {
    QMutexLocker locker(&mutex_);
    uploadTrickleMs_ = ms;
}

// Polls are counted per upload, not per script, so two uploads with the same file name each go
// through the full number of pending pages. The script is looked up again at each poll, so a
// replacement applies to uploads already made.
void FakeSpeechServer::setTranscript(const QString& fileName, int pendingPolls,
                                     const QByteArray& body) {
    QMutexLocker locker(&mutex_);
    transcripts_.insert(fileName, TranscriptScript{pendingPolls, body});
}

void FakeSpeechServer::setPollStalled(bool stalled) {
    QMutexLocker locker(&mutex_);
    pollStalled_ = stalled;
}

QList<FakeSpeechServer::HttpRecord> FakeSpeechServer::uploads() const {
    QMutexLocker locker(&mutex_);
    return uploads_;
}

QList<FakeSpeechServer::HttpRecord> FakeSpeechServer::polls() const {
    QMutexLocker locker(&mutex_);
    return polls_;
}

// ---- HTTP -----------------------------------------------------------------------------------

void FakeSpeechServer::onHttpConnection() {
    // One newConnection signal can stand for several waiting sockets, hence the loop until none is
    // left.
    while (QTcpSocket* socket = http_->nextPendingConnection()) {
        socket->setParent(this);
        // An entry in this hash is what marks the connection as alive; delayed and released
        // replies check for it before writing.
        httpConnections_.insert(socket, HttpConnection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            httpConnections_.remove(socket);
            stalledToken_.removeAll(socket);
            // The socket is still emitting its own signal here, so deletion is left to the event
            // loop.
            socket->deleteLater();
        });
    }
}

// TCP may deliver half a request or several at once. The loop handles each complete request and
// leaves an unfinished tail in the buffer for the next readyRead.
void FakeSpeechServer::onHttpReadyRead(QTcpSocket* socket) {
    auto it = httpConnections_.find(socket);
    if (it == httpConnections_.end()) {
        return;
    }
    it->buffer.append(socket->readAll());
    for (;;) {
        // Looked up afresh in each pass, since handling a request can change the hash and leave an
        // older reference or iterator dangling.
        QByteArray& buffer = httpConnections_[socket].buffer;
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        HttpRecord request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                       lines.at(i).mid(colon + 1).trimmed());
            }
        }
        // A missing header converts to 0, so a GET without a body is complete as soon as its
        // headers are.
        const int length = request.headers.value("content-length").toInt();
        // With the blank line at offset 120 and a length of 30, the request is whole at 154 bytes:
        // 120 of headers, 4 of separator and 30 of body.
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        // The request is taken out before it is handled, so what remains in the buffer begins with
        // the next one.
        buffer.remove(0, headerEnd + 4 + length);
        if (request.headers.value("content-type").startsWith("multipart/")) {
            request.parts = parseMultipart(request.headers.value("content-type"), request.body);
        }
        handleHttp(socket, request);
        // If handling ended the connection, its entry is gone, and operator[] at the top of the
        // loop would create a new one for a dead socket.
        if (!httpConnections_.contains(socket)) {
            return;
        }
    }
}

// The query is dropped for matching only; the recorded request keeps it. Requests that match no
// route get 404 and are not recorded.
void FakeSpeechServer::handleHttp(QTcpSocket* socket, const HttpRecord& request) {
    const QByteArray path = request.path.split('?').value(0);
    if (request.method == "POST" && path == "/api/auth/get_token") {
        handleToken(socket, request);
    } else if (request.method == "POST" && path == "/v1/voice/voicetotext") {
        handleUpload(socket, request);
    } else if (request.method == "GET" && path.startsWith("/VoiceTransTts/")) {
        handlePoll(socket, request);
    } else {
        reply(socket, 404, "text/plain", "not found");
    }
}

// Tries three answers in order: the next queued body as it stands, a rejection when the signature
// does not match, and otherwise a new token. It takes the mutex itself, so callers must not hold
// it.
QByteArray FakeSpeechServer::tokenReplyFor(const HttpRecord& request) {
    QMutexLocker locker(&mutex_);
    if (!tokenReplies_.isEmpty()) {
        const QByteArray body = tokenReplies_.takeFirst();
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QString token = o.value(QStringLiteral("token")).toString();
        const QJsonObject data = o.value(QStringLiteral("data")).toObject();
        // The token may stand at the top level or inside "data" under one of these names; the
        // first non-empty value wins and is accepted from then on.
        for (const char* key : {"token", "accessToken", "access_token"}) {
            if (token.isEmpty()) {
                token = data.value(QLatin1String(key)).toString();
            }
        }
        if (!token.isEmpty()) {
            issued_.append(token);
            valid_.insert(token);
        }
        return body;
    }
    // The signature is checked only once an account has been set and the request has a body.
    if (!request.body.isEmpty() && !appId_.isEmpty()) {
        const QJsonObject o = QJsonDocument::fromJson(request.body).object();
        // JSON numbers arrive as doubles. Going through a 64-bit integer gives plain digits,
        // 1700000000000 rather than 1.7e+12, which the signed text needs.
        const QString stamp =
            QString::number(static_cast<qint64>(o.value(QStringLiteral("timeStamp")).toDouble()));
        const QByteArray expected =
            QCryptographicHash::hash((appId_ + apiKey_ + stamp + apiSecret_).toUtf8(),
                                     QCryptographicHash::Md5)
                .toHex();
        // The digest is compared as lower-case hex, so the same digest in upper case is refused.
        if (o.value(QStringLiteral("appId")).toString() != appId_ ||
            o.value(QStringLiteral("apiKey")).toString() != apiKey_ ||
            o.value(QStringLiteral("sign")).toString().toLatin1() != expected) {
            return R"({"code":401,"msg":"bad sign"})";
        }
    }
    // Tokens from queued replies count too: after one of those, the first token made here is
    // "tok-2".
    const QString token = QStringLiteral("tok-%1").arg(issued_.size() + 1);
    issued_.append(token);
    valid_.insert(token);
    return QStringLiteral(R"({"code":0,"msg":"ok","data":{"token":"%1","expire":%2}})")
        .arg(token)
        .arg(tokenLifetime_)
        .toUtf8();
}

void FakeSpeechServer::handleToken(QTcpSocket* socket, const HttpRecord& request) {
    bool stalled = false;
    int delay = 0;
    {
        QMutexLocker locker(&mutex_);
        tokenRequests_.append(request);
        stalled = tokenStalled_;
        delay = tokenDelayMs_;
    }
    if (stalled) {
        stalledToken_.append(socket);
        // Emitted with the mutex released, so a directly connected slot can call tokenRequests()
        // or change settings.
        emit tokenRequestReceived();
        return;
    }
    emit tokenRequestReceived();
    // The answer is settled before any delay, so the token is already issued and valid while the
    // client waits, and revoking tokens during the delay makes it arrive invalid.
    const QByteArray body = tokenReplyFor(request);
    if (delay > 0) {
        // The socket may be deleted before the timer fires, which clears the guard. The lookup in
        // the lambda also covers a socket that has disconnected but is not yet deleted.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(delay, this, [this, guard, body] {
            if (guard && httpConnections_.contains(guard)) {
                reply(guard, 200, "application/json", body);
            }
        });
        return;
    }
    reply(socket, 200, "application/json", body);
}

void FakeSpeechServer::handleUpload(QTcpSocket* socket, const HttpRecord& request) {
    QByteArray body;
    int trickleMs = 0;
    {
        QMutexLocker locker(&mutex_);
        uploads_.append(request);
        trickleMs = uploadTrickleMs_;
        // The request is recorded but its socket is not remembered, so turning the stall off later
        // answers new uploads only.
        if (uploadStalled_) {
            return;
        }
        const QString token = QString::fromUtf8(request.headers.value("x-vx-authorization"));
        // The token is checked first, so a scripted upload reply is given only to a request with a
        // valid token.
        if (!valid_.contains(token)) {
            body = R"({"code":401,"msg":"invalid token"})";
        } else if (!uploadReply_.isEmpty()) {
            body = uploadReply_;
        } else {
            // If several parts are named "file", the last one counts. With none the name stays
            // empty, which selects the default script in handlePoll.
            QString fileName;
            for (const HttpPart& part : request.parts) {
                if (part.name == "file") {
                    fileName = QString::fromUtf8(part.fileName);
                }
            }
            const QString tts = QStringLiteral("tts-%1").arg(++ttsCounter_);
            uploadsByTts_.insert(tts, Upload{fileName, 0});
            body = QStringLiteral(R"({"code":0,"msg":"ok","data":{"tts":"%1"}})").arg(tts).toUtf8();
        }
    }
    reply(socket, 200, "application/json", body, trickleMs);
}

void FakeSpeechServer::handlePoll(QTcpSocket* socket, const HttpRecord& request) {
    QByteArray body;
    int status = 200;
    QByteArray type = "text/plain; charset=utf-8";
    {
        QMutexLocker locker(&mutex_);
        polls_.append(request);
        if (pollStalled_) {
            return;
        }
        // "/VoiceTransTts/tts-1?x=2" is reduced to "tts-1", the key handed out by handleUpload.
        const QString tts =
            QString::fromUtf8(request.path.mid(int(strlen("/VoiceTransTts/")))).section('?', 0, 0);
        auto it = uploadsByTts_.find(tts);
        if (it == uploadsByTts_.end()) {
            status = 404;
            body = "no such transcript";
        } else {
            // Looks for the file's own script, then the one stored under the empty name, and
            // failing both uses a blank script: no pending pages and an empty body.
            const TranscriptScript script =
                transcripts_.value(it->fileName, transcripts_.value(QString()));
            // The count is compared before it is raised. With pendingPolls 2, the first and second
            // polls get the page, and the third and later ones get the body.
            if (it->polls++ < script.pendingPolls) {
                body = kPendingPage;
                type = "text/html";
            } else {
                body = script.body;
            }
        }
    }
    reply(socket, status, type, body);
}

// Content-Length is that of the whole body even when it is trickled, so the client knows how much
// is still to come on the kept-alive connection.
void FakeSpeechServer::reply(QTcpSocket* socket, int status, const QByteArray& contentType,
                             const QByteArray& body, int trickleMs) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + statusText(status) +
                      "\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: keep-alive\r\n\r\n";
    if (trickleMs <= 0 || body.isEmpty()) {
        socket->write(head + body);
        return;
    }
    socket->write(head);
    socket->flush();
    // One byte a tick; the timer is a child of the socket, so it ends with the connection.
    auto* timer = new QTimer(socket);
    // Copied into the mutable lambda, which keeps its own count after this function has returned.
    // A 3-byte body at 100 ms goes out at about 100, 200 and 300 ms, and the third tick stops the
    // timer.
    int sent = 0;
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent]() mutable {
        socket->write(body.mid(sent++, 1));
        socket->flush();
        if (sent >= body.size()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(trickleMs);
}

// ---- websocket ------------------------------------------------------------------------------

void FakeSpeechServer::onWsConnection() {
    while (QWebSocket* s = ws_->nextPendingConnection()) {
        s->setParent(this);
        StreamSession session;
        session.url = s->requestUrl();
        session.authorization = s->request().rawHeader("X-VX-Authorization");
        session.userId = s->request().rawHeader("X-VX-User-Id");
        QByteArray answer;
        bool scripted = false;
        int index = 0;
        {
            QMutexLocker locker(&mutex_);
            // A queued answer takes precedence over the token check, so it is used up even by a
            // connection whose token is invalid.
            if (!connectionAnswers_.isEmpty()) {
                answer = connectionAnswers_.takeFirst();
                scripted = true;
            } else if (valid_.contains(QString::fromUtf8(session.authorization))) {
                answer = QByteArray();
            } else {
                answer = R"({"errCode":"4010","result":"invalid token"})";
                // The rejection is treated like a queued message: it is sent as it stands and the
                // session is not marked accepted.
                scripted = true;
            }
            index = sessions_.size();
            if (!cuts_.isEmpty()) {
                session.cut = cuts_.takeFirst();
            }
            if (!scripted) {
                session.accepted = true;
                answer =
                    QStringLiteral(R"({"errCode":"1000","sid":"sid-%1"})").arg(index + 1).toUtf8();
            }
            // sessions_, resultCursor_ and sockets_ share one index per connection, so each must
            // gain exactly one entry here and none may be removed later.
            sessions_.append(session);
            resultCursor_.append(0);
        }
        sockets_.append(s);
        connect(s, &QWebSocket::binaryMessageReceived, this,
                [this, s](const QByteArray& frame) { onBinary(s, frame); });
        connect(s, &QWebSocket::textMessageReceived, this,
                [this, s](const QString& text) { onText(s, text); });
        // Only a close frame from the client leads here; a dropped connection keeps -1.
        connect(s, &QWebSocket::aboutToClose, this, [this, s] {
            const int i = sessionIndex(s);
            if (i >= 0) {
                QMutexLocker locker(&mutex_);
                sessions_[i].closeCode = s->closeCode();
            }
        });
        connect(s, &QWebSocket::disconnected, this, [this, s] {
            const int i = sessionIndex(s);
            if (i >= 0) {
                QMutexLocker locker(&mutex_);
                sessions_[i].open = false;
                // The slot is cleared, not removed, so later connections keep their index.
                sockets_[i] = nullptr;
            }
            held_.removeAll(s);
            s->deleteLater();
        });
        // Only a queued empty entry gets here with nothing to send; the connection then waits in
        // held_ for acceptHeld().
        if (scripted && answer.isEmpty()) {
            held_.append(s);
        } else {
            s->sendTextMessage(QString::fromUtf8(answer));
        }
        // Comes after the session is stored and the mutex released, so a slot can already read it
        // through sessions().
        emit sessionOpened();
    }
}

// Without the null test, a null pointer would match the slot of a closed connection.
int FakeSpeechServer::sessionIndex(QWebSocket* socket) const {
    return socket ? sockets_.indexOf(socket) : -1;
}

// With 300 bytes received, a partial message reports all 300 and leaves the start at 0, while a
// final one reports them and moves it to 300. After 200 more bytes the next message reports only
// those 200. Messages without the placeholder change neither the start nor the count.
QByteArray FakeSpeechServer::answerLocked(int i, const QByteArray& message) {
    if (!message.contains("{heard}")) {
        return message;
    }
    StreamSession& s = sessions_[i];
    const QByteArray all = s.frames.join();
    QByteArray answer = message;
    answer.replace("{heard}", heardText(all.mid(int(s.heardFrom))));
    // A message that is not a JSON object, or has no string errCode, gives an empty code and so
    // counts as final.
    const QString code =
        QJsonDocument::fromJson(message).object().value(QStringLiteral("errCode")).toString();
    if (code != QLatin1String("3")) {
        s.heardFrom = all.size();
        ++s.finalsSent;
    }
    return answer;
}

void FakeSpeechServer::cut(QWebSocket* socket, Cut::Kind kind) {
    // Queued: the socket is not ended inside its own message signal.
    QPointer<QWebSocket> guard(socket);
    QMetaObject::invokeMethod(
        this,
        [this, guard, kind] {
            if (!guard) {
                return;
            }
            // Keeps the end made on this side from being recorded as the client's close code.
            QObject::disconnect(guard, &QWebSocket::aboutToClose, this, nullptr);
            if (kind == Cut::Drop) {
                guard->abort();
            } else {
                guard->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("stream ended"));
            }
        },
        Qt::QueuedConnection);
}

void FakeSpeechServer::onBinary(QWebSocket* socket, const QByteArray& frame) {
    // Read before waiting for the mutex, so that lock contention does not shift the arrival time.
    const qint64 t = steadyNs();
    const int i = sessionIndex(socket);
    if (i < 0) {
        return;
    }
    QByteArray result;
    Cut::Kind cutNow = Cut::None;
    {
        QMutexLocker locker(&mutex_);
        StreamSession& s = sessions_[i];
        if (s.wasCut) {
            return;  // in flight when the connection ended: never heard
        }
        s.frames.append(frame);
        s.frameTimesNs.append(t);
        // The frame is already stored, so it counts and is kept whole. With afterBytes 1000 and
        // frames of 300 bytes, the cut comes at the fourth frame, at 1200. A limit of 0 cuts at
        // the first frame.
        if (s.cut.kind != Cut::None && s.cut.afterBytes >= 0 && s.bytes() >= s.cut.afterBytes) {
            // Set at once although the connection ends later through the event loop; messages that
            // arrive in between are then ignored.
            s.wasCut = true;
            cutNow = s.cut.kind;
        } else if (framesPerResult_ > 0 && !results_.isEmpty() &&
                   s.frames.size() % framesPerResult_ == 0) {
            // The cursor belongs to the connection. With two messages and framesPerResult 3,
            // frames 3, 6 and 9 bring the first, the second and the first again. A frame that
            // causes the cut brings no result.
            result = answerLocked(i, results_.at(resultCursor_[i]++ % results_.size()));
        }
    }
    if (cutNow != Cut::None) {
        cut(socket, cutNow);
    }
    if (!result.isEmpty()) {
        socket->sendTextMessage(QString::fromUtf8(result));
    }
    // Also emitted for the frame that caused a cut, but not for frames ignored after it.
    emit frameReceived();
}

void FakeSpeechServer::onText(QWebSocket* socket, const QString& text) {
    const int i = sessionIndex(socket);
    if (i < 0) {
        return;
    }
    QByteArray endReply;
    Cut::Kind cutNow = Cut::None;
    {
        QMutexLocker locker(&mutex_);
        StreamSession& s = sessions_[i];
        if (s.wasCut) {
            return;
        }
        s.texts.append(text);
        if (text == QLatin1String("end")) {
            // A negative limit means the cut takes the place of the end reply. If a byte limit was
            // set but not reached, "end" is answered normally.
            if (s.cut.kind != Cut::None && s.cut.afterBytes < 0) {
                s.wasCut = true;
                cutNow = s.cut.kind;
            } else {
                // An empty end reply passes through unchanged, and nothing is sent below.
                endReply = answerLocked(i, endReply_);
            }
        }
    }
    if (cutNow != Cut::None) {
        cut(socket, cutNow);
    }
    if (!endReply.isEmpty()) {
        socket->sendTextMessage(QString::fromUtf8(endReply));
    }
}
