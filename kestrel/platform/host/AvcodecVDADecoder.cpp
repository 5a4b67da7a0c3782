/*
 * Decodes length-prefixed H.264 units on one worker thread per session and hands the pictures to
 * the client's callback as images in host memory. Decode rewrites the units as Annex B and queues
 * them; the worker sends them to libavcodec under a numeric key, and the key on a finished picture
 * finds its frame information again, whatever order pictures come out in. Flush queues a job too
 * and waits until it has run, while Destroy drops the queue and joins the worker. The mutex guards
 * the queue, the tickets and the stop flag; the codec state belongs to the worker once it runs.
 */
#include "kestrel/platform/host/AvcodecVDADecoder.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kestrel/media/video/VDAFramework.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

using KestrelVideo::VDADecoderConfiguration;
using KestrelVideo::VDADecoderOutputCallback;
using KestrelVideo::VDAFrameInfo;
using KestrelVideo::VDAImage;
using KestrelVideo::VDAImageAttributes;

namespace {

// The statuses the platform decoder reports.
constexpr int32_t kStatusConfigurationError = -12473;
constexpr int32_t kStatusInvalidSession = -12471;
// Reaches the client only through the callback, because Decode has already returned by the time a
// unit is decoded.
constexpr int32_t kStatusDecodeFailed = -12911;
constexpr int32_t kStatusBadData = -12909;
// Frames sent whose pictures never came (a damaged stream) are given up past this many.
constexpr size_t kMaxPending = 32;

// A decoded picture in plain memory, packed 4:2:2 or planar 4:2:0. Asked for surface-backed
// pictures, the memory is the surface (the host's textures are made from it).
class HostImage final : public VDAImage {
public:
    // The pixels are copied, so the frame can be reused at once. The image starts with one
    // reference, which belongs to the caller.
    static HostImage* Make(const AVFrame* f, uint32_t format, bool surfaceBacked) {
        auto* image = new (std::nothrow) HostImage;
        if (!image) return nullptr;
        image->format_ = format;
        image->surfaceBacked_ = surfaceBacked;
        image->width_ = f->width;
        image->height_ = f->height;
        const int32_t w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (format == KestrelVideo::kPixelFormatPacked422) {
            // Two bytes per pixel over an even number of pixels, rounded up to 16: width 5 gives
            // cw = 3, 12 bytes and a stride of 16.
            image->strides_[0] = (2 * (2 * cw) + 15) & ~15;
            image->pixels_.resize(size_t(image->strides_[0]) * size_t(h));
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* ly = f->data[0] + ptrdiff_t(y) * f->linesize[0];
                // 4:2:0 has one chroma row for two luma rows, so rows 0 and 1 both read chroma row
                // 0.
                const uint8_t* lu = f->data[1] + ptrdiff_t(y / 2) * f->linesize[1];
                const uint8_t* lv = f->data[2] + ptrdiff_t(y / 2) * f->linesize[2];
                uint8_t* out = image->pixels_.data() + size_t(y) * size_t(image->strides_[0]);
                for (int32_t x = 0; x < cw; ++x) {
                    out[4 * x] = lu[x];
                    out[4 * x + 1] = ly[2 * x];
                    out[4 * x + 2] = lv[x];
                    // An odd width has no second luma sample for the last pair, so the last one is
                    // repeated: at width 5, x = 2 uses ly[4] twice.
                    out[4 * x + 3] = 2 * x + 1 < w ? ly[2 * x + 1] : ly[2 * x];
                }
            }
        } else {
            image->strides_[0] = (w + 15) & ~15;
            image->strides_[1] = image->strides_[2] = (cw + 15) & ~15;
            // The three planes share one block. At 1920x1088 luma takes 2088960 bytes and each
            // chroma plane 960 * 544 = 522240, so the third plane starts at 2611200.
            const size_t luma = size_t(image->strides_[0]) * size_t(h),
                         chroma = size_t(image->strides_[1]) * size_t(ch);
            image->pixels_.resize(luma + 2 * chroma);
            image->offsets_[1] = luma;
            image->offsets_[2] = luma + chroma;
            const int32_t rows[3] = {h, ch, ch}, widths[3] = {w, cw, cw};
            for (int p = 0; p < 3; ++p)
                for (int32_t y = 0; y < rows[p]; ++y)
                    std::memcpy(image->pixels_.data() + image->offsets_[p] + size_t(y) * size_t(image->strides_[p]),
                                f->data[p] + ptrdiff_t(y) * f->linesize[p], size_t(widths[p]));
        }
        return image;
    }
    void Retain() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        // Acquire-release order makes the other holders' writes visible to the thread that
        // deletes.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    uint32_t PixelFormat() const override { return format_; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    bool LockBaseAddress(bool) override {
        // The memory is always addressable, so locking only counts and cannot fail.
        ++locks_;
        return true;
    }
    void UnlockBaseAddress(bool) override {
        if (locks_ > 0) --locks_;
    }
    uint8_t* BaseAddress() override { return pixels_.data(); }
    int32_t BytesPerRow() const override { return strides_[0]; }
    uint8_t* BaseAddressOfPlane(int32_t plane) override {
        return plane >= 0 && plane < 3 && format_ == KestrelVideo::kPixelFormatPlanar420
                   ? pixels_.data() + offsets_[plane]
                   : nullptr;
    }
    int32_t BytesPerRowOfPlane(int32_t plane) const override {
        return plane >= 0 && plane < 3 && format_ == KestrelVideo::kPixelFormatPlanar420 ? strides_[plane] : 0;
    }
    // The handle is the image itself and adds no reference, so it is valid only while the image is
    // retained.
    void* Surface() override { return surfaceBacked_ ? this : nullptr; }

