/*
 * Runs an httplib server on the loopback interface and sends each GET and POST through one
 * handler, which records the request, picks a reply and sends it. A queued reply wins over a timed
 * failure, then come the token check, the standing reply and the endpoint's built-in answer.
 * Handlers run on httplib's threads while the test scripts and inspects from its own, so the
 * scripts, the request log and the counters share one mutex. The public methods are thin wrappers
 * that take this mutex and touch the state held in Impl. The port is known once start() has bound
 * it, and stop() wakes delayed handlers before it joins the listening thread.
 */
#include "tests/fakes/cloud_server/fake_cloud_server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// An envelope is this marker, then the salt, then the cipher text: the layout of "openssl enc"
// with a different marker of the same length. kMarkerLength must stay equal to the number of
// characters here.
constexpr char kMarker[] = "tavrix__";
constexpr int kMarkerLength = 8;
constexpr int kSaltLength = 8;

// Copies by length, not up to the first zero byte, so binary uploads arrive whole.
QByteArray toBytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

QString toQString(const std::string& text) {
    return QString::fromUtf8(toBytes(text));
}

}  // namespace

// ---- Reply ----

FakeCloudServer::Reply FakeCloudServer::Reply::envelope(int code, const QString& msg,
                                                        const QJsonValue& data) {
    QJsonObject object{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}};
    // Only an undefined value leaves the key out; a JSON null is still inserted as "data": null.
    if (!data.isUndefined()) {
        object.insert(QStringLiteral("data"), data);
    }
    return json(object);
}

FakeCloudServer::Reply FakeCloudServer::Reply::success(const QJsonValue& data) {
    // Code 1 means success in this API; the refusals built here use other codes, such as 0 and
    // 4001.
    return envelope(1, QStringLiteral("ok"), data);
}

FakeCloudServer::Reply FakeCloudServer::Reply::speechConfig(
    const QString& appid, const QString& apikey, const QString& apisecret, const QString& httpBase,
    const QString& wsBase, const QString& userId) {
    QJsonObject account{{"appid", appid},        {"apikey", apikey},      {"apisecret", apisecret},
                        {"auth_host", httpBase}, {"file_host", httpBase}, {"stream_host", wsBase}};
    if (!userId.isEmpty()) {
        account.insert("user_id", userId);
    }
    // The built-in config answer names the channel but carries no account, so a test that needs
    // speech has to script this reply for kConfigPath.
    return success(
        QJsonObject{{"web_url", "http://127.0.0.1:9/"},
                    {"config", QJsonObject{{"channel", "morlet"}, {"zh_korvana_asr", account}}}});
}

FakeCloudServer::Reply FakeCloudServer::Reply::tokenError() {
    // The HTTP status stays 200: the client can learn of the refusal only from the code in the
    // body.
    return envelope(4001, QStringLiteral("token invalid"));
}

