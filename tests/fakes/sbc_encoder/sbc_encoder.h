#pragma once

#include <QByteArray>
#include <QList>
#include <QVector>

#include <array>
#include <cstdint>
#include <vector>

// SBC encoder of the mouse's audio: 16 kHz, mono, loudness allocation, 8 subbands, bitpool 12,
// with 10 blocks per frame as the mouse sends them (or 8, the standard frame that any SBC
// decoder reads). The frame header always says 0x11 0x0C, as the mouse's does.
//
// The analysis filter bank runs in double precision; the state carries over between frames,
// so PCM must be fed in order. Written for tests: clarity before speed.
class SbcEncoder {
  public:
    static constexpr int kSubbands = 8;
    static constexpr int kBitpool = 12;
    static constexpr int kHeaderBytes = 3;

    using Block = std::array<uint16_t, kSubbands>;

    explicit SbcEncoder(int blocks = 10);

    int blocks() const { return blocks_; }
    int samplesPerFrame() const { return blocks_ * kSubbands; }
    static int frameLength(int blocks);

    // Clears the filter history.
    void reset();

    // One whole frame (syncword and header included) from samplesPerFrame() samples.
    QByteArray encodeFrame(const int16_t* pcm);
    // Whole frames for pcm; a last partial frame is padded with silence.
    QList<QByteArray> encodeFrames(const QVector<int16_t>& pcm);
    // As encodeFrames, each frame without its three header bytes: what the mouse notifies.
    QList<QByteArray> encodePayloads(const QVector<int16_t>& pcm);

    // The loudness bit allocation for bitpool 12 at 16 kHz.
    static std::array<int, kSubbands> allocateBits(const std::array<int, kSubbands>& scaleFactors);
    // Packs given scale factors and quantised samples (one Block per block, each value below
    // 2^bits of its subband) into a frame of blocks.size() blocks.
    static QByteArray packFrame(const std::array<int, kSubbands>& scaleFactors,
                                const std::vector<Block>& blocks);
    // The frame check over header bytes 1 and 2 and the scale factors.
    static uint8_t frameCrc(const QByteArray& frame);

  private:
    int blocks_;
    std::array<double, 80> x_{};
};