private:
    ~HostImage() = default;
    std::atomic<int32_t> refs_{1};
    std::atomic<int32_t> locks_{0};
    uint32_t format_ = 0;
    bool surfaceBacked_ = false;
    int32_t width_ = 0, height_ = 0;
    int32_t strides_[3] = {};
    size_t offsets_[3] = {};
    std::vector<uint8_t> pixels_;
};

}  // namespace

struct KestrelVideo::VDADecoderSession {
    enum class Kind { kUnit, kEmit, kDiscard };
    struct Job {
        Kind kind;
        std::vector<uint8_t> bytes;
        VDAFrameInfo info;
        uint64_t ticket;
    };

    VDADecoderOutputCallback callback = nullptr;
    void* context = nullptr;
    uint32_t pixelFormat = kPixelFormatPlanar420;
    bool surfaceBacked = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> parameterSets;  // Annex B, sent before the first unit
    bool parameterSetsSent = false;
    int32_t nalLengthSize = 4;

    std::mutex mutex;
    std::condition_variable wake, done;
    std::deque<Job> jobs;
    uint64_t issued = 0, finished = 0;
    bool stop = false;
    std::thread worker;

    // Frame information of the units sent whose pictures have not come, by the key given to
    // the decoder as the unit's time.
    std::map<int64_t, VDAFrameInfo> pending;
    int64_t nextKey = 1;

