#pragma once

// The data file of the device check: a little-endian 32-bit length, the first program (the
// Bluetooth test), another length, the second program (the USB test). Nothing after the second
// program is read.

#include <cstdio>

namespace device_data {

// The two test programs, in the order of the data file, with their messages.
struct TestProgram {
    const char* name;
    const char* openError;
    const char* writeError;
};
extern const TestProgram kPrograms[2];

// Writes both programs from in into the current folder under their names, each a new file of this
// user's alone (0600, 0700 once whole): what stood under the name before is removed, never
// written through. Prints the tool's messages and returns false when either did not arrive in
// full or could not be created; only a program that arrived whole (its length field included)
// gets its run bit.
bool unpackAll(std::FILE* in);

}  // namespace device_data
