#include "updater/downloader.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/download_url_policy.h"
#include "core/loggable_url.h"
#include "kits/platform/file_mode.h"
#include "kits/platform/private_folder.h"

// Shared by all instances. It is set when the user confirms the cancel question and cleared by
// startDownloads; failDownload reads it to choose its message.
bool Downloader::cancelled_ = false;

namespace {

// A download fails when no byte has come for this long (a stalled server or connection).
constexpr int kTransferTimeoutMs = 30000;
// Release hosts may move files; a longer chain is taken for a loop.
constexpr int kMaxRedirects = 5;

// Tells whether a name can stand as a single path segment. Percent-decoding can bring in
// characters that the raw URL did not show, for instance %5C becoming a backslash, so the test
// runs on the decoded name.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

}  // namespace

// Static, so a value given to setTransferTimeout holds for requests that any instance makes
// afterwards; a request already sent keeps its own timeout.
int Downloader::transfer_timeout_ms_ = kTransferTimeoutMs;

Downloader::Downloader(QWidget* parent)
    : QDialog(parent), manager_(new QNetworkAccessManager(this)) {
    buildForm();
    // Esc hides the window without a close event; the updater ends all the same.
    connect(this, &QDialog::rejected, this, &Downloader::endUpdater);
}

// Disconnects before aborting, because abort emits finished at once and onFinished would then run
// on an object that is being destroyed.
Downloader::~Downloader() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

