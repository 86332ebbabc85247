#include "speech/record_list_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/constants.h"
#include "core/record_reply.h"

namespace {

QString cleaned(const QString& path) {
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

constexpr unsigned kMaxThreads = 8;

bool endsWithAudioSuffix(const char* name, size_t length) {
    if (length < 4) {
        return false;
    }
    const char* tail = name + length - 4;
    return strncasecmp(tail, ".mp3", 4) == 0 || strncasecmp(tail, ".wav", 4) == 0;
}

// Reads one folder's listing: its subfolders (not hidden, not links) go to subfolders, and the
// answer is whether it holds a regular file, or a link to one, named "*.mp3" or "*.wav" in any
// case (hidden files aside). Entry types come from the listing, so only links and file systems
// without them cost a stat call.
bool scanFolder(const QString& folder, std::vector<QString>* subfolders) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return false;
    }
    const int fd = ::dirfd(dir);
    bool hasAudio = false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') {  // ".", ".." and hidden entries
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_FIFO;
        }
        if (type == DT_DIR) {
            subfolders->push_back(folder + QLatin1Char('/') + QFile::decodeName(name));
            continue;
        }
        if (hasAudio || !endsWithAudioSuffix(name, std::strlen(name))) {
            continue;
        }
        if (type == DT_REG) {
            hasAudio = true;
        } else if (type == DT_LNK) {
            struct stat st {};
            hasAudio = ::fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
    }
    ::closedir(dir);
    return hasAudio;
}

// Folders still to read, shared by the threads of one walk. The walk is over when none is
// left and no thread is reading one (which could add more).
class FolderQueue {
  public:
    explicit FolderQueue(const QString& root) : pending_{root} {}

    // The next folder, or false when the walk is over.
    bool take(QString* folder) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_.empty() || reading_ == 0; });
        if (pending_.empty()) {
            return false;
        }
        *folder = std::move(pending_.back());
        pending_.pop_back();
        ++reading_;
        return true;
    }

    // Ends the read of a folder taken before, adding its subfolders.
    void done(std::vector<QString>* subfolders) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --reading_;
            for (QString& folder : *subfolders) {
                pending_.push_back(std::move(folder));
            }
        }
        subfolders->clear();
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QString> pending_;
    int reading_ = 0;
};

qint64 msecsOf(const struct statx_timestamp& t) {
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The local date-time of msecs since the epoch, as QFileInfo gives file times. Qt's own
// conversion from msecs checks the time zone twice and takes a process-wide lock; building it
// from the C library's broken-down local time checks it once. Near a clock change a local time
// can name two instants: there the result is checked and, if need be, made Qt's way.
QDateTime localDateTime(qint64 msecs) {
    const time_t seconds = static_cast<time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    struct tm local {};
    struct tm before {};
    struct tm after {};
    const time_t dayBefore = seconds - 86400;
    const time_t dayAfter = seconds + 86400;
    if (::localtime_r(&seconds, &local) && ::localtime_r(&dayBefore, &before) &&
        ::localtime_r(&dayAfter, &after) && local.tm_sec < 60) {
        const int millis = static_cast<int>(msecs - qint64(seconds) * 1000);
        const QDateTime built(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                              QTime(local.tm_hour, local.tm_min, local.tm_sec, millis),
                              Qt::LocalTime);
        const bool steady =
            before.tm_gmtoff == local.tm_gmtoff && after.tm_gmtoff == local.tm_gmtoff;
        if (built.isValid() && (steady || built.toMSecsSinceEpoch() == msecs)) {
            return built;
        }
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

// The whole file, or false when it cannot be opened as a regular file (never blocks on a pipe).
bool readWholeFile(const QString& path, QByteArray* data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        data->clear();
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            data->append(buffer, static_cast<int>(n));
        }
    }
    ::close(fd);
    return ok;
}

// Removes what the open folder fd holds, never through a link: a link goes as a link, and a
// folder that turns into one after it was looked at is left alone. Whether it is empty now.
bool emptyFolderAt(int fd) {
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) {
            ::close(listing);
        }
        return false;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    bool empty = true;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        if (S_ISDIR(st.st_mode)) {
            const int child =
                ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool emptied = child >= 0 && emptyFolderAt(child);
            if (child >= 0) {
                ::close(child);
            }
            empty = emptied && ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0 && empty;
        } else {
            empty = ::unlinkat(fd, name.constData(), 0) == 0 && empty;
        }
    }
    return empty;
}

