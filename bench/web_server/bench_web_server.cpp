// Serves one small page and one 1 MB record file with the loopback server and with nginx from
// the same folders, loads each with wrk and prints requests per second, latency and the ratio.
// The two servers take turns, several rounds each, and each figure is the median of its rounds:
// on a shared machine the load of other programs changes from second to second, and one run
// of each side after the other would measure that more than the servers.
//
//   bench_web_server [seconds per run, default 5] [connections, default 32] [rounds, default 3]

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVector>

#include "server/local_web_server.h"

namespace {

// One wrk run, or the median of several. The latencies are kept as wrk wrote them for the table,
// and p99 also as a number so that runs can be sorted. ok starts false, so a result returned early
// counts as failed.
struct Result {
    double requestsPerSecond = 0;
    QString averageLatency;
    QString p99Latency;
    QString transferPerSecond;
    double p99Ms = 0;
    bool ok = false;
};

// wrk writes latencies as "812.00us", "1.25ms", "2.01s" or "1.50m".
double toMilliseconds(const QString& latency) {
    // The pattern is anchored at both ends, so "ms" is not taken for minutes. "812.00us" gives
    // 0.812 and "1.50m" gives 90000. Text that does not fit, such as the empty capture from output
    // without a 99% row, gives 0.
    const auto m = QRegularExpression(QStringLiteral("^([0-9.]+)(us|ms|s|m)$")).match(latency);
    if (!m.hasMatch()) {
        return 0;
    }
    const double value = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    return unit == "us"   ? value / 1000
           : unit == "ms" ? value
           : unit == "s"  ? value * 1000
                          : value * 60000;
}

// Creates the parent folders first. A failure there is not checked by itself, as it shows when the
// file cannot be opened.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Listening without a port number lets the system choose one. The probe is closed again so that
// nginx can bind the port; nothing holds it in between.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Tries up to 100 times with a new socket each time. A refused connection on loopback fails at
// once, so the 50 ms pauses make up most of the wait, about 5 s; if every attempt ran into its own
// 100 ms limit, it would be 15 s.
bool waitForPort(quint16 port) {
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (socket.waitForConnected(100)) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Runs wrk as a child process and reads the figures out of its printed report. It blocks the
// calling thread for the whole run, and main never enters app.exec(), so the loopback server has
// to answer from threads of its own.
Result runWrk(const QString& url, int seconds, int connections) {
    Result result;
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t4"), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"), url});
    // The 30 s on top of the run leave room for start and report. The wait also returns false when
    // wrk could not be started; after a timeout, the QProcess destructor kills the child.
    if (!wrk.waitForFinished((seconds + 30) * 1000) || wrk.exitCode() != 0) {
        QTextStream(stderr) << "wrk failed for " << url << ": " << wrk.readAllStandardError()
                            << "\n";
        return result;
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    const auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    // wrk prints "Latency" twice: in the thread statistics, with the average in the first column,
    // and later as the heading "Latency Distribution". match() returns the first, which is the
    // average.
    const auto avg = QRegularExpression(QStringLiteral("\\n\\s+Latency\\s+(\\S+)")).match(out);
    const auto p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+(\\S+)")).match(out);
    const auto transfer = QRegularExpression(QStringLiteral("Transfer/sec:\\s+(\\S+)")).match(out);
    const auto errors =
        QRegularExpression(QStringLiteral("Non-2xx or 3xx responses:\\s+(\\d+)")).match(out);
    // wrk writes this line only when there were such responses. The run then counts as failed,
    // since error pages would be timed instead of the file, but its figures are still filled in
    // for the table.
    if (errors.hasMatch()) {
        QTextStream(stderr) << "warning: " << errors.captured(1) << " error responses from " << url
                            << "\n";
    }
    result.requestsPerSecond = rps.captured(1).toDouble();
    result.averageLatency = avg.captured(1);
    result.p99Latency = p99.captured(1);
    result.transferPerSecond = transfer.captured(1);
    result.p99Ms = toMilliseconds(result.p99Latency);
    result.ok = rps.hasMatch() && !errors.hasMatch();
    return result;
}

