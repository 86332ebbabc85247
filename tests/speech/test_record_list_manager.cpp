/*
 * Builds a small tree of record folders in a temporary directory and checks what RecordListManager
 * finds, returns and deletes there. Before each test, and before each data row, init makes the
 * tree anew, sets the base folder and URL and runs refreshAll, so a test starts from seven indexed
 * records and may damage the tree freely. The tests then change the disk, call the index and
 * compare its answers with the files and with URLs built by the same helpers. The index learns of
 * disk changes through refreshAll, refreshRecord or deleteRecord, so a test that alters files must
 * call one of them before it expects a new answer.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

#include "speech/record_list_manager.h"

// Used as text only: the tests compare URLs and send no request to this address.
static const QString kBase = QStringLiteral("http://127.0.0.1:8123");

// The record index over a fixture tree of record folders.
class TestRecordListManager : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void urlEncoding_data();
    void urlEncoding();
    void indexesOnlyRecordFolders();
    void itemFields();
    void walkSkipsHiddenAndLinkedFolders_data();
    void walkSkipsHiddenAndLinkedFolders();
    void timesAreTheFilesLocalTimes();
    void ranges_data();
    void ranges();
    void refreshRecord();
    void deleteUnknownTouchesNothing();
    void deleteKnownRemovesItsFolderOnly();
    void deleteNeverFollowsALink_data();
    void deleteNeverFollowsALink();
    void recordFolderItselfIsNeverARecord();
    void refreshAllSeesDiskChanges();
    void missingBasesIndexNothing();

  private:
    // Writes a file under the record folder and makes the folders above it. An existing file is
    // replaced, which refreshRecord() uses to change a reply.json.
    void touch(const QString& rel, const QByteArray& content = "x");
    // The same relative name given to path() and url() yields the disk path and the URL of one
    // file. url() does no encoding, so callers pass names that are already percent-encoded.
    QString path(const QString& rel) const { return root_->filePath("rec/" + rel); }
    QString url(const QString& rel) const { return kBase + "/records/" + rel; }

    // Declared before index_, so that the index is also destroyed first when the test object goes,
    // as in cleanup().
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<RecordListManager> index_;
};

void TestRecordListManager::touch(const QString& rel, const QByteArray& content) {
    const QString p = path(rel);
    QVERIFY(QDir().mkpath(QFileInfo(p).path()));
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is closed, and its content flushed, when f goes out of scope, so the index can read
    // it as soon as touch() returns.
    f.write(content);
}

void TestRecordListManager::initTestCase() {
    // A zone away from UTC with clock changes, so that local times are really converted.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the TZ just set; without it a conversion to local time could go
    // on using the zone read earlier.
    tzset();
}

// The fixture: records as the recording tasks leave them, and the things that are not records.
void TestRecordListManager::init() {
    root_ = std::make_unique<QTemporaryDir>();
    touch("2024-07/A/A.mp3");
    touch("2024-07/A/A.pcm");
    touch("2024-07/A/reply.json", R"({"id": "rec-1", "duration": "5", "title": "A"})");
    touch("2024-07/B/B.wav");  // a wave file only
    touch("2024-07/C/C.mp3");  // both: the MP3 counts
    touch("2024-07/C/C.wav");
    touch("2024-07/D/other.mp3");        // misnamed
    touch("2024-07/G/G.pcm");            // conversion failed
    touch("2024-08/deep/nest/E/E.mp3");  // nested
    touch("2024-08/F/F.mp3");
    touch("2024-08/F/reply.json", "{not json");  // bad record file
    touch("2024-08/x y/x y.mp3");                // a space
    touch(QString::fromUtf8("2024-08/\xC3\xA9t\xC3\xA9/\xC3\xA9t\xC3\xA9.mp3"));
    index_ = std::make_unique<RecordListManager>();
    // The base must be set before refreshAll(): an index without one finds nothing, as
    // missingBasesIndexNothing() checks.
    index_->setBase(root_->filePath("rec"), kBase);
    index_->refreshAll();
}

void TestRecordListManager::cleanup() {
    index_.reset();
    root_.reset();
}

void TestRecordListManager::urlEncoding_data() {
    QTest::addColumn<QString>("rel");
    QTest::addColumn<QString>("url");
    // None of these files exists in the fixture: the URL is worked out from the path alone.
    QTest::newRow("plain") << "2024-07/S/S.mp3" << url("2024-07/S/S.mp3");
    QTest::newRow("space") << "a b/a b.mp3" << url("a%20b/a%20b.mp3");
    // Each UTF-8 byte is encoded by itself, so the two bytes C3 A9 become %C3%A9.
    QTest::newRow("accent") << QString::fromUtf8("\xC3\xA9/\xC3\xA9.mp3")
                            << url("%C3%A9/%C3%A9.mp3");
    QTest::newRow("cjk") << QString::fromUtf8("\xE5\x90\x8D/x.wav") << url("%E5%90%8D/x.wav");
    // Characters with a meaning in a URL are encoded within a name, while the slash between
    // folders stays as it is.
    QTest::newRow("reserved") << "a#?&+%=;/b.mp3" << url("a%23%3F%26%2B%25%3D%3B/b.mp3");
    QTest::newRow("unreserved") << "A-z_0.9~/b.mp3" << url("A-z_0.9~/b.mp3");
    // A path that leaves the record folder has no URL, and neither has the folder itself.
    QTest::newRow("outside") << "../other/x.mp3" << QString();
    QTest::newRow("the folder itself") << "." << QString();
}

void TestRecordListManager::urlEncoding() {
    QFETCH(QString, rel);
    QTEST(index_->findUrlfromPath(root_->filePath("rec") + "/" + rel), "url");
}

void TestRecordListManager::indexesOnlyRecordFolders() {
    QStringList names;
    for (const auto& item : index_->allItems()) {
        names << item.dirName;
    }
    // Sorted by name because allItems() orders by time, and files made this close together have no
    // dependable order.
    names.sort();
    QCOMPARE(names,
             (QStringList{"A", "B", "C", "E", "F", "x y", QString::fromUtf8("\xC3\xA9t\xC3\xA9")}));
    QCOMPARE(index_->size(), 7);
}

void TestRecordListManager::itemFields() {
    const QList<RecordListManager::Item> all = index_->allItems();
    // Returns a copy, or an empty Item when no record has that name, so a missing record A shows
    // as a failed comparison of its URL.
    auto find = [&all](const QString& name) {
        for (const auto& item : all) {
            if (item.dirName == name) {
                return item;
            }
        }
        return RecordListManager::Item();
    };
    const auto a = find("A");
    QCOMPARE(a.url, url("2024-07/A/A.mp3"));
    QCOMPARE(a.mediaPath, path("2024-07/A/A.mp3"));
    QCOMPARE(a.id, QString("rec-1"));
    QCOMPARE(a.duration, QString("5"));
    QVERIFY(a.time.isValid());

    const auto b = find("B");
    QCOMPARE(b.url, url("2024-07/B/B.wav"));
    // The answer is the name the MP3 would have, not a file that exists: this folder holds only
    // B.wav.
    QCOMPARE(index_->findMp3PathFromUrl(b.url), path("2024-07/B/B.mp3"));
    QCOMPARE(find("C").mediaPath, path("2024-07/C/C.mp3"));
    QCOMPARE(find("E").url, url("2024-08/deep/nest/E/E.mp3"));
    // A reply.json that cannot be parsed costs the record its id and duration, not its place in
    // the index.
    QCOMPARE(find("F").id, QString());
    QCOMPARE(find("F").duration, QString());
    QCOMPARE(find("x y").url, url("2024-08/x%20y/x%20y.mp3"));
    QCOMPARE(index_->findMp3PathFromUrl(url("2024-07/D/other.mp3")), QString());

    // Newest first.
    for (int i = 1; i < all.size(); ++i) {
        // Equal times are allowed, since fixture files may be made within one clock tick.
        QVERIFY(all[i - 1].time >= all[i].time);
    }
}

// What the walk enters and what counts as audio, beside the fixture's records.
void TestRecordListManager::walkSkipsHiddenAndLinkedFolders_data() {
    QTest::addColumn<QString>("make");  // "file", "link" (to a file), "dirlink" or "broken"
    QTest::addColumn<QString>("rel");
    QTest::addColumn<bool>("indexed");
    // The audio is named after its folder here, so only the hidden folder above it can keep it
    // out.
    QTest::newRow("hidden folder") << "file"
                                   << ".cache/H/H.mp3" << false;
    QTest::newRow("hidden record folder") << "file"
                                          << "2024-09/.H/.H.mp3" << false;
    QTest::newRow("linked record folder") << "dirlink"
                                          << "2024-09/L" << false;
    // A link to a file counts as audio, unlike a link to a folder; the record folder M itself is a
    // real one.
    QTest::newRow("audio linked in") << "link"
                                     << "2024-09/M/M.mp3" << true;
    QTest::newRow("broken link") << "broken"
                                 << "2024-09/N/N.mp3" << false;
    QTest::newRow("upper-case suffix only") << "file"
                                            << "2024-09/U/U.MP3" << false;
}

void TestRecordListManager::walkSkipsHiddenAndLinkedFolders() {
    QFETCH(QString, make);
    QFETCH(QString, rel);
    QFETCH(bool, indexed);
    const QString target = root_->filePath("elsewhere.mp3");
    // Opening for writing creates the empty file that the "link" row points to. It lies beside the
    // record folder, so the walk does not meet it.
    QFile(target).open(QIODevice::WriteOnly);
    if (make == "file") {
        touch(rel);
    } else {
        // Only the parent is made, because the last part of the path is to be the link itself.
        QVERIFY(QDir().mkpath(QFileInfo(path(rel)).path()));
        const QString to = make == "dirlink" ? path("2024-07/A")
                           : make == "link"  ? target
                                             : root_->filePath("missing.mp3");
        QVERIFY(QFile::link(to, path(rel)));
    }
    index_->refreshAll();
    // Seven records come from the fixture; the row adds one or none.
    QCOMPARE(index_->size(), 7 + (indexed ? 1 : 0));
}

// The times are what QFileInfo tells of the media files, as local times.
void TestRecordListManager::timesAreTheFilesLocalTimes() {
    const QList<RecordListManager::Item> all = index_->allItems();
    QCOMPARE(all.size(), 7);
    for (const auto& item : all) {
        const QFileInfo info(item.mediaPath);
        // Not every file system records a birth time; the last change then stands in for it.
        const QDateTime expected =
            info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        QCOMPARE(item.time, expected);
        // QDateTime compares moments, so a UTC value for the same moment would pass the check
        // above. The time spec and the printed text show that the item really holds local time.
        QCOMPARE(item.time.timeSpec(), Qt::LocalTime);
        QCOMPARE(item.time.toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs));
    }
}

void TestRecordListManager::ranges_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("from");  // expected slice of allItems
    QTest::addColumn<int>("size");
    QTest::newRow("first page") << 0 << 3 << 0 << 3;
    // Seven records less an offset of 5 leave 2, so a count of 5 is cut to 2.
    QTest::newRow("cut at the end") << 5 << 5 << 5 << 2;
    QTest::newRow("at the end") << 7 << 5 << 0 << 0;
    QTest::newRow("beyond") << 100 << 5 << 0 << 0;
    // A negative offset gives an empty list; it is not taken as 0.
    QTest::newRow("negative offset") << -1 << 5 << 0 << 0;
    QTest::newRow("zero count") << 0 << 0 << 0 << 0;
    // Offset plus count would overflow an int here. The expected 6 is what remains of the seven
    // records after the first.
    QTest::newRow("huge count") << 1 << INT_MAX << 1 << 6;
}

void TestRecordListManager::ranges() {
    QFETCH(int, offset);
    QFETCH(int, count);
    QFETCH(int, from);
    QFETCH(int, size);
    const auto got = index_->itemsRangeByTime(offset, count);
    const auto all = index_->allItems();
    QCOMPARE(got.size(), size);
    for (int i = 0; i < size; ++i) {
        // Compares with the same slice of allItems(), so both calls must agree on the order.
        QCOMPARE(got[i].url, all[from + i].url);
    }
}

void TestRecordListManager::refreshRecord() {
    // A session whose MP3 failed: nothing to index.
    QVERIFY(index_->refreshRecord(path("2024-07/G/G.pcm")) == nullptr);
    QCOMPARE(index_->size(), 7);
    // A new record reported by its PCM path.
    touch("2024-09/N/N.pcm");
    touch("2024-09/N/N.mp3");
    touch("2024-09/N/reply.json", R"({"id": "n", "duration": "3"})");
    // The path names the PCM, yet the item is that of the MP3 beside it.
    const RecordListManager::Item* item = index_->refreshRecord(path("2024-09/N/N.pcm"));
    QVERIFY(item);
    QCOMPARE(item->url, url("2024-09/N/N.mp3"));
    QCOMPARE(item->duration, QString("3"));
    QCOMPARE(index_->size(), 8);
    // Again, after its record changed: replaced, not added.
    touch("2024-09/N/reply.json", R"({"id": "n2", "duration": "3"})");
    item = index_->refreshRecord(path("2024-09/N/N.pcm"));
    QVERIFY(item);
    QCOMPARE(item->id, QString("n2"));
    QCOMPARE(index_->size(), 8);
}

void TestRecordListManager::deleteUnknownTouchesNothing() {
    // This file exists but is not indexed, since its name differs from its folder's. A delete must
    // go by the index, not by what the URL could be mapped to on disk.
    QVERIFY(!index_->deleteRecord(url("2024-07/D/other.mp3")));
    QVERIFY(!index_->deleteRecord(url("2024-07/G/G.mp3")));
    QVERIFY(!index_->deleteRecord(QString()));
    QVERIFY(QFileInfo::exists(path("2024-07/D/other.mp3")));
    QVERIFY(QFileInfo::exists(path("2024-07/G/G.pcm")));
    QCOMPARE(index_->size(), 7);
}

void TestRecordListManager::deleteKnownRemovesItsFolderOnly() {
    QVERIFY(index_->deleteRecord(url("2024-07/A/A.mp3")));
    QVERIFY(!QFileInfo::exists(path("2024-07/A")));
    QVERIFY(QFileInfo::exists(path("2024-07/B/B.wav")));
    QCOMPARE(index_->size(), 6);
    // The URL left the index with the first delete, so a second one fails.
    QVERIFY(!index_->deleteRecord(url("2024-07/A/A.mp3")));
    // Walking the disk again shows that the folder is really gone, not just its entry.
    index_->refreshAll();
    QCOMPARE(index_->size(), 6);
}

// A record listed earlier whose folder, or a folder above it, was swapped for a link since (in
// a record folder others can write in): the delete removes the link at most, never what it
// points to.
void TestRecordListManager::deleteNeverFollowsALink_data() {
    QTest::addColumn<QString>("swapped");  // the level made a link to a copy outside
    QTest::newRow("the record's folder") << "2024-07/A";
    QTest::newRow("the month's folder") << "2024-07";
}

void TestRecordListManager::deleteNeverFollowsALink() {
    QFETCH(QString, swapped);
    QTemporaryDir outside;
    // What the link leads to looks like the record, and holds more of the user's files.
    const QString target = outside.filePath("documents");
    // When the month's folder is swapped, the record has to stand one level down in the target, so
    // that the old path still leads to an A.mp3 through the link.
    const QString record = swapped == "2024-07" ? target + "/A" : target;
    QVERIFY(QDir().mkpath(record + "/sub"));
    for (const QString& name : {QString("A.mp3"), QString("thesis.txt"), QString("sub/notes")}) {
        QFile file(record + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's");
    }
    // The real folder has to go first to free its name for the link. There is no refresh
    // afterwards: the index must still list the record as it was.
    QVERIFY(QDir(path(swapped)).removeRecursively());
    QVERIFY(QFile::link(target, path(swapped)));

    // The delete reports success in both rows, though the files behind the link stay.
    QVERIFY(index_->deleteRecord(url("2024-07/A/A.mp3")));
    QVERIFY(QFileInfo::exists(record + "/A.mp3"));
    QVERIFY(QFileInfo::exists(record + "/thesis.txt"));
    QVERIFY(QFileInfo::exists(record + "/sub/notes"));
}

// Audio named after the record folder, lying in the record folder itself, is not a record: a
// delete of it would take every record with it.
void TestRecordListManager::recordFolderItselfIsNeverARecord() {
    // The fixture's record folder is called rec, so this file matches its folder's name just as a
    // real record's audio does.
    touch("rec.mp3");
    index_->refreshAll();
    QCOMPARE(index_->size(), 7);
    QVERIFY(index_->refreshRecord(path("rec.mp3")) == nullptr);
    // The PCM's own name differs, but its folder is again the record folder, where rec.mp3 would
    // match.
    QVERIFY(index_->refreshRecord(path("anything.pcm")) == nullptr);
    QCOMPARE(index_->size(), 7);
    QVERIFY(!index_->deleteRecord(kBase + "/records/rec.mp3"));
    QVERIFY(QFileInfo::exists(path("rec.mp3")));
}

void TestRecordListManager::refreshAllSeesDiskChanges() {
    QVERIFY(QDir(path("2024-07/C")).removeRecursively());
    touch("2024-10/Z/Z.wav");
    // Still the old count: the index does not follow the disk by itself.
    QCOMPARE(index_->size(), 7);
    index_->refreshAll();
    // One record went and one came, so the count stays at 7; the two lookups below tell the old
    // state from the new.
    QCOMPARE(index_->size(), 7);
    QCOMPARE(index_->findMp3PathFromUrl(url("2024-07/C/C.mp3")), QString());
    QCOMPARE(index_->findMp3PathFromUrl(url("2024-10/Z/Z.wav")), path("2024-10/Z/Z.mp3"));
}

void TestRecordListManager::missingBasesIndexNothing() {
    RecordListManager index;
    index.refreshAll();
    QCOMPARE(index.size(), 0);
    // A folder without a base URL is not enough to index anything, even though it holds records.
    index.setBase(root_->filePath("rec"), QString());
    index.refreshAll();
    QCOMPARE(index.size(), 0);
    index.setBase(root_->filePath("missing"), kBase);
    index.refreshAll();
    QCOMPARE(index.size(), 0);
    // Separators and doubled or trailing slashes are cleaned.
    index.setBase(root_->filePath("rec") + "//./", kBase);
    QCOMPARE(index.recordDir(), root_->filePath("rec"));
    index.refreshAll();
    QCOMPARE(index.size(), 7);
}

QTEST_GUILESS_MAIN(TestRecordListManager)
#include "test_record_list_manager.moc"