// Removes the folder at relative (below root) with all it holds. The record folder may be one
// that others can write in (a folder the user picked keeps its mode), and a record listed a
// while ago may have been swapped for a link since: no level below root is followed if it is a
// link, so only what really lies in the record folder is ever removed.
void removeFolderBelow(const QString& root, const QString& relative) {
    const QStringList levels = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (levels.isEmpty()) {
        return;
    }
    int parent = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; parent >= 0 && i < levels.size(); ++i) {
        const QByteArray name = QFile::encodeName(levels.at(i));
        const int level =
            ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (level >= 0 && i == levels.size() - 1) {
            if (emptyFolderAt(level)) {
                ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
            }
        }
        ::close(parent);
        parent = level;
    }
    if (parent >= 0) {
        ::close(parent);
    }
}

}  // namespace

RecordListManager::RecordListManager(QObject* parent) : QObject(parent) {}

void RecordListManager::setBase(const QString& recordDir, const QString& baseUrl) {
    record_dir_ = recordDir.isEmpty() ? QString() : cleaned(recordDir);
    base_url_ = baseUrl;
    qDebug() << "record_dir_:" << record_dir_;
    qDebug() << "base_url_:" << base_url_;
}

bool RecordListManager::isBelowRecordDir(const QString& cleanPath) const {
    if (record_dir_.isEmpty()) {
        return false;
    }
    const QString prefix =
        record_dir_.endsWith(QLatin1Char('/')) ? record_dir_ : record_dir_ + QLatin1Char('/');
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

QString RecordListManager::findUrlfromPath(const QString& filePath) const {
    if (record_dir_.isEmpty() || base_url_.isEmpty()) {
        qDebug() << "findUrlfromPath error, base_url_:" << base_url_;
        return QString();
    }
    const QString path = cleaned(filePath);
    if (!isBelowRecordDir(path)) {
        return QString();
    }
    const QString rel = QDir(record_dir_).relativeFilePath(path);
    return base_url_ + QStringLiteral("/records/") +
           QString::fromLatin1(QUrl::toPercentEncoding(rel, QByteArrayLiteral("/")));
}

RecordListManager::Item RecordListManager::readItem(const QString& folder, qint64* timeMs) const {
    Item item;
    const QString dir = cleaned(folder);
    // The record folder itself is never a record: deleting it would remove every record.
    if (!isBelowRecordDir(dir)) {
        return item;
    }
    const QString name = QFileInfo(dir).fileName();
    QString media;
    struct statx st {};
    for (const char* suffix : {".mp3", ".wav"}) {
        const QString candidate = dir + QLatin1Char('/') + name + QLatin1String(suffix);
        if (::statx(AT_FDCWD, QFile::encodeName(candidate).constData(), 0,
                    STATX_TYPE | STATX_MTIME | STATX_BTIME, &st) == 0 &&
            S_ISREG(st.stx_mode)) {
            media = candidate;
            break;
        }
    }
    if (media.isEmpty()) {
        return item;
    }
    const QString url = findUrlfromPath(media);
    if (url.isEmpty()) {
        return item;
    }
    item.url = url;
    item.mediaPath = media;
    item.dirName = name;
    // Creation times are often not kept on Linux file systems; a zero one counts as unknown.
    const qint64 birth = (st.stx_mask & STATX_BTIME) ? msecsOf(st.stx_btime) : 0;
    *timeMs = birth != 0 ? birth : msecsOf(st.stx_mtime);
    QByteArray reply;
    if (readWholeFile(dir + QLatin1String(constants::kReplyJsonSuffix), &reply)) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply);
        const QJsonObject object = doc.isObject() ? doc.object() : QJsonObject();
        if (!object.isEmpty()) {
            const RecordReply record = RecordReply::fromJson(object);
            item.id = record.id;
            item.duration = record.duration;
        }
    }
    return item;
}

