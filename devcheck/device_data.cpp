#include "devcheck/device_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace device_data {

const TestProgram kPrograms[2] = {
    {"test1.exe", "bletest error = %d", "bletest write error.\n"},  // the Bluetooth test
    {"test2.exe", "hid error = %d", "hid write error.\n"},          // the USB test
};

namespace {

constexpr std::size_t kBlockSize = 1024;

// Reads one length field into a zeroed field and returns how many of its 4 bytes were there: a
// field cut short still gives a length, made of the bytes that came.
std::size_t readLength(std::FILE* in, std::uint32_t* length) {
    unsigned char field[4] = {0, 0, 0, 0};
    const std::size_t got = std::fread(field, 1, sizeof field, in);
    *length = static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
              static_cast<std::uint32_t>(field[2]) << 16 |
              static_cast<std::uint32_t>(field[3]) << 24;
    return got;
}

// The tool runs in whatever folder holds "device.dat", /tmp included, where another account may
// have put something under a program's name first: a link would take the bytes to a file of the
// user's, a file of its own, left writable, could be changed before it is run. What stands there
// is removed (a link as a link, and only where this user may remove it), and the program is
// created anew, for this user alone. Null with errno set when either fails.
std::FILE* createProgram(const char* name) {
    if (::unlink(name) != 0 && errno != ENOENT) {
        return nullptr;
    }
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return out;
}

// Copies length bytes from in to the program's file. Prints the tool's messages and returns false
// on failure; a program that did not arrive in full (its length field included) is left without
// its run bit.
bool unpack(std::FILE* in, std::uint32_t length, bool lengthCut, const TestProgram& program) {
    std::FILE* out = createProgram(program.name);
    if (out == nullptr) {
        std::printf(program.openError, errno);
        return false;
    }
    unsigned char block[kBlockSize];
    std::uint32_t left = length;
    bool complete = !lengthCut;
    while (left > 0) {
        const std::size_t want = left < kBlockSize ? left : kBlockSize;
        const std::size_t got = std::fread(block, 1, want, in);
        if (got > 0 && std::fwrite(block, 1, got, out) != got) {
            complete = false;
            break;
        }
        if (got != want) {
            // Cut short: whatever arrived stays on disk, but it is never run.
            complete = false;
            break;
        }
        left -= static_cast<std::uint32_t>(got);
    }
    if (complete && std::fflush(out) != 0) {
        complete = false;
    }
    // The run bit goes on through the open file, never by name.
    if (complete) {
        ::fchmod(::fileno(out), 0700);
    }
    if (std::fclose(out) != 0) {
        complete = false;
    }
    if (!complete) {
        std::printf("%s", program.writeError);
        return false;
    }
    return true;
}

}  // namespace

bool unpackAll(std::FILE* in) {
    for (const TestProgram& program : kPrograms) {
        std::uint32_t length = 0;
        const std::size_t got = readLength(in, &length);
        if (got == 0) {
            return false;
        }
        if (!unpack(in, length, got < 4, program)) {
            return false;
        }
    }
    return true;
}

}  // namespace device_data
