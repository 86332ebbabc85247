// The loopback server against real sockets: start and stop, the two folders it serves, byte
// ranges for audio seeking, folder redirects, path escapes, foreign Host headers, requests
// that race with a growing mount table or a link swapped under them, slow clients, and what a
// page of another site could send it (bodies holding requests, refused request lines, heads
// and bodies past their bounds, floods of connections). Connections of other accounts (uid
// nobody through setpriv) get nothing, and under "/records" only the record files are served.
// Plain requests for files are answered by the server itself and the rest by the HTTP library:
// both must give the same bytes.

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "server/connection_budget.h"
#include "server/local_web_server.h"
#include "server/loopback_http_server.h"
#include "server/mount_table.h"
#include "server/simple_request.h"

namespace {

struct Reply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// One request over a fresh connection, written byte for byte as given (no client-side path
// clean-up), read until the server closes the connection.
Reply rawRequest(quint16 port, const QByteArray& target, const QByteArray& host = QByteArray(),
                 const QByteArray& extraHeaders = QByteArray(), const QByteArray& method = "GET") {
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return reply;
    }
    const QByteArray hostValue = host.isNull() ? "127.0.0.1:" + QByteArray::number(port) : host;
    socket.write(method + " " + target + " HTTP/1.1\r\nHost: " + hostValue +
                 "\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) {
        data += socket.readAll();
    }
    data += socket.readAll();
    const int split = data.indexOf("\r\n\r\n");
    if (split < 0) {
        return reply;
    }
    const QList<QByteArray> lines = data.left(split).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    reply.status = statusLine.value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            reply.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                 lines[i].mid(colon + 1).trimmed());
        }
    }
    reply.body = data.mid(split + 4);
    return reply;
}

// Writes the bytes on a fresh connection and reads everything until the server closes it.
QByteArray exchange(quint16 port, const QByteArray& bytes) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return QByteArray();
    }
    socket.write(bytes);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) {
        data += socket.readAll();
    }
    return data + socket.readAll();
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray recordBytes(int size = 1000) {
    QByteArray data;
    for (int i = 0; i < size; ++i) {
        data.append(char(i % 251));
    }
    return data;
}

const char kRecordPath[] = "/records/2024-05/20240501150000/reply.json";
const char kRecordWords[] = "private words";

// The bytes with "{host}" replaced by this server's origin and "{record}" by a record's path.
QByteArray withPort(QByteArray bytes, quint16 port) {
    bytes.replace("{host}", "127.0.0.1:" + QByteArray::number(port));
    bytes.replace("{port}", QByteArray::number(port));
    bytes.replace("{record}", kRecordPath);
    return bytes;
}

