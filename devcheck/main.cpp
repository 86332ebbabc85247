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

// Returns 0 when the current folder may hold the programs between their unpacking and their run,
// else an error code. They are run by name, so whoever may rename files in the folder could put
// its own program in their place and have it run as this user: an account that may write a
// folder that is not sticky, or the folder's owner (who may rename anything in it even when it
// is sticky). So only a folder of this user's or root's is used, and one that others may write
// only when it is sticky (as /tmp is). Checked on the folder the tool stands in, which a rename
// of its path cannot change.
int checkCurrentFolder() {
    // O_PATH: a folder the user may write and search but not list is still checked, not refused.
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    int refused = 0;
    if (::fstat(fd, &info) != 0) {
        refused = errno;
    } else if ((info.st_uid != ::geteuid() && info.st_uid != 0) ||
               ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
        refused = EPERM;
    }
    ::close(fd);
    return refused;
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
    const int folderRefused = checkCurrentFolder();
    if (folderRefused != 0) {
        std::printf("error no = %d", folderRefused);
        return -1;
    }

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
