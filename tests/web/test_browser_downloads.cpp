// Browser downloads for real (Chromium under Xvfb): a page's download ends in the user's
// downloads folder under a name that is free there, and the web window's exit call cancels a
// download that still runs. The loopback file server plays the program's online site; HOME and
// the XDG folders are temporary, so the downloads folder is too.

#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/app_settings.h"
#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefdownloaditem.h"
#include "server/local_web_server.h"
#include "tests/fakes/file_server/fake_file_server.h"
#include "tests/fixtures/browser_test_main.h"
#include "tests/fixtures/event_loop_wait.h"
#include "tests/web/exchange_test_factory.h"
#include "web/aimain.h"
#include "web/cef_view_widget.h"

namespace {

constexpr int kTimeoutMs = fixtures::kBrowserTimeoutMs;

using fixtures::waitFor;

int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

FakeFileServer::File attachment(const std::string& name, const std::string& body) {
    FakeFileServer::File file;
    file.body = body;
    file.contentDisposition = "attachment; filename=\"" + name + "\"";
    return file;
}

}  // namespace

class TestBrowserDownloads : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void downloadsEndInTheDownloadsFolderUnderFreeNames();
    void exitCancelsARunningDownload();

  private:
    QString downloads() const {
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    }
    QStringList kitLeftovers() const {
        return QDir(QCefDownloadItem::defaultFolder()).entryList(QDir::Files);
    }

    FakeFileServer server_;
};

void TestBrowserDownloads::initTestCase() {
    QVERIFY(downloads().startsWith(QDir::homePath()));
    QVERIFY(QDir::homePath() != QStringLiteral("/root"));
    const std::string body(300000, 'r');
    server_.addFile("/report", attachment("report.txt", body));
    FakeFileServer::File held = attachment("held.bin", std::string(256 * 1024, 'h'));
    held.holdAfter = 64 * 1024;
    server_.addFile("/held", held);
    QVERIFY(server_.start());
    QCefBridgeOrigins::instance().allow(QUrl(QString::fromStdString(server_.url("/"))));
}

void TestBrowserDownloads::cleanupTestCase() {
    server_.release();
    server_.stop();
}

void TestBrowserDownloads::downloadsEndInTheDownloadsFolderUnderFreeNames() {
    // Under a umask that leaves new folders open to all, the browser's folder made for the first
    // download is this user's alone.
    const mode_t mask = ::umask(022);
    auto restore = qScopeGuard([mask] { ::umask(mask); });
    QVERIFY(!QFileInfo::exists(QCefDownloadItem::defaultFolder()));
    QVERIFY(QDir().mkpath(downloads()));
    QFile existing(downloads() + "/report.txt");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("the user's own file");
    existing.close();

    CefViewWidget view(QString(), nullptr);
    view.resize(400, 300);
    view.show();
    const QString url = QString::fromStdString(server_.url("/report"));
    view.navigateToUrl(url);
    QVERIFY(waitFor([&] { return QFileInfo::exists(downloads() + "/report (1).txt"); }));
    view.navigateToUrl(url + "?again");
    QVERIFY(waitFor([&] { return QFileInfo::exists(downloads() + "/report (2).txt"); }));

    const QByteArray body(300000, 'r');
    QCOMPARE(readFile(downloads() + "/report.txt"), QByteArray("the user's own file"));
    QVERIFY(waitFor([&] { return readFile(downloads() + "/report (1).txt") == body; }));
    QVERIFY(waitFor([&] { return readFile(downloads() + "/report (2).txt") == body; }));
    // Moved, not copied: nothing stays behind in the browser's folder.
    QVERIFY(waitFor([&] { return kitLeftovers().isEmpty(); }));
    QCOMPARE(modeOf(QCefDownloadItem::defaultFolder()), 0700);
}

void TestBrowserDownloads::exitCancelsARunningDownload() {
    const QString program = QDir::home().filePath("program");
    QVERIFY(QDir().mkpath(program + "/dist"));
    auto window = std::make_unique<AIMain>(std::make_unique<ExchangeTestFactory>(program));
    CefViewWidget view(QString(), nullptr);
    view.resize(400, 300);
    view.show();
    view.navigateToUrl(QString::fromStdString(server_.url("/held")));
    QVERIFY(waitFor([&] { return server_.hits("/held") == 1 && !kitLeftovers().isEmpty(); }));

    // The hub's exit, while the browser is still there.
    window->cancelDownloads();
    server_.release("/held");
    QVERIFY(waitFor([&] { return kitLeftovers().isEmpty(); }));
    QTest::qWait(500);
    QVERIFY(!QFileInfo::exists(downloads() + "/held.bin"));
    QVERIFY(kitLeftovers().isEmpty());
    LocalWebServer::instance().stop();
}

int main(int argc, char** argv) {
    // The downloads folder lies in the temporary home. The web window keeps its working folder in
    // the temporary folder: point that into the home too, so no run shares it with another.
    return fixtures::runBrowserTest<TestBrowserDownloads>(
        argc, argv,
        [](const QTemporaryDir& home) { qputenv("TMPDIR", QFile::encodeName(home.path())); });
}

#include "test_browser_downloads.moc"
