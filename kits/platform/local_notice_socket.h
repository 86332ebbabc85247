#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <memory>

class QSocketNotifier;

// Short notices between processes of one user on this computer, as datagrams on a Unix-domain
// socket file. The socket lives in a folder of this user's that nobody else can write (the
// single-instance lock's folder), its file is readable and writable by this user alone, and every
// datagram carries the sender's uid as the kernel saw it: one from another account is dropped, so
// neither another user nor a second user signed in at the same time reaches our listener.
class LocalNoticeSocket : public QObject {
    Q_OBJECT

  public:
    explicit LocalNoticeSocket(QObject* parent = nullptr);
    // Closes the socket and removes its file, unless another listener has taken the name since.
    ~LocalNoticeSocket() override;

    // Listens at "<folder>/<name>". The folder must exist, be this user's and be writable by no
    // one else. A socket file left by an earlier run is replaced: the caller holds the name (the
    // single-instance lock). False with errorString() when it cannot listen.
    bool listen(const QString& folder, const QString& name);
    bool isListening() const { return fd_ >= 0; }
    QString errorString() const { return error_; }
    // The socket file's path while listening.
    QString path() const { return path_; }

    // Notices of this user that arrived and were not taken yet, oldest first.
    bool hasPendingNotices() const { return !pending_.isEmpty(); }
    QByteArray takeNotice();

    // Sends payload as one datagram to the listener at "<folder>/<name>", without waiting:
    // false when nobody listens there, its queue is full or the folder cannot be reached.
    static bool send(const QString& folder, const QString& name, const QByteArray& payload);

  signals:
    // One or more notices of this user are pending.
    void readyRead();

  private:
    void onReadable();
    void close();

    int fd_ = -1;
    int folder_fd_ = -1;
    QByteArray name_;
    QString path_;
    QString error_;
    // The socket file we made, so that a successor's file is never removed.
    quint64 device_ = 0;
    quint64 inode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QQueue<QByteArray> pending_;
};
