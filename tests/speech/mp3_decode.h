/*
 * Splits an MP3 byte stream into frames, decodes them and gathers the first channel as floats for
 * tests to inspect. The parser cuts packets from the bytes, the decoder turns them into frames and
 * drain() collects those. At the end both are flushed in that order, because each may still hold
 * data.
 */
#pragma once

#include <QByteArray>
#include <QVector>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Decodes a bare MP3 stream back to samples with libavcodec's own decoder and parser: an
// independent reading of what the converter wrote.
struct DecodedMp3 {
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    QVector<float> samples;  // first channel, -1..1
};

inline DecodedMp3 decodeMp3(const QByteArray& mp3) {
    DecodedMp3 result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool good =
        codec && parser && ctx && packet && frame && avcodec_open2(ctx, codec, nullptr) >= 0;

    auto drain = [&] {
        // Any negative result ends the loop, be it a decoder that wants more input or one that has
        // nothing left.
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            result.sampleRate = frame->sample_rate;
            result.channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                float v = 0;
                // Planar formats keep each channel in its own plane, so sample i is at index i.
                // Packed ones interleave: in stereo, sample 3 of the first channel is at index 6.
                // An unknown format makes the whole result fail.
                switch (frame->format) {
                    case AV_SAMPLE_FMT_FLTP:
                    case AV_SAMPLE_FMT_FLT:
                        v = reinterpret_cast<const float*>(
                            frame->extended_data[0])[frame->format == AV_SAMPLE_FMT_FLT
                                                         ? i * result.channels
                                                         : i];
                        break;
                    case AV_SAMPLE_FMT_S16P:
                    case AV_SAMPLE_FMT_S16:
                        v = reinterpret_cast<const int16_t*>(frame->extended_data[0])
                                [frame->format == AV_SAMPLE_FMT_S16 ? i * result.channels : i] /
                            32768.0f;
                        break;
                    default:
                        good = false;
                }
                result.samples.append(v);
            }
        }
    };

    const uint8_t* data = reinterpret_cast<const uint8_t*>(mp3.constData());
    int left = mp3.size();
    while (good && left > 0) {
        // The parser takes what it can and sets a packet size only when a frame is complete; until
        // then it buffers. A packet the decoder refuses is skipped without failing the result.
        const int used = av_parser_parse2(parser, ctx, &packet->data, &packet->size, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            good = false;
            break;
        }
        data += used;
        left -= used;
        if (packet->size > 0 && avcodec_send_packet(ctx, packet) >= 0) {
            drain();
        }
    }
    if (good) {
        // Empty input makes the parser hand out the frame it still holds.
        av_parser_parse2(parser, ctx, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (packet->size > 0 && avcodec_send_packet(ctx, packet) >= 0) {
            drain();
        }
        // A null packet puts the decoder into draining, after which it takes no more input.
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    result.ok = good && !result.samples.isEmpty();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    if (parser) {
        av_parser_close(parser);
    }
    return result;
}
