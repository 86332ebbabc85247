#include "speech/korvana_file_asr.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include "core/loggable_url.h"
#include "speech/korvana_token_provider.h"

namespace {

// Replaces the code of any failure that happens while the cancel flag is set. The job's other own
// codes are -3 no token, -4 file not opened, -5 upload transport, -6 no tts in the reply and -7 no
// transcript; a non-zero code from the service is passed on unchanged.
constexpr int kCancelledCode = -9;

QHttpPart formPart(const QString& disposition, const QByteArray& body) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", disposition.toUtf8());
    part.setBody(body);
    return part;
}

}  // namespace

KorvanaFileAsr::KorvanaFileAsr(KorvanaTokenProvider* provider,
                               const KorvanaCredentials& credentials, QObject* parent)
    : QObject(parent),
      provider_(provider),
      credentials_(credentials),
      cancelled_(std::make_shared<std::atomic_bool>(false)) {}

KorvanaFileAsr::~KorvanaFileAsr() = default;

void KorvanaFileAsr::transcribe(const QString& pcmPath, const QString& lanid, int mp) {
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
    }
    auto fail = [this](int code, const QString& msg) {
        if (cancelled_->load()) {
            emit failed(kCancelledCode, QStringLiteral("cancelled"));
        } else {
            emit failed(code, msg);
        }
    };

    const QString token = waitForToken();
    if (token.isEmpty()) {
        fail(kNoTokenCode, QStringLiteral("no korvana token"));
        return;
    }

    QFile file(pcmPath);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(-4, QStringLiteral("cannot open audio file: ") + pcmPath);
        return;
    }
    const QByteArray pcm = file.readAll();
    file.close();
    qInfo() << "pcmPath:" << pcmPath << ";pcm.size:" << pcm.size();

    const QString tts = postFileAsr(pcm, QFileInfo(pcmPath).fileName(), lanid, mp, token);
    if (tts.isEmpty()) {
        qWarning() << "last_msg_: " << last_msg_;
        fail(last_code_,
             last_msg_.isEmpty() ? QStringLiteral("file-asr submit failed") : last_msg_);
        return;
    }

    KorvanaTransResult r;
    QString msg;
    const int code = fetchAndParse(tts, token, &r, &msg);
    if (code != 0) {
        fail(code, msg);
        return;
    }
    emit finished(r);
}

QString KorvanaFileAsr::waitForToken() {
    if (!provider_) {
        return QString();
    }
    QString token = provider_->token();
    if (!token.isEmpty()) {
        return token;
    }
    // Both lambdas have the loop as their context, so they run on this thread even when the
    // provider emits from another one, and token and done need no lock. done is needed besides
    // quit(), because a quit() before exec() has no effect.
    QEventLoop loop;
    bool done = false;
    const auto onReady =
        connect(provider_, &KorvanaTokenProvider::tokenReady, &loop, [&](const QString& t) {
            token = t;
            done = true;
            loop.quit();
        });
    const auto onFailed = connect(provider_, &KorvanaTokenProvider::tokenFailed, &loop, [&] {
        done = true;
        loop.quit();
    });

    // Runs here unless another thread is refreshing; then that refresh's signal ends the wait.
    provider_->requestRefresh();
    if (!done && token.isEmpty()) {
        // A refresh may have finished between the first look and the connections above.
        token = provider_->token();
        done = !token.isEmpty();
    }
    if (!done && !cancelled_->load()) {
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(timings_.tokenWaitMs);
        loop.exec();
    }
    disconnect(onReady);
    disconnect(onFailed);
    return cancelled_->load() ? QString() : token;
}

void KorvanaFileAsr::applyAuthHeaders(QNetworkRequest* request, const QString& token,
                                      const KorvanaCredentials& c) const {
    request->setRawHeader("X-VX-Authorization", token.toUtf8());
    request->setRawHeader("X-VX-User-Id", c.userIdHeader().toUtf8());
}

KorvanaFileAsr::Wait KorvanaFileAsr::waitForReply(QNetworkReply* reply, int timeoutMs) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // A time-out of silence, not of the whole transfer: the upload of a long recording over a
    // slow link goes on as long as its bytes move.
    const auto stillMoving = [&limit, timeoutMs] { limit.start(timeoutMs); };
    connect(reply, &QNetworkReply::uploadProgress, &limit, stillMoving);
    connect(reply, &QNetworkReply::downloadProgress, &limit, stillMoving);
    // A reply that has already finished would not signal again, so the loop is entered only for
    // one still running. With a limit of 30000 ms, progress at 20 s moves the deadline to 50 s.
    if (!reply->isFinished() && !cancelled_->load()) {
        limit.start(timeoutMs);
        loop.exec();
    }
    // The reply's state decides, not what ended the loop. Done includes replies that finished with
    // a network error, so callers must also check error(). A loop that ended with neither a
    // finished reply nor a time-out was ended by the thread's quit and counts as cancelled.
    if (reply->isFinished()) {
        return Wait::Done;
    }
    reply->abort();
    return cancelled_->load() ? Wait::Cancelled : (timedOut ? Wait::TimedOut : Wait::Cancelled);
}

// Returns false when the job was cancelled before or during the pause; quitting the thread ends
// the pause early.
bool KorvanaFileAsr::sleepMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!cancelled_->load()) {
        loop.exec();
    }
    return !cancelled_->load();
}

