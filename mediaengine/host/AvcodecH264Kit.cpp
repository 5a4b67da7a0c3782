// The engine's H.264 codec on libavcodec.
#include <cstring>
#include <new>
#include <thread>

#include "mediaengine/decode/H264CodecKit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace {

// Configuration records larger than this come only from damaged input.
constexpr int32_t kMaxRecordBytes = 1 << 16;

class AvcodecH264Kit final : public H264CodecKit {
public:
    AvcodecH264Kit() : frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}
    ~AvcodecH264Kit() override {
        Close();
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    bool Ready() const { return frame_ && packet_; }

    bool Configure(const uint8_t* record, int32_t length) override {
        if (!record || length < 7 || length > kMaxRecordBytes || record[0] != 1) return false;
        Close();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return false;
        context_ = avcodec_alloc_context3(codec);
        if (!context_) return false;
        context_->extradata = static_cast<uint8_t*>(av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context_->extradata) return Fail();
        std::memcpy(context_->extradata, record, size_t(length));
        context_->extradata_size = length;
        const unsigned cores = std::thread::hardware_concurrency();
        context_->thread_count = int(cores > 4 ? 4 : cores ? cores : 1);
        // Slices in parallel: no frames of delay beyond the stream's own reordering.
        context_->thread_type = FF_THREAD_SLICE;
        // The decoder cuts the cropping window itself: libavcodec would keep a left edge that
        // breaks its plane alignment.
        context_->apply_cropping = 0;
        if (avcodec_open2(context_, codec, nullptr) != 0) return Fail();
        return true;
    }

    bool Decode(const uint8_t* data, int32_t length, media::TimeStamp time) override {
        if (!context_) return true;  // nothing to decode with until a configuration comes
        if (!data || length <= 0) return true;
        if (av_new_packet(packet_, length) != 0) return false;
        std::memcpy(packet_->data, data, size_t(length));
        packet_->pts = time;
        packet_->dts = AV_NOPTS_VALUE;
        const int sent = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        return sent != AVERROR(ENOMEM);
    }

    void Drain() override {
        if (context_) avcodec_send_packet(context_, nullptr);
    }

    bool NextPicture(H264CodecPicture& picture) override {
        if (!context_) return false;
        for (;;) {
            av_frame_unref(frame_);
            const int got = avcodec_receive_frame(context_, frame_);
            if (got == AVERROR_EOF) {
                // Drained: the next packet starts afresh.
                avcodec_flush_buffers(context_);
                return false;
            }
            if (got < 0) return false;
            // 4:2:2, 4:4:4 and deep pictures have no place in a 4:2:0 picture.
            if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) continue;
            picture.time = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
            picture.width = frame_->width;
            picture.height = frame_->height;
            // libavcodec checked the window against the picture (a bad one comes as none).
            picture.cropLeft = int32_t(frame_->crop_left);
            picture.cropTop = int32_t(frame_->crop_top);
            picture.cropRight = int32_t(frame_->crop_right);
            picture.cropBottom = int32_t(frame_->crop_bottom);
            for (int p = 0; p < 3; ++p) {
                picture.planes[p] = frame_->data[p];
                picture.strides[p] = frame_->linesize[p];
            }
            picture.fullRange = frame_->format == AV_PIX_FMT_YUVJ420P || frame_->color_range == AVCOL_RANGE_JPEG;
            // libavcodec numbers colour spaces as the stream's matrix_coefficients do.
            picture.matrixCoefficients = int32_t(frame_->colorspace);
            return true;
        }
    }

    void Flush() override {
        if (context_) avcodec_flush_buffers(context_);
    }

private:
    bool Fail() {
        Close();
        return false;
    }
    void Close() { avcodec_free_context(&context_); }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_;
    AVPacket* packet_;
};

}  // namespace

H264CodecKit* CreateH264CodecKit() {
    auto* kit = new (std::nothrow) AvcodecH264Kit;
    if (kit && !kit->Ready()) {
        delete kit;
        return nullptr;
    }
    return kit;
}
