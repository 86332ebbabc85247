#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// Turns the cloud's upgrade data into an update offer: whether a newer or a mandatory release
// exists, its version and change log, and the download URLs the updater is started with.
// Despite the name it is a plain object of the GUI thread.
class UpdateCheckThread : public QObject {
    Q_OBJECT
  public:
    explicit UpdateCheckThread(QObject* parent = nullptr);
    ~UpdateCheckThread() override;

    // Handles one set of upgrade data (the reply's "data" object).
    void parseUpgradeConfig(const QJsonObject& data);

    // Whether latest ("major.minor.patch") is newer than this program's version. A version
    // that does not have three integer parts is never newer.
    static bool isNewerVersion(const QString& latest);

    // Whether a download URL may be handed to the updater: https, or http to this computer.
    static bool isAcceptedDownloadUrl(const QString& url);

    // The download URLs of the last offer that had a usable release object.
    QStringList downloadUrls() const { return download_urls_; }

  signals:
    void updateInfoChecked(bool checkSuccess, bool needUpdate, bool mandatory,
                           QString version = QString(), QString changelog = QString());

  private:
    QStringList download_urls_;
};