QByteArray chunked(const QByteArray& body) {
    return QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// A blocking connection to the server whose reads give up after five seconds; -1 on failure.
int connectTo(quint16 port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    timeval wait{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

bool sendAll(int sock, const QByteArray& bytes) {
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(sock, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

// Reads until the server ends the connection; false when it did not before the reads gave up.
bool readToEnd(int sock, QByteArray* data) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
        if (n > 0) {
            data->append(buffer, int(n));
        } else {
            return n == 0 || errno == ECONNRESET;
        }
    }
}

// Whether the server ends the connection within timeoutMs; what it sends before is dropped.
bool closedByPeer(int sock, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        pollfd fd{sock, POLLIN, 0};
        const int left = int(qMax<qint64>(0, timeoutMs - timer.elapsed()));
        if (::poll(&fd, 1, left) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
}

// The statuses of the answers in data, one after the other. An answer to HEAD has a length and
// no body: it is followed at once by the next answer or by nothing.
QList<int> answerStatuses(const QByteArray& data) {
    QList<int> statuses;
    int at = 0;
    while (at < data.size() && data.mid(at, 9) == "HTTP/1.1 ") {
        statuses << data.mid(at + 9, 3).toInt();
        const int split = data.indexOf("\r\n\r\n", at);
        if (split < 0) {
            break;
        }
        const QByteArray head = data.mid(at, split - at).toLower();
        const int lengthAt = head.indexOf("\r\ncontent-length:");
        int length = 0;
        if (lengthAt >= 0) {
            const int end = head.indexOf('\r', lengthAt + 2);
            length = head.mid(lengthAt + 17, end < 0 ? -1 : end - lengthAt - 17).trimmed().toInt();
        }
        at = split + 4;
        if (data.mid(at, 9) != "HTTP/1.1 " || length == 0) {
            at += length;
        }
    }
    if (at < data.size()) {
        statuses << -1;  // bytes that are no answer
    }
    return statuses;
}

// Descriptors open in this process.
int openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count - 1;  // the folder's own
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// The most this process has had resident since resetPeakResident, or -1.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

bool resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Lowers the soft limit on open descriptors while it lives.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() {
        if (ok_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

}  // namespace

class TestLocalWebServer : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();

    void secondStartReturnsSamePort();
    void missingRootStillServesTheRecords();
    void rootServesIndex();
    void recordsAreServed_data();
    void recordsAreServed();
    void folderRedirectsStayOnThisHost_data();
    void folderRedirectsStayOnThisHost();
    void onlyRecordFilesUnderRecords_data();
    void onlyRecordFilesUnderRecords();
    void escapesAreRefused_data();
    void escapesAreRefused();
    void foreignHostIsRefused_data();
    void foreignHostIsRefused();
    void errorAnswersAreWhole_data();
    void errorAnswersAreWhole();
    void swappedLinkCannotEscape();
    void slowClientsDoNotHoldTheServer_data();
    void slowClientsDoNotHoldTheServer();
    void mountRules();
    void oldAndNewRecordFoldersAnswer();
    void stopClosesThePort();
    void stopDoesNotWaitForASlowReader();
    void concurrentGetsWhileRemounting();
    void pipelinedRequestsOnOneConnection();
    void plainAndLibraryAnswersAlike_data();
    void plainAndLibraryAnswersAlike();
    void burstOfConnectionsIsQueued();
    void attacksGetOneAnswer_data();
    void attacksGetOneAnswer();
    void connectionFloodLeavesDescriptors();
    void idleServerSleeps();
    void plainRequestParsing_data();
    void plainRequestParsing();
    void otherAccountsGetNothing_data();
    void otherAccountsGetNothing();
    void otherAccountsFloodLeavesOursServed();
    void accountsTheLookUpNames_data();
    void accountsTheLookUpNames();

  private:
    quint16 startServer();
    // Sends request as uid nobody, on each of connections connections of its own, and gives
    // what each got back; false when that account cannot be taken here.
    bool requestAsNobody(quint16 port, const QByteArray& request, int connections,
                         QList<QByteArray>* replies);
    // Whether this test can run a program as uid nobody (root, setpriv, the system's python).
    static bool canRunAsNobody();
    // Starts the system's python with script and arguments as uid nobody.
    static void startAsNobody(QProcess* process, const char* script, const QStringList& arguments);

    QTemporaryDir tmp_;
    QString dist_;
    QString records_;
};

void TestLocalWebServer::initTestCase() {
    QVERIFY(tmp_.isValid());
    dist_ = tmp_.filePath("app/dist");
    records_ = tmp_.filePath("records");
    QVERIFY(writeFile(dist_ + "/index.html", "<html>index</html>"));
    QVERIFY(writeFile(dist_ + "/assets/app.js", "console.log(1);"));
    QVERIFY(writeFile(dist_ + "/sub/index.html", "<html>sub</html>"));
    QVERIFY(writeFile(dist_ + "/empty.txt", ""));
    QVERIFY(writeFile(tmp_.filePath("app/secret.txt"), "secret"));
    QVERIFY(writeFile(records_ + "/2024-05/20240501120000/audio.mp3", recordBytes()));
    // Larger than one read chunk of the server: streamed rather than sent in one piece.
    QVERIFY(writeFile(records_ + "/2024-05/20240501130000/audio.mp3", recordBytes(300000)));
    QVERIFY(writeFile(records_ + (kRecordPath + 8),
                      QByteArray("{\"content\":\"") + kRecordWords + "\"}"));
    // The rest of a record, and what else a record folder that is the downloads folder holds.
    QVERIFY(writeFile(records_ + "/2024-05/20240501150000/20240501150000.pcm", recordBytes(640)));
    QVERIFY(writeFile(records_ + "/2024-05/20240501150000/20240501150000.wav", recordBytes(300)));
    for (const char* name : {"page.html", "page.htm", "image.svg", "feed.xml", "script.js",
                             "notes.txt", "PAGE.HTML", "page.xhtml", "2024-05/page.html"}) {
        QVERIFY(writeFile(records_ + "/" + name, "<script>steal()</script>"));
    }
    // A folder "records" in the web root is no way round it.
    QVERIFY(writeFile(dist_ + "/records/page.html", "<script>steal()</script>"));
    // Links out of the folders, and one that stays inside.
    QVERIFY(QFile::link(tmp_.filePath("app/secret.txt"), dist_ + "/link.txt"));
    QVERIFY(QFile::link(tmp_.filePath("app"), dist_ + "/outside"));
    QVERIFY(QFile::link(tmp_.filePath("app"), records_ + "/2024-06"));
    QVERIFY(QFile::link(dist_ + "/assets/app.js", dist_ + "/inner.js"));
    QVERIFY(QFile::link("assets/app.js", dist_ + "/relative.js"));
}

void TestLocalWebServer::cleanup() {
    LocalWebServer::instance().stop();
}

quint16 TestLocalWebServer::startServer() {
    const quint16 port = LocalWebServer::instance().start(dist_);
    if (port != 0) {
        LocalWebServer::instance().mount(QStringLiteral("/records"), records_);
    }
    return port;
}

void TestLocalWebServer::secondStartReturnsSamePort() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    QCOMPARE(LocalWebServer::instance().baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    QCOMPARE(LocalWebServer::instance().start(tmp_.filePath("elsewhere")), port);
    QCOMPARE(rawRequest(port, "/").body, QByteArray("<html>index</html>"));
}

// Without the local pages (no "dist" beside the program) the records are served all the same.
void TestLocalWebServer::missingRootStillServesTheRecords() {
    const QString missing = tmp_.filePath("no-such-dist");
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable(QStringLiteral("LocalWebServer: webRoot not found: ") + missing));
    const quint16 port = LocalWebServer::instance().start(missing);
    QVERIFY(port != 0);
    QCOMPARE(LocalWebServer::instance().baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    QVERIFY(LocalWebServer::instance().mount(QStringLiteral("/records"), records_));
    const Reply record = rawRequest(port, "/records/2024-05/20240501120000/audio.mp3");
    QCOMPARE(record.status, 200);
    QCOMPARE(record.body, recordBytes());
    QCOMPARE(rawRequest(port, "/").status, 404);
    QCOMPARE(rawRequest(port, "/index.html").status, 404);
}

void TestLocalWebServer::rootServesIndex() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const Reply index = rawRequest(port, "/");
    QCOMPARE(index.status, 200);
    QCOMPARE(index.body, QByteArray("<html>index</html>"));
    QVERIFY(index.headers.value("content-type").startsWith("text/html"));
    const Reply script = rawRequest(port, "/assets/app.js");
    QCOMPARE(script.status, 200);
    QVERIFY(script.headers.value("content-type").startsWith("text/javascript"));
    QCOMPARE(rawRequest(port, "/sub/").body, QByteArray("<html>sub</html>"));
    QCOMPARE(rawRequest(port, "/inner.js").body, QByteArray("console.log(1);"));
    QCOMPARE(rawRequest(port, "/relative.js").body, QByteArray("console.log(1);"));
    // A target with a second "?" is the library's to refuse, whoever reads it first.
    QCOMPARE(rawRequest(port, "/index.html?next=/a?b").status, 400);
    QCOMPARE(rawRequest(port, "/missing.html").status, 404);
    const Reply head = rawRequest(port, "/index.html", QByteArray(), QByteArray(), "HEAD");
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
}

void TestLocalWebServer::recordsAreServed_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("contentRange");

    const QByteArray shortPath("/records/2024-05/20240501120000/audio.mp3");
    QTest::newRow("whole file") << shortPath << 1000 << QByteArray() << 200 << 0 << 1000
                                << QByteArray();
    QTest::newRow("closed range") << shortPath << 1000 << QByteArray("bytes=10-19") << 206 << 10
                                  << 10 << QByteArray("bytes 10-19/1000");
    QTest::newRow("open range (seek)") << shortPath << 1000 << QByteArray("bytes=990-") << 206
                                       << 990 << 10 << QByteArray("bytes 990-999/1000");
    QTest::newRow("suffix range") << shortPath << 1000 << QByteArray("bytes=-4") << 206 << 996 << 4
                                  << QByteArray("bytes 996-999/1000");
    QTest::newRow("end past the file is clipped")
        << shortPath << 1000 << QByteArray("bytes=500-5000") << 206 << 500 << 500
        << QByteArray("bytes 500-999/1000");
    QTest::newRow("start past the file") << shortPath << 1000 << QByteArray("bytes=1000-") << 416
                                         << 0 << 0 << QByteArray("bytes */1000");
    QTest::newRow("several ranges give the whole file")
        << shortPath << 1000 << QByteArray("bytes=0-1,5-6") << 200 << 0 << 1000 << QByteArray();
    const QByteArray longPath("/records/2024-05/20240501130000/audio.mp3");
    QTest::newRow("long file whole")
        << longPath << 300000 << QByteArray() << 200 << 0 << 300000 << QByteArray();
    QTest::newRow("long file across chunks")
        << longPath << 300000 << QByteArray("bytes=65000-200000") << 206 << 65000 << 135001
        << QByteArray("bytes 65000-200000/300000");
    QTest::newRow("long file seek to the end")
        << longPath << 300000 << QByteArray("bytes=100000-") << 206 << 100000 << 200000
        << QByteArray("bytes 100000-299999/300000");
}

void TestLocalWebServer::recordsAreServed() {
    QFETCH(QByteArray, path);
    QFETCH(int, size);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, length);
    QFETCH(QByteArray, contentRange);

    const quint16 port = startServer();
    QVERIFY(port != 0);
    const QByteArray header = range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n";
    const Reply reply = rawRequest(port, path, QByteArray(), header);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, recordBytes(size).mid(first, length));
    QCOMPARE(reply.headers.value("content-range"), contentRange);
    if (status != 416) {
        QCOMPARE(reply.headers.value("content-type"), QByteArray("audio/mpeg"));
        QCOMPARE(reply.headers.value("accept-ranges"), QByteArray("bytes"));
    }
    QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(reply.headers.value("content-security-policy"), QByteArray("sandbox"));
}

void TestLocalWebServer::folderRedirectsStayOnThisHost_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("folder") << QByteArray("/sub") << 301 << QByteArray("/sub/");
    QTest::newRow("deeper folder") << QByteArray("/assets") << 301 << QByteArray("/assets/");
    // "//sub/" is the address of the host "sub" to a browser.
    QTest::newRow("doubled slash") << QByteArray("//sub") << 301 << QByteArray("/sub/");
    QTest::newRow("tripled slash") << QByteArray("///sub") << 301 << QByteArray("/sub/");
    QTest::newRow("escaped slash") << QByteArray("/%2Fsub") << 301 << QByteArray("/sub/");
    QTest::newRow("dot level") << QByteArray("/.//sub") << 301 << QByteArray("/sub/");
    QTest::newRow("root by a dot") << QByteArray("/.") << 301 << QByteArray("/");
    // A record's folder answers as a missing one does: the pages ask for files only, and a
    // redirect would tell which sessions exist.
    QTest::newRow("record folder") << QByteArray("/records/2024-05") << 404 << QByteArray();
    QTest::newRow("missing record folder") << QByteArray("/records/2099-01") << 404 << QByteArray();
    QTest::newRow("records") << QByteArray("/records") << 404 << QByteArray();
    QTest::newRow("record folder with its slash")
        << QByteArray("/records/2024-05/") << 404 << QByteArray();
    QTest::newRow("folder with its slash, no index")
        << QByteArray("/assets/") << 404 << QByteArray();
}

// Each request as it is and with an empty body, which leaves it to the library.
void TestLocalWebServer::folderRedirectsStayOnThisHost() {
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    for (const QByteArray& extra : {QByteArray(), QByteArray("Content-Length: 0\r\n")}) {
        const Reply reply = rawRequest(port, target, QByteArray(), extra);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.headers.value("location"), location);
    }
}

