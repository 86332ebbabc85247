#include <grp.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "kits/platform/local_notice_socket.h"

namespace {

// An account that is not ours, to send as another local user would.
constexpr uid_t kOtherUser = 65534;
const QString kName = QStringLiteral("notice-test");

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// What arrives after the sends already made (a send returns once its datagram is queued).
QList<QByteArray> received(LocalNoticeSocket& socket) {
    QSignalSpy ready(&socket, &LocalNoticeSocket::readyRead);
    QList<QByteArray> notices;
    if (!socket.hasPendingNotices()) {
        ready.wait(10000);
    }
    while (socket.hasPendingNotices()) {
        notices << socket.takeNotice();
    }
    return notices;
}

// Sends from a child process that runs as another user. With openFirst the child connects
// while it is still root and only then changes user, as a socket passed on would be used: the
// listener's own check of the sender must refuse it. Otherwise it changes user first and goes
// by the path, which the file modes close. The child's exit: 0 sent, 1 refused, 2 set-up failed.
int sendAsOtherUser(const QString& path, const QByteArray& payload, bool openFirst) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= int(sizeof(address.sun_path))) {
        return 2;
    }
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const auto* to = reinterpret_cast<const sockaddr*>(&address);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd < 0 || (openFirst && ::connect(fd, to, sizeof(address)) != 0)) {
            ::_exit(2);
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
            ::_exit(2);
        }
        const ssize_t sent = openFirst ? ::send(fd, payload.constData(), size_t(payload.size()), 0)
                                       : ::sendto(fd, payload.constData(), size_t(payload.size()),
                                                  0, to, sizeof(address));
        ::_exit(sent == payload.size() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 2;
    }
    return WEXITSTATUS(status);
}

}  // namespace

class TestLocalNoticeSocket : public QObject {
    Q_OBJECT

  private slots:
    // Each datagram arrives whole and in order, several queued at once in one go.
    void noticesArriveWholeAndInOrder() {
        QTemporaryDir dir;
        LocalNoticeSocket listener;
        QVERIFY2(listener.listen(dir.path(), kName), qPrintable(listener.errorString()));
        QCOMPARE(listener.path(), dir.path() + '/' + kName);
        QCOMPARE(modeOf(listener.path()), mode_t(0600));
        const QList<QByteArray> sent{"tavrix already open", QByteArray(), "x\0y"};
        for (const QByteArray& notice : sent) {
            QVERIFY(LocalNoticeSocket::send(dir.path(), kName, notice));
        }
        QCOMPARE(received(listener), sent);
    }

    // Two users signed in at once (or two homes of one user): each listener hears its own.
    void listenersOfTwoFoldersHearOnlyTheirOwn() {
        QTemporaryDir first;
        QTemporaryDir second;
        LocalNoticeSocket a;
        LocalNoticeSocket b;
        QVERIFY(a.listen(first.path(), kName));
        QVERIFY(b.listen(second.path(), kName));
        QVERIFY(LocalNoticeSocket::send(first.path(), kName, "to a"));
        QVERIFY(LocalNoticeSocket::send(second.path(), kName, "to b"));
        QCOMPARE(received(a), QList<QByteArray>{"to a"});
        QCOMPARE(received(b), QList<QByteArray>{"to b"});
    }

    void sendWithoutListenerFails() {
        QTemporaryDir dir;
        QVERIFY(!LocalNoticeSocket::send(dir.path(), kName, "anyone?"));
        QVERIFY(!LocalNoticeSocket::send(dir.filePath("missing"), kName, "anyone?"));
        {
            LocalNoticeSocket listener;
            QVERIFY(listener.listen(dir.path(), kName));
        }
        // The listener's file went with it: nothing stale is left to send to.
        QVERIFY(!QFile::exists(dir.filePath(kName)));
        QVERIFY(!LocalNoticeSocket::send(dir.path(), kName, "anyone?"));
    }

