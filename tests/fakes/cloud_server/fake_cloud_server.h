#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

// A loopback stand-in for the maker's cloud REST API, for tests. It listens on 127.0.0.1 with a
// free port, answers on its own threads, and records every request it receives.
//
// Each endpoint has a default behaviour that a healthy cloud would show (the token request is
// decrypted with the pass phrase given here and answered with a fresh token, uploads give a
// signed URL as the real storage does (its query is kSignedQuery), summaries finish at once, ...).
// A test scripts it per endpoint path:
//   - enqueue(): one-shot replies used in order, before anything else;
//   - setStandingReply(): the reply to every further request once the queue is empty;
//   - failFor(): an HTTP error to every request for a while (a cloud fault that ends);
//   - setRequireIssuedToken(): requests whose "token" header is not one this server issued get
//     the token error 4001.
// Replies can be delayed, fail at the HTTP level, or drop the connection mid-reply. Uploads and
// record requests are also counted per record (the upload's file base name, the record's
// "title"), with how many of one record were being handled at once.
class FakeCloudServer {
  public:
    static constexpr const char* kTokenPath = "/api/client.passport/merchantToken";
    static constexpr const char* kConfigPath = "/api/client.mouse/getConfig";
    static constexpr const char* kUpgradePath = "/api/client.mouse/getUpgradeConfig";
    static constexpr const char* kStartTaskPath = "/api/voice.transcribe/startTask";
    static constexpr const char* kTaskStatusPath = "/api/voice.transcribe/taskStatus";
    static constexpr const char* kUploadPath = "/api/client.mouse/uploadFileToTencentCos";
    static constexpr const char* kAddRecordPath = "/api/client.voiceTranscribe/add";
    // The query of the stored audio's address: its signature and a token, never to be logged.
    static constexpr const char* kSignedQuery =
        "q-sign-algorithm=sha1&q-ak=AKIDfake&q-sign-time=1766000000;1766003600"
        "&q-signature=8f2c6a1d0b9e4f7a3c5d2e1b0a9f8e7d6c5b4a39&token=cos-token-5f1e2d3c4b";

    struct Reply {
        int httpStatus = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;              // wait this long before answering
        bool dropConnection = false;  // send the headers, then close without the body
        // The endpoint's own answer, made when the request comes (a record is created, a URL
        // given); with delayMs it is an answer that comes late, after the work was done.
        bool healthyAnswer = false;

        // {"code", "msg", "data"}; data left out when undefined.
        static Reply envelope(int code, const QString& msg,
                              const QJsonValue& data = QJsonValue(QJsonValue::Undefined));
        static Reply success(const QJsonValue& data = QJsonValue(QJsonValue::Undefined));
        static Reply tokenError();
        static Reply json(const QJsonObject& object);
        static Reply raw(const QByteArray& body, const QByteArray& contentType = "text/plain");
        static Reply httpError(int status);
        static Reply dropped();
        static Reply healthy();
        // The device configuration that hands out a speech account (the service's HTTP base for
        // tokens and files, its websocket base for streams) and an online page on a closed port,
        // so that the web window shows its local pages.
        static Reply speechConfig(const QString& appid, const QString& apikey,
                                  const QString& apisecret, const QString& httpBase,
                                  const QString& wsBase, const QString& userId = QString());
        // A copy that waits delayMs before it is sent.
        Reply after(int delayMs) const;
    };

    struct Part {
        QString name;
        QString fileName;
        QString contentType;
        QByteArray content;
    };

    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> headers;  // names in lower case
        QByteArray body;                 // empty for multipart requests: see parts
        QList<Part> parts;
        qint64 receivedMs = 0;  // when it came, on the steady clock of this process
        // Token requests: whether "info" decrypted with the pass phrase, and the plain text.
        bool envelopeOk = false;
        QByteArray envelope;

        QString header(const QString& name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QString& name) const { return headers.contains(name.toLower()); }
        QJsonObject json() const;
        QJsonObject envelopeJson() const;
    };

    explicit FakeCloudServer(const QString& passPhrase);
    ~FakeCloudServer();
    FakeCloudServer(const FakeCloudServer&) = delete;
    FakeCloudServer& operator=(const FakeCloudServer&) = delete;

    // Binds 127.0.0.1 on a free port and starts serving; false when that fails.
    bool start();
    // Stops serving; delayed replies are cut short. Also done by the destructor.
    void stop();
    quint16 port() const;
    // "http://127.0.0.1:<port>", the value for the API base.
    QString baseUrl() const;

    void enqueue(const QString& path, const Reply& reply);
    void enqueue(const QString& path, const QList<Reply>& replies);
    void setStandingReply(const QString& path, const Reply& reply);
    // Back to the endpoint's default behaviour (the queue is left alone).
    void clearStandingReply(const QString& path);
    // For the next ms milliseconds every request of path that the queue does not answer gets
    // the HTTP status; then the endpoint answers as before.
    void failFor(const QString& path, int httpStatus, int ms);

    // Lifetime in seconds put into issued tokens (default 7200).
    void setTokenExpire(int seconds);
    void setRequireIssuedToken(bool require);
    QStringList issuedTokens() const;
    // Forgets the issued tokens: with setRequireIssuedToken every old token is now rejected.
    void revokeTokens();

    // Requests received so far, oldest first; only those of path when it is given.
    QList<Request> received(const QString& path = QString()) const;
    int count(const QString& path) const;
    void clearReceived();
    // Requests being handled now (a delayed answer counts until it has been sent).
    int handling() const;
    // The most uploads and record requests of one record that were handled at the same time,
    // since the start or the last clearReceived.
    int peakConcurrentPerRecord() const;

    // Decrypts a token request's "info" text with a pass phrase (the cloud side of the envelope).
    // Empty when the marker, the padding or the key does not check out.
    static QByteArray decryptEnvelope(const QByteArray& infoBase64, const QByteArray& passPhrase);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
