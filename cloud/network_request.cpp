#include "cloud/network_request.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <memory>
#include <mutex>

#include "cloud/request_encryption.h"
#include "cloud/secret_mask.h"
#include "core/app_settings.h"
#include "core/constants.h"
#include "core/endpoints.h"
#include "core/hardware_info.h"
#include "core/save_file.h"
#include "core/startup_helpers.h"

namespace {

constexpr char kTokenPath[] = "/api/client.passport/merchantToken";
constexpr char kConfigPath[] = "/api/client.mouse/getConfig";
constexpr char kUpgradePath[] = "/api/client.mouse/getUpgradeConfig";
constexpr char kStartTaskPath[] = "/api/voice.transcribe/startTask";
constexpr char kTaskStatusPath[] = "/api/voice.transcribe/taskStatus";
constexpr char kUploadPath[] = "/api/client.mouse/uploadFileToTencentCos";
constexpr char kAddRecordPath[] = "/api/client.voiceTranscribe/add";

constexpr char kRegion[] = "china";
constexpr char kJsonType[] = "application/json";
constexpr char kJsonUtf8Type[] = "application/json; charset=utf-8";
constexpr char kFormType[] = "application/x-www-form-urlencoded";
constexpr char kTokenFileBaseName[] = "cefbrowser";
constexpr char kMerchantId[] = "131";
constexpr char kApiVersion[] = "1.0";

// Everything the clients of the process share. Every access takes the mutex, which is never
// held while a request is in flight.
struct SharedState {
    // Not recursive: code that holds it must not call currentToken(), timings() or another
    // function here that locks it, or the thread waits for itself.
    QMutex mutex;
    // The token that goes into request headers. It is empty after ensureToken found no usable one
    // in the cache and until a new one is stored.
    QString current_token;
    // Keyed by serial number, so the cache can hold tokens of several devices.
    QMap<QString, TokenRecord> tokens;
    // Counted for the whole process, so several clients asking for the same data use up one common
    // allowance.
    int mouse_config_attempts = 0;
    int upgrade_config_attempts = 0;
    // Stays empty until a reading gives an address; keptMacAddress fills it.
    QString mac;
    CloudTimings timings;
};

// Built on first use, which C++ makes safe between threads and independent of the order in which
// other statics are initialized.
SharedState& shared() {
    static SharedState state;
    return state;
}

// Lets the token file be read once per process, however many clients are created.
std::once_flag& cacheOnce() {
    static std::once_flag flag;
    return flag;
}

std::once_flag& macOnce() {
    static std::once_flag flag;
    return flag;
}

// The attempt rule of the configuration and upgrade requests: below the limit the call goes on
// and counts; at the limit the counter starts over and the call is dropped.
bool takeAttempt(int SharedState::*counter) {
    // The member pointer selects which counter to use, so both requests share one rule. With a
    // limit of 3, calls one to three go on, the fourth is dropped and sets the counter to 0, and
    // the fifth goes on again. As a dropped call sets no timer, it also ends a chain of retries.
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    if (state.*counter < MouseNetworkRequest::kAttemptLimit) {
        ++(state.*counter);
        return true;
    }
    state.*counter = 0;
    return false;
}

void resetAttempts(int SharedState::*counter) {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    state.*counter = 0;
}

QString serialNumber() {
    AppSettings& settings = AppSettings::instance();
    return settings.get(settings.device_serial_num);
}

// A JSON string literal (quotes included) for the cache file, so that any character of a
// serial number or token keeps the file well-formed.
QString jsonString(const QString& text) {
    // Qt prints arrays and objects, so the text is wrapped in an array of one and the brackets are
    // cut off again: ["ab"] becomes "ab" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A time stamp of the cache file. One far beyond any real clock (a damaged file) reads as 0, so
// that the expiry sum of lookupToken can neither overflow nor make such a token usable.
qint64 readTimestamp(const QJsonValue& value) {
    // Up to 2^53 a double holds each whole number exactly, so the limit also marks where a JSON
    // number stops being precise.
    constexpr qint64 kLimit = qint64(1) << 53;
    qint64 stamp = 0;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Checked before the cast, because converting a double outside the range of qint64 is
        // undefined.
        if (std::abs(number) <= static_cast<double>(kLimit)) {
            stamp = static_cast<qint64>(number);
        }
    } else if (value.isString()) {
        // A stamp written as a string is accepted too. toLongLong gives 0 when it fails, which is
        // the wanted result, so ok is not looked at.
        bool ok = false;
        stamp = value.toString().toLongLong(&ok);
    }
    return stamp >= -kLimit && stamp <= kLimit ? stamp : 0;
}

// Text that does not parse, or that is not an object, gives an empty object, so callers notice it
// by the missing code.
QJsonObject parseObject(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

}  // namespace

bool requestSuccess(const QJsonObject& reply, const QString& label) {
    // A missing code, or one that is not a number, is read as 0. The whole reply is logged when
    // the check fails, with its secrets masked.
    if (reply.value(QLatin1String(constants::kCode)).toInt(0) ==
        MouseNetworkRequest::kSuccessCode) {
        return true;
    }
    qWarning().noquote() << label + QStringLiteral(": ") + maskedJson(reply);
    return false;
}

MouseNetworkRequest::MouseNetworkRequest(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    // The first client loads the cache; others created at the same time wait until it is loaded
    // and then share it.
    std::call_once(cacheOnce(), &MouseNetworkRequest::readTokenDatas);
}

MouseNetworkRequest::~MouseNetworkRequest() {
    writeTokenDatas();
}

// Sets the headers common to all requests here; the caller adds content type, token and timeout.
// The language is read anew each time, so a change in the settings holds from the next request on.
QNetworkRequest MouseNetworkRequest::getNetworkRequest(const QString& label,
                                                       const QString& url) const {
    qInfo().noquote() << "get network request: " + label;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    AppSettings& settings = AppSettings::instance();
    request.setRawHeader("lang", settings.get(settings.ui_language).toUtf8());
    request.setRawHeader("region", kRegion);
    return request;
}

// Reads the token when the request is built, so a repeated request must be built again to carry a
// refreshed token. This is why the retries call the sending method and do not reuse a request.
void MouseNetworkRequest::setTokenHeader(QNetworkRequest& request) const {
    request.setRawHeader("token", currentToken().toUtf8());
}

QString MouseNetworkRequest::endpointUrl(const char* path) {
    return Endpoints::instance().apiBase() + QLatin1String(path);
}

bool MouseNetworkRequest::isTokenError(const QJsonObject& reply) {
    return reply.value(QLatin1String(constants::kCode)).toInt(0) == kTokenErrorCode;
}

void MouseNetworkRequest::logTokenError(const QJsonObject& reply) {
    // Masked before the text is put together, since afterwards a secret could no longer be told
    // from the rest.
    const QJsonObject masked = maskSecrets(reply);
    QString keys;
    for (auto it = masked.begin(); it != masked.end(); ++it) {
        keys += QStringLiteral("[%1: %2] ").arg(it.key(), it.value().toString());
    }
    qWarning().noquote() << "token error: " + keys;
}

// Returns false at once for any other reply. For a rejected token it returns true and asks for a
// new one after a delay; the callback runs once that token is stored, which lets a caller pass its
// own request to be repeated.
bool MouseNetworkRequest::handleTokenError(const QJsonObject& reply, Callback callback) {
    if (!isTokenError(reply)) {
        return false;
    }
    logTokenError(reply);
    retryLater([this, callback]() { sendTokenRequest(callback); });
    return true;
}

bool MouseNetworkRequest::refreshTokenNow() {
    // sendTokenRequest returns nothing, so success is seen from the count of stored tokens. This
    // works because the call blocks until the reply is handled. If another token request of this
    // client is in flight, the call returns at once, the count stays the same and the result is
    // false.
    const int before = tokens_stored_;
    // One request: no retry timers that would outlive the caller's purpose.
    const int retries = token_retry_count_;
    // With the counter at its limit tokenReplied sets no retry timer. The old value is put back
    // afterwards, so an outer chain of retries goes on where it was.
    token_retry_count_ = kAttemptLimit;
    sendTokenRequest([]() {});
    token_retry_count_ = retries;
    return tokens_stored_ != before;
}

void MouseNetworkRequest::retryLater(Callback action) {
    // The timer is bound to this client, so the action, which captures it, cannot run after the
    // client is destroyed.
    QTimer::singleShot(timings().retryLaterMs, this, std::move(action));
}

// Returns the cached token of the present serial number, or an empty string if there is none or it
// is about to expire.
QString MouseNetworkRequest::lookupToken() {
    const QString sn = serialNumber();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    const auto it = state.tokens.constFind(sn);
    if (it == state.tokens.constEnd()) {
        return {};
    }
    // A token stored at 1000 with 7200 s to live is used while the time is below 8200 less the
    // margin. The margin keeps a token from running out on its way to the cloud. A stamp or
    // lifetime read as 0 from a damaged file makes the token count as expired.
    if (now < it->timestamp + static_cast<qint64>(it->expire) - kTokenExpiryMarginSecs) {
        return it->token;
    }
    return {};
}

// Makes the token of the present serial number current, from the cache or by a blocking request,
// and tells whether there is one. When the request fails it returns false, while the retries set
// by tokenReplied may still bring a token for later calls.
bool MouseNetworkRequest::ensureToken() {
    // Each call allows a full set of token retries again.
    token_retry_count_ = 0;
    const QString token = lookupToken();
    {
        SharedState& state = shared();
        QMutexLocker locker(&state.mutex);
        // Set even when the lookup found nothing, so that an expired token, or that of another
        // serial number, is not sent on.
        state.current_token = token;
    }
    if (token.isEmpty()) {
        sendTokenRequest([]() {});
    }
    return !currentToken().isEmpty();
}

QString MouseNetworkRequest::tokenFilePath() {
    return QStringLiteral("%1/%2.dat").arg(tokenCacheFolder(), QLatin1String(kTokenFileBaseName));
}

void MouseNetworkRequest::readTokenDatas() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    // Cleared first, so a missing, damaged or differently shaped file leaves an empty cache and a
    // token is simply requested again.
    state.tokens.clear();
    QFile file(tokenFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "Json parse error: " + error.errorString();
        return;
    }
    if (!document.isArray()) {
        return;
    }
    for (const QJsonValue& element : document.array()) {
        const QJsonObject entry = element.toObject();
        TokenRecord record;
        record.token = entry.value(QLatin1String(constants::kToken)).toString();
        record.timestamp = readTimestamp(entry.value(QLatin1String("timestamp")));
        const QJsonValue expire = entry.value(QLatin1String(constants::kExpire));
        // A lifetime that is not a number becomes 0, and lookupToken then treats the token as
        // expired.
        record.expire = expire.isDouble() ? expire.toInt(0) : 0;
        state.tokens.insert(entry.value(QLatin1String(constants::kSn)).toString(), record);
    }
}

