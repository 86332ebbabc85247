// The program at rest: how often its threads wake, how much CPU it takes and how many queries it
// sends the name server while nothing happens, with the simulated mouse linked and the local
// pages loaded. Runs itself again in a network namespace of its own whose only name server is a
// loopback stand-in (FakeDnsServer) answering the reachability probe's host, a real-looking
// name, as a computer on a network does. Starts the real executable from a temporary program
// folder (a "dist" of the test pages beside it) with a temporary home whose settings point the
// cloud at the loopback fakes and the probe at that host, links the mouse, lets the start
// settle, then counts over --seconds (default 60) the voluntary context switches of every
// thread of the program's process, from /proc/<pid>/task/<tid>/status: a thread switches out
// voluntarily each time it goes to sleep (a poll, a timed wait, a futex), so each one is one
// wake-up. Involuntary switches are preemptions of a running thread by a busy machine, not
// wake-ups: shown apart. CPU time comes from /proc/<pid>/stat. The browser's renderer processes
// are counted apart. Needs an X display with a window manager (run it through
// tests/with-display 1) and root for the namespace; where namespaces are refused it says so and
// exits with 77 (skipped).
//
// Usage: bench_idle [--seconds N] [--settle N]   (defaults 60 and 60)
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/dns_server/fake_dns_server.h"
#include "tests/fakes/dns_server/resolver_namespace.h"
#include "tests/fakes/mouse/simulated_mouse.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:03");
const QString kPassPhrase = QStringLiteral("idle bench pass phrase");
const QString kProbeHost = QStringLiteral("api.zephrin.example");
// Exit status of a benchmark that could not run here (scripts/bench lists it as skipped).
constexpr int kSkipped = 77;
// The floor of the program's own timers: the reachability probe's 256 ms sleep on its thread and
// the hub's 1 s poll on the GUI thread, on whole seconds. The GUI thread's other slow timers
// share the poll's wake-ups: the USB keep-alive's 3000 ms fires on whole seconds too, and Qt's
// coarse rounding brings the device supervisor's 2024 ms check onto whole seconds, 25 ms a round,
// and holds it there; until then, up to about a minute from the start, it adds half a wake-up a
// second.
constexpr double kTimerFloor = 1000.0 / 256 + 1;
// Long enough for the supervisor's check to have come onto the poll's whole seconds.
constexpr int kSettleSeconds = 60;

int fail(const char* what) {
    std::fprintf(stderr, "idle: %s\n", what);
    return 1;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Context switches of each thread of a process, by thread id, with the thread's name.
struct ThreadCount {
    QString name;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};
QMap<int, ThreadCount> threadSwitches(qint64 pid) {
    QMap<int, ThreadCount> counts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadCount count;
        for (const QByteArray& line : readAll(tasks.filePath(tid) + "/status").split('\n')) {
            const qint64 value = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            if (line.startsWith("Name:")) {
                count.name = QString::fromUtf8(line.mid(5).trimmed());
            } else if (line.startsWith("voluntary_ctxt_switches:")) {
                count.voluntary = value;
            } else if (line.startsWith("nonvoluntary_ctxt_switches:")) {
                count.involuntary = value;
            }
        }
        if (tid.toLongLong() == pid) {
            count.name = QStringLiteral("main thread");
        }
        counts.insert(tid.toInt(), count);
    }
    return counts;
}

struct Switches {
    qint64 voluntary = 0;
    qint64 involuntary = 0;
    // Wake-ups by thread name, and how many threads of the name woke.
    QMap<QString, QPair<qint64, int>> byName;
};
Switches difference(const QMap<int, ThreadCount>& before, const QMap<int, ThreadCount>& after) {
    Switches d;
    for (auto it = after.begin(); it != after.end(); ++it) {
        // A thread started meanwhile counts from nothing.
        const ThreadCount old = before.value(it.key());
        d.voluntary += it->voluntary - old.voluntary;
        d.involuntary += it->involuntary - old.involuntary;
        auto& named = d.byName[it->name];
        named.first += it->voluntary - old.voluntary;
        named.second += it->voluntary > old.voluntary ? 1 : 0;
    }
    return d;
}

// User and system CPU time of a process, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // Fields after the command name in parentheses, which may itself hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : 0;
}

// The processes started by pid, and theirs (the browser's zygote and renderers).
QList<qint64> descendants(qint64 pid) {
    QMultiMap<qint64, qint64> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        const QByteArray stat = readAll("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children.insert(fields.at(1).toLongLong(), child);
        }
    }
    QList<qint64> out;
    QList<qint64> todo{pid};
    while (!todo.isEmpty()) {
        for (qint64 child : children.values(todo.takeFirst())) {
            out << child;
            todo << child;
        }
    }
    return out;
}

