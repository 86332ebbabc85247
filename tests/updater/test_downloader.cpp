// The updater's download window, run as its own process against a loopback release server:
// downloads (with a length, chunked, redirected), installation into the program folder all or
// nothing, the modes of what it installs, refused sources, paths and redirects, failed and
// stalled downloads, cancel and close.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

#include "tests/fakes/file_server/fake_file_server.h"
#include "tests/updater/plinthor_process.h"

namespace {

// These constants are whole output lines. Most tests look them up with lines().contains(), which
// needs an exact match, so a changed word or full stop in the shown text breaks them. This one
// ends without a full stop, unlike the next two.
const QString kNetworkFailure =
    QStringLiteral("box: The software update failed. Please check the network");
// Expected where the network did its part but the update still ends: a target that cannot be
// replaced, a mode that cannot be set, a cancel the user confirms.
const QString kTryAgainFailure =
    QStringLiteral("box: The software update failed. Please try again.");
// Also passed to waitForLine(), which compares by prefix, so there text after it would go
// unnoticed.
const QString kSuccess =
    QStringLiteral("box: The software update was successful. You can now reopen it.");

// Makes a body that is the same on every run and differs between two seeds at every position, so
// files swapped between two names show up in a content check.
std::string bytes(std::size_t size, char seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The sum wraps into one byte. Since i * 7 repeats every 256 bytes, i / 251 shifts the
        // pattern so that a lost or doubled block of 256 or 512 bytes is noticed: with seed 'a'
        // (97), position 0 gives 97, and position 256 gives 97 + 1792 + 1 = 1890, which is 98
        // modulo 256.
        body[i] = static_cast<char>(seed + i * 7 + i / 251);
    }
    return body;
}

// A missing file and an empty one both give an empty array. The callers compare with content that
// is not empty, so a match also proves that the file exists.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A download that stops after its first 8 KB until the test releases it.
FakeFileServer::File heldDownload() {
    FakeFileServer::File held;
    held.body = bytes(100000, 'h');
    // Tests wait for a partial file of exactly this size: while the download is held it cannot
    // grow, so the state they look at stays still. Change the 8192 there too if it changes here.
    held.holdAfter = 8192;
    return held;
}

// Goes by the ending alone, so a file left by another run, such as other.dll.part, counts as well.
// The order of the input is kept.
QStringList partialFiles(const QStringList& files) {
    QStringList result;
    for (const QString& file : files) {
        if (file.endsWith(QLatin1String(".part"))) {
            result << file;
        }
    }
    return result;
}

// The partial file of the download whose file name is name, or an empty text.
QString partialFileOf(const QStringList& files, const QString& name) {
    // The dot after the name keeps "Zephrin" from matching the partial file of a longer name that
    // begins the same way. Callers poll this until the result is not empty, since the file appears
    // some time after the start.
    for (const QString& file : partialFiles(files)) {
        if (file.startsWith(name + QLatin1Char('.'))) {
            return file;
        }
    }
    return QString();
}

// The mode of what stands at path, in octal ("0644"), or "none".
QString octal(unsigned mode) {
    // Four digits with leading zeros, so that texts from here compare equal to the literals in the
    // tests: 0755 & ~077 gives "0700".
    return QString::asprintf("%04o", mode);
}

// lstat() does not follow a symbolic link, so a link put in place of a file would show its own
// mode. The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
// becomes "0644".
QString modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? octal(info.st_mode & 07777)
                                                                    : QStringLiteral("none");
}

// chmod() ignores the umask, so the mode set here is exact whatever mask the test itself runs
// under.
bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The parameter hides the function bytes() in here. flush() comes before the verdict because QFile
// buffers its writes: without it an error on the disk would show up only when the file closes,
// after true had been returned.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
           setMode(path, mode);
}

// Starts a process from the file at path and waits for its exit code; -2 when it cannot start.
int runProgram(const QString& path) {
    // Starting the file also needs its execute permission, so a zero result covers mode and
    // content together. A crash gives -1, which differs from zero too.
    return QProcess::execute(path, QStringList());
}

// Exits with 0, whereas the old programs that tests put in its place exit with 3, so an exit code
// tells which of the two is installed.
const QByteArray kScript = "#!/bin/sh\nexit 0\n";

// Starts the updater under the given umask, which its downloads inherit.
void startUnder(PlinthorProcess& process, mode_t mask, const QStringList& arguments,
                const QString& drive) {
    // The umask belongs to the whole process and a child takes it over when it is created. It is
    // put back right after start(), so that files the test writes later are not affected; this
    // relies on the child existing by the time start() returns.
    const mode_t before = ::umask(mask);
    process.start(arguments, drive);
    ::umask(before);
}

}  // namespace

// Every test follows one pattern: put files on server_, prepare the program folder, start the
// updater with a language, its URLs and a list of actions for the driver, wait for lines or for
// the exit, then compare output, request counts and the folder. The updater is a separate process,
// so these are the only ways to observe it.
class TestDownloader : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds init() and cleanup() by name and runs them around each test function, and
    // around each data row of one.
    void init();
    void cleanup();

    void twoDownloadsInstallAndEnd();
    // A slot ending in _data fills the table for the slot of the same name without the ending. The
    // two must be renamed together, or QFETCH finds no data.
    void chunkedShowsBusyBarAndIsInstalled_data();
    void chunkedShowsBusyBarAndIsInstalled();
    void stalledDownloadFails();
    void sizesShown_data();
    void sizesShown();
    void installPlaces_data();
    void installPlaces();
    void installFailureIsReported_data();
    void installFailureIsReported();
    void installKeepsModes_data();
    void installKeepsModes();
    void modeThatCannotBeSetInstallsNothing_data();
    void modeThatCannotBeSetInstallsNothing();
    void refusesSources_data();
    void refusesSources();
    void failedDownloadsInstallNothing_data();
    void failedDownloadsInstallNothing();
    void refusedSignedAddressIsLoggedWithoutQuery_data();
    void refusedSignedAddressIsLoggedWithoutQuery();
    void redirectsFollowedToAcceptedSources_data();
    void redirectsFollowedToAcceptedSources();
    void releaseLayouts_data();
    void releaseLayouts();
    void contentDispositionNameIsShownOnly();
    void interruptedDownloadEnds_data();
    void interruptedDownloadEnds();
    void cancelDeclinedGoesOn();
    void secondUpdaterOfTheFolderLeaves();
    void languageWithoutCatalogueKeepsSourceTexts_data();
    void languageWithoutCatalogueKeepsSourceTexts();

  private:
    // Usable only between init() and cleanup(), since the address comes from the server of the
    // current row.
    QString url(const std::string& path) const {
        return QString::fromStdString(server_->url(path));
    }
    std::unique_ptr<PlinthorProcess> updater();

    // Replaced for every row, so request counts start from zero and files registered by an earlier
    // row are gone.
    std::unique_ptr<FakeFileServer> server_;
};

