#pragma once

#include <QString>
#include <QStringList>

// The command line of a small detached helper that waits for a process to end, removes a
// folder when one is given, and starts a program again. The process id and the paths travel as
// the shell's positional arguments; the script's own text is fixed and never holds them, so no
// path can change what the helper does.
class RestartHelper {
  public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    // waitPid: the process to outlive; removeFirst: a folder deleted before the start (empty for
    // none); program: the executable started at the end, without arguments.
    static Command command(qint64 waitPid, const QString& removeFirst, const QString& program);
};
