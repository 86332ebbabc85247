/*
 * Wraps one engine download so that it stays readable after the engine's item is gone. Getters ask
 * the live item while item_ points to it and otherwise return what remember last copied, so
 * whoever watches the download has to call remember on each change. start settles the target
 * folder and name before it accepts the item, and turns to cancel when the dialog is dismissed or
 * the folder cannot be made.
 */
#include "kits/qcefview/qcefdownloaditem.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include "kits/qcefview/qcefcontext.h"

// The suggested name is taken now, before start can rename the item; start and fullPath build on
// it later.
QCefDownloadItem::QCefDownloadItem(QWebEngineDownloadItem* item) : item_(item) {
    if (item) {
        id_ = item->id();
        original_url_ = item->url().toString();
        suggested_name_ = item->downloadFileName();
        remember();
    }
}

void QCefDownloadItem::remember() {
    if (!item_) {
        return;
    }
    last_url_ = item_->url().toString();
    mime_type_ = item_->mimeType();
    received_ = item_->receivedBytes();
    total_ = item_->totalBytes();
    state_ = item_->state();
    // Until the download is accepted the planned path is stored, by the same rule as in fullPath.
    last_path_ = state_ == QWebEngineDownloadItem::DownloadRequested
                     ? defaultFolder() + QLatin1Char('/') + suggested_name_
                     : QDir(item_->downloadDirectory()).filePath(item_->downloadFileName());
}

// A storage path /a/b gives /a/b/downloads; an empty one gives qcefview/downloads below the
// temporary folder. Nothing is created here, that is left to start.
QString QCefDownloadItem::defaultFolder() {
    // A folder of the browser's own storage rather than the user's downloads folder: the
    // program moves finished files to the downloads folder itself and names them there.
    QWebEngineProfile* profile = QCefContext::instance() ? QCefContext::instance()->profile()
                                                         : QWebEngineProfile::defaultProfile();
    QString base = profile ? profile->persistentStoragePath() : QString();
    if (base.isEmpty()) {
        base = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
               QStringLiteral("/qcefview");
    }
    return base + QStringLiteral("/downloads");
}

quint32 QCefDownloadItem::id() const {
    return id_;
}

QString QCefDownloadItem::url() const {
    return item_ ? item_->url().toString() : last_url_;
}

QString QCefDownloadItem::originalUrl() const {
    return original_url_;
}

QString QCefDownloadItem::suggestedFileName() const {
    return suggested_name_;
}

QString QCefDownloadItem::mimeType() const {
    return item_ ? item_->mimeType() : mime_type_;
}

QString QCefDownloadItem::fullPath() const {
    if (!item_) {
        return last_path_;
    }
    if (!isStarted()) {
        return defaultFolder() + QLatin1Char('/') + suggested_name_;
    }
    return QDir(item_->downloadDirectory()).filePath(item_->downloadFileName());
}

qint64 QCefDownloadItem::receivedBytes() const {
    return item_ ? item_->receivedBytes() : received_;
}

qint64 QCefDownloadItem::totalBytes() const {
    return item_ ? item_->totalBytes() : total_;
}

int QCefDownloadItem::percentComplete() const {
    const qint64 total = totalBytes();
    // Tested before the size, so a finished download of unknown size gives 100 and not -1.
    if (isComplete()) {
        return 100;
    }
    if (total <= 0) {
        return -1;
    }
    // Multiplying first keeps the integer division useful: 50 of 200 bytes is 5000 / 200 = 25, and
    // 199 of 200 rounds down to 99.
    return static_cast<int>(receivedBytes() * 100 / total);
}

int QCefDownloadItem::state() const {
    return item_ ? item_->state() : state_;
}

// A download cancelled before start also counts as started, which makes a later start do nothing.
bool QCefDownloadItem::isStarted() const {
    return state() != QWebEngineDownloadItem::DownloadRequested;
}

bool QCefDownloadItem::isInProgress() const {
    return state() == QWebEngineDownloadItem::DownloadInProgress;
}

bool QCefDownloadItem::isComplete() const {
    return state() == QWebEngineDownloadItem::DownloadCompleted;
}

// The last test covers a cancel whose result was never recorded because the item had gone; a
// completed download stays completed.
bool QCefDownloadItem::isCanceled() const {
    const int current = state();
    return current == QWebEngineDownloadItem::DownloadCancelled ||
           current == QWebEngineDownloadItem::DownloadInterrupted ||
           (!item_ && cancel_requested_ && current != QWebEngineDownloadItem::DownloadCompleted);
}

void QCefDownloadItem::start(const QString& path, bool useDefaultDialog) {
    if (!item_ || isStarted()) {
        return;
    }
    QString target = path;
    if (target.isEmpty()) {
        target = QDir(defaultFolder()).filePath(suggested_name_);
        if (useDefaultDialog) {
            target = QFileDialog::getSaveFileName(nullptr, QObject::tr("Save File"), target);
            if (target.isEmpty()) {
                cancel();
                return;
            }
        }
    } else if (QFileInfo(target).isDir()) {
        // Only an existing folder gets here. A path to a missing folder is taken as the file's own
        // name.
        target = QDir(target).filePath(suggested_name_);
    }
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath())) {
        qWarning().noquote() << "QCefView: cannot create the download folder"
                             << info.absolutePath();
        cancel();
        return;
    }
    // Folder and name have no effect once the item is accepted, so both come before accept.
    item_->setDownloadDirectory(info.absolutePath());
    item_->setDownloadFileName(info.fileName());
    item_->accept();
    remember();
}

void QCefDownloadItem::cancel() {
    cancel_requested_ = true;
    if (item_) {
        item_->cancel();
        remember();
    }
}
