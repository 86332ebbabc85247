/*
 * Encodes 16-bit PCM into MP3 packets through FFmpeg. Each conversion starts with initAvCodec,
 * passes its input through feed and ends with finish, which pads the last frame and drains the
 * encoder. feed copies samples into the current frame, and encodeFullFrame hands each full one to
 * encodeFrame, which appends the resulting packets to the caller's buffer. slot_ and the pending
 * byte carry the position from one piece of input to the next, so pieces may end anywhere, even
 * inside a sample.
 */
#include "speech/pcm_2_mp3_converter.h"

#include <QDebug>
#include <QFile>
#include <cstring>

#include "core/replacing_file.h"
#include "kits/platform/folder_handle.h"
#include "speech/time_cost_statistics.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

// Planar: each channel has its own plane, while the input is interleaved. slotData does the
// mapping between the two.
constexpr AVSampleFormat kSampleFormat = AV_SAMPLE_FMT_S16P;
// The other registered MP3 encoder refuses 16 kHz; this one takes any of the rates we record.
constexpr const char* kEncoderName = "libmp3lame";
// The PCM is read in pieces of this size (an even number of bytes keeps samples whole).
constexpr qint64 kReadChunk = 1 << 20;

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text)).arg(code);
}

}  // namespace

Pcm2Mp3Converter::Pcm2Mp3Converter(int sampleRate, int channels, QObject* parent)
    : QObject(parent), sample_rate_(sampleRate), channels_(channels) {}

Pcm2Mp3Converter::~Pcm2Mp3Converter() {
    freeAvCodec();
}

int Pcm2Mp3Converter::frameSize() const {
    return initialised_ ? context_->frame_size : 0;
}

// Works on a half-built or already freed state, since FFmpeg's free functions accept null and
// reset the pointers. The codec description belongs to the library and is only forgotten.
void Pcm2Mp3Converter::freeAvCodec() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
    codec_ = nullptr;
    initialised_ = false;
}

// Needed before every conversion, because an encoder that has been flushed takes no more frames.
// It also drops the slot position and pending byte that a failed conversion may have left.
bool Pcm2Mp3Converter::initAvCodec() {
    freeAvCodec();
    slot_ = 0;
    has_pending_byte_ = false;

    codec_ = avcodec_find_encoder_by_name(kEncoderName);
    if (!codec_) {
        qCritical() << "Error: there was no encoder: " << AV_CODEC_ID_MP3
                    << ", name: " << avcodec_get_name(AV_CODEC_ID_MP3) << kEncoderName;
        return false;
    }
    context_ = avcodec_alloc_context3(codec_);
    if (!context_) {
        qCritical() << "Error: could not alloc codec context.";
        return false;
    }
    context_->sample_fmt = kSampleFormat;
    context_->sample_rate = sample_rate_;
    context_->bit_rate = kBitRate;
    av_channel_layout_default(&context_->ch_layout, channels_);

    // Opening the encoder sets frame_size, which the frame allocation below and all slot counts
    // depend on.
    int rc = avcodec_open2(context_, codec_, nullptr);
    if (rc < 0) {
        qCritical() << "Error: could not open codec: " << avError(rc);
        freeAvCodec();
        return false;
    }
    bytes_per_sample_ = av_get_bytes_per_sample(kSampleFormat);
    if (bytes_per_sample_ <= 0) {
        qCritical() << "Error: failed to calculate data size: " << bytes_per_sample_;
        freeAvCodec();
        return false;
    }
    frame_ = av_frame_alloc();
    if (!frame_) {
        qCritical() << "Error: could not alloc frame.";
        freeAvCodec();
        return false;
    }
    frame_->nb_samples = context_->frame_size;
    frame_->format = context_->sample_fmt;
    rc = av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    if (rc >= 0) {
        // The format, sample count and channel layout must be set before this call, which sizes
        // the planes from them.
        rc = av_frame_get_buffer(frame_, 0);
    }
    if (rc < 0) {
        qCritical() << "Error: AVFrame could not get buffer: " << avError(rc);
        freeAvCodec();
        return false;
    }
    packet_ = av_packet_alloc();
    if (!packet_) {
        qCritical() << "Error: could not alloc packet.";
        freeAvCodec();
        return false;
    }
    initialised_ = true;
    return true;
}

