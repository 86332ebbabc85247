/*
 * Encodes mono 16-bit PCM into SBC frames with 8 subbands and a fixed bitpool. encodeFrame()
 * splits the samples into subbands, picks a scale factor for each, lets allocateBits() share out
 * the bits, quantises and hands the result to packFrame(). A frame carries no bit counts: the
 * decoder derives them from the scale factors, so both sides must run the same allocation. x_
 * keeps the last 80 samples from frame to frame, so the frames of one stream have to be encoded in
 * order, with reset() between streams.
 */
#include "tests/fakes/sbc_encoder/sbc_encoder.h"

#include <algorithm>
#include <cmath>

namespace {

// Analysis window of the 8-subband filter bank (the standard's prototype filter).
constexpr double kProto8[80] = {
    0.00000000E+00,  1.56575398E-04,  3.43256425E-04,  5.54620202E-04,  8.23919506E-04,
    1.13992507E-03,  1.47640169E-03,  1.78371725E-03,  2.01182542E-03,  2.10371989E-03,
    1.99454554E-03,  1.61656283E-03,  9.02154502E-04,  -1.78805361E-04, -1.64973098E-03,
    -3.49717454E-03, 5.65949473E-03,  8.02941163E-03,  1.04584443E-02,  1.27472335E-02,
    1.46525263E-02,  1.59045603E-02,  1.62208471E-02,  1.53184106E-02,  1.29371806E-02,
    8.85757540E-03,  2.92408442E-03,  -4.91578024E-03, -1.46404076E-02, -2.61098752E-02,
    -3.90751381E-02, -5.31873032E-02, 6.79989431E-02,  8.29847578E-02,  9.75753918E-02,
    1.11196689E-01,  1.23264548E-01,  1.33264415E-01,  1.40753505E-01,  1.45389847E-01,
    1.46955068E-01,  1.45389847E-01,  1.40753505E-01,  1.33264415E-01,  1.23264548E-01,
    1.11196689E-01,  9.75753918E-02,  8.29847578E-02,  -6.79989431E-02, -5.31873032E-02,
    -3.90751381E-02, -2.61098752E-02, -1.46404076E-02, -4.91578024E-03, 2.92408442E-03,
    8.85757540E-03,  1.29371806E-02,  1.53184106E-02,  1.62208471E-02,  1.59045603E-02,
    1.46525263E-02,  1.27472335E-02,  1.04584443E-02,  8.02941163E-03,  -5.65949473E-03,
    -3.49717454E-03, -1.64973098E-03, -1.78805361E-04, 9.02154502E-04,  1.61656283E-03,
    1.99454554E-03,  2.10371989E-03,  2.01182542E-03,  1.78371725E-03,  1.47640169E-03,
    1.13992507E-03,  8.23919506E-04,  5.54620202E-04,  3.43256425E-04,  1.56575398E-04,
};

constexpr int kOffset16k[8] = {-2, 0, 0, 0, 0, 0, 0, 1};

class BitWriter {
  public:
    explicit BitWriter(QByteArray& out) : out_(out) {}
    // Writes the low bits of value, highest first, and adds a byte whenever the last one is full.
    // put(5, 3) after six bits sets bit 1 of the current byte, leaves bit 0 clear and sets the top
    // bit of a new byte.
    void put(uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (position_ % 8 == 0) {
                out_.append('\0');
            }
            if ((value >> b) & 1u) {
                out_[out_.size() - 1] = static_cast<char>(
                    static_cast<uint8_t>(out_[out_.size() - 1]) | (0x80u >> (position_ % 8)));
            }
            ++position_;
        }
    }

  private:
    QByteArray& out_;
    int position_ = 0;
};

}  // namespace

SbcEncoder::SbcEncoder(int blocks) : blocks_(blocks) {}

int SbcEncoder::frameLength(int blocks) {
    return 4 + kSubbands / 2 + (blocks * kBitpool + 7) / 8;
}

void SbcEncoder::reset() {
    x_.fill(0.0);
}

