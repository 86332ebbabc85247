#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Runs a copy of an updater binary from a fresh program folder of its own (or from the program
// folder of another one, as a second updater started beside it) and collects what it prints,
// line by line, and what it logs (its standard error, which still shows in the test's output).
class PlinthorProcess {
  public:
    explicit PlinthorProcess(const QString& binary, const QString& programDir = QString());
    ~PlinthorProcess();

    bool isReady() const { return ready_; }
    QString programDir() const { return folder_; }
    QString filePath(const QString& relative) const;

    void start(const QStringList& arguments, const QString& drive = QString());
    void setEnvironment(const QString& name, const QString& value);
    // Waits until a line starting with prefix has been printed.
    bool waitForLine(const QString& prefix, int timeoutMs = 60000);
    bool waitForExit(int timeoutMs = 60000);

    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    QStringList lines() const { return lines_; }
    // Index of the first line starting with prefix, or -1.
    int lineIndex(const QString& prefix) const;
    // Every file below the program folder except the updater itself, relative, sorted.
    QStringList files() const;
    // Everything the updater has logged so far.
    QString log() const { return QString::fromUtf8(log_); }

  private:
    void collect();
    void collectLog();

    QTemporaryDir program_dir_;
    QString folder_;
    QTemporaryDir home_dir_;
    QString program_;
    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
    QByteArray log_;
    bool ready_ = false;
};