void TestLocalWebServer::onlyRecordFilesUnderRecords_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("type");  // empty: not served
    QTest::addColumn<QByteArray>("body");
    const QByteArray folder = "/records/2024-05/20240501150000/";
    QTest::newRow("audio") << QByteArray("/records/2024-05/20240501120000/audio.mp3")
                           << QByteArray("audio/mpeg") << recordBytes();
    QTest::newRow("wave audio") << folder + "20240501150000.wav" << QByteArray("audio/wav")
                                << recordBytes(300);
    QTest::newRow("raw recording") << folder + "20240501150000.pcm"
                                   << QByteArray("application/octet-stream") << recordBytes(640);
    QTest::newRow("record text") << QByteArray(kRecordPath) << QByteArray("application/json")
                                 << QByteArray("{\"content\":\"") + kRecordWords + "\"}";
    for (const char* name : {"page.html", "page.htm", "image.svg", "feed.xml", "script.js",
                             "notes.txt", "PAGE.HTML", "page.xhtml", "2024-05/page.html"}) {
        QTest::newRow(name) << "/records/" + QByteArray(name) << QByteArray() << QByteArray();
    }
    // Ways of naming the same files that the mount table would find them by.
    QTest::newRow("doubled slash")
        << QByteArray("/records//page.html") << QByteArray() << QByteArray();
    QTest::newRow("web root's records, doubled slash")
        << QByteArray("//records/page.html") << QByteArray() << QByteArray();
    QTest::newRow("web root's records, dot level")
        << QByteArray("/./records/page.html") << QByteArray() << QByteArray();
    QTest::newRow("escaped name") << QByteArray("/records/page.ht%6Dl") << QByteArray()
                                  << QByteArray();
    QTest::newRow("mount point run on")
        << QByteArray("/recordspage.html") << QByteArray() << QByteArray();
    QTest::newRow("record text as a folder's index")
        << QByteArray("/records/2024-05/20240501150000/reply.json/") << QByteArray()
        << QByteArray();
}

// Each request as it is (the server answers it itself), with an empty body, and for a byte range
// (both the library's), and for a compressed answer.
void TestLocalWebServer::onlyRecordFilesUnderRecords() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    struct Way {
        const char* name;
        QByteArray headers;
        int status;
        QByteArray body;
    };
    const bool served = !type.isEmpty();
    const QList<Way> ways = {
        {"plain", "", served ? 200 : 404, served ? body : "Not Found"},
        {"library", "Content-Length: 0\r\n", served ? 200 : 404, served ? body : "Not Found"},
        {"range", "Range: bytes=2-5\r\n", served ? 206 : 404,
         served ? body.mid(2, 4) : "Not Found"},
        {"compressed", "Accept-Encoding: gzip\r\n", served ? 200 : 404, QByteArray()}};
    for (const Way& way : ways) {
        const Reply reply = rawRequest(port, target, QByteArray(), way.headers);
        const QByteArray where = QByteArray(way.name) + ": " + reply.body.left(100);
        QVERIFY2(reply.status == way.status, where.constData());
        QVERIFY2(!reply.body.contains("steal"), where.constData());
        if (!way.body.isEmpty()) {
            QVERIFY2(reply.body == way.body, where.constData());
        }
        if (served) {
            QVERIFY2(reply.headers.value("content-type") == type, where.constData());
            QVERIFY2(reply.headers.value("x-content-type-options") == "nosniff", where.constData());
            QVERIFY2(reply.headers.value("content-security-policy") == "sandbox",
                     where.constData());
        }
    }
}

void TestLocalWebServer::escapesAreRefused_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("plain") << QByteArray("/../secret.txt");
    QTest::newRow("under records") << QByteArray("/records/../app/secret.txt");
    QTest::newRow("encoded") << QByteArray("/%2e%2e/secret.txt");
    QTest::newRow("encoded slash") << QByteArray("/..%2fsecret.txt");
    QTest::newRow("backslash") << QByteArray("/..%5csecret.txt");
    QTest::newRow("deep") << QByteArray("/assets/../../secret.txt");
    QTest::newRow("linked file") << QByteArray("/link.txt");
    QTest::newRow("linked folder") << QByteArray("/outside/secret.txt");
    QTest::newRow("linked folder under records") << QByteArray("/records/2024-06/secret.txt");
}

void TestLocalWebServer::escapesAreRefused() {
    QFETCH(QByteArray, target);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const Reply reply = rawRequest(port, target);
    QVERIFY2(reply.status >= 400, qPrintable(QString::number(reply.status)));
    QVERIFY(!reply.body.contains("secret"));
}

void TestLocalWebServer::foreignHostIsRefused_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("own address") << QByteArray("127.0.0.1:%1") << 200;
    QTest::newRow("rebound name") << QByteArray("attacker.example:%1") << 403;
    QTest::newRow("other port") << QByteArray("127.0.0.1:1") << 403;
    QTest::newRow("no port") << QByteArray("127.0.0.1") << 403;
    QTest::newRow("empty") << QByteArray("") << 403;
}

void TestLocalWebServer::foreignHostIsRefused() {
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const QByteArray value = QString::fromLatin1(host).arg(port).toLatin1();
    const Reply reply = rawRequest(port, "/records/2024-05/20240501120000/audio.mp3", value);
    QCOMPARE(reply.status, status);
    if (status == 403) {
        QVERIFY(reply.body.size() < 100);
    }
}

void TestLocalWebServer::errorAnswersAreWhole_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("refused host") << QByteArray("/index.html") << QByteArray("attacker.example")
                                  << 403 << QByteArray("Forbidden");
    QTest::newRow("missing file") << QByteArray("/missing.mp3") << QByteArray() << 404
                                  << QByteArray("Not Found");
}

void TestLocalWebServer::errorAnswersAreWhole() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const Reply reply = rawRequest(port, target, host, "Range: bytes=0-3\r\n");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, body);
    QVERIFY(!reply.headers.contains("content-range"));
}

void TestLocalWebServer::swappedLinkCannotEscape() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    // A name in the web root that flips between a link to a file inside and one to a file
    // outside: each request's check and open fall now and then on different sides of a flip.
    const QByteArray name = QFile::encodeName(dist_ + "/swap.js");
    const QByteArray staging = QFile::encodeName(dist_ + "/swap.tmp");
    const QByteArray inside = QFile::encodeName(dist_ + "/assets/app.js");
    const QByteArray outside = QFile::encodeName(tmp_.filePath("app/secret.txt"));
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            ::unlink(staging.constData());
            if (::symlink((i % 2 ? outside : inside).constData(), staging.constData()) == 0) {
                ::rename(staging.constData(), name.constData());
            }
        }
    });
    int leaked = 0;
    int served = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000) {
        const Reply reply = rawRequest(port, "/swap.js");
        leaked += reply.body.contains("secret") ? 1 : 0;
        served += reply.status == 200 ? 1 : 0;
    }
    stop = true;
    flipper.join();
    ::unlink(staging.constData());
    ::unlink(name.constData());
    QCOMPARE(leaked, 0);
    QVERIFY(served > 0);
}

void TestLocalWebServer::slowClientsDoNotHoldTheServer_data() {
    QTest::addColumn<QByteArray>("begun");  // what each slow client sends at once
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("drips");  // a byte every so often after it, or nothing
    QTest::addColumn<int>("droppedWithinMs");
    // Dropped on the read time-out (3 s), after the 200 ms the test waits.
    QTest::newRow("quiet heads") << QByteArray("GET / HTTP/1.1\r\nHost: {host}\r\n") << 20 << false
                                 << 5000;
    // Each byte within the read time-out; dropped on the deadline for a whole head (5 s).
    QTest::newRow("dripping heads")
        << QByteArray("GET / HTTP/1.1\r\nHost: {host}\r\nX-Slow: ") << 40 << true << 7000;
    // More than the library has threads; dropped on the deadline for a whole body (5 s).
    QTest::newRow("dripping bodies")
        << QByteArray("POST /upload HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1000\r\n\r\n") << 40
        << true << 7000;
}

