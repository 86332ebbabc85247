// What the pages hand over to keep: text and pictures for the clipboard, documents behind a URL
// and data URLs saved where the user says, and the images of one request bundled into an
// archive. Browser downloads of the views are the registry's (web/download_registry.h).

#include <QtGui/private/qzipwriter_p.h>
#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include "core/loggable_url.h"
#include "kits/platform/private_folder.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"
#include "web/download_registry.h"
#include "web/work_folder.h"

namespace {

// Seventeen digits, down to the millisecond. The stamp names saved files and also identifies the
// current image list.
const char kStampFormat[] = "yyyyMMddhhmmsszzz";
const char kImageSeparator[] = "@@@##";
// Requests of one image list are spaced out so the image host is not hit all at once.
constexpr int kImageRequestSpacingMs = 200;
// These dynamic properties travel on the reply: they are set right after the request is made and
// read back when its finished handler runs.
const char kSuffixProperty[] = "zephrinSuffix";
const char kIndexProperty[] = "zephrinIndex";

QString desktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

bool isWebAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "cannot write" << path << "-" << file.errorString();
        return false;
    }
    return file.write(bytes) == bytes.size();
}

// Files of the work folder are always new ones of this user's: nothing already there, a link
// least of all, is written through or replaced.
bool writeNew(const QString& path, const QByteArray& bytes) {
    QFile file;
    QString error;
    if (!PrivateFolder::createFile(path, file, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        qWarning() << "cannot write" << path << "-" << file.errorString();
        return false;
    }
    return true;
}

// Whether anything, a dangling link included, already has that name.
bool nameTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

// With one manager for each purpose, a handler knows what its reply is for without looking at it.
// This has to run before sendDownloadData, which relies on the managers being there.
void AIMain::setupDownloads() {
    copy_image_manager_ = factory_->createNetworkManager(this);
    synthesis_manager_ = factory_->createNetworkManager(this);
    download_manager_ = factory_->createNetworkManager(this);
    connect(copy_image_manager_, &QNetworkAccessManager::finished, this,
            &AIMain::onDownloadImgCopyFinished);
    connect(synthesis_manager_, &QNetworkAccessManager::finished, this,
            &AIMain::onDownloadImgFinished);
    connect(download_manager_, &QNetworkAccessManager::finished, this, &AIMain::onDownloadFinished);
}

void AIMain::cancelDownloads() {
    for (QNetworkAccessManager* manager :
         {copy_image_manager_, synthesis_manager_, download_manager_}) {
        if (!manager) {
            continue;
        }
        // Replies are children of their manager, and findChildren returns a separate list that the
        // loop can walk while replies finish. An aborted reply still reaches its handler, but with
        // an error, so the handler returns before it saves anything or opens a dialog.
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
            if (reply->isRunning()) {
                reply->abort();
            }
        }
    }
    // Image requests not sent yet belong to no request any more.
    synthesis_stamp_.clear();
    DownloadRegistry::instance().cancelAll();
}