    void datagramOfAnotherUserIsDropped_data() {
        QTest::addColumn<bool>("openFirst");
        QTest::addColumn<int>("childExit");
        QTest::newRow("socket opened before changing user") << true << 0;
        QTest::newRow("by the path") << false << 1;
    }
    void datagramOfAnotherUserIsDropped() {
        QFETCH(bool, openFirst);
        QFETCH(int, childExit);
        if (::geteuid() != 0) {
            QSKIP("sending as another user needs root");
        }
        // Reachable up to the socket file itself, as a lock folder made 0755 is.
        QTemporaryDir dir;
        QVERIFY(setMode(dir.path(), 0755));
        LocalNoticeSocket listener;
        QVERIFY(listener.listen(dir.path(), kName));
        if (openFirst) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("dropped a datagram of uid 65534 \\(not ours"));
        }
        QCOMPARE(sendAsOtherUser(listener.path(), "tavrix already open", openFirst), childExit);
        QVERIFY(LocalNoticeSocket::send(dir.path(), kName, "ours"));
        QCOMPARE(received(listener), QList<QByteArray>{"ours"});
    }

    // After a restart the new instance takes the name over while the old one still runs; the
    // old one's end must not take the new one's socket away.
    void successorKeepsItsSocket() {
        QTemporaryDir dir;
        auto old = std::make_unique<LocalNoticeSocket>();
        QVERIFY(old->listen(dir.path(), kName));
        LocalNoticeSocket successor;
        QVERIFY(successor.listen(dir.path(), kName));
        old.reset();
        QVERIFY(LocalNoticeSocket::send(dir.path(), kName, "still here"));
        QCOMPARE(received(successor), QList<QByteArray>{"still here"});
    }

    // A socket file that a crash left behind is replaced.
    void leftoverSocketIsReplaced() {
        QTemporaryDir dir;
        const int stale = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(dir.filePath(kName));
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
        ::close(stale);
        LocalNoticeSocket listener;
        QVERIFY2(listener.listen(dir.path(), kName), qPrintable(listener.errorString()));
        QVERIFY(LocalNoticeSocket::send(dir.path(), kName, "new"));
        QCOMPARE(received(listener), QList<QByteArray>{"new"});
    }

    // A home folder deeper than a socket address can name.
    void deepFolderIsReached() {
        QTemporaryDir dir;
        const QString deep = dir.path() + '/' + QString(60, 'd') + '/' + QString(60, 'e');
        QVERIFY(QDir().mkpath(deep));
        QVERIFY((deep + '/' + kName).size() > 108);
        LocalNoticeSocket listener;
        QVERIFY2(listener.listen(deep, kName), qPrintable(listener.errorString()));
        QVERIFY(LocalNoticeSocket::send(deep, kName, "deep"));
        QCOMPARE(received(listener), QList<QByteArray>{"deep"});
    }

    // Where someone else could replace the socket file, nothing listens.
    void refusesFolderOthersControl_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("writable by all") << "open";
        QTest::newRow("a link to a folder") << "link";
        QTest::newRow("another user's") << "foreign";
    }
    void refusesFolderOthersControl() {
        QFETCH(QString, kind);
        if (kind == "foreign" && ::geteuid() != 0) {
            QSKIP("a folder of another user needs root");
        }
        QTemporaryDir dir;
        const QString real = dir.filePath("real");
        QVERIFY(QDir().mkpath(real));
        QString folder = real;
        if (kind == "open") {
            QVERIFY(setMode(real, 0777));
        } else if (kind == "link") {
            folder = dir.filePath("link");
            QVERIFY(QFile::link(real, folder));
        } else {
            QVERIFY(::chown(QFile::encodeName(real).constData(), kOtherUser, kOtherUser) == 0);
        }
        LocalNoticeSocket listener;
        QVERIFY(!listener.listen(folder, kName));
        QVERIFY(!listener.isListening());
        QVERIFY2(listener.errorString().contains(folder), qPrintable(listener.errorString()));
        QVERIFY(!QFile::exists(real + '/' + kName));
    }
};

QTEST_GUILESS_MAIN(TestLocalNoticeSocket)
#include "test_local_notice_socket.moc"