// The probes are the requests the browser makes all the time: a page it may get compressed,
// a byte range of a record (seeking) and a miss; all but the first are the library's to answer.
void TestLocalWebServer::slowClientsDoNotHoldTheServer() {
    QFETCH(QByteArray, begun);
    QFETCH(int, clients);
    QFETCH(bool, drips);
    QFETCH(int, droppedWithinMs);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    std::vector<int> slow;
    for (int i = 0; i < clients; ++i) {
        const int sock = connectTo(port);
        QVERIFY(sock >= 0);
        slow.push_back(sock);
        QVERIFY(sendAll(sock, withPort(begun, port)));
    }
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        while (drips && !stop.load()) {
            for (const int sock : slow) {
                ::send(sock, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    QElapsedTimer quiet;
    quiet.start();
    QTest::qWait(200);  // the server has taken them all up
    struct Probe {
        QByteArray target;
        QByteArray headers;
        int status;
    };
    const QList<Probe> probes = {
        {"/", "", 200},
        {"/index.html", "Accept-Encoding: gzip, deflate, br\r\n", 200},
        {"/records/2024-05/20240501130000/audio.mp3", "Range: bytes=100000-100099\r\n", 206},
        {"/missing.html", "", 404}};
    QStringList late;
    for (const Probe& probe : probes) {
        QElapsedTimer timer;
        timer.start();
        const Reply reply = rawRequest(port, probe.target, QByteArray(), probe.headers);
        if (reply.status != probe.status || timer.elapsed() > 2000) {
            late << QStringLiteral("%1: %2 after %3 ms")
                        .arg(QString::fromLatin1(probe.target))
                        .arg(reply.status)
                        .arg(timer.elapsed());
        }
    }
    // Every slow one is dropped in the end, the dripping ones too.
    int open = 0;
    for (const int sock : slow) {
        const qint64 left = qMax<qint64>(1, droppedWithinMs - quiet.elapsed());
        open += closedByPeer(sock, int(left)) ? 0 : 1;
    }
    const qint64 droppedMs = quiet.elapsed();
    stop = true;
    dripper.join();
    for (const int sock : slow) {
        ::close(sock);
    }
    QVERIFY2(late.isEmpty(), qPrintable(late.join("; ")));
    QCOMPARE(open, 0);
    QVERIFY2(droppedMs < droppedWithinMs, qPrintable(QString::number(droppedMs)));
}

void TestLocalWebServer::mountRules() {
    QVERIFY(!LocalWebServer::instance().mount(QStringLiteral("/records"), records_));
    QVERIFY(startServer() != 0);
    QVERIFY(!LocalWebServer::instance().mount(QStringLiteral("/records"), QString()));
    QVERIFY(!LocalWebServer::instance().mount(QStringLiteral("/records"), tmp_.filePath("none")));
    QVERIFY(!LocalWebServer::instance().mount(QStringLiteral("/records"),
                                              tmp_.filePath("app/secret.txt")));
    QVERIFY(!LocalWebServer::instance().mount(QStringLiteral("records"), records_));
}

void TestLocalWebServer::oldAndNewRecordFoldersAnswer() {
    const QString second = tmp_.filePath("records2");
    QVERIFY(writeFile(second + "/only-new.mp3", "new"));
    QVERIFY(writeFile(second + "/2024-05/20240501120000/audio.mp3", "shadowed"));
    const quint16 port = startServer();
    QVERIFY(port != 0);
    QVERIFY(LocalWebServer::instance().mount(QStringLiteral("/records"), second));
    QCOMPARE(rawRequest(port, "/records/only-new.mp3").body, QByteArray("new"));
    QCOMPARE(rawRequest(port, "/records/2024-05/20240501120000/audio.mp3").body, recordBytes());
}

void TestLocalWebServer::stopClosesThePort() {
    LocalWebServer::instance().stop();  // stopped: nothing happens
    for (int round = 0; round < 5; ++round) {
        const quint16 port = startServer();
        QVERIFY(port != 0);
        LocalWebServer::instance().stop();
        QVERIFY(LocalWebServer::instance().baseUrl().isEmpty());
        QVERIFY(!LocalWebServer::instance().isRunning());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(!socket.waitForConnected(2000));
    }
}

// Stop runs on the GUI thread: a record still streaming to a player that reads slowly (or not
// at all) must not hold it until the transfer ends or the write time-out (5 s) passes.
void TestLocalWebServer::stopDoesNotWaitForASlowReader() {
    const QString big = records_ + "/2024-05/20240501140000/audio.mp3";
    QVERIFY(writeFile(big, QByteArray(16 * 1024 * 1024, 'm')));
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(sock >= 0);
    const int small = 4096;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // A seek, as players send: the library answers it, on a thread of its own.
    const QByteArray request =
        "GET /records/2024-05/20240501140000/audio.mp3 HTTP/1.1\r\nHost: "
        "127.0.0.1:" +
        QByteArray::number(port) + "\r\nRange: bytes=0-\r\n\r\n";
    QCOMPARE(::send(sock, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
             ssize_t(request.size()));
    QTest::qWait(300);  // the answer fills both sockets' buffers and waits for the reader

    QElapsedTimer stopping;
    stopping.start();
    LocalWebServer::instance().stop();
    const qint64 took = stopping.elapsed();
    ::close(sock);
    QFile::remove(big);
    QVERIFY2(took < 2500, qPrintable(QStringLiteral("stop took %1 ms").arg(took)));
}

void TestLocalWebServer::concurrentGetsWhileRemounting() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, port] {
            for (int i = 0; i < 40; ++i) {
                const Reply r = rawRequest(port, "/records/2024-05/20240501120000/audio.mp3");
                if (r.status != 200 || r.body != recordBytes()) {
                    ++wrong;
                }
            }
            ++done;
        });
    }
    // No test macro may return while the clients run: their threads must be joined first.
    int mounts = 0;
    int refusedMounts = 0;
    while (done.load() < 4 && mounts < 2000) {
        const QString folder = tmp_.filePath(QStringLiteral("m%1").arg(mounts % 8));
        QDir().mkpath(folder);
        if (!LocalWebServer::instance().mount(QStringLiteral("/records"), folder)) {
            ++refusedMounts;
        }
        ++mounts;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : clients) {
        t.join();
    }
    QCOMPARE(refusedMounts, 0);
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TestLocalWebServer)
// Several requests written at once on a kept-alive connection: each answered in turn, whole,
// small pages and a streamed record alike, with nothing of one answer mixed into the next.
void TestLocalWebServer::pipelinedRequestsOnOneConnection() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QList<QByteArray> targets = {"/index.html", "/records/2024-05/20240501130000/audio.mp3",
                                       "/missing.txt", "/assets/app.js"};
    QByteArray requests;
    for (int i = 0; i < targets.size(); ++i) {
        requests += "GET " + targets[i] + " HTTP/1.1\r\n" + host +
                    (i + 1 == targets.size() ? "Connection: close\r\n" : "") + "\r\n";
    }
    socket.write(requests);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) {
        data += socket.readAll();
    }
    data += socket.readAll();

    const QList<QPair<int, QByteArray>> expected = {{200, "<html>index</html>"},
                                                    {200, recordBytes(300000)},
                                                    {404, "Not Found"},
                                                    {200, "console.log(1);"}};
    int at = 0;
    for (const auto& answer : expected) {
        const int split = data.indexOf("\r\n\r\n", at);
        QVERIFY(split > 0);
        const QByteArray head = data.mid(at, split - at);
        QCOMPARE(head.split(' ').value(1).toInt(), answer.first);
        const int lengthAt = head.toLower().indexOf("content-length:");
        QVERIFY(lengthAt > 0);
        const int length =
            head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
        QCOMPARE(data.mid(split + 4, length), answer.second);
        at = split + 4 + length;
    }
    QCOMPARE(at, data.size());
}

#include "test_local_web_server.moc"