// Builds the window in code with fixed positions: the upper part ends at 10 + 126 = 136 and the
// lower one runs from 140 to 192, within the height of 200. A change to one size means checking
// the others.
void Downloader::buildForm() {
    setFixedSize(460, 200);
    setWindowTitle(tr("Update software"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* upper = new QWidget(this);
    upper->setGeometry(0, 10, 440, 126);
    auto* upperRow = new QHBoxLayout(upper);
    updater_icon_ = new QLabel(upper);
    updater_icon_->setObjectName(QStringLiteral("updater_icon"));
    updater_icon_->setFixedSize(80, 80);
    updater_icon_->setAlignment(Qt::AlignCenter);
    updater_icon_->setPixmap(QPixmap(QStringLiteral(":/res/icons/downloader.png")));
    upperRow->addWidget(updater_icon_);
    auto* column = new QVBoxLayout;
    downloadLabel_ = new QLabel(tr("下载进度"), upper);
    downloadLabel_->setObjectName(QStringLiteral("downloadLabel"));
    progressBar_ = new QProgressBar(upper);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setMinimumWidth(320);
    progressBar_->setValue(0);
    timeLabel_ = new QLabel(tr("剩余时间: 0 minutes"), upper);
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    nameLabel_ = new QLabel(tr("下载文件:"), upper);
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    column->addWidget(downloadLabel_);
    column->addWidget(progressBar_);
    column->addWidget(timeLabel_);
    column->addWidget(nameLabel_);
    upperRow->addLayout(column);

    auto* lower = new QWidget(this);
    lower->setGeometry(0, 140, 440, 52);
    auto* lowerRow = new QHBoxLayout(lower);
    lowerRow->addStretch();
    updateButton_ = new QPushButton(tr("Start update"), lower);
    updateButton_->setObjectName(QStringLiteral("updateButton"));
    // Stays disabled until completeDownload has seen the last file, so install cannot be started
    // from here with files still to come.
    updateButton_->setEnabled(false);
    stopButton_ = new QPushButton(tr("Cancel update"), lower);
    stopButton_->setObjectName(QStringLiteral("stopButton"));
    lowerRow->addWidget(updateButton_);
    lowerRow->addWidget(stopButton_);

    // Ties on_updateButton_clicked and on_stopButton_clicked to the buttons by their object names.
    // It must come after the buttons exist and are named; renaming an object without its slot
    // leaves that button dead.
    QMetaObject::connectSlotsByName(this);
}

void Downloader::setBasePath(const QString& basePath) {
    base_path_ = basePath;
}

void Downloader::setUrlList(const QStringList& urls) {
    url_list_ = urls;
}

void Downloader::setDownloadFolder(const QString& path) {
    if (QDir(path) != download_folder_) {
        download_folder_.setPath(path);
    }
}

void Downloader::setTransferTimeout(int ms) {
    transfer_timeout_ms_ = ms;
}

bool Downloader::isAcceptedUrl(const QUrl& url) {
    return isAcceptedDownloadUrl(url);
}

// Returns the decoded last path segment, or an empty string when there is no usable one, as with a
// path that ends in a slash. Callers treat empty as a refusal.
QString Downloader::urlFileName(const QUrl& url) {
    const QString name = url.fileName(QUrl::FullyDecoded);
    return isPlainName(name) ? name : QString();
}

// Appends the first 8 hex digits of the URL's SHA-1, so two URLs that both end in app.dll get
// different partial files. The result depends on the URL alone, which lets install find the file
// again without a stored name. The .part ending is what deletePartialFiles looks for.
QString Downloader::partialFileName(const QUrl& url) {
    const QByteArray tag =
        QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex().left(8);
    return urlFileName(url) + QLatin1Char('.') + QString::fromLatin1(tag) + QStringLiteral(".part");
}

// Maps a URL path to a relative path below the program folder, or to an empty string when it has
// no place there. Without a base path, /files/app/bin/tool.exe splits into five parts, the first
// one empty; parts 2 and 3 are kept and the result is app/bin/tool.exe. With the base path
// /files/app/ the rest is bin/tool.exe, which has fewer than four parts and is used as it stands.
QString Downloader::installPath(const QString& urlPath, const QString& basePath,
                                const QString& urlFileName) {
    if (!isPlainName(urlFileName)) {
        return QString();
    }
    QString path = urlPath;
    // The base path is the release's folder on the server: only a leading one is dropped.
    if (!basePath.isEmpty() && path.startsWith(basePath)) {
        path = path.mid(basePath.size());
    }
    // Empty parts are kept so that the indexes below count the one before a leading slash;
    // skipping them would shift which folder is dropped.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    const int n = parts.size();
    QString relative;
    if (n < 4) {
        relative = path;
    } else {
        QString folder;
        for (int i = 2; i <= n - 2; ++i) {
            if (!parts.at(i).isEmpty()) {
                folder += parts.at(i) + QLatin1Char('/');
            }
        }
        // The size includes the slash, so a folder part of one letter is refused:
        // /files/b/tool.exe gives "b/", which has 2 characters. No folder at all is refused here
        // too.
        if (folder.size() < 3) {
            return QString();
        }
        relative = folder + urlFileName;
    }
    // What remains must name a file below the program folder.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ||
        QDir::isAbsolutePath(relative) || relative.contains(QLatin1Char('\\')) ||
        relative.contains(QChar(0))) {
        return QString();
    }
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The short form above takes the path as given, so its last segment is compared with the
    // checked file name before the path is accepted.
    if (segments.isEmpty() || segments.last() != urlFileName) {
        return QString();
    }
    for (const QString& segment : segments) {
        if (segment == QLatin1String("..") || segment == QLatin1String(".")) {
            return QString();
        }
    }
    return segments.join(QLatin1Char('/'));
}

QString Downloader::partialPath(int index) const {
    return download_folder_.absoluteFilePath(partialFileName(QUrl(url_list_.value(index))));
}

QString Downloader::targetPath(int index) const {
    const QUrl url(url_list_.value(index));
    const QString relative =
        installPath(url.path(QUrl::FullyDecoded), base_path_, urlFileName(url));
    return relative.isEmpty() ? QString()
                              : QDir::cleanPath(download_folder_.absoluteFilePath(relative));
}

void Downloader::startDownloads() {
    // A second updater in the same folder would delete the first one's partial files and start
    // them anew, and the first would then install the half it finds: the second one leaves.
    const QString folder = download_folder_.absolutePath();
    switch (folder_lock_.tryLock(folder)) {
        case FolderLock::Result::Acquired:
            break;
        case FolderLock::Result::HeldElsewhere:
            qWarning().noquote() << "Another update of" << folder
                                 << "is running: this one ends and leaves its files alone";
            showFailure(
                tr("Another software update is already running. Please wait until it has "
                   "finished."));
            return;
        case FolderLock::Result::Failed:
            qWarning().noquote() << "Updating" << folder
                                 << "without the guard against a second updater:"
                                 << folder_lock_.errorString();
            break;
    }
    holds_folder_ = true;

    for (int i = 0; i < url_list_.size(); ++i) {
        const QUrl url(url_list_.at(i));
        if (!urlFileName(url).isEmpty()) {
            QFile::remove(partialPath(i));
        }
    }
    cancelled_ = false;
    updateButton_->setEnabled(false);

    // Every file must come from an accepted source and have a place below the program folder
    // before anything is fetched.
    for (const QString& text : url_list_) {
        const QUrl url(text);
        QString reason;
        if (!isAcceptedUrl(url)) {
            reason = QStringLiteral("only https, or http to this computer, is accepted");
        } else if (urlFileName(url).isEmpty()) {
            reason = QStringLiteral("the URL names no file");
        } else if (installPath(url.path(QUrl::FullyDecoded), base_path_, urlFileName(url))
                       .isEmpty()) {
            reason = QStringLiteral("its path has no place in the program folder");
        }
        if (!reason.isEmpty()) {
            qWarning() << "Refusing download" << loggableUrl(url) << ":" << reason;
            showFailure(tr("The software update failed. Please check the network"));
            return;
        }
    }
    if (url_list_.isEmpty()) {
        qWarning() << "No file to download";
        showFailure(tr("The software update failed. Please check the network"));
        return;
    }
    startDownload(0);
}

void Downloader::startDownload(int index) {
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    finished_ = index;
    const QUrl url(url_list_.at(index));
    setFileName(urlFileName(url));

    part_file_.close();
    written_ = 0;
    write_failed_ = false;
    // The download is made for this user alone, and where it is to replace a file it takes
    // that file's mode before its first byte: it is never more open than what it replaces. A
    // new file gets its own mode once its first bytes are known (install).
    part_path_ = partialPath(index);
    QFile::remove(part_path_);
    QString error;
    if (!PrivateFolder::createFile(part_path_, part_file_, &error)) {
        qWarning().noquote() << error;
        showFailure(tr("The software update failed. Please try again."));
        return;
    }
    const int kept = FileMode::ofExisting(targetPath(index));
    if (kept >= 0 && !FileMode::set(part_file_.handle(), static_cast<unsigned>(kept), &error)) {
        qWarning().noquote() << "Cannot give" << part_path_
                             << "the mode of the file it replaces:" << error;
        part_file_.close();
        QFile::remove(part_path_);
        showFailure(tr("The software update failed. Please try again."));
        return;
    }

    redirects_ = 0;
    sendRequest(url);
    if (index > 0) {
        connect(manager_, &QNetworkAccessManager::finished, this, &Downloader::OnNetNamagerFinished,
                Qt::UniqueConnection);
    }
    retranslateTimeLabel();
}

QNetworkRequest Downloader::fileRequest(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed here, not by the network layer, so that every hop is held to the
    // rule of the first URL (onFinished); the length is compared with what arrives, so the body
    // must come as it is stored.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transfer_timeout_ms_);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Replaces reply_ without releasing the old one, so callers must have called releaseReply before
// or hold no reply. Redirect hops come through here as well and get the same handlers.
void Downloader::sendRequest(const QUrl& url) {
    reply_ = manager_->get(fileRequest(url));
    connect(reply_, &QNetworkReply::metaDataChanged, this, &Downloader::OnMetaDataChanged);
    connect(reply_, &QNetworkReply::downloadProgress, this, &Downloader::OnUpdateProgress);
    connect(reply_, &QNetworkReply::finished, this, &Downloader::onFinished);
    // Progress signals are throttled by the network layer; bytes go to disk as they arrive.
    connect(reply_, &QNetworkReply::readyRead, this, &Downloader::writeReadyBytes);
}

bool Downloader::isRedirect() const {
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void Downloader::followRedirect() {
    const QUrl from = reply_->url();
    const QUrl to =
        from.resolved(reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    if (redirects_ >= kMaxRedirects) {
        failDownload(QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
        return;
    }
    if (!isAcceptedUrl(to)) {
        failDownload(QStringLiteral("refused redirect to %1: only https, or http to this "
                                    "computer, is accepted")
                         .arg(loggableUrl(to)));
        return;
    }
    qDebug() << "Following redirect to" << loggableUrl(to);
    ++redirects_;
    releaseReply();
    part_file_.resize(0);
    written_ = 0;
    sendRequest(to);
}

// Shows the position in the list counting from one: with three files and finished_ at 1 it reads
// "A total of 3 tasks, Currently is the 2 task".
void Downloader::retranslateTimeLabel() {
    timeLabel_->setText(QStringLiteral("%1%2%3, %4%5%6")
                            .arg(tr("A total of "))
                            .arg(url_list_.size())
                            .arg(tr(" tasks"))
                            .arg(tr("Currently is the "))
                            .arg(finished_ + 1)
                            .arg(tr(" task")));
}

// An empty name leaves the label as it was and stores a dot, so a header without a usable name
// does not wipe the name taken from the URL.
void Downloader::setFileName(const QString& name) {
    file_name_ = name;
    if (!name.isEmpty()) {
        nameLabel_->setText(tr("Download file: ") + name);
    } else {
        file_name_ = QStringLiteral(".");
    }
}

void Downloader::OnMetaDataChanged() {
    if (!reply_ || !reply_->hasRawHeader("Content-Disposition")) {
        return;
    }
    // The server's name is shown only: the file is stored and placed by its URL.
    setFileName(dispositionFileName(reply_->rawHeader("Content-Disposition")));
}

QString Downloader::dispositionFileName(const QByteArray& header) {
    const QString value = QUrl::fromPercentEncoding(header);
    static const QRegularExpression pattern(QStringLiteral("filename=(\\S+)"));
    const QRegularExpressionMatch match = pattern.match(value);
    QString name;
    if (match.hasMatch()) {
        name = match.captured(1);
        name.remove(QLatin1Char('"'));
        name.remove(QLatin1Char(';'));
        name = QFileInfo(name.replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    }
    return name;
}

// A total of zero or less means the size is unknown, and the range 0 to 0 makes the bar show a
// busy state. Otherwise the percentage is rounded down: 1536 of 4096 bytes gives 37.
void Downloader::OnUpdateProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        progressBar_->setRange(0, 0);
        progressBar_->setValue(0);
        downloadLabel_->setText(tr("Current download progress"));
    } else {
        progressBar_->setRange(0, 100);
        progressBar_->setValue(static_cast<int>(received * 100 / total));
        calculateSizes(received, total);
    }
    // Comes last because a failed write aborts the reply, which can run the whole failure path
    // before this call returns.
    writeReadyBytes();
}

// Whole units, rounded down: 1536 bytes shows as 1 KB and 1048575 bytes as 1023 KB.
QString Downloader::sizeText(qint64 size) const {
    if (size < 1024) {
        return tr("%1 bytes").arg(size);
    }
    if (size < 1048576) {
        return tr("%1 KB").arg(size / 1024);
    }
    return tr("%1 MB").arg(size / 1048576);
}

void Downloader::calculateSizes(qint64 received, qint64 total) {
    downloadLabel_->setText(
        QStringLiteral("%1 (%2 / %3)")
            .arg(tr("Current download progress"), sizeText(received), sizeText(total)));
}

void Downloader::writeReadyBytes() {
    if (!reply_ || !reply_->isOpen()) {
        return;
    }
    const QByteArray bytes = reply_->readAll();
    // A redirect's own page is not part of the file.
    if (bytes.isEmpty() || write_failed_ || isRedirect()) {
        return;
    }
    // Flushed at once: a full disk shows here, not after the download was taken as complete.
    if (!part_file_.isOpen() || part_file_.write(bytes) != bytes.size() || !part_file_.flush()) {
        // A hole in the file would be installed as if complete: stop this download.
        qWarning() << "Cannot write" << part_path_ << ":" << part_file_.errorString();
        write_failed_ = true;
        reply_->abort();
        return;
    }
    written_ += bytes.size();
}

// Disconnects first, so that closing cannot call back into this object. Deletion is deferred
// because this often runs inside a signal of the same reply. The null pointer marks that no
// request is active.
void Downloader::releaseReply() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->close();
        reply_->deleteLater();
    }
    reply_ = nullptr;
}

void Downloader::failDownload(const QString& reason) {
    qWarning() << "Download failed" << loggableUrl(QUrl(url_list_.value(finished_))) << ":"
               << reason;
    const QString text = cancelled_ ? tr("The software update failed. Please try again.")
                                    : tr("The software update failed. Please check the network");
    part_file_.close();
    QFile::remove(part_path_);
    releaseReply();
    showFailure(text);
}

void Downloader::onFinished() {
    if (!reply_) {
        return;
    }
    writeReadyBytes();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (reply_->error() != QNetworkReply::NoError) {
        failDownload(loggableError(reply_->errorString(), reply_->url()));
        return;
    }
    if (write_failed_) {
        failDownload(QStringLiteral("the partial file could not be written"));
        return;
    }
    if (isRedirect() && reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        followRedirect();
        return;
    }
    if (status != 200) {
        failDownload(QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    // The whole file came when the announced length arrived. A body that simply ends with the
    // connection cannot be told from a dropped one.
    const bool chunked =
        reply_->rawHeader("Transfer-Encoding").toLower().contains(QByteArrayLiteral("chunked"));
    if (!announced.isValid() && !chunked) {
        failDownload(QStringLiteral("the server announced no length"));
        return;
    }
    if (announced.isValid() && !chunked && announced.toLongLong() != written_) {
        failDownload(
            QStringLiteral("received %1 of %2 bytes").arg(written_).arg(announced.toLongLong()));
        return;
    }
    if (chunked) {
        // A chunked body cut short mostly ends in an error, but when the close arrives together
        // with the last bytes of a chunk the network layer takes it for the end: ask the server
        // whether anything lies beyond what came.
        startLengthCheck();
        return;
    }
    completeDownload();
}

// Asks for the bytes after those received, at the URL that delivered the file after any redirects.
// After 5000 bytes the header is "bytes=5000-": status 206 means there is more, 416 that nothing
// lies there. The partial file stays closed to this reply, as its readyRead is not connected.
void Downloader::startLengthCheck() {
    const QUrl url = reply_->url();
    releaseReply();
    check_status_ = 0;
    check_total_ = -1;
    QNetworkRequest request = fileRequest(url);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(written_) + "-");
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &Downloader::onLengthCheckMetaData);
    connect(reply_, &QNetworkReply::finished, this, &Downloader::onLengthCheckFinished);
}

// Records the status once. onLengthCheckFinished calls it again in case the signal brought no
// status, and the test for a nonzero status makes that repeat harmless.
void Downloader::onLengthCheckMetaData() {
    if (!reply_ || check_status_ != 0) {
        return;
    }
    check_status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (check_status_ == 416) {
        // "bytes */<size>": nothing lies at or beyond the offset asked for.
        const QByteArray range = reply_->rawHeader("Content-Range").trimmed();
        if (range.startsWith("bytes */")) {
            bool ok = false;
            const qint64 total = range.mid(8).toLongLong(&ok);
            check_total_ = ok ? total : -1;
        }
    } else if (check_status_ != 0) {
        // The answer's status says it all; its body is not needed.
        reply_->abort();
    }
}

void Downloader::onLengthCheckFinished() {
    if (!reply_) {
        return;
    }
    onLengthCheckMetaData();
    if (cancelled_) {
        failDownload(QStringLiteral("cancelled"));
    } else if (check_status_ == 0) {
        failDownload(QStringLiteral("no answer to the length check: ") +
                     loggableError(reply_->errorString(), reply_->url()));
    } else if (check_status_ == 206) {
        failDownload(QStringLiteral("the chunked body ended after %1 bytes, before the file's end")
                         .arg(written_));
    } else if (check_status_ == 416 && check_total_ >= 0 && check_total_ != written_) {
        failDownload(
            QStringLiteral("received %1 bytes of a file of %2").arg(written_).arg(check_total_));
    } else {
        if (check_status_ != 416) {
            // A server without byte ranges cannot say more: the chunked end stands.
            qDebug() << "No byte ranges (HTTP status" << check_status_
                     << "): taking the chunked end for the file's end";
        }
        completeDownload();
    }
}

// Closes the finished partial file and moves on. Files are fetched strictly one at a time, since
// reply_, part_file_ and written_ serve only the current one.
void Downloader::completeDownload() {
    part_file_.close();
    releaseReply();
    finished_ += 1;
    if (finished_ < url_list_.size()) {
        startDownload(finished_);
    } else {
        updateButton_->setEnabled(true);
    }
}

void Downloader::OnNetNamagerFinished(QNetworkReply* reply) {
    Q_UNUSED(reply);
    qDebug() << "OnNetNamagerFinished = " << finished_ << file_name_;
}

// The button is disabled first, so a second click cannot start another install. installed_ is set
// before the signal, so a receiver that closes the window does not make closeEvent end the
// program.
void Downloader::on_updateButton_clicked() {
    updateButton_->setEnabled(false);
    if (!install()) {
        showFailure(tr("The software update failed. Please try again."));
        return;
    }
    installed_ = true;
    emit updateFinished(1);
}

bool Downloader::install() {
    namespace fs = std::filesystem;
    const auto nativePath = [](const QString& path) {
        return fs::path(QFile::encodeName(path).toStdString());
    };
    const QString root = QDir::cleanPath(download_folder_.absolutePath());

    struct Step {
        QString part;
        QString target;
        QString backup;  // where the replaced file waits until every file is in place
        bool replaces = false;
        bool placed = false;
    };
    std::vector<Step> steps;

    // Every target is checked before the first file moves, so that a blocked one leaves the
    // program folder as it was.
    for (int i = 0; i < url_list_.size(); ++i) {
        const QUrl url(url_list_.at(i));
        Step step;
        step.part = partialPath(i);
        step.target = targetPath(i);
        if (!url.isValid() || step.target.isEmpty() || !QFileInfo::exists(step.part)) {
            qWarning() << "Nothing to install for" << loggableUrl(url);
            return false;
        }
        std::error_code error;
        const fs::file_status status = fs::symlink_status(nativePath(step.target), error);
        if (fs::is_directory(status)) {
            qWarning() << "A folder stands where" << step.target << "goes";
            return false;
        }
        step.replaces = fs::exists(status);
        // Each folder on the way is a folder or still to be made; the deepest one that exists
        // must take the new file or the new folders.
        QString folder = QFileInfo(step.target).absolutePath();
        while (!QFileInfo(folder).exists() && folder.size() > root.size()) {
            folder = QFileInfo(folder).absolutePath();
        }
        const QFileInfo existing(folder);
        if (!existing.isDir() || !existing.isWritable()) {
            qWarning() << "Cannot place" << step.target << ":" << folder
                       << "is not a writable folder";
            return false;
        }
        step.backup = step.target + QStringLiteral(".") +
                      QString::fromLatin1(
                          QCryptographicHash::hash(step.part.toUtf8(), QCryptographicHash::Sha1)
                              .toHex()
                              .left(8)) +
                      QStringLiteral(".old");
        steps.push_back(step);
    }

    // Each download takes the mode it must have in its place (a file may have come or gone or
    // changed its mode there since the download began) before the first file moves, so that a
    // mode that cannot be set leaves everything as it was.
    for (const Step& step : steps) {
        QString error;
        if (!FileMode::setForPlace(step.part, step.target, &error)) {
            qWarning().noquote() << "Cannot install" << step.target << ":" << error;
            return false;
        }
    }

    QStringList createdFolders;
    const auto rollBack = [&] {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            std::error_code error;
            if (it->placed) {
                // The new file goes back to its partial file; the download stays for a retry.
                fs::rename(nativePath(it->target), nativePath(it->part), error);
                if (error) {
                    fs::remove(nativePath(it->target), error);
                }
            }
            if (it->replaces && QFileInfo::exists(it->backup)) {
                fs::rename(nativePath(it->backup), nativePath(it->target), error);
                if (error) {
                    qWarning() << "Cannot put back" << it->target << "from" << it->backup << ":"
                               << QString::fromStdString(error.message());
                }
            }
        }
        for (auto it = createdFolders.crbegin(); it != createdFolders.crend(); ++it) {
            QDir().rmdir(*it);  // only when still empty
        }
    };

    for (Step& step : steps) {
        // Folders that do not exist yet, outermost first, so they can go again on a failure.
        QStringList missing;
        for (QString folder = QFileInfo(step.target).absolutePath();
             !QFileInfo::exists(folder) && folder.size() > root.size();
             folder = QFileInfo(folder).absolutePath()) {
            missing.prepend(folder);
        }
        bool made = true;
        for (const QString& folder : missing) {
            if (!QDir().mkdir(folder)) {
                made = false;
                break;
            }
            createdFolders << folder;
        }
        if (!made) {
            qWarning() << "Cannot create the folder of" << step.target;
            rollBack();
            return false;
        }
        std::error_code error;
        if (step.replaces) {
            fs::rename(nativePath(step.target), nativePath(step.backup), error);
            if (error) {
                qWarning() << "Cannot move" << step.target
                           << "aside:" << QString::fromStdString(error.message());
                rollBack();
                return false;
            }
        }
        fs::rename(nativePath(step.part), nativePath(step.target), error);
        if (error) {
            qWarning() << "Cannot put" << step.target
                       << "in place:" << QString::fromStdString(error.message());
            rollBack();
            return false;
        }
        step.placed = true;
    }
    for (const Step& step : steps) {
        if (step.replaces && !QFile::remove(step.backup)) {
            qWarning() << "Cannot remove the old file" << step.backup;
        }
    }
    return true;
}

// With no active request, before a start or after the last file, the updater ends without asking.
// Otherwise the question is shown without blocking, and the download goes on behind it.
void Downloader::on_stopButton_clicked() {
    if (!reply_ || reply_->isFinished()) {
        releaseReply();
        deletePartialFiles();
        endUpdater();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, tr("Update software"),
                                tr("Are you sure you want to cancel the software update?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        if (box->clickedButton() != box->button(QMessageBox::Yes)) {
            return;
        }
        cancelled_ = true;
        // Checked again because the reply may have finished, or another file may have begun, while
        // the question was open.
        if (reply_ && !reply_->isFinished()) {
            // The abort finishes the reply at once: its failure message ends the updater.
            reply_->abort();
            // The abort has already removed the current partial file; this clears those of files
            // completed earlier.
            deletePartialFiles();
        } else {
            releaseReply();
            deletePartialFiles();
            endUpdater();
        }
    });
    box->show();
}