void MouseNetworkRequest::writeTokenDatas() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    if (state.tokens.isEmpty()) {
        return;
    }
    QString text = QStringLiteral("[");
    for (auto it = state.tokens.constBegin(); it != state.tokens.constEnd(); ++it) {
        text += QStringLiteral(
                    "\n\t{\n\t\t\"sn\":%1,\n\t\t\"token\":%2,\n\t\t\"timestamp\":%3,\n\t\t"
                    "\"expire\":%4\n\t},")
                    .arg(jsonString(it.key()), jsonString(it->token),
                         QString::number(it->timestamp), QString::number(it->expire));
    }
    text.chop(1);
    text += QStringLiteral("\n]");

    // Written beside and then renamed over the old file, so a crash never leaves half a cache;
    // the file holds access tokens and is readable by this user only.
    QString error;
    if (!savefile::writeFileAtomically(tokenFilePath(), text.toUtf8(), &error)) {
        qWarning() << "token cache could not be written:" << error;
    }
}

void MouseNetworkRequest::storeToken(const QString& sn, const QString& token, int expire) {
    {
        // The block ends the lock before writeTokenDatas, which takes the same mutex and would
        // otherwise wait forever.
        SharedState& state = shared();
        QMutexLocker locker(&state.mutex);
        state.current_token = token;
        // Stamped with the local clock, the same one lookupToken compares with, so a clock that
        // differs from the cloud's does not matter.
        state.tokens.insert(sn, TokenRecord{token, QDateTime::currentSecsSinceEpoch(), expire});
    }
    writeTokenDatas();
}

