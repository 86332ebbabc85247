#include "device/sbc_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSyncword = 0x9C;
// 16 kHz, mono, loudness, 8 subbands (the header's block field is not read), and the bitpool.
constexpr uint8_t kHeaderByte1 = 0x11;
constexpr uint8_t kHeaderByte2 = 0x0C;

// Loudness offsets for 8 subbands by frequency index (16, 32, 44.1, 48 kHz).
constexpr int kLoudnessOffset8[4][8] = {
    {-2, 0, 0, 0, 0, 0, 0, 1},
    {-3, 0, 0, 0, 0, 0, 1, 2},
    {-4, 0, 0, 0, 0, 0, 1, 2},
    {-4, 0, 0, 0, 0, 0, 1, 2},
};

// floor(8192 * cos((i + 4)(2k + 1) pi / 16)), written out: computing it in floating point puts
// -1 where the cosine is exactly 0 (row 4) and the PCM comes out one off.
constexpr int32_t kMatrix8[16][8] = {
    {5792, -5793, -5793, 5792, 5792, -5793, -5793, 5792},
    {4551, -8035, 1598, 6811, -6812, -1599, 8034, -4552},
    {3134, -7569, 7568, -3135, -3135, 7568, -7569, 3134},
    {1598, -4552, 6811, -8035, 8034, -6812, 4551, -1599},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {-1599, 4551, -6812, 8034, -8035, 6811, -4552, 1598},
    {-3135, 7568, -7569, 3134, 3134, -7569, 7568, -3135},
    {-4552, 8034, -1599, -6812, 6811, 1598, -8035, 4551},
    {-5793, 5792, 5792, -5793, -5793, 5792, 5792, -5793},
    {-6812, 1598, 8034, 4551, -4552, -8035, -1599, 6811},
    {-7569, -3135, 3134, 7568, 7568, 3134, -3135, -7569},
    {-8035, -6812, -4552, -1599, 1598, 4551, 6811, 8034},
    {-8192, -8192, -8192, -8192, -8192, -8192, -8192, -8192},
    {-8035, -6812, -4552, -1599, 1598, 4551, 6811, 8034},
    {-7569, -3135, 3134, 7568, 7568, 3134, -3135, -7569},
    {-6812, 1598, 8034, 4551, -4552, -8035, -1599, 6811},
};

// The 80-coefficient synthesis window for 8 subbands, times 8 * 2^15, split in the two halves
// the windowing step walks.
constexpr int32_t kWindowFirst[40] = {
    0,    -1484, -17826, 17825, 1483, -42,  -2105, -21754, 13942, 916,
    -90,  -2742, -25579, 10243, 432,  -146, -3342, -29150, 6844,  46,
    -216, -3842, -32314, 3837,  -237, -299, -4170, -34935, 1288,  -424,
    -388, -4253, -36898, -767,  -523, -468, -4016, -38114, -2322, -552,
};
constexpr int32_t kWindowSecond[40] = {
    -528, -3392, -38524, -3392, -528, -552, -2322, -38114, -4016, -468,
    -523, -767,  -36898, -4253, -388, -424, 1288,  -34935, -4170, -299,
    -237, 3837,  -32314, -3842, -216, 46,   6844,  -29150, -3342, -146,
    432,  10243, -25579, -2742, -90,  916,  13942, -21754, -2105, -42,
};

// CRC-8 remainders of x^8 + x^4 + x^3 + x^2 + 1, most significant bit first.
struct CrcTable {
    uint8_t value[256];
    constexpr CrcTable() : value() {
        for (int i = 0; i < 256; ++i) {
            uint8_t crc = static_cast<uint8_t>(i);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x1D)
                                   : static_cast<uint8_t>(crc << 1);
            }
            value[i] = crc;
        }
    }
};
constexpr CrcTable kCrcTable;

// CRC over bits [0, bitCount) of data.
uint8_t crc8(const uint8_t* data, int bitCount) {
    uint8_t crc = 0x0F;
    int i = 0;
    for (; i < bitCount / 8; ++i) {
        crc = kCrcTable.value[crc ^ data[i]];
    }
    const int restBits = bitCount % 8;
    if (restBits > 0) {
        uint8_t octet = data[i];
        for (int b = 0; b < restBits; ++b) {
            const bool dataBit = (octet & 0x80) != 0;
            const bool topBit = (crc & 0x80) != 0;
            crc = static_cast<uint8_t>(crc << 1);
            if (dataBit != topBit) {
                crc ^= 0x1D;
            }
            octet = static_cast<uint8_t>(octet << 1);
        }
    }
    return crc;
}

