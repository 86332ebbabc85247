// The device-check tool on "device.dat" files built from two small shell scripts: a full run,
// damaged files, which must never get a test program run, data files that are not the user's
// own to trust, which must not be used, and names planted in the folder by someone else, which
// must neither take the programs' bytes nor be run.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Both banners are matched byte for byte against the tool's output, so their spacing and the blank
// line after them count.
const QByteArray kBluetoothBanner =
    "================ checking BlueTooth device ================\n\n";
const QByteArray kUsbBanner = "================   checking USB device...  ================\n\n";

// A test program that says who it is and how many bytes of it arrived, padded to size bytes
// with a comment so that the copy crosses block boundaries.
QByteArray script(const QByteArray& name, int size) {
    QByteArray text = "#!/bin/sh\necho \"" + name + " ran $(wc -c < \"$0\")\"\n";
    if (size > text.size()) {
        // The 2 stands for the "#" and the newline around the padding. For "usb test" at 80 bytes,
        // 80 - 46 - 2 gives 32 letters. One byte above the unpadded size cannot be met, and the
        // result is then one byte longer than asked.
        const int pad = size - text.size() - 2;
        text += "#" + QByteArray(qMax(0, pad), 'p') + "\n";
    }
    return text;
}

// Four bytes, lowest first, whatever the host's byte order: 60 becomes 3C 00 00 00.
QByteArray length(quint32 value) {
    QByteArray field(4, '\0');
    qToLittleEndian(value, field.data());
    return field;
}

// Each program follows its own length field, with nothing between the two, so the second length
// sits at offset 4 + first.size().
QByteArray deviceDat(const QByteArray& first, const QByteArray& second) {
    return length(first.size()) + first + length(second.size()) + second;
}

// The negative codes are the helper's own: -2 when the tool did not start or finish in time, -3
// when it crashed. No test expects either, so both fail the exit code check.
struct Run {
    int exitCode = -2;
    QByteArray output;
};

// Runs the tool in folder; with asUser, as that account (through setpriv, which needs root).
Run runSaltmere(const QString& folder, const QString& asUser = QString()) {
    QProcess process;
    const QString tool = qEnvironmentVariable("ZEPHRIN_BIN_DIR") + QStringLiteral("/Saltmere");
    if (asUser.isEmpty()) {
        process.setProgram(tool);
    } else {
        process.setProgram(QStringLiteral("setpriv"));
        process.setArguments(
            {"--reuid", asUser, "--regid", "nogroup", "--clear-groups", "--", tool});
    }
    process.setWorkingDirectory(folder);
    process.start();
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    run.output = process.readAllStandardOutput();
    return run;
}

// A short write counts as failure. The file closes on return, which puts the bytes on disk before
// the tool starts.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A test program that leaves a mark beside itself when it runs.
QByteArray markingScript(const QByteArray& name) {
    return "#!/bin/sh\necho \"" + name + " ran\"\n: > \"$0.ran\"\n";
}

bool canRunAsNobody() {
    return ::geteuid() == 0 &&
           QProcess::execute(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534",
                                                         "--clear-groups", "--", "true"}) == 0;
}

QByteArray completeOutput(const QByteArray& first, const QByteArray& second) {
    return kBluetoothBanner + "bluetooth test ran " + QByteArray::number(first.size()) + "\n" +
           "\n\n\n\n\n" + kUsbBanner + "usb test ran " + QByteArray::number(second.size()) + "\n" +
           "\n";
}

// Both programs ran and the tool ended well; or, when refusal is given, the tool said it and
// nothing ran and nothing was unpacked.
void checkOutcome(const QString& folder, const Run& run, const QByteArray& refusal) {
    const QStringList marks = QDir(folder).entryList({QStringLiteral("*.ran")}, QDir::Files);
    if (refusal.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(marks,
                 QStringList({QStringLiteral("test1.exe.ran"), QStringLiteral("test2.exe.ran")}));
        return;
    }
    QCOMPARE(marks, QStringList());
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.output, refusal);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList({QStringLiteral("device.dat")}));
}

}  // namespace

class TestSaltmere : public QObject {
    Q_OBJECT

  private slots:
    void completeRun_data();
    void completeRun();
    void damagedFiles_data();
    void damagedFiles();
    void missingFile();
    void dataFileNotOursToTrust_data();
    void dataFileNotOursToTrust();
    void folderNotOursToTrust_data();
    void folderNotOursToTrust();
    void emptyFirstProgram();
    void programCannotBeWritten();
    void linkUnderProgramName_data();
    void linkUnderProgramName();
    void othersProgramInSharedFolder();
};

