#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "core/record_reply.h"
#include "mp3_decode.h"
#include "speech/record_list_manager.h"
#include "speech/voice_record_manager.h"
#include "speech/voice_record_task.h"
#include "tests/cloud/cloud_test_fixture.h"
#include "tests/fixtures/full_disk.h"

using Reply = FakeCloudServer::Reply;

// Recording sessions end to end: PCM in, a record folder out, uploaded to the loopback cloud
// when online.
class TestVoiceRecordManager : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void durationRounding_data();
    void durationRounding();
    void offlineCycle();
    void onlineRecordIsReplacedByTheCloudsAnswer();
    void failedUploadKeepsTheLocalRecord_data();
    void failedUploadKeepsTheLocalRecord();
    void startWhileRecordingGivesTwoRecords();
    void audioAfterStopIsRefused();
    void sessionOutlivesItsManager();
    void sessionOfATakenSecondGetsItsOwnFolder();
    void folderThatCannotBeMadeLeavesNothing_data();
    void folderThatCannotBeMadeLeavesNothing();
    void diskFillingDuringASessionKeepsTheRecord();
    void recordWithoutMp3KeepsItsTranscript();
    void recordsAreThisUsersOnly_data();
    void recordsAreThisUsersOnly();
    void cloudAnswerIsStoredWhileTheGuiThreadWaits();
    void interruptedSessionsBecomeRecords();
    void linkedSessionsAreNotRecovered_data();
    void linkedSessionsAreNotRecovered();
    void longRecoveryDoesNotHoldTheExit();

  private:
    // One second of a 440 Hz tone, in the device's 160-byte pieces.
    static void feedOneSecond(VoiceRecordManager& manager);
    // One session of a second with the transcript text, in a manager of its own over the
    // temporary record folder; the record's folder once it is saved, empty when none came.
    // Also empty when the manager did not count the record as being saved from the start of
    // the session until its saved signal.
    QString recordOneSecond(bool online, const QString& text);
    static QStringList recordFolders(const QString& root);
    static QJsonObject readJson(const QString& path);
    static int modeOf(const QString& path);
    // One second of a 440 Hz tone as PCM.
    static QByteArray toneSecond();
    // How far this process has read the file at path through some open descriptor; -1 when
    // it has the file open nowhere.
    static qint64 readPosition(const QString& path);

    cloudtest::Environment env_;
    std::unique_ptr<QTemporaryDir> records_;
    // The failed-upload signals of the last recordOneSecond.
    int upload_failures_ = 0;
};

void TestVoiceRecordManager::initTestCase() {
    // A failure here ends the run before any test starts, since all of them need this environment.
    QVERIFY(env_.setUp());
}

void TestVoiceRecordManager::init() {
    // Tests below count requests and folders from zero, so both the server and the record folder
    // start empty each time.
    env_.startServer();
    records_ = std::make_unique<QTemporaryDir>();
    QVERIFY(records_->isValid());
}

void TestVoiceRecordManager::cleanup() {
    // The order matters: a task still running may yet upload to the server or write into the
    // folder, so the pool is drained before the server stops and the folder is deleted.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    env_.stopServer();
    records_.reset();
}

void TestVoiceRecordManager::feedOneSecond(VoiceRecordManager& manager) {
    QByteArray piece(160, 0);
    // 200 pieces of 80 samples are 16000 samples, one second at 16 kHz, or 32000 bytes. The sine's
    // argument counts samples across pieces (i * 80 + s), so the tone runs on without a jump at
    // piece borders.
    for (int i = 0; i < 200; ++i) {
        for (int s = 0; s < 80; ++s) {
            const auto v =
                static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * (i * 80 + s) / 16000));
            // Samples are stored low byte first, whatever the byte order of the machine.
            piece[2 * s] = static_cast<char>(v & 0xff);
            piece[2 * s + 1] = static_cast<char>((v >> 8) & 0xff);
        }
        manager.writeAudioData(piece);
    }
}

QString TestVoiceRecordManager::recordOneSecond(bool online, const QString& text) {
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    QSignalSpy failed(&manager, &VoiceRecordManager::uploadFailed);
    bool savingAtSave = true;
    connect(&manager, &VoiceRecordManager::recordSaved, &manager,
            [&](const QString& pcm) { savingAtSave = manager.isSaving(QFileInfo(pcm).path()); });
    manager.startRecord(0x21, online);
    const QString folder = manager.currentTask()->folder();
    feedOneSecond(manager);
    if (!text.isEmpty()) {
        manager.appendContent(text);
    }
    manager.stopRecord();
    const bool savingDuring = manager.isSaving(folder);
    if (!QTest::qWaitFor([&saved] { return saved.count() == 1; }, 60000) || !savingDuring ||
        savingAtSave) {
        return QString();
    }
    upload_failures_ = failed.count();
    return QFileInfo(saved.first().first().toString()).path();
}