RecordListManager::Item RecordListManager::makeItem(const QString& folder) const {
    qint64 timeMs = 0;
    Item item = readItem(folder, &timeMs);
    if (!item.url.isEmpty()) {
        item.time = localDateTime(timeMs);
    }
    return item;
}

void RecordListManager::refreshAll() {
    items_.clear();
    if (record_dir_.isEmpty() || !QFileInfo(record_dir_).isDir()) {
        sorted_list_.clear();
        return;
    }
    // Reading the folders is mostly waiting on the file system, so a few threads share the
    // walk; the GUI thread waits for them, as it would for a walk on its own.
    struct Found {
        Item item;
        qint64 timeMs = 0;
    };
    FolderQueue queue(record_dir_);
    const unsigned threads =
        std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::vector<Found>> found(threads);
    auto walk = [this, &queue](std::vector<Found>* out) {
        QString folder;
        std::vector<QString> subfolders;
        while (queue.take(&folder)) {
            if (scanFolder(folder, &subfolders)) {
                Found record;
                record.item = readItem(folder, &record.timeMs);
                if (!record.item.url.isEmpty()) {
                    out->push_back(std::move(record));
                }
            }
            queue.done(&subfolders);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(walk, &found[i]);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the others take their share
        }
    }
    walk(&found[0]);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    // Each folder gives its own url. The local times are made here, on one thread: the
    // conversion takes a process-wide lock.
    for (std::vector<Found>& part : found) {
        for (Found& record : part) {
            record.item.time = localDateTime(record.timeMs);
            items_.insert(record.item.url, std::move(record.item));
        }
    }
    rebuildSorted();
    qDebug().nospace() << "record all size:" << items_.size() << ";record_dir_:" << record_dir_;
}

const RecordListManager::Item* RecordListManager::refreshRecord(const QString& filePath) {
    const Item item = makeItem(QFileInfo(cleaned(filePath)).path());
    if (item.url.isEmpty()) {
        return nullptr;
    }
    items_.insert(item.url, item);
    rebuildSorted();
    auto found = items_.constFind(item.url);
    return found == items_.constEnd() ? nullptr : &found.value();
}

bool RecordListManager::deleteRecord(const QString& url) {
    auto found = items_.find(url);
    if (found == items_.end()) {
        return false;
    }
    const QString folder = QFileInfo(found->mediaPath).path();
    qDebug() << "delete dir: " << folder;
    items_.erase(found);
    rebuildSorted();
    const QString clean = cleaned(folder);
    if (isBelowRecordDir(clean)) {
        removeFolderBelow(record_dir_, QDir(record_dir_).relativeFilePath(clean));
    }
    return true;
}

QList<RecordListManager::Item> RecordListManager::itemsRangeByTime(int offset, int count) const {
    if (sorted_list_.isEmpty() || offset < 0 || count < 1) {
        return {};
    }
    if (offset >= sorted_list_.size()) {
        qDebug() << "sorted_list_.size:" << sorted_list_.size();
        return {};
    }
    return sorted_list_.mid(offset, count);
}

QString RecordListManager::findMp3PathFromUrl(const QString& url) const {
    auto found = items_.constFind(url);
    if (found == items_.constEnd()) {
        return QString();
    }
    const QFileInfo info(found->mediaPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mp3");
}

void RecordListManager::rebuildSorted() {
    sorted_list_ = items_.values();
    std::sort(sorted_list_.begin(), sorted_list_.end(),
              [](const Item& a, const Item& b) { return a.time > b.time; });
}
