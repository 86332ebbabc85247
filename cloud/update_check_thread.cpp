#include "cloud/update_check_thread.h"

#include <QDebug>
#include <QJsonArray>
#include <QUrl>

#include "cloud/secret_mask.h"
#include "core/constants.h"
#include "core/download_url_policy.h"

UpdateCheckThread::UpdateCheckThread(QObject* parent) : QObject(parent) {}

UpdateCheckThread::~UpdateCheckThread() = default;

void UpdateCheckThread::parseUpgradeConfig(const QJsonObject& data) {
    const QString platformKey = QLatin1String(constants::kPlatform);
    if (!data.contains(platformKey)) {
        emit updateInfoChecked(false, false, false, QString(), QString());
        return;
    }
    const QJsonObject win = data.value(platformKey).toObject();
    if (win.isEmpty()) {
        qWarning().noquote() << "no upgrade url config: " + platformKey;
        emit updateInfoChecked(false, false, false, QString(), QString());
        return;
    }
    const QString version = win.value(QLatin1String("latestVersion")).toString();
    const QString changelog = win.value(QLatin1String("changelog")).toString();
    const bool mandatory = win.value(QLatin1String("mandatory")).toBool(false);
    qInfo().noquote() << QStringLiteral("version: ") + QLatin1String(constants::kAppVersion) +
                             QStringLiteral(",lastVerison: ") + version +
                             QStringLiteral("\nchangelog: ") + changelog +
                             QStringLiteral("\nmandatory: ") +
                             (mandatory ? QStringLiteral("true") : QStringLiteral("false"));

    download_urls_.clear();
    for (const QJsonValue& value : win.value(QLatin1String("downloadUrl")).toArray()) {
        const QString url = value.toString();
        // The updater downloads and installs whatever it is given: only a transport that proves
        // the server is accepted, or plain http to this computer (a local test server).
        if (!isAcceptedDownloadUrl(url)) {
            qWarning().noquote() << "download url dropped, not https: " + loggableUrl(QUrl(url));
            continue;
        }
        download_urls_.append(url);
    }

    const bool needUpdate = isNewerVersion(version) || mandatory;
    emit updateInfoChecked(true, needUpdate, mandatory, version, changelog);
}

// Compares numerically from the left, and the first differing part decides: 1.10.0 is newer than
// 1.9.9 because 10 > 9. Equal versions, or ones without exactly three numeric parts, give false.
bool UpdateCheckThread::isNewerVersion(const QString& latest) {
    const QStringList offered = latest.split(QLatin1Char('.'));
    const QStringList own = QString::fromLatin1(constants::kAppVersion).split(QLatin1Char('.'));
    if (offered.size() != 3 || own.size() != 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        bool offeredOk = false;
        bool ownOk = false;
        const qlonglong offeredPart = offered.at(i).toLongLong(&offeredOk, 10);
        const qlonglong ownPart = own.at(i).toLongLong(&ownOk, 10);
        if (!offeredOk || !ownOk) {
            return false;
        }
        if (offeredPart > ownPart) {
            return true;
        }
        // A smaller part decides as well: 0.9.20 is an older release, not an update.
        if (offeredPart < ownPart) {
            return false;
        }
    }
    return false;
}

bool UpdateCheckThread::isAcceptedDownloadUrl(const QString& url) {
    // The leading :: selects the free function, which this member's name would otherwise hide.
    // StrictMode makes a malformed address an invalid QUrl instead of repairing it.
    return ::isAcceptedDownloadUrl(QUrl(url, QUrl::StrictMode));
}
