// Audio payloads into the SBC decoder: any bytes, in pieces of any length, with any output room,
// for the mouse's 10-block frames and the standard block counts.

#include "device/sbc_decoder.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    static const int kBlocks[] = {SbcDecoder::kMouseBlocks, 4, 8, 12, 16};
    SbcDecoder decoder(kBlocks[input.byte() % 5]);
    decoder.init();
    std::vector<char> out(SbcDecoder::kMaxBlocks * SbcDecoder::kSubbands * 2 + 16);
    while (!input.atEnd()) {
        const unsigned room = input.byte() % out.size();
        const QByteArray payload = input.piece();
        int written = -1;
        const int result = decoder.decode(payload.constData(), payload.size(),
                                          room == 0 ? nullptr : out.data(), room, &written);
        // What it reports written must fit the room it was given.
        if (room != 0 && (written < 0 || static_cast<unsigned>(written) > room)) {
            std::abort();
        }
        if (result > 0 && room != 0 && written % 2 != 0) {
            std::abort();
        }
    }
    return 0;
}