// The sizes lie around multiples of 1024: 2048 leaves no remainder after two blocks, 2049 leaves a
// single byte, and 3000 leaves 952.
void TestSaltmere::completeRun_data() {
    QTest::addColumn<int>("firstSize");
    QTest::addColumn<int>("secondSize");
    QTest::newRow("small") << 60 << 70;
    QTest::newRow("two full blocks") << 2048 << 100;
    QTest::newRow("two blocks and one byte") << 2049 << 3000;
}

void TestSaltmere::completeRun() {
    QFETCH(int, firstSize);
    QFETCH(int, secondSize);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray first = script("bluetooth test", firstSize);
    const QByteArray second = script("usb test", secondSize);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")),
                      deviceDat(first, second) + "trailing bytes are ignored"));

    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, completeOutput(first, second));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("device.dat")}));
}

void TestSaltmere::damagedFiles_data() {
    const QByteArray first = script("bluetooth test", 1500);
    const QByteArray second = script("usb test", 1200);
    const QByteArray whole = deviceDat(first, second);
    // 4 + 1500 + 4 = 1508, the offset of the second program's first byte; the whole file is 2708
    // bytes.
    const int secondStart = 4 + first.size() + 4;

    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("leftFiles");  // besides device.dat

    QTest::newRow("empty") << QByteArray() << QByteArray() << QStringList();
    // A length field cut short gives a length made of the bytes that came.
    QTest::newRow("length cut") << QByteArray("\x10\x00", 2) << QByteArray("bletest write error.\n")
                                << QStringList({QStringLiteral("test1.exe")});
    QTest::newRow("cut in the first block of the first")
        << whole.left(4 + 500) << QByteArray("bletest write error.\n")
        << QStringList({QStringLiteral("test1.exe")});
    // The first 1024-byte block is whole; of the 476 bytes left, only 10 are there.
    QTest::newRow("cut in the rest of the first")
        << whole.left(4 + 1024 + 10) << QByteArray("bletest write error.\n")
        << QStringList({QStringLiteral("test1.exe")});
    // The first program is complete here, yet it is not run: both must be unpacked before either
    // starts. This failure prints nothing.
    QTest::newRow("second length missing") << whole.left(4 + first.size()) << QByteArray()
                                           << QStringList({QStringLiteral("test1.exe")});
    // 1200 is 0x04B0, so the one byte left reads as length 176 with no data after it.
    QTest::newRow("second length cut")
        << whole.left(4 + first.size() + 1) << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
    // Cut inside its length field, the second program reads as empty: still never run.
    QTest::newRow("second length cut to zero")
        << whole.left(4 + first.size()) + QByteArray(2, '\0') << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
    // 1100 of the 1200 bytes are there: one full block, then 76 of the remaining 176.
    QTest::newRow("cut in the second")
        << whole.left(secondStart + 1100) << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
    QTest::newRow("second one byte short")
        << whole.left(whole.size() - 1) << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
}

void TestSaltmere::damagedFiles() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, output);
    QFETCH(QStringList, leftFiles);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")), data));

    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 255);  // -1
    QCOMPARE(run.output, output);
    // The listing is sorted by name and "device.dat" sorts before "test1.exe", so putting it in
    // front keeps the expected order.
    leftFiles.prepend(QStringLiteral("device.dat"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), leftFiles);
    // The output holds no banner and no test's words: nothing ran. A program cut short is
    // also left without its run bit.
    const QString cutProgram = output.startsWith("hid")       ? QStringLiteral("test2.exe")
                               : output.startsWith("bletest") ? QStringLiteral("test1.exe")
                                                              : QString();
    // Rows with no output have no cut program to check: either nothing was unpacked or test1.exe
    // is complete.
    if (!cutProgram.isEmpty()) {
        QVERIFY(!(QFile::permissions(dir.filePath(cutProgram)) & QFileDevice::ExeOwner));
    }
}