QStringList TestVoiceRecordManager::recordFolders(const QString& root) {
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Exactly one slash below the root means month/session, such as 2026-12/20261218093015.
        // The month folder itself has none, and anything deeper has more.
        if (QDir(root).relativeFilePath(path).count('/') == 1) {
            folders << path;
        }
    }
    // The iterator promises no order, so sorting keeps the result the same from run to run.
    folders.sort();
    return folders;
}

QJsonObject TestVoiceRecordManager::readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // An absent file reads like an empty object. Its keys then give default values, so checks
        // that expect an empty string or zero pass a different default to notice a missing key.
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

void TestVoiceRecordManager::durationRounding_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("seconds");
    // The rule at 32000 bytes a second is to round to the nearest second, but never below one.
    // 47999 bytes are just under 1.5 s and give 1, 48000 are exactly 1.5 s and give 2, and no
    // audio at all still gives 1.
    QTest::newRow("empty") << qint64(0) << qint64(1);
    QTest::newRow("0.5 s") << qint64(16000) << qint64(1);
    QTest::newRow("1.4999 s") << qint64(47999) << qint64(1);
    QTest::newRow("1.5 s") << qint64(48000) << qint64(2);
    // The factor is 64-bit, and so is the product of 115200000 bytes.
    QTest::newRow("an hour") << qint64(32000) * 3600 << qint64(3600);
}

void TestVoiceRecordManager::durationRounding() {
    QFETCH(qint64, bytes);
    QTEST(VoiceRecordTask::durationSeconds(bytes), "seconds");
}

void TestVoiceRecordManager::offlineCycle() {
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    // start_time in reply.json has whole seconds only, so it can lie up to a second before the
    // moment taken here; the allowance keeps that from failing the test.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    manager.startRecord(0x21, false);
    feedOneSecond(manager);
    manager.appendContent("hello\n");
    manager.appendContentJson(QJsonObject{{"text", "hello"}, {"bg", 0}});
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
    // The manager lets go of its task separately from announcing the record, so this is waited for
    // as well.
    QTRY_VERIFY_WITH_TIMEOUT(manager.currentTask() == nullptr, 30000);

    const QStringList folders = recordFolders(records_->path());
    QCOMPARE(folders.size(), 1);
    const QString folder = folders.first();
    const QString stamp = QFileInfo(folder).fileName();
    // The folder is named after the start, yyyyMMddhhmmss, and the month folder repeats its first
    // six digits with a dash: 20261218093015 lies in 2026-12.
    QVERIFY(QRegularExpression("^\\d{14}$").match(stamp).hasMatch());
    QCOMPARE(QFileInfo(folder).dir().dirName(), stamp.left(4) + "-" + stamp.mid(4, 2));
    QCOMPARE(saved.first().first().toString(), folder + "/" + stamp + ".pcm");
    // The listing is sorted by name, and the digits of the stamp come before "reply.json".
    QCOMPARE(QDir(folder).entryList(QDir::Files),
             (QStringList{stamp + ".mp3", stamp + ".pcm", "reply.json"}));
    QCOMPARE(QFileInfo(folder + "/" + stamp + ".pcm").size(), qint64(32000));

    QFile mp3(folder + "/" + stamp + ".mp3");
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    const DecodedMp3 decoded = decodeMp3(mp3.readAll());
    QVERIFY(decoded.ok);
    QCOMPARE(decoded.sampleRate, 16000);
    QCOMPARE(decoded.channels, 1);
    // MP3 consists of whole frames and the encoder adds some delay, so the decoded tone is a
    // little longer than the 16000 samples fed. Up to a quarter of a second more is accepted, but
    // nothing may be lost.
    QVERIFY(decoded.samples.size() >= 16000 && decoded.samples.size() < 16000 + 4000);

    const QJsonObject reply = readJson(folder + "/reply.json");
    QCOMPARE(reply.value("title").toString(), stamp);
    QCOMPARE(reply.value("content").toString(), QString("hello\n"));
    // The transcript pieces are kept as the text of a JSON array inside a string. QJsonObject
    // sorts its keys, hence "bg" before "text" although it was added second.
    QCOMPARE(reply.value("content_json").toString(), QString(R"([{"bg":0,"text":"hello"}])"));
    QCOMPARE(reply.value("duration").toString(), QString("1"));
    QCOMPARE(reply.value("language").toString(), QString("zh_cn"));
    QCOMPARE(reply.value("is_trans").toString(), QString("1"));
    QCOMPARE(reply.value("is_distinguish_roles").toString(), QString("2"));
    // The default of -1 tells a missing status from a status of 0.
    QCOMPARE(reply.value("status").toInt(-1), 0);
    for (const char* empty :
         {"trans_language", "voice_url", "voice_text_url", "id", "paragraph_summary"}) {
        // The default "x" would show up if the key were absent, so this demands that the key
        // exists and holds an empty string.
        QCOMPARE(reply.value(empty).toString("x"), QString());
    }
    const QDateTime start =
        QDateTime::fromString(reply.value("start_time").toString(), "yyyy-MM-dd hh:mm:ss");
    QVERIFY(start.isValid());
    QVERIFY(start >= before.addSecs(-1) && start <= QDateTime::currentDateTime());
    // Eight values, five empty strings and start_time were checked above, fourteen keys in all;
    // the count rules out any further one.
    QCOMPARE(reply.size(), 14);

    QVERIFY(env_.server().received().isEmpty());
}