void TestDownloader::init() {
    // A failing QVERIFY in here makes Qt Test skip the test function, so the tests can use server_
    // without checking it.
    server_ = std::make_unique<FakeFileServer>();
    QVERIFY(server_->start());
}

void TestDownloader::cleanup() {
    // Runs after the test function has returned, also when a QVERIFY ended it early. The updater
    // objects are locals of that function, so they are destroyed before the server they talk to.
    server_.reset();
}

std::unique_ptr<PlinthorProcess> TestDownloader::updater() {
    // The path is a macro that must expand to a string literal, as QStringLiteral takes nothing
    // else. Callers check isReady() before they start the process.
    auto process = std::make_unique<PlinthorProcess>(QStringLiteral(PLINTHOR_DRIVER_PATH));
    return process;
}

void TestDownloader::twoDownloadsInstallAndEnd() {
    FakeFileServer::File program;
    program.body = bytes(200000, 'a');
    program.chunkSize = 8192;
    // Stops the first download halfway through its 200,000 bytes, so the first task is still
    // current when the test reads its line. The second file is stopped at 1024 of 1536 bytes for
    // the same reason.
    program.holdAfter = 100000;
    FakeFileServer::File plugin;
    plugin.body = bytes(1536, 'b');
    plugin.chunkSize = 512;
    plugin.holdAfter = 1024;
    // The first URL's folder, /rel/1.0.17/, is the base of the release. The second file lies below
    // it, so it is expected in plugins/ of the program folder.
    server_->addFile("/rel/1.0.17/Zephrin", program);
    server_->addFile("/rel/1.0.17/plugins/libvoice.so", plugin);

    auto p = updater();
    QVERIFY(p->isReady());
    {
        // An older file under the target name makes this an update and not just a first
        // installation: its content must be gone at the end.
        QFile old(p->filePath(QStringLiteral("Zephrin")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old program");
    }
    // The actions stop at "install", without the "ok" that other tests add to answer the final
    // message.
    p->start(
        {QStringLiteral("en"), url("/rel/1.0.17/Zephrin"), url("/rel/1.0.17/plugins/libvoice.so")},
        QStringLiteral("install"));
    // Both texts are prefixes of the line, and the second is expected only after the first file
    // has been released, as the downloads run one after another.
    const QString firstTask = QStringLiteral("time: A total of 2 tasks, Currently is the 1 task");
    const QString secondTask = QStringLiteral("time: A total of 2 tasks, Currently is the 2 task");
    QVERIFY2(p->waitForLine(firstTask), qPrintable(p->lines().join('\n')));
    server_->release("/rel/1.0.17/Zephrin");
    // The second file is held: the button stays disabled while it loads.
    QVERIFY2(p->waitForLine(secondTask), qPrintable(p->lines().join('\n')));
    // -1 means the line has not been printed. The check must come before the second release,
    // because afterwards the button may be enabled at any moment.
    QCOMPARE(p->lineIndex(QStringLiteral("button: enabled")), -1);
    server_->release("/rel/1.0.17/plugins/libvoice.so");
    QVERIFY(p->waitForLine(kSuccess));
    // Nobody answers the success message: the updater ends on its own.
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);

    const QStringList lines = p->lines();
    // Compares positions in the output. Both task lines are known to exist from the waits above; a
    // missing button line would give -1 and fail the next check.
    QVERIFY2(p->lineIndex(secondTask) > p->lineIndex(firstTask), qPrintable(lines.join('\n')));
    QVERIFY2(p->lineIndex(QStringLiteral("button: enabled")) > p->lineIndex(secondTask),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("title: Update software")));
    QVERIFY(lines.contains(QStringLiteral("name: Download file: libvoice.so")));

    QCOMPARE(readAll(p->filePath(QStringLiteral("Zephrin"))),
             QByteArray::fromStdString(program.body));
    QCOMPARE(readAll(p->filePath(QStringLiteral("plugins/libvoice.so"))),
             QByteArray::fromStdString(plugin.body));
    // The whole folder is compared, which also shows that no partial file is left. The order is by
    // character code, so the capital "Z" comes before the small "p".
    QCOMPARE(p->files(),
             QStringList({QStringLiteral("Zephrin"), QStringLiteral("plugins/libvoice.so")}));
}

void TestDownloader::chunkedShowsBusyBarAndIsInstalled_data() {
    // Both rows expect the same result: whether the server can answer for a byte range must not
    // decide if a chunked file is accepted.
    QTest::addColumn<bool>("byteRanges");
    QTest::newRow("end confirmed by a byte range") << true;
    QTest::newRow("server without byte ranges") << false;
}

void TestDownloader::chunkedShowsBusyBarAndIsInstalled() {
    QFETCH(bool, byteRanges);
    FakeFileServer::File file;
    file.byteRanges = byteRanges;
    file.body = bytes(3000, 'n');
    // Without a length the total is unknown, so the bar can only show that something is going on,
    // which is the "bar: busy" line awaited below.
    file.withLength = false;
    file.chunkSize = 512;
    // Far above the network layer's progress throttle, so that a progress step shows.
    file.chunkDelayMs = 300;
    // Exactly two chunks of 512 bytes, so the partial file comes to rest at 1024 of its 3000 bytes
    // and the size can be compared for equality.
    file.holdAfter = 1024;
    server_->addFile("/rel/nolength.bin", file);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url("/rel/nolength.bin")}, QStringLiteral("install,ok"));
    QVERIFY2(p->waitForLine(QStringLiteral("bar: busy")), qPrintable(p->lines().join('\n')));
    // The bytes go to the partial file as they come.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // QTest::qWaitFor() repeats this while it keeps the event loop running. The size test
            // comes first because parts.first() needs a list that is not empty.
            const QStringList parts = partialFiles(p->files());
            return parts.size() == 1 && QFileInfo(p->filePath(parts.first())).size() == 1024;
        },
        60000));
    server_->release();
    // The closing chunk shows that the whole file came.
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
    // The partial file has turned into the final one: a leftover would be a second entry in the
    // list.
    QCOMPARE(p->files(), QStringList({QStringLiteral("nolength.bin")}));
    QCOMPARE(readAll(p->filePath(QStringLiteral("nolength.bin"))),
             QByteArray::fromStdString(file.body));
}

