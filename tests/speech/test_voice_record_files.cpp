// What a recording leaves on the disk is this user's alone from the moment each file and folder
// appears, even in a record folder that every account may write in (01777), and nothing is
// written through a link standing under the name of a record file or of its folder.
//
// The folders are watched (inotify) from the moment they are made: mkdir and mkdirat are
// wrapped below, so that a watch is on each new folder before the program can make anything in it,
// and so that a test can plant a link there as someone racing the program would. A file is looked
// at (lstat) as soon as its creation is reported; a mode set after a file was made shows as a
// change of its attributes, which tells that the file had other permissions first, however briefly.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "core/record_reply.h"
#include "speech/voice_record_manager.h"
#include "speech/voice_record_task.h"
#include "tests/cloud/cloud_test_fixture.h"
#include "tests/fixtures/umask_scope.h"

namespace {

QMutex g_hookMutex;
std::function<void(const QString&)> g_folderMade;

}  // namespace

namespace {

void folderMade(const QString& path) {
    const int saved = errno;
    QMutexLocker locker(&g_hookMutex);
    if (g_folderMade) {
        g_folderMade(path);
    }
    errno = saved;
}

}  // namespace

// Every folder this process makes passes here; glibc's mkdir and mkdirat do the work.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
    using Real = int (*)(const char*, mode_t);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdir"));
    const int rc = real(path, mode);
    if (rc == 0) {
        folderMade(QFile::decodeName(path));
    }
    return rc;
}

extern "C" int mkdirat(int folderFd, const char* name, mode_t mode) noexcept {
    using Real = int (*)(int, const char*, mode_t);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdirat"));
    const int rc = real(folderFd, name, mode);
    if (rc == 0) {
        // The folder's path, as the descriptor's entry in /proc tells it.
        QString path = QFile::decodeName(name);
        if (folderFd != AT_FDCWD && !path.startsWith('/')) {
            const QString folder =
                QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(folderFd));
            path = folder + '/' + path;
        }
        folderMade(path);
    }
    return rc;
}

namespace {

// Sets the hook that mkdir calls with each folder made, for a scope.
class FolderMadeHook {
  public:
    explicit FolderMadeHook(std::function<void(const QString&)> hook) {
        QMutexLocker locker(&g_hookMutex);
        g_folderMade = std::move(hook);
    }
    ~FolderMadeHook() {
        QMutexLocker locker(&g_hookMutex);
        g_folderMade = nullptr;
    }
    FolderMadeHook(const FolderMadeHook&) = delete;
    FolderMadeHook& operator=(const FolderMadeHook&) = delete;
};

// Watches folders and notes every entry that is made in them with group or other bits, or whose
// attributes change after it was made.
class ModeWatch {
  public:
    ModeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~ModeWatch() {
        stop();
        ::close(fd_);
    }
    ModeWatch(const ModeWatch&) = delete;
    ModeWatch& operator=(const ModeWatch&) = delete;

    bool isValid() const { return fd_ >= 0; }
    // Any thread; the entries already in the folder are looked at too.
    void watch(const QString& folder) {
        const int wd = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                           IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR);
        QMutexLocker locker(&mutex_);
        if (wd < 0) {
            faults_ << folder + ": cannot be watched";
            return;
        }
        folders_.insert(wd, folder);
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot)) {
            look(folder + '/' + name);
        }
    }
    // Ends the watch once every event so far has been read.
    void stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
    }
    QStringList faults() const {
        QMutexLocker locker(&mutex_);
        return faults_;
    }
    // The names of the entries seen made.
    QStringList seen() const {
        QMutexLocker locker(&mutex_);
        return seen_;
    }

  private:
    // Under mutex_.
    void look(const QString& path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return;  // a temporary already renamed or removed
        }
        if ((info.st_mode & 077) != 0) {
            faults_ << QStringLiteral("%1: made with mode %2")
                           .arg(path)
                           .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
    }

    void loop() {
        for (;;) {
            const bool last = stop_;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, last ? 0 : 20);
            drain();
            if (last) {
                return;
            }
        }
    }

    void drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->len == 0) {
                    continue;  // about a watched folder itself: its parent's watch says it too
                }
                QMutexLocker locker(&mutex_);
                const QString path =
                    folders_.value(event->wd) + '/' + QFile::decodeName(event->name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    seen_ << QFileInfo(path).fileName();
                    look(path);
                }
                if (event->mask & IN_ATTRIB) {
                    faults_ << path + ": permissions changed after it was made";
                }
            }
        }
    }

    const int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable QMutex mutex_;
    QHash<int, QString> folders_;
    QStringList faults_;
    QStringList seen_;
};