void TestLocalWebServer::plainAndLibraryAnswersAlike_data() {
    QTest::addColumn<QByteArray>("request");  // without its blank line; HOST for the Host header
    QTest::addColumn<int>("status");
    const QByteArray small = "/records/2024-05/20240501120000/audio.mp3";
    const QByteArray large = "/records/2024-05/20240501130000/audio.mp3";
    QTest::newRow("page") << QByteArray("GET /index.html HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("page by HEAD") << QByteArray("HEAD /index.html HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("folder index") << QByteArray("GET /sub/ HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("root index") << QByteArray("GET / HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("with a query") << QByteArray("GET /assets/app.js?v=3&x HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("empty file") << QByteArray("GET /empty.txt HTTP/1.1\r\nHOST") << 200;
    QTest::newRow("small record") << "GET " + small + " HTTP/1.1\r\nHOST" << 200;
    QTest::newRow("large record") << "GET " + large + " HTTP/1.1\r\nHOST" << 200;
    QTest::newRow("large record by HEAD") << "HEAD " + large + " HTTP/1.1\r\nHOST" << 200;
    QTest::newRow("closing") << QByteArray("GET /index.html HTTP/1.1\r\nHOST\r\nConnection: close")
                             << 200;
    QTest::newRow("other header cases")
        << QByteArray(
               "GET /index.html HTTP/1.1\r\nconnection:  keep-alive \r\nHOST\r\n"
               "user-agent: test\tclient")
        << 200;
    QTest::newRow("compression for audio")
        << "GET " + small + " HTTP/1.1\r\nHOST\r\nAccept-Encoding: gzip, deflate, br" << 200;
    QTest::newRow("compression for a page")
        << QByteArray("GET /index.html HTTP/1.1\r\nHOST\r\nAccept-Encoding: gzip, deflate, br")
        << 200;
    QTest::newRow("no compression asked")
        << QByteArray("GET /assets/app.js HTTP/1.1\r\nHOST\r\nAccept-Encoding: identity") << 200;
    QTest::newRow("folder") << QByteArray("GET /sub HTTP/1.1\r\nHOST") << 301;
    QTest::newRow("folder by a doubled slash") << QByteArray("GET //sub HTTP/1.1\r\nHOST") << 301;
    QTest::newRow("record text") << "GET " + QByteArray(kRecordPath) + " HTTP/1.1\r\nHOST" << 200;
    QTest::newRow("record text compressed")
        << "GET " + QByteArray(kRecordPath) + " HTTP/1.1\r\nHOST\r\nAccept-Encoding: gzip" << 200;
    QTest::newRow("page among the records")
        << QByteArray("GET /records/page.html HTTP/1.1\r\nHOST") << 404;
    QTest::newRow("record folder") << QByteArray("GET /records/2024-05 HTTP/1.1\r\nHOST") << 404;
    QTest::newRow("missing") << QByteArray("GET /missing.txt HTTP/1.1\r\nHOST") << 404;
    QTest::newRow("link out") << QByteArray("GET /link.txt HTTP/1.1\r\nHOST") << 404;
    QTest::newRow("link inside") << QByteArray("GET /inner.js HTTP/1.1\r\nHOST") << 200;
}

// Each request once as it is, which the server answers itself where it can, and once with an
// empty body, which leaves it to the library. A closing request for the page follows on the
// same connection, so that keep-alive answers end too.
void TestLocalWebServer::plainAndLibraryAnswersAlike() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port);
    QByteArray head = request;
    head.replace("HOST", host);
    const QByteArray closing =
        "GET /index.html HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n";
    const QByteArray emptyBody = "Content-Length: 0\r\n";
    const QByteArray plain = exchange(port, head + "\r\n\r\n" + closing);
    const QByteArray library = exchange(port, head + "\r\n" + emptyBody + "\r\n" + closing);
    QVERIFY2(plain.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), plain.left(200));
    QCOMPARE(plain, library);
}

void TestLocalWebServer::plainRequestParsing_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("head");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("compression");
    const QByteArray host = "Host: 127.0.0.1:80\r\n";
    QTest::newRow("GET") << "GET /a.html HTTP/1.1\r\n" + host + "\r\n"
                         << true << QByteArray("/a.html") << false << false << false;
    QTest::newRow("HEAD") << "HEAD /a.html HTTP/1.1\r\n" + host + "\r\n"
                          << true << QByteArray("/a.html") << true << false << false;
    QTest::newRow("query cut off") << "GET /a?b=1&c HTTP/1.1\r\n" + host + "\r\n"
                                   << true << QByteArray("/a") << false << false << false;
    QTest::newRow("names in any case")
        << QByteArray("GET / HTTP/1.1\r\nhOsT:127.0.0.1:80 \r\nCONNECTION: close\r\n\r\n") << true
        << QByteArray("/") << false << true << false;
    QTest::newRow("close only as written")
        << "GET / HTTP/1.1\r\n" + host + "Connection: Close\r\n\r\n"
        << true << QByteArray("/") << false << false << false;
    QTest::newRow("gzip") << "GET / HTTP/1.1\r\n" + host + "Accept-Encoding: gzip\r\n\r\n"
                          << true << QByteArray("/") << false << false << true;
    QTest::newRow("br") << "GET / HTTP/1.1\r\n" + host + "Accept-Encoding: deflate, br\r\n\r\n"
                        << true << QByteArray("/") << false << false << true;
    QTest::newRow("identity") << "GET / HTTP/1.1\r\n" + host + "Accept-Encoding: identity\r\n\r\n"
                              << true << QByteArray("/") << false << false << false;
    const QList<QPair<const char*, QByteArray>> refused = {
        {"POST", "POST / HTTP/1.1\r\n" + host + "\r\n"},
        {"older version", "GET / HTTP/1.0\r\n" + host + "\r\n"},
        {"escaped path", "GET /a%20b HTTP/1.1\r\n" + host + "\r\n"},
        {"second question mark", "GET /a?b?c HTTP/1.1\r\n" + host + "\r\n"},
        {"fragment", "GET /a#b HTTP/1.1\r\n" + host + "\r\n"},
        {"absolute target", "GET http://127.0.0.1:80/ HTTP/1.1\r\n" + host + "\r\n"},
        {"two spaces", "GET  / HTTP/1.1\r\n" + host + "\r\n"},
        {"byte above ASCII in the target", "GET /\xc3\xa9 HTTP/1.1\r\n" + host + "\r\n"},
        {"range", "GET / HTTP/1.1\r\n" + host + "Range: bytes=0-\r\n\r\n"},
        {"body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
        {"chunked", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"},
        {"expect", "GET / HTTP/1.1\r\n" + host + "Expect: 100-continue\r\n\r\n"},
        {"no host", QByteArray("GET / HTTP/1.1\r\n\r\n")},
        {"foreign host", QByteArray("GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n")},
        {"two hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n"},
        {"escaped host", QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1%3a80\r\n\r\n")},
        {"two connection headers",
         "GET / HTTP/1.1\r\n" + host + "Connection: a\r\nConnection: close\r\n\r\n"},
        {"head not whole", "GET / HTTP/1.1\r\n" + host},
        {"line without a colon", "GET / HTTP/1.1\r\n" + host + "Odd\r\n\r\n"},
        {"space before the colon", "GET / HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n"},
        {"folded line", "GET / HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n"},
        {"empty value", "GET / HTTP/1.1\r\n" + host + "X-A:  \r\n\r\n"},
        {"bare line feed", "GET / HTTP/1.1\r\n" + host + "X-A: b\n\r\n"},
        {"byte above ASCII in a value", "GET / HTTP/1.1\r\n" + host + "X-A: \xff\r\n\r\n"},
    };
    for (const auto& row : refused) {
        QTest::newRow(row.first) << row.second << false << QByteArray() << false << false << false;
    }
}

void TestLocalWebServer::plainRequestParsing() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, plain);
    // A second request behind the first must not count as part of it.
    const QByteArray next = "GET /next HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
    const QByteArray data = bytes + next;
    SimpleRequest request;
    QCOMPARE(parseSimpleRequest(data.constData(), size_t(data.size()), "127.0.0.1:80", &request),
             plain);
    if (!plain) {
        return;
    }
    QTEST(QByteArray::fromStdString(request.path), "path");
    QTEST(request.head, "head");
    QTEST(request.closeConnection, "close");
    QTEST(request.acceptsCompression, "compression");
    QCOMPARE(request.length, size_t(bytes.size()));
}