void TestVoiceRecordManager::onlineRecordIsReplacedByTheCloudsAnswer() {
    QJsonObject created{{"id", "rec-77"}, {"title", "from cloud"},
                        {"status", 2},    {"voice_url", "http://x/y.mp3"},
                        {"msg", "kept"},  {"owner", QJsonObject{{"uid", 5}}}};
    env_.server().enqueue(FakeCloudServer::kAddRecordPath, Reply::success(created));

    const QString folder = recordOneSecond(true, "online\n");
    QVERIFY(!folder.isEmpty());
    QCOMPARE(upload_failures_, 0);
    const QString stamp = QFileInfo(folder).fileName();
    const QJsonObject reply = readJson(folder + "/reply.json");
    QCOMPARE(reply.value("id").toString(), QString("rec-77"));
    QCOMPARE(reply.value("title").toString(), QString("from cloud"));
    QCOMPARE(reply.value("status").toInt(), 2);
    QCOMPARE(reply.value("msg").toString(), QString("kept"));
    QCOMPARE(reply.value("owner").toObject().value("uid").toInt(), 5);

    // What was sent: the MP3 under its bare name, then the record with the URL the cloud gave.
    const auto uploads = env_.server().received(FakeCloudServer::kUploadPath);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().parts.size(), 1);
    QCOMPARE(uploads.first().parts.first().fileName, stamp + ".mp3");
    QFile mp3(folder + "/" + stamp + ".mp3");
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    QCOMPARE(uploads.first().parts.first().content, mp3.readAll());
    const auto adds = env_.server().received(FakeCloudServer::kAddRecordPath);
    QCOMPARE(adds.size(), 1);
    const QJsonObject info = adds.first().json();
    QCOMPARE(info.value("title").toString(), stamp);
    QCOMPARE(info.value("content").toString(), QString("online\n"));
    QVERIFY(QUrl(info.value("voice_url").toString()).path().endsWith("/files/" + stamp + ".mp3"));
    QVERIFY(!info.contains("id"));
}

void TestVoiceRecordManager::failedUploadKeepsTheLocalRecord_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<Reply>("reply");
    // The first two rows fail at the upload, so no record can be registered; the last two let the
    // upload through and fail at the step after it. In all four the local record must stay as it
    // was written.
    QTest::newRow("upload http error")
        << QString(FakeCloudServer::kUploadPath) << Reply::httpError(500);
    QTest::newRow("upload refused")
        << QString(FakeCloudServer::kUploadPath) << Reply::envelope(0, "no");
    QTest::newRow("record refused")
        << QString(FakeCloudServer::kAddRecordPath) << Reply::envelope(0, "no");
    QTest::newRow("record dropped") << QString(FakeCloudServer::kAddRecordPath) << Reply::dropped();
}

