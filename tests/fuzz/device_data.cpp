// "device.dat" into the device check's unpacking: any bytes give two whole programs or a
// failure, never a program marked runnable that did not arrive whole. Runs in a folder of its own
// (on the RAM disk when there is one, entered at the first input: give the corpus as an absolute
// path); nothing is ever run.

#include "devcheck/device_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void enterScratchFolder() {
    static const bool entered = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string folder = std::string(base) + "/fuzz_device_data_XXXXXX";
        if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
            std::abort();
        }
        // The tool's messages go nowhere; the fuzzer reports on stderr.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            std::abort();
        }
        return true;
    }();
    (void)entered;
}

bool runnable(const char* name) {
    struct stat info {};
    return stat(name, &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

long fileSize(const char* name) {
    struct stat info {};
    return stat(name, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

uint32_t lengthAt(const uint8_t* data, size_t size, size_t at) {
    uint32_t length = 0;
    for (size_t i = 0; i < 4 && at + i < size; ++i) {
        length |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep the files small: a length field can ask for 4 GiB, and only the bytes that are there
    // are ever written anyway.
    if (size > 4096) {
        return 0;
    }
    enterScratchFolder();
    for (const auto& program : device_data::kPrograms) {
        std::remove(program.name);
    }
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (in == nullptr) {
        return 0;  // fmemopen refuses an empty buffer
    }
    const bool ok = device_data::unpackAll(in);
    std::fclose(in);

    // The data's own account of both programs.
    const uint32_t first = lengthAt(data, size, 0);
    const size_t second_at = 4 + static_cast<size_t>(first);
    const bool whole = size >= 4 && size >= second_at + 4 &&
                       size - (second_at + 4) >= lengthAt(data, size, second_at);
    if (ok != whole) {
        std::abort();
    }
    for (int i = 0; i < 2; ++i) {
        const char* name = device_data::kPrograms[i].name;
        const uint32_t want = i == 0 ? first : lengthAt(data, size, second_at);
        if (runnable(name) && fileSize(name) != static_cast<long>(want)) {
            std::abort();
        }
    }
    return 0;
}