    // The worker must be joined, or never started, before this runs: it uses the codec freed here,
    // and destroying a joinable std::thread ends the program.
    ~VDADecoderSession() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    bool Open() {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!decoder) return false;
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame) return false;
        // Pictures come at their coded size: the crop travels in the frame information.
        codec->apply_cropping = 0;
        codec->thread_count = 1;
        return avcodec_open2(codec, decoder, nullptr) == 0;
    }

    // Waits until every job up to the ticket has run.
    uint64_t Enqueue(Job job) {
        std::unique_lock<std::mutex> hold(mutex);
        // Numbered and queued under one lock, so ticket order is queue order.
        job.ticket = ++issued;
        const uint64_t ticket = job.ticket;
        // The units waiting are dropped with the pictures in the decoder; their tickets are
        // done once the discard is.
        if (job.kind == Kind::kDiscard) jobs.clear();
        jobs.push_back(std::move(job));
        wake.notify_one();
        return ticket;
    }
    // A ticket can be passed without its own job running: with 5 to 7 waiting, a discard numbered
    // 8 removes them and finished goes from 4 to 8, which also releases a waiter for 6.
    void WaitFor(uint64_t ticket) {
        std::unique_lock<std::mutex> hold(mutex);
        done.wait(hold, [&] { return finished >= ticket; });
    }

    // The mutex is not held while a job runs, so the callback may queue more units through Decode.
    // It must not call Flush or Destroy, which would wait for this same thread.
    void Run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return stop || !jobs.empty(); });
                if (stop && jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            switch (job.kind) {
                case Kind::kUnit:
                    DecodeUnit(job);
                    break;
                case Kind::kEmit:
                    Drain();
                    break;
                case Kind::kDiscard:
                    avcodec_flush_buffers(codec);
                    // Units forgotten here get no callback.
                    pending.clear();
                    break;
            }
            std::lock_guard<std::mutex> hold(mutex);
            finished = job.ticket > finished ? job.ticket : finished;
            done.notify_all();
        }
    }

    void DecodeUnit(const Job& job) {
        const int64_t key = nextKey++;
        pending[key] = job.info;
        std::vector<uint8_t> bytes;
        if (!parameterSetsSent) {
            bytes = parameterSets;
            parameterSetsSent = true;
        }
        bytes.insert(bytes.end(), job.bytes.begin(), job.bytes.end());
        if (av_new_packet(packet, static_cast<int>(bytes.size())) != 0) {
            Fail(key);
            return;
        }
        std::memcpy(packet->data, bytes.data(), bytes.size());
        // libavcodec carries the pts through reordering to the picture, which makes it the link
        // back to pending.
        packet->pts = key;
        packet->dts = AV_NOPTS_VALUE;
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        // Damaged data is concealed by the decoder; a unit it will not take has no picture.
        if (sent < 0 && sent != AVERROR(EAGAIN)) Fail(key);
        // Taking out finished pictures now keeps room for the next packet. If 33 units are then
        // still without a picture, the one with the lowest key, which is the oldest, is reported
        // as failed, so a damaged stream cannot grow the map without bound.
        Receive();
        while (pending.size() > kMaxPending) Fail(pending.begin()->first);
    }

    void Drain() {
        avcodec_send_packet(codec, nullptr);
        Receive();
        // What is still waiting never becomes a picture.
        while (!pending.empty()) Fail(pending.begin()->first);
        // After the null packet the decoder refuses input until it is flushed; without this the
        // units after an emit would fail.
        avcodec_flush_buffers(codec);
    }

    void Fail(int64_t key) {
        auto at = pending.find(key);
        if (at == pending.end()) return;
        const VDAFrameInfo info = at->second;
        // Erased before the callback, so that a unit is reported only once; info is a copy because
        // the entry is gone by then.
        pending.erase(at);
        callback(context, &info, kStatusDecodeFailed, 0, nullptr);
    }

    void Receive() {
        while (avcodec_receive_frame(codec, frame) == 0) {
            const int64_t key = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            auto at = pending.find(key);
            // A picture whose unit was already given up has no entry; it is dropped, since its
            // failure has been reported.
            if (at == pending.end()) {
                av_frame_unref(frame);
                continue;
            }
            const VDAFrameInfo info = at->second;
            pending.erase(at);
            const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
            VDAImage* image = planar420 ? HostImage::Make(frame, pixelFormat, surfaceBacked) : nullptr;
            av_frame_unref(frame);
            callback(context, &info, image ? 0 : kStatusDecodeFailed, 0, image);
            // Gives up the reference from Make; a callback that keeps the image must Retain it
            // before returning.
            if (image) image->Release();
        }
    }
};

namespace {

using KestrelVideo::VDADecoderSession;

// The parameter sets of an AVC configuration record as Annex B units; false for a damaged
// record.
bool ParameterSetsOf(const std::vector<uint8_t>& record, std::vector<uint8_t>* out, int32_t* nalLengthSize) {
    if (record.size() < 7 || record[0] != 1) return false;
    *nalLengthSize = (record[4] & 3) + 1;
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        // A record may end after the first list; it then has no second one and is still accepted.
        if (at >= record.size()) return list == 1;
        // The first count shares its byte with other bits, so 0xE1 gives 1; the second uses the
        // whole byte.
        const int32_t count = list == 0 ? record[at] & 0x1F : record[at];
        ++at;
        for (int32_t i = 0; i < count; ++i) {
            if (at + 2 > record.size()) return false;
            // The length is big-endian: 00 19 is 25 bytes.
            const size_t length = size_t(record[at] << 8 | record[at + 1]);
            at += 2;
            if (length == 0 || at + length > record.size()) return false;
            out->insert(out->end(), {0, 0, 0, 1});
            out->insert(out->end(), record.begin() + ptrdiff_t(at), record.begin() + ptrdiff_t(at + length));
            at += length;
        }
    }
    return true;
}