FakeCloudServer::Reply FakeCloudServer::Reply::json(const QJsonObject& object) {
    Reply reply;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

FakeCloudServer::Reply FakeCloudServer::Reply::raw(const QByteArray& body,
                                                   const QByteArray& contentType) {
    Reply reply;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakeCloudServer::Reply FakeCloudServer::Reply::httpError(int status) {
    // The body is plain text and no envelope, so a client that parses before it looks at the
    // status finds no JSON.
    Reply reply = raw("server error");
    reply.httpStatus = status;
    return reply;
}

FakeCloudServer::Reply FakeCloudServer::Reply::dropped() {
    // Only the status and the content type of this reply reach the client; handle() never sends
    // its body.
    Reply reply = success();
    reply.dropConnection = true;
    return reply;
}

FakeCloudServer::Reply FakeCloudServer::Reply::healthy() {
    // The body stays empty here because the answer depends on the request; handle() fills it in
    // through defaultReply().
    Reply reply;
    reply.healthyAnswer = true;
    return reply;
}

FakeCloudServer::Reply FakeCloudServer::Reply::after(int delay) const {
    // Works on a copy, so calls can be chained: Reply::healthy().after(500) does the endpoint's
    // work at once and answers half a second later.
    Reply copy = *this;
    copy.delayMs = delay;
    return copy;
}

// ---- Request ----

QJsonObject FakeCloudServer::Request::json() const {
    // A body that is not a JSON object gives an empty object, so lookups in it yield empty strings
    // instead of failing.
    return QJsonDocument::fromJson(body).object();
}

QJsonObject FakeCloudServer::Request::envelopeJson() const {
    return QJsonDocument::fromJson(envelope).object();
}

// ---- Impl ----

class FakeCloudServer::Impl {
  public:
    explicit Impl(const QString& passPhrase) : pass_phrase_(passPhrase.toUtf8()) {}

    // Binding and listening are separate steps so that the port is known, and a failed bind
    // reported, before any thread exists.
    bool start() {
        // The pattern matches every path, so requests to unknown endpoints are recorded too before
        // they get their 404.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            return false;
        }
        // Set before the thread starts and not changed by the handlers, which is why baseUrl() can
        // read it without the mutex.
        port_ = static_cast<quint16>(port);
        thread_ = std::thread([this]() { server_.listen_after_bind(); });
        // Requests are only accepted once the loop runs; stop() before that would be lost.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return server_.is_running();
    }

    // The flag is set under the mutex so that a handler about to wait cannot miss the wake-up. The
    // wake-up has to come before the join, which would otherwise last until the longest delay had
    // run out. A second call finds no joinable thread and does nothing more, so a test may stop
    // the server before the destructor does.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        Request record;
        record.receivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        record.method = toQString(req.method);
        record.path = toQString(req.path);
        for (const auto& header : req.headers) {
            // Names are lowered here because Request::header() looks them up in lower case. A
            // header sent twice keeps only one value.
            record.headers.insert(toQString(header.first).toLower(), toQString(header.second));
        }
        if (req.is_multipart_form_data()) {
            // httplib keeps the parts in a map sorted by field name, so they are listed in that
            // order and not as sent. This decides which one parts.first() is.
            for (const auto& file : req.files) {
                record.parts.append(
                    Part{toQString(file.second.name), toQString(file.second.filename),
                         toQString(file.second.content_type), toBytes(file.second.content)});
            }
        } else {
            record.body = toBytes(req.body);
        }
        if (record.path == QLatin1String(kTokenPath)) {
            // Decryption needs only the constant pass phrase, so it is done before the mutex is
            // taken.
            const QByteArray info =
                record.json().value(QStringLiteral("info")).toString().toLatin1();
            record.envelope = decryptEnvelope(info, pass_phrase_);
            // A wrong pass phrase can pass the padding check by chance, roughly once in 256 tries.
            // Requiring a JSON object with content as well catches that garbage.
            record.envelopeOk = !record.envelope.isEmpty() && !record.envelopeJson().isEmpty();
        }

        const QString recordKey = recordOf(record);
        Reply reply;
        {
            // Recording and choosing happen under one lock, so when requests arrive together the
            // log has the same order in which queued replies were used up.
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(record);
            reply = chooseReply(record);
            // The delay and the drop flag of the scripted reply are kept; only status, body and
            // type come from the endpoint. Its work, such as issuing a token, is therefore done
            // before the delay.
            if (reply.healthyAnswer) {
                const Reply answer = defaultReply(record);
                reply.httpStatus = answer.httpStatus;
                reply.body = answer.body;
                reply.contentType = answer.contentType;
            }
            // Counted in the same locked section as the recording, so a test that sees the request
            // in received() can rely on handling() having included it.
            ++handling_;
            if (!recordKey.isEmpty()) {
                // A new key starts at 0. With two uploads of one record at once the count goes 1,
                // 2 and the peak stays 2 after both have ended.
                peak_per_record_ = std::max(peak_per_record_, ++in_flight_[recordKey]);
            }
        }
        // Done with this request once the answer has been handed to the connection.
        const Handled handled{this, recordKey};
        // The wait releases the mutex, so other requests are served meanwhile. The lock must be
        // gone before the function returns, because the destructor of handled takes the same
        // mutex.
        if (reply.delayMs > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(reply.delayMs),
                           [this]() { return stopping_; });
        }
        res.status = reply.httpStatus;
        const std::string contentType = reply.contentType.toStdString();
        if (reply.dropConnection) {
            // The headers announce a body that never comes: the client sees the connection
            // close in the middle of the reply.
            res.set_content_provider(1024, contentType,
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(reply.body.constData(), static_cast<size_t>(reply.body.size()),
                        contentType);
    }

    // Ends the count of a request in handling when the handler returns.
    struct Handled {
        Impl* impl;
        QString record;
        // Runs on every way out of handle(), including the dropped connection. The key must be the
        // one counted up, or the per-record numbers drift.
        ~Handled() {
            std::lock_guard<std::mutex> lock(impl->mutex_);
            --impl->handling_;
            if (!record.isEmpty()) {
                --impl->in_flight_[record];
            }
        }
    };

    // The record an upload or a record request is for; empty for other requests.
    static QString recordOf(const Request& request) {
        if (request.path == QLatin1String(kUploadPath)) {
            // The name is cut at its first dot: "rec1.part.ogg" counts as "rec1", the same record
            // as an add request titled "rec1".
            return request.parts.isEmpty() ? QString()
                                           : request.parts.first().fileName.section('.', 0, 0);
        }
        if (request.path == QLatin1String(kAddRecordPath)) {
            return request.json().value(QStringLiteral("title")).toString();
        }
        return QString();
    }

    // Under mutex_.
    Reply chooseReply(const Request& request) {
        // The order of the checks below is the contract for tests: a queued reply is used even
        // during a failure window or without a valid token.
        auto queued = queues_.find(request.path);
        if (queued != queues_.end() && !queued->second.empty()) {
            Reply reply = queued->second.front();
            queued->second.pop_front();
            return reply;
        }
        const auto failing = failing_.find(request.path);
        if (failing != failing_.end()) {
            if (std::chrono::steady_clock::now() < failing->second.first) {
                return Reply::httpError(failing->second.second);
            }
            // An expired window is removed by the first request that finds it, so no timer is
            // needed.
            failing_.erase(failing);
        }
        // Token requests are exempt, as a client could otherwise never get its first token. The
        // check comes before the standing reply, so that one does not excuse a bad token. A
        // missing header reads as an empty string, which is never an issued token.
        const bool tokenRequest = request.path == QLatin1String(kTokenPath);
        if (require_issued_token_ && !tokenRequest &&
            !issued_tokens_.contains(request.header(QStringLiteral("token")))) {
            return Reply::tokenError();
        }
        const auto standing = standing_.find(request.path);
        if (standing != standing_.end()) {
            return standing->second;
        }
        return defaultReply(request);
    }

    // Under mutex_: what a healthy cloud answers.
    Reply defaultReply(const Request& request) {
        // Some answers change state by issuing a token or numbering a record, so handle() must end
        // up here at most once per request.
        const QString& path = request.path;
        if (path == QLatin1String(kTokenPath)) {
            if (!request.envelopeOk) {
                return Reply::envelope(0, QStringLiteral("bad envelope"));
            }
            const QString sn = request.envelopeJson()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("sn"))
                                   .toString();
            // The serial only grows, giving fake-token-1, fake-token-2 and so on, so a revoked
            // token is never handed out again and stays invalid.
            const QString token = QStringLiteral("fake-token-%1").arg(++token_serial_);
            issued_tokens_.insert(token);
            return Reply::success(QJsonObject{{QStringLiteral("sn"), sn},
                                              {QStringLiteral("token"), token},
                                              {QStringLiteral("expire"), token_expire_}});
        }
        if (path == QLatin1String(kConfigPath)) {
            return Reply::success(
                QJsonObject{{QStringLiteral("web_url"), baseUrl() + QStringLiteral("/web/")},
                            {QStringLiteral("config"),
                             QJsonObject{{QStringLiteral("channel"), QStringLiteral("morlet")}}}});
        }
        if (path == QLatin1String(kUpgradePath)) {
            return Reply::success(QJsonObject{
                {QStringLiteral("win"),
                 QJsonObject{{QStringLiteral("latestVersion"), QStringLiteral("1.0.16")},
                             {QStringLiteral("changelog"), QString()},
                             {QStringLiteral("mandatory"), false},
                             {QStringLiteral("downloadUrl"), QJsonArray()}}}});
        }
        if (path == QLatin1String(kStartTaskPath)) {
            const QString id = request.json().value(QStringLiteral("id")).toString();
            // No task is stored: id "7" gives "task-7", and a status request for any task id is
            // answered from that id alone.
            return Reply::success(QJsonObject{{QStringLiteral("taskId"), "task-" + id}});
        }
        if (path == QLatin1String(kTaskStatusPath)) {
            const QString taskId = request.json().value(QStringLiteral("taskId")).toString();
            return Reply::success(
                QJsonObject{{QStringLiteral("status"), 2},
                            {QStringLiteral("paragraph_summary"), "summary of " + taskId}});
        }
        if (path == QLatin1String(kUploadPath)) {
            if (request.parts.isEmpty()) {
                return Reply::envelope(0, QStringLiteral("no file"));
            }
            // The upload is not stored under this address. A GET of it gets 404 unless the test
            // scripts the path "/files/" plus the file name, without the query.
            return Reply::success(baseUrl() + QStringLiteral("/files/") +
                                  request.parts.first().fileName + QLatin1Char('?') +
                                  QLatin1String(kSignedQuery));
        }
        if (path == QLatin1String(kAddRecordPath)) {
            QJsonObject record = request.json();
            // The client gets its own fields back with the id added; an "id" it sent itself is
            // replaced.
            record.insert(QStringLiteral("id"), QStringLiteral("rec-%1").arg(++record_serial_));
            return Reply::success(record);
        }
        Reply notFound = Reply::raw("not found");
        notFound.httpStatus = 404;
        return notFound;
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    httplib::Server server_;
    // Destroying a thread that is still joinable ends the process, so stop() has to run before
    // Impl goes away; the outer destructor sees to that.
    std::thread thread_;
    quint16 port_ = 0;
    const QByteArray pass_phrase_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    QList<Request> received_;
    std::map<QString, std::deque<Reply>> queues_;
    std::map<QString, Reply> standing_;
    // Per path: until when, and with which HTTP status, requests fail.
    std::map<QString, std::pair<std::chrono::steady_clock::time_point, int>> failing_;
    int handling_ = 0;
    std::map<QString, int> in_flight_;  // by record
    int peak_per_record_ = 0;
    QSet<QString> issued_tokens_;
    bool require_issued_token_ = false;
    int token_expire_ = 7200;
    int token_serial_ = 0;
    int record_serial_ = 0;
};

// ---- FakeCloudServer ----

FakeCloudServer::FakeCloudServer(const QString& passPhrase)
    : impl_(std::make_unique<Impl>(passPhrase)) {}

FakeCloudServer::~FakeCloudServer() {
    stop();
}

bool FakeCloudServer::start() {
    return impl_->start();
}

void FakeCloudServer::stop() {
    impl_->stop();
}

quint16 FakeCloudServer::port() const {
    return impl_->port_;
}

QString FakeCloudServer::baseUrl() const {
    return impl_->baseUrl();
}

void FakeCloudServer::enqueue(const QString& path, const Reply& reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->queues_[path].push_back(reply);
}

void FakeCloudServer::enqueue(const QString& path, const QList<Reply>& replies) {
    // One lock for the whole list, so no request can be answered between two of its replies.
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    for (const Reply& reply : replies) {
        impl_->queues_[path].push_back(reply);
    }
}

void FakeCloudServer::setStandingReply(const QString& path, const Reply& reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->standing_[path] = reply;
}

void FakeCloudServer::clearStandingReply(const QString& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->standing_.erase(path);
}

void FakeCloudServer::failFor(const QString& path, int httpStatus, int ms) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // A new call replaces the window already set for the path, so 0 ms ends a failure early.
    impl_->failing_[path] = {std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                             httpStatus};
}

