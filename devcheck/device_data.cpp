#include "devcheck/device_data.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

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
