#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The index of the records below the record folder, each under the loopback server's URL of its
// audio file ("<base>/records/<path relative to the record folder>", percent-encoded UTF-8), so
// the pages can play and link it. A record is a folder below the record folder (never the record
// folder itself) that holds an audio file named after the folder: name".mp3", else name".wav".
// Used on the GUI thread.
class RecordListManager : public QObject {
    Q_OBJECT

  public:
    struct Item {
        QString url;
        QDateTime time;  // the audio file's creation time, else its last modification
        QString mediaPath;
        QString dirName;
        QString id;        // from the folder's "reply.json", empty without one
        QString duration;  // likewise
    };

    explicit RecordListManager(QObject* parent = nullptr);

    // The record folder and the loopback server's base URL. The index is not rebuilt.
    void setBase(const QString& recordDir, const QString& baseUrl);
    QString recordDir() const { return record_dir_; }
    QString baseUrl() const { return base_url_; }

    // Rebuilds the index from the disk.
    void refreshAll();
    // Re-reads the record folder of filePath; its entry, or null when it is no record. The
    // pointer is valid until the index next changes.
    const Item* refreshRecord(const QString& filePath);
    // Removes the record and its folder. False for an url not in the index.
    bool deleteRecord(const QString& url);

    int size() const { return sorted_list_.size(); }
    // Newest first, from offset, at most count items.
    QList<Item> itemsRangeByTime(int offset, int count) const;
    QList<Item> allItems() const { return sorted_list_; }
    // The ".mp3" path beside an indexed record's audio (also when that is a ".wav"); empty for an
    // url not in the index.
    QString findMp3PathFromUrl(const QString& url) const;
    // The URL of a file below the record folder; empty without bases or for a file outside it.
    QString findUrlfromPath(const QString& filePath) const;

  private:
    Item makeItem(const QString& folder) const;
    // makeItem without the time, which goes to timeMs (msecs since the epoch). Reads only the
    // bases, so refreshAll runs it on several threads.
    Item readItem(const QString& folder, qint64* timeMs) const;
    // Whether path lies strictly below the record folder.
    bool isBelowRecordDir(const QString& cleanPath) const;
    void rebuildSorted();

    QString record_dir_;
    QString base_url_;
    QHash<QString, Item> items_;
    QList<Item> sorted_list_;
};
