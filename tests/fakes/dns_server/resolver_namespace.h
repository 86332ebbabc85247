#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs a program in a network namespace of its own, as a computer on a network whose only name
// server is a FakeDnsServer on 127.0.0.1:53: the loopback is up, one more interface is up with
// an address (so that the system reports a connection), and /etc/resolv.conf, bind-mounted in a
// mount namespace of its own, names 127.0.0.1 alone. Needs root (unshare -n -m, ip and mount);
// where that is refused, available() says why. The program runs with kInsideVariable set, so
// that one that starts itself this way knows when it is inside.
class ResolverNamespace {
  public:
    static constexpr const char* kInsideVariable = "ZEPHRIN_RESOLVER_NAMESPACE";

    // Whether this process runs inside such a namespace.
    static bool inside();

    ResolverNamespace();

    // Whether a namespace can be made here; when not, why.
    bool available(QString* why);
    // Starts program with arguments inside a new namespace, with the environment already set on
    // process (or this process's).
    void start(QProcess& process, const QString& program, const QStringList& arguments);

  private:
    QStringList unshareArguments(const QString& program, const QStringList& arguments) const;

    QTemporaryDir dir_;
    QString resolv_conf_;
};
