// Saltmere: checks a mouse's Bluetooth and USB links by unpacking the two test programs of
// "device.dat" in the current folder, running them one after the other and deleting them.
//
// "device.dat": a little-endian 32-bit length, the first program (the Bluetooth test), another
// length, the second program (the USB test). Nothing after the second program is read.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr std::size_t kBlockSize = 1024;
constexpr char kDataFile[] = "device.dat";

// The two test programs, in the order of "device.dat", with their messages.
struct TestProgram {
    const char* name;
    const char* openError;
    const char* writeError;
};
constexpr TestProgram kPrograms[] = {
    {"test1.exe", "bletest error = %d", "bletest write error.\n"},  // the Bluetooth test
    {"test2.exe", "hid error = %d", "hid write error.\n"},          // the USB test
};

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

// Copies length bytes from in to the program's file. Prints the tool's messages and returns false
// on failure; a program that did not arrive in full (its length field included) is left without
// its run bit.
bool unpack(std::FILE* in, std::uint32_t length, bool lengthCut, const TestProgram& program) {
    std::FILE* out = std::fopen(program.name, "wb");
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
    if (std::fclose(out) != 0) {
        complete = false;
    }
    if (!complete) {
        std::printf("%s", program.writeError);
        return false;
    }
    std::error_code error;
    std::filesystem::permissions(program.name,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, error);
    return true;
}

void runTest(const char* name) {
    // Everything printed so far must come before the test's own output.
    std::fflush(stdout);
    const std::string command = std::string("./") + name;
    const int ignored = std::system(command.c_str());
    (void)ignored;
}

}  // namespace

int main() {
    std::FILE* in = std::fopen(kDataFile, "rb");
    if (in == nullptr) {
        std::printf("error no = %d", errno);
        return -1;
    }

    for (const TestProgram& program : kPrograms) {
        std::uint32_t length = 0;
        const std::size_t got = readLength(in, &length);
        if (got == 0) {
            std::fclose(in);
            return -1;
        }
        if (!unpack(in, length, got < 4, program)) {
            std::fclose(in);
            return -1;
        }
    }
    std::fclose(in);

    std::printf("================ checking BlueTooth device ================\n\n");
    runTest(kPrograms[0].name);
    std::printf("\n\n\n\n\n");
    std::printf("================   checking USB device...  ================\n\n");
    runTest(kPrograms[1].name);
    std::printf("\n");
    std::fflush(stdout);

    for (const TestProgram& program : kPrograms) {
        std::remove(program.name);
    }
    return 0;
}