int32_t Create(const VDADecoderConfiguration* configuration, const VDAImageAttributes* attributes,
               VDADecoderOutputCallback callback, void* context, VDADecoderSession** out) {
    if (!configuration || !callback || !out) return kStatusConfigurationError;
    *out = nullptr;
    if (configuration->format != KestrelVideo::kFormatAvc1) return kStatusConfigurationError;
    auto* session = new (std::nothrow) VDADecoderSession;
    if (!session) return kStatusConfigurationError;
    if (!ParameterSetsOf(configuration->avcC, &session->parameterSets, &session->nalLengthSize) || !session->Open()) {
        // No worker runs yet, so deleting the session is enough.
        delete session;
        return kStatusConfigurationError;
    }
    session->callback = callback;
    session->context = context;
    session->pixelFormat = attributes ? attributes->pixelFormat : KestrelVideo::kPixelFormatPlanar420;
    session->surfaceBacked = attributes && attributes->surfaceBacked;
    if (session->pixelFormat != KestrelVideo::kPixelFormatPacked422 &&
        session->pixelFormat != KestrelVideo::kPixelFormatPlanar420) {
        delete session;
        return kStatusConfigurationError;
    }
    // Started last, because the worker reads the fields set above without taking the mutex.
    session->worker = std::thread([session] { session->Run(); });
    *out = session;
    return 0;
}

// A result of 0 means only that the units were queued; how decoding went comes through the
// callback. The bytes and the frame information are copied into the job, so the caller may reuse
// both.
int32_t Decode(VDADecoderSession* session, uint32_t, const uint8_t* data, int32_t length, const VDAFrameInfo* info) {
    if (!session) return kStatusInvalidSession;
    if (!data || length <= 0 || !info) return kStatusBadData;
    const int32_t nalLengthSize = session->nalLengthSize;
    // Length-prefixed units into Annex B; a unit running past the access unit is refused.
    VDADecoderSession::Job job{VDADecoderSession::Kind::kUnit, {}, *info, 0};
    job.bytes.reserve(size_t(length) + 16);
    int32_t at = 0;
    while (at < length) {
        if (length - at < nalLengthSize) return kStatusBadData;
        uint32_t unit = 0;
        // With 4-byte prefixes, 00 00 00 02 65 88 gives unit = 2 and is rewritten as 00 00 00 01
        // 65 88.
        for (int32_t i = 0; i < nalLengthSize; ++i) unit = unit << 8 | data[at + i];
        at += nalLengthSize;
        // Comparing with the bytes left, before at moves, keeps a huge prefix such as FF FF FF FF
        // from overflowing at. One bad unit refuses the whole call, as nothing has been queued
        // yet.
        if (unit == 0 || unit > uint32_t(length - at)) return kStatusBadData;
        job.bytes.insert(job.bytes.end(), {0, 0, 0, 1});
        job.bytes.insert(job.bytes.end(), data + at, data + at + unit);
        at += int32_t(unit);
    }
    session->Enqueue(std::move(job));
    return 0;
}

// The job goes behind the waiting units, so an emit decodes them and makes their callbacks before
// this returns. Flags other than exactly kVDAFlushEmit discard instead.
int32_t Flush(VDADecoderSession* session, uint32_t flags) {
    if (!session) return kStatusInvalidSession;
    const auto kind =
        flags == KestrelVideo::kVDAFlushEmit ? VDADecoderSession::Kind::kEmit : VDADecoderSession::Kind::kDiscard;
    session->WaitFor(session->Enqueue({kind, {}, {}, 0}));
    return 0;
}

int32_t Destroy(VDADecoderSession* session) {
    if (!session) return kStatusInvalidSession;
    {
        std::lock_guard<std::mutex> hold(session->mutex);
        // Set under the mutex, so the worker cannot miss the wake between testing stop and going
        // to sleep.
        session->stop = true;
        session->jobs.clear();
        session->wake.notify_one();
    }
    // Must finish before the delete, as the worker still uses the session; a job already in hand
    // is completed and may still make callbacks.
    if (session->worker.joinable()) session->worker.join();
    delete session;
    return 0;
}

const KestrelVideo::VDAFunctions kFunctions = {Create, Decode, Flush, Destroy};

}  // namespace

// The table has static storage, so its address stays valid after this returns.
void InstallAvcodecVDADecoder() { KestrelVideo::InstallVDAFunctions(&kFunctions); }