// Returns the address read first, so that each token request names the same one. While no reading
// has succeeded, each call tries again.
QString MouseNetworkRequest::keptMacAddress() {
    SharedState& state = shared();
    std::call_once(macOnce(), [&state]() {
        // The hardware is read outside the mutex, so other threads are not held up by it; the same
        // holds for the later reading.
        const QString mac = HardwareInfo::instance().macAddress();
        QMutexLocker locker(&state.mutex);
        state.mac = mac;
    });
    {
        QMutexLocker locker(&state.mutex);
        if (!state.mac.isEmpty()) {
            return state.mac;
        }
    }
    const QString mac = HardwareInfo::instance().macAddress();
    QMutexLocker locker(&state.mutex);
    // Another thread may have stored an address while the lock was free. The first one stays, and
    // both threads return it.
    if (state.mac.isEmpty()) {
        state.mac = mac;
    }
    return state.mac;
}

QString MouseNetworkRequest::currentToken() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    return state.current_token;
}

// Returns a copy, so the caller can go through it without the lock while tokens change.
QMap<QString, TokenRecord> MouseNetworkRequest::tokenMap() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    return state.tokens;
}

// Holds for requests and timers set up from now on; those already running keep their old values.
void MouseNetworkRequest::setTimings(const CloudTimings& timings) {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    state.timings = timings;
}

