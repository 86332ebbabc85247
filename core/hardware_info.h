#pragma once

#include <QString>

// Two identifiers of this computer: the processor id (the serial number reported for the linked
// mouse and sent to the cloud) and a network adapter's MAC address (part of the token request).
// Asked afresh on each call. On Windows they come from the system's query tools, whose text
// output is parsed here; elsewhere the platform kit reads them directly in the same shapes.
// Both calls are safe from any thread; each keeps its state in locals.
class HardwareInfo {
  public:
    static constexpr const char* kDefaultMac = "00:00:00:00:00:00";
    // How long one query tool may run before it is ended and counts as having printed nothing.
    static constexpr int kDefaultToolTimeoutMs = 10000;

    static HardwareInfo& instance();

    HardwareInfo();

    // Sixteen upper-case hex digits, or empty when none could be read.
    QString cpuId() const;
    // "AA:BB:CC:DD:EE:FF", or kDefaultMac when none could be read.
    QString macAddress() const;

    // The two ways of asking a Windows query tool. A tool that cannot start, fails, prints
    // nothing or outlives timeoutMs gives an empty text.
    QString runPowerShellQuery(const QString& className, const QString& property,
                               int timeoutMs = kDefaultToolTimeoutMs) const;
    QString runCommand(const QString& commandLine, int timeoutMs = kDefaultToolTimeoutMs) const;

    // Output parsing, kept apart from the processes so that it can be checked on canned text.
    // A query's table: the third non-empty line (after the header and its underline), trimmed.
    static QString parsePowerShellOutput(const QString& output);
    // A command's output without the header (the command's last word, any letter case), line
    // breaks removed and white space simplified.
    static QString parseCommandOutput(const QString& commandLine, const QString& output);
    // The first of the space-separated addresses of a query, or kDefaultMac.
    static QString firstMacOf(const QString& queryResult);

  private:
    // Runs program with arguments; its standard output in the local 8-bit code page, or an
    // empty text when it could not start, failed, or ran past the time-out (it is then killed).
    static QString runTool(const QString& program, const QStringList& arguments, int timeoutMs);

    QString query_template_;
    bool older_than_windows10_ = false;
    bool windows_ = false;
};