// Runs this benchmark again inside a network namespace with its own name server, passing the
// output through; kSkipped where namespaces are refused.
int runInResolverNamespace(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ResolverNamespace space;
    QString why;
    if (!space.available(&why)) {
        std::fprintf(stderr, "idle: skipped: %s\n", qPrintable(why));
        return kSkipped;
    }
    QProcess inside;
    inside.setProcessChannelMode(QProcess::ForwardedChannels);
    space.start(inside, QCoreApplication::applicationFilePath(), app.arguments().mid(1));
    if (!inside.waitForFinished(-1) || inside.exitStatus() != QProcess::NormalExit) {
        return fail("the run in the namespace did not end normally");
    }
    return inside.exitCode();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!ResolverNamespace::inside()) {
        return runInResolverNamespace(argc, argv);
    }
    QTemporaryDir root;
    if (!root.isValid()) {
        return fail("no temporary folder");
    }
    const QString home = root.filePath("home");
    const QString runtime = root.filePath("run");
    const QString program = root.filePath("program");
    QDir().mkpath(home + "/.config/Zephrin");
    QDir().mkpath(runtime);
    QDir().mkpath(program + "/dist");
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toUtf8());

    SimulatedMouse mouse;
    QString error;
    if (!mouse.start(&error)) {
        std::fprintf(stderr, "idle: simulated mouse: %s\n", qPrintable(error));
        return 1;
    }
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int settle = kSettleSeconds;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds") {
            seconds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--settle") {
            settle = std::max(0, args[i + 1].toInt());
        }
    }
    if (mouse.addAdapter().isEmpty() || mouse.addMouse(kMouse, "Zephrin").isEmpty()) {
        return fail("no mouse");
    }

    // The name server of the namespace: the probe host has an address, every other name is
    // unknown.
    FakeDnsServer dns(kProbeHost, QHostAddress("10.213.0.9"));
    if (!dns.start()) {
        return fail("the name server did not start on 127.0.0.1:53");
    }
    FakeCloudServer cloud(kPassPhrase);
    FakeSpeechServer speech;
    if (!cloud.start() || !speech.start()) {
        return fail("fakes did not start");
    }
    speech.setAccount("app-i", "key-i", "secret-i");
    // No online page to load (a closed port): the web window shows its local pages.
    cloud.setStandingReply(
        FakeCloudServer::kConfigPath,
        FakeCloudServer::Reply::speechConfig("app-i", "key-i", "secret-i", speech.httpBase(),
                                             speech.wsBase(), "user-i"));
    {
        QSettings settings(home + "/.config/Zephrin/setting.ini", QSettings::IniFormat);
        settings.setValue("endpoints/api_base", cloud.baseUrl());
        settings.setValue("endpoints/token_pass_phrase", kPassPhrase);
        settings.setValue("endpoints/probe_host", kProbeHost);
    }
    const QDir pages(QStringLiteral(ZEPHRIN_WEB_FIXTURES));
    for (const QString& name : pages.entryList(QDir::Files)) {
        QFile::copy(pages.filePath(name), program + "/dist/" + name);
    }
    if (!QFile::copy(QStringLiteral(ZEPHRIN_PROGRAM), program + "/Zephrin")) {
        return fail("cannot copy the program");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", mouse.busAddress());
    QProcess zephrin;
    zephrin.setProcessEnvironment(env);
    zephrin.setWorkingDirectory(root.path());
    zephrin.setStandardOutputFile(root.filePath("stdout.txt"));
    zephrin.setStandardErrorFile(root.filePath("stderr.txt"));
    zephrin.start(program + "/Zephrin", QStringList());
    if (!zephrin.waitForStarted()) {
        return fail("the program did not start");
    }
    const qint64 pid = zephrin.processId();
    const auto log = [&] {
        QByteArray text;
        const QDir logs(program + "/logs");
        for (const QString& name : logs.entryList({"tavrix_*.log"}, QDir::Files, QDir::Name)) {
            text += readAll(logs.filePath(name));
        }
        return text;
    };
    const auto running = [&] { return zephrin.state() == QProcess::Running; };

    // Linked: the program listens to the mouse's notifications and has its status (device
    // type 5), which the mouse sends until the program shows the type's tabs.
    if (!QTest::qWaitFor([&] { return !running() || mouse.isNotifying(kMouse, 0x0011); }, 60000) ||
        !running()) {
        return fail("the program did not link the mouse");
    }
    const int linkedAt = log().size();
    QElapsedTimer reporting;
    reporting.start();
    while (running() && (reporting.elapsed() < 3000 ||
                         !log().mid(linkedAt).contains("resetTabItem connected: true"))) {
        mouse.notify(kMouse, SimulatedMouse::kNotifyHandle, SimulatedMouse::statusReport(5, 80));
        QTest::qWait(300);
        if (reporting.elapsed() > 30000) {
            return fail("the program did not take the mouse's status");
        }
    }
    if (!QTest::qWaitFor([&] { return !running() || log().contains("OnCefViewLoadEnd"); }, 60000) ||
        !running()) {
        return fail("the local page did not load");
    }
    std::printf("mouse linked, local page loaded; settling %d s, then %d s at rest\n", settle,
                seconds);
    std::fflush(stdout);
    QTest::qWait(settle * 1000);

    const QMap<int, ThreadCount> before = threadSwitches(pid);
    const qint64 cpuBefore = cpuTicks(pid);
    QMap<qint64, QMap<int, ThreadCount>> childrenBefore;
    qint64 childCpuBefore = 0;
    for (qint64 child : descendants(pid)) {
        childrenBefore.insert(child, threadSwitches(child));
        childCpuBefore += cpuTicks(child);
    }
    const QList<FakeDnsServer::Query> queriesBefore = dns.queries();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const QList<FakeDnsServer::Query> queries = dns.queries().mid(queriesBefore.size());
    const double elapsed = clock.nsecsElapsed() / 1e9;
    if (!running()) {
        return fail("the program ended while at rest");
    }
    const Switches own = difference(before, threadSwitches(pid));
    const double cpu = (cpuTicks(pid) - cpuBefore) / double(sysconf(_SC_CLK_TCK)) / elapsed;
    Switches children;
    qint64 childCpu = -childCpuBefore;
    for (qint64 child : childrenBefore.keys()) {
        const Switches one = difference(childrenBefore.value(child), threadSwitches(child));
        children.voluntary += one.voluntary;
        children.involuntary += one.involuntary;
        childCpu += cpuTicks(child);
    }
    const double wakeups = own.voluntary / elapsed;

    std::printf(
        "program at rest over %.1f s: %.1f wake-ups/s (%.1f/s preempted besides), CPU "
        "%.2f %%\n",
        elapsed, wakeups, own.involuntary / elapsed, 100 * cpu);
    QList<QPair<qint64, QString>> threads;
    for (auto it = own.byName.begin(); it != own.byName.end(); ++it) {
        threads << qMakePair(it->first,
                             it->second > 1
                                 ? QStringLiteral("%1 (%2 threads)").arg(it.key()).arg(it->second)
                                 : it.key());
    }
    std::sort(threads.begin(), threads.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < threads.size() && i < 8 && threads.at(i).first > 0; ++i) {
        std::printf("  %-32s %6.1f wake-ups/s\n", qPrintable(threads.at(i).second),
                    threads.at(i).first / elapsed);
    }
    std::printf("browser processes (%d): %.1f wake-ups/s, CPU %.2f %%\n",
                int(childrenBefore.size()), children.voluntary / elapsed,
                100.0 * childCpu / sysconf(_SC_CLK_TCK) / elapsed);
    const double queriesPerMinute = queries.size() * 60.0 / elapsed;
    QMap<QString, int> asked;
    for (const FakeDnsServer::Query& query : queries) {
        const QString type = query.type == FakeDnsServer::kTypeA      ? QStringLiteral("A")
                             : query.type == FakeDnsServer::kTypeAaaa ? QStringLiteral("AAAA")
                                                                      : QString::number(query.type);
        ++asked[type + " " + query.name];
    }
    std::printf("name server: %d queries (%.1f a minute)\n", int(queries.size()), queriesPerMinute);
    for (auto it = asked.begin(); it != asked.end(); ++it) {
        std::printf("  %-40s %4d\n", qPrintable(it.key()), it.value());
    }
    std::printf(
        "floor of the program's own timers (the probe's 256 ms, the hub's 1 s poll, which the "
        "supervisor's and keep-alive's timers share): %.1f wake-ups/s\n",
        kTimerFloor);
    // Figure lines for scripts/bench (see bench/README.md). Beside the wake-ups, in the peer
    // column: the floor that the program's own timers set.
    std::printf(
        "figure\tidle: wake-ups per second at rest, beside the timers' floor\t%.1f\t"
        "wake-ups/s\t%.1f\t<=6\n",
        wakeups, kTimerFloor);
    std::printf("figure\tidle: CPU at rest, mouse linked, page loaded\t%.2f\t%%\t-\t<=0.5\n",
                100 * cpu);
    std::printf(
        "figure\tidle: name-server queries per minute at rest\t%.1f\t"
        "queries/min\t-\t<=2\n",
        queriesPerMinute);

    zephrin.terminate();
    if (!zephrin.waitForFinished(30000)) {
        zephrin.kill();
        zephrin.waitForFinished(5000);
    }
    return 0;
}