void TestDownloader::stalledDownloadFails() {
    // 10,000 bytes announced, 3,000 sent, then nothing.
    FakeFileServer::File file;
    file.body = bytes(10000, 't');
    // This hold is not released anywhere in the test, so the download can end only by the updater
    // giving up.
    file.holdAfter = 3000;
    server_->addFile("/rel/stalled.bin", file);
    auto p = updater();
    QVERIFY(p->isReady());
    // Shortens the wait for a silent server to 1.5 seconds. It has to be set before start(), since
    // a process receives its environment when it is launched.
    p->setEnvironment(QStringLiteral("PLINTHOR_TRANSFER_TIMEOUT_MS"), QStringLiteral("1500"));
    p->start({QStringLiteral("en"), url("/rel/stalled.bin")}, QStringLiteral("install"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Waits until the last byte sent is on disk, so that the clock below measures the
            // silence and not the transfer.
            const QStringList parts = partialFiles(p->files());
            return parts.size() == 1 && QFileInfo(p->filePath(parts.first())).size() == 3000;
        },
        30000));
    QElapsedTimer stalled;
    stalled.start();
    QVERIFY2(p->waitForExit(20000), qPrintable(p->lines().join('\n')));
    // Shows that the updater waited for more data and did not fail at once. The bound lies below
    // the 1500 ms because the timer starts a little after the last byte arrived, when the polling
    // noticed it.
    QVERIFY2(stalled.elapsed() >= 1000, qPrintable(QString::number(stalled.elapsed())));
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kNetworkFailure), qPrintable(p->lines().join('\n')));
    // After a failed download its partial file is removed, so nothing but the updater is left in
    // the folder.
    QCOMPARE(p->files(), QStringList());
}

void TestDownloader::sizesShown_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("shown");
    // Below 1024 the number is shown as it is.
    QTest::newRow("bytes") << 500 << "500 bytes / 500 bytes";
    // 1536 / 1024 = 1.5, shown as 1.
    QTest::newRow("KB rounded down") << 1536 << "1 KB / 1 KB";
    // 3670016 / 1048576 = 3.5, shown as 3. Rounding to the nearest number would give 4.
    QTest::newRow("MB rounded down") << 3670016 << "3 MB / 3 MB";
}

void TestDownloader::sizesShown() {
    QFETCH(int, size);
    QFETCH(QString, shown);
    FakeFileServer::File file;
    file.body = bytes(size, 's');
    server_->addFile("/rel/sized.bin", file);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url("/rel/sized.bin")}, QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    // The last progress step stays on screen until the update starts.
    const QString expected = QStringLiteral("progress: Current download progress (%1)").arg(shown);
    QVERIFY2(p->lines().contains(expected), qPrintable(p->lines().join('\n')));
    QCOMPARE(readAll(p->filePath(QStringLiteral("sized.bin"))).size(), size);
}

void TestDownloader::installPlaces_data() {
    // The first URL is always /a/b/1.0.17/x.exe, so the base path in all rows is /a/b/1.0.17/.
    QTest::addColumn<QString>("path");       // URL path of the second file, under the release
    QTest::addColumn<QString>("installed");  // where it lands, empty when refused

    QTest::newRow("bare name") << "/a/b/1.0.17/y.dll"
                               << "y.dll";
    QTest::newRow("folder of the release") << "/a/b/1.0.17/plugins/y.dll"
                                           << "plugins/y.dll";
    // A path that does not start with the base loses its first folder and keeps the rest:
    // /c/d/e/z.dll becomes d/e/z.dll.
    QTest::newRow("outside the release") << "/c/d/e/z.dll"
                                         << "d/e/z.dll";
    // The base counts only at the start of a path. Further in it is ordinary folders, so just
    // "mirror" is dropped.
    QTest::newRow("release path further in") << "/mirror/a/b/1.0.17/z.dll"
                                             << "a/b/1.0.17/z.dll";
    // The query is no part of the file name.
    QTest::newRow("query") << "/a/b/1.0.17/q.dll?sig=abc"
                           << "q.dll";
    // Two folders above the file are too few for a path outside the base, where the row with three
    // is accepted.
    QTest::newRow("too shallow") << "/c/d/z.dll"
                                 << "";
    QTest::newRow("root") << "/z.dll"
                          << "";
    // Starts with the base path, yet its four steps up from x lead to /evil.sh, above the release.
    QTest::newRow("dot dot") << "/a/b/1.0.17/x/../../../../evil.sh"
                             << "";
    // %2E is a dot, so once decoded these are two steps up.
    QTest::newRow("encoded dot dot") << "/a/b/1.0.17/%2E%2E/%2E%2E/evil.sh"
                                     << "";
    // %2F is a slash: undecoded, the last part is one odd file name, decoded it is ../../evil.sh.
    // The check has to hold for the decoded form.
    QTest::newRow("encoded slashes") << "/a/b/1.0.17/..%2F..%2Fevil.sh"
                                     << "";
    // %5C is a backslash. It does not separate folders on Linux, but the path is refused all the
    // same.
    QTest::newRow("backslashes") << "/a/b/1.0.17/..%5C..%5Cevil.sh"
                                 << "";
    // The path ends with a slash, so there is no name to install under.
    QTest::newRow("no file name") << "/a/b/1.0.17/plugins/"
                                  << "";
}

void TestDownloader::installPlaces() {
    QFETCH(QString, path);
    QFETCH(QString, installed);
    FakeFileServer::File first;
    first.body = bytes(3000, 'x');
    FakeFileServer::File second;
    second.body = bytes(5000, 'y');
    server_->addFile("/a/b/1.0.17/x.exe", first);
    // The server is given the path decoded and without its query: /a/b/1.0.17/q.dll?sig=abc is
    // registered as /a/b/1.0.17/q.dll. The host "h" just makes the text a complete URL that QUrl
    // can take apart. The same key is used for hits() below.
    const QString servedPath = QUrl(QStringLiteral("http://h") + path).path(QUrl::FullyDecoded);
    server_->addFile(servedPath.toStdString(), second);

    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url("/a/b/1.0.17/x.exe"), url(path.toStdString())},
             QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    if (installed.isEmpty()) {
        // Refused before anything is fetched.
        QVERIFY2(p->lines().contains(kNetworkFailure), qPrintable(p->lines().join('\n')));
        // The first URL is acceptable by itself. Zero requests for it show that one refused path
        // stops the whole update before the first download.
        QCOMPARE(server_->hits("/a/b/1.0.17/x.exe"), 0);
        QCOMPARE(server_->hits(servedPath.toStdString()), 0);
        QCOMPARE(p->files(), QStringList());
        // files() looks below the program folder, so a file that escaped into its parent needs
        // this check of its own.
        QVERIFY(!QFileInfo::exists(QDir(p->programDir()).filePath(QStringLiteral("../evil.sh"))));
    } else {
        QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
        QCOMPARE(readAll(p->filePath(installed)), QByteArray::fromStdString(second.body));
        // files() is sorted, and the installed path may belong before or after x.exe: d/e/z.dll
        // comes before it, y.dll after it.
        QStringList expected({installed, QStringLiteral("x.exe")});
        expected.sort();
        QCOMPARE(p->files(), expected);
    }
}