// One frame sent may yield no packet or several, because the encoder buffers input, so packets are
// drawn until it reports EAGAIN (send more) or EOF (flushed to the end). A null frame starts the
// flush.
int Pcm2Mp3Converter::encodeFrame(QByteArray& out, bool flush) {
    int rc = avcodec_send_frame(context_, flush ? nullptr : frame_);
    if (rc < 0) {
        qCritical() << "Error: avcodec send frame failed: " << avError(rc);
        return rc;
    }
    for (;;) {
        rc = avcodec_receive_packet(context_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return 1;
        }
        if (rc < 0) {
            qCritical() << "Error: avcodec receive packet failed: " << avError(rc);
            return rc;
        }
        // The bytes are copied out before the unref releases the packet's data.
        out.append(reinterpret_cast<const char*>(packet_->data), packet_->size);
        av_packet_unref(packet_);
    }
}

// With two channels, slot 5 is position 2 of channel 1: plane 5 % 2 = 1, byte offset (5 / 2) * 2 =
// 4.
uint8_t* Pcm2Mp3Converter::slotData(int slot) const {
    return frame_->extended_data[slot % channels_] +
           static_cast<qint64>(slot / channels_) * bytes_per_sample_;
}

// Making the frame writable can replace its buffers, so pointers from slotData must not be kept
// across this call. On success slot_ is 0 again, which feed relies on to go on filling.
bool Pcm2Mp3Converter::encodeFullFrame(QByteArray& out) {
    frame_->nb_samples = context_->frame_size;
    int rc = encodeFrame(out, false);
    if (rc >= 0) {
        slot_ = 0;
        // The encoder may still hold the frame's buffers; the next samples go into fresh ones.
        rc = av_frame_make_writable(frame_);
    }
    if (rc < 0) {
        qCritical() << "Error: encode frame failed: " << avError(rc);
        return false;
    }
    return true;
}

// Requires a successful initAvCodec. For mono pieces of 5 and 3 bytes, the first gives two samples
// and a pending byte; the second completes that sample with its first byte and adds one more, four
// samples in all.
bool Pcm2Mp3Converter::feed(const char* data, qint64 size, QByteArray& out) {
    const int slotCount = context_->frame_size * channels_;
    qint64 offset = 0;
    // An empty piece has no byte to complete the sample, so the pending byte then stays for the
    // next call.
    if (has_pending_byte_ && size > 0) {
        // Complete the sample split between two pieces of input.
        const char sample[2] = {pending_byte_, data[0]};
        has_pending_byte_ = false;
        offset = 1;
        std::memcpy(slotData(slot_), sample, 2);
        if (++slot_ == slotCount && !encodeFullFrame(out)) {
            return false;
        }
    }
    while (size - offset >= bytes_per_sample_) {
        // Limited by both the input left and the room in the frame. With 576 slots, slot_ at 500
        // and 300 samples to place, 76 fill and encode the frame and the next round places 224. A
        // full frame resets slot_, so take is at least 1 and the loop advances.
        const qint64 take =
            std::min<qint64>((size - offset) / bytes_per_sample_, slotCount - slot_);
        // Mono slots lie next to each other in a single plane, so one copy does; with more
        // channels, neighbouring slots are in different planes.
        if (channels_ == 1) {
            std::memcpy(slotData(slot_), data + offset, take * bytes_per_sample_);
        } else {
            for (qint64 i = 0; i < take; ++i) {
                std::memcpy(slotData(slot_ + static_cast<int>(i)),
                            data + offset + i * bytes_per_sample_, bytes_per_sample_);
            }
        }
        slot_ += static_cast<int>(take);
        offset += take * bytes_per_sample_;
        if (slot_ == slotCount && !encodeFullFrame(out)) {
            return false;
        }
    }
    if (offset < size) {
        pending_byte_ = data[offset];
        has_pending_byte_ = true;
    }
    return true;
}