// The run of median throughput, with the median p99 of all runs; not ok when any run failed.
Result median(QVector<Result> runs) {
    // Throughput and p99 are sorted apart, because the run in the middle by throughput may hold
    // the worst latency. With 900, 1000 and 1100 req/s and p99 of 2, 9 and 3 ms, the result is the
    // 1000 req/s run with its p99 replaced by 3.00ms.
    const bool allOk = std::all_of(runs.begin(), runs.end(), [](const Result& r) { return r.ok; });
    std::vector<double> p99s;
    for (const Result& r : runs) {
        p99s.push_back(r.p99Ms);
    }
    std::sort(p99s.begin(), p99s.end());
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) {
        return a.requestsPerSecond < b.requestsPerSecond;
    });
    // Needs at least one run. An even count takes the upper of the two middle runs: index 2 of
    // four. The average latency and the transfer rate come from this same run.
    Result result = runs[runs.size() / 2];
    // When the median p99 is the chosen run's own, wrk's text stays, with its unit; otherwise the
    // text is written anew in milliseconds.
    if (result.p99Ms != p99s[p99s.size() / 2]) {
        result.p99Ms = p99s[p99s.size() / 2];
        result.p99Latency = QStringLiteral("%1ms").arg(result.p99Ms, 0, 'f', 2);
    }
    result.ok = allOk;
    return result;
}