void TestVoiceRecordManager::failedUploadKeepsTheLocalRecord() {
    QFETCH(QString, path);
    QFETCH(Reply, reply);
    env_.server().setStandingReply(path, reply);

    const QString folder = recordOneSecond(true, "local\n");
    QVERIFY(!folder.isEmpty());
    const QJsonObject local = readJson(folder + "/reply.json");
    QCOMPARE(local.value("title").toString(), QFileInfo(folder).fileName());
    QCOMPARE(local.value("content").toString(), QString("local\n"));
    QCOMPARE(local.value("id").toString("x"), QString());
    QVERIFY(env_.server().count(path) >= 1);
    // The hub hears of it, to try the record again later.
    QCOMPARE(upload_failures_, 1);
}

// Starting anew while a session records ends the first, which still saves; both records are
// whole and apart, also when both start within the same second.
void TestVoiceRecordManager::startWhileRecordingGivesTwoRecords() {
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.startRecord(0x21, false);
    feedOneSecond(manager);
    manager.appendContent("first\n");
    // No stopRecord comes before this; starting again has to end the running session by itself.
    // Audio and text from here on belong to the second one.
    manager.startRecord(0x21, false);
    feedOneSecond(manager);
    feedOneSecond(manager);
    manager.appendContent("second\n");
    manager.startRecord(0x21, false);  // a third, empty: it makes no record
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 60000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCOMPARE(saved.count(), 2);

    // The sessions finish on pool threads, so either may be announced first. Text and duration are
    // joined and sorted to compare without regard to order: one second with "first" gives
    // "first\n1", two seconds with "second" give "second\n2".
    QStringList contents;
    for (const QList<QVariant>& args : saved) {
        const QString pcm = args.first().toString();
        const QString folder = QFileInfo(pcm).path();
        const QString name = QFileInfo(folder).fileName();
        // File and folder share one name. When both sessions start within the same second this
        // includes the suffix that keeps them apart.
        QCOMPARE(QFileInfo(pcm).completeBaseName(), name);
        QVERIFY(QFileInfo(folder + "/" + name + ".mp3").size() > 0);
        const QJsonObject reply = readJson(folder + "/reply.json");
        QCOMPARE(reply.value("title").toString(), name);
        contents << reply.value("content").toString() + reply.value("duration").toString();
    }
    contents.sort();
    QCOMPARE(contents, (QStringList{"first\n1", "second\n2"}));
    // The third session had made its folder on starting. The folder stays, though without audio no
    // record was announced for it.
    QCOMPARE(recordFolders(records_->path()).size(), 3);
}

void TestVoiceRecordManager::audioAfterStopIsRefused() {
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.startRecord(0x21, false);
    // The task is kept past stopRecord to write to it directly. That works because no event is
    // handled between here and its last use, and tasks are deleted through the event loop.
    VoiceRecordTask* task = manager.currentTask();
    QVERIFY(task);
    QVERIFY(task->writeAudio(QByteArray(3200, 1)));
    manager.stopRecord();
    QVERIFY(!task->writeAudio(QByteArray(3200, 1)));
    // The refused block must not be counted either: 3200 bytes went in before the stop, and 3200
    // remain in the file.
    QCOMPARE(task->bytesWritten(), qint64(3200));
    manager.writeAudioData(QByteArray(3200, 1));  // ignored as well
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 30000);
    QCOMPARE(QFileInfo(saved.first().first().toString()).size(), qint64(3200));
}