// feed never leaves a full frame behind, so there is still a slot for the sample completed here.
// If that sample fills the frame, the padding loop has nothing to do and the frame is encoded as
// it is.
bool Pcm2Mp3Converter::finish(QByteArray& out) {
    const int slotCount = context_->frame_size * channels_;
    if (has_pending_byte_) {
        // A trailing odd byte becomes the low byte of a last, otherwise silent sample.
        const char sample[2] = {pending_byte_, 0};
        has_pending_byte_ = false;
        std::memcpy(slotData(slot_), sample, 2);
        ++slot_;
    }
    if (slot_ > 0) {
        // The last frame's unfilled positions are silence, not the previous frame's samples.
        for (int s = slot_; s < slotCount; ++s) {
            std::memset(slotData(s), 0, bytes_per_sample_);
        }
        if (!encodeFullFrame(out)) {
            return false;
        }
    }
    // Needed even when no partial frame was left, since the encoder may still hold packets for
    // earlier frames.
    const int rc = encodeFrame(out, true);
    if (rc < 0) {
        qCritical() << "Error: flushing data failed: " << avError(rc);
        return false;
    }
    return true;
}

// mp3 is appended to and not cleared first; after a failure it may already hold some packets.
bool Pcm2Mp3Converter::encodeAudioData(const QByteArray& pcm, QByteArray& mp3) {
    if (!initAvCodec()) {
        qCritical() << "Error: initialize failed.";
        return false;
    }
    if (pcm.isEmpty()) {
        return false;
    }
    return feed(pcm.constData(), pcm.size(), mp3) && finish(mp3);
}

bool Pcm2Mp3Converter::encodeAudio(const QString& pcmPath, const QString& mp3Path,
                                   const std::atomic<bool>* cancel) {
    QFile input(pcmPath);
    if (!input.open(QIODevice::ReadOnly)) {
        qDebug() << "Error: open input file error: " << pcmPath;
        return false;
    }
    // Handed over unopened: encodeFile opens it only once the input has proved not to be empty.
    ReplacingFile output(mp3Path);
    return encodeFile(input, pcmPath, output, cancel);
}

bool Pcm2Mp3Converter::encodeAudio(const FolderHandle& folder, const QString& pcmName,
                                   const QString& mp3Name, const std::atomic<bool>* cancel) {
    QFile input;
    QString error;
    if (!folder.openFile(pcmName, input, &error)) {
        qDebug() << "Error: open input file error: " << error;
        return false;
    }
    ReplacingFile output(folder, mp3Name);
    return encodeFile(input, folder.filePath(pcmName), output, cancel);
}

bool Pcm2Mp3Converter::encodeFile(QFile& input, const QString& pcmPath, ReplacingFile& output,
                                  const std::atomic<bool>* cancel) {
    TimeCostStatistics cost(QStringLiteral("Pcm convert to mp3"));
    const QString mp3Path = output.path();
    if (input.size() == 0) {
        qDebug() << "Error: empty input file: " << pcmPath;
        return false;
    }
    // Written beside the target and put in place only when complete: a failed or cut-short
    // conversion leaves no MP3 that would pass for a playable record.
    QString error;
    if (!output.open(&error)) {
        qDebug() << "Error: open output file error: " << mp3Path << error;
        return false;
    }
    if (!initAvCodec()) {
        qCritical() << "Error: initialize failed.";
        return false;
    }
    QByteArray chunk;
    QByteArray encoded;
    qint64 total = 0;
    for (;;) {
        // Checked once per piece, so a stop can wait for up to 1 MiB of PCM, about 33 s of 16 kHz
        // mono sound. Once the loop has ended, cancel is not looked at again.
        if (cancel && cancel->load()) {
            qDebug() << "conversion stopped:" << pcmPath;
            return false;
        }
        chunk = input.read(kReadChunk);
        if (chunk.isEmpty()) {
            break;
        }
        total += chunk.size();
        // feed appends, so without this the packets already written would be written again.
        encoded.clear();
        if (!feed(chunk.constData(), chunk.size(), encoded)) {
            return false;
        }
        if (!output.write(encoded)) {
            qDebug() << "Error: write output file error: " << mp3Path;
            return false;
        }
    }
    // read() returns an empty array both at the end and on an error, so the two are told apart
    // here. A zero total covers a file that had a size at the start but gave no data.
    if (input.error() != QFileDevice::NoError || total == 0) {
        qDebug() << "Error: read input file error: " << pcmPath;
        return false;
    }
    encoded.clear();
    if (!finish(encoded) || !output.write(encoded)) {
        return false;
    }
    // Comes last, after the flushed packets are written; each earlier return skips it, so the
    // target is not replaced.
    if (!output.commit(&error)) {
        qDebug() << "Error: write output file error: " << mp3Path << error;
        return false;
    }
    return true;
}
