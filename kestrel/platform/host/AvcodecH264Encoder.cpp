/*
 * Compresses camera pictures to H.264 with libx264 and writes them as Annex B units into a FIFO it
 * is given. Open fixes size, rate and profile once; Encode then converts each RGB picture to
 * planar 4:2:0, copies it into one reused frame, sends it and drains the packets that are ready.
 * Finish flushes the encoder and must be the last call before destruction, as no picture is
 * accepted after it.
 */
#include "kestrel/platform/host/AvcodecH264Encoder.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kestrel/media/video/EncoderOutputFifo.h"
#include "kestrel/media/video/H264EncoderKit.h"
#include "kestrel/media/yuv/ColorConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using KestrelVideo::EncoderOutputFifo;
using KestrelVideo::H264EncoderSettings;

class AvcodecH264Encoder final : public KestrelVideo::H264KitEncoder {
public:
    explicit AvcodecH264Encoder(EncoderOutputFifo* out) : out_(out) {}

    bool Open(const H264EncoderSettings& s) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return false;
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!context_ || !frame_ || !packet_) return false;
        width_ = s.width;
        height_ = s.height;
        context_->width = s.width;
        context_->height = s.height;
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        // Rounds to whole frames per second: 29.97 becomes 30 and anything under 1 becomes 1, so
        // the time base never has a zero denominator.
        const int fps = s.frameRate >= 1 ? int(s.frameRate + 0.5f) : 1;
        context_->time_base = AVRational{1, fps};
        context_->framerate = AVRational{fps, 1};
        context_->gop_size = s.keyFrameInterval;
        // With the minimum equal to the maximum and scene cuts switched off below, key frames come
        // at a fixed interval.
        context_->keyint_min = s.keyFrameInterval;
        context_->max_b_frames = 0;
        context_->thread_count = 1;
        context_->profile = s.profile == 100  ? FF_PROFILE_H264_HIGH
                            : s.profile == 77 ? FF_PROFILE_H264_MAIN
                                              : FF_PROFILE_H264_BASELINE;
        context_->level = s.level;
        av_opt_set(context_->priv_data, "profile",
                   s.profile == 100  ? "high"
                   : s.profile == 77 ? "main"
                                     : "baseline",
                   0);
        // Each picture out as it goes in, in one slice.
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        std::string params = "sliced-threads=0:slices=1:scenecut=0";
        if (s.rateControl == H264EncoderSettings::kConstantQuantiser) {
            av_opt_set_int(context_->priv_data, "qp", s.qp, 0);
        } else {
            context_->bit_rate = s.bitRate;
            context_->rc_max_rate = s.bitRate;
            // The buffer equals one second at the target rate, which limits how far a costly
            // picture can overshoot.
            context_->rc_buffer_size = s.bitRate;
        }
        av_opt_set(context_->priv_data, "x264-params", params.c_str(), 0);
        if (avcodec_open2(context_, codec, nullptr) != 0) return false;
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = s.width;
        frame_->height = s.height;
        return av_frame_get_buffer(frame_, 32) == 0;
    }

    ~AvcodecH264Encoder() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    bool Encode(const uint8_t* firstRow, int32_t stride, uint32_t layout) override {
        // The encoder may still hold a reference to the last picture's buffer; making the frame
        // writable gives it a buffer of its own before the pixels are overwritten.
        if (!firstRow || av_frame_make_writable(frame_) != 0) return false;
        const int32_t bytes = layout == KestrelVideo::kPixelsBGRA ? 4 : 3;
        const int32_t rowBytes = stride < 0 ? -stride : stride;
        if (rowBytes < width_ * bytes) return false;
        // The converter reads an image whose rows may run upwards in memory.
        const uint8_t* top = stride < 0 ? firstRow + ptrdiff_t(stride) * (height_ - 1) : firstRow;
        // For a negative stride, top is the lowest address: with stride -2560 and 480 rows it lies
        // 2560 * 479 = 1226240 bytes before firstRow.
        codecs::InputImage image{bytes == 4 ? codecs::InputImage::kPixels32 : codecs::InputImage::kPixels24,
                                 width_,
                                 uint32_t(height_),
                                 stride < 0 ? 1u : 0u,
                                 uint32_t(rowBytes),
                                 top};
        y_.resize(size_t(width_) * height_);
        u_.resize(size_t(width_ / 2) * (height_ / 2));
        v_.resize(u_.size());
        const codecs::PlaneSet planes{y_.data(), u_.data(), v_.data(), nullptr};
        if (bytes == 4)
            codecs::ConvertRGB32ToYUV420(nullptr, &image, width_, height_, planes);
        else
            codecs::ConvertRGBToYUV420(nullptr, &image, width_, height_, planes);
        // Copied row by row, since linesize may be wider than the picture.
        for (int32_t r = 0; r < height_; ++r)
            std::memcpy(frame_->data[0] + ptrdiff_t(r) * frame_->linesize[0], y_.data() + size_t(r) * width_,
                        size_t(width_));
        for (int32_t r = 0; r < height_ / 2; ++r) {
            std::memcpy(frame_->data[1] + ptrdiff_t(r) * frame_->linesize[1], u_.data() + size_t(r) * (width_ / 2),
                        size_t(width_ / 2));
            std::memcpy(frame_->data[2] + ptrdiff_t(r) * frame_->linesize[2], v_.data() + size_t(r) * (width_ / 2),
                        size_t(width_ / 2));
        }
        // Counts pictures in units of the time base: at 30 frames per second a pts of 45 is 1.5
        // seconds.
        frame_->pts = pts_++;
        if (avcodec_send_frame(context_, frame_) < 0) return false;
        return Drain();
    }

    void Finish() override {
        avcodec_send_frame(context_, nullptr);
        Drain();
    }