void TestDownloader::installFailureIsReported_data() {
    QTest::addColumn<QStringList>("paths");  // URL paths after the first, x.exe
    QTest::addColumn<QString>("blocker");    // what stands in the way in the program folder
    QTest::addColumn<bool>("blockerIsDir");
    // The folder holds a file, "keep", so it cannot be replaced by the download y.dll, and its
    // content can be checked afterwards.
    QTest::newRow("target is a folder")
        << QStringList({QStringLiteral("/a/b/1.0.17/y.dll")}) << "y.dll/keep" << true;
    // A plain file named plugins stands where the folder for y.dll would have to be made.
    QTest::newRow("folder is a file")
        << QStringList({QStringLiteral("/a/b/1.0.17/plugins/y.dll")}) << "plugins" << false;
    // Each target is free on its own, but the second file's new folder takes the third's
    // place: the failure comes only while moving, after two files are in place.
    QTest::newRow("a file where a new folder went")
        << QStringList(
               {QStringLiteral("/a/b/1.0.17/plugins/y.dll"), QStringLiteral("/a/b/1.0.17/plugins")})
        << "" << false;
}

void TestDownloader::installFailureIsReported() {
    QFETCH(QStringList, paths);
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsDir);
    FakeFileServer::File first;
    first.body = bytes(3000, 'x');
    server_->addFile("/a/b/1.0.17/x.exe", first);
    QStringList arguments({QStringLiteral("en"), url("/a/b/1.0.17/x.exe")});
    for (const QString& path : paths) {
        FakeFileServer::File file;
        file.body = bytes(2000, 'y');
        server_->addFile(path.toStdString(), file);
        arguments << url(path.toStdString());
    }
    auto p = updater();
    QVERIFY(p->isReady());
    // The files expected both before and after the attempt; a blocker is added to it below.
    QStringList before({QStringLiteral("x.exe")});
    {
        QFile old(p->filePath(QStringLiteral("x.exe")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old program");
    }
    if (!blocker.isEmpty()) {
        if (blockerIsDir) {
            // Makes the folder above the blocker: for "y.dll/keep" that is y.dll.
            QVERIFY(QDir(p->programDir()).mkpath(QFileInfo(blocker).path()));
        }
        QFile file(p->filePath(blocker));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
        before << blocker;
    }
    before.sort();
    p->start(arguments, QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    const QStringList lines = p->lines();
    // Shows that the downloads came through and the failure belongs to the installation.
    QVERIFY2(lines.contains(QStringLiteral("clicked: install")), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(kTryAgainFailure), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(kSuccess));
    // The program folder is as it was: every old file with its old content, no new file or
    // folder, only the downloads waiting in their partial files.
    QStringList after = p->files();
    // One partial file for x.exe and one for each further path, three in the last row. Removing
    // them from the list must leave exactly the files from before.
    QCOMPARE(partialFiles(after).size(), paths.size() + 1);
    for (const QString& part : partialFiles(after)) {
        after.removeOne(part);
    }
    QCOMPARE(after, before);
    // In the last row x.exe had already been replaced when the failure came, so the old content
    // shows that the replacement was undone.
    QCOMPARE(readAll(p->filePath(QStringLiteral("x.exe"))), QByteArray("old program"));
    if (!blocker.isEmpty()) {
        QCOMPARE(readAll(p->filePath(blocker)), QByteArray("kept"));
    } else {
        // Only files are listed by files(), so an empty folder left over from the undone
        // installation would not show in the comparison above.
        QVERIFY(!QFileInfo::exists(p->filePath(QStringLiteral("plugins"))));
    }
}

// An update of the program, of the updater itself and of a private data file, with new files
// beside them: a file that is replaced keeps its mode (whatever the umask), from its download's
// first byte on; a new one gets the mode of a new file, a program's when it is one.
void TestDownloader::installKeepsModes_data() {
    QTest::addColumn<uint>("mask");
    // Under this mask a new data file would get 0644, so the row reveals a replaced voice.dat that
    // lost its 0600.
    QTest::newRow("umask 022") << 022u;
    // Under this mask a new program would get 0700, so the row reveals a replaced Zephrin that
    // lost its 0755.
    QTest::newRow("umask 077") << 077u;
}

void TestDownloader::installKeepsModes() {
    QFETCH(uint, mask);
    // A real program that exits with 0. It serves as the new updater and as a new program, both of
    // which are started at the end.
    const QByteArray elf = readAll(QStringLiteral("/bin/true"));
    // The literal is split because a hexadecimal escape takes in all hex digits that follow: in
    // "\x7fELF" the E would become part of the number.
    QVERIFY(
        elf.startsWith("\x7f"
                       "ELF"));
    // The updater runs from its own copy in the program folder, so a served file of this name
    // replaces the very program that is running.
    const QString updaterName = QFileInfo(QStringLiteral(PLINTHOR_DRIVER_PATH)).fileName();
    // One file of the update: what it is called, what it holds, and which mode its partial file
    // must have while it loads.
    struct Served {
        QString name;
        QByteArray body;
        QString loadingMode;  // held after its first 8 KB, to show this mode; empty: not held
    };
    // The order is also the order of the downloads, and the loop that waits for the partial files
    // depends on it. The '#' signs after the script form a comment line: they push the file past
    // the 8 KB hold, and the shell still exits with 0.
    const QList<Served> served = {
        {QStringLiteral("voice.dat"), QByteArray::fromStdString(bytes(20000, 'v')), "0600"},
        {QStringLiteral("Zephrin"), kScript + QByteArray(20000, '#'), "0755"},
        {updaterName, elf, QString()},
        {QStringLiteral("Saltmere"), elf, QString()},
        {QStringLiteral("open-records.sh"), kScript, QString()},
        // A new file's download is this user's alone until it is installed.
        {QStringLiteral("zephrin_en.qm"), QByteArray::fromStdString(bytes(20000, 'q')), "0600"},
    };
    QStringList arguments({QStringLiteral("en")});
    for (const Served& file : served) {
        FakeFileServer::File entry;
        entry.body = file.body.toStdString();
        // Files without a mode to observe are not held, as no step below would release them.
        if (!file.loadingMode.isEmpty()) {
            entry.holdAfter = 8192;
        }
        const std::string path = "/rel/1.0.17/" + file.name.toStdString();
        server_->addFile(path, entry);
        arguments << url(path);
    }

    auto p = updater();
    QVERIFY(p->isReady());
    // The old files get their modes before the start, so the updater finds them in place when it
    // creates the partial files.
    QVERIFY(writeFile(p->filePath(QStringLiteral("voice.dat")), "old data", 0600));
    QVERIFY(writeFile(p->filePath(QStringLiteral("Zephrin")), "#!/bin/sh\nexit 3\n", 0755));
    QVERIFY(setMode(p->filePath(updaterName), 0755));
    startUnder(*p, mask, arguments, QStringLiteral("install,ok"));

    // While they load, the downloads are never more open than the files they replace: each has
    // its mode before its first byte.
    for (const Served& file : served) {
        if (file.loadingMode.isEmpty()) {
            continue;
        }
        // Filled by the lambda and used after the wait, so it is declared outside.
        QString partial;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         partial = partialFileOf(p->files(), file.name);
                         return !partial.isEmpty() &&
                                QFileInfo(p->filePath(partial)).size() >= 8192;
                     },
                     60000),
                 qPrintable(p->lines().join('\n')));
        // Read while the download is held: a mode corrected only at installation would be caught
        // here.
        QCOMPARE(modeOf(p->filePath(partial)), file.loadingMode);
        // Releases this file alone. The next held one stays held until its turn in the loop, and
        // it can begin only after this one is complete.
        server_->release("/rel/1.0.17/" + file.name.toStdString());
    }

    QVERIFY(p->waitForExit());
    QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
    for (const Served& file : served) {
        // Covers the updater's own file too, although it was running while it was replaced.
        QCOMPARE(readAll(p->filePath(file.name)), file.body);
    }
    // The updated program and updater start, and so do the new programs.
    for (const QString& program : {QStringLiteral("Zephrin"), updaterName,
                                   QStringLiteral("Saltmere"), QStringLiteral("open-records.sh")}) {
        // Zephrin exited with 3 before the update, so zero shows that the new script is in place
        // and may be executed.
        QVERIFY2(runProgram(p->filePath(program)) == 0, qPrintable(program));
    }
    QCOMPARE(modeOf(p->filePath(QStringLiteral("voice.dat"))), QStringLiteral("0600"));
    QCOMPARE(modeOf(p->filePath(QStringLiteral("Zephrin"))), QStringLiteral("0755"));
    QCOMPARE(modeOf(p->filePath(updaterName)), QStringLiteral("0755"));
    // New files follow the umask: for a program 0755 & ~022 is 0755 and 0755 & ~077 is 0700. For
    // the data file below, 0644 becomes 0644 or 0600.
    QCOMPARE(modeOf(p->filePath(QStringLiteral("Saltmere"))), octal(0755 & ~mask));
    QCOMPARE(modeOf(p->filePath(QStringLiteral("open-records.sh"))), octal(0755 & ~mask));
    QCOMPARE(modeOf(p->filePath(QStringLiteral("zephrin_en.qm"))), octal(0644 & ~mask));
}

