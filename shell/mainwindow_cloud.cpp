// The cloud configuration: the speech-service account for the recognisers.
#include <QDebug>

#include "shell/mainwindow.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_credentials.h"
#include "web/aimain.h"

// Both page addresses are set before the speech part is looked at, so a response without a usable
// speech account still updates the pages.
void MainWindow::onMouseConfigResponsed(QString webUrl, QJsonObject data) {
    web_->setMainWebUrl(webUrl);
    web_->setAiWebUrl(webUrl);
    web_->clearLocalFallback();
    // The configuration itself is not logged: it carries the speech-service secret.
    qInfo() << "web url:  " << webUrl;
    setAsrRequestData(data);
}

void MainWindow::setAsrRequestData(const QJsonObject& data) {
    const QJsonObject config = data.value(QStringLiteral("config")).toObject();
    if (config.isEmpty()) {
        qWarning() << "setAsrRequestData: no asr_config in response, korvana credentials not "
                      "applied";
        return;
    }
    const QString channel = config.value(QStringLiteral("channel")).toString();
    if (channel != QLatin1String("morlet")) {
        qWarning() << "setAsrRequestData: unhandled channel: " << channel;
        return;
    }
    const QJsonObject account =
        config.value(QStringLiteral("%1_%2").arg("zh", "korvana_asr")).toObject();
    KorvanaCredentials credentials;
    credentials.appId = account.value(QStringLiteral("appid")).toString();
    credentials.apiKey = account.value(QStringLiteral("apikey")).toString();
    credentials.apiSecret = account.value(QStringLiteral("apisecret")).toString();
    credentials.userId = account.value(QStringLiteral("user_id")).toString();
    if (credentials.appId.isEmpty() || credentials.apiKey.isEmpty() ||
        credentials.apiSecret.isEmpty()) {
        return;
    }
    const auto replaceHost = [&account](const char* key, QString& host) {
        const QString value = account.value(QLatin1String(key)).toString();
        if (!value.isEmpty()) {
            host = value;
        }
    };
    replaceHost("auth_host", credentials.authHost);
    replaceHost("file_host", credentials.fileHost);
    replaceHost("stream_host", credentials.streamHost);
    asr_manager_->setConfig(credentials);
    // Records that waited for the account are transcribed now; the jobs wait for its token.
    resumeBackfill();
}