private:
    // Every packet ready, each unit behind a 4-byte start code.
    bool Drain() {
        bool ok = true;
        while (avcodec_receive_packet(context_, packet_) == 0) {
            // The call stands before ok so that a failed write does not stop later packets from
            // being written.
            ok = WriteUnits(packet_->data, size_t(packet_->size)) && ok;
            av_packet_unref(packet_);
        }
        return ok;
    }

    bool WriteUnits(const uint8_t* d, size_t n) {
        static const uint8_t kStartCode[4] = {0, 0, 0, 1};
        size_t i = 0;
        auto nextCode = [&](size_t from, size_t* length) {
            for (size_t k = from; k + 3 <= n; ++k)
                if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
                    *length = 3;
                    return k;
                }
            *length = 0;
            return n;
        };
        size_t length = 0;
        i = nextCode(0, &length);
        bool ok = true;
        while (i < n) {
            const size_t begin = i + length;
            size_t nextLength = 0;
            const size_t next = nextCode(begin, &nextLength);
            // The search finds the last three bytes of a 4-byte start code, so its first zero is
            // left on the unit before it and is trimmed. In 00 00 00 01 67 AA 00 00 00 01 68 the
            // first unit begins at 4, the next code is found at 7, and trimming moves the end to
            // 6, leaving 67 AA. The last unit has no code after it and is kept whole.
            size_t end = next;
            while (end > begin && d[end - 1] == 0 && next < n) --end;
            if (end > begin) {
                const uint32_t unit = uint32_t(end - begin);
                // Space is checked for code and unit together, so a full FIFO does not receive a
                // start code alone: a 2-byte unit needs 6 bytes free. A unit that does not fit is
                // left out, later ones are still tried, and the result is false.
                ok = out_->FreeSpace() >= unit + 4 && out_->Write(kStartCode, 4) == 4 &&
                     out_->Write(d + begin, unit) == unit && ok;
            }
            i = next;
            length = nextLength;
        }
        return ok;
    }

    // Not owned; it must outlive the encoder.
    EncoderOutputFifo* out_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int64_t pts_ = 0;
    std::vector<uint8_t> y_, u_, v_;
};

KestrelVideo::H264KitEncoder* Create(const H264EncoderSettings& settings, void* (*)(const char*),
                                     EncoderOutputFifo* output) {
    auto* encoder = new (std::nothrow) AvcodecH264Encoder(output);
    if (encoder && !encoder->Open(settings)) {
        delete encoder;
        return nullptr;
    }
    return encoder;
}

}  // namespace

void InstallAvcodecH264Encoder()
{
    // The encoder's statistics at every close are no news to a user; its errors still are.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level(AV_LOG_ERROR);
    KestrelVideo::InstallH264EncoderKit(Create);
}