QString KorvanaFileAsr::postFileAsr(const QByteArray& pcm, const QString& fileName,
                                    const QString& lanid, int mp, const QString& token) {
    auto multi = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart filePart =
        formPart(QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName), pcm);
    filePart.setHeader(QNetworkRequest::ContentTypeHeader,
                       QStringLiteral("application/octet-stream"));
    multi->append(filePart);
    multi->append(formPart(QStringLiteral("form-data; name=\"lanid\""), lanid.toUtf8()));
    multi->append(formPart(QStringLiteral("form-data; name=\"mp\""), QByteArray::number(mp)));

    QNetworkRequest request(QUrl(credentials_.fileHost + QStringLiteral("/v1/voice/voicetotext")));
    applyAuthHeaders(&request, token, credentials_);
    std::unique_ptr<QNetworkReply> reply(network_->post(request, multi.get()));
    const Wait wait = waitForReply(reply.get(), timings_.uploadTimeoutMs);

    if (wait != Wait::Done || reply->error() != QNetworkReply::NoError) {
        last_code_ = kTransportFailedCode;
        last_msg_ = wait == Wait::TimedOut    ? QStringLiteral("upload timed out")
                    : wait == Wait::Cancelled ? QStringLiteral("cancelled")
                                              : loggableError(reply->errorString(), reply->url());
        qWarning() << "Korvana file-asr upload transport failed:" << last_msg_;
        return QString();
    }
    const QByteArray body = reply->readAll();
    qInfo() << "file Asr json:" << body;
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue codeValue = object.value(QStringLiteral("code"));
    const int code = codeValue.isDouble() ? codeValue.toInt() : -1;
    if (code != 0) {
        last_code_ = code;
        last_msg_ = object.value(QStringLiteral("msg")).toString();
        qWarning() << "Korvana file-asr rejected: code=" << code << "msg=" << last_msg_;
        return QString();
    }
    const QString tts =
        object.value(QStringLiteral("data")).toObject().value(QStringLiteral("tts")).toString();
    if (tts.isEmpty()) {
        last_code_ = -6;
        last_msg_ = QStringLiteral("empty tts");
    }
    return tts;
}

bool KorvanaFileAsr::isPendingPage(const QByteArray& body) {
    // Leading blanks count towards the 20 bytes, and case is ignored: "\n<!DOCTYPE html>" is
    // recognised.
    const QByteArray head = body.left(20).trimmed().toLower();
    return head.startsWith("<!doctype") || head.startsWith("<html");
}

// Lines that are blank, not JSON objects or empty objects are skipped. result is written only on
// success, so a failed parse leaves the caller's value as it was.
bool KorvanaFileAsr::parseTranscript(QByteArray body, KorvanaTransResult* result) {
    if (body.startsWith("\xEF\xBB\xBF")) {
        body.remove(0, 3);
    }
    KorvanaTransResult r;
    bool anyText = false;
    for (const QByteArray& rawLine : body.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject() || doc.object().isEmpty()) {
            continue;
        }
        const QJsonObject object = doc.object();
        anyText = anyText || object.value(QStringLiteral("text")).isString();
        // An object without "text" still adds an empty line and a segment: {"text":"a"} followed
        // by {"x":1} gives "a\n\n" and two segments.
        r.text += object.value(QStringLiteral("text")).toString() + QLatin1Char('\n');
        r.segments.append(object);
    }
    if (!anyText) {
        return false;
    }
    *result = r;
    return true;
}

int KorvanaFileAsr::fetchAndParse(const QString& tts, const QString& token,
                                  KorvanaTransResult* result, QString* msg) {
    const QUrl url(credentials_.fileHost + QStringLiteral("/VoiceTransTts/") + tts);
    QNetworkRequest request(url);
    applyAuthHeaders(&request, token, provider_ ? provider_->credentials() : credentials_);

    QByteArray body;
    bool ready = false;
    for (int attempt = 0; attempt < timings_.maxPolls && !cancelled_->load(); ++attempt) {
        std::unique_ptr<QNetworkReply> reply(network_->get(request));
        const Wait wait = waitForReply(reply.get(), timings_.pollTimeoutMs);
        if (wait == Wait::Cancelled) {
            break;
        }
        if (wait == Wait::Done && reply->error() == QNetworkReply::NoError) {
            body = reply->readAll();
            if (!body.isEmpty() && !isPendingPage(body)) {
                qInfo() << "fetchAndParse for:" << attempt;
                ready = true;
                break;
            }
        }
        if (attempt + 1 < timings_.maxPolls && !sleepMs(timings_.pollIntervalMs)) {
            break;
        }
    }
    if (cancelled_->load()) {
        *msg = QStringLiteral("cancelled");
        return kCancelledCode;
    }
    if (!ready) {
        qWarning() << "Korvana file-asr text fetch empty after retries:" << loggableUrl(url);
        *msg = QStringLiteral("text fetch empty");
        return -7;
    }
    if (!parseTranscript(body, result)) {
        qWarning() << "Korvana file-asr transcript reply unreadable, bytes:" << body.size();
        *msg = QStringLiteral("text fetch empty");
        return -7;
    }
    qInfo() << "Korvana file-asr parsed segments=" << result->segments.size();
    return 0;
}
