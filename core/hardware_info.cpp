/*
 * Identifies the machine by processor id and MAC address. Outside Windows both come from
 * machine_identity; on Windows a command-line tool is run and its printed table is cut down to the
 * value. Nothing is cached, so each call there starts a process and blocks until it ends or times
 * out. Any tool failure becomes an empty string, which macAddress() replaces with a default and
 * cpuId() passes on.
 */
#include "core/hardware_info.h"

#include <QOperatingSystemVersion>
#include <QProcess>

#include "core/os_version.h"
#include "kits/platform/machine_identity.h"

HardwareInfo& HardwareInfo::instance() {
    static HardwareInfo info;
    return info;
}

HardwareInfo::HardwareInfo()
    : query_template_(QStringLiteral("Get-CimInstance -ClassName %1 | Select-Object %2")),
      older_than_windows10_(isOlderThanWindows10()),
      windows_(QOperatingSystemVersion::current().type() == QOperatingSystemVersion::Windows) {}

QString HardwareInfo::cpuId() const {
    if (!windows_) {
        return machine_identity::processorId();
    }
    if (older_than_windows10_) {
        return runCommand(QStringLiteral("wmic cpu get processorid"));
    }
    return runPowerShellQuery(QStringLiteral("win32_processor"), QStringLiteral("processorid"));
}

QString HardwareInfo::macAddress() const {
    if (!windows_) {
        const QString mac = machine_identity::primaryMacAddress();
        return mac.isEmpty() ? QString::fromLatin1(kDefaultMac) : mac;
    }
    if (older_than_windows10_) {
        const QString r = runCommand(QStringLiteral("wmic nicconfig get macaddress"));
        return r.isEmpty() ? QString::fromLatin1(kDefaultMac) : r;
    }
    return firstMacOf(
        runPowerShellQuery(QStringLiteral("win32_networkadapter"), QStringLiteral("macaddress")));
}

QString HardwareInfo::runPowerShellQuery(const QString& className, const QString& property,
                                         int timeoutMs) const {
    const QString command = query_template_.arg(className, property);
    return parsePowerShellOutput(runTool(QStringLiteral("powershell.exe"),
                                         {QStringLiteral("-Command"), command}, timeoutMs));
}

// The first word is the program and the rest its arguments; no shell is involved, so pipes or
// redirections would not work. The whole line is passed on because its last word names the column
// to strip.
QString HardwareInfo::runCommand(const QString& commandLine, int timeoutMs) const {
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        return QString();
    }
    const QString program = words.takeFirst();
    return parseCommandOutput(commandLine, runTool(program, words, timeoutMs));
}

// With blank lines skipped, part 0 is the column header, part 1 the dashes and part 2 the first
// value: "processorid", "-----------", "BFEB" gives "BFEB". Fewer than three parts means no
// result.
QString HardwareInfo::parsePowerShellOutput(const QString& output) {
    QString text = output;
    text.remove(QLatin1Char('\r'));
    const QStringList parts = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return parts.size() > 2 ? parts.at(2).trimmed() : QString();
}

// The last word of the command is also the column header, in whatever case the tool prints it. For
// "wmic cpu get processorid", the output "ProcessorId  \r\r\nBFEB  \r\r\n" loses the header and
// line ends, and simplified() leaves "BFEB".
QString HardwareInfo::parseCommandOutput(const QString& commandLine, const QString& output) {
    QString text = output;
    const QString header = commandLine.section(QLatin1Char(' '), -1);
    if (!header.isEmpty()) {
        text.remove(header, Qt::CaseInsensitive);
    }
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text.simplified();
}

QString HardwareInfo::firstMacOf(const QString& queryResult) {
    if (queryResult.isEmpty()) {
        return QString::fromLatin1(kDefaultMac);
    }
    const QString first = queryResult.split(QLatin1Char(' ')).first();
    // A leading space makes the first piece empty, which also gives the default.
    return first.isEmpty() ? QString::fromLatin1(kDefaultMac) : first;
}

QString HardwareInfo::runTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    // Keeps error text out of the output that is parsed.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs)) {
        return QString();
    }
    // Ends the tool's standard input, so one that reads it does not wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // A tool that hangs would otherwise block the device or token thread for good.
        process.kill();
        // Lets the killed process be reaped before QProcess is destroyed. The start and the run
        // each get timeoutMs, so a call can last twice that plus this second.
        process.waitForFinished(1000);
        return QString();
    }
    // Output of a crashed or failed tool may be partial, so it is dropped.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}
