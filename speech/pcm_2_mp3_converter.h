#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>

class FolderHandle;
class QFile;
class ReplacingFile;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Turns raw PCM (16-bit signed little-endian, channels interleaved, no header) into a bare MP3
// stream: the encoder's packets back to back, no tag, no container. 24 kbit/s, through FFmpeg's
// LAME encoder. One object converts one stream at a time; use it on one thread.
class Pcm2Mp3Converter : public QObject {
    Q_OBJECT

  public:
    static constexpr int kBitRate = 24000;

    Pcm2Mp3Converter(int sampleRate, int channels, QObject* parent = nullptr);
    ~Pcm2Mp3Converter() override;

    // Converts the PCM file into the MP3 file. The PCM is read and the MP3 written piece by
    // piece, so a long recording never sits in memory whole. The MP3 file appears only when the
    // conversion succeeded (an empty or unreadable PCM leaves none). When cancel is given and
    // becomes true, the conversion stops before the next piece and fails the same way.
    bool encodeAudio(const QString& pcmPath, const QString& mp3Path,
                     const std::atomic<bool>* cancel = nullptr);
    // The same for the files pcmName and mp3Name in the folder that folder holds: that very
    // folder whatever its path has become since it was opened; neither is reached through a link.
    bool encodeAudio(const FolderHandle& folder, const QString& pcmName, const QString& mp3Name,
                     const std::atomic<bool>* cancel = nullptr);
    // Encodes the whole buffer, appending the packets to mp3, then flushes. False for an empty
    // buffer.
    bool encodeAudioData(const QByteArray& pcm, QByteArray& mp3);
    // Sends the current frame (or, with flush, the end of the stream) and appends every packet
    // the encoder gives. 1 when it wants more input or has ended; the FFmpeg error otherwise.
    int encodeFrame(QByteArray& out, bool flush);
    // (Re)builds the encoder, its frame and packet. False, with a log line, on any failure.
    bool initAvCodec();

    // The encoder's samples per frame once initialised (0 before).
    int frameSize() const;

  private:
    // Converts the open input (named pcmPath in messages) into output, not yet opened.
    bool encodeFile(QFile& input, const QString& pcmPath, ReplacingFile& output,
                    const std::atomic<bool>* cancel);
    void freeAvCodec();
    // Where the given whole-sample slot of the current frame lies (slots run through the
    // channels at each position).
    uint8_t* slotData(int slot) const;
    // Encodes the filled frame and starts the next one.
    bool encodeFullFrame(QByteArray& out);
    // Copies PCM into the frame from the current slot on, encoding each frame that fills.
    bool feed(const char* data, qint64 size, QByteArray& out);
    // Encodes the partial last frame, its unfilled positions silent, then flushes.
    bool finish(QByteArray& out);

    int sample_rate_;
    int channels_;
    int bytes_per_sample_ = 0;
    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool initialised_ = false;

    // Whole samples placed in the current frame (all channels), and a byte left over from the
    // previous piece of input when it ended in the middle of a sample.
    int slot_ = 0;
    bool has_pending_byte_ = false;
    char pending_byte_ = 0;
};