// A mode that cannot be set fails the update as a failed write does, and before anything is
// replaced: when the download of a file that replaces another cannot take its mode, and when a
// new file cannot take its own at installation, after the replacing one has taken its.
void TestDownloader::modeThatCannotBeSetInstallsNothing_data() {
    // The number is handed to the updater through its environment.
    QTest::addColumn<int>("allowed");  // mode changes that succeed before the failing one
    QTest::addColumn<bool>("atInstall");
    // No change succeeds, so the very first one, for the partial file of Zephrin, ends the update.
    QTest::newRow("download of a replacing file") << 0 << false;
    // The third change is the one that fails; by then both files have arrived and the user has
    // clicked install.
    QTest::newRow("new file at installation") << 2 << true;
}

void TestDownloader::modeThatCannotBeSetInstallsNothing() {
    QFETCH(int, allowed);
    QFETCH(bool, atInstall);
    FakeFileServer::File program;
    program.body = kScript.toStdString();
    server_->addFile("/rel/1.0.17/Zephrin", program);
    server_->addFile("/rel/1.0.17/Saltmere", program);
    auto p = updater();
    QVERIFY(p->isReady());
    // Differs from the served script in its exit code, so a replaced file cannot pass for the old
    // one.
    const QByteArray old = "#!/bin/sh\nexit 3\n";
    QVERIFY(writeFile(p->filePath(QStringLiteral("Zephrin")), old, 0755));
    p->setEnvironment(QStringLiteral("PLINTHOR_MODE_CHANGES_ALLOWED"), QString::number(allowed));
    // A fixed mask keeps the result independent of the one the tests are run under.
    startUnder(*p, 022,
               {QStringLiteral("en"), url("/rel/1.0.17/Zephrin"), url("/rel/1.0.17/Saltmere")},
               QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    const QStringList lines = p->lines();
    QVERIFY2(lines.contains(kTryAgainFailure), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(kSuccess));
    // Checked both ways: the click must be there in the installation row and must be absent in the
    // download row.
    QCOMPARE(lines.contains(QStringLiteral("clicked: install")), atInstall);
    // In the first row the update ends with the first file, so the second is not even requested.
    QCOMPARE(server_->hits("/rel/1.0.17/Saltmere"), atInstall ? 1 : 0);
    QCOMPARE(readAll(p->filePath(QStringLiteral("Zephrin"))), old);
    QCOMPARE(modeOf(p->filePath(QStringLiteral("Zephrin"))), QStringLiteral("0755"));
    QVERIFY(!QFileInfo::exists(p->filePath(QStringLiteral("Saltmere"))));
    // Downloads that arrived wait in their partial files, as after any failed installation.
    QStringList after = p->files();
    // At installation both downloads are complete and stay. A download that failed leaves nothing.
    QCOMPARE(partialFiles(after).size(), atInstall ? 2 : 0);
    for (const QString& part : partialFiles(after)) {
        after.removeOne(part);
    }
    QCOMPARE(after, QStringList({QStringLiteral("Zephrin")}));
}

void TestDownloader::refusesSources_data() {
    QTest::addColumn<QString>("source");
    // The address is from a range reserved for documentation. Plain http is accepted for the
    // loopback server of these tests, so it is the other computer that makes the difference here.
    QTest::newRow("http to another computer") << "http://192.0.2.1/a/x.exe";
    // The host is this computer, so the refusal must come from the scheme.
    QTest::newRow("ftp") << "ftp://127.0.0.1/a/x.exe";
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("not a URL") << "::not a url::";
}

void TestDownloader::refusesSources() {
    QFETCH(QString, source);
    FakeFileServer::File file;
    file.body = bytes(100, 'f');
    server_->addFile("/a/ok.dll", file);
    auto p = updater();
    QVERIFY(p->isReady());
    // The bad source comes second. That the good file before it gets no request shows that the
    // sources are all checked before the first download.
    p->start({QStringLiteral("en"), url("/a/ok.dll"), source}, QStringLiteral("install"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kNetworkFailure), qPrintable(p->lines().join('\n')));
    QCOMPARE(server_->hits("/a/ok.dll"), 0);
    QCOMPARE(p->files(), QStringList());
}

void TestDownloader::failedDownloadsInstallNothing_data() {
    // The columns after failFirst say how the server ends the body: with or without a length, by
    // closing, or with a regular end at the cut. A row describes the bad file; the other one is
    // always a plain good download.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("failFirst");
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<bool>("untilClose");
    QTest::addColumn<bool>("endAtCut");
    // For this row bad.dll is not registered at all, so the 404 is the server's own answer for an
    // unknown path.
    QTest::newRow("404 second") << 404 << false << false << true << false << false;
    QTest::newRow("500 second") << 500 << false << false << true << false << false;
    // Failing first differs from failing second: no download is complete yet, so no partial file
    // at all may remain.
    QTest::newRow("302 elsewhere first") << 302 << false << true << true << false << false;
    QTest::newRow("302 elsewhere second") << 302 << false << false << true << false << false;
    QTest::newRow("cut short second") << 200 << true << false << true << false << false;
    QTest::newRow("cut short second, chunked") << 200 << true << false << false << false << false;
    // What the updater sees when the network layer takes a close for the end of a chunked body:
    // an end without error, short of the size the server gives for the file.
    QTest::newRow("chunked second ends short of the file")
        << 200 << true << false << false << false << true;
    // Ended by the close alone, a whole file looks the same as a dropped connection.
    QTest::newRow("second without length or chunks")
        << 200 << false << false << false << true << false;
}

void TestDownloader::failedDownloadsInstallNothing() {
    QFETCH(int, status);
    QFETCH(bool, cut);
    QFETCH(bool, failFirst);
    QFETCH(bool, withLength);
    QFETCH(bool, untilClose);
    QFETCH(bool, endAtCut);
    FakeFileServer::File good;
    good.body = bytes(4000, 'g');
    FakeFileServer::File bad;
    bad.status = status;
    // The 302 carries a small page as its body, which must not be taken for the file.
    bad.body = status == 302 ? "<html>moved</html>" : bytes(40000, 'b');
    // Plain http to another computer: refused like such a URL given at the start.
    bad.location = status == 302 ? "http://192.0.2.1/rel/good.dll" : std::string();
    bad.withLength = withLength;
    bad.untilClose = untilClose;
    bad.endAtCut = endAtCut;
    if (cut) {
        // Ends after 20 chunks, half of the 40,000 bytes.
        bad.chunkSize = 1000;
        bad.cutAfter = 20000;
    }
    server_->addFile("/rel/good.dll", good);
    if (status != 404) {
        server_->addFile("/rel/bad.dll", bad);
    }

    auto p = updater();
    QVERIFY(p->isReady());
    {
        // Stands under the name of the failing file, to show that a broken download does not touch
        // the installed one.
        QFile old(p->filePath(QStringLiteral("bad.dll")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old library");
    }
    const QString goodUrl = url("/rel/good.dll");
    const QString badUrl = url("/rel/bad.dll");
    // failFirst swaps the two URLs. They lie in the same folder, so the base path is the same
    // either way.
    p->start({QStringLiteral("en"), failFirst ? badUrl : goodUrl, failFirst ? goodUrl : badUrl},
             QStringLiteral("install"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kNetworkFailure), qPrintable(p->lines().join('\n')));
    // The button is offered after the last download only, so here it must stay disabled to the
    // end.
    QVERIFY(!p->lines().contains(QStringLiteral("button: enabled")));
    QCOMPARE(readAll(p->filePath(QStringLiteral("bad.dll"))), QByteArray("old library"));
    QVERIFY(!QFileInfo::exists(p->filePath(QStringLiteral("good.dll"))));
    // Only a completed earlier download may leave its partial file behind.
    for (const QString& part : partialFiles(p->files())) {
        // The name says which download a partial file belongs to. One of bad.dll is an error in
        // every row, one of good.dll only where it came second and should not have been fetched.
        QVERIFY2(part.startsWith(QLatin1String("good.dll.")) && !failFirst, qPrintable(part));
    }
}

// A release file's address is signed: its query carries the signature and a token. The network
// layer's text for an HTTP error holds the whole address; the log shows where it led and what
// the server said, nothing of its query or user info.
void TestDownloader::refusedSignedAddressIsLoggedWithoutQuery_data() {
    // The server needs the decoded path, the address the encoded one; they differ only where the
    // name has a space.
    QTest::addColumn<QString>("path");     // as served
    QTest::addColumn<QString>("encoded");  // as written in the address
    QTest::addColumn<QString>("userInfo");
    QTest::newRow("signed") << "/f/Zephrin"
                            << "/f/Zephrin"
                            << "";
    // Shown decoded, the space would end an address found in the text before its query.
    QTest::newRow("space in the file name") << "/f/Zephrin Setup.exe"
                                            << "/f/Zephrin%20Setup.exe"
                                            << "";
    QTest::newRow("user info") << "/f/Zephrin"
                               << "/f/Zephrin"
                               << "USER:PASSWORD@";
}

void TestDownloader::refusedSignedAddressIsLoggedWithoutQuery() {
    QFETCH(QString, path);
    QFETCH(QString, encoded);
    QFETCH(QString, userInfo);
    FakeFileServer::File refused;
    refused.status = 403;
    refused.body = "<html>forbidden</html>";
    server_->addFile(path.toStdString(), refused);
    // Written by hand because url() has no place for user info. The encoded path must go in with
    // the last arg(): it can contain "%20", which a later arg() would take for a place marker.
    const QString address = QStringLiteral("http://") + userInfo +
                            QStringLiteral("127.0.0.1:%1%2?q-signature=SECRET&token=TOK")
                                .arg(server_->port())
                                .arg(encoded);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), address}, QStringLiteral("install"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kNetworkFailure), qPrintable(p->lines().join('\n')));
    // Exactly one request: the address was accepted and sent, and the refusal came from the
    // server.
    QCOMPARE(server_->hits(path.toStdString()), 1);
    const QString log = p->log();
    // Parts of the query and the user info are looked for one by one, so a log that cut away just
    // some of it fails too.
    for (const char* secret : {"SECRET", "TOK", "q-signature", "USER", "PASSWORD"}) {
        QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
    }
    // The counterpart to the check above: a log that left out the whole message would pass that
    // one. The path is expected in its decoded form, space included.
    QVERIFY2(log.contains(QStringLiteral("Error transferring http://127.0.0.1:%1%2")
                              .arg(server_->port())
                              .arg(path)) &&
                 log.contains(QLatin1String("Forbidden")),
             qPrintable(log));
}

