// The owner of a TCP connection's other end, by the kernel's socket table both ways (the
// socket-diagnostics interface and /proc/net/tcp): a connection of this process, one of another
// account (uid nobody through setpriv), one whose other end has closed, and a socket that is no
// TCP connection.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "kits/platform/socket_peer_uid.h"

namespace {

constexpr uid_t kNobody = 65534;

// A connected socket of this process to 127.0.0.1:port, or -1.
int connectTo(quint16 port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 &&
        ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

SocketPeerUid::Result lookUpBy(const QString& method, SocketPeerUid* peers, int sock) {
    if (method == "socket diag") {
        return peers->bySocketDiag(sock);
    }
    if (method == "proc table") {
        return SocketPeerUid::byProcTable(sock);
    }
    return peers->lookUp(sock);
}

}  // namespace

class TestSocketPeerUid : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void ownerOfTheOtherEnd_data();
    void ownerOfTheOtherEnd();
    void closedOtherEndIsNoOnes_data();
    void closedOtherEndIsNoOnes();
    void socketThatIsNoTcpConnection();

  private:
    // The next connection waiting on the listener, or -1 after a few seconds.
    int acceptNext();
    static void addMethodRows();

    int listener_ = -1;
    quint16 port_ = 0;
};

void TestSocketPeerUid::initTestCase() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(listener_, 16), 0);
    socklen_t length = sizeof(address);
    QCOMPARE(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
}

void TestSocketPeerUid::cleanupTestCase() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

int TestSocketPeerUid::acceptNext() {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, 10000) != 1) {
        return -1;
    }
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void TestSocketPeerUid::addMethodRows() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("otherAccount");
    for (const char* method : {"look-up", "socket diag", "proc table"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, own").arg(method))) << method << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, nobody").arg(method))) << method << true;
    }
}

void TestSocketPeerUid::ownerOfTheOtherEnd_data() {
    addMethodRows();
}

// Asked the wrong way round, the table names our own socket of the connection, whose owner is
// us: only the other account's connection tells the two apart.
void TestSocketPeerUid::ownerOfTheOtherEnd() {
    QFETCH(QString, method);
    QFETCH(bool, otherAccount);
    QProcess client;
    int own = -1;
    uid_t expected = ::geteuid();
    if (otherAccount) {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty() ||
            !QFileInfo(python).isExecutable()) {
            QSKIP("connecting as another account needs root, setpriv and /usr/bin/python3");
        }
        // Holds its connection open until its input closes.
        const char* script = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print("connected", flush=True)
sys.stdin.read()
)";
        client.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", python, "-c",
                                 script, QString::number(port_)});
        QByteArray said;
        const bool connected = QTest::qWaitFor(
            [&] { return (said += client.readAllStandardOutput()).contains("connected"); }, 10000);
        if (!connected) {
            client.kill();
            client.waitForFinished();
            QSKIP("setpriv was refused here: no connection of another account");
        }
        expected = kNobody;
    } else {
        own = connectTo(port_);
        QVERIFY(own >= 0);
    }
    const int accepted = acceptNext();
    SocketPeerUid peers;
    const SocketPeerUid::Result result = lookUpBy(method, &peers, accepted);
    // And again on the same object, which keeps its netlink socket.
    const SocketPeerUid::Result again = lookUpBy(method, &peers, accepted);
    ::close(accepted);
    if (own >= 0) {
        ::close(own);
    }
    client.closeWriteChannel();
    client.waitForFinished(5000);
    QVERIFY(accepted >= 0);
    QVERIFY2(result.known, result.why.c_str());
    QCOMPARE(result.uid, expected);
    QVERIFY2(again.known, again.why.c_str());
    QCOMPARE(again.uid, expected);
}

void TestSocketPeerUid::closedOtherEndIsNoOnes_data() {
    QTest::addColumn<QString>("method");
    for (const char* method : {"look-up", "socket diag", "proc table"}) {
        QTest::newRow(method) << method;
    }
}

// A program that connected and closed at once reads no answer: its end, winding down, has no
// owner to name, and the look-up says so rather than naming someone.
void TestSocketPeerUid::closedOtherEndIsNoOnes() {
    QFETCH(QString, method);
    const int own = connectTo(port_);
    QVERIFY(own >= 0);
    const int accepted = acceptNext();
    QVERIFY(accepted >= 0);
    ::close(own);
    // Our end has seen the close.
    pollfd fd{accepted, POLLIN | POLLRDHUP, 0};
    QCOMPARE(::poll(&fd, 1, 5000), 1);
    SocketPeerUid peers;
    const SocketPeerUid::Result result = lookUpBy(method, &peers, accepted);
    ::close(accepted);
    QVERIFY(!result.known);
    QVERIFY2(result.why.find("closed") != std::string::npos, result.why.c_str());
}

void TestSocketPeerUid::socketThatIsNoTcpConnection() {
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SocketPeerUid peers;
    const SocketPeerUid::Result result = peers.lookUp(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    QVERIFY(!result.known);
    QVERIFY(!result.why.empty());
}

QTEST_GUILESS_MAIN(TestSocketPeerUid)
#include "test_socket_peer_uid.moc"
