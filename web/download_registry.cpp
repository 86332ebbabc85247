#include "web/download_registry.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "core/startup_helpers.h"

DownloadRegistry& DownloadRegistry::instance() {
    static DownloadRegistry registry;
    return registry;
}

void DownloadRegistry::add(const QSharedPointer<QCefDownloadItem>& item) {
    if (item) {
        // An id already present gets the new item.
        items_.insert(item->id(), item);
    }
}

void DownloadRegistry::setCompletedPath(quint32 id, const QString& path) {
    paths_.insert(id, path);
}

void DownloadRegistry::removeIfCancelled(const QSharedPointer<QCefDownloadItem>& item) {
    if (item && item->isCanceled()) {
        items_.remove(item->id());
    }
}

void DownloadRegistry::cancelAll() {
    // A cancel reports back at once (removeIfCancelled), so the maps are emptied first and the
    // items cancelled from a list of their own.
    const QList<QSharedPointer<QCefDownloadItem>> items = items_.values();
    items_.clear();
    paths_.clear();
    for (const QSharedPointer<QCefDownloadItem>& item : items) {
        // The list's shared pointers keep the items alive while they are cancelled; completed ones
        // are left alone.
        if (item && !item->isComplete()) {
            item->cancel();
        }
    }
}

QString DownloadRegistry::moveIntoFolder(const QString& file, const QString& folder) {
    const QFileInfo source(file);
    // The user's downloads folder, made when it is missing: this user's alone, as every folder
    // the program makes.
    makePrivatePath(folder);
    QString target = folder + QLatin1Char('/') + source.fileName();
    const QString suffix = source.suffix();
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = QStringLiteral("%1/%2 (%3)").arg(folder, source.baseName()).arg(n);
        if (!suffix.isEmpty()) {
            target += QLatin1Char('.') + suffix;
        }
    }
    if (!QFile::copy(file, target)) {
        qWarning() << "download: cannot move" << file << "to" << target;
        return file;
    }
    QFile::remove(file);
    return target;
}
