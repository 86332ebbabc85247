#pragma once

#include <sys/types.h>

#include <cerrno>

enum class WriteOutcome { All, WouldBlock, Failed };

// Calls write (one send or sendfile on a socket, returning what that returned) for as long as
// left() is not 0. When the socket would block, waitWritable decides: true to try again (it has
// waited), false to stop for now with WouldBlock. An error, or a write of nothing (a file that
// ended early), is Failed.
template <typename Left, typename Write, typename WaitWritable>
WriteOutcome writeWhileLeft(Left left, Write write, WaitWritable waitWritable) {
    while (left() > 0) {
        const ssize_t n = write();
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitWritable()) {
                continue;
            }
            return WriteOutcome::WouldBlock;
        }
        return WriteOutcome::Failed;
    }
    return WriteOutcome::All;
}
