#include "speech/korvana_stream_asr.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>
#include <QtDebug>

#include "core/app_settings.h"
#include "core/loggable_url.h"
#include "speech/korvana_token_provider.h"

KorvanaStreamAsr::KorvanaStreamAsr(KorvanaTokenProvider* provider, QObject* parent)
    : RealtimeAsrI(parent), provider_(provider) {
    endText_ = QStringLiteral("end");
    sendIntervalMs_ = 4;
    chunkSize_ = 1280;
    reconnectTimer_.setSingleShot(true);
    if (provider_) {
        connect(provider_, &KorvanaTokenProvider::tokenReady, this,
                &KorvanaStreamAsr::onTokenReady);
        connect(provider_, &KorvanaTokenProvider::tokenFailed, this,
                &KorvanaStreamAsr::onTokenFailed);
    }
}

void KorvanaStreamAsr::setDelays(const Delays& delays) {
    delays_ = delays;
    firstConnectDelayMs_ = delays.firstConnectMs;
    backoffMs_ = delays.initialBackoffMs;
}

bool KorvanaStreamAsr::socketInUse() const {
    return socketState_ == 0 || socketState_ == 1;
}

bool KorvanaStreamAsr::wantsConnection() const {
    return needsConnection();
}

KorvanaStreamAsr::~KorvanaStreamAsr() {
    QObject::disconnect(socket_.get(), nullptr, this, nullptr);
    detachProvider();
}

QString KorvanaStreamAsr::languageToLanid(const QString& language) {
    static const QHash<QString, QString> table = {
        {QStringLiteral("zh_cn"), QStringLiteral("0")},
        {QStringLiteral("en_us"), QStringLiteral("1")},
        {QStringLiteral("ct_cn"), QStringLiteral("100")},
        {QStringLiteral("ja_jp"), QStringLiteral("2")},
        {QStringLiteral("ko_kr"), QStringLiteral("3")},
        {QStringLiteral("fr_fr"), QStringLiteral("10")},
        {QStringLiteral("es_es"), QStringLiteral("7")},
        {QStringLiteral("de_DE"), QStringLiteral("11")},
        {QStringLiteral("ru-ru"), QStringLiteral("5")},
        {QStringLiteral("it_IT"), QStringLiteral("8")},
        {QStringLiteral("pt_PT"), QStringLiteral("12")},
    };
    return table.value(language);
}

void KorvanaStreamAsr::detachProvider() {
    if (provider_) {
        QObject::disconnect(provider_, nullptr, this, nullptr);
        provider_ = nullptr;
    }
}

int KorvanaStreamAsr::reconnectRemainingMs() const {
    return reconnectTimer_.isActive() ? reconnectTimer_.remainingTime() : -1;
}

void KorvanaStreamAsr::connectSocketSignals() {
    QWebSocket* s = socket_.get();
    connect(s, &QWebSocket::connected, this, &KorvanaStreamAsr::onWsConnected);
    connect(s, &QWebSocket::disconnected, this, &KorvanaStreamAsr::onWsDisconnected);
    connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &KorvanaStreamAsr::onWsError);
    connect(s, &QWebSocket::textMessageReceived, this, &KorvanaStreamAsr::onWsTextMessageReceived);
    connect(&reconnectTimer_, &QTimer::timeout, this, &KorvanaStreamAsr::onReconnectTimeout);
}

void KorvanaStreamAsr::onWsConnected() {
    socketState_ = 1;
    qInfo() << "Korvana stream asr transport connected.";
}

void KorvanaStreamAsr::onWsDisconnected() {
    connected_ = false;
    socketState_ = 2;
    qInfo() << "Korvana stream asr disconnected.";
    if (closingForToken_) {
        closingForToken_ = false;
        if (waitingForToken_) {
            // The rejected connection is gone; when the new token has already arrived, use it
            // now, else its tokenReady or tokenFailed will.
            if (wantsConnection() && !fatal_ && provider_ && !provider_->token().isEmpty()) {
                connectWithNewToken();
            }
            return;
        }
        // The refresh failed while the connection was closing: go on below.
    }
    // The service ended the connection while audio or the end text was still to go: connect
    // again (a lost connection has usually armed the timer through its error already).
    if (!fatal_ && !waitingForToken_ && wantsConnection() && !reconnectTimer_.isActive()) {
        qInfo() << "Korvana stream asr: connection ended with" << bufferedBytes()
                << "bytes still to send, reconnecting";
        doubleBackoffAndArm();
    }
}

void KorvanaStreamAsr::onWsError(QAbstractSocket::SocketError error) {
    qWarning() << "Korvana stream asr socket error: " << error
               << loggableError(socket_->errorString(), socket_->requestUrl());
    socketState_ = 3;
    if (!fatal_ && wantsConnection()) {
        doubleBackoffAndArm();
    }
}