void TestDownloader::redirectsFollowedToAcceptedSources_data() {
    QTest::addColumn<int>("hops");
    // The word "other" stands for a second server whose port is not known before the test runs.
    QTest::addColumn<QString>("last");  // where the last hop points: "here", "other" or a URL
    QTest::addColumn<bool>("installs");
    QTest::newRow("one hop") << 1 << "here" << true;
    // The longest chain that is still followed; the row with six marks the other side of the
    // limit.
    QTest::newRow("five hops") << 5 << "here" << true;
    QTest::newRow("to another loopback server") << 2 << "other" << true;
    QTest::newRow("six hops") << 6 << "here" << false;
    QTest::newRow("plain http to another computer")
        << 2 << "http://192.0.2.1/files/app.bin" << false;
    QTest::newRow("foreign scheme") << 1 << "ftp://127.0.0.1/files/app.bin" << false;
    QTest::newRow("local file") << 1 << "file:///etc/hostname" << false;
}

void TestDownloader::redirectsFollowedToAcceptedSources() {
    QFETCH(int, hops);
    QFETCH(QString, last);
    QFETCH(bool, installs);
    // A local of the test, so it is gone when the row ends. It must be started before its url() is
    // asked for.
    FakeFileServer other;
    QVERIFY(other.start());
    FakeFileServer::File file;
    file.body = bytes(5000, 'r');
    // Both servers have the file, so wherever a refused chain went on to, the request would be
    // counted.
    server_->addFile("/files/app.bin", file);
    other.addFile("/files/app.bin", file);
    std::string target = server_->url("/files/app.bin");
    if (last == QLatin1String("other")) {
        target = other.url("/files/app.bin");
    } else if (last != QLatin1String("here")) {
        target = last.toStdString();
    }
    // Builds the chain from front to back. With 2 hops, /rel/app.bin points to /hop/1 and /hop/1
    // to the target; with 1 hop, /rel/app.bin points to the target directly.
    for (int k = 0; k < hops; ++k) {
        FakeFileServer::File hop;
        hop.status = 302;
        hop.body = "<html>moved</html>";
        hop.location = k + 1 < hops ? server_->url("/hop/" + std::to_string(k + 1)) : target;
        server_->addFile(k == 0 ? "/rel/app.bin" : "/hop/" + std::to_string(k), hop);
    }
    auto p = updater();
    QVERIFY(p->isReady());
    {
        QFile old(p->filePath(QStringLiteral("app.bin")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    p->start({QStringLiteral("en"), url("/rel/app.bin")}, QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    const QStringList lines = p->lines();
    // Holds for success and failure alike: the folder has the one file, new or old, and no partial
    // file.
    QCOMPARE(p->files(), QStringList({QStringLiteral("app.bin")}));
    if (installs) {
        QVERIFY2(lines.contains(kSuccess), qPrintable(lines.join('\n')));
        QCOMPARE(readAll(p->filePath(QStringLiteral("app.bin"))),
                 QByteArray::fromStdString(file.body));
    } else {
        QVERIFY2(lines.contains(kNetworkFailure), qPrintable(lines.join('\n')));
        QCOMPARE(readAll(p->filePath(QStringLiteral("app.bin"))), QByteArray("old"));
        // The target must not be requested from either server when the chain is too long or leads
        // elsewhere.
        QCOMPARE(server_->hits("/files/app.bin") + other.hits("/files/app.bin"), 0);
    }
}

void TestDownloader::releaseLayouts_data() {
    // The folder of this path is the base from which the place of the second file is worked out.
    QTest::addColumn<QString>("firstPath");  // gives the base path
    QTest::addColumn<QString>("secondPath");
    QTest::addColumn<QString>("firstInstalled");
    QTest::addColumn<QString>("secondInstalled");
    // The base path is /rel/2.0/x64/, so the second file lands by the deep-path rule.
    QTest::newRow("same file name in two folders") << "/rel/2.0/x64/lib.so"
                                                   << "/rel/2.0/x86/lib.so"
                                                   << "lib.so"
                                                   << "2.0/x86/lib.so";
    // Only the first URL's last segment leaves its base path, /Zephrin/1.0.17/.
    QTest::newRow("program named like its folder") << "/Zephrin/1.0.17/Zephrin"
                                                   << "/Zephrin/1.0.17/plugins/libvoice.so"
                                                   << "Zephrin"
                                                   << "plugins/libvoice.so";
}

void TestDownloader::releaseLayouts() {
    QFETCH(QString, firstPath);
    QFETCH(QString, secondPath);
    QFETCH(QString, firstInstalled);
    QFETCH(QString, secondInstalled);
    FakeFileServer::File first;
    // Size and seed differ from the second file's, so two files of the same name cannot be mixed
    // up unnoticed.
    first.body = bytes(3000, '1');
    FakeFileServer::File second;
    second.body = bytes(2000, '2');
    server_->addFile(firstPath.toStdString(), first);
    server_->addFile(secondPath.toStdString(), second);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url(firstPath.toStdString()), url(secondPath.toStdString())},
             QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
    QStringList expected({firstInstalled, secondInstalled});
    // Needed because the first file may sort last: "2.0/x86/lib.so" comes before "lib.so".
    expected.sort();
    QCOMPARE(p->files(), expected);
    QCOMPARE(readAll(p->filePath(firstInstalled)), QByteArray::fromStdString(first.body));
    QCOMPARE(readAll(p->filePath(secondInstalled)), QByteArray::fromStdString(second.body));
}

void TestDownloader::contentDispositionNameIsShownOnly() {
    FakeFileServer::File file;
    file.body = bytes(2500, 'c');
    // Decoded, the name is ../../evil.sh. It must neither choose the folder nor the file name of
    // what is installed.
    file.contentDisposition = "attachment; filename=\"..%2F..%2Fevil.sh\"";
    server_->addFile("/rel/app.bin", file);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url("/rel/app.bin")}, QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
    // What is shown is the last part of the decoded name, without its steps up. The next check
    // shows that the installed name still comes from the URL.
    QVERIFY(p->lines().contains(QStringLiteral("name: Download file: evil.sh")));
    QCOMPARE(p->files(), QStringList({QStringLiteral("app.bin")}));
    QCOMPARE(readAll(p->filePath(QStringLiteral("app.bin"))), QByteArray::fromStdString(file.body));
}

void TestDownloader::interruptedDownloadEnds_data() {
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("done");  // the driver's line for what it did
    QTest::addColumn<QStringList>("boxes");
    // Counts the download's own partial file and the stale one prepared below. Zero therefore
    // means that a leftover of another run is cleaned up as well.
    QTest::addColumn<int>("partialFilesLeft");
    QTest::addColumn<bool>("delivered");  // the download arrives in full first
    QTest::newRow("cancel confirmed")
        << "cancel,yes"
        << "answered: yes"
        << QStringList({QStringLiteral("box: Are you sure you want to cancel the software update?"),
                        kTryAgainFailure})
        << 0 << false;
    // With nothing left to load there is nothing to confirm.
    QTest::newRow("cancel after the last download")
        << "cancel-done"
        << "clicked: cancel when done" << QStringList() << 0 << true;
    // Closing the window asks nothing, hence the empty list of boxes, and it removes the partial
    // files as a confirmed cancel does.
    QTest::newRow("window closed") << "close"
                                   << "closed" << QStringList() << 0 << false;
    // Esc hides the window without a close event: the partial files stay for the next run.
    QTest::newRow("escape") << "esc"
                            << "pressed: esc" << QStringList() << 2 << false;
}

void TestDownloader::interruptedDownloadEnds() {
    QFETCH(QString, drive);
    QFETCH(QString, done);
    QFETCH(QStringList, boxes);
    QFETCH(int, partialFilesLeft);
    QFETCH(bool, delivered);
    server_->addFile("/rel/big.bin", heldDownload());
    if (delivered) {
        // Released before the updater starts, so the download runs through without a stop and is
        // complete when the driver cancels.
        server_->release();
    }
    auto p = updater();
    QVERIFY(p->isReady());
    {
        // Opening it for writing is enough to create it.
        QFile stale(p->filePath(QStringLiteral("other.dll.part")));
        QVERIFY(stale.open(QIODevice::WriteOnly));  // left empty by another run
    }
    p->start({QStringLiteral("en"), url("/rel/big.bin")}, drive);
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QStringList lines = p->lines();
    QVERIFY2(lines.contains(done), qPrintable(lines.join('\n')));
    // The complete list of messages is compared, in order, so an additional box fails the test as
    // much as a missing one.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^box: "))), boxes);
    const QStringList files = p->files();
    // Together the two counts say that whatever is left is a partial file: big.bin itself is not
    // installed, even where it had arrived in full.
    QCOMPARE(files.size(), partialFilesLeft);
    QCOMPARE(partialFiles(files).size(), partialFilesLeft);
}

void TestDownloader::cancelDeclinedGoesOn() {
    // Kept in a variable, because its body is compared with the installed file at the end.
    const FakeFileServer::File held = heldDownload();
    server_->addFile("/rel/big.bin", held);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({QStringLiteral("en"), url("/rel/big.bin")}, QStringLiteral("cancel,no,install,ok"));
    // The release waits for this answer. Otherwise the download could finish first, and then
    // cancelling would ask no question.
    QVERIFY2(p->waitForLine(QStringLiteral("answered: no")), qPrintable(p->lines().join('\n')));
    server_->release();
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(kSuccess), qPrintable(p->lines().join('\n')));
    QCOMPARE(readAll(p->filePath(QStringLiteral("big.bin"))), QByteArray::fromStdString(held.body));
}

// Two updaters at once would install half a program: the second one deletes the first one's
// partial file and starts anew, and the first installs whatever lies under that name. The second
// one says so and leaves without touching the folder; the first installs the whole file.
void TestDownloader::secondUpdaterOfTheFolderLeaves() {
    const FakeFileServer::File held = heldDownload();
    server_->addFile("/rel/Zephrin", held);
    auto first = updater();
    QVERIFY(first->isReady());
    first->start({QStringLiteral("en"), url("/rel/Zephrin")}, QStringLiteral("install,ok"));
    QString partial;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList parts = partialFiles(first->files());
            // value(0) gives an empty text for an empty list, so it may be read before the size is
            // checked.
            partial = parts.value(0);
            return parts.size() == 1 && QFileInfo(first->filePath(partial)).size() == 8192;
        },
        60000));
    // Taken while the first download is held, so any increase later would come from the second
    // updater.
    const int requests = server_->hits("/rel/Zephrin");

    // Shares the folder owned by the first process object. Being declared later it is destroyed
    // earlier, while that folder still exists.
    PlinthorProcess second(QStringLiteral(PLINTHOR_DRIVER_PATH), first->programDir());
    QVERIFY(second.isReady());
    second.start({QStringLiteral("en"), url("/rel/Zephrin")}, QStringLiteral("install,ok"));
    QVERIFY2(second.waitForExit(), qPrintable(second.lines().join('\n')));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // This one message and no other: the second updater does not report a failed update.
    QCOMPARE(second.lines().filter(QRegularExpression(QStringLiteral("^box: "))),
             QStringList{QStringLiteral("box: Another software update is already running. Please "
                                        "wait until it has finished.")});
    QCOMPARE(server_->hits("/rel/Zephrin"), requests);
    // Name and size of the partial file are unchanged, so it was neither deleted and made anew nor
    // written to. The hold makes the size comparable.
    QCOMPARE(first->files(), QStringList{partial});
    QCOMPARE(QFileInfo(first->filePath(partial)).size(), qint64(8192));

    // Only now may the first go on; the rest shows that the second one's visit did not harm its
    // download.
    server_->release();
    QVERIFY(first->waitForExit());
    QCOMPARE(first->exitCode(), 0);
    QVERIFY2(first->lines().contains(kSuccess), qPrintable(first->lines().join('\n')));
    QCOMPARE(first->files(), QStringList{QStringLiteral("Zephrin")});
    QCOMPARE(readAll(first->filePath(QStringLiteral("Zephrin"))),
             QByteArray::fromStdString(held.body));
}

