#include "shell/restart_helper.h"

namespace {

// $1 the process id, $2 the folder to remove (may be empty), $3 the program.
constexpr char kScript[] =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done\n"
    "if [ -n \"$2\" ]; then rm -rf -- \"$2\"; fi\n"
    "exec \"$3\"\n";

}  // namespace

RestartHelper::Command RestartHelper::command(qint64 waitPid, const QString& removeFirst,
                                              const QString& program) {
    return Command{
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromLatin1(kScript), QStringLiteral("zephrin-restart"),
         QString::number(waitPid), removeFirst, program}};
}