QByteArray toneSecond() {
    QByteArray tone(32000, '\0');
    for (int i = 0; i < 16000; ++i) {
        const auto v = static_cast<qint16>(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
        memcpy(tone.data() + 2 * i, &v, 2);
    }
    return tone;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool isLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

int folderModeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

// Runs a command as the account nobody; false when this test cannot take that account.
bool runAsNobody(const QStringList& command) {
    if (::geteuid() != 0) {
        return false;
    }
    QProcess p;
    p.start("setpriv",
            QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A session killed before it ended, as the next start finds it.
QString makeInterruptedSession(const QString& root) {
    const QString name = QStringLiteral("20261218093015");
    const QString folder = root + "/2026-12/" + name;
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0 ||
        ::chmod(QFile::encodeName(root + "/2026-12").constData(), 0700) != 0) {
        return QString();
    }
    QFile pcm(folder + '/' + name + ".pcm");
    if (!pcm.open(QIODevice::WriteOnly) || pcm.write(toneSecond()) != 32000 ||
        !pcm.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        return QString();
    }
    return folder;
}

}  // namespace

class TestVoiceRecordFiles : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingIsEverOpenToOthers_data();
    void nothingIsEverOpenToOthers();
    void linksAreNotWrittenThrough_data();
    void linksAreNotWrittenThrough();
    void monthFolderIsUsedOnlyWhenNobodyElseCanChangeIt_data();
    void monthFolderIsUsedOnlyWhenNobodyElseCanChangeIt();
    void recordIsMadeInTheSessionsOwnFolder();

  private:
    // A record folder that every account may write in, as /tmp is.
    QString sharedRecordFolder() const;
    static void feed(VoiceRecordManager& manager);

    cloudtest::Environment env_;
    std::unique_ptr<QTemporaryDir> records_;
    std::unique_ptr<QTemporaryDir> outside_;
};

void TestVoiceRecordFiles::initTestCase() {
    QVERIFY(env_.setUp());
}

void TestVoiceRecordFiles::init() {
    env_.startServer();
    records_ = std::make_unique<QTemporaryDir>();
    outside_ = std::make_unique<QTemporaryDir>();
    QVERIFY(records_->isValid() && outside_->isValid());
}

void TestVoiceRecordFiles::cleanup() {
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    env_.stopServer();
    records_.reset();
    outside_.reset();
}

QString TestVoiceRecordFiles::sharedRecordFolder() const {
    const QString root = records_->filePath("shared");
    if (!QDir().mkdir(root) || ::chmod(QFile::encodeName(root).constData(), 01777) != 0) {
        return QString();
    }
    return root;
}

void TestVoiceRecordFiles::feed(VoiceRecordManager& manager) {
    const QByteArray tone = toneSecond();
    for (int at = 0; at < tone.size(); at += 160) {
        manager.writeAudioData(tone.mid(at, 160));
    }
}

// Online, so that reply.json is written twice: the local record, then the cloud's answer.
void TestVoiceRecordFiles::nothingIsEverOpenToOthers_data() {
    QTest::addColumn<bool>("interrupted");
    QTest::newRow("a session recorded") << false;
    QTest::newRow("an interrupted session made a record") << true;
}

void TestVoiceRecordFiles::nothingIsEverOpenToOthers() {
    QFETCH(bool, interrupted);
    const UmaskScope umask(022);
    const QString root = sharedRecordFolder();
    QVERIFY(!root.isEmpty());
    const QString interruptedFolder = interrupted ? makeInterruptedSession(root) : QString();
    QVERIFY(!interrupted || !interruptedFolder.isEmpty());

    QString folder;
    QStringList seen;
    {
        ModeWatch watch;
        QVERIFY(watch.isValid());
        FolderMadeHook hook([&watch](const QString& made) { watch.watch(made); });
        watch.watch(root);
        VoiceRecordManager manager;
        QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
        if (interrupted) {
            watch.watch(QFileInfo(interruptedFolder).path());
            watch.watch(interruptedFolder);
            QCOMPARE(manager.recoverInterruptedSessions(root, true), 1);
        } else {
            manager.setRecordDir(root);
            manager.startRecord(0x21, true);
            feed(manager);
            manager.stopRecord();
        }
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        folder = QFileInfo(saved.first().first().toString()).path();
        watch.stop();
        QVERIFY2(watch.faults().isEmpty(), qPrintable(watch.faults().join('\n')));
        seen = watch.seen();
    }

    // The watch saw the record being made, and the cloud's answer is in it.
    const QString stamp = QFileInfo(folder).fileName();
    QStringList expected{stamp + ".mp3", "reply.json"};
    if (!interrupted) {
        expected << QFileInfo(folder).dir().dirName() << stamp << stamp + ".pcm";
    }
    for (const QString& name : expected) {
        QVERIFY2(seen.contains(name), qPrintable(name + " not seen in: " + seen.join(' ')));
    }
    QCOMPARE(RecordReply::fromFile(folder + "/reply.json").id, QString("rec-1"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{stamp + ".mp3", stamp + ".pcm", "reply.json"}));
}

// Each row: the name under which a link stands (planted as the session's folder is made, while
// the session records, or before the next start makes an interrupted session a record), and
// whether it leads to a file or nowhere. What it leads to is left as it was; the record's own
// file takes the name where the program makes one.
void TestVoiceRecordFiles::linksAreNotWrittenThrough_data() {
    QTest::addColumn<QString>("linked");  // "pcm", "mp3", "reply.json" or "folder"
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("PCM, planted as the session folder is made") << "pcm" << false << false;
    QTest::newRow("PCM, dangling link") << "pcm" << false << true;
    QTest::newRow("MP3") << "mp3" << false << false;
    QTest::newRow("reply.json") << "reply.json" << false << false;
    QTest::newRow("reply.json, dangling link") << "reply.json" << false << true;
    QTest::newRow("session folder swapped for a link") << "folder" << false << false;
    QTest::newRow("MP3 of an interrupted session") << "mp3" << true << false;
    QTest::newRow("reply.json of an interrupted session, dangling link")
        << "reply.json" << true << true;
}

void TestVoiceRecordFiles::linksAreNotWrittenThrough() {
    QFETCH(QString, linked);
    QFETCH(bool, interrupted);
    QFETCH(bool, dangling);
    const QString root = sharedRecordFolder();
    QVERIFY(!root.isEmpty());
    // What a link leads to: the user's own file, a folder of theirs, or a name not yet taken.
    const QString victim = outside_->filePath(linked == "folder" ? "folder" : "notes.txt");
    if (linked == "folder") {
        QVERIFY(QDir().mkdir(victim));
    } else if (!dangling) {
        QFile notes(victim);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("the user's notes");
    }
    auto plant = [&](const QString& folder) {
        const QString stamp = QFileInfo(folder).fileName();
        const QString name = linked == "reply.json" ? linked : stamp + '.' + linked;
        return QFile::link(victim, folder + '/' + name);
    };

    VoiceRecordManager manager;
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    QString folder;
    if (interrupted) {
        folder = makeInterruptedSession(root);
        QVERIFY(!folder.isEmpty());
        QVERIFY(plant(folder));
        QCOMPARE(manager.recoverInterruptedSessions(root, false), 1);
    } else {
        manager.setRecordDir(root);
        if (linked == "pcm") {
            // Someone who can write there is quicker than the program, just once.
            bool planted = false;
            FolderMadeHook hook([&](const QString& made) {
                if (!planted && QFileInfo(made).path() != root) {
                    planted = plant(made);
                }
            });
            manager.startRecord(0x21, false);
            QVERIFY(planted);
        } else {
            manager.startRecord(0x21, false);
        }
        folder = manager.currentTask()->folder();
        if (linked == "folder") {
            QVERIFY(QDir().rename(folder, folder + "-moved"));
            QVERIFY(QFile::link(victim, folder));
        } else if (linked != "pcm") {
            QVERIFY(plant(folder));
        }
        feed(manager);
        manager.stopRecord();
    }
    if (linked != "pcm") {
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    }
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();

    const QString stamp = QFileInfo(folder).fileName();
    if (linked == "folder") {
        QVERIFY(
            QDir(victim)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty());
        // The session's audio went on into its own folder, whatever its name became.
        QCOMPARE(QFileInfo(folder + "-moved/" + stamp + ".pcm").size(), qint64(32000));
        return;
    }
    if (dangling) {
        QVERIFY(!QFileInfo::exists(victim));
    } else {
        QCOMPARE(readFile(victim), QByteArray("the user's notes"));
    }
    const QString name = linked == "reply.json" ? linked : stamp + '.' + linked;
    if (linked == "pcm") {
        // The session keeps no audio on the disk, and the log says why.
        QVERIFY(isLink(folder + '/' + name));
        QCOMPARE(saved.count(), 0);
        QVERIFY(cloudtest::LogRecorder::instance().contains("----- Create file failed. -----"));
        QVERIFY(cloudtest::LogRecorder::instance().contains(
            QStringLiteral("%1/%2: File exists").arg(folder, name)));
        return;
    }
    QCOMPARE(modeOf(folder + '/' + name), 0600);
    QCOMPARE(RecordReply::fromFile(folder + "/reply.json").title, stamp);
    QVERIFY(QFileInfo(folder + '/' + stamp + ".mp3").size() > 0);
}

// Each row: what already stands as the session's month folder in a record folder that every
// account may write in. Whoever may write in the month folder could put a session folder and
// audio of their own in the place of the user's while the session records; such a folder holds
// no session: the recording keeps nothing on the disk, and the log names the folder and why.
// Nor is an interrupted session found in such a folder made a record at the next start. A month
// folder of the user's own that others may write (made under umask 002 before the program made
// its folders 0700) is closed to them and used: its recordings are not lost.
void TestVoiceRecordFiles::monthFolderIsUsedOnlyWhenNobodyElseCanChangeIt_data() {
    QTest::addColumn<QString>("planted");  // "nobody's MODE", "ours MODE" or "link"
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<QString>("reason");  // empty: the month folder is used
    QTest::newRow("another account's, open to all")
        << "nobody's 0777" << false << "belongs to another account";
    QTest::newRow("the user's, group may write") << "ours 0770" << false << "";
    QTest::newRow("the user's, others may write") << "ours 0757" << false << "";
    QTest::newRow("a link to a folder of the user's")
        << "link" << false << "is not a folder but a link";
    QTest::newRow("the user's, private") << "ours 0700" << false << "";
    QTest::newRow("the user's, readable by others") << "ours 0755" << false << "";
    QTest::newRow("interrupted, another account's")
        << "nobody's 0777" << true << "belongs to another account";
    QTest::newRow("interrupted, the user's, group may write") << "ours 0770" << true << "";
    QTest::newRow("interrupted, the user's, private") << "ours 0700" << true << "";
}

void TestVoiceRecordFiles::monthFolderIsUsedOnlyWhenNobodyElseCanChangeIt() {
    QFETCH(QString, planted);
    QFETCH(bool, interrupted);
    QFETCH(QString, reason);
    const QString root = sharedRecordFolder();
    QVERIFY(!root.isEmpty());
    const QString monthName = QDateTime::currentDateTime().toString("yyyy-MM");
    const QString month = root + '/' + monthName;
    // The session an interrupted recording left, made by whoever made the month folder.
    const QString leftStamp = QStringLiteral("20261218093015");
    const QString left = month + '/' + leftStamp;
    const QString leftPcm = left + '/' + leftStamp + ".pcm";
    // Where a session folder would appear: the month folder, or what the link leads to.
    QString watched = month;
    if (planted.startsWith("nobody's")) {
        // nobody has to reach the shared folder inside the test's own one.
        QVERIFY(::chmod(QFile::encodeName(records_->path()).constData(), 0711) == 0);
        if (!runAsNobody({"mkdir", "-m", planted.right(4), month})) {
            QSKIP("planting as another account needs root and setpriv");
        }
        if (interrupted) {
            QVERIFY(runAsNobody({"mkdir", "-m", "0700", left}));
            QVERIFY(runAsNobody({"sh", "-c", "head -c 32000 /dev/urandom > " + leftPcm}));
        }
    } else if (planted == "link") {
        watched = outside_->filePath("month");
        QVERIFY(QDir().mkdir(watched));
        QVERIFY(::chmod(QFile::encodeName(watched).constData(), 0700) == 0);
        QVERIFY(QFile::link(watched, month));
    } else {
        QVERIFY(QDir().mkdir(month));
        QVERIFY(::chmod(QFile::encodeName(month).constData(),
                        mode_t(planted.right(4).toUInt(nullptr, 8))) == 0);
        if (interrupted) {
            QVERIFY(QDir().mkdir(left));
            QVERIFY(::chmod(QFile::encodeName(left).constData(), 0700) == 0);
            QFile file(leftPcm);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(toneSecond()), qint64(32000));
        }
    }
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (interrupted) {
        VoiceRecordManager manager;
        QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
        QCOMPARE(manager.recoverInterruptedSessions(root, false), 1);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
        if (reason.isEmpty()) {
            QCOMPARE(saved.count(), 1);
            QCOMPARE(RecordReply::fromFile(left + "/reply.json").title, leftStamp);
            QCOMPARE(folderModeOf(month), int(planted.right(4).toUInt(nullptr, 8)) & 07755);
            return;
        }
        QCOMPARE(saved.count(), 0);
        QCOMPARE(QDir(left).entryList(everything), QStringList{leftStamp + ".pcm"});
        QVERIFY(cloudtest::LogRecorder::instance().contains("interrupted session not recovered:"));
        QVERIFY(cloudtest::LogRecorder::instance().contains(month + ' ' + reason));
        return;
    }

    VoiceRecordManager manager;
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.setRecordDir(root);
    manager.startRecord(0x21, false);
    const QString folder = manager.currentTask()->folder();
    feed(manager);
    manager.stopRecord();
    if (reason.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QCOMPARE(QFileInfo(folder).path(), month);
        const QString stamp = QFileInfo(folder).fileName();
        QCOMPARE(QFileInfo(folder + '/' + stamp + ".pcm").size(), qint64(32000));
        QVERIFY(QFileInfo(folder + '/' + stamp + ".mp3").size() > 0);
        QCOMPARE(RecordReply::fromFile(folder + "/reply.json").title, stamp);
        QCOMPARE(folderModeOf(month), int(planted.right(4).toUInt(nullptr, 8)) & 07755);
        return;
    }
    QVERIFY2(folder.isEmpty(), qPrintable("a session was made in " + folder));
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(QDir(watched).entryList(everything), QStringList());
    // Nothing went elsewhere instead.
    QCOMPARE(QDir(root).entryList(everything), QStringList{monthName});
    QVERIFY(
        cloudtest::LogRecorder::instance().contains("----- Record dir invalid, record aborted: "));
    QVERIFY(cloudtest::LogRecorder::instance().contains(month + ' ' + reason));
}

