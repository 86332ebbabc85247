/*
 * Checks how RecordReply is read from JSON, written back and saved so that a failed or concurrent
 * save never damages the file. The parsing tests compare single fields with their fallbacks and
 * follow unknown keys through extra. The saving tests first store a good record, then make a save
 * fail or run several at once, and compare what is left in the folder. Limits and threads set up
 * for this are undone before the results are checked, because a failed check leaves the test
 * function at once.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include "core/record_reply.h"
#include "tests/fixtures/full_disk.h"

class TestRecordReply : public QObject {
    Q_OBJECT

  private slots:
    void fromJson_data();
    void fromJson();
    void fromFileFailures_data();
    void fromFileFailures();
    void unknownKeysSurviveRoundTrip();
    void uploadFormHasExactlyItsKeys();
    void saveIntoMissingFolderFails();
    void interruptedSaveKeepsPreviousFile();
    void smallSaveOnAFullDiskKeepsPreviousFile();
    void concurrentSavesNeverLeaveAPartialFile();

  private:
    // Replaces any earlier content and closes the file on return, so fromFile can read it right
    // away. A failed open ends this helper but not the calling test.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Each row: the JSON text, then the fields it must read as.
void TestRecordReply::fromJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("isTrans");
    QTest::addColumn<QString>("isDistinguishRoles");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("duration");

    // The fallbacks for missing keys: status 0, is_trans "1", is_distinguish_roles "2", and empty
    // text for the others. The rows below differ from this one only where a value is accepted.
    QTest::newRow("empty object") << QByteArray("{}") << 0 << "1"
                                  << "2"
                                  << ""
                                  << "";
    // Numbers in quotes are not converted, so "2" gives the fallback 0.
    QTest::newRow("status as string") << QByteArray(R"({"status": "2"})") << 0 << "1"
                                      << "2"
                                      << ""
                                      << "";
    QTest::newRow("status integral") << QByteArray(R"({"status": -1})") << -1 << "1"
                                     << "2"
                                     << ""
                                     << "";
    // A fraction is neither rounded nor cut: 1.5 gives 0, not 1 or 2.
    QTest::newRow("status fraction") << QByteArray(R"({"status": 1.5})") << 0 << "1"
                                     << "2"
                                     << ""
                                     << "";
    // The fallback "1" looks like the number given. The isString check in fromJson tells them
    // apart: the number itself is not carried over.
    QTest::newRow("is_trans number") << QByteArray(R"({"is_trans": 1})") << 0 << "1"
                                     << "2"
                                     << ""
                                     << "";
    QTest::newRow("flags as text")
        << QByteArray(R"({"is_trans": "0", "is_distinguish_roles": "1"})") << 0 << "0"
        << "1"
        << ""
        << "";
    QTest::newRow("roles null") << QByteArray(R"({"is_distinguish_roles": null})") << 0 << "1"
                                << "2"
                                << ""
                                << "";
    QTest::newRow("title string") << QByteArray(R"({"title": "20240701120000"})") << 0 << "1"
                                  << "2"
                                  << "20240701120000"
                                  << "";
    QTest::newRow("title array") << QByteArray(R"({"title": ["x"]})") << 0 << "1"
                                 << "2"
                                 << ""
                                 << "";
    // The number 12 is not turned into text, so duration stays empty; the next row shows the
    // accepted form.
    QTest::newRow("duration number") << QByteArray(R"({"duration": 12})") << 0 << "1"
                                     << "2"
                                     << ""
                                     << "";
    QTest::newRow("duration text") << QByteArray(R"({"duration": "12"})") << 0 << "1"
                                   << "2"
                                   << ""
                                   << "12";
    // Key names are case-sensitive. Title and STATUS count as unknown, so they go to extra and
    // leave the fields alone.
    QTest::newRow("key case differs") << QByteArray(R"({"Title": "x", "STATUS": 3})") << 0 << "1"
                                      << "2"
                                      << ""
                                      << "";
}

void TestRecordReply::fromJson() {
    QFETCH(QByteArray, json);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const RecordReply r = RecordReply::fromJson(object);
    QTEST(r.status, "status");
    QTEST(r.is_trans, "isTrans");
    QTEST(r.is_distinguish_roles, "isDistinguishRoles");
    QTEST(r.title, "title");
    QTEST(r.duration, "duration");
    // A known key is never copied to extra, whatever its type; unknown ones always are.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Checks both directions at once: a known key must be missing from extra and an unknown
        // one must be there.
        QCOMPARE(r.extra.contains(it.key()), !RecordReply::isKnownField(it.key()));
    }
    // Writing back replaces a value of the wrong type by the fallback, as a string.
    const QJsonObject back = r.toJson();
    QVERIFY(back.value("is_trans").isString());
    QVERIFY(back.value("status").isDouble());
}

void TestRecordReply::fromFileFailures_data() {
    QTest::addColumn<bool>("create");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("missing") << false << QByteArray() << false;
    QTest::newRow("empty file") << true << QByteArray() << false;
    QTest::newRow("array") << true << QByteArray("[]") << false;
    // fromJson accepts an empty object, but as the content of a file it counts as a failure.
    QTest::newRow("empty object") << true << QByteArray("{}") << false;
    // The text breaks off after the colon, as in a file that was only partly written.
    QTest::newRow("not json") << true << QByteArray("{\"title\": ") << false;
    QTest::newRow("object") << true << QByteArray(R"({"title": "t"})") << true;
}

void TestRecordReply::fromFileFailures() {
    QFETCH(bool, create);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.json");
    if (create) {
        writeFile(path, bytes);
    }
    QFETCH(bool, ok);
    bool got = !ok;  // the opposite of what fromFile must set
    const RecordReply r = RecordReply::fromFile(path, &got);
    QCOMPARE(got, ok);
    if (!ok) {
        // After a failure the caller gets a plain default record, never one that is partly filled.
        QCOMPARE(r.toJson(), RecordReply().toJson());
    }
}

void TestRecordReply::unknownKeysSurviveRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.json");
    // msg and nested are not known fields. They hold an array, an object and a null, so the round
    // trip must keep nested values and their types.
    writeFile(path, R"({"title": "T", "msg": [1, "two", {"three": 3}], "nested": {"a": null}})");

    bool ok = false;
    RecordReply r = RecordReply::fromFile(path, &ok);
    QVERIFY(ok);
    QCOMPARE(r.title, QString("T"));
    r.paragraph_summary = "summary";
    QVERIFY(r.saveToFile(path));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("\n    \""));  // indented, four spaces per level
    QVERIFY(!text.contains('\r'));
    const QJsonObject saved = QJsonDocument::fromJson(text).object();
    // The 14 known fields are written even though the input held only title; msg and nested make
    // 16.
    QCOMPARE(saved.size(), 16);
    QCOMPARE(saved.value("msg").toArray(), (QJsonArray{1, "two", QJsonObject{{"three", 3}}}));
    QCOMPARE(saved.value("nested").toObject(), (QJsonObject{{"a", QJsonValue::Null}}));
    QCOMPARE(saved.value("paragraph_summary").toString(), QString("summary"));
    QCOMPARE(saved.value("is_distinguish_roles").toString(), QString("2"));
    // The default status is 0, so the fallback has to be another number: -7 would reveal a missing
    // or non-numeric status.
    QCOMPARE(saved.value("status").toInt(-7), 0);
}

void TestRecordReply::uploadFormHasExactlyItsKeys() {
    // id and status are known fields and msg an unknown one; none of the three may reach the
    // upload form.
    RecordReply r = RecordReply::fromJson(
        QJsonDocument::fromJson(R"({"id": "9", "status": 2, "msg": "m", "title": "T"})").object());
    const QJsonObject upload = r.toUploadJson();
    QStringList keys = upload.keys();
    // QJsonObject returns its keys sorted, so this list must stay in alphabetical order.
    QCOMPARE(keys, (QStringList{"content", "content_json", "duration", "is_distinguish_roles",
                                "is_trans", "language", "start_time", "title", "trans_language",
                                "voice_text_url", "voice_url"}));
    for (const QJsonValue& v : upload) {
        // Fields that were never set are still sent, as strings and not as null.
        QVERIFY(v.isString());
    }
    QCOMPARE(upload.value("title").toString(), QString("T"));
}

void TestRecordReply::saveIntoMissingFolderFails() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("no/such/folder");
    QVERIFY(!RecordReply().saveToFile(folder + "/reply.json"));
    // A failed save creates no part of the missing path, not even its first folder.
    QVERIFY(!QFileInfo::exists(dir.filePath("no")));
}

// A write that the system cuts short (here: the per-process file size limit, as a full disk
// would) must leave the previous record as it was, and no stray temporary file.
void TestRecordReply::interruptedSaveKeepsPreviousFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.json");
    RecordReply before;
    before.title = "before";
    QVERIFY(before.saveToFile(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray previous = f.readAll();
    // Closed here so that the same QFile can be opened again after the failed save. It opens by
    // path, so it then reads whatever file carries the name.
    f.close();

    RecordReply big;
    // Far more than the 4096 bytes allowed below, so the write is certain to hit the limit.
    big.content = QString(200000, QChar('x'));

    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. When it is ignored, the write beyond the limit
    // returns an error that saveToFile can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = big.saveToFile(path);
    // Restored before any check: the limit holds for the whole process, and a failing QVERIFY
    // would return with it still in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), previous);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"reply.json"});
}

// A record smaller than the file buffer reaches the disk only in the last flush before the
// rename; on a full disk that flush fails, and the save must fail with it and keep the old file
// (not rename a short or empty file over it). Saved records are this user's only (0600).
void TestRecordReply::smallSaveOnAFullDiskKeepsPreviousFile() {
    // A disk of its own, so that filling it does not disturb the other temporary files.
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString path = disk.filePath("reply.json");
    RecordReply before;
    before.title = "before";
    before.id = "cloud-17";
    // Saved while there is still room; this is the file that must survive.
    QVERIFY(before.saveToFile(path));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type and leaves the permission bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray previous = f.readAll();
    f.close();

    RecordReply small = before;
    small.content = QString(6000, QChar('x'));  // well below the 16 KB file buffer
    disk.fill(4096);
    const bool saved = small.saveToFile(path);
    // Given back before the checks, since a failing one would leave the function early.
    disk.release();

    QVERIFY(!saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), previous);
    // The failed save must also remove whatever temporary file it had begun.
    QCOMPARE(disk.files(), QStringList{"reply.json"});
}

// Writers on several threads, a reader beside them: every read sees a whole record.
void TestRecordReply::concurrentSavesNeverLeaveAPartialFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("reply.json");
    // Gives the reader a valid file from its first pass on. This record has an empty title, which
    // the check below allows for.
    QVERIFY(RecordReply().saveToFile(path));

    // The writers go on until the reader has read enough times, however the threads are
    // scheduled; each writes at least once.
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<QThread>> writers;
    for (int w = 0; w < 4; ++w) {
        // w is copied because the loop changes it while the threads live. The other locals are
        // shared by reference and must outlive the threads.
        writers.emplace_back(QThread::create([&, w] {
            do {
                RecordReply r;
                r.title = QString::number(w);
                // Ties the length to the title, so the reader can recognise a mixed record: writer
                // 2 stores title "2" with 3000 times 'c'.
                r.content = QString(1000 * (w + 1), QChar('a' + w));
                if (!r.saveToFile(path)) {
                    failed = true;
                }
            } while (!stop);
        }));
    }
    for (auto& t : writers) {
        t->start();
    }
    int partial = 0;  // counted, not asserted here: the writers must be joined first
    for (int reads = 0; reads < 300; ++reads) {
        bool ok = false;
        const RecordReply r = RecordReply::fromFile(path, &ok);
        // A record counts as partial if it cannot be read, or if its length does not fit its
        // title: title "2" needs 1000 * (2 + 1) = 3000 characters.
        if (!ok || (!r.title.isEmpty() && r.content.size() != 1000 * (r.title.toInt() + 1))) {
            ++partial;
        }
    }
    // The writers loop until this is set, so it has to come before the waits, which would
    // otherwise never return.
    stop = true;
    for (auto& t : writers) {
        t->wait();
    }
    QCOMPARE(partial, 0);
    // Read after the join, so it covers each save, including those that ended after the last read.
    QVERIFY(!failed);
    // Four writers saving to one path must leave just the record itself, with no temporary file of
    // theirs beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"reply.json"});
}

QTEST_GUILESS_MAIN(TestRecordReply)
#include "test_record_reply.moc"
