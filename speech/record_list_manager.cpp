#include "speech/record_list_manager.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "core/constants.h"
#include "core/record_reply.h"

namespace {

QString cleaned(const QString& path) {
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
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

RecordListManager::Item RecordListManager::makeItem(const QString& folder) const {
    Item item;
    const QString dir = cleaned(folder);
    // The record folder itself is never a record: deleting it would remove every record.
    if (!isBelowRecordDir(dir)) {
        return item;
    }
    const QString name = QFileInfo(dir).fileName();
    QString media;
    for (const char* suffix : {".mp3", ".wav"}) {
        const QString candidate = dir + QLatin1Char('/') + name + QLatin1String(suffix);
        if (QFileInfo(candidate).isFile()) {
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
    const QFileInfo info(media);
    item.url = url;
    item.mediaPath = media;
    item.dirName = name;
    // Creation times are often not kept on Linux file systems.
    item.time = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    bool ok = false;
    const RecordReply record =
        RecordReply::fromFile(dir + QLatin1String(constants::kReplyJsonSuffix), &ok);
    if (ok) {
        item.id = record.id;
        item.duration = record.duration;
    }
    return item;
}

void RecordListManager::refreshAll() {
    items_.clear();
    if (record_dir_.isEmpty() || !QFileInfo(record_dir_).isDir()) {
        sorted_list_.clear();
        return;
    }
    QSet<QString> seen;
    QDirIterator it(record_dir_, {QStringLiteral("*.mp3"), QStringLiteral("*.wav")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString folder = it.fileInfo().path();
        if (seen.contains(folder)) {
            continue;
        }
        seen.insert(folder);
        Item item = makeItem(folder);
        if (!item.url.isEmpty()) {
            items_.insert(item.url, item);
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
    if (isBelowRecordDir(cleaned(folder))) {
        QDir(folder).removeRecursively();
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
