/*
 * Launches a program under unshare through a small shell script that sets up the network and the
 * resolver mount, then replaces itself with the program. The constructor writes the resolver file;
 * available() and start() build their command with the same unshareArguments(), so the probe goes
 * through the same set-up steps as a real launch. The file lives in this object's temporary
 * directory and start() does not wait, so the object must stay alive at least until the script has
 * done its mount.
 */
#include "tests/fakes/dns_server/resolver_namespace.h"

#include <QFile>

namespace {

// $1 the resolver configuration to mount, then the program and its arguments. A dummy
// interface where the kernel has the module, else one end of a pair of virtual ones.
const char* const kSetUp =
    "conf=$1; shift\n"
    "ip link set lo up || exit 99\n"
    "if ! ip link add zns0 type dummy 2>/dev/null; then\n"
    "  ip link add zns0 type veth peer name zns1 && ip link set zns1 up || exit 99\n"
    "fi\n"
    "ip addr add 10.213.0.2/24 dev zns0 && ip link set zns0 up || exit 99\n"
    "mount --bind \"$conf\" /etc/resolv.conf || exit 99\n"
    "exec \"$@\"\n";

}  // namespace

bool ResolverNamespace::inside() {
    return qEnvironmentVariableIsSet(kInsideVariable);
}

ResolverNamespace::ResolverNamespace() : resolv_conf_(dir_.filePath("resolv.conf")) {
    QFile conf(resolv_conf_);
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write("nameserver 127.0.0.1\n");
    }
}

QStringList ResolverNamespace::unshareArguments(const QString& program,
                                                const QStringList& arguments) const {
    // The word after the script text becomes $0 of the shell, so resolv_conf_ arrives as $1; after
    // the script's shift, "$@" is exactly the program and its arguments.
    return QStringList{"-n", "-m", "sh", "-c", kSetUp, "sh", resolv_conf_, program} + arguments;
}

bool ResolverNamespace::available(QString* why) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start("unshare", unshareArguments("true", {}));
    // Also false when unshare could not be started at all; there is then no output, and the reason
    // below comes from errorString().
    const bool ran = probe.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(probe.readAll()).trimmed();
    if (ran && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
        return true;
    }
    if (why) {
        *why = QStringLiteral(
                   "no network namespace with its own resolver here (unshare -n -m, ip and a "
                   "bind mount need root): %1")
                   .arg(output.isEmpty() ? probe.errorString() : output);
    }
    return false;
}

void ResolverNamespace::start(QProcess& process, const QString& program,
                              const QStringList& arguments) {
    QProcessEnvironment env = process.processEnvironment();
    // An empty environment on a QProcess means that the child inherits this process's. Inserting
    // the marker into it directly would leave the child with that one variable and no PATH.
    if (env.isEmpty()) {
        env = QProcessEnvironment::systemEnvironment();
    }
    env.insert(kInsideVariable, "1");
    process.setProcessEnvironment(env);
    process.start("unshare", unshareArguments(program, arguments));
}