int frameLengthFor(int blocks) {
    const int sampleBits = blocks * SbcDecoder::kBitpool;
    return 4 + (4 * SbcDecoder::kSubbands) / 8 + (sampleBits + 7) / 8;
}

// Wrapping 32-bit multiply-accumulate, as the fixed-point filters are defined on 32-bit sums.
inline uint32_t mac(uint32_t acc, int32_t a, int32_t b) {
    return acc + static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
}

inline int32_t asr(uint32_t value, int shift) {
    return static_cast<int32_t>(value) >> shift;
}

}  // namespace

SbcDecoder& SbcDecoder::instance() {
    static SbcDecoder decoder;
    return decoder;
}

SbcDecoder::SbcDecoder(int blocks)
    : blocks_(std::clamp(blocks, 1, kMaxBlocks)), frame_length_(frameLengthFor(blocks_)) {}

void SbcDecoder::configure() {
    config_.frequency = 0;
    config_.blocks = blocks_;
    config_.subbandCode = 1;
    config_.channelMode = kModeMono;
    config_.allocation = kAllocLoudness;
    config_.bitpool = kBitpool;
}

void SbcDecoder::init() {
    if (initialised_) {
        return;
    }
    reset();
    configure();
}

void SbcDecoder::reset() {
    config_ = Config{};
    initialised_ = false;
    std::memset(scale_factor_, 0, sizeof(scale_factor_));
    std::memset(sb_sample_, 0, sizeof(sb_sample_));
    codesize_ = 0;
    current_frame_length_ = 0;
    std::memset(v_, 0, sizeof(v_));
    std::memset(offset_, 0, sizeof(offset_));
    std::memset(pcm_, 0, sizeof(pcm_));
}

int SbcDecoder::decode(const char* payload, int len, char* out, unsigned outSize, int* outLen) {
    if (payload == nullptr || len <= 0) {
        if (out != nullptr && outLen != nullptr) {
            *outLen = 0;
        }
        return kErrorNoData;
    }
    if (!initialised_ && config_.blocks == 0) {
        configure();
    }

    uint8_t frame[kHeaderBytes + 64] = {kSyncword, kHeaderByte1, kHeaderByte2};
    const int payloadBytes = std::min(len, payloadLength());
    std::memcpy(frame + kHeaderBytes, payload, static_cast<size_t>(payloadBytes));
    const int result = unpackFrame(frame, kHeaderBytes + payloadBytes);

    if (!initialised_) {
        std::memset(v_, 0, sizeof(v_));
        for (int i = 0; i < 16; ++i) {
            offset_[i] = 10 * (i + 1);
        }
        // The frame's parameters are the fixed format's.
        configure();
        codesize_ = kSubbands * 1 * blocks_ * 2;
        current_frame_length_ = frame_length_;
        initialised_ = true;
    } else if (config_.bitpool != kBitpool) {
        config_.bitpool = kBitpool;
        current_frame_length_ = frame_length_;
    }

    if (out == nullptr) {
        return result;
    }
    if (outLen != nullptr) {
        *outLen = 0;
    }
    if (result <= 0) {
        return result;
    }

    int samples = synthesize();
    const int channels = 1;
    if (outSize < static_cast<unsigned>(samples * channels * 2)) {
        samples = static_cast<int>(outSize / (channels * 2));
    }
    auto* dst = reinterpret_cast<uint8_t*>(out);
    for (int i = 0; i < samples; ++i) {
        const auto s = static_cast<uint16_t>(pcm_[i]);
        const uint8_t low = static_cast<uint8_t>(s & 0xFF);
        const uint8_t high = static_cast<uint8_t>(s >> 8);
        if (config_.bigEndian) {
            dst[2 * i] = high;
            dst[2 * i + 1] = low;
        } else {
            dst[2 * i] = low;
            dst[2 * i + 1] = high;
        }
    }
    if (outLen != nullptr) {
        *outLen = samples * channels * 2;
    }
    return result;
}

