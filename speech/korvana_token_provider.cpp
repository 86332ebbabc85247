/*
 * Fetches an access token with one signed JSON POST and caches it with its expiry. requestRefresh
 * lets one refresh through at a time, and doRefresh then blocks its thread in a local event loop
 * until the reply finishes, is aborted or times out. The outcome leaves as either tokenReady or
 * tokenFailed. The mutex covers the cached token, credentials, clock and time-out, and is released
 * before signals are emitted or the network is used.
 */
#include "speech/korvana_token_provider.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include "core/loggable_url.h"

namespace {

// Expiry values of at least this size are absolute epoch times, smaller ones durations.
constexpr qint64 kAbsoluteExpiryThreshold = 2592000;
constexpr qint64 kDefaultLifetime = 3600;
// Applied twice, once when doRefresh stores the expiry and once when token() reads it. With t =
// 1000 and a lifetime of 3600, the service's expiry is 4600, 4540 is stored, and token() stops
// returning the token at 4480.
constexpr qint64 kEarlyMargin = 60;

// Accepts a JSON number or a numeric string such as " 7200 ". Anything else gives 0, which
// doRefresh turns into the default lifetime.
qint64 toInt64(const QJsonValue& value) {
    if (value.isDouble()) {
        return static_cast<qint64>(value.toDouble());
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Going through QVariant also turns a numeric token into text; a missing key gives an empty
// string.
QString valueText(const QJsonValue& value) {
    return value.toVariant().toString();
}

}  // namespace

KorvanaTokenProvider::KorvanaTokenProvider(QObject* parent) : QObject(parent) {}

QString KorvanaTokenProvider::token() const {
    // Read before locking, because now() takes the same non-recursive mutex and would deadlock.
    const qint64 t = now();
    QMutexLocker locker(&mutex_);
    if (!token_.isEmpty() && expiry_ > t + kEarlyMargin) {
        return token_;
    }
    return QString();
}

void KorvanaTokenProvider::setCredentials(const KorvanaCredentials& credentials) {
    QMutexLocker locker(&mutex_);
    credentials_ = credentials;
    token_.clear();
    expiry_ = 0;
}

KorvanaCredentials KorvanaTokenProvider::credentials() const {
    QMutexLocker locker(&mutex_);
    return credentials_;
}

void KorvanaTokenProvider::setClock(std::function<qint64()> clock) {
    QMutexLocker locker(&mutex_);
    clock_ = std::move(clock);
}

void KorvanaTokenProvider::setRequestTimeoutMs(int ms) {
    QMutexLocker locker(&mutex_);
    requestTimeoutMs_ = ms;
}

qint64 KorvanaTokenProvider::storedExpiry() const {
    QMutexLocker locker(&mutex_);
    return expiry_;
}

// The signal reaches a reply on another thread as a queued call, which the event loop running in
// doRefresh delivers.
void KorvanaTokenProvider::abortRequests() {
    emit abortRequested();
}

void KorvanaTokenProvider::invalidate() {
    QMutexLocker locker(&mutex_);
    token_.clear();
    expiry_ = 0;
}

void KorvanaTokenProvider::requestRefresh() {
    bool expected = false;
    // A call made during a refresh returns without a signal of its own. This also stops re-entry
    // on the same thread, from the nested event loop or from a slot connected directly to the
    // result signals.
    if (!refreshing_.compare_exchange_strong(expected, true)) {
        return;
    }
    doRefresh();
    refreshing_.store(false);
}

qint64 KorvanaTokenProvider::now() const {
    std::function<qint64()> clock;
    {
        QMutexLocker locker(&mutex_);
        clock = clock_;
    }
    // Called on a copy outside the lock, so an injected clock may itself use the provider.
    return clock ? clock() : QDateTime::currentSecsSinceEpoch();
}

// A failure leaves the previously cached token and expiry untouched.
void KorvanaTokenProvider::doRefresh() {
    KorvanaCredentials c;
    int timeoutMs = 0;
    {
        QMutexLocker locker(&mutex_);
        c = credentials_;
        timeoutMs = requestTimeoutMs_;
    }
    if (!c.isUsable()) {
        emit tokenFailed(-1, QStringLiteral("Korvana credentials not configured"));
        return;
    }

    // The same second goes into the signature and into "timeStamp", so the two must come from one
    // reading of the clock.
    const qint64 t = now();
    const QByteArray signInput = (c.appId + c.apiKey + QString::number(t) + c.apiSecret).toUtf8();
    const QString sign =
        QString::fromLatin1(QCryptographicHash::hash(signInput, QCryptographicHash::Md5).toHex());

    QJsonObject body;
    body.insert(QStringLiteral("appId"), c.appId);
    body.insert(QStringLiteral("apiKey"), c.apiKey);
    body.insert(QStringLiteral("timeStamp"), static_cast<double>(t));
    body.insert(QStringLiteral("sign"), sign);

    QNetworkRequest request(QUrl(c.authHost + QStringLiteral("/api/auth/get_token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    // A manager of the refreshing thread: network objects must not be used across threads.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        // Set before abort(), which emits finished at once and leaves only a general cancellation
        // error; the flag lets the message name the time-out.
        timedOut = true;
        reply->abort();
    });
    connect(this, &KorvanaTokenProvider::abortRequested, reply.get(), &QNetworkReply::abort);
    timeout.start(timeoutMs);
    // A reply that has already finished has spent its quit(), and a loop started afterwards would
    // miss it.
    if (!reply->isFinished()) {
        loop.exec();
    }
    timeout.stop();
    if (!reply->isFinished()) {
        // The thread's event loop was told to quit while waiting.
        reply->abort();
    }

    if (reply->error() != QNetworkReply::NoError) {
        const QString error = timedOut ? QStringLiteral("token request timed out")
                                       : loggableError(reply->errorString(), reply->url());
        qWarning() << "Korvana getToken transport failed:" << error;
        emit tokenFailed(-2, error);
        return;
    }

    // A body that is not a JSON object yields an empty object, so it ends below as a rejection
    // with code -1 and no token.
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonValue codeValue = object.value(QStringLiteral("code"));
    const int code = codeValue.isDouble() ? codeValue.toInt() : -1;
    const QString msg = object.value(QStringLiteral("msg")).toString();
    const QJsonObject data = object.value(QStringLiteral("data")).toObject();

    QString token = valueText(object.value(QStringLiteral("token")));
    if (token.isEmpty()) {
        for (const char* key : {"token", "accessToken", "access_token"}) {
            token = valueText(data.value(QLatin1String(key)));
            if (!token.isEmpty()) {
                break;
            }
        }
    }

    // -1 also stands for a missing or non-numeric code, so such an answer is accepted if it
    // carries a token.
    const bool codeOk = code == 0 || code == 200 || code == 1000 || code == -1;
    if (!codeOk || token.isEmpty()) {
        qWarning() << "Korvana getToken rejected: code=" << code << "msg=" << msg;
        emit tokenFailed(code, msg.isEmpty() ? QStringLiteral("getToken no token") : msg);
        return;
    }

    qint64 e = 0;
    // Key order outranks place: a top-level "expire" wins over "expiresIn" in data. The first key
    // present ends the search, even if its value is unreadable.
    for (const char* key : {"expire", "expiresIn", "expires_in", "expireTime"}) {
        const QLatin1String k(key);
        if (data.contains(k)) {
            e = toInt64(data.value(k));
            break;
        }
        if (object.contains(k)) {
            e = toInt64(object.value(k));
            break;
        }
    }
    qint64 expiry = 0;
    if (e <= 0) {
        expiry = t + kDefaultLifetime;
    } else if (e < kAbsoluteExpiryThreshold) {
        expiry = t + e;
    } else {
        expiry = e;
    }

    {
        // Both fields change under one lock, so token() cannot pair a new token with an old
        // expiry.
        QMutexLocker locker(&mutex_);
        token_ = token;
        expiry_ = expiry - kEarlyMargin;
    }
    qInfo() << "Korvana token refreshed, expireEpoch=" << expiry;
    emit tokenReady(token);
}
