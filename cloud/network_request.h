#pragma once

#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// One cached access token of a device serial number.
struct TokenRecord {
    QString token;
    qint64 timestamp = 0;  // seconds since the epoch when it was stored
    int expire = 0;        // lifetime in seconds as the service gave it
};

// Delays and time-outs of the cloud client. The defaults are the program's; tests shorten them.
struct CloudTimings {
    int retryLaterMs = 3000;              // token-error refresh, upgrade retry, summary retries
    int tokenRetryMs = 2000;              // a failed token request is sent again after this
    int configRetryMs = 2000;             // the configuration is asked again after this
    int configTransferTimeoutMs = 30000;  // the configuration request gives up without data
    // The blocking token, upload and record requests give up after this long without data, so a
    // stalled server cannot hold the calling thread for ever.
    int blockingTransferTimeoutMs = 60000;
    // Status polls of one summary task (every retryLaterMs) before the client gives up for now
    // and reports the task as not answered: 200 polls, 10 minutes at the program's delay.
    int summaryPollLimit = 200;
};

// True when the reply's "code" is 1; otherwise logs the label and the reply (secrets masked).
bool requestSuccess(const QJsonObject& reply, const QString& label);

// Client of the maker's cloud REST API. Every reply is JSON {"code", "msg", "data"}, code 1
// meaning success and 4001 a rejected token. Requests, replies and timers run in the thread
// that owns the object; the token state (current token, token map and its cache file, attempt
// counters) is shared by all clients of the process under one lock.
//
// The token, upload and record requests block the calling thread in a local event loop (the
// thread's other events keep running meanwhile); the other requests return at once and report
// through the signals.
class MouseNetworkRequest : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<void()>;

    static constexpr int kSuccessCode = 1;
    static constexpr int kTokenErrorCode = 4001;
    static constexpr qint64 kTokenExpiryMarginSecs = 1800;
    static constexpr int kAttemptLimit = 6;

    explicit MouseNetworkRequest(QObject* parent = nullptr);
    ~MouseNetworkRequest() override;

    // The frame every request shares: "lang" and "region" headers for the URL. The caller adds
    // the Content-Type and, except for the token request, the "token" header.
    QNetworkRequest getNetworkRequest(const QString& label, const QString& url) const;

    // With "code" 4001: logs the reply's keys (secrets masked) and sends a fresh token request
    // after the retry delay, whose success runs callback. Returns whether it was a token error.
    bool handleTokenError(const QJsonObject& reply, Callback callback);
    // Runs action once after the retry delay in this client's thread, unless the client is
    // destroyed first.
    void retryLater(Callback action);

    // The cached token of the current device serial number while it is more than the expiry
    // margin away from its end; otherwise empty.
    static QString lookupToken();
    // Makes the current token the cached one, or requests a new one (blocking) when there is
    // none. Returns whether a token is now there.
    bool ensureToken();

    // "<current folder>/cefbrowser.dat"
    static QString tokenFilePath();
    static void readTokenDatas();
    static void writeTokenDatas();

    // The token request with its encrypted body; blocks until the reply has been handled and
    // runs callback once when a token was stored. Returns at once while this client already has
    // a token request in flight.
    void sendTokenRequest(Callback callback);
    void tokenReplied(QNetworkReply* reply, Callback callback);

    // The device configuration; every caller passes an empty version text.
    void requestMouseConfig(const QString& otaVersion);
    void configReplied(QNetworkReply* reply, const QString& otaVersion);
    void requestUpgradeConfig();
    void onUpgradeConfigReplied(QNetworkReply* reply);
    // The summary task of a cloud record, started and then polled until it ends, at most
    // CloudTimings::summaryPollLimit polls. summaryResultResponsed carries the result; an empty
    // data text means the cloud could not be asked or gave no answer in time (network error, an
    // unreadable start reply, a token it keeps rejecting, the poll limit): the record is
    // unchanged and its summary is to be asked for again later. A rejected token (4001) on the
    // start or a poll is replaced by a fresh one and the request made again.
    void startSummaryTask(const QString& id);
    void onStartSummaryTaskReplied(QNetworkReply* reply, const QString& id);
    void querySummaryTask(const QString& taskId, const QString& id);
    void onQuerySummaryTaskReplied(QNetworkReply* reply, const QString& taskId, const QString& id);

    // Uploads the audio file and, with the URL the cloud gives for it, adds the transcription
    // record info. Blocks until both are done; emits voiceTranscribeAdded at most once. A token
    // the cloud rejects (4001) on either request is refreshed once, inside the call (so the
    // refresh never dies with a short-lived client), and that request sent once more.
    void uploadRecordFile(const QString& filePath, QJsonObject info);
    void addVoiceTranscribe(const QJsonObject& info);
    void onVoiceTranscribeAddReplied(QNetworkReply* reply, const QJsonObject& info);

    // Process-wide token state.
    static QString currentToken();
    static QMap<QString, TokenRecord> tokenMap();

    static void setTimings(const CloudTimings& timings);
    static CloudTimings timings();
    // Sets both attempt counters back to zero (a fresh start of the process).
    static void resetAttemptCounters();

  signals:
    void mouseConfigResponsed(QString webUrl, QJsonObject data);
    void upgradeConfigResponsed(QJsonObject data);
    void voiceTranscribeAdded(QString reply);
    void summaryResultResponsed(QString id, QString data);
    void signalSnLogin(QString sn);

  private:
    // Logs a rejected token's reply (secrets masked).
    static void logTokenError(const QJsonObject& reply);
    static bool isTokenError(const QJsonObject& reply);
    // One token request now, blocking, without the retry chain; whether a token was stored.
    bool refreshTokenNow();
    // The multipart upload of the file: false when the file cannot be opened. url is the
    // stored file's URL (empty on failure); rejected tells whether the token was refused.
    bool postRecordFile(const QString& filePath, QString& url, bool& rejected);
    // The record request; whether the token was refused.
    bool postVoiceTranscribe(const QJsonObject& info);
    void startSummaryTask(const QString& id, bool afterRefresh);
    void onStartSummaryTaskReplied(QNetworkReply* reply, const QString& id, bool afterRefresh);

    // Runs a local event loop until reply has finished and handler has run. When the thread's
    // loops are told to end first, the reply is aborted, and handler runs for the abort.
    void waitForReply(QNetworkReply* reply, const std::function<void(QNetworkReply*)>& handler);
    void setTokenHeader(QNetworkRequest& request) const;
    static QString endpointUrl(const char* path);
    static void storeToken(const QString& sn, const QString& token, int expire);
    static QString keptMacAddress();

    QNetworkAccessManager* manager_;  // child of this object
    int token_retry_count_ = 0;
    bool busy_ = false;
    int tokens_stored_ = 0;             // tokens this client stored, for refreshTokenNow
    bool add_rejected_ = false;         // the last record request was refused for its token
    QMap<QString, int> summary_polls_;  // status polls so far, by record id
};