// Connections opened together wait in the listen queue until they are accepted. The server is
// bound and never accepts here, so every connection past the queue's length would have its
// handshake dropped and wait a second for the resend.
void TestLocalWebServer::burstOfConnectionsIsQueued() {
    MountTable mounts;
    QVERIFY(mounts.add(QStringLiteral("/"), dist_));
    LoopbackHttpServer server(mounts);
    const int port = server.bind_to_any_port("127.0.0.1", 0);
    QVERIFY(port > 0);
    QVERIFY(server.startServing("127.0.0.1:" + std::to_string(port), 1, 1));

    constexpr int kBurst = 48;
    std::vector<int> socks;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kBurst; ++i) {
        const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(sock >= 0);
        socks.push_back(sock);
        ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    // A handshake completes within microseconds here; a dropped one is resent after a second.
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (const int sock : socks) {
            fds.push_back({sock, POLLOUT, 0});
        }
        ::poll(fds.data(), fds.size(), 50);
        connected = 0;
        for (const pollfd& fd : fds) {
            int error = 0;
            socklen_t length = sizeof(error);
            if ((fd.revents & POLLOUT) &&
                ::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                ++connected;
            }
        }
    }
    for (const int sock : socks) {
        ::close(sock);
    }
    server.closeConnections();
    QCOMPARE(connected, kBurst);
}

void TestLocalWebServer::attacksGetOneAnswer_data() {
    QTest::addColumn<QByteArray>("head");     // "{length}" stands for the body's length
    QTest::addColumn<QByteArray>("body");     // sent in chunks after "{chunks}"
    QTest::addColumn<QByteArray>("answers");  // their statuses
    QTest::addColumn<bool>("keptAlive");      // a request after them is answered too
    QTest::addColumn<bool>("measured");       // memory and descriptors return to where they were

    // What a page of another site would have the server answer: the user's record, with the
    // server's own Host.
    const QByteArray smuggled = "GET {record} HTTP/1.1\r\nHost: {host}\r\n\r\n";
    const QByteArray headerLines = "Host: {host}\r\nAccept: */*\r\nUser-Agent: test\r\n\r\n";
    const QByteArray hostLine = "Host: {host}\r\n";

    // Each body read by its framing, or the connection closed before anything after it.
    QTest::newRow("foreign POST with a request in its body")
        << QByteArray(
               "POST /x HTTP/1.1\r\nHost: evil.example:{port}\r\nContent-Length: {length}"
               "\r\n\r\n")
        << smuggled << QByteArray("403") << false << false;
    QTest::newRow("foreign POST with a request in its chunks")
        << QByteArray(
               "POST /x HTTP/1.1\r\nHost: evil.example:{port}\r\n"
               "Transfer-Encoding: chunked\r\n\r\n")
        << "{chunks}" + smuggled << QByteArray("403") << false << false;
    QTest::newRow("GET with a body")
        << "GET /index.html HTTP/1.1\r\n" + hostLine + "Content-Length: {length}\r\n\r\n"
        << smuggled << QByteArray("200") << true << false;
    QTest::newRow("HEAD with chunks")
        << "HEAD /index.html HTTP/1.1\r\n" + hostLine + "Transfer-Encoding: chunked\r\n\r\n"
        << "{chunks}" + smuggled << QByteArray("200") << true << false;
    QTest::newRow("OPTIONS with a body")
        << "OPTIONS /index.html HTTP/1.1\r\n" + hostLine + "Content-Length: {length}\r\n\r\n"
        << smuggled << QByteArray("404") << true << false;
    QTest::newRow("POST with a body")
        << "POST /x HTTP/1.1\r\n" + hostLine + "Content-Length: {length}\r\n\r\n"
        << smuggled << QByteArray("404") << true << false;
    QTest::newRow("POST without a length has no body")
        << "POST /x HTTP/1.1\r\n" + hostLine + "\r\n"
        << QByteArray() << QByteArray("404") << true << false;
    QTest::newRow("length and chunks")
        << "POST /x HTTP/1.1\r\n" + hostLine +
               "Content-Length: {length}\r\nTransfer-Encoding: chunked\r\n\r\n"
        << "{chunks}" + smuggled << QByteArray("400") << false << false;
    QTest::newRow("two lengths") << "GET /index.html HTTP/1.1\r\n" + hostLine +
                                        "Content-Length: 0\r\nContent-Length: {length}\r\n\r\n"
                                 << smuggled << QByteArray("400") << false << false;
    QTest::newRow("an encoding besides chunks")
        << "POST /x HTTP/1.1\r\n" + hostLine + "Transfer-Encoding: gzip, chunked\r\n\r\n"
        << "{chunks}" + smuggled << QByteArray("400") << false << false;
    QTest::newRow("a chunk size that is no number")
        << "POST /x HTTP/1.1\r\n" + hostLine + "Transfer-Encoding: chunked\r\n\r\n"
        << "zz\r\n" + smuggled << QByteArray("400") << false << false;
    QTest::newRow("two hosts") << "GET /index.html HTTP/1.1\r\n" + hostLine +
                                      "Host: evil.example\r\n\r\n"
                               << smuggled << QByteArray("400") << false << false;
    QTest::newRow("a foreign host ends the connection")
        << QByteArray("GET /index.html HTTP/1.1\r\nHost: evil.example:{port}\r\n\r\n") << smuggled
        << QByteArray("403") << false << false;

    // A request line refused: one answer, however many header lines follow.
    QTest::newRow("two question marks") << "GET /index.html?a?b HTTP/1.1\r\n" + headerLines
                                        << smuggled << QByteArray("400") << false << false;
    QTest::newRow("a tab") << "GET\t/index.html HTTP/1.1\r\n" + headerLines << smuggled
                           << QByteArray("400") << false << false;
    QTest::newRow("HTTP/1.2") << "GET /index.html HTTP/1.2\r\n" + headerLines << smuggled
                              << QByteArray("400") << false << false;
    QTest::newRow("a lower-case method") << "get /index.html HTTP/1.1\r\n" + headerLines << smuggled
                                         << QByteArray("400") << false << false;
    QTest::newRow("a NUL") << QByteArray("GET /index.html", 15) + '\0' + " HTTP/1.1\r\n" +
                                  headerLines
                           << smuggled << QByteArray("400") << false << false;
    QTest::newRow("bare line feeds")
        << QByteArray("GET /index.html HTTP/1.1\nHost: {host}\nAccept: */*\nUser-Agent: test\n\n")
        << smuggled << QByteArray("400") << false << false;
    // The library skips header lines that end so, and would wait for the end of the head.
    QTest::newRow("header lines ending in bare line feeds")
        << QByteArray("GET /index.html HTTP/1.1\r\nHost: {host}\nAccept: */*\n\n") << smuggled
        << QByteArray("400") << false << false;

    // Bounds on the head and the body.
    QByteArray manyLines;
    for (int i = 0; i < 120; ++i) {
        manyLines += "X-N: v\r\n";
    }
    QTest::newRow("too many header lines")
        << "GET /index.html HTTP/1.1\r\n" + hostLine + manyLines + "\r\n"
        << smuggled << QByteArray("431") << false << false;
    QByteArray longLines;
    for (int i = 0; i < 10; ++i) {
        longLines += "X-Long: " + QByteArray(7000, 'a') + "\r\n";
    }
    QTest::newRow("a head past its bound")
        << "GET /index.html HTTP/1.1\r\n" + hostLine + longLines + "\r\n"
        << smuggled << QByteArray("431") << false << false;
    QByteArray shortLines;
    shortLines.reserve(4 * 1024 * 1024);
    while (shortLines.size() < 4 * 1024 * 1024) {
        shortLines += "X:a\r\n";
    }
    QTest::newRow("megabytes of short header lines")
        << "GET /index.html HTTP/1.1\r\n" + hostLine + shortLines + "\r\n"
        << QByteArray() << QByteArray("431") << false << true;
    // A body nobody reads is not inflated either: 48 MB of zeros in 47 KB.
    QTest::newRow("a compressed body")
        << "POST /x HTTP/1.1\r\n" + hostLine +
               "Content-Encoding: deflate\r\nContent-Length: {length}\r\n\r\n"
        << qCompress(QByteArray(48 * 1024 * 1024, '\0'), 9).mid(4) << QByteArray("404") << true
        << true;
    QTest::newRow("a body past its bound")
        << "POST /x HTTP/1.1\r\n" + hostLine + "Content-Length: {length}\r\n\r\n"
        << QByteArray(1024 * 1024, 'b') << QByteArray("413") << false << true;
    QTest::newRow("chunks past their bound")
        << "POST /x HTTP/1.1\r\n" + hostLine + "Transfer-Encoding: chunked\r\n\r\n"
        << "{chunks}" + QByteArray(1024 * 1024, 'b') << QByteArray("413") << false << true;
}

