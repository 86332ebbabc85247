#include "tests/updater/plinthor_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QtTest>

#include <cstdio>

#include "kits/platform/folder_lock.h"

PlinthorProcess::PlinthorProcess(const QString& binary, const QString& programDir)
    : folder_(programDir.isEmpty() ? program_dir_.path() : programDir) {
    program_ = QDir(folder_).filePath(QFileInfo(binary).fileName());
    ready_ = program_dir_.isValid() && home_dir_.isValid() &&
             (QFile::exists(program_) || QFile::copy(binary, program_));
    process_.setProgram(program_);
    process_.setWorkingDirectory(folder_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_dir_.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_dir_.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { collect(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { collectLog(); });
}

PlinthorProcess::~PlinthorProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString PlinthorProcess::filePath(const QString& relative) const {
    return QDir(folder_).filePath(relative);
}

void PlinthorProcess::start(const QStringList& arguments, const QString& drive) {
    QProcessEnvironment env = process_.processEnvironment();
    env.insert(QStringLiteral("PLINTHOR_DRIVE"), drive);
    process_.setProcessEnvironment(env);
    process_.setArguments(arguments);
    process_.start();
}

void PlinthorProcess::setEnvironment(const QString& name, const QString& value) {
    QProcessEnvironment env = process_.processEnvironment();
    env.insert(name, value);
    process_.setProcessEnvironment(env);
}

void PlinthorProcess::collect() {
    pending_ += process_.readAllStandardOutput();
    int end;
    // A read may stop in the middle of a line: "title: Up" stays in pending_ until the rest and
    // its line feed arrive.
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
    }
}

void PlinthorProcess::collectLog() {
    const QByteArray bytes = process_.readAllStandardError();
    log_ += bytes;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

int PlinthorProcess::lineIndex(const QString& prefix) const {
    for (int i = 0; i < lines_.size(); ++i) {
        if (lines_.at(i).startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

bool PlinthorProcess::waitForLine(const QString& prefix, int timeoutMs) {
    return QTest::qWaitFor(
               [&] {
                   collect();
                   // An ended process stops the wait early; the search after it then decides the
                   // result.
                   return lineIndex(prefix) >= 0 || process_.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           lineIndex(prefix) >= 0;
}

bool PlinthorProcess::waitForExit(int timeoutMs) {
    const bool ended =
        QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    collect();
    collectLog();
    return ended;
}

QStringList PlinthorProcess::files() const {
    QStringList result;
    QDirIterator it(folder_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder_);
    while (it.hasNext()) {
        const QString path = it.next();
        // The updater's lock file stays in the folder between runs.
        if (path != program_ &&
            QFileInfo(path).fileName() != QLatin1String(FolderLock::kFileName)) {
            result << root.relativeFilePath(path);
        }
    }
    result.sort();
    return result;
}