CloudTimings MouseNetworkRequest::timings() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    return state.timings;
}

void MouseNetworkRequest::resetAttemptCounters() {
    SharedState& state = shared();
    QMutexLocker locker(&state.mutex);
    state.mouse_config_attempts = 0;
    state.upgrade_config_attempts = 0;
}

// Makes an asynchronous request look blocking: the handler has run when this returns, so callers
// may capture their local variables by reference. Timers and other events are still handled while
// it waits, so other methods of the same client can be entered in the meantime.
void MouseNetworkRequest::waitForReply(QNetworkReply* reply,
                                       const std::function<void(QNetworkReply*)>& handler) {
    QEventLoop loop;
    // The loop is the context: the connection, which refers to this call's stack, ends with it.
    connect(reply, &QNetworkReply::finished, &loop, [&loop, reply, &handler]() {
        handler(reply);
        loop.quit();
    });
    loop.exec();
    if (!reply->isFinished()) {
        // The thread's event loops were all told to end (the program quits) before the reply
        // came: give the request up now, so that its handler still runs once, here.
        reply->abort();
    }
}

// ---- token request ----

void MouseNetworkRequest::sendTokenRequest(Callback callback) {
    // The wait below handles other events, so a timer can call this again before the reply is in.
    // Such a call is dropped together with its callback.
    if (busy_) {
        return;
    }
    busy_ = true;
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("sendTokenRequest"), endpointUrl(kTokenPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonType);
    request.setRawHeader("platform", constants::kPlatform);
    request.setRawHeader("api_version", kApiVersion);
    request.setRawHeader("soft_version", constants::kAppVersion);
    // Limits how long the caller is blocked when the cloud stops sending.
    request.setTransferTimeout(timings().blockingTransferTimeoutMs);

    const QString deviceBlock =
        QStringLiteral("{\"sn\": \"%1\", \"mac\": \"%2\", \"merchant_id\":\"%3\"}")
            .arg(serialNumber(), keptMacAddress(), QLatin1String(kMerchantId));
    const QString passPhrase = Endpoints::instance().tokenPassPhrase();
    if (passPhrase.isEmpty()) {
        qWarning() << "sendTokenRequest: the token pass phrase is not configured";
    }
    const QJsonObject body{
        {QStringLiteral("info"), encryptRequestPayload(deviceBlock, passPhrase)}};

    QNetworkReply* reply =
        manager_->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    qInfo().noquote() << "sendTokenRequest:" << maskedJson(body);
    // The callback can be captured by reference because waitForReply does not return before the
    // handler has run.
    waitForReply(reply, [this, &callback](QNetworkReply* r) { tokenReplied(r, callback); });
}

