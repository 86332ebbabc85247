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

// The windowing step per output sample i of a block reads, for j = 0..4, the matrixed value i of
// the block 2j back (times kWindowFirst[5i + j]) and value i + 8 of the block 2j + 1 back (times
// kWindowSecond[5i + j]). Transposed here so that the eight outputs go side by side.
struct WindowColumns {
    int32_t first[5][8];
    int32_t second[5][8];
    constexpr WindowColumns() : first(), second() {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 5; ++j) {
                first[j][i] = kWindowFirst[5 * i + j];
                second[j][i] = kWindowSecond[5 * i + j];
            }
        }
    }
};
constexpr WindowColumns kWindowColumns;

// The rounded-down cosines make the matrix nearly symmetric, and exactly so in a form that keeps
// the integer sums: rows 13 to 15 repeat rows 11 to 9, row 4 is zero, row 12 is -8192 throughout,
// row 8 - r is minus row r minus one for r = 1..3 and row 8 is minus row 0 minus one. Within a
// row, entry 7 - k equals entry k (rows 0, 2, 10) or minus entry k minus one (rows 1, 3, 9, 11).
// So the 16 sums of a block come from seven sums of four products. Checked when compiling.
constexpr int kEvenRows[3] = {0, 2, 10};
constexpr int kOddRows[4] = {1, 3, 9, 11};

