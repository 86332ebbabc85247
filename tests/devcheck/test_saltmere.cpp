// The device-check tool on "device.dat" files built from two small shell scripts: a full run,
// damaged files, which must never get a test program run, and names planted in the folder by
// someone else, which must neither take the programs' bytes nor be run.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

const QByteArray kBluetoothBanner =
    "================ checking BlueTooth device ================\n\n";
const QByteArray kUsbBanner = "================   checking USB device...  ================\n\n";

// A test program that says who it is and how many bytes of it arrived, padded to size bytes
// with a comment so that the copy crosses block boundaries.
QByteArray script(const QByteArray& name, int size) {
    QByteArray text = "#!/bin/sh\necho \"" + name + " ran $(wc -c < \"$0\")\"\n";
    if (size > text.size()) {
        const int pad = size - text.size() - 2;
        text += "#" + QByteArray(qMax(0, pad), 'p') + "\n";
    }
    return text;
}

QByteArray length(quint32 value) {
    QByteArray field(4, '\0');
    qToLittleEndian(value, field.data());
    return field;
}

QByteArray deviceDat(const QByteArray& first, const QByteArray& second) {
    return length(first.size()) + first + length(second.size()) + second;
}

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

QByteArray completeOutput(const QByteArray& first, const QByteArray& second) {
    return kBluetoothBanner + "bluetooth test ran " + QByteArray::number(first.size()) + "\n" +
           "\n\n\n\n\n" + kUsbBanner + "usb test ran " + QByteArray::number(second.size()) + "\n" +
           "\n";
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
    void emptyFirstProgram();
    void programCannotBeWritten();
    void linkUnderProgramName_data();
    void linkUnderProgramName();
    void othersProgramInSharedFolder();
};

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
    QTest::newRow("cut in the rest of the first")
        << whole.left(4 + 1024 + 10) << QByteArray("bletest write error.\n")
        << QStringList({QStringLiteral("test1.exe")});
    QTest::newRow("second length missing") << whole.left(4 + first.size()) << QByteArray()
                                           << QStringList({QStringLiteral("test1.exe")});
    QTest::newRow("second length cut")
        << whole.left(4 + first.size() + 1) << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
    // Cut inside its length field, the second program reads as empty: still never run.
    QTest::newRow("second length cut to zero")
        << whole.left(4 + first.size()) + QByteArray(2, '\0') << QByteArray("hid write error.\n")
        << QStringList({QStringLiteral("test1.exe"), QStringLiteral("test2.exe")});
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
    leftFiles.prepend(QStringLiteral("device.dat"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), leftFiles);
    // The output holds no banner and no test's words: nothing ran. A program cut short is
    // also left without its run bit.
    const QString cutProgram = output.startsWith("hid")       ? QStringLiteral("test2.exe")
                               : output.startsWith("bletest") ? QStringLiteral("test1.exe")
                                                              : QString();
    if (!cutProgram.isEmpty()) {
        QVERIFY(!(QFile::permissions(dir.filePath(cutProgram)) & QFileDevice::ExeOwner));
    }
}

void TestSaltmere::missingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run run = runSaltmere(dir.path());
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.output, QByteArray("error no = 2"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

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
    QVERIFY(writeFile(dir.filePath(QStringLiteral("device.dat")),
                      deviceDat(script("bluetooth test", 50), script("usb test", 50))));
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