void KorvanaStreamAsr::onWsTextMessageReceived(const QString& message) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning() << "Korvana asr non-json message: " << message;
        return;
    }
    const QJsonObject object = doc.object();
    // A code that is not a JSON string reads as empty text, which is fatal below.
    const QString code = object.value(QStringLiteral("errCode")).toString();
    const QString result = object.value(QStringLiteral("result")).toVariant().toString();

    if (code == QLatin1String("1000")) {
        connected_ = true;
        socketState_ = 1;
        backoffMs_ = delays_.initialBackoffMs;
        fatal_ = false;
        rejectedInARow_ = 0;
        reconnectTimer_.stop();
        sid_ = object.value(QStringLiteral("sid")).toVariant().toString();
        qInfo() << "Korvana asr connected, sid=" << sid_;
        onConnectionAccepted();
    } else if (code == QLatin1String("1001")) {
        qInfo() << "Korvana asr 1001:" << result;
    } else if (code == QLatin1String("0") || code == QLatin1String("10")) {
        // A final result: the receivers type or store it, so the audio it answers must not
        // reach a new connection again. "3" is a partial one, shown only.
        onAudioAnswered();
        emit resultSended(object);
    } else if (code == QLatin1String("3")) {
        emit resultSended(object);
    } else if (code == QLatin1String("4010")) {
        qWarning() << "Korvana asr token invalid(4010), refreshing.";
        ++rejectedInARow_;
        connected_ = false;
        reconnectTimer_.stop();
        waitingForToken_ = true;
        if (provider_) {
            provider_->invalidate();
            QMetaObject::invokeMethod(provider_, "requestRefresh", Qt::QueuedConnection);
        }
        // Close the rejected connection: the reconnect on the new token needs a closed socket.
        if (socketInUse()) {
            closingForToken_ = true;
            socket_->close(QWebSocketProtocol::CloseCodeNormal, QString());
        }
    } else if (code == QLatin1String("5000") || code == QLatin1String("5001") ||
               code == QLatin1String("5002")) {
        qWarning() << "Korvana asr server error:" << code << result;
        connected_ = false;
        socketState_ = 3;
        if (!fatal_ && wantsConnection()) {
            doubleBackoffAndArm();
        }
    } else {
        qWarning() << "Korvana asr fatal error:" << code << result << "with" << bufferedBytes()
                   << "bytes of audio not sent";
        connected_ = false;
        fatal_ = true;
        socketState_ = 3;
        reconnectTimer_.stop();
    }
}

void KorvanaStreamAsr::onReconnectTimeout() {
    if (fatal_ || !wantsConnection() || socketInUse()) {
        return;
    }
    connectWs();
    doubleBackoffAndArm();
}

void KorvanaStreamAsr::onTokenFailed() {
    if (!waitingForToken_) {
        return;
    }
    waitingForToken_ = false;
    if (!fatal_ && wantsConnection() && !socketInUse() && !closingForToken_) {
        qWarning() << "Korvana stream asr: token refresh failed," << bufferedBytes()
                   << "bytes wait for the next attempt";
        doubleBackoffAndArm();
    }
}

void KorvanaStreamAsr::onTokenReady(const QString& token) {
    Q_UNUSED(token)
    if (waitingForToken_ && !fatal_ && wantsConnection() && !socketInUse()) {
        connectWithNewToken();
        return;
    }
    if (closingForToken_ && waitingForToken_) {
        // The rejected connection is still closing; its disconnect makes the connection.
        return;
    }
    waitingForToken_ = false;
}

QString KorvanaStreamAsr::wsUrl() {
    return QString();
}

void KorvanaStreamAsr::prepareConnect() {}

void KorvanaStreamAsr::onStreamStopped() {
    // A finish before the service accepted the stream (a key press shorter than the first
    // connection delay, a connection being retried) keeps the pending attempt: the audio and
    // "end" go out once a connection is accepted. With nothing buffered there is nothing to send.
    if (connected_ || fatal_ || bufferedBytes() == 0) {
        reconnectTimer_.stop();
        return;
    }
    if (!reconnectTimer_.isActive() && !waitingForToken_ && !socketInUse()) {
        reconnectTimer_.start(backoffMs_);
    }
}

void KorvanaStreamAsr::connectWithNewToken() {
    waitingForToken_ = false;
    if (rejectedInARow_ > 1) {
        // The service has refused fresh tokens before: a service that refuses every token is
        // asked again only with the growing back-off, not in a tight loop.
        doubleBackoffAndArm();
        return;
    }
    backoffMs_ = delays_.initialBackoffMs;
    connectWs();
}

void KorvanaStreamAsr::doubleBackoffAndArm() {
    backoffMs_ = qMin(2 * backoffMs_, delays_.maxBackoffMs);
    reconnectTimer_.start(backoffMs_);
}

void KorvanaStreamAsr::connectWs() {
    if (fatal_ || !wantsConnection() || socketInUse()) {
        return;
    }
    const QString token = provider_ ? provider_->token() : QString();
    if (token.isEmpty()) {
        if (provider_) {
            provider_->requestRefresh();
        }
        waitingForToken_ = true;
        return;
    }
    const KorvanaCredentials c = provider_->credentials();
    const QString lanid = languageToLanid(AppSettings::instance().input.value);

    QUrl url(c.streamHost + QStringLiteral("/talentStreamAsr"));
    url.setQuery(QStringLiteral("lanid=") + lanid);
    QNetworkRequest request(url);
    request.setRawHeader("X-VX-Authorization", token.toUtf8());
    request.setRawHeader("X-VX-User-Id", c.userIdHeader().toUtf8());
    qInfo() << "Korvana open ws (header):" << loggableUrl(url) << "lanid=" << lanid;
    // Opening before open(): a URL the socket refuses (no "ws"/"wss" scheme, say) reports its
    // error inside open(), and that failed state must stand so that the back-off retries.
    socketState_ = 0;
    onConnectionOpening();
    socket_->open(request);
}