// Each attack on a connection of its own, with a normal request on another meanwhile. The
// answers are counted: a body answered as a request, or a refusal answered once per line,
// shows as one too many.
void TestLocalWebServer::attacksGetOneAnswer() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answers);
    QFETCH(bool, keptAlive);
    QFETCH(bool, measured);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const QByteArray bodyBytes =
        body.startsWith("{chunks}") ? chunked(withPort(body.mid(8), port)) : withPort(body, port);
    QByteArray bytes = withPort(head, port);
    bytes.replace("{length}", QByteArray::number(bodyBytes.size()));
    bytes += bodyBytes;
    const int descriptorsBefore = openDescriptors();
    const qint64 memoryBefore = residentBytes();
    const bool peakKept = measured && resetPeakResident();

    const int sock = connectTo(port);
    QVERIFY(sock >= 0);
    const bool sent = sendAll(sock, bytes);
    const Reply normal = rawRequest(port, "/index.html");
    const bool followed =
        !keptAlive ||
        sendAll(sock, withPort("GET /index.html HTTP/1.1\r\nHost: {host}\r\nConnection: close"
                               "\r\n\r\n",
                               port));
    QByteArray data;
    const bool ended = readToEnd(sock, &data);
    ::close(sock);

    QVERIFY(sent);
    QCOMPARE(normal.status, 200);
    QVERIFY(followed);
    QVERIFY(ended);
    QVERIFY(!data.contains(kRecordWords));
    QList<int> expected;
    for (const QByteArray& status : answers.split(' ')) {
        expected << status.toInt();
    }
    if (keptAlive) {
        expected << 200;
    }
    QCOMPARE(answerStatuses(data), expected);
    // A refusal says that the connection ends.
    QVERIFY2(keptAlive || data.contains("\r\nConnection: close\r\n"), data.left(300));
    if (measured) {
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptorsBefore, 5000);
        const qint64 grown = residentBytes() - memoryBefore;
        QVERIFY2(grown < 32 * 1024 * 1024, qPrintable(QString::number(grown)));
        // Nor did it grow for a while in between.
        const qint64 peak = peakKept ? peakResidentBytes() - memoryBefore : 0;
        QVERIFY2(peak < 32 * 1024 * 1024, qPrintable(QString::number(peak)));
    }
}

// A flood of connections that each send the start of a request and then a byte now and then,
// with the descriptor limit lowered so that it takes a few hundred. The server holds no more
// than a quarter of the limit, shedding those that have waited longest, so that the rest of the
// process can still open files and a new connection, the browser's, is still answered.
void TestLocalWebServer::connectionFloodLeavesDescriptors() {
    constexpr int kLimit = 512;
    constexpr int kFlood = 250;
    const DescriptorLimit limit(kLimit);
    QVERIFY(limit.ok());
    const int cap = int(ConnectionBudget::capForDescriptorLimit());
    QCOMPARE(cap, kLimit / 4);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const int serving = openDescriptors();
    if (serving + kFlood + cap + 32 >= kLimit) {
        QSKIP("this process holds too many descriptors already");
    }

    std::vector<int> flood;
    std::vector<bool> closed;
    const QByteArray begun = withPort("GET / HTTP/1.1\r\nHost: {host}\r\nX-Slow: ", port);
    for (int i = 0; i < kFlood; ++i) {
        const int sock = connectTo(port);
        if (sock < 0) {
            break;
        }
        flood.push_back(sock);
        closed.push_back(false);
        ::send(sock, begun.constData(), size_t(begun.size()), MSG_NOSIGNAL);
    }
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        while (!stop.load()) {
            for (const int sock : flood) {
                ::send(sock, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    // Shed within moments, well before the head's deadline (5 s) would close them all; the
    // drips keep the read time-out (3 s) from ever running out.
    int shed = 0;
    QElapsedTimer timer;
    timer.start();
    while (shed < kFlood - cap && timer.elapsed() < 4000) {
        for (size_t i = 0; i < flood.size(); ++i) {
            if (!closed[i] && closedByPeer(flood[i], 0)) {
                closed[i] = true;
                ++shed;
            }
        }
        QTest::qWait(20);
    }
    const int during = openDescriptors();
    std::vector<int> files;
    for (int i = 0; i < 16; ++i) {
        files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    const bool filesOpened =
        std::all_of(files.begin(), files.end(), [](int fd) { return fd >= 0; });
    for (const int fd : files) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    QElapsedTimer answering;
    answering.start();
    const Reply normal = rawRequest(port, "/index.html");
    const qint64 answeredMs = answering.elapsed();
    int newestShed = 0;
    for (size_t i = flood.size() - std::min<size_t>(16, flood.size()); i < flood.size(); ++i) {
        newestShed += closed[i] ? 1 : 0;
    }
    stop = true;
    dripper.join();
    for (const int sock : flood) {
        ::close(sock);
    }

    QCOMPARE(int(flood.size()), kFlood);
    QVERIFY2(shed >= kFlood - cap, qPrintable(QString::number(shed)));
    QCOMPARE(newestShed, 0);
    QVERIFY2(during <= serving + kFlood + cap + 2,
             qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(during).arg(serving)));
    QVERIFY(filesOpened);
    QCOMPARE(normal.status, 200);
    QVERIFY2(answeredMs < 2000, qPrintable(QString::number(answeredMs)));
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= serving, 5000);
}

// Voluntary context switches of the server's connection threads: each is one time such a thread
// went to sleep, and so one time it woke.
static qint64 reactorWakeUps() {
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + "/status");
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = status.readAll();
        if (!text.startsWith("Name:\tLocalWebReactor\n")) {
            continue;
        }
        const QByteArray key = "\nvoluntary_ctxt_switches:";
        const int at = text.indexOf(key);
        sum += text.mid(at + key.size(), text.indexOf('\n', at + 1) - at - key.size())
                   .trimmed()
                   .toLongLong();
    }
    return sum;
}

// Without a connection the server's threads sleep until one comes: at rest a program that
// shows the local pages must not be woken over and over by time-outs with nothing to time.
void TestLocalWebServer::idleServerSleeps() {
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const int serving = openDescriptors();
    // Both roads once (the reactor's own answer, and the library's), then every connection closed.
    QCOMPARE(rawRequest(port, "/").status, 200);
    QCOMPARE(rawRequest(port, "/nothing-here").status, 404);
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= serving, 5000);
    const qint64 before = reactorWakeUps();
    QVERIFY2(before > 0, "no connection thread found by its name");
    QTest::qWait(2000);
    const qint64 woken = reactorWakeUps() - before;
    QVERIFY2(woken <= 4, qPrintable(QStringLiteral("%1 wake-ups in 2 s at rest").arg(woken)));
    // And a connection that comes later is served at once.
    QCOMPARE(rawRequest(port, "/").body, QByteArray("<html>index</html>"));
}

namespace {

// The messages logged while it lives, from any thread. (A lock of the standard library's: the
// thread sanitizer cannot see Qt's.)
class LogLines {
  public:
    LogLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = this;
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList containing(const QString& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.filter(part);
    }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_) {
            current_->lines_ << message;
        }
        if (previous_) {
            previous_(type, context, message);
        }
    }

    QStringList lines_;
    static std::mutex mutex_;
    static LogLines* current_;
    static QtMessageHandler previous_;
};

std::mutex LogLines::mutex_;
LogLines* LogLines::current_ = nullptr;
QtMessageHandler LogLines::previous_ = nullptr;

// The server's own listen loop on a thread, stopped and joined when it goes.
class ListenThread {
  public:
    explicit ListenThread(LoopbackHttpServer* server)
        : server_(server), thread_([server] { server->listen_after_bind(); }) {
        QElapsedTimer waited;
        waited.start();
        while (!server_->is_running() && waited.elapsed() < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~ListenThread() {
        server_->stop();
        thread_.join();
        server_->closeConnections();
    }
    ListenThread(const ListenThread&) = delete;
    ListenThread& operator=(const ListenThread&) = delete;

  private:
    LoopbackHttpServer* server_;
    std::thread thread_;
};

constexpr int kUnknownAccount = -1;

}  // namespace

bool TestLocalWebServer::canRunAsNobody() {
    // The system's interpreter: one under root's home is out of the other account's reach.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty() ||
        !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()) {
        return false;
    }
    QProcess probe;
    probe.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

void TestLocalWebServer::startAsNobody(QProcess* process, const char* script,
                                       const QStringList& arguments) {
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                          "/usr/bin/python3", "-c", script} +
                                  arguments);
}