void AIMain::sendDownloadData(const QString& type, const QString& content) {
    if (type.isEmpty() || content.isEmpty()) {
        return;
    }
    if (type.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0) {
        QGuiApplication::clipboard()->setText(content);
    } else if (type.compare(QLatin1String("imgCopy"), Qt::CaseInsensitive) == 0) {
        if (isWebAddress(content)) {
            copy_image_manager_->get(QNetworkRequest(QUrl(content)));
        }
    } else if (type.compare(QLatin1String("imgSynthesis"), Qt::CaseInsensitive) == 0) {
        synthesis_stamp_ = QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));
        const QStringList parts = content.split(QLatin1String(kImageSeparator));
        synthesis_total_ = parts.size();
        synthesis_saved_ = 0;
        int sent = 0;
        for (int i = 0; i < parts.size(); ++i) {
            if (!parts.at(i).startsWith(QLatin1String("https://"))) {
                continue;
            }
            // Spaced out from the event loop rather than by sleeping on the GUI thread.
            const QString stamp = synthesis_stamp_;
            const QString url = parts.at(i);
            // Three addresses go out after 0, 200 and 400 ms. The lambda holds copies because
            // parts is gone by then, and this as the context drops the timer if the window is
            // destroyed first.
            QTimer::singleShot(sent * kImageRequestSpacingMs, this, [this, stamp, url, i] {
                // A new list or cancelDownloads changes the stamp, so requests still waiting under
                // an older one are not sent.
                if (stamp == synthesis_stamp_) {
                    requestSynthesisPart(url, i);
                }
            });
            ++sent;
        }
    } else if (type.compare(QLatin1String("ocr"), Qt::CaseInsensitive) == 0 ||
               type.compare(QLatin1String("upload"), Qt::CaseInsensitive) == 0) {
        if (!isWebAddress(content)) {
            return;
        }
        // For an address ending in report.docx?id=7 the suffix is docx?id=7, which splits into
        // docx, id and 7, and the first piece is kept. Without a dot after the last slash there is
        // no suffix, and nothing is requested.
        const QStringList pieces = QFileInfo(content).suffix().split(
            QRegularExpression(QStringLiteral("[?=&]")), Qt::SkipEmptyParts);
        if (pieces.isEmpty()) {
            return;
        }
        // Each download carries its own suffix, so two documents requested close together are
        // each saved with theirs.
        QNetworkReply* reply = download_manager_->get(QNetworkRequest(QUrl(content)));
        reply->setProperty(kSuffixProperty, pieces.first());
    }
}

void AIMain::requestSynthesisPart(const QString& url, int index) {
    QNetworkReply* reply = synthesis_manager_->get(QNetworkRequest(QUrl(url)));
    reply->setProperty(kIndexProperty, index);
}

void AIMain::onDownloadImgCopyFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        return;
    }
    const QImage image = QImage::fromData(body);
    if (image.isNull()) {
        // What the user had copied stays rather than being replaced by nothing.
        qWarning() << "imgCopy: not a picture:" << loggableUrl(reply->url());
        return;
    }
    QGuiApplication::clipboard()->setImage(image);
}

void AIMain::onDownloadImgFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        return;
    }
    const QString work = WorkFolder::prepare();
    if (work.isEmpty()) {
        return;
    }
    // Numbered by the image's place in its list, so no image of the archive replaces another.
    int n = reply->property(kIndexProperty).toInt() + 1;
    QString file;
    do {
        file = QStringLiteral("%1/%2%3%4.png")
                   .arg(work, QStringLiteral("AI-"), synthesis_stamp_, QString::number(n));
        n += qMax(1, synthesis_total_);
    } while (nameTaken(file));
    if (!writeNew(file, reply->readAll())) {
        return;
    }
    ++synthesis_saved_;
    if (synthesis_saved_ == synthesis_total_) {
        saveSynthesisZip(synthesis_stamp_);
    }
}

void AIMain::onDownloadFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const QString suffix = reply->property(kSuffixProperty).toString();
    const QString tail = QStringLiteral("(*.") + suffix + QLatin1Char(')');
    QString filter = QStringLiteral("All files (*.*)");
    // The prefix tests take in longer forms too: docx gives the filter Doc(*.docx). A suffix of
    // another kind keeps the filter for all files.
    if (suffix.startsWith(QLatin1String("doc"))) {
        filter = QStringLiteral("Doc") + tail;
    } else if (suffix.startsWith(QLatin1String("ppt"))) {
        filter = QStringLiteral("PowerPoint") + tail;
    } else if (suffix.startsWith(QLatin1String("xls"))) {
        filter = QStringLiteral("Excel") + tail;
    } else if (suffix.startsWith(QLatin1String("pdf"))) {
        filter = QStringLiteral("PDF") + tail;
    } else if (suffix.startsWith(QLatin1String("zip"))) {
        filter = QStringLiteral("Zip") + tail;
    }
    saveReplyToFile(reply, QLatin1Char('.') + suffix, filter);
}