// The hub goes away while a session records (exit): the session ends and its record is still
// made whole.
void TestVoiceRecordManager::sessionOutlivesItsManager() {
    QString pcm;
    {
        VoiceRecordManager manager;
        manager.setRecordDir(records_->path());
        manager.startRecord(0x21, false);
        feedOneSecond(manager);
        manager.appendContent("last\n");
        // Taken while the task can still be reached; after the block there is no manager left to
        // ask and no signal to wait for.
        pcm = manager.currentTask()->pcmPath();
    }
    // Blocks without handling events, so the MP3 and reply.json must be made entirely on the pool
    // thread.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    const QString folder = QFileInfo(pcm).path();
    const QString name = QFileInfo(folder).fileName();
    QVERIFY(QFileInfo(folder + "/" + name + ".mp3").size() > 0);
    const QJsonObject reply = readJson(folder + "/reply.json");
    QCOMPARE(reply.value("content").toString(), QString("last\n"));
    QCOMPARE(reply.value("duration").toString(), QString("1"));
    // Its signals find no manager; the task itself is deleted on this thread.
    QCoreApplication::sendPostedEvents();
    // A plain sendPostedEvents can hold back deleteLater events posted at the current loop level,
    // so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Another session already holds the folder of this second: the new one takes the next suffix
// and leaves the other's files alone.
void TestVoiceRecordManager::sessionOfATakenSecondGetsItsOwnFolder() {
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // The session's second cannot be known beforehand, so this one and the 29 after it are all
    // taken. Whichever the session starts in, its folder already exists.
    for (int s = 0; s < 30; ++s) {
        const QDateTime t = now.addSecs(s);
        const QString folder =
            records_->filePath(t.toString("yyyy-MM") + "/" + t.toString("yyyyMMddhhmmss"));
        QVERIFY(QDir().mkpath(folder));
        QFile marker(folder + "/reply.json");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("{\"title\": \"other\"}");
        taken << folder;
    }
    const QString folder = recordOneSecond(false, QString());
    // Cutting the two characters "_2" off must leave one of the taken folders. The first suffix is
    // 2, as the folder without one counts as the first.
    QVERIFY2(taken.contains(folder.left(folder.size() - 2)) && folder.endsWith("_2"),
             qPrintable(folder));
    const QString name = QFileInfo(folder).fileName();
    QCOMPARE(readJson(folder + "/reply.json").value("title").toString(), name);
    QVERIFY(QFileInfo(folder + "/" + name + ".mp3").size() > 0);
    for (const QString& other : taken) {
        // Neither overwritten nor added to: the marker keeps its title and remains the only file.
        QCOMPARE(readJson(other + "/reply.json").value("title").toString(), QString("other"));
        QCOMPARE(QDir(other).entryList(QDir::Files), QStringList{"reply.json"});
    }
}

// A record folder below a regular file, or a month folder that is a regular file.
void TestVoiceRecordManager::folderThatCannotBeMadeLeavesNothing_data() {
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("recordDir");
    QTest::newRow("under a file") << "plain"
                                  << "plain/records";
    QTest::newRow("deep under a file") << "plain"
                                       << "plain/a/b/records";
    // Here the record folder itself can be used and only the month below it cannot be made, so the
    // failure comes one level later than in the other rows.
    QTest::newRow("month is a file")
        << "records/" + QDate::currentDate().toString("yyyy-MM") << "records";
}

void TestVoiceRecordManager::folderThatCannotBeMadeLeavesNothing() {
    QFETCH(QString, blocker);
    QFETCH(QString, recordDir);
    QDir root(records_->path());
    // Makes the parent of the blocking file. For "plain" that is the root, which exists already;
    // for the month row it creates "records".
    root.mkpath(QFileInfo(root.filePath(blocker)).path());
    QFile file(root.filePath(blocker));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The listing is taken with the blocker in place and before a manager exists, so any
    // difference at the end is something the session left behind.
    QStringList before;
    QDirIterator all(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
        before << all.next();
    }
    before.sort();

    VoiceRecordManager manager;
    manager.setRecordDir(root.filePath(recordDir));
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.startRecord(0x21, false);
    QVERIFY(manager.currentTask());
    // The session still exists without a folder; an empty folder() is how the failure shows. Audio
    // and stop then take their usual way and must cope with having nowhere to write.
    QVERIFY(manager.currentTask()->folder().isEmpty());
    manager.writeAudioData(QByteArray(3200, 1));
    manager.stopRecord();
    // No signal will come to wait for, so the end is seen by the manager dropping its task. Only
    // then does a count of zero mean anything.
    QTRY_VERIFY_WITH_TIMEOUT(manager.currentTask() == nullptr, 30000);
    QCOMPARE(saved.count(), 0);

    QStringList after;
    QDirIterator again(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (again.hasNext()) {
        after << again.next();
    }
    after.sort();
    // Folders count too: half of a path such as plain/a must not be left standing.
    QCOMPARE(after, before);
}

int TestVoiceRecordManager::modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // No real mode is negative, so a missing file fails every comparison.
        return -1;
    }
    // The mask drops the file type and keeps the permission bits together with set-user, set-group
    // and sticky.
    return static_cast<int>(st.st_mode & 07777);
}