void MouseNetworkRequest::tokenReplied(QNetworkReply* reply, Callback callback) {
    bool stored = false;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "Reply error: " + loggableError(reply->errorString(), reply->url());
    } else {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &error);
        if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
            qWarning().noquote() << "Token parse error: " + error.errorString();
        } else {
            const QJsonObject object = document.object();
            if (requestSuccess(object, QStringLiteral("Request Token")) &&
                object.contains(QLatin1String(constants::kData))) {
                const QJsonObject data = object.value(QLatin1String(constants::kData)).toObject();
                const QString sn = data.value(QLatin1String(constants::kSn)).toString();
                const QString token = data.value(QLatin1String(constants::kToken)).toString();
                const int expire = data.value(QLatin1String(constants::kExpire)).toInt(0);
                if (!sn.isEmpty() && !token.isEmpty() && expire > 0) {
                    storeToken(sn, token, expire);
                    ++tokens_stored_;
                    if (callback) {
                        callback();
                    }
                    emit signalSnLogin(serialNumber());
                    stored = true;
                } else {
                    qWarning() << "获取token失败";
                }
            }
        }
    }
    if (!stored && token_retry_count_ < kAttemptLimit) {
        QTimer::singleShot(timings().tokenRetryMs, this,
                           [this, callback]() { sendTokenRequest(callback); });
        ++token_retry_count_;
    }
    busy_ = false;
    reply->deleteLater();
}

// ---- configuration, upgrade data, summaries ----

void MouseNetworkRequest::requestMouseConfig(const QString& otaVersion) {
    // Taken before the token is checked, so a call that fails for want of a token counts as well.
    if (!takeAttempt(&SharedState::mouse_config_attempts)) {
        return;
    }
    if (!ensureToken()) {
        return;
    }
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("requestMouseConfig"), endpointUrl(kConfigPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormType);
    setTokenHeader(request);
    request.setTransferTimeout(timings().configTransferTimeoutMs);
    QNetworkReply* reply = manager_->post(request, ("ota_version=" + otaVersion).toUtf8());
    // With this client as context, the handler is not called once the client is gone. The same
    // holds for the other connections that do not block.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, otaVersion]() { configReplied(reply, otaVersion); });
}

void MouseNetworkRequest::configReplied(QNetworkReply* reply, const QString& otaVersion) {
    bool emitted = false;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "Reply error: " + loggableError(reply->errorString(), reply->url());
    } else {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote() << "Json parse error: " + error.errorString();
        } else {
            const QJsonObject object = document.object();
            qInfo().noquote() << "configReplied json:" << maskedJson(object);
            if (requestSuccess(object, QStringLiteral("Mouse Config")) &&
                object.contains(QLatin1String(constants::kData))) {
                const QJsonObject data = object.value(QLatin1String(constants::kData)).toObject();
                const QString webUrl = data.value(QLatin1String(constants::kWebUrl)).toString();
                if (!webUrl.isEmpty()) {
                    resetAttempts(&SharedState::mouse_config_attempts);
                    emit mouseConfigResponsed(webUrl, data);
                    emitted = true;
                }
            } else {
                handleTokenError(object, []() {});
            }
        }
    }
    if (!emitted) {
        QTimer::singleShot(timings().configRetryMs, this,
                           [this, otaVersion]() { requestMouseConfig(otaVersion); });
    }
    qInfo() << "---configReplied ret:---" << emitted;
    reply->deleteLater();
}

