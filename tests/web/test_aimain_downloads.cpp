// What the pages hand over to keep, against the loopback file server: text and pictures for the
// clipboard, images bundled into an archive, documents saved with the filter of their kind, data
// URLs, downloads cancelled at exit, and the names browser downloads get in the downloads
// folder. Dialogs answer through the test's factory; every folder is temporary.

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QtGui/private/qzipreader_p.h>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_settings.h"
#include "server/local_web_server.h"
#include "tests/fakes/file_server/fake_file_server.h"
#include "tests/web/exchange_test_factory.h"
#include "web/aimain.h"
#include "web/download_registry.h"

namespace {

// The whole picture has one colour, and PNG loses nothing, so a test can compare any pixel after
// the round trip. Different colours also give different bytes, which lets imageArchive() tell its
// pictures apart by content.
QByteArray pngOf(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes the missing parent folders first and replaces what the file held. True only when every
// byte was accepted, so callers that depend on the file wrap the call in QVERIFY.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as "<missing>" rather than as empty bytes, so a comparison
// fails with a telling text and an absent file is not mistaken for an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Permission bits of path itself (a link is not followed); -1 when nothing is there.
int modeOf(const QString& path) {
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky: a regular file with st_mode 0100600 gives 0600.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

// Like modeOf(), this looks at the path itself, so for a link it gives the owner of the link and
// not of its target. When nothing is there the result is uid_t(-1).
uid_t ownerOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// The mode a file made by an ordinary save gets.
int defaultFileMode() {
    // umask() can only be read by setting it, so it is set to 0 for a moment and put back at once.
    // The mask belongs to the whole process: a file made between the two calls would get the wrong
    // mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this is 0666 & ~022 = 0644.
    return 0666 & ~int(mask);
}

// An account that is not ours, to own what another local user could have made.
constexpr uid_t kOtherUser = 65534;

// Fills in only body and status. A test that wants the reply held back sets holdAfter on the
// result before adding it to the server.
FakeFileServer::File served(const QByteArray& body, int status = 200) {
    FakeFileServer::File file;
    file.body = body.toStdString();
    file.status = status;
    return file;
}

}  // namespace

// Each case builds its own window with makeWindow(), plays the page through invoke(), and then
// looks at the clipboard, the files under home_ and what desk_ recorded. record_ and desk_ are
// empty until makeWindow() has run, so neither invoke() nor the view accessors may be used before
// it.
class TestAIMainDownloads : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyText_data();
    void copyText();
    void copyImage_data();
    void copyImage();
    void imageArchive();
    void imageListWithABrokenPartMakesNoArchive_data();
    void imageListWithABrokenPartMakesNoArchive();
    void archiveTarget_data();
    void archiveTarget();
    void documentDownload_data();
    void documentDownload();
    void documentsKeepTheirOwnSuffixes();
    void dataUrlSaved_data();
    void dataUrlSaved();
    void exitCancelsRunningDownloads();
    void browserDownloadNames();
    void workFolderIsThisUsersOwn_data();
    void workFolderIsThisUsersOwn();
    void workFolderOfAnotherAccountIsNotUsed_data();
    void workFolderOfAnotherAccountIsNotUsed();

  private:
    std::unique_ptr<AIMain> makeWindow();
    // The two pages are told apart only by their place in the record: the online page is first,
    // the local one second. A change in the order in which the window creates its views has to be
    // followed here.
    FakePageView* onlineMain() const { return record_->views.value(0); }
    FakePageView* localMain() const { return record_->views.value(1); }
    // Emits the local page's own signal, as if its script had called the method on the object
    // "main". The events processed afterwards deliver work that is already queued; network replies
    // come later, so their results still need a QTRY check or settle().
    void invoke(const QString& method, const QVariantList& args) {
        emit localMain()->invokeMethod(1, "main", method, args);
        QCoreApplication::processEvents();
    }
    // The address holds the server's port, so it can be built only once makeWindow() has started
    // the server, and not in a _data function.
    QString url(const std::string& path) const {
        return QString::fromStdString(server_->url(path));
    }
    // The same address as https, which the test's network managers send as http.
    QString secureUrl(const std::string& path) const {
        // Only the first four characters are exchanged, which relies on the address beginning with
        // "http".
        QString address = url(path);
        return address.replace(0, 4, "https");
    }
    // Ends with a slash, so file names are appended directly. It matches the XDG_RUNTIME_DIR that
    // initTestCase() sets; the case that changes the variable works out its own folder instead.
    QString work() const { return home_.filePath("run/korvana_tmp/"); }
    // Every file under the test's home whose name is name.
    QStringList filesNamed(const QString& name) const;
    // Lets queued replies arrive for a while (for what must not happen).
    void settle(const std::string& path, int hits = 1) {
        // First waits until the request has reached the server, then gives the reply 300 ms to
        // have an effect. Without the first step a check that nothing happened could pass merely
        // because nothing had been sent yet. A failed comparison leaves only this helper: the test
        // is marked as failed, but its caller goes on.
        QTRY_COMPARE(server_->hits(path), hits);
        QTest::qWait(300);
    }
    // Shares its name with the test slot above and is told apart by its arguments. Being outside
    // the private slots, it is not run as a test.
    QStringList imageArchive(int images, QList<QByteArray>* bodies);

    // One folder for the whole run: what a case writes is still there for the next one. Cases
    // therefore use subfolders of their own or clear their targets first.
    QTemporaryDir home_;
    QString program_;
    // New for every data row, so hit counts begin at zero.
    std::unique_ptr<FakeFileServer> server_;
    // Shared with the factory, which makeWindow() gives away to the window; these two pointers are
    // how the test still reaches the views and the dialogs.
    std::shared_ptr<FakeAIMainFactory::Record> record_;
    std::shared_ptr<ExchangeTestFactory::Desk> desk_;
};

void TestAIMainDownloads::initTestCase() {
    // All of this has to be in place before the first window is made, since paths such as the
    // desktop and the work folder are derived from these variables.
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    // The work folder lies in the session's runtime folder, here one of the test's own; the
    // temporary folder is the test's too, so nothing reaches the machine's.
    QVERIFY(QDir().mkpath(home_.filePath("run")));
    // Exactly 0700 is needed: a runtime folder open to others is passed over for the cache folder,
    // as workFolderIsThisUsersOwn() shows, and work() would then point to the wrong place.
    QVERIFY(QFile::setPermissions(home_.filePath("run"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", home_.filePath("run").toUtf8());
    qputenv("XDG_CACHE_HOME", home_.filePath("cache").toUtf8());
    QVERIFY(QDir().mkpath(home_.filePath("tmp")));
    qputenv("TMPDIR", home_.filePath("tmp").toUtf8());
    // Makes sure that Qt really took over TMPDIR before any case relies on it.
    QCOMPARE(QDir::tempPath(), home_.filePath("tmp"));
    program_ = home_.filePath("program");
    QVERIFY(writeFile(program_ + "/dist/index.html", "<html>local</html>"));
    AppSettings& s = AppSettings::instance();
    s.setString(s.record_save_path, home_.filePath("records"));
}

// Runs before every data row. The server is only created here; makeWindow() starts it. Emptying
// the work folder matters to the cases that count its files, such as the 41 expected by the
// archive test.
void TestAIMainDownloads::init() {
    server_ = std::make_unique<FakeFileServer>();
    QDir(work()).removeRecursively();
}

// Runs after every row, also after a failed one. The window is a local of the test function and is
// already gone by now. Held replies are released before the server is destroyed, and the local web
// server, a single instance that outlives the window, is stopped for the next case.
void TestAIMainDownloads::cleanup() {
    server_->release();
    server_.reset();
    record_.reset();
    desk_.reset();
    LocalWebServer::instance().stop();
}

std::unique_ptr<AIMain> TestAIMainDownloads::makeWindow() {
    auto factory = std::make_unique<ExchangeTestFactory>(program_);
    // The record and the desk have to be taken out before the factory is moved into the window;
    // afterwards the pointer here is empty.
    record_ = factory->record();
    desk_ = factory->desk();
    // Set before the window exists, so that its network managers send https addresses as http to
    // the loopback server. secureUrl() depends on it.
    desk_->plainHttp = true;
    auto window = std::make_unique<AIMain>(std::move(factory));
    // Port 0 means that the server is not running yet, so a second window in the same case would
    // share the running one.
    if (!server_->port()) {
        server_->start();
    }
    return window;
}

void TestAIMainDownloads::copyText_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    // The text expected afterwards. "before" is what copyText() puts there first, so it stands for
    // an untouched clipboard.
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("copy") << "copy" << QString::fromUtf8("会议纪要\nline 2")
                          << QString::fromUtf8("会议纪要\nline 2");
    // The type is compared without regard to case.
    QTest::newRow("type in capitals") << "COPY"
                                      << "loud"
                                      << "loud";
    QTest::newRow("file") << "file"
                          << "x"
                          << "before";
    QTest::newRow("audioTxt") << "audioTxt"
                              << "x"
                              << "before";
    // Empty content must not wipe what the user had copied.
    QTest::newRow("empty content") << "copy"
                                   << ""
                                   << "before";
    QTest::newRow("empty type") << ""
                                << "x"
                                << "before";
}

void TestAIMainDownloads::copyText() {
    QFETCH(QString, type);
    QFETCH(QString, content);
    QFETCH(QString, clipboard);
    auto w = makeWindow();
    QGuiApplication::clipboard()->setText("before");
    invoke("sendDownloadData", {type, content});
    // Checked without waiting: text needs no download, so it must be on the clipboard when
    // invoke() returns.
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QVERIFY(desk_->dialogs.isEmpty());
}

void TestAIMainDownloads::copyImage_data() {
    QTest::addColumn<QString>("scheme");  // how the content begins
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("picture");  // the body is a picture
    QTest::addColumn<bool>("copied");
    QTest::newRow("picture over http") << "http" << 200 << true << true;
    // copyImage() looks for "capitals" in this row's name to choose the type "IMGCOPY", so
    // renaming the row would change what it tests.
    QTest::newRow("type in capitals") << "http" << 200 << true << true;
    QTest::newRow("not a web address") << "ftp" << 200 << true << false;
    // The body is a valid picture here too, so only the status can be the reason for refusing it.
    QTest::newRow("not found") << "http" << 404 << true << false;
    QTest::newRow("not a picture") << "http" << 200 << false << false;
}

void TestAIMainDownloads::copyImage() {
    QFETCH(QString, scheme);
    QFETCH(int, status);
    QFETCH(bool, picture);
    QFETCH(bool, copied);
    auto w = makeWindow();
    server_->addFile("/img.png",
                     served(picture ? pngOf(3, 2, qRgb(10, 200, 30)) : "<html>", status));
    QGuiApplication::clipboard()->setText("what the user copied");
    QString address = url("/img.png");
    if (scheme != "http") {
        address.replace(0, 4, scheme);
    }
    const QString type =
        QString(QTest::currentDataTag()).contains("capitals") ? "IMGCOPY" : "imgCopy";
    invoke("sendDownloadData", {type, address});
    // The address has to be turned down before any request is made, so the server must see no hit
    // at all.
    if (scheme != "http") {
        QTest::qWait(200);
        QCOMPARE(server_->hits("/img.png"), 0);
    }
    if (copied) {
        // The picture arrives over the network, so this polls. The size of 3 by 2 and one pixel
        // are enough to recognise the served picture.
        QTRY_VERIFY(!QGuiApplication::clipboard()->image().isNull());
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(3, 2));
        QCOMPARE(QGuiApplication::clipboard()->image().pixel(1, 1), qRgb(10, 200, 30));
        return;
    }
    // For a 404 or a body that is no picture the request does go out, so the clipboard is judged
    // only after the reply has had time to arrive.
    if (scheme == "http") {
        settle("/img.png");
    }
    // Nothing usable arrived: what the user had copied stays.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("what the user copied"));
}

QStringList TestAIMainDownloads::imageArchive(int images, QList<QByteArray>* bodies) {
    QStringList urls;
    for (int i = 0; i < images; ++i) {
        const std::string path = "/ai/" + std::to_string(i) + ".png";
        // Each index gives its own colour: image 0 is (0, 255, 7) and image 39 is (195, 60, 7).
        // The parts stay within 0 to 255 up to index 51, so a longer list would need another
        // formula.
        bodies->append(pngOf(2, 2, qRgb(i * 5, 255 - i * 5, 7)));
        server_->addFile(path, served(bodies->last()));
        // The addresses are https because a list with an http part makes no archive, as the broken
        // list test shows.
        urls << secureUrl(path);
    }
    return urls;
}

void TestAIMainDownloads::imageArchive() {
    auto w = makeWindow();
    // Many images of one request: random names of a small range would collide.
    QList<QByteArray> bodies;
    const QStringList urls = imageArchive(40, &bodies);
    const QString chosen = home_.filePath("saved/images.zip");
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    // Answers are laid out before the request, because the dialog is answered by the factory as
    // soon as it opens.
    desk_->answers = QStringList{chosen};
    invoke("sendDownloadData", {"imgSynthesis", urls.join("@@@##")});
    // The dialog comes only after all 40 images have been fetched and packed, hence a limit well
    // above the usual one.
    QTRY_COMPARE_WITH_TIMEOUT(desk_->dialogs.size(), 1, 30000);

    const ExchangeTestFactory::Dialog dialog = desk_->dialogs.first();
    QCOMPARE(dialog.title, QString("Save File"));
    QCOMPARE(dialog.filter, QString("zip(*.zip)"));
    // The proposed name is "AI-", 17 digits and ".zip". The digits are captured because the
    // entries and the kept archive must begin with the same ones.
    const QRegularExpressionMatch stamp =
        QRegularExpression(R"(/AI-(\d{17})\.zip$)").match(dialog.proposed);
    QVERIFY2(stamp.hasMatch(), qPrintable(dialog.proposed));
    QVERIFY(dialog.proposed.startsWith(
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/"));

    QZipReader archive(chosen);
    QCOMPARE(archive.status(), QZipReader::NoError);
    // Sets make the comparison independent of the order in which the downloads finish. 40
    // different names show that no image took the place of another, and since all bodies differ,
    // equal content sets show that each one arrived whole.
    QSet<QString> names;
    QSet<QByteArray> contents;
    for (const QZipReader::FileInfo& entry : archive.fileInfoList()) {
        QVERIFY2(entry.filePath.startsWith("AI-" + stamp.captured(1)), qPrintable(entry.filePath));
        QVERIFY(entry.filePath.endsWith(".png"));
        // Entries lie at the top level of the archive, without folders.
        QVERIFY(!entry.filePath.contains('/'));
        names << entry.filePath;
        contents << archive.fileData(entry.filePath);
    }
    QCOMPARE(names.size(), 40);
    QCOMPARE(contents, QSet<QByteArray>(bodies.begin(), bodies.end()));
    // The archive itself stays in the work folder too; what lies there is this user's alone,
    // while the copy the user chose is made like any other file they save.
    QVERIFY(QFileInfo::exists(work() + "AI-" + stamp.captured(1) + ".zip"));
    const QStringList kept = QDir(work()).entryList({"AI-*"}, QDir::Files);
    // The 40 images and the archive itself.
    QCOMPARE(kept.size(), 41);
    for (const QString& name : kept) {
        QCOMPARE(modeOf(work() + name), 0600);
    }
    // With a umask of 022 the chosen copy has mode 0644, while the files checked above have 0600:
    // the copy must not inherit the private mode of its source.
    QCOMPARE(modeOf(chosen), defaultFileMode());
}

void TestAIMainDownloads::imageListWithABrokenPartMakesNoArchive_data() {
    QTest::addColumn<QString>("tail");
    // The separator at the end makes a third part that is empty.
    QTest::newRow("list ends with the separator") << "@@@##";
    QTest::newRow("an http part") << "@@@##http://127.0.0.1:1/x.png";
    // Only a placeholder: the real address needs the server's port, which is not known when the
    // rows are built. The test puts it in.
    QTest::newRow("a missing image") << "@@@##missing";
}

void TestAIMainDownloads::imageListWithABrokenPartMakesNoArchive() {
    QFETCH(QString, tail);
    auto w = makeWindow();
    QList<QByteArray> bodies;
    const QStringList urls = imageArchive(2, &bodies);
    server_->addFile("/ai/missing", served("gone", 404));
    QString list = urls.join("@@@##") + tail;
    // Changes only the row whose tail is the placeholder; the other two lists contain no such
    // text.
    list.replace("@@@##missing", "@@@##" + secureUrl("/ai/missing"));
    invoke("sendDownloadData", {"imgSynthesis", list});
    // Waits for the second good image, then a little longer for the broken part, before concluding
    // that no dialog appears.
    settle("/ai/1.png");
    QTest::qWait(300);
    QVERIFY(desk_->dialogs.isEmpty());
    QCOMPARE(QDir(work()).entryList({"*.zip"}, QDir::Files), QStringList{});
    // One bad part stops the archive, but the images that did arrive stay in the work folder.
    QCOMPARE(QDir(work()).entryList({"AI-*.png"}, QDir::Files).size(), 2);
}

void TestAIMainDownloads::archiveTarget_data() {
    QTest::addColumn<QString>("target");  // "new", "existing file", "folder", "cancel"
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("warned");
    QTest::newRow("new file") << "new" << true << false;
    QTest::newRow("existing file replaced") << "existing file" << true << false;
    // The chosen path is a folder with a file in it, so it can be neither replaced nor written as
    // a file.
    QTest::newRow("cannot overwrite") << "folder" << false << true;
    QTest::newRow("cancelled") << "cancel" << false << false;
}

void TestAIMainDownloads::archiveTarget() {
    QFETCH(QString, target);
    QFETCH(bool, saved);
    QFETCH(bool, warned);
    auto w = makeWindow();
    QList<QByteArray> bodies;
    const QStringList urls = imageArchive(2, &bodies);
    // Named after the row, so each row has its own target.
    const QString chosen = home_.filePath("targets/" + QString(QTest::currentDataTag()) + ".zip");
    // What an earlier run of the row left may be a folder or a file, so both ways of removing it
    // are tried. Neither result is checked, as usually nothing is there.
    QDir(chosen).removeRecursively();
    QFile::remove(chosen);
    if (target == "existing file") {
        QVERIFY(writeFile(chosen, "an older file"));
    } else if (target == "folder") {
        QVERIFY(writeFile(chosen + "/inside", "a folder by that name"));
    } else {
        QDir().mkpath(QFileInfo(chosen).absolutePath());
    }
    // A dialog without a prepared answer counts as cancelled.
    if (target != "cancel") {
        desk_->answers = QStringList{chosen};
    }
    invoke("sendDownloadData", {"imgSynthesis", urls.join("@@@##")});
    QTRY_COMPARE(desk_->dialogs.size(), 1);

    if (saved) {
        QZipReader archive(chosen);
        QCOMPARE(archive.status(), QZipReader::NoError);
        QCOMPARE(archive.fileInfoList().size(), 2);
    } else if (target == "folder") {
        // The folder must still be there after the failed save.
        QVERIFY(QFileInfo(chosen).isDir());
    } else {
        // Cancelling writes nothing at the target, yet the finished archive remains in the work
        // folder.
        QVERIFY(!QFileInfo::exists(chosen));
        QCOMPARE(QDir(work()).entryList({"AI-*.zip"}, QDir::Files).size(), 1);
    }
    // A cancelled dialog is no error and shows no message; only the save that failed does, and its
    // message names the path.
    QCOMPARE(desk_->messages.size(), warned ? 1 : 0);
    if (warned) {
        QVERIFY(desk_->messages.first().contains(chosen));
    }
}

void TestAIMainDownloads::documentDownload_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("path");  // on the server, with the query the page adds
    QTest::addColumn<QString>(
        "answer");  // "ext": the proposed name's extension; "cancel"; else a suffix
    QTest::addColumn<QString>("filter");  // empty: no dialog at all
    // "chosen" means saved where the dialog said, "work" kept only in the work folder, "refused"
    // not saved but reported to both pages, and "none" never offered for saving.
    QTest::addColumn<QString>("result");  // "chosen", "work", "refused", "none"
    QTest::newRow("pdf with a query") << "upload"
                                      << "/files/report.pdf?token=x"
                                      << "ext"
                                      << "PDF(*.pdf)"
                                      << "chosen";
    QTest::newRow("word") << "upload"
                          << "/files/a.docx"
                          << "ext"
                          << "Doc(*.docx)"
                          << "chosen";
    QTest::newRow("slides") << "ocr"
                            << "/files/a.pptx"
                            << "ext"
                            << "PowerPoint(*.pptx)"
                            << "chosen";
    // The type in capitals is accepted here as well.
    QTest::newRow("sheet") << "OCR"
                           << "/files/a.xls"
                           << "ext"
                           << "Excel(*.xls)"
                           << "chosen";
    QTest::newRow("zip") << "upload"
                         << "/files/a.zip"
                         << "ext"
                         << "Zip(*.zip)"
                         << "chosen";
    QTest::newRow("other kind") << "upload"
                                << "/files/a.bin"
                                << "ext"
                                << "All files (*.*)"
                                << "chosen";
    // The chosen name ends in .txt while the document is a .pdf, so the save is turned down.
    QTest::newRow("renamed to .txt") << "upload"
                                     << "/files/report.pdf?token=x"
                                     << ".txt"
                                     << "PDF(*.pdf)"
                                     << "refused";
    QTest::newRow("cancelled") << "upload"
                               << "/files/report.pdf"
                               << "cancel"
                               << "PDF(*.pdf)"
                               << "work";
    // The request is made but answered with status 500; the test recognises this row by "lost" in
    // the path.
    QTest::newRow("server error") << "upload"
                                  << "/files/lost.pdf"
                                  << "ext"
                                  << ""
                                  << "none";
    // Without a suffix the document is not even requested.
    QTest::newRow("no suffix") << "upload"
                               << "/files/report"
                               << "ext"
                               << ""
                               << "none";
    QTest::newRow("other type") << "file"
                                << "/files/a.pdf"
                                << "ext"
                                << ""
                                << "none";
}

void TestAIMainDownloads::documentDownload() {
    QFETCH(QString, type);
    QFETCH(QString, path);
    QFETCH(QString, answer);
    QFETCH(QString, filter);
    QFETCH(QString, result);
    auto w = makeWindow();
    // The server knows the file without the query: "/files/report.pdf?token=x" is served as
    // "/files/report.pdf".
    const std::string served_path = path.section('?', 0, 0).toStdString();
    const QByteArray body = "document body " + path.toUtf8();
    server_->addFile(served_path, served(body, path.contains("lost") ? 500 : 200));
    // The suffix is also taken from the path without the query, giving ".pdf" for the first row.
    // For the path without a suffix it is just ".", but that row returns before its dialog checks.
    const QString ext = "." + QFileInfo(path.section('?', 0, 0)).suffix();
    const QString chosen = home_.filePath("docs/" + QString(QTest::currentDataTag()) +
                                          (answer == "ext" ? ext : answer));
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    if (answer != "cancel") {
        desk_->answers = QStringList{chosen};
    }
    // Puts the query back onto the address. With no "?" in the path, mid() starts at its end and
    // adds nothing.
    invoke("sendDownloadData",
           {type,
            url(served_path) + path.mid(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'))});

    if (filter.isEmpty()) {
        // Rows turned down because of their type or missing suffix must cause no request. The
        // server error row does cause one, so it waits for the hit instead.
        if (result == "none" && !path.contains("lost")) {
            QTest::qWait(300);
            QCOMPARE(server_->hits(served_path), 0);
        } else {
            settle(served_path);
        }
        QVERIFY(desk_->dialogs.isEmpty());
        return;
    }
    QTRY_COMPARE(desk_->dialogs.size(), 1);
    const ExchangeTestFactory::Dialog dialog = desk_->dialogs.first();
    QCOMPARE(dialog.filter, filter);
    QCOMPARE(dialog.title, QString("Save File"));
    // The proposed name is 17 digits and the document's own suffix. The suffix is escaped because
    // its dot would otherwise match any character.
    QVERIFY(QRegularExpression(QString(R"(/\d{17}%1$)").arg(QRegularExpression::escape(ext)))
                .match(dialog.proposed)
                .hasMatch());
    const QString proposedName = QFileInfo(dialog.proposed).fileName();
    if (result == "chosen") {
        QCOMPARE(readFile(chosen), body);
    } else if (result == "work") {
        // After a cancelled dialog the document is found in the work folder under the proposed
        // name, readable by this user only.
        QCOMPARE(readFile(work() + proposedName), body);
        QCOMPARE(modeOf(work() + proposedName), 0600);
    } else {
        QVERIFY(!QFileInfo::exists(chosen));
        // Both the online and the local page get the event, exactly once each.
        const QStringList expected{"Changing the file extension will make the file unusable."};
        QCOMPARE(onlineMain()->eventTexts("ErrorFileFormatTips"), expected);
        QCOMPARE(localMain()->eventTexts("ErrorFileFormatTips"), expected);
    }
}

void TestAIMainDownloads::documentsKeepTheirOwnSuffixes() {
    auto w = makeWindow();
    server_->addFile("/files/first.pdf", served("pdf body"));
    server_->addFile("/files/second.docx", served("docx body"));
    // Both requested before either answer arrives; cancelled dialogs keep them in the work folder.
    invoke("sendDownloadData", {"upload", url("/files/first.pdf")});
    invoke("sendDownloadData", {"upload", url("/files/second.docx")});
    QTRY_COMPARE(desk_->dialogs.size(), 2);
    QSet<QString> filters;
    // The replies may arrive in either order, so each body is matched to the suffix of its own
    // dialog. A suffix remembered for the window instead of for each request would give both
    // documents the later one.
    for (const ExchangeTestFactory::Dialog& dialog : desk_->dialogs) {
        filters << dialog.filter;
        const QString name = QFileInfo(dialog.proposed).fileName();
        QCOMPARE(readFile(work() + name),
                 name.endsWith(".pdf") ? QByteArray("pdf body") : QByteArray("docx body"));
    }
    QCOMPARE(filters, (QSet<QString>{"PDF(*.pdf)", "Doc(*.docx)"}));
}

void TestAIMainDownloads::dataUrlSaved_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QByteArray>("written");  // empty: nothing written
    // The bytes are not valid UTF-8, so treating the decoded data as text on the way to the file
    // would change them and fail the comparison.
    QTest::newRow("data URL") << "data:image/png;base64," +
                                     QString(QByteArray("\x89PNG\r\n").toBase64())
                              << true << true << QByteArray("\x89PNG\r\n");
    QTest::newRow("cancelled") << "data:image/png;base64,AAEC" << false << true << QByteArray();
    // The data is accepted only with exactly one comma between header and content; with none or
    // two, no dialog opens.
    QTest::newRow("no comma") << "AAEC" << true << false << QByteArray();
    QTest::newRow("two commas") << "data:x,AA,EC" << true << false << QByteArray();
}

void TestAIMainDownloads::dataUrlSaved() {
    QFETCH(QString, data);
    QFETCH(bool, answered);
    QFETCH(bool, dialog);
    QFETCH(QByteArray, written);
    auto w = makeWindow();
    const QString chosen = home_.filePath("base64/" + QString(QTest::currentDataTag()) + ".png");
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    // The malformed rows have an answer ready too, so a missing file there is due to the data and
    // not to a cancelled dialog.
    if (answered) {
        desk_->answers = QStringList{chosen};
    }
    invoke("sendDownloadBase64", {QString::fromUtf8("图片"), "png", data});
    // No network is involved, so the dialog must already have been shown when invoke() returns.
    QCOMPARE(desk_->dialogs.size(), dialog ? 1 : 0);
    if (dialog) {
        // The name and suffix the page passed are joined with a dot and placed on the desktop,
        // non-ASCII letters included.
        QCOMPARE(desk_->dialogs.first().proposed,
                 QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
                     QString::fromUtf8("/图片.png"));
        QCOMPARE(desk_->dialogs.first().filter, QString("*.png"));
    }
    if (written.isEmpty()) {
        QVERIFY(!QFileInfo::exists(chosen));
    } else {
        QCOMPARE(readFile(chosen), written);
    }
}

void TestAIMainDownloads::exitCancelsRunningDownloads() {
    auto w = makeWindow();
    FakeFileServer::File slow = served(QByteArray(64 * 1024, 'x'));
    // The server sends 1024 of the 65536 bytes and holds the rest until release(), which keeps the
    // download running for as long as the test needs.
    slow.holdAfter = 1024;
    server_->addFile("/files/big.pdf", slow);
    // The picture is held after 10 bytes, too few to decode, so the clipboard cannot change before
    // the cancel.
    server_->addFile("/img/held.png", [] {
        FakeFileServer::File f = served(pngOf(4, 4, qRgb(1, 2, 3)));
        f.holdAfter = 10;
        return f;
    }());
    QGuiApplication::clipboard()->setText("kept");
    invoke("sendDownloadData", {"upload", url("/files/big.pdf")});
    invoke("sendDownloadData", {"imgCopy", url("/img/held.png")});
    // Both requests must have reached the server before the cancel; otherwise the test would not
    // show that running downloads are stopped.
    QTRY_COMPARE(server_->hits("/files/big.pdf"), 1);
    QTRY_COMPARE(server_->hits("/img/held.png"), 1);

    w->cancelDownloads();
    // The held bytes are let go only after the cancel. The half second that follows gives a
    // download that had survived the time to finish and be noticed.
    server_->release();
    QTest::qWait(500);
    QVERIFY(desk_->dialogs.isEmpty());  // nothing is offered for saving after the exit began
    QVERIFY(QDir(work()).entryList({"*.pdf"}, QDir::Files).isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
}

void TestAIMainDownloads::browserDownloadNames() {
    const mode_t mask = ::umask(022);
    // A failed check returns from the function early, so a scope guard puts the process-wide mask
    // back for the cases that follow.
    auto restore = qScopeGuard([mask] { ::umask(mask); });
    const QString downloads = home_.filePath("names/Downloads");
    const QString kit = home_.filePath("names/kit");
    QDir(home_.filePath("names")).removeRecursively();
    // Plays one finished download: writes it to the kit folder, moves it, and returns the name it
    // got in the downloads folder. "<left behind>" means the source still exists, so the file was
    // copied or not moved at all.
    auto finish = [&](const QString& name, const QByteArray& body) {
        const QString file = kit + "/" + name;
        writeFile(file, body);
        const QString target = DownloadRegistry::moveIntoFolder(file, downloads);
        return QFileInfo::exists(file) ? QString("<left behind>")
                                       : target.mid(downloads.size() + 1);
    };
    QCOMPARE(finish("a.tar.gz", "1"), QString("a.tar.gz"));
    // When the name is taken, the number follows the part before the first dot and only the last
    // suffix is kept: "a.tar.gz" becomes "a (1).gz", then "a (2).gz". A name without a suffix just
    // gets the number at its end.
    QCOMPARE(finish("a.tar.gz", "2"), QString("a (1).gz"));
    QCOMPARE(finish("a.tar.gz", "3"), QString("a (2).gz"));
    QCOMPARE(finish("README", "4"), QString("README"));
    QCOMPARE(finish("README", "5"), QString("README (1)"));
    // The contents show that a later download went into its own file and did not overwrite the
    // first.
    QCOMPARE(readFile(downloads + "/a (2).gz"), QByteArray("3"));
    QCOMPARE(readFile(downloads + "/a.tar.gz"), QByteArray("1"));
    // Made by the first move (the umask here leaves new folders open to all): this user's alone.
    QCOMPARE(modeOf(downloads), 0700);
}

QStringList TestAIMainDownloads::filesNamed(const QString& name) const {
    QStringList found;
    // The name may be a wildcard such as "AI-*". Hidden and system entries are included, so that a
    // file under a dotted name or a link without a target is found as well. Linked folders are not
    // entered.
    QDirIterator it(home_.path(), {name}, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found;
}

// The work folder is this user's own: in the session's runtime folder when that is a private
// folder of this user, otherwise in the cache folder (a start from cron or a plain ssh session
// has no runtime folder; after "su" it may still be the other user's). Made 0700.
void TestAIMainDownloads::workFolderIsThisUsersOwn_data() {
    QTest::addColumn<QString>("runtime");  // "private", "unset", "another account's", "open"
    QTest::addColumn<QString>("expected");
    QTest::newRow("runtime folder") << "private"
                                    << "place/run/korvana_tmp";
    // In the cache the work folder lies one level deeper, below a folder of the program's own.
    QTest::newRow("no runtime folder") << "unset"
                                       << "place/cache/Zephrin/korvana_tmp";
    QTest::newRow("runtime folder of another account") << "another account's"
                                                       << "place/cache/Zephrin/korvana_tmp";
    QTest::newRow("runtime folder open to others") << "open"
                                                   << "place/cache/Zephrin/korvana_tmp";
}

void TestAIMainDownloads::workFolderIsThisUsersOwn() {
    QFETCH(QString, runtime);
    QFETCH(QString, expected);
    // Rows share this place, so each starts by clearing what the one before it built.
    QDir(home_.filePath("place")).removeRecursively();
    const QString run = home_.filePath("place/run");
    QVERIFY(QDir().mkpath(run));
    // The mode is set explicitly because the mode mkpath() gives depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(run).constData(), runtime == "open" ? 0755 : 0700) == 0);
    if (runtime == "another account's") {
        // Only root can give a folder away. The skip comes before the environment is changed, so
        // there is nothing to restore.
        if (::geteuid() != 0) {
            QSKIP("a folder of another account needs root");
        }
        QVERIFY(::chown(QFile::encodeName(run).constData(), kOtherUser, kOtherUser) == 0);
    }
    // The changed variables are needed only while the window is being made, which is when the work
    // folder is chosen. They are put back before the first check, because a failed check returns
    // at once and would leave them to later cases.
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", run.toUtf8());
    }
    qputenv("XDG_CACHE_HOME", home_.filePath("place/cache").toUtf8());
    auto w = makeWindow();
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    qputenv("XDG_CACHE_HOME", cacheBefore);

    const QString folder = home_.filePath(expected);
    QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
    QCOMPARE(ownerOf(folder), ::geteuid());
    QCOMPARE(modeOf(folder), 0700);
    // When the runtime folder is passed over, the cache folders made on the way must be private
    // too, and nothing may have been created in the rejected folder.
    if (runtime != "private") {
        QCOMPARE(modeOf(home_.filePath("place/cache")), 0700);
        QCOMPARE(modeOf(home_.filePath("place/cache/Zephrin")), 0700);
        QVERIFY(!QFileInfo::exists(run + "/korvana_tmp"));
    }
    // The shared temporary folder is not used as a fallback in any of the rows.
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/korvana_tmp"));
}

// A work folder that someone else made first, or that is open to others, may hold links named
// after the files to come: it is not used at all, and the log says why. A document of a
// cancelled save and the images of an archive are then not stored anywhere.
void TestAIMainDownloads::workFolderOfAnotherAccountIsNotUsed_data() {
    QTest::addColumn<QString>("planted");  // "another account's", "open", "link"
    QTest::newRow("another account's, open to all") << "another account's";
    QTest::newRow("ours but open to all") << "open";
    QTest::newRow("a link to another folder") << "link";
}

void TestAIMainDownloads::workFolderOfAnotherAccountIsNotUsed() {
    QFETCH(QString, planted);
    const QString folder = home_.filePath("run/korvana_tmp");
    const QString elsewhere = home_.filePath("elsewhere");
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    // remove() takes away a link or a file, and removeRecursively() a folder; the latter also
    // succeeds when nothing is there.
    QVERIFY(QFile::remove(folder) || QDir(folder).removeRecursively());
    if (planted == "link") {
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QVERIFY(QDir().mkdir(folder));
        // mkdir() is subject to the umask, so the open mode is set separately.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    }
    // A link planted in it, for whatever name comes next.
    const QString victim = home_.filePath("notes.txt");
    QVERIFY(writeFile(victim, "the user's notes"));
    // Goes through the folder's path, so in the "link" row it ends up in the folder the link
    // points to.
    QVERIFY(QFile::link(victim, folder + "/planted"));
    if (planted == "another account's") {
        if (::geteuid() != 0) {
            QSKIP("a folder of another account needs root");
        }
        // Changed last, after the folder has been filled, so that it looks as if another account
        // had prepared it.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser) == 0);
    }
    // The state is recorded once everything is planted; the end of the test compares with it to
    // show that the folder was neither repaired, emptied nor added to.
    const int modeBefore = modeOf(folder);
    const uid_t ownerBefore = ownerOf(folder);
    const QStringList entriesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::System |
                                                             QDir::Hidden | QDir::NoDotAndDotDot);
    // The path is escaped since it is matched literally. The mode and owner in the pattern repeat
    // the 0777 and kOtherUser used above, so they have to be changed together.
    const QRegularExpression refused(
        "^work folder not used: " + QRegularExpression::escape(folder) +
        (planted == "link"   ? " is not a folder but a link"
         : planted == "open" ? " is open to other accounts \\(mode 0777"
                             : " belongs to another account \\(owner uid 65534"));

    // Each call covers one message and has to come before the action that logs it. A message that
    // does not come fails the test, so these calls also check how often the warning is logged:
    // once at the start, once for the document and once for each of the two images.
    QTest::ignoreMessage(QtWarningMsg, refused);  // the window's start
    auto w = makeWindow();
    server_->addFile("/files/report.pdf", served("document body"));
    QTest::ignoreMessage(QtWarningMsg, refused);
    invoke("sendDownloadData", {"upload", url("/files/report.pdf")});
    QTRY_COMPARE(desk_->dialogs.size(), 1);  // cancelled
    // The proposed name is the one a stored copy would have, so it is what the whole home folder
    // is searched for below.
    const QString name = QFileInfo(desk_->dialogs.first().proposed).fileName();
    QTRY_COMPARE(server_->hits("/files/report.pdf"), 1);

    QList<QByteArray> bodies;
    const QStringList urls = imageArchive(2, &bodies);
    QTest::ignoreMessage(QtWarningMsg, refused);
    QTest::ignoreMessage(QtWarningMsg, refused);
    invoke("sendDownloadData", {"imgSynthesis", urls.join("@@@##")});
    settle("/ai/1.png");

    // Still the one dialog of the document: the images could not be stored, so there was nothing
    // to pack.
    QCOMPARE(desk_->dialogs.size(), 1);  // no archive offered
    QCOMPARE(filesNamed(name), QStringList{});
    QCOMPARE(filesNamed("AI-*"), QStringList{});
    // Writing through the planted link would have changed this file.
    QCOMPARE(readFile(victim), QByteArray("the user's notes"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                    QDir::NoDotAndDotDot),
             entriesBefore);
    QCOMPARE(modeOf(folder), modeBefore);
    QCOMPARE(ownerOf(folder), ownerBefore);

    // Put back, for the cases after this one.
    if (planted == "link") {
        // Removes the link only; the folder it points to is left and is cleared at the start of
        // the next row.
        QVERIFY(QFile::remove(folder));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
    }
}

// Creates the GUI application that the clipboard needs. The class is declared in a .cpp file, so
// the generated meta-object code has to be included after it for the slots to be found and run.
QTEST_MAIN(TestAIMainDownloads)
#include "test_aimain_downloads.moc"