// While the session records, its folder is moved aside and another folder with other audio is
// put under its name. The record is made from the session's own audio in its own folder; the
// folder now standing under the name is left as it was.
void TestVoiceRecordFiles::recordIsMadeInTheSessionsOwnFolder() {
    const QString root = sharedRecordFolder();
    QVERIFY(!root.isEmpty());
    VoiceRecordManager manager;
    QSignalSpy saved(&manager, &VoiceRecordManager::recordSaved);
    manager.setRecordDir(root);
    manager.startRecord(0x21, false);
    const QString folder = manager.currentTask()->folder();
    QVERIFY(!folder.isEmpty());
    const QString stamp = QFileInfo(folder).fileName();
    const QString moved = folder + "-moved";
    QVERIFY(QDir().rename(folder, moved));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray other(64000, '\x11');
    {
        QFile pcm(folder + '/' + stamp + ".pcm");
        QVERIFY(pcm.open(QIODevice::WriteOnly));
        QCOMPARE(pcm.write(other), qint64(other.size()));
    }
    feed(manager);
    manager.stopRecord();
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));

    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(folder).entryList(everything), QStringList{stamp + ".pcm"});
    QCOMPARE(readFile(folder + '/' + stamp + ".pcm"), other);
    QCOMPARE(QDir(moved).entryList(everything),
             (QStringList{stamp + ".mp3", stamp + ".pcm", "reply.json"}));
    QCOMPARE(readFile(moved + '/' + stamp + ".pcm"), toneSecond());
    QVERIFY(QFileInfo(moved + '/' + stamp + ".mp3").size() > 0);
    QCOMPARE(RecordReply::fromFile(moved + "/reply.json").title, stamp);
}

QTEST_GUILESS_MAIN(TestVoiceRecordFiles)
#include "test_voice_record_files.moc"