void MouseNetworkRequest::requestUpgradeConfig() {
    if (!takeAttempt(&SharedState::upgrade_config_attempts)) {
        return;
    }
    if (!ensureToken()) {
        return;
    }
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("requestUpgradeConfig"), endpointUrl(kUpgradePath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonType);
    setTokenHeader(request);
    QNetworkReply* reply = manager_->get(request);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply]() { onUpgradeConfigReplied(reply); });
}

void MouseNetworkRequest::onUpgradeConfigReplied(QNetworkReply* reply) {
    const QByteArray body = reply->readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject object = document.object();
    qInfo().noquote() << "onUpgradeConfigReplied data:" << maskedJson(object);
    // A failed connection is not checked separately: it leaves no readable JSON and so takes this
    // path, which asks again later within the limit of takeAttempt.
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        qWarning().noquote() << "Json error: " + error.errorString();
        retryLater([this]() { requestUpgradeConfig(); });
    } else if (requestSuccess(object, QStringLiteral("Update Info Request"))) {
        resetAttempts(&SharedState::upgrade_config_attempts);
        emit upgradeConfigResponsed(object.value(QLatin1String(constants::kData)).toObject());
    } else {
        // After a rejected token the request is repeated as the callback of the new token. Any
        // other refusal ends here without a signal.
        handleTokenError(object, [this]() { requestUpgradeConfig(); });
    }
    reply->deleteLater();
}

void MouseNetworkRequest::startSummaryTask(const QString& id) {
    startSummaryTask(id, false);
}

void MouseNetworkRequest::startSummaryTask(const QString& id, bool afterRefresh) {
    qInfo().noquote() << "startSummaryTask send id=[" + id + "]";
    if (!ensureToken()) {
        qWarning() << "startSummaryTask: no token, abort";
        return;
    }
    // A new start may poll up to the full limit again, whatever an earlier task for the same id
    // has used.
    summary_polls_.remove(id);
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("startSummaryTask"), endpointUrl(kStartTaskPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonUtf8Type);
    setTokenHeader(request);
    const QJsonObject body{{QStringLiteral("id"), id}};
    QNetworkReply* reply =
        manager_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The id and the flag travel with the connection and are not kept in members, so several tasks
    // can be in flight at once.
    connect(reply, &QNetworkReply::finished, this, [this, reply, id, afterRefresh]() {
        onStartSummaryTaskReplied(reply, id, afterRefresh);
    });
}

void MouseNetworkRequest::onStartSummaryTaskReplied(QNetworkReply* reply, const QString& id) {
    onStartSummaryTaskReplied(reply, id, false);
}

void MouseNetworkRequest::onStartSummaryTaskReplied(QNetworkReply* reply, const QString& id,
                                                    bool afterRefresh) {
    reply->deleteLater();
    // Without a readable answer the cloud has not refused the task: say so with an empty result
    // instead of a status 0, which would make the caller drop the record's cloud id.
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "onStartSummaryTaskReplied for id=[" + id + "] network error: " +
                                    loggableError(reply->errorString(), reply->url());
        emit summaryResultResponsed(id, QString());
        return;
    }
    const QJsonObject object = parseObject(reply->readAll());
    qInfo().noquote() << "onStartSummaryTaskReplied for id=[" + id + "] reply:"
                      << maskedJson(object);
    if (!object.value(QLatin1String(constants::kCode)).isDouble()) {
        qWarning().noquote() << "onStartSummaryTaskReplied for id=[" + id + "]: unreadable reply";
        emit summaryResultResponsed(id, QString());
        return;
    }
    // A rejected token is not a refusal of the task either: a fresh token and one more start.
    if (isTokenError(object)) {
        logTokenError(object);
        if (afterRefresh) {
            emit summaryResultResponsed(id, QString());
            return;
        }
        retryLater([this, id]() {
            refreshTokenNow();
            startSummaryTask(id, true);
        });
        return;
    }
    const int code = object.value(QLatin1String(constants::kCode)).toInt(0);
    const QJsonObject data = object.value(QLatin1String(constants::kData)).toObject();
    if (code == kSuccessCode) {
        QString taskId = data.value(QLatin1String("taskId")).toString();
        if (taskId.isEmpty()) {
            taskId = id;
        }
        querySummaryTask(taskId, id);
        return;
    }
    const int status = data.value(QLatin1String("status")).toInt(0);
    if (status != 0 && status != -1) {
        retryLater([this, id]() { startSummaryTask(id); });
        return;
    }
    const QString msg = !object.value(QLatin1String("error_code")).toString().isEmpty()
                            ? object.value(QLatin1String("error_msg")).toString()
                            : object.value(QLatin1String("msg")).toString();
    const QJsonObject result{{QStringLiteral("status"), status}, {QStringLiteral("msg"), msg}};
    emit summaryResultResponsed(
        id, QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
}

