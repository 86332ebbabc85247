#pragma once

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "kits/platform/folder_lock.h"

class QCloseEvent;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QProgressBar;
class QPushButton;

// The updater's window: downloads the release's files one after the other into partial files in
// the program folder, shows which one it loads and how far it has come, and on the user's command
// puts every download in its place. Everything runs on the GUI thread.
class Downloader : public QDialog {
    Q_OBJECT

  public:
    explicit Downloader(QWidget* parent = nullptr);
    ~Downloader() override;

    void setBasePath(const QString& basePath);
    void setUrlList(const QStringList& urls);
    void setDownloadFolder(const QString& path);
    void startDownloads();

    // Where a download belongs, relative to the program folder, or an empty text when its URL
    // path would leave the program folder or cannot be placed.
    static QString installPath(const QString& urlPath, const QString& basePath,
                               const QString& urlFileName);
    // Accepted sources: https, or http to this computer.
    static bool isAcceptedUrl(const QUrl& url);
    // The last segment of the URL's path, or an empty text when it cannot name a file.
    static QString urlFileName(const QUrl& url);
    // Partial file name of a download: its file name, a tag of the whole URL (two URLs with the
    // same file name never share one), and ".part".
    static QString partialFileName(const QUrl& url);
    // The file name a Content-Disposition header's value gives ("filename=" up to the first
    // white space, percent-decoded, without quotes, semicolons or folders), or an empty text.
    static QString dispositionFileName(const QByteArray& header);
    // How long a download may go without a byte arriving before it fails. The shipped program
    // keeps the default; a test build may shorten it before the window is made.
    static void setTransferTimeout(int ms);

  signals:
    void updateFinished(int value);

  public slots:
    void setFileName(const QString& name);
    void OnMetaDataChanged();
    void OnUpdateProgress(qint64 received, qint64 total);
    void calculateSizes(qint64 received, qint64 total);
    void onFinished();
    void on_updateButton_clicked();
    void on_stopButton_clicked();
    void OnNetNamagerFinished(QNetworkReply* reply);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildForm();
    void retranslateTimeLabel();
    void startDownload(int index);
    void writeReadyBytes();
    // A request for the file's bytes as they are stored, redirects left to this class.
    static QNetworkRequest fileRequest(const QUrl& url);
    void sendRequest(const QUrl& url);
    bool isRedirect() const;
    void followRedirect();
    void startLengthCheck();
    void onLengthCheckMetaData();
    void onLengthCheckFinished();
    void completeDownload();
    bool install();
    void failDownload(const QString& reason);
    void showFailure(const QString& text);
    void releaseReply();
    void deletePartialFiles();
    void endUpdater();
    QString partialPath(int index) const;
    // Where the download at index goes, or an empty text when it has no place.
    QString targetPath(int index) const;
    QString sizeText(qint64 size) const;

    QLabel* updater_icon_ = nullptr;
    QLabel* downloadLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;

    QStringList url_list_;
    int finished_ = 0;
    QString base_path_;
    QString file_name_;
    QDir download_folder_;
    // Held from the start of the downloads to the end of the process: one updater per folder.
    FolderLock folder_lock_;
    bool holds_folder_ = false;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QFile part_file_;
    QString part_path_;  // the open partial file's (a file opened on a descriptor has no name)
    qint64 written_ = 0;
    int redirects_ = 0;
    int check_status_ = 0;  // HTTP status of the length check, 0 before its answer
    qint64 check_total_ = -1;
    bool write_failed_ = false;
    bool installed_ = false;
    bool ending_ = false;
    static bool cancelled_;
    static int transfer_timeout_ms_;
};