bool TestLocalWebServer::requestAsNobody(quint16 port, const QByteArray& request, int connections,
                                         QList<QByteArray>* replies) {
    if (!canRunAsNobody()) {
        return false;
    }
    const char* script = R"(
import socket, sys
port, request, count = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(10)
    got = b""
    try:
        s.sendall(request)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except (ConnectionResetError, BrokenPipeError):
        pass
    print("reply " + got.hex(), flush=True)
    s.close()
)";
    QProcess client;
    startAsNobody(&client, script,
                  {QString::number(port), QString::fromLatin1(request.toHex()),
                   QString::number(connections)});
    client.waitForFinished(60000);
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        if (line.startsWith("reply ")) {
            replies->append(QByteArray::fromHex(line.mid(6)));
        }
    }
    return true;
}

void TestLocalWebServer::otherAccountsGetNothing_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");  // of the same request on a connection of ours
    const QByteArray audio =
        "GET /records/2024-05/20240501120000/audio.mp3 HTTP/1.1\r\nHost: {host}\r\n"
        "Connection: close\r\n";
    QTest::newRow("plain GET of a record") << audio + "\r\n" << 200;
    QTest::newRow("byte range of a record") << audio + "Range: bytes=10-19\r\n\r\n" << 206;
    QTest::newRow("compressed record text")
        << QByteArray(
               "GET {record} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n"
               "Accept-Encoding: gzip\r\n\r\n")
        << 200;
    QTest::newRow("a page")
        << QByteArray("GET /index.html HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n")
        << 200;
}

// Another account's program connects several times and gets not a byte, by the server's own
// answer or the library's; ours is served all the while, and the log has one line for that
// account.
void TestLocalWebServer::otherAccountsGetNothing() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const quint16 port = startServer();
    QVERIFY(port != 0);
    const QByteArray bytes = withPort(request, port);
    LogLines log;
    constexpr int kConnections = 4;
    QList<QByteArray> foreign;
    if (!requestAsNobody(port, bytes, kConnections, &foreign)) {
        QSKIP("connecting as another account needs root, setpriv and /usr/bin/python3");
    }
    const QByteArray own = exchange(port, bytes);
    QCOMPARE(foreign.size(), kConnections);
    for (const QByteArray& reply : foreign) {
        QVERIFY2(reply.isEmpty(), reply.left(200).constData());
    }
    QVERIFY2(own.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "), own.left(200));
    const QStringList lines = log.containing(QStringLiteral("LocalWebServer: refused"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("uid 65534")), qPrintable(lines.first()));
}

// Another account's program opens connection after connection, from several threads, for a
// few seconds: each is refused as it is accepted, so ours, made meanwhile, are answered at once,
// and the log still has one line.
void TestLocalWebServer::otherAccountsFloodLeavesOursServed() {
    if (!canRunAsNobody()) {
        QSKIP("connecting as another account needs root, setpriv and /usr/bin/python3");
    }
    const quint16 port = startServer();
    QVERIFY(port != 0);
    LogLines log;
    const char* script = R"(
import socket, sys, threading, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
request = b"GET /records/2024-05/20240501120000/audio.mp3 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
end = time.time() + seconds
made, answered = [], []
def flood():
    count = 0
    while time.time() < end:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(request)
            if s.recv(65536):
                answered.append(1)
        except OSError:
            pass
        finally:
            s.close()
        count += 1
    made.append(count)
print("flooding", flush=True)
threads = [threading.Thread(target=flood) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("made %d answered %d" % (sum(made), len(answered)), flush=True)
)";
    QProcess flood;
    startAsNobody(&flood, script, {QString::number(port), QStringLiteral("3")});
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] { return (said += flood.readAllStandardOutput()).contains("flooding"); }, 10000));
    QTest::qWait(200);
    QStringList late;
    int ours = 0;
    while (flood.state() == QProcess::Running && ours < 200) {
        QElapsedTimer timer;
        timer.start();
        const Reply reply = rawRequest(port, "/records/2024-05/20240501120000/audio.mp3");
        ++ours;
        if (reply.status != 200 || timer.elapsed() > 1000) {
            late << QStringLiteral("%1 after %2 ms").arg(reply.status).arg(timer.elapsed());
        }
        QTest::qWait(10);
    }
    // Under load the flood may have ended before our last request, and waitForFinished() says
    // false for a process that has already finished.
    QVERIFY(flood.state() == QProcess::NotRunning || flood.waitForFinished(30000));
    QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
    said += flood.readAllStandardOutput();
    const QStringList counts = QString::fromLatin1(said).section("made ", 1).split(' ');
    QVERIFY2(counts.value(0).toInt() > 200, said.constData());
    QCOMPARE(counts.value(2).trimmed().toInt(), 0);
    QVERIFY(ours > 20);
    QVERIFY2(late.isEmpty(), qPrintable(late.join("; ")));
    QCOMPARE(log.containing(QStringLiteral("LocalWebServer: refused")).size(), 1);
}

void TestLocalWebServer::accountsTheLookUpNames_data() {
    QTest::addColumn<QList<int>>("uids");  // the look-up's answer for each connection in turn
    QTest::addColumn<bool>("served");
    QTest::addColumn<QStringList>("lines");  // what each log line names
    const int own = int(::geteuid());
    QTest::newRow("unknown account")
        << QList<int>{kUnknownAccount, kUnknownAccount, kUnknownAccount, kUnknownAccount} << false
        << QStringList{"account is unknown (no table here)"};
    QTest::newRow("another account") << QList<int>{own + 1, own + 1, own + 1} << false
                                     << QStringList{QStringLiteral("(uid %1)").arg(own + 1)};
    QTest::newRow("two other accounts")
        << QList<int>{own + 1, own + 2, own + 1, own + 2, own + 1} << false
        << QStringList{QStringLiteral("(uid %1)").arg(own + 1),
                       QStringLiteral("(uid %1)").arg(own + 2)};
    QTest::newRow("own account") << QList<int>{own, own, own} << true << QStringList();
}

// The server with its peer look-up stood in for: a connection whose account the look-up cannot
// name is refused as another account's is, each with a line per account.
void TestLocalWebServer::accountsTheLookUpNames() {
    QFETCH(QList<int>, uids);
    QFETCH(bool, served);
    QFETCH(QStringList, lines);
    MountTable mounts;
    QVERIFY(mounts.add(QStringLiteral("/"), dist_));
    std::atomic<int> asked{0};
    LoopbackHttpServer server(mounts, [&asked, uids](int) {
        const int uid = uids.at(asked++ % uids.size());
        SocketPeerUid::Result result;
        result.known = uid != kUnknownAccount;
        result.uid = uid_t(std::max(0, uid));
        result.why = result.known ? "" : "no table here";
        return result;
    });
    const int port = server.bind_to_any_port("127.0.0.1", 0);
    QVERIFY(port > 0);
    QVERIFY(server.startServing("127.0.0.1:" + std::to_string(port), 1, 1));
    LogLines log;
    QList<int> statuses;
    {
        const ListenThread listening(&server);
        QVERIFY(server.is_running());
        for (int i = 0; i < uids.size(); ++i) {
            const Reply reply = rawRequest(quint16(port), "/index.html");
            statuses << reply.status;
            QVERIFY(served || reply.body.isEmpty());
        }
    }
    // Other programs of the machine may connect to the port too (scanning it, say): each takes
    // the look-up's next answer, from the same few accounts.
    QVERIFY(asked.load() >= uids.size());
    QList<int> expected;
    for (int i = 0; i < uids.size(); ++i) {
        expected << (served ? 200 : 0);
    }
    QCOMPARE(statuses, expected);
    const QStringList logged = log.containing(QStringLiteral("LocalWebServer: refused"));
    QCOMPARE(logged.size(), lines.size());
    for (const QString& line : lines) {
        QVERIFY2(logged.filter(line).size() == 1, qPrintable(logged.join("; ")));
    }
}