// A disk that fills up during a session: the audio that no longer fits is lost (and said so,
// once), the PCM keeps what was written and counts only that, and the record is still made with
// its MP3 and reply.json, announced and listed by the record index.
void TestVoiceRecordManager::diskFillingDuringASessionKeepsTheRecord() {
    FullDisk disk(512 * 1024);
    QVERIFY(disk.isValid());
    VoiceRecordManager manager;
    manager.setRecordDir(disk.path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.startRecord(0x21, false);
    QVERIFY(manager.currentTask());
    if (!disk.isTmpfs()) {
        disk.fill(256 * 1024);  // the tmpfs fills up by itself
    }
    // 640000 bytes are more than the 524288 the disk was asked to hold, so the audio cannot all
    // fit.
    const qint64 fed = 20 * 32000;
    for (int i = 0; i < 20; ++i) {
        feedOneSecond(manager);
    }
    // Read before the stop, while the manager still has its current task.
    const qint64 counted = manager.currentTask()->bytesWritten();
    manager.appendContent("words that must be kept\n");
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    // Comes only after the record was announced, so the MP3 and reply.json had to find room while
    // the disk was still full.
    disk.release();

    const QString pcmPath = saved.first().first().toString();
    const QString folder = QFileInfo(pcmPath).path();
    const QString stamp = QFileInfo(folder).fileName();
    const qint64 onDisk = QFileInfo(pcmPath).size();
    QVERIFY2(onDisk > 0 && onDisk < fed, qPrintable(QString::number(onDisk)));
    // Blocks that were refused must not be counted; the counter and the file agree to the byte.
    QCOMPARE(counted, onDisk);
    QCOMPARE(onDisk % 160, qint64(0));  // whole blocks: no sample shifted by a cut-short write
    QVERIFY(QFileInfo(folder + "/" + stamp + ".mp3").size() > 0);
    const QJsonObject reply = readJson(folder + "/reply.json");
    QCOMPARE(reply.value("content").toString(), QString("words that must be kept\n"));
    // The duration follows the audio that was kept, not the 20 seconds that were fed: 320000 bytes
    // on disk would give 10.
    QCOMPARE(reply.value("duration").toString(),
             QString::number(VoiceRecordTask::durationSeconds(onDisk)));
    // Hidden files are listed too, so a leftover such as the .space-reserve of a running session
    // would be noticed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{stamp + ".mp3", stamp + ".pcm", "reply.json"}));
    QVERIFY(cloudtest::LogRecorder::instance().contains("writes refused"));

    RecordListManager index;
    index.setBase(disk.path(), "http://127.0.0.1:1");
    index.refreshAll();
    QCOMPARE(index.size(), 1);
}

// When no MP3 can be made, the session's audio and transcript are still a record: reply.json
// is written and the record announced (no upload without audio to send).
void TestVoiceRecordManager::recordWithoutMp3KeepsItsTranscript() {
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.startRecord(0x21, true);
    // The folder exists as soon as the session starts, which leaves time to block the MP3's name
    // before the stop, when the file is made.
    const QString folder = manager.currentTask()->folder();
    const QString stamp = QFileInfo(folder).fileName();
    QVERIFY(QDir().mkdir(folder + "/" + stamp + ".mp3"));  // a folder where the MP3 would go
    feedOneSecond(manager);
    manager.appendContent("still here\n");
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    QCOMPARE(readJson(folder + "/reply.json").value("content").toString(), QString("still here\n"));
    QCOMPARE(QFileInfo(folder + "/" + stamp + ".pcm").size(), qint64(32000));
    // The session was started online, so the missing upload is due to the missing MP3 and not to
    // the mode.
    QCOMPARE(env_.server().count(FakeCloudServer::kUploadPath), 0);
}

// What the program makes for a record is this user's only: the month and session folders (and a
// record folder it has to make) 0700, the files 0600. A folder the user chose keeps its mode.
void TestVoiceRecordManager::recordsAreThisUsersOnly_data() {
    QTest::addColumn<bool>("chosenExists");
    QTest::newRow("chosen folder exists") << true;
    QTest::newRow("record folder made by the program") << false;
}

void TestVoiceRecordManager::recordsAreThisUsersOnly() {
    QFETCH(bool, chosenExists);
    const QString root = records_->filePath("chosen");
    if (chosenExists) {
        QVERIFY(QDir().mkdir(root));
        // Sets 0755 explicitly, because the mode mkdir gives depends on the umask of whoever runs
        // the test.
        QVERIFY(QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
    }
    VoiceRecordManager manager;
    manager.setRecordDir(root);
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    // Online, so that reply.json is written a second time with the cloud's answer; the rewritten
    // file has to end up with the same mode.
    manager.startRecord(0x21, true);
    feedOneSecond(manager);
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);

    const QString folder = QFileInfo(saved.first().first().toString()).path();
    const QString stamp = QFileInfo(folder).fileName();
    // An existing folder keeps the 0755 set above, while one the program had to create is 0700
    // like the month and session folders below it.
    QCOMPARE(modeOf(root), chosenExists ? 0755 : 0700);
    QCOMPARE(modeOf(QFileInfo(folder).path()), 0700);
    QCOMPARE(modeOf(folder), 0700);
    for (const QString& file : {stamp + ".pcm", stamp + ".mp3", QString("reply.json")}) {
        QCOMPARE(modeOf(folder + "/" + file), 0600);
    }
    // The upload went through, so reply.json above is the cloud's answer, rewritten.
    QVERIFY(!readJson(folder + "/reply.json").value("id").toString().isEmpty());
}

// The hub waits for the recording tasks at shut-down with the GUI thread blocked: the cloud's
// answer must be in reply.json by the time waitForDone returns, not queued to that thread.
void TestVoiceRecordManager::cloudAnswerIsStoredWhileTheGuiThreadWaits() {
    // The delayed answer makes sure that waitForDone is already blocking when it arrives.
    env_.server().enqueue(
        FakeCloudServer::kAddRecordPath,
        Reply::success(QJsonObject{{"id", "rec-wait"}, {"title", "cloud"}}).after(200));
    VoiceRecordManager manager;
    manager.setRecordDir(records_->path());
    manager.startRecord(0x21, true);
    feedOneSecond(manager);
    const QString folder = manager.currentTask()->folder();
    // There is no stopRecord before this: waitForDone has to end the running session itself and
    // then wait for its task. A macro that runs the event loop would not do here, as it would also
    // deliver an answer queued to this thread.
    QVERIFY(manager.waitForDone(30000));
    // No event has been handled since the session ended.
    QCOMPARE(readJson(folder + "/reply.json").value("id").toString(), QString("rec-wait"));
}

QTEST_GUILESS_MAIN(TestVoiceRecordManager)
// A program killed mid-session leaves a PCM (and the room it held back) without MP3 or
// reply.json. At the next start those sessions become records as if they had ended; finished
// records and sessions without audio are left as they are.
void TestVoiceRecordManager::interruptedSessionsBecomeRecords() {
    const QString root = records_->path();
    auto makeSession = [&](const QString& name, const QByteArray& pcm) {
        const QString folder = root + "/2026-12/" + name;
        QDir().mkpath(folder);
        QFile file(folder + "/" + name + ".pcm");
        file.open(QIODevice::WriteOnly);
        file.write(pcm);
        return folder;
    };
    QByteArray tone(32000 + 1, '\0');  // one second, and half a sample cut by the kill
    for (int i = 0; i < 16000; ++i) {
        const qint16 v = static_cast<qint16>(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
        memcpy(tone.data() + 2 * i, &v, 2);
    }
    const QString killed = makeSession("20261218093015", tone);
    QFile reserve(killed + "/.space-reserve");
    QVERIFY(reserve.open(QIODevice::WriteOnly));
    reserve.write(QByteArray(65536, '\0'));
    reserve.close();
    const QString killedSameSecond = makeSession("20261218093015_2", tone);
    const QString empty = makeSession("20261218100000", QByteArray());
    const QString finished = makeSession("20261218110000", tone);
    RecordReply done;
    done.title = "finished";
    QVERIFY(done.saveToFile(finished + "/reply.json"));

    VoiceRecordManager manager;
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    QCOMPARE(manager.recoverInterruptedSessions(root, false), 2);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 30000);

    for (const QString& folder : {killed, killedSameSecond}) {
        const QString base = QFileInfo(folder).fileName();
        const RecordReply record = RecordReply::fromFile(folder + "/reply.json");
        QCOMPARE(record.title, base);
        QCOMPARE(record.duration, QString("1"));
        QCOMPARE(record.start_time, QString("2026-12-18 09:30:15"));
        QFile mp3(folder + "/" + base + ".mp3");
        QVERIFY(mp3.open(QIODevice::ReadOnly));
        const DecodedMp3 decoded = decodeMp3(mp3.readAll());
        QCOMPARE(decoded.sampleRate, 16000);
        QVERIFY(decoded.samples.size() >= 16000);
    }
    QVERIFY(!QFileInfo::exists(killed + "/.space-reserve"));
    QVERIFY(!QFileInfo::exists(empty + "/reply.json"));
    QCOMPARE(RecordReply::fromFile(finished + "/reply.json").title, QString("finished"));
    QVERIFY(!QFileInfo::exists(finished + "/20261218110000.mp3"));

    // The pages see them, and a second start finds nothing more to do.
    RecordListManager index;
    index.setBase(root, "http://127.0.0.1:1");
    index.refreshAll();
    QCOMPARE(index.size(), 2);
    QCOMPARE(manager.recoverInterruptedSessions(root, false), 0);
}

QByteArray TestVoiceRecordManager::toneSecond() {
    QByteArray tone(32000, '\0');
    for (int i = 0; i < 16000; ++i) {
        const qint16 v = static_cast<qint16>(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
        memcpy(tone.data() + 2 * i, &v, 2);
    }
    return tone;
}

qint64 TestVoiceRecordManager::readPosition(const QString& path) {
    const QFileInfoList fds = QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget() != path) {
            continue;
        }
        QFile info("/proc/self/fdinfo/" + fd.fileName());
        if (info.open(QIODevice::ReadOnly)) {
            const QByteArray first = info.readLine();  // "pos:\t<offset>"
            return first.mid(first.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return -1;
}

// Only what really lies in the record folder is made a record: a link there may lead to any
// file of the computer, which would be read into a record that the pages serve and the
// catch-up uploads.
void TestVoiceRecordManager::linkedSessionsAreNotRecovered_data() {
    QTest::addColumn<QString>("linked");  // "pcm", "session" or "month"
    QTest::newRow("PCM linked to a file elsewhere") << "pcm";
    QTest::newRow("session folder linked to a folder elsewhere") << "session";
    QTest::newRow("month folder linked to a folder elsewhere") << "month";
}

void TestVoiceRecordManager::linkedSessionsAreNotRecovered() {
    QFETCH(QString, linked);
    const QString root = records_->path();
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    // Elsewhere: a folder laid out like a month of sessions, holding someone's audio.
    const QString name = "20261218093015";
    QVERIFY(QDir().mkpath(outside.filePath("month/" + name)));
    const QString secret = outside.filePath("month/" + name + "/" + name + ".pcm");
    {
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(toneSecond());
    }
    const QString month = root + "/2026-12";
    if (linked == "month") {
        QVERIFY(QFile::link(outside.filePath("month"), month));
    } else if (linked == "session") {
        QVERIFY(QDir().mkpath(month));
        QVERIFY(QFile::link(outside.filePath("month/" + name), month + "/" + name));
    } else {
        QVERIFY(QDir().mkpath(month + "/" + name));
        QVERIFY(QFile::link(secret, month + "/" + name + "/" + name + ".pcm"));
    }
    const QStringList before = QDir(outside.filePath("month/" + name)).entryList(QDir::Files);

    VoiceRecordManager manager;
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    QCOMPARE(manager.recoverInterruptedSessions(root, false), 0);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCOMPARE(saved.count(), 0);
    QCOMPARE(QDir(outside.filePath("month/" + name)).entryList(QDir::Files), before);
    QVERIFY(!QFileInfo::exists(outside.filePath("month/" + name + "/reply.json")));
    if (linked == "pcm") {
        QCOMPARE(QDir(month + "/" + name).entryList(QDir::Files | QDir::System),
                 QStringList{name + ".pcm"});
    }
}

// The recovery of a very long interrupted session (here 10 GB of PCM, minutes of work) is
// stopped when the program ends instead of holding the exit; the session is then left as it
// was, with no MP3 or reply.json, and the next start takes it up again.
void TestVoiceRecordManager::longRecoveryDoesNotHoldTheExit() {
    const QString root = records_->path();
    const QString name = "20261218093015";
    const QString folder = root + "/2026-12/" + name;
    QVERIFY(QDir().mkpath(folder));
    const QString pcm = folder + "/" + name + ".pcm";
    constexpr qint64 kSize = qint64(10) << 30;
    {
        QFile file(pcm);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(toneSecond());
        QVERIFY(file.resize(kSize));  // the rest is a hole: no disk is used for it
    }

    for (int start = 1; start <= 2; ++start) {
        auto manager = std::make_unique<VoiceRecordManager>();
        QSignalSpy saved(manager.get(), &VoiceRecordManager::recordSaved);
        QCOMPARE(manager->recoverInterruptedSessions(root, false), 1);
        // The conversion is under way.
        QTRY_VERIFY_WITH_TIMEOUT(readPosition(pcm) > 0, 30000);
        if (start == 1) {
            // The hub's exit: the pool is empty well within its wait.
            QVERIFY(manager->waitForDone(5000));
        } else {
            manager.reset();  // a manager going away stops its recoveries just the same
            QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        }
        QCOMPARE(saved.count(), 0);
        QCOMPARE(QFileInfo(pcm).size(), kSize);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{name + ".pcm"});
    }
}

#include "test_voice_record_manager.moc"
