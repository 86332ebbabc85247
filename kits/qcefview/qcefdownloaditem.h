#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWebEngineDownloadItem;

// One browser download, shared between the view that reported it and whoever keeps track of
// it. It is handed to QCefView's new-download hook before it starts: the hook must call start
// (or cancel) right there, otherwise the engine drops the download.
class QCefDownloadItem {
  public:
    explicit QCefDownloadItem(QWebEngineDownloadItem* item);
    QCefDownloadItem(const QCefDownloadItem&) = delete;
    QCefDownloadItem& operator=(const QCefDownloadItem&) = delete;

    quint32 id() const;
    QString url() const;
    QString originalUrl() const;
    QString suggestedFileName() const;
    QString mimeType() const;
    // The file the download is written to; the suggested name in the kit's folder until start.
    QString fullPath() const;
    qint64 receivedBytes() const;
    qint64 totalBytes() const;
    // 0 to 100, or -1 while the total size is unknown.
    int percentComplete() const;
    bool isStarted() const;
    bool isInProgress() const;
    bool isComplete() const;
    // Cancelled by the user or the program, or broken off by a network or disk failure.
    bool isCanceled() const;

    // Starts the download. An empty path stores the file in the kit's download folder under the
    // suggested name (asking the user first when useDefaultDialog is set); a folder stores it
    // there under the suggested name; anything else is the full target path.
    void start(const QString& path, bool useDefaultDialog);
    void cancel();

    // Where downloads go when started with an empty path.
    static QString defaultFolder();

  private:
    friend class QCefView;
    // Keeps what the engine last reported, for when its item is gone.
    void remember();
    int state() const;

    QPointer<QWebEngineDownloadItem> item_;
    quint32 id_ = 0;
    QString original_url_;
    QString suggested_name_;
    bool cancel_requested_ = false;
    QString last_url_;
    QString last_path_;
    QString mime_type_;
    qint64 received_ = 0;
    qint64 total_ = -1;
    int state_ = 0;
};