void AIMain::saveReplyToFile(QNetworkReply* reply, const QString& ext, const QString& filter) {
    const QString name = QDateTime::currentDateTime().toString(QLatin1String(kStampFormat)) + ext;
    if (reply->error() != QNetworkReply::NoError) {
        return;
    }
    QString path = factory_->saveFileName(this, tr("Save File"),
                                          desktopFolder() + QLatin1Char('/') + name, filter);
    if (path.isEmpty()) {
        // Cancelled: the document is still kept, in the work folder.
        const QString work = WorkFolder::prepare();
        if (!work.isEmpty()) {
            writeNew(work + QLatin1Char('/') + name, reply->readAll());
        }
        return;
    }
    if (!path.endsWith(ext)) {
        broadcastMainEvent(QStringLiteral("ErrorFileFormatTips"),
                           tr("Changing the file extension will make the file unusable."));
        return;
    }
    writeWhole(path, reply->readAll());
}

QStringList AIMain::findFiles(const QString& folder, const QString& text) {
    QStringList found;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // The text is looked for in the whole path, folder included, and an empty text matches
        // every file.
        if ((text.isEmpty() || path.contains(text)) && !found.contains(path)) {
            found << path;
        }
    }
    return found;
}

void AIMain::saveSynthesisZip(const QString& stamp) {
    const QString base = QStringLiteral("AI-") + stamp;
    const QString zipName = base + QStringLiteral(".zip");
    const QString work = WorkFolder::prepare();
    if (work.isEmpty()) {
        return;
    }
    const QStringList files = findFiles(work, base);
    if (files.isEmpty()) {
        return;
    }
    const QString archive = work + QLatin1Char('/') + zipName;
    {
        QFile output;
        QString error;
        if (!PrivateFolder::createFile(archive, output, &error)) {
            qWarning().noquote() << "cannot write the image archive:" << error;
            return;
        }
        QZipWriter writer(&output);
        writer.setCompressionPolicy(QZipWriter::AutoCompress);
        for (const QString& path : files) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                writer.addFile(QFileInfo(path).fileName(), file.readAll());
            }
        }
        writer.close();
        if (writer.status() != QZipWriter::NoError) {
            qWarning() << "cannot write the image archive" << archive;
            return;
        }
    }
    if (!QFileInfo::exists(archive)) {
        return;
    }
    QString path =
        factory_->saveFileName(this, tr("Save File"), desktopFolder() + QLatin1Char('/') + zipName,
                               QStringLiteral("zip(*.zip)"));
    if (path.isEmpty() ||
        QFileInfo(path).absoluteFilePath() == QFileInfo(archive).absoluteFilePath()) {
        return;  // cancelled: the archive stays in the work folder
    }
    // The dialog has asked whether to replace an existing file.
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
    // Written anew rather than copied: a copy would carry the work folder's private mode to
    // the file the user chose, which gets the mode of any other file the user saves.
    QFile source(archive);
    if (!source.open(QIODevice::ReadOnly) || !writeWhole(path, source.readAll())) {
        qWarning() << "cannot save the image archive as" << path;
        factory_->showWarning(this, tr("Save File"),
                              tr("The archive could not be saved as %1.").arg(path));
    }
}

void AIMain::sendDownloadBase64(const QString& strName, const QString& strSuffix,
                                const QString& strBase64) {
    // A data URL such as data:image/png;base64,AAAA splits into its header and the encoded bytes,
    // and only the second part is decoded. Any other number of commas ends the request before the
    // dialog opens.
    const QStringList parts = strBase64.split(QLatin1Char(','));
    if (parts.size() != 2) {
        return;
    }
    const QString path = factory_->saveFileName(
        this, tr("Save File"),
        desktopFolder() + QLatin1Char('/') + strName + QLatin1Char('.') + strSuffix,
        QStringLiteral("*.") + strSuffix);
    if (path.isEmpty()) {
        return;
    }
    writeWhole(path, QByteArray::fromBase64(parts.at(1).toLatin1()));
}
