// Saltmere: checks a mouse's Bluetooth and USB links by unpacking the two test programs of
// "device.dat" in the current folder, running them one after the other and deleting them.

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

}  // namespace

int main() {
    std::FILE* in = std::fopen(kDataFile, "rb");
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