// 2 is ENOENT. The message ends without a newline, and the failed run must not create any file.
void TestSaltmere::missingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.output, QByteArray("error no = 2"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// The programs of "device.dat" run as the user: in a folder every account may write in (sticky,
// as /tmp is), a data file that another account made, or may change, or a link to one, must not
// be used. The user's own one there is.
void TestSaltmere::dataFileNotOursToTrust_data() {
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QByteArray>("output");  // empty: a complete run
    QTest::newRow("another account's") << "other" << QByteArray("error no = 1");     // EPERM
    QTest::newRow("a link to the user's") << "link" << QByteArray("error no = 40");  // ELOOP
    QTest::newRow("group-writable") << "0664" << QByteArray("error no = 1");
    QTest::newRow("writable by others") << "0646" << QByteArray("error no = 1");
    QTest::newRow("a FIFO") << "fifo" << QByteArray("error no = 1");
    QTest::newRow("the user's own") << "0644" << QByteArray();
}

void TestSaltmere::dataFileNotOursToTrust() {
    QFETCH(QString, plant);
    QFETCH(QByteArray, output);
    if (plant == QLatin1String("other") && !canRunAsNobody()) {
        QSKIP("planting a file as another account needs root and setpriv, refused here");
    }
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    const QByteArray data = deviceDat(markingScript("bluetooth test"), markingScript("usb test"));
    const QString dataFile = dir.filePath(QStringLiteral("device.dat"));
    const QByteArray dataPath = QFile::encodeName(dataFile);
    if (plant == QLatin1String("other")) {
        // Made by that account itself: a copy of a file it may read.
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source, data));
        QProcess copy;
        copy.setWorkingDirectory(dir.path());
        copy.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                               "--", "cp", "source", "device.dat"});
        QVERIFY(copy.waitForFinished(30000));
        QCOMPARE(copy.exitCode(), 0);
        QVERIFY(QFile::remove(source));
        struct stat info {};
        QVERIFY(::lstat(dataPath.constData(), &info) == 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(info.st_mode & 0022, mode_t(0));
    } else if (plant == QLatin1String("link")) {
        const QString target = elsewhere.filePath(QStringLiteral("device.dat"));
        QVERIFY(writeFile(target, data));
        QVERIFY(QFile::link(target, dataFile));
    } else if (plant == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(dataPath.constData(), 0644) == 0);
    } else {
        QVERIFY(writeFile(dataFile, data));
        QVERIFY(::chmod(dataPath.constData(), plant.toUInt(nullptr, 8)) == 0);
    }

    checkOutcome(dir.path(), runSaltmere(dir.path()), output);
}

// The programs are run by name after their unpacking: whoever may rename files in the folder
// could swap in its own in between. A folder that others may write without its sticky bit, or
// one that another account owns (an owner may rename anything in it, sticky or not), must not be
// used; root's sticky folder (as /tmp is) and the user's own are. The rows "as nobody" run the
// tool as an account other than root, so that the user's own and root's are not the same.
void TestSaltmere::folderNotOursToTrust_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");  // -1: the account that runs the tool
    QTest::addColumn<QString>("runAs");
    QTest::addColumn<bool>("refused");
    const QString self;
    const QString nobody = QStringLiteral("nobody");
    QTest::newRow("the user's own") << 0700 << -1 << self << false;
    QTest::newRow("root's, sticky, writable by all") << 01777 << 0 << self << false;
    QTest::newRow("writable by all, not sticky") << 0777 << -1 << self << true;
    QTest::newRow("group-writable, not sticky") << 0770 << -1 << self << true;
    QTest::newRow("another account's, sticky") << 01777 << 65534 << self << true;
    QTest::newRow("another account's, only it may write") << 0755 << 65534 << self << true;
    QTest::newRow("as nobody: its own, sticky") << 01777 << -1 << nobody << false;
    QTest::newRow("as nobody: root's, sticky") << 01777 << 0 << nobody << false;
    QTest::newRow("as nobody: root's, not sticky") << 0777 << 0 << nobody << true;
    QTest::newRow("as nobody: a third account's, sticky") << 01777 << 1 << nobody << true;
}

