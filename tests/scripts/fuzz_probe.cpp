// A libFuzzer target for the fuzz script's test: it takes every input, or, built with
// PROBE_CRASHES, aborts on its first one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
#ifdef PROBE_CRASHES
    std::abort();
#else
    return 0;
#endif
}