std::array<int, SbcEncoder::kSubbands> SbcEncoder::allocateBits(
    const std::array<int, kSubbands>& scaleFactors) {
    std::array<int, kSubbands> bitneed{};
    std::array<int, kSubbands> bits{};
    int maxBitneed = 0;
    for (int sb = 0; sb < kSubbands; ++sb) {
        if (scaleFactors[sb] == 0) {
            bitneed[sb] = -5;
        } else {
            // In subband 0 a scale factor of 3 gives 3 + 2 = 5, halved to 2; in subband 7 a scale
            // factor of 1 gives 0. Only positive values are halved.
            const int loudness = scaleFactors[sb] - kOffset16k[sb];
            bitneed[sb] = loudness > 0 ? loudness / 2 : loudness;
        }
        maxBitneed = std::max(maxBitneed, bitneed[sb]);
    }
    int bitslice = maxBitneed + 1;
    int bitcount = 0;
    int slicecount = 0;
    // Lowers a threshold until the next slice would reach the bitpool. A subband costs 2 bits when
    // it comes in, because this stage gives no one-bit samples, then 1 bit per slice up to 16.
    do {
        bitslice--;
        bitcount += slicecount;
        slicecount = 0;
        for (int sb = 0; sb < kSubbands; ++sb) {
            if (bitneed[sb] > bitslice + 1 && bitneed[sb] < bitslice + 16) {
                slicecount++;
            } else if (bitneed[sb] == bitslice + 1) {
                slicecount += 2;
            }
        }
    } while (bitcount + slicecount < kBitpool);
    // An exact fit is taken whole; otherwise the last slice is left out and the remaining bits are
    // shared out below.
    if (bitcount + slicecount == kBitpool) {
        bitcount += slicecount;
        bitslice--;
    }
    for (int sb = 0; sb < kSubbands; ++sb) {
        if (bitneed[sb] < bitslice + 2) {
            bits[sb] = 0;
        } else {
            bits[sb] = std::min(bitneed[sb] - bitslice, 16);
        }
    }
    // Hands out the left-over bits from the lowest subband up: one more to those already in, 2 to
    // those next in line if at least 2 remain. The second pass adds single bits to subbands under
    // 16.
    int sb = 0;
    while (bitcount < kBitpool && sb < kSubbands) {
        if (bits[sb] >= 2 && bits[sb] < 16) {
            bits[sb]++;
            bitcount++;
        } else if (bitneed[sb] == bitslice + 1 && kBitpool > bitcount + 1) {
            bits[sb] = 2;
            bitcount += 2;
        }
        sb++;
    }
    sb = 0;
    while (bitcount < kBitpool && sb < kSubbands) {
        if (bits[sb] < 16) {
            bits[sb]++;
            bitcount++;
        }
        sb++;
    }
    return bits;
}

// Byte 3 is left out because it holds the result. Bytes 4 to 7 have to be in the frame before the
// call.
uint8_t SbcEncoder::frameCrc(const QByteArray& frame) {
    // Bit by bit over header bytes 1 and 2 and the four scale-factor bytes.
    const int indices[6] = {1, 2, 4, 5, 6, 7};
    uint8_t crc = 0x0F;
    for (int index : indices) {
        const auto octet = static_cast<uint8_t>(frame.at(index));
        for (int b = 7; b >= 0; --b) {
            const bool bit = (octet >> b) & 1u;
            const bool top = (crc & 0x80) != 0;
            crc = static_cast<uint8_t>(crc << 1);
            if (bit != top) {
                crc ^= 0x1D;
            }
        }
    }
    return crc;
}

QByteArray SbcEncoder::packFrame(const std::array<int, kSubbands>& scaleFactors,
                                 const std::vector<Block>& blocks) {
    QByteArray frame;
    frame.append(static_cast<char>(0x9C));
    frame.append(static_cast<char>(0x11));
    frame.append(static_cast<char>(kBitpool));
    frame.append('\0');  // CRC, filled in below
    for (int sb = 0; sb < kSubbands; sb += 2) {
        frame.append(
            static_cast<char>(((scaleFactors[sb] & 0x0F) << 4) | (scaleFactors[sb + 1] & 0x0F)));
    }
    frame[3] = static_cast<char>(frameCrc(frame));

    // Gives the same counts that encodeFrame() quantised with, because they depend on the scale
    // factors alone.
    const std::array<int, kSubbands> bits = allocateBits(scaleFactors);
    QByteArray samples;
    BitWriter writer(samples);
    for (const Block& block : blocks) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            if (bits[sb] > 0) {
                writer.put(block[sb], bits[sb]);
            }
        }
    }
    frame.append(samples);
    frame.resize(frameLength(static_cast<int>(blocks.size())));
    return frame;
}

