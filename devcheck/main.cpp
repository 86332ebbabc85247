// Saltmere: checks a mouse's Bluetooth and USB links by unpacking the two test programs of
// "device.dat" in the current folder, running them one after the other and deleting them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devcheck/device_data.h"

namespace {

constexpr char kDataFile[] = "device.dat";

void runTest(const char* name) {
    // Everything printed so far must come before the test's own output.
    std::fflush(stdout);
    const std::string command = std::string("./") + name;
    const int ignored = std::system(command.c_str());
    (void)ignored;
}

// Opens the data file for reading, or returns null with errno set. The file's programs are run
// as this user, and the tool is run in whatever folder holds one, /tmp included: a data file
// that another account owns or may write, or one reached through a link, could hand the user
// anyone's program, so only a regular file of the user's own that nobody else may write is
// used (checked on what was opened, not on the name).
std::FILE* openDataFile() {
    // Non-blocking, so that a FIFO under the name cannot hold the tool (it is refused below);
    // reads of a regular file are not changed by it.
    const int fd = ::open(kDataFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    int refused = 0;
    if (::fstat(fd, &info) != 0) {
        refused = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
               (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refused = EPERM;
    }
    std::FILE* in = refused == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (in == nullptr) {
        if (refused == 0) {
            refused = errno;
        }
        ::close(fd);
        errno = refused;
    }
    return in;
}

}  // namespace

int main() {
    std::FILE* in = openDataFile();
    if (in == nullptr) {
        std::printf("error no = %d", errno);
        return -1;
    }

    const bool unpacked = device_data::unpackAll(in);
    std::fclose(in);
    if (!unpacked) {
        return -1;
    }

    std::printf("================ checking BlueTooth device ================\n\n");
    runTest(device_data::kPrograms[0].name);
    std::printf("\n\n\n\n\n");
    std::printf("================   checking USB device...  ================\n\n");
    runTest(device_data::kPrograms[1].name);
    std::printf("\n");
    std::fflush(stdout);

    for (const device_data::TestProgram& program : device_data::kPrograms) {
        std::remove(program.name);
    }
    return 0;
}