// Shows one message at most: ending_ blocks later ones, including those set off while the updater
// is already ending. The call returns at once, and the updater ends when the box is closed.
void Downloader::showFailure(const QString& text) {
    if (ending_) {
        return;
    }
    ending_ = true;
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("Update software"), text, QMessageBox::Ok, this);
    box->button(QMessageBox::Ok)->setText(tr("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, &Downloader::endUpdater);
    box->show();
}

void Downloader::deletePartialFiles() {
    // The partial files of an updater that gave way belong to the one that runs.
    if (!holds_folder_ || !download_folder_.exists() || download_folder_.isEmpty()) {
        return;
    }
    const QFileInfoList files =
        download_folder_.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        qDebug() << "fileName = " << file.fileName();
        if (file.fileName().endsWith(QStringLiteral(".part"), Qt::CaseSensitive)) {
            QFile::remove(file.absoluteFilePath());
        }
    }
}

void Downloader::closeEvent(QCloseEvent* event) {
    event->accept();
    // After an install the partial files have been moved and ending the program is left to others,
    // so the window just closes.
    if (installed_) {
        return;
    }
    deletePartialFiles();
    endUpdater();
}

// The exit code is 0 after a failure or a cancel too, so it tells a caller nothing about the
// result. The timer hangs on the application object, so the exit still happens if this dialog is
// deleted first.
void Downloader::endUpdater() {
    ending_ = true;
    // Queued, so that it also ends a process whose event loop has not started yet.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}