QByteArray SbcEncoder::encodeFrame(const int16_t* pcm) {
    std::vector<std::array<double, kSubbands>> subband(static_cast<size_t>(blocks_));
    for (int blk = 0; blk < blocks_; ++blk) {
        // Runs downwards so that no sample is overwritten before it has been moved; the newest one
        // ends up in x_[0].
        for (int i = 79; i >= 8; --i) {
            x_[i] = x_[i - 8];
        }
        for (int i = 0; i < 8; ++i) {
            x_[7 - i] = pcm[blk * kSubbands + i];
        }
        double y[16] = {};
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 5; ++j) {
                y[i] += kProto8[i + 16 * j] * x_[i + 16 * j];
            }
        }
        for (int k = 0; k < kSubbands; ++k) {
            double s = 0.0;
            for (int i = 0; i < 16; ++i) {
                s += std::cos((k + 0.5) * (i - 4) * M_PI / 8.0) * y[i];
            }
            subband[blk][k] = s;
        }
    }

    std::array<int, kSubbands> scaleFactors{};
    for (int sb = 0; sb < kSubbands; ++sb) {
        double peak = 0.0;
        for (const auto& block : subband) {
            peak = std::max(peak, std::fabs(block[sb]));
        }
        int sf = 0;
        // Finds the smallest sf, up to 15, with 2^(sf + 1) above the peak: 1000 gives 9, since 512
        // is too small and 1024 is enough, while 1024 itself gives 10.
        while (sf < 15 && std::ldexp(1.0, sf + 1) <= peak) {
            ++sf;
        }
        scaleFactors[sb] = sf;
    }

    const std::array<int, kSubbands> bits = allocateBits(scaleFactors);
    std::vector<Block> quantised(static_cast<size_t>(blocks_));
    for (int blk = 0; blk < blocks_; ++blk) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            if (bits[sb] == 0) {
                continue;
            }
            // Maps -range to range onto 0 to levels. With scale factor 9 and 4 bits, range is 1024
            // and levels is 15, so 500 becomes floor(1.488 * 7.5) = 11 and 0 becomes 7.
            const double levels = std::ldexp(1.0, bits[sb]) - 1.0;
            const double range = std::ldexp(1.0, scaleFactors[sb] + 1);
            const double q = std::floor((subband[blk][sb] / range + 1.0) * levels / 2.0);
            quantised[blk][sb] = static_cast<uint16_t>(std::clamp(q, 0.0, levels));
        }
    }
    return packFrame(scaleFactors, quantised);
}

// The last chunk is filled up with zeros: at 64 samples a frame, 100 samples give two frames, the
// second with 36 samples and 28 zeros. Empty input gives no frames.
QList<QByteArray> SbcEncoder::encodeFrames(const QVector<int16_t>& pcm) {
    QList<QByteArray> frames;
    const int perFrame = samplesPerFrame();
    QVector<int16_t> chunk(perFrame);
    for (int start = 0; start < pcm.size(); start += perFrame) {
        std::fill(chunk.begin(), chunk.end(), int16_t{0});
        const int count = std::min(perFrame, static_cast<int>(pcm.size()) - start);
        std::copy(pcm.constBegin() + start, pcm.constBegin() + start + count, chunk.begin());
        frames.append(encodeFrame(chunk.constData()));
    }
    return frames;
}

// The filter history is not cleared here, so the same samples can encode differently a second time
// unless reset() comes between.
QList<QByteArray> SbcEncoder::encodePayloads(const QVector<int16_t>& pcm) {
    QList<QByteArray> payloads;
    for (const QByteArray& frame : encodeFrames(pcm)) {
        payloads.append(frame.mid(kHeaderBytes));
    }
    return payloads;
}