// Asks once for the state of a task. The cloud knows it by taskId, while the count and the signal
// use the record's id.
void MouseNetworkRequest::querySummaryTask(const QString& taskId, const QString& id) {
    // A missing entry starts at 0, so the first poll is 1. With a limit of 3, three requests are
    // sent and the fourth call gives up with an empty result. The entry is then removed, so the
    // map does not grow and a later start counts from the beginning.
    const int polls = ++summary_polls_[id];
    const int limit = timings().summaryPollLimit;
    if (polls > limit) {
        summary_polls_.remove(id);
        qWarning().noquote() << "querySummaryTask for id=[" + id + "]: no result after" << limit
                             << "polls, asked again later";
        emit summaryResultResponsed(id, QString());
        return;
    }
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("querySummaryTask"), endpointUrl(kTaskStatusPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonType);
    setTokenHeader(request);
    const QJsonObject body{{QStringLiteral("taskId"), taskId}};
    QNetworkReply* reply =
        manager_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, taskId, id]() { onQuerySummaryTaskReplied(reply, taskId, id); });
}

void MouseNetworkRequest::onQuerySummaryTaskReplied(QNetworkReply* reply, const QString& taskId,
                                                    const QString& id) {
    reply->deleteLater();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &error);
    const QJsonObject object = document.object();
    qInfo().noquote() << "onQuerySummaryTaskReplied reply:" << maskedJson(object);
    // A network failure has no readable body and lands here as well. It is polled again, and that
    // poll counts towards the limit.
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        retryLater([this, taskId, id]() { querySummaryTask(taskId, id); });
        return;
    }
    if (isTokenError(object)) {
        // Polling on with a token the cloud rejects would never end well: a fresh one first.
        logTokenError(object);
        // The poll goes on whether or not a new token came; if the cloud keeps rejecting it, the
        // poll limit ends the loop.
        retryLater([this, taskId, id]() {
            refreshTokenNow();
            querySummaryTask(taskId, id);
        });
        return;
    }
    const QJsonObject data = object.value(QLatin1String(constants::kData)).toObject();
    const int status = data.value(QLatin1String("status")).toInt(0);
    // Only 2 and -1 end the polling, and the data object is handed on whole, so the receiver tells
    // the two apart by its status. Any other value, a missing one included, leads to the next
    // poll.
    if (status == 2 || status == -1) {
        summary_polls_.remove(id);
        emit summaryResultResponsed(
            id, QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
        return;
    }
    retryLater([this, taskId, id]() { querySummaryTask(taskId, id); });
}

// ---- uploads and transcription records ----

void MouseNetworkRequest::uploadRecordFile(const QString& filePath, QJsonObject info) {
    if (!ensureToken()) {
        emit voiceTranscribeAdded(QString());
        return;
    }
    QString url;
    bool rejected = false;
    if (!postRecordFile(filePath, url, rejected)) {
        return;
    }
    if (rejected && refreshTokenNow() && !postRecordFile(filePath, url, rejected)) {
        return;
    }
    if (url.isEmpty()) {
        emit voiceTranscribeAdded(QString());
        qWarning() << "uploadRecordFile got empty url, skip add.";
        return;
    }
    // The address is signed: its query carries the signature and a token.
    qInfo().noquote() << "voice_url:" << loggableUrl(QUrl(url));
    info.insert(QStringLiteral("voice_url"), url);
    addVoiceTranscribe(info);
}