// Everything nginx writes, from its pid file to its temporary folders, is placed under prefix, so
// that it needs no system folder and goes away with the temporary directory.
QString nginxConfig(const QString& prefix, quint16 port, const QString& dist,
                    const QString& records) {
    QString conf;
    QTextStream s(&conf);
    if (::geteuid() == 0) {
        s << "user root;\n";  // the temporary folders are readable by their owner only
    }
    // With the daemon off, nginx stays the direct child of the QProcess, so that terminate() at
    // the end of main reaches it.
    s << "daemon off;\nworker_processes auto;\npid " << prefix << "/nginx.pid;\n"
      << "error_log " << prefix << "/error.log warn;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
      << "  types { text/html html; audio/mpeg mp3; }\n"
      << "  default_type application/octet-stream;\n";
    // nginx creates these folders when it starts, and the defaults of an installed package often
    // lie where an ordinary user cannot write.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        s << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
    }
    // alias puts the records folder in place of the "/records/" part of the address, whereas root
    // would append the whole path. Both end in a slash, so the rest of the path joins on
    // correctly.
    s << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dist << ";\n"
      << "    location /records/ { alias " << records << "/; }\n  }\n}\n";
    return conf;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    const int connections = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 32;
    // At least one round, because median() picks from a list that must not be empty.
    const int rounds = qMax(1, argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 3);
    QTextStream out(stdout);

    for (const char* tool : {"wrk", "nginx"}) {
        // /usr/sbin is looked at separately since it is often not in an ordinary user's PATH. Exit
        // code 2 tells a missing tool from a failed run, which gives 1.
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            !QFile::exists(QStringLiteral("/usr/sbin/%1").arg(QString::fromLatin1(tool)))) {
            QTextStream(stderr) << tool << " is not installed (scripts/setup installs it)\n";
            return 2;
        }
    }

    // Declared before the nginx process, and so destroyed after it: the served files outlast the
    // server that reads them.
    QTemporaryDir tmp;
    const QString dist = tmp.filePath(QStringLiteral("dist"));
    const QString records = tmp.filePath(QStringLiteral("records"));
    QByteArray page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>bench</title>"
        "</head><body>";
    while (page.size() < 2000) {
        page += "<p>Local web interface page used by the benchmark.</p>";
    }
    page += "</body></html>";
    QByteArray record(1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. 1048576 bytes are filled as 262144 words
    // of 32 bits.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(record.data()), record.size() / 4);
    const QString recordPath = QStringLiteral("/records/2024-05/20240501120000/audio.mp3");
    // mid(8) drops "/records" from the address, which leaves "/2024-05/..." below the records
    // folder. The address keeps the prefix, and both servers map it to that folder.
    if (!writeFile(dist + "/index.html", page) || !writeFile(records + recordPath.mid(8), record)) {
        QTextStream(stderr) << "cannot write the served files\n";
        return 1;
    }

    const quint16 ownPort = LocalWebServer::instance().start(dist);
    // A port of 0 means that the server did not start. The mount gives it the same records address
    // as nginx, so that one target path serves both.
    if (ownPort == 0 || !LocalWebServer::instance().mount(QStringLiteral("/records"), records)) {
        QTextStream(stderr) << "the loopback server did not start\n";
        return 1;
    }

    const quint16 nginxPort = freePort();
    const QString prefix = tmp.filePath(QStringLiteral("nginx"));
    QDir().mkpath(prefix);
    if (!writeFile(prefix + "/nginx.conf",
                   nginxConfig(prefix, nginxPort, dist, records).toUtf8())) {
        return 1;
    }
    QProcess nginx;
    // nginx's own messages pass straight to the terminal, where they explain a failed start.
    nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Falls back to the same /usr/sbin path that the check for tools accepted.
    const QString nginxProgram = QStandardPaths::findExecutable(QStringLiteral("nginx")).isEmpty()
                                     ? QStringLiteral("/usr/sbin/nginx")
                                     : QStringLiteral("nginx");
    nginx.start(nginxProgram,
                {QStringLiteral("-p"), prefix, QStringLiteral("-c"), prefix + "/nginx.conf"});
    // waitForStarted only tells that the process exists; the port is tried as well, so that the
    // first run does not meet a server that is not listening yet.
    if (!nginx.waitForStarted(5000) || !waitForPort(nginxPort)) {
        QTextStream(stderr) << "nginx did not start\n";
        LocalWebServer::instance().stop();
        return 1;
    }

    out << "wrk: 4 threads, " << connections << " connections, " << seconds << " s per run, "
        << rounds << " rounds each, medians\n";
    // A negative width aligns to the left. The widths have to stay the same as in the result rows
    // below.
    out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg("file", -12)
               .arg("server", -8)
               .arg("req/s", 12)
               .arg("avg", 10)
               .arg("p99", 10)
               .arg("transfer/s", 12);
    struct Target {
        const char* label;
        QString path;
    };
    const Target targets[] = {{"small page", QStringLiteral("/index.html")},
                              {"1 MB record", recordPath}};
    QStringList ratios;
    QStringList figures;
    bool allOk = true;
    for (const Target& target : targets) {
        // A second of each first, so that neither side's first round pays for cold caches and
        // fresh connections.
        runWrk(LocalWebServer::instance().baseUrl() + target.path, 1, connections);
        runWrk(QStringLiteral("http://127.0.0.1:%1%2").arg(nginxPort).arg(target.path), 1,
               connections);
        QVector<Result> ownRuns;
        QVector<Result> referenceRuns;
        for (int round = 0; round < rounds; ++round) {
            ownRuns << runWrk(LocalWebServer::instance().baseUrl() + target.path, seconds,
                              connections);
            referenceRuns << runWrk(
                QStringLiteral("http://127.0.0.1:%1%2").arg(nginxPort).arg(target.path), seconds,
                connections);
            out << QStringLiteral("  round %1, %2: zephrin %3 req/s, nginx %4 req/s\n")
                       .arg(round + 1)
                       .arg(QString::fromLatin1(target.label))
                       .arg(ownRuns.last().requestsPerSecond, 0, 'f', 0)
                       .arg(referenceRuns.last().requestsPerSecond, 0, 'f', 0);
            // Each run takes seconds, so the line is pushed out at once to show progress.
            out.flush();
        }
        const Result own = median(ownRuns);
        const Result reference = median(referenceRuns);
        for (const auto& row :
             {std::make_pair("zephrin", own), std::make_pair("nginx", reference)}) {
            out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                       .arg(QString::fromLatin1(target.label), -12)
                       .arg(QString::fromLatin1(row.first), -8)
                       .arg(row.second.requestsPerSecond, 12, 'f', 0)
                       .arg(row.second.averageLatency, 10)
                       .arg(row.second.p99Latency, 10)
                       .arg(row.second.transferPerSecond, 12);
        }
        // One failed measured run on either side makes the exit code 1, though the remaining
        // targets are still measured. The warm-up runs do not count.
        allOk = allOk && own.ok && reference.ok;
        // A failed reference can have 0 req/s; the ratio is then left out instead of dividing by
        // zero.
        if (reference.requestsPerSecond > 0) {
            ratios << QStringLiteral("%1 %2")
                          .arg(QString::fromLatin1(target.label))
                          .arg(own.requestsPerSecond / reference.requestsPerSecond, 0, 'f', 2);
        }
        // Unlike the table and the ratio, the figure lines appear only when every round on both
        // sides succeeded.
        if (own.ok && reference.ok) {
            // The lines scripts/bench collects (bench/README.md gives the form).
            figures << QStringLiteral(
                           "figure\tloopback server, %1, beside nginx\t%2\treq/s\t%3\t>=0.75x")
                           .arg(QString::fromLatin1(target.label))
                           .arg(own.requestsPerSecond, 0, 'f', 0)
                           .arg(reference.requestsPerSecond, 0, 'f', 0);
            figures
                << QStringLiteral(
                       "figure\tloopback server, %1, p99 latency, beside nginx\t%2\tms\t%3\t<=2x")
                       .arg(QString::fromLatin1(target.label))
                       .arg(own.p99Ms, 0, 'f', 3)
                       .arg(reference.p99Ms, 0, 'f', 3);
        }
    }
    out << "ratio zephrin/nginx (req/s): " << ratios.join(QStringLiteral(", ")) << "\n";
    // Held back until now so that the collected lines stand together after the table.
    for (const QString& figure : figures) {
        out << figure << "\n";
    }
    out.flush();

    // nginx is asked to stop first and is killed only if it is still running after 5 s.
    nginx.terminate();
    if (!nginx.waitForFinished(5000)) {
        nginx.kill();
        nginx.waitForFinished(2000);
    }
    LocalWebServer::instance().stop();
    return allOk ? 0 : 1;
}