int SbcDecoder::unpackFrame(const uint8_t* frame, int length) {
    if (length < 4) {
        return kErrorNoData;
    }
    if (frame[0] != kSyncword) {
        return kErrorSync;
    }
    const int channels = 1;
    if (length * 8 < 32 + 4 * kSubbands * channels) {
        return kErrorNoData;
    }

    int scaleFactor[kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb) {
        const uint8_t octet = frame[4 + sb / 2];
        scaleFactor[sb] = (sb % 2 == 0) ? (octet >> 4) : (octet & 0x0F);
    }

    // Header bytes 1 and 2, then the scale factors.
    uint8_t crcData[6] = {frame[1], frame[2], frame[4], frame[5], frame[6], frame[7]};
    if (crc8(crcData, 48) != frame[3]) {
        return kErrorCrc;
    }
    std::memcpy(scale_factor_, scaleFactor, sizeof(scale_factor_));

    int bits[kSubbands];
    calculateBits(bits);
    int32_t levels[kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb) {
        levels[sb] = static_cast<int32_t>((1u << bits[sb]) - 1u);
    }

    const int totalBits = length * 8;
    int position = 32 + 4 * kSubbands * channels;
    for (int blk = 0; blk < blocks_; ++blk) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            if (levels[sb] == 0) {
                sb_sample_[blk][sb] = 0;
                continue;
            }
            uint32_t raw = 0;
            for (int b = 0; b < bits[sb]; ++b) {
                if (position >= totalBits) {
                    return kErrorNoData;
                }
                const int bit = (frame[position >> 3] >> (7 - (position & 7))) & 1;
                raw = (raw << 1) | static_cast<uint32_t>(bit);
                ++position;
            }
            const int shift = scale_factor_[sb] + 3;
            const uint64_t dividend = ((2ull * raw + 1ull) << shift);
            sb_sample_[blk][sb] =
                static_cast<int32_t>(dividend / static_cast<uint32_t>(levels[sb])) -
                static_cast<int32_t>(1u << shift);
        }
    }
    return (position + 7) / 8;
}

void SbcDecoder::calculateBits(int bits[kSubbands]) const {
    const int* offset = kLoudnessOffset8[config_.frequency & 3];
    const int bitpool = kBitpool;
    int bitneed[kSubbands];
    int maxBitneed = 0;
    for (int sb = 0; sb < kSubbands; ++sb) {
        if (config_.allocation != kAllocLoudness) {
            bitneed[sb] = scale_factor_[sb];
        } else if (scale_factor_[sb] == 0) {
            bitneed[sb] = -5;
        } else {
            const int loudness = scale_factor_[sb] - offset[sb];
            bitneed[sb] = loudness > 0 ? loudness / 2 : loudness;
        }
        maxBitneed = std::max(maxBitneed, bitneed[sb]);
    }

    int bitslice = maxBitneed + 1;
    int bitcount = 0;
    int slicecount = 0;
    do {
        --bitslice;
        bitcount += slicecount;
        slicecount = 0;
        for (int sb = 0; sb < kSubbands; ++sb) {
            if (bitneed[sb] > bitslice + 1 && bitneed[sb] < bitslice + 16) {
                ++slicecount;
            } else if (bitneed[sb] == bitslice + 1) {
                slicecount += 2;
            }
        }
    } while (bitcount + slicecount < bitpool);

    if (bitcount + slicecount == bitpool) {
        bitcount += slicecount;
        --bitslice;
    }

    for (int sb = 0; sb < kSubbands; ++sb) {
        bits[sb] = bitneed[sb] < bitslice + 2 ? 0 : std::min(bitneed[sb] - bitslice, 16);
    }

    // Each of the two top-up steps is one pass over the subbands.
    for (int sb = 0; bitcount < bitpool && sb < kSubbands; ++sb) {
        if (bits[sb] >= 2 && bits[sb] < 16) {
            ++bits[sb];
            ++bitcount;
        } else if (bitneed[sb] == bitslice + 1 && bitpool > bitcount + 1) {
            bits[sb] = 2;
            bitcount += 2;
        }
    }
    for (int sb = 0; bitcount < bitpool && sb < kSubbands; ++sb) {
        if (bits[sb] < 16) {
            ++bits[sb];
            ++bitcount;
        }
    }
}

int SbcDecoder::synthesize() {
    for (int blk = 0; blk < blocks_; ++blk) {
        const int32_t* sample = sb_sample_[blk];
        for (int i = 0; i < 16; ++i) {
            if (--offset_[i] < 0) {
                offset_[i] = 159;
                std::memcpy(v_ + 160, v_, 9 * sizeof(int32_t));
            }
            uint32_t acc = 0;
            for (int k = 0; k < 8; ++k) {
                acc = mac(acc, kMatrix8[i][k], sample[k]);
            }
            v_[offset_[i]] = asr(acc, 15);
        }
        for (int i = 0; i < 8; ++i) {
            const int m = (i + 8) & 0x0F;
            const int32_t* first = kWindowFirst + 5 * i;
            const int32_t* second = kWindowSecond + 5 * i;
            uint32_t acc = 0;
            for (int j = 0; j < 5; ++j) {
                acc = mac(acc, v_[offset_[i] + 2 * j], first[j]);
                acc = mac(acc, v_[offset_[m] + 2 * j + 1], second[j]);
            }
            const int32_t value = asr(acc, 15);
            pcm_[blk * 8 + i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
        }
    }
    return blocks_ * kSubbands;
}
