#pragma once

#include <cstdint>

// Decoder of the mouse's microphone audio: SBC frames of 16 kHz, mono, loudness allocation,
// 8 subbands and bitpool 12, sent without their syncword and two header bytes. Each 20-byte
// payload becomes 80 samples (160 bytes) of 16-bit PCM.
//
// Fixed-point and integer-only; nothing is allocated per call. The synthesis memory carries over
// from call to call, so payloads must be decoded in arrival order. Not thread-safe: the program
// keeps one process-wide decoder (instance()) and uses it on the GUI thread only.
class SbcDecoder {
  public:
    static constexpr int kMouseBlocks = 10;
    static constexpr int kSubbands = 8;
    static constexpr int kMaxBlocks = 16;
    static constexpr int kBitpool = 12;
    static constexpr int kHeaderBytes = 3;
    static constexpr int kMouseFrameLength = 23;
    static constexpr int kMousePayloadLength = kMouseFrameLength - kHeaderBytes;
    static constexpr int kMousePcmBytes = kMouseBlocks * kSubbands * 2;

    // Results of decode().
    static constexpr int kErrorNoData = -1;
    static constexpr int kErrorSync = -2;
    static constexpr int kErrorCrc = -3;

    static SbcDecoder& instance();

    // blocks is the number of blocks per frame; the mouse sends 10. With 8 the decoder also takes
    // standard frames of the same format (less their first three bytes), which lets it be
    // compared with a reference encoder. Standard frames of 4, 12 or 16 blocks fail with
    // kErrorCrc whatever count is given here: the CRC is checked over the header of an 8-block
    // frame (the mouse computes its 10-block frames' CRC over that header too), and theirs holds
    // another block code.
    explicit SbcDecoder(int blocks = kMouseBlocks);

    // Configures the decoder when it is not initialised yet.
    void init();
    // Back to the zero state: configuration, initialised flag and synthesis memory.
    void reset();

    // Decodes one payload (its first payloadLength() bytes). Returns the frame length on
    // success, or kErrorNoData (no payload, the bits ran out), kErrorSync or kErrorCrc. With out
    // given, writes the PCM (as many whole samples as fit in outSize) and sets *outLen to the
    // bytes written, 0 on failure. With out null it only unpacks.
    int decode(const char* payload, int len, char* out, unsigned outSize, int* outLen);

    int blocks() const { return blocks_; }
    int frameLength() const { return frame_length_; }
    int payloadLength() const { return frame_length_ - kHeaderBytes; }
    bool isInitialised() const { return initialised_; }

  private:
    struct Config {
        int frequency = 0;
        int blocks = 0;
        int subbandCode = 0;
        int channelMode = 0;
        int allocation = 0;
        int bitpool = 0;
        int bigEndian = 0;
    };
    static constexpr int kModeMono = 0;
    static constexpr int kAllocLoudness = 0;

    // Sets the frame parameters of the configuration to the mouse's fixed format (the output
    // byte order stays as it is).
    void configure();
    int unpackFrame(const uint8_t* frame, int length);
    void calculateBits(int bits[kSubbands]) const;
    int synthesize();

    const int blocks_;
    const int frame_length_;

    Config config_;
    bool initialised_ = false;

    // The current frame.
    int scale_factor_[kSubbands] = {};
    int32_t sb_sample_[kMaxBlocks][kSubbands] = {};
    int codesize_ = 0;
    int current_frame_length_ = 0;

    // Synthesis memory of the one channel: the 16 matrixed values of each block, oldest first.
    // The first kHistory rows hold the last blocks of earlier frames, which the windowing still
    // reads; the current frame's blocks follow them.
    static constexpr int kHistory = 9;
    int32_t matrixed_[kHistory + kMaxBlocks][2 * kSubbands] = {};

    int16_t pcm_[kMaxBlocks * kSubbands] = {};
};