void TestSaltmere::folderNotOursToTrust() {
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(QString, runAs);
    QFETCH(bool, refused);
    if (!runAs.isEmpty() && !canRunAsNobody()) {
        QSKIP("running the tool as another account needs root and setpriv, refused here");
    }
    const uid_t runner = runAs.isEmpty() ? ::geteuid() : uid_t(65534);
    const uid_t folderOwner = owner < 0 ? runner : uid_t(owner);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray dirPath = QFile::encodeName(dir.path());
    const QString dataFile = dir.filePath(QStringLiteral("device.dat"));
    QVERIFY(
        writeFile(dataFile, deviceDat(markingScript("bluetooth test"), markingScript("usb test"))));
    if (runner != ::geteuid()) {
        QVERIFY(::chown(QFile::encodeName(dataFile).constData(), runner, gid_t(-1)) == 0);
    }
    if (folderOwner != ::geteuid() && ::chown(dirPath.constData(), folderOwner, gid_t(-1)) != 0) {
        QSKIP("giving the folder to another account needs root, refused here");
    }
    QVERIFY(::chmod(dirPath.constData(), mode_t(mode)) == 0);
    QCOMPARE(modeOf(dir.path()), mode_t(mode));

    checkOutcome(dir.path(), runSaltmere(dir.path(), runAs),
                 refused ? QByteArray("error no = 1") : QByteArray());  // EPERM
}

// A complete length field of zero is valid, unlike one cut short: the first banner is followed
// directly by the five newlines, and the second program still runs.
void TestSaltmere::emptyFirstProgram() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")),
                      deviceDat(QByteArray(), script("usb test", 80))));
    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, kBluetoothBanner + "\n\n\n\n\n" + kUsbBanner + "usb test ran 80\n\n");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("device.dat")}));
}

void TestSaltmere::programCannotBeWritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")),
                      deviceDat(script("bluetooth test", 50), script("usb test", 50))));
    // A directory under the program's name makes opening it for writing fail, even when the tests
    // run as root, which a read-only file would not.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("test1.exe")));
    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.output, QByteArray("bletest error = 21"));  // EISDIR
}

// A link under a program's name, made by whoever can write the folder: the program is written in
// its place, the file it points to (or would create) is never touched, and nothing of it stays.
void TestSaltmere::linkUnderProgramName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("first program, link to a file") << "test1.exe" << false;
    QTest::newRow("second program, link to a file") << "test2.exe" << false;
    QTest::newRow("first program, dangling link") << "test1.exe" << true;
}

void TestSaltmere::linkUnderProgramName() {
    QFETCH(QString, name);
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(dir.isValid() && outside.isValid());
    const QByteArray first = script("bluetooth test", 300);
    const QByteArray second = script("usb test", 400);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")), deviceDat(first, second)));
    const QString victim = outside.filePath(QStringLiteral("notes.txt"));
    if (!dangling) {
        QVERIFY(writeFile(victim, "the user's notes\n"));
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0640) == 0);
    }
    QVERIFY(QFile::link(victim, dir.filePath(name)));

    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, completeOutput(first, second));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System),
             QStringList({QStringLiteral("device.dat")}));
    if (dangling) {
        QVERIFY(!QFileInfo::exists(victim));
    } else {
        QCOMPARE(readFile(victim), QByteArray("the user's notes\n"));
        QCOMPARE(modeOf(victim), mode_t(0640));
    }
}

// In a folder every account may write in (sticky, as /tmp is), another account's program left
// writable under the name could be changed between the unpacking and the run: the tool refuses
// it (it may not remove it) and runs nothing.
void TestSaltmere::othersProgramInSharedFolder() {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        QSKIP("running as two other accounts needs root and setpriv");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    const QString dataFile = dir.filePath(QStringLiteral("device.dat"));
    QVERIFY(writeFile(dataFile, deviceDat(script("bluetooth test", 50), script("usb test", 50))));
    // The data file is the user's own, who runs the tool.
    QVERIFY(::chown(QFile::encodeName(dataFile).constData(), 65534, 65534) == 0);
    const QString planted = dir.filePath(QStringLiteral("test1.exe"));
    const QByteArray plantedText = "#!/bin/sh\necho planted program ran\n";
    QVERIFY(writeFile(planted, plantedText));
    QVERIFY(::chown(QFile::encodeName(planted).constData(), 1, 1) == 0);  // daemon's
    QVERIFY(::chmod(QFile::encodeName(planted).constData(), 0777) == 0);

    const Run run = runSaltmere(dir.path(), QStringLiteral("nobody"));
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.output, QByteArray("bletest error = 1"));  // EPERM: not ours to remove
    QCOMPARE(readFile(planted), plantedText);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("test2.exe"))));
}

QTEST_GUILESS_MAIN(TestSaltmere)
#include "test_saltmere.moc"
