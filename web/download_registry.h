#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include "kits/qcefview/qcefdownloaditem.h"

// The browser downloads of every view, by the download's id: the items started and not
// cancelled, and where each completed download finally lies. One per process; the program's
// exit cancels what still runs (cancelAll) while the browser is still there.
class DownloadRegistry {
  public:
    static DownloadRegistry& instance();

    DownloadRegistry() = default;
    ~DownloadRegistry() = default;
    DownloadRegistry(const DownloadRegistry&) = delete;
    DownloadRegistry& operator=(const DownloadRegistry&) = delete;

    void add(const QSharedPointer<QCefDownloadItem>& item);
    void setCompletedPath(quint32 id, const QString& path);
    void removeIfCancelled(const QSharedPointer<QCefDownloadItem>& item);
    // Cancels every download that has not completed, then forgets them all.
    void cancelAll();

    QString completedPath(quint32 id) const { return paths_.value(id); }

    // Moves a finished download from the browser's folder into folder under its own name, or
    // "<base> (n).<suffix>" with the first n that is free (base: the name up to its first ".",
    // suffix: after its last "."). Returns where the file lies afterwards: file itself when the
    // move failed.
    static QString moveIntoFolder(const QString& file, const QString& folder);

  private:
    QHash<quint32, QSharedPointer<QCefDownloadItem>> items_;
    QHash<quint32, QString> paths_;
};