constexpr bool matrixFolds() {
    for (int k = 0; k < 8; ++k) {
        if (kMatrix8[4][k] != 0 || kMatrix8[12][k] != -8192) {
            return false;
        }
        for (int r = 0; r < 3; ++r) {
            if (kMatrix8[13 + r][k] != kMatrix8[11 - r][k]) {
                return false;
            }
        }
        for (int r = 0; r < 4; ++r) {
            if (kMatrix8[8 - r][k] != -kMatrix8[r][k] - 1) {
                return false;
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        for (int row : kEvenRows) {
            if (kMatrix8[row][7 - k] != kMatrix8[row][k]) {
                return false;
            }
        }
        for (int row : kOddRows) {
            if (kMatrix8[row][7 - k] != -kMatrix8[row][k] - 1) {
                return false;
            }
        }
    }
    return true;
}
static_assert(matrixFolds(), "the matrix lost the symmetries the synthesis relies on");

// Dequantisation of a b-bit sample raw at scale factor f is floor((2 raw + 1) 2^(f+3) / (2^b - 1))
// - 2^(f+3). The division is a multiply and a shift: with J = 2b + 1 + f + 3 and
// M = ceil(2^J / (2^b - 1)), floor(n 2^(f+3) / (2^b - 1)) = (n M) >> (2b + 1) for every odd
// n < 2^(b+1), as the rounding error n 2^(f+3) (M - 2^J / (2^b - 1)) / 2^J stays below
// 2^-b < 1 / (2^b - 1). n M stays below 2^53.
struct Reciprocals {
    uint64_t value[17][16];
    constexpr Reciprocals() : value() {
        for (int b = 1; b <= 16; ++b) {
            const uint64_t levels = (1ull << b) - 1ull;
            for (int f = 0; f < 16; ++f) {
                const uint64_t power = 1ull << (2 * b + 1 + f + 3);
                value[b][f] = (power + levels - 1ull) / levels;
            }
        }
    }
};
constexpr Reciprocals kReciprocals;

// Where the host's byte order is unknown, the PCM is written byte by byte.
#if defined(__BYTE_ORDER__)
constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
#else
constexpr bool kHostLittleEndian = false;
constexpr bool kHostBigEndian = false;
#endif

// Reads 64 bits big-endian from p.
inline uint64_t load64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
#endif
}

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

inline uint32_t mac(uint32_t acc, int32_t a, uint32_t b) {
    return acc + static_cast<uint32_t>(a) * b;
}

inline int32_t asr(uint32_t value, int shift) {
    return static_cast<int32_t>(value) >> shift;
}

// The synthesis is where the time goes, and its eight-wide 32-bit multiplies are much faster
// with AVX2 than with the SSE2 of the x86-64 baseline: GCC builds both and the loader picks the
// one the processor runs (an ifunc, hence glibc). Elsewhere the one portable build serves.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define SBC_SYNTHESIS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SBC_SYNTHESIS_CLONES
#endif

// Synthesises blocks of samples into 8 PCM samples each. matrixed[b] receives the matrixed
// values of block b; the windowing reads back to matrixed[-kHistory].
SBC_SYNTHESIS_CLONES
void synthesizeBlocks(const int32_t (*samples)[8], int blocks, int32_t (*matrixed)[16],
                      int16_t* pcm) {
    for (int blk = 0; blk < blocks; ++blk) {
        // The matrixing, folded (see kEvenRows): u[k] are the samples as the 32-bit words the
        // sums wrap in.
        uint32_t u[8];
        for (int k = 0; k < 8; ++k) {
            u[k] = static_cast<uint32_t>(samples[blk][k]);
        }
        uint32_t sum4[4];
        uint32_t diff4[4];
        for (int k = 0; k < 4; ++k) {
            sum4[k] = u[k] + u[7 - k];
            diff4[k] = u[k] - u[7 - k];
        }
        const uint32_t upperHalf = u[4] + u[5] + u[6] + u[7];
        const uint32_t total = sum4[0] + sum4[1] + sum4[2] + sum4[3];
        uint32_t even[3];
        for (int r = 0; r < 3; ++r) {
            uint32_t acc = 0;
            for (int k = 0; k < 4; ++k) {
                acc = mac(acc, kMatrix8[kEvenRows[r]][k], sum4[k]);
            }
            even[r] = acc;
        }
        uint32_t odd[4];
        for (int r = 0; r < 4; ++r) {
            uint32_t acc = 0;
            for (int k = 0; k < 4; ++k) {
                acc = mac(acc, kMatrix8[kOddRows[r]][k], diff4[k]);
            }
            // Entries 4..7 are minus entries 3..0 minus one: the minus ones leave this.
            odd[r] = acc - upperHalf;
        }
        int32_t* x = matrixed[blk];
        x[0] = asr(even[0], 15);
        x[1] = asr(odd[0], 15);
        x[2] = asr(even[1], 15);
        x[3] = asr(odd[1], 15);
        x[4] = 0;
        x[5] = asr(0u - odd[1] - total, 15);
        x[6] = asr(0u - even[1] - total, 15);
        x[7] = asr(0u - odd[0] - total, 15);
        x[8] = asr(0u - even[0] - total, 15);
        x[9] = asr(odd[2], 15);
        x[10] = asr(even[2], 15);
        x[11] = asr(odd[3], 15);
        x[12] = asr(0u - (total << 13), 15);
        x[13] = x[11];
        x[14] = x[10];
        x[15] = x[9];

        // The windowing, the eight outputs side by side.
        uint32_t acc[8] = {};
        for (int j = 0; j < 5; ++j) {
            const int32_t* evenLag = matrixed[blk - 2 * j];
            const int32_t* oddLag = matrixed[blk - 2 * j - 1] + 8;
            const int32_t* first = kWindowColumns.first[j];
            const int32_t* second = kWindowColumns.second[j];
            for (int i = 0; i < 8; ++i) {
                acc[i] = mac(mac(acc[i], evenLag[i], first[i]), oddLag[i], second[i]);
            }
        }
        for (int i = 0; i < 8; ++i) {
            pcm[blk * 8 + i] = static_cast<int16_t>(std::clamp(asr(acc[i], 15), -32768, 32767));
        }
    }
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
    std::memset(matrixed_, 0, sizeof(matrixed_));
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

    // Eight bytes of slack past the longest frame: the bit reader loads whole 64-bit words.
    uint8_t frame[kHeaderBytes + 64 + 8] = {kSyncword, kHeaderByte1, kHeaderByte2};
    const int payloadBytes = std::min(len, payloadLength());
    std::memcpy(frame + kHeaderBytes, payload, static_cast<size_t>(payloadBytes));
    const int result = unpackFrame(frame, kHeaderBytes + payloadBytes);

    if (!initialised_) {
        std::memset(matrixed_, 0, sizeof(matrixed_));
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
    const bool bigEndian = config_.bigEndian != 0;
    if (bigEndian ? kHostBigEndian : kHostLittleEndian) {
        std::memcpy(out, pcm_, static_cast<size_t>(samples) * 2);
    } else {
        auto* dst = reinterpret_cast<uint8_t*>(out);
        const int firstByte = bigEndian ? 1 : 0;
        for (int i = 0; i < samples; ++i) {
            const auto s = static_cast<uint16_t>(pcm_[i]);
            dst[2 * i + firstByte] = static_cast<uint8_t>(s & 0xFF);
            dst[2 * i + 1 - firstByte] = static_cast<uint8_t>(s >> 8);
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
    // Per subband: where its bits sit in a block, and the reciprocal and bias of its
    // dequantisation. A subband without bits reads one bit and multiplies it by zero.
    struct Subband {
        uint64_t reciprocal;
        int offset;
        int drop;
        int reciprocalShift;
        int32_t bias;
    };
    Subband subband[kSubbands];
    int blockBits = 0;
    for (int sb = 0; sb < kSubbands; ++sb) {
        Subband& s = subband[sb];
        s.offset = blockBits;
        if (bits[sb] == 0) {
            s.reciprocal = 0;
            s.drop = 63;
            s.reciprocalShift = 0;
            s.bias = 0;
        } else {
            s.reciprocal = kReciprocals.value[bits[sb]][scale_factor_[sb]];
            s.drop = 64 - bits[sb];
            s.reciprocalShift = 2 * bits[sb] + 1;
            s.bias = static_cast<int32_t>(1u << (scale_factor_[sb] + 3));
        }
        blockBits += bits[sb];
    }

    const int totalBits = length * 8;
    const int firstBit = 32 + 4 * kSubbands * channels;
    if (firstBit + blocks_ * blockBits > totalBits) {
        return kErrorNoData;
    }
    auto dequantise = [](const Subband& s, uint64_t raw) {
        const uint64_t quotient = ((2u * raw + 1u) * s.reciprocal) >> s.reciprocalShift;
        return static_cast<int32_t>(quotient) - s.bias;
    };
    int position = firstBit;
    if (blockBits <= 57) {
        // A word loaded at a block's first byte and shifted to its first bit holds at least 57
        // bits: one load serves the block. The loudness allocation of bitpool 12 never hands a
        // block more than 12 bits; the other branch only guards that.
        for (int blk = 0; blk < blocks_; ++blk) {
            const uint64_t word = load64(frame + (position >> 3)) << (position & 7);
            for (int sb = 0; sb < kSubbands; ++sb) {
                const Subband& s = subband[sb];
                sb_sample_[blk][sb] = dequantise(s, (word << s.offset) >> s.drop);
            }
            position += blockBits;
        }
    } else {
        for (int blk = 0; blk < blocks_; ++blk) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                const Subband& s = subband[sb];
                const int at = position + s.offset;
                const uint64_t word = load64(frame + (at >> 3)) << (at & 7);
                sb_sample_[blk][sb] = dequantise(s, word >> s.drop);
            }
            position += blockBits;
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
    synthesizeBlocks(sb_sample_, blocks_, matrixed_ + kHistory, pcm_);
    // The frame's last blocks become the history of the next.
    std::memmove(matrixed_[0], matrixed_[blocks_], sizeof(matrixed_[0]) * kHistory);
    return blocks_ * kSubbands;
}