bool MouseNetworkRequest::postRecordFile(const QString& filePath, QString& url, bool& rejected) {
    url.clear();
    rejected = false;
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "uploadRecordFile open failed:" << filePath;
        return false;
    }
    auto multiPart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"")
                       .arg(QFileInfo(filePath).fileName()));
    part.setBodyDevice(file.get());
    file.release()->setParent(multiPart.get());
    multiPart->append(part);

    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("uploadRecordFile"), endpointUrl(kUploadPath));
    setTokenHeader(request);
    request.setTransferTimeout(timings().blockingTransferTimeoutMs);
    QNetworkReply* reply = manager_->post(request, multiPart.get());
    multiPart.release()->setParent(reply);

    waitForReply(reply, [&url, &rejected](QNetworkReply* r) {
        if (r->error() != QNetworkReply::NoError) {
            qWarning().noquote() << "uploadRecordFile error:"
                                 << loggableError(r->errorString(), r->url());
        } else {
            const QJsonObject object = parseObject(r->readAll());
            if (isTokenError(object)) {
                logTokenError(object);
                rejected = true;
            } else if (requestSuccess(object, QStringLiteral("Upload Record File"))) {
                url = object.value(QLatin1String(constants::kData)).toString();
            }
        }
        r->deleteLater();
    });
    return true;
}

void MouseNetworkRequest::addVoiceTranscribe(const QJsonObject& info) {
    // Repeated once, and only when the token was rejected and a new one has been stored. The
    // result of the second try is not looked at, so a further rejection ends the matter.
    if (postVoiceTranscribe(info) && refreshTokenNow()) {
        postVoiceTranscribe(info);
    }
}

bool MouseNetworkRequest::postVoiceTranscribe(const QJsonObject& info) {
    qInfo().noquote() << "addVoiceTranscribe post json:"
                      << maskedJson(info, QJsonDocument::Indented);
    QNetworkRequest request =
        getNetworkRequest(QStringLiteral("addVoiceTranscribe"), endpointUrl(kAddRecordPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonUtf8Type);
    setTokenHeader(request);
    request.setTransferTimeout(timings().blockingTransferTimeoutMs);
    QNetworkReply* reply =
        manager_->post(request, QJsonDocument(info).toJson(QJsonDocument::Indented));
    // Cleared before the wait, during which the handler may set it. The result is therefore true
    // only for a rejected token, not for network errors or other refusals.
    add_rejected_ = false;
    waitForReply(reply, [this, &info](QNetworkReply* r) {
        qInfo() << "VoiceTranscribeAddUrl  finished.";
        onVoiceTranscribeAddReplied(r, info);
    });
    return add_rejected_;
}

void MouseNetworkRequest::onVoiceTranscribeAddReplied(QNetworkReply* reply,
                                                      const QJsonObject& info) {
    Q_UNUSED(info)
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "voiceTranscribe add error:"
                             << loggableError(reply->errorString(), reply->url());
        return;
    }
    const QJsonObject object = parseObject(reply->readAll());
    qInfo().noquote() << "onVoiceTranscribeAddReplied:"
                      << maskedJson(object, QJsonDocument::Indented);
    // A rejected token is refreshed and the request made once more by the blocking caller, so
    // that the refresh never depends on this client living on after the call.
    if (isTokenError(object)) {
        logTokenError(object);
        add_rejected_ = true;
        return;
    }
    if (requestSuccess(object, QStringLiteral("voiceTranscribe add"))) {
        const QJsonObject data = object.value(QLatin1String(constants::kData)).toObject();
        emit voiceTranscribeAdded(QString::fromUtf8(QJsonDocument(data).toJson()));
    }
}