void FakeCloudServer::setTokenExpire(int seconds) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Affects only tokens issued from now on, and only the number told to the client. The server
    // does not expire tokens itself; revokeTokens() does that.
    impl_->token_expire_ = seconds;
}

void FakeCloudServer::setRequireIssuedToken(bool require) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->require_issued_token_ = require;
}

QStringList FakeCloudServer::issuedTokens() const {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // The tokens come from a hash set, so their order says nothing about when they were issued.
    return impl_->issued_tokens_.values();
}

void FakeCloudServer::revokeTokens() {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->issued_tokens_.clear();
}

QList<FakeCloudServer::Request> FakeCloudServer::received(const QString& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    if (path.isEmpty()) {
        // Returns a copy, which stays as it is while further requests arrive.
        return impl_->received_;
    }
    QList<Request> matching;
    for (const Request& request : impl_->received_) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

int FakeCloudServer::count(const QString& path) const {
    // received() takes the mutex, so it must not be held here. An empty path counts all requests.
    return received(path).size();
}

void FakeCloudServer::clearReceived() {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->received_.clear();
    // The peak restarts from what is still being handled, not from zero: with two uploads of one
    // record open it is 2 right after the call.
    impl_->peak_per_record_ = 0;
    for (const auto& record : impl_->in_flight_) {
        impl_->peak_per_record_ = std::max(impl_->peak_per_record_, record.second);
    }
}

int FakeCloudServer::handling() const {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->handling_;
}

int FakeCloudServer::peakConcurrentPerRecord() const {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->peak_per_record_;
}

QByteArray FakeCloudServer::decryptEnvelope(const QByteArray& infoBase64,
                                            const QByteArray& passPhrase) {
    const QByteArray decoded = QByteArray::fromBase64(infoBase64);
    // The shortest valid envelope is 8 + 8 + 16 = 32 bytes, since padding makes even an empty text
    // one full AES block.
    if (decoded.size() < kMarkerLength + kSaltLength + 16 ||
        !decoded.startsWith(QByteArray(kMarker))) {
        return {};
    }
    const QByteArray salt = decoded.mid(kMarkerLength, kSaltLength);
    const QByteArray cipher = decoded.mid(kMarkerLength + kSaltLength);
    unsigned char key[32];
    unsigned char iv[16];
    // Key and IV both come from the pass phrase and salt, with MD5 and one round. The sender must
    // use the same settings. The call returns the key length, 32 for AES-256, and 0 on failure.
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(),
                       reinterpret_cast<const unsigned char*>(salt.constData()),
                       reinterpret_cast<const unsigned char*>(passPhrase.constData()),
                       passPhrase.size(), 1, key, iv) != 32) {
        return {};
    }
    // The owner frees the context on each of the early returns below.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) {
        return {};
    }
    // EVP_DecryptUpdate may write up to one block more than its input, hence the 16 spare bytes.
    QByteArray plain(cipher.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The final call checks the padding, and this is where a wrong pass phrase or a cut-off cipher
    // text usually shows.
    if (EVP_DecryptUpdate(ctx.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(cipher.constData()),
                          cipher.size()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
        return {};
    }
    // Drops the padding and the spare room: a 40-byte text travels as 48 bytes and comes back as
    // 32 + 8.
    plain.resize(written + last);
    return plain;
}