void TestDownloader::languageWithoutCatalogueKeepsSourceTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    // With no translation the title stays in English, and the update goes on as usual.
    QTest::newRow("ar") << "ar"
                        << "Update software";
    // Not served by the "zh" texts, although those exist, as the next row shows.
    QTest::newRow("zh-HK") << "zh-HK"
                           << "Update software";
    QTest::newRow("zh") << "zh" << QString::fromUtf8("软件更新");
    QTest::newRow("ja") << "ja" << QString::fromUtf8("ソフトウェアの更新");
}

void TestDownloader::languageWithoutCatalogueKeepsSourceTexts() {
    QFETCH(QString, language);
    QFETCH(QString, title);
    FakeFileServer::File file;
    file.body = bytes(2000, 'l');
    server_->addFile("/rel/f.bin", file);
    auto p = updater();
    QVERIFY(p->isReady());
    p->start({language, url("/rel/f.bin")}, QStringLiteral("install,ok"));
    QVERIFY(p->waitForExit());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(p->lines().contains(QStringLiteral("title: ") + title),
             qPrintable(p->lines().join('\n')));
    // The language must not matter for the installation itself.
    QVERIFY(QFileInfo::exists(p->filePath(QStringLiteral("f.bin"))));
}

// Creates an application object without a GUI: the window is in the updater's process, and what is
// needed here is the event loop for the child process and for QTest::qWaitFor(). The moc output is
// included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestDownloader)
#include "test_downloader.moc"
