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
constexpr char kBluetoothTest[] = "test1.exe";
constexpr char kUsbTest[] = "test2.exe";

// Reads one length field. A field cut short means the data file is damaged: the program it
// announces is never unpacked.
bool readLength(std::FILE* in, std::uint32_t* length) {
    unsigned char field[4] = {0, 0, 0, 0};
    if (std::fread(field, 1, sizeof field, in) != sizeof field) {
        return false;
    }
    *length = static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
              static_cast<std::uint32_t>(field[2]) << 16 |
              static_cast<std::uint32_t>(field[3]) << 24;
    return true;
}

// Copies length bytes from in to the new file name. Prints the tool's messages and returns false
// on failure; a program that did not arrive in full is left without its run bit.
bool unpack(std::FILE* in, std::uint32_t length, const char* name, const char* openError,
            const char* writeError) {
    std::FILE* out = std::fopen(name, "wb");
    if (out == nullptr) {
        std::printf(openError, errno);
        return false;
    }
    unsigned char block[kBlockSize];
    std::uint32_t left = length;
    bool complete = true;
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
        std::printf("%s", writeError);
        return false;
    }
    std::error_code error;
    std::filesystem::permissions(name,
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

    std::uint32_t length = 0;
    if (!readLength(in, &length)) {
        std::fclose(in);
        return -1;
    }
    if (!unpack(in, length, kBluetoothTest, "bletest error = %d", "bletest write error.\n")) {
        std::fclose(in);
        return -1;
    }
    if (!readLength(in, &length)) {
        std::fclose(in);
        return -1;
    }
    if (!unpack(in, length, kUsbTest, "hid error = %d", "hid write error.\n")) {
        std::fclose(in);
        return -1;
    }
    std::fclose(in);

    std::printf("================ checking BlueTooth device ================\n\n");
    runTest(kBluetoothTest);
    std::printf("\n\n\n\n\n");
    std::printf("================   checking USB device...  ================\n\n");
    runTest(kUsbTest);
    std::printf("\n");
    std::fflush(stdout);

    std::remove(kBluetoothTest);
    std::remove(kUsbTest);
    return 0;
}
