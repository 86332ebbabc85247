/*
 * Carries signals into the event loop through a pipe: the handler writes a byte, the notifier
 * wakes, and onReadable drains the pipe and emits. The pipe is shared by the whole process and
 * stays open, so a later watcher reuses it.
 */
#include "kits/platform/termination_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int) {
    // The interrupted code may be about to read errno; a full pipe makes write() set it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    // The pipe must exist before a handler is installed. If it cannot be made, the signals keep
    // their present dispositions. Non-blocking ends keep the handler from hanging on a full pipe.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationWatcher::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        sigaction(number, nullptr, &old);
        if (number == SIGHUP && old.sa_handler == SIG_IGN) {
            continue;  // started with nohup: the user asked to outlive the terminal
        }
        if (sigaction(number, &action, nullptr) == 0) {
            previous_.emplace_back(number, old);
        }
    }
}

TerminationWatcher::~TerminationWatcher() {
    for (const auto& [number, old] : previous_) {
        sigaction(number, &old, nullptr);
    }
}

void TerminationWatcher::onReadable() {
    char buffer[16];
    // Reads until the pipe is empty, so signals that arrived together give one emission.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    emit terminationRequested();
}
