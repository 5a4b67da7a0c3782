/*
 * Turns Annex B bytes into 4:2:0 pictures through libavcodec. Push only collects bytes; attaching
 * a time, asking for the held bytes or pushing an empty length sends the collection as one packet.
 * Finished pictures go straight into a queue, which NextPicture empties one at a time. A time must
 * be attached before the bytes it belongs to, since a new time first sends what was gathered under
 * the old one.
 */
#include "kestrel/platform/host/AvcodecH264Decoder.h"

#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <vector>

#include "kestrel/media/video/H264DecoderKit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using KestrelVideo::H264KitPicture;

class AvcodecH264Decoder final : public KestrelVideo::H264KitDecoder {
public:
    bool Open() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return false;
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!context_ || !frame_ || !packet_) return false;
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may answer 0 when the count is unknown, which becomes one thread;
        // 12 cores become 8.
        context_->thread_count = static_cast<int>(cores > 8 ? 8 : cores ? cores : 1);
        // Slices decode in parallel without adding frames of delay.
        context_->thread_type = FF_THREAD_SLICE;
        return avcodec_open2(context_, codec, nullptr) == 0;
    }

    ~AvcodecH264Decoder() override {
        DropDecoded();
        // Open may have stopped half way; libavcodec's free functions accept pointers that are
        // still null.
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    void Reset() override {
        Flush();
        // error_ is cleared here alone; Flush by itself leaves it standing.
        error_ = false;
    }

    int32_t Push(const uint8_t* data, int32_t length) override {
        if (length <= 0) {
            SendPending();
            if (sent_) {
                // A null packet makes the decoder hand over the pictures it keeps for reordering;
                // after it no packet is accepted until the buffers are flushed.
                avcodec_send_packet(context_, nullptr);
                ReceiveAll();
                // Every held picture is out: the next bytes start a fresh stream.
                Restart();
            }
            return 0;
        }
        pending_.insert(pending_.end(), data, data + length);
        return length;
    }

    void AttachTime(int32_t time) override {
        // Must come before the new time is stored, or the bytes already gathered would be stamped
        // with it.
        SendPending();
        time_ = time;
    }

    void DecodeHeld() override { SendPending(); }

    bool NextPicture(H264KitPicture* picture) override {
        // The planes handed out point into frame_, so they stay valid only until the next call,
        // which releases them here first.
        av_frame_unref(frame_);
        if (decoded_.empty()) return false;
        AVFrame* next = decoded_.front();
        decoded_.pop_front();
        av_frame_move_ref(frame_, next);
        av_frame_free(&next);
        if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
            error_ = true;  // 4:2:2, 4:4:4 and deep pictures are not shown
            return false;
        }
        picture->time =
            static_cast<int32_t>(frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp);
        picture->width = frame_->width;
        picture->height = frame_->height;
        for (int p = 0; p < 3; ++p) {
            picture->planes[p] = frame_->data[p];
            picture->strides[p] = frame_->linesize[p];
        }
        picture->display = true;
        return true;
    }

    bool InErrorState() override { return error_; }

    void Flush() override {
        pending_.clear();
        DropDecoded();
        Restart();
    }

    int32_t PictureBufferSize() override {
        // What the decoder holds back for reordering, plus the picture being decoded.
        return context_ && sent_ ? context_->has_b_frames + 1 : 0;
    }

    void ApplySetting(int32_t, int32_t) override {}

private:
    void Restart() {
        if (context_) avcodec_flush_buffers(context_);
        sent_ = false;
    }

    void DropDecoded() {
        // f is a copy of the queue's pointer, so the queue holds dangling pointers until it is
        // cleared.
        for (AVFrame* f : decoded_) av_frame_free(&f);
        decoded_.clear();
    }

    // Pictures are taken from the decoder as soon as they are ready, so that it never refuses
    // a packet for want of room.
    void ReceiveAll() {
        for (;;) {
            AVFrame* f = av_frame_alloc();
            if (!f) {
                error_ = true;
                return;
            }
            // A negative answer also means "needs more input" or "drained", so it ends the loop
            // without setting error_.
            if (avcodec_receive_frame(context_, f) < 0) {
                av_frame_free(&f);
                return;
            }
            decoded_.push_back(f);
        }
    }

    void SendPending() {
        if (pending_.empty()) return;
        // av_new_packet adds the zeroed padding that libavcodec's readers may run into past the
        // data, which pending_'s own memory does not have.
        if (av_new_packet(packet_, static_cast<int>(pending_.size())) == 0) {
            std::memcpy(packet_->data, pending_.data(), pending_.size());
            packet_->pts = time_;
            packet_->dts = AV_NOPTS_VALUE;
            // Damaged data is concealed by the decoder; only exhausted memory stops it.
            if (avcodec_send_packet(context_, packet_) == AVERROR(ENOMEM)) error_ = true;
            av_packet_unref(packet_);
            sent_ = true;
            ReceiveAll();
        }
        pending_.clear();
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> pending_;
    std::deque<AVFrame*> decoded_;
    int32_t time_ = 0;
    bool sent_ = false;
    bool error_ = false;
};

}  // namespace

KestrelVideo::H264KitDecoder* CreateAvcodecH264Decoder() {
    auto* decoder = new (std::nothrow) AvcodecH264Decoder;
    if (decoder && !decoder->Open()) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

void InstallAvcodecH264Decoder() { KestrelVideo::InstallH264DecoderKit(CreateAvcodecH264Decoder); }
