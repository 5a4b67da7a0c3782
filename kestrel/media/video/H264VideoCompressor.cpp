/*
 * Encodes camera pictures to H.264 on a thread of its own and wraps the result in FLV video
 * messages. Poll leaves the newest picture and the requested settings under lock_ and takes back
 * at most one message; Run picks them up, encodes into fifo_ and lets Packetize cut the bytes into
 * messages for output_. configState_ links the two sides: Poll moves it from kSteady to
 * kRequested, Reconfigure through kReconfiguring to kReconfigured, and Poll back to kSteady. The
 * thread pauses while two messages wait, until Poll has emptied the queue.
 */
#include "kestrel/media/video/H264VideoCompressor.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "kestrel/media/video/EncoderOutputFifo.h"
#include "kestrel/media/video/H264EncoderKit.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace KestrelVideo {

namespace {

constexpr uint8_t kVideoMessage = 9;
constexpr int32_t kStatusMessage = 0;
constexpr int32_t kStatusNone = 100;
constexpr uint8_t kUnitIdr = 5, kUnitSlice = 1, kUnitSps = 7, kUnitPps = 8;
// FLV AVC video: codec 7, the packet type, a composition time of 0.
constexpr uint8_t kSequenceHeaderStart[5] = {0x17, 0, 0, 0, 0};
// The upper half of the first byte, the frame type, is left 0 until the slice is known. Packetize
// then ORs it in: 0x17 for a key frame, 0x27 for an inter frame.
constexpr uint8_t kFrameStart[5] = {7, 1, 0, 0, 0};
constexpr uint8_t kKeyFrame = 0x10, kInterFrame = 0x20;
// The most bytes per second whose bit rate an int32 holds.
constexpr int32_t kMaxBandwidth = INT32_MAX / 8;

// The first start code at or after `from`: its position, and its length in *codeLength.
size_t FindStartCode(const uint8_t* d, size_t n, size_t from, size_t* codeLength) {
    for (size_t i = from; i + 3 <= n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0) continue;
        if (d[i + 2] == 1) {
            *codeLength = 3;
            return i;
        }
        // The scan goes left to right, so a four-byte code is found at its first zero and not as a
        // three-byte code one position later.
        if (i + 4 <= n && d[i + 2] == 0 && d[i + 3] == 1) {
            *codeLength = 4;
            return i;
        }
    }
    *codeLength = 0;
    // No start code: the position equals the size and the length is 0, so the last unit runs to
    // the end of the data.
    return n;
}

void AppendBigEndian32(RtmpMessage* m, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    m->Append(b, 4);
}

}  // namespace

H264VideoCompressor::H264VideoCompressor(std::function<int64_t()> clock) : clock_(std::move(clock)) {
    // If this yields null, Poll returns before starting the thread, so Run and Reconfigure may use
    // fifo_ unchecked.
    fifo_ = EncoderOutputFifo::Create(kRingSize, kReserve, 1);
}

H264VideoCompressor::~H264VideoCompressor() {
    // Set before the signal, so a thread woken from its endless wait sees it and leaves. The
    // thread has to end before the encoder, the ring and the partial message go, as it uses them
    // without a lock; the encoder finishes before the ring it writes to is destroyed.
    stop_ = true;
    wait_.Signal();
    if (thread_.IsRunning()) thread_.StopAndWait(2000);
    if (encoder_) {
        encoder_->Finish();
        delete encoder_;
    }
    if (fifo_) fifo_->Destroy();
    delete frame_;
    DropOutput();
}

void H264VideoCompressor::DropOutput() {
    CriticalSectionLock hold(lock_);
    for (RtmpMessage* m : output_) delete m;
    output_.clear();
}

// The queue owns the message from here on, until Poll passes it to its caller or DropOutput
// deletes it.
void H264VideoCompressor::Queue(RtmpMessage* message) {
    CriticalSectionLock hold(lock_);
    output_.push_back(message);
}

bool H264VideoCompressor::HasOutput() {
    CriticalSectionLock hold(lock_);
    return !output_.empty();
}

H264VideoCompressor::Settings H264VideoCompressor::Applied() {
    CriticalSectionLock hold(lock_);
    return applied_;
}

// Returns a message that the caller then owns, or null with kStatusNone. The picture of this call
// is encoded later on the thread, so a returned message stems from earlier pictures.
RtmpMessage* H264VideoCompressor::Poll(const CameraFrame& frame, int32_t* status) {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    // 1. Settings the thread applied go back to the camera once.
    if (configState_ == kReconfigured) {
        if (frame.applied) {
            CriticalSectionLock hold(lock_);
            frame.applied->width = applied_.width;
            frame.applied->height = applied_.height;
            frame.applied->frameRate = applied_.frameRate;
            frame.applied->settings.keyFrameInterval = applied_.keyFrameInterval;
            frame.applied->settings.bandwidth = applied_.bandwidth;
            frame.applied->settings.quality = applied_.quality;
            frame.applied->settings.profile = applied_.profile;
            frame.applied->settings.level = applied_.level;
        }
        // Reached even when the caller gave no place for the applied values; they are then not
        // offered again.
        configState_ = kSteady;
    }
    // 2. A request that differs from the one configured for starts a reconfiguration. (The
    // applied values may differ from the request, a quality for instance being rounded to a
    // quantiser; comparing with them would reconfigure on every picture of a caller that does
    // not take the reported values.)
    Settings request;
    request.width = frame.width;
    request.height = frame.height;
    request.frameRate = frame.frameRate;
    if (frame.settings) {
        request.keyFrameInterval = frame.settings->keyFrameInterval;
        request.bandwidth = frame.settings->bandwidth;
        request.quality = frame.settings->quality;
        request.profile = frame.settings->profile;
        request.level = frame.settings->level;
    }
    {
        CriticalSectionLock hold(lock_);
        requested_ = request;
        // During a reconfiguration a new request only updates requested_. configuredFor_ keeps the
        // old one, so the first Poll after the return to kSteady still notices the difference.
        if (configState_ == kSteady && (!everConfigured_ || !(request == configuredFor_))) {
            configuredFor_ = request;
            everConfigured_ = true;
            configState_ = kRequested;
        }
    }
    // 3.
    if (!fifo_) {
        *status = kStatusNone;
        return nullptr;
    }
    // The camera's latest picture, for the thread.
    const int32_t bytes = frame.pixelFormat == 4 ? 4 : 3;
    // The size limit bounds the copy: 4096 x 4096 x 4 is 67,108,864 bytes. A picture outside it is
    // not copied, but finished messages are still handed out.
    if (frame.pixels && frame.width > 0 && frame.height > 0 && frame.width <= 4096 && frame.height <= 4096) {
        CriticalSectionLock hold(lock_);
        // Rows are taken as packed without padding: 640 x 480 at 3 bytes is 921,600 bytes. A
        // picture the thread has not fetched yet is overwritten, so only the newest is encoded.
        picture_.assign(frame.pixels, frame.pixels + size_t(frame.width) * size_t(frame.height) * size_t(bytes));
        pictureWidth_ = frame.width;
        pictureHeight_ = frame.height;
        pictureBytes_ = bytes;
        ++pictureCount_;
    }
    // 4.
    if (!thread_.IsRunning()) thread_.Start(ThreadProc, this, 0, "H264 camera encoder");
    // 5, 6.
    RtmpMessage* message = nullptr;
    bool empty;
    {
        CriticalSectionLock hold(lock_);
        if (!output_.empty()) {
            message = output_.front();
            output_.pop_front();
        }
        empty = output_.empty();
    }
    *status = message ? kStatusMessage : kStatusNone;
    // The thread is woken when the queue is empty, not at the first free place: with two messages
    // waiting, the second Poll wakes it. Run checks the queue again after each wake, so an extra
    // signal does no harm.
    if (empty) wait_.Signal();
    return message;
}

void H264VideoCompressor::ThreadProc(void* self) { static_cast<H264VideoCompressor*>(self)->Run(); }

// A positive bandwidth wins over quality; with neither, the default bit rate applies. Zero or
// negative frame rates and key frame intervals leave the profile's defaults in place.
void H264VideoCompressor::EncoderSettingsFor(const Settings& r, int32_t width, int32_t height, H264EncoderSettings* s) {
    *s = H264DefaultEncoderSettings(r.profile);
    s->profile = r.profile;
    s->level = r.level;
    s->width = width;
    s->height = height;
    if (r.frameRate > 0) s->frameRate = r.frameRate;
    if (r.keyFrameInterval > 0) s->keyFrameInterval = r.keyFrameInterval;
    if (r.bandwidth > 0) {
        // The bandwidth is in bytes per second. The cap is 268,435,455, and eight times that,
        // 2,147,483,640, still fits an int32.
        s->rateControl = H264EncoderSettings::kConstantBitRate;
        // A script may ask for any bandwidth; the bit rate saturates rather than wrapping.
        s->bitRate = std::min(r.bandwidth, kMaxBandwidth) * 8;
    } else if (r.quality > 0) {
        s->rateControl = H264EncoderSettings::kConstantQuantiser;
        // Quality 100 gives quantiser 25 and quality 1 gives 49. The division rounds down: 82
        // gives 18 / 4 + 25 = 29, the same as 84.
        s->qp = (100 - r.quality) / 4 + 25;
    } else {
        s->rateControl = H264EncoderSettings::kConstantBitRate;
        s->bitRate = kDefaultBitRate;
    }
}

// Runs on the encoder thread, so encoder_ and frame_ need no lock. The old encoder finishes first,
// so that anything it still writes is in the ring when the ring is emptied.
void H264VideoCompressor::Reconfigure(int32_t width, int32_t height) {
    configState_ = kReconfiguring;
    if (encoder_) {
        encoder_->Finish();
        delete encoder_;
        encoder_ = nullptr;
    }
    marker_ = false;
    DropOutput();
    // What the last encoder left unread belongs to its stream.
    fifo_->Consume(fifo_->Readable());
    // A message still waiting for its slice belongs to the old stream too.
    delete frame_;
    frame_ = nullptr;
    Settings request;
    {
        CriticalSectionLock hold(lock_);
        request = requested_;
    }
    H264EncoderSettings s;
    EncoderSettingsFor(request, width, height, &s);
    // A failed creation leaves no encoder: pictures wait for the next reconfiguration.
    if (H264CheckEncoderSettings(s)) encoder_ = CreateH264KitEncoder(s, fifo_);
    // Filled from the encoder's settings rather than the request, since defaults and rounding may
    // have changed them. The size is that of the picture being processed, which Run compares with
    // later pictures.
    Settings applied;
    applied.width = width;
    applied.height = height;
    applied.frameRate = s.frameRate;
    applied.profile = s.profile;
    applied.level = s.level;
    applied.keyFrameInterval = s.keyFrameInterval;
    if (s.rateControl == H264EncoderSettings::kConstantQuantiser) {
        applied.bandwidth = 0;
        // The inverse of the quantiser formula: quantiser 29 reports 200 - 116 = 84, even if 82
        // was asked for.
        applied.quality = 200 - 4 * s.qp;
    } else {
        applied.bandwidth = s.bitRate / 8;
        applied.quality = 0;
    }
    {
        CriticalSectionLock hold(lock_);
        applied_ = applied;
    }
    // Set last, because Poll reads applied_ as soon as it sees this state.
    configState_ = kReconfigured;
}

void H264VideoCompressor::Run() {
    while (!stop_ && !thread_.IsStopRequested()) {
        // 1-3. The camera's latest picture, when there is a new one.
        int32_t w = 0, h = 0, bytes = 0;
        {
            CriticalSectionLock hold(lock_);
            // The counter tells new pictures from seen ones. If it went from 5 to 8 during an
            // encode, one picture is encoded and the count jumps to 8.
            if (pictureCount_ > framesSeen_ && !picture_.empty()) {
                framesSeen_ = pictureCount_;
                // Swapping hands the pixels over without copying them under the lock, and leaves
                // the old buffer's storage for the next picture.
                work_.swap(picture_);
                picture_.clear();
                w = pictureWidth_;
                h = pictureHeight_;
                bytes = pictureBytes_;
            }
        }
        if (w == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // 4.
        if (configState_ == kRequested) Reconfigure(w, h);
        // 5. The camera's rows are stored bottom-up: the encoder reads from the last one up. A
        // picture of another size than the encoder's waits for the reconfiguration.
        const Settings applied = Applied();
        if (encoder_ && w == applied.width && h == applied.height) {
            // With 320 x 240 at 3 bytes the stride is 960, so encoding starts at byte 239 x 960 =
            // 229,440 and steps back a row at a time.
            const int32_t stride = w * bytes;
            encoder_->Encode(work_.data() + size_t(h - 1) * size_t(stride), -stride,
                             bytes == 3 ? kPixelsBGR3 : kPixelsBGRA);
            ++framesEncoded_;
        }
        // 6.
        const uint32_t readable = fifo_->Readable();
        if (readable) {
            if (const uint8_t* data = fifo_->RequestRead(readable)) {
                // The data points into the ring, so it may be consumed only after it has been cut
                // up. When no direct view is available, the else branch works on a copy.
                Packetize(data, readable);
                fifo_->Consume(readable);
            } else {
                std::vector<uint8_t> copy(readable);
                const uint32_t got = fifo_->Read(copy.data(), readable);
                Packetize(copy.data(), got);
            }
        }
        // 7. At most two messages wait for the publisher.
        for (;;) {
            {
                // The lock covers only the size check; holding it while waiting would keep Poll
                // from ever emptying the queue.
                CriticalSectionLock hold(lock_);
                if (output_.size() < 2) break;
            }
            if (stop_ || thread_.IsStopRequested()) break;
            wait_.Wait(TThreadWait::kForever);
        }
    }
}

// Splits Annex B bytes into a sequence header for each picture parameter set and one message per
// slice unit. The end of the data counts as the end of a unit, so a call must be given whole
// units. Bytes before the first start code are skipped.
void H264VideoCompressor::Packetize(const uint8_t* d, uint32_t n) {
    if (!d || n == 0) return;
    bool stamped = false;
    uint32_t stamp = 0;
    // Reads the clock at most once, on first use, so messages begun in the same call share one
    // timestamp.
    auto now = [&] {
        if (!stamped) {
            stamp = uint32_t(clock_ ? clock_() : 0);
            stamped = true;
        }
        return stamp;
    };
    size_t codeLength = 0;
    size_t at = FindStartCode(d, n, 0, &codeLength);
    while (at < n) {
        const size_t begin = at + codeLength;
        size_t nextLength = 0;
        const size_t next = FindStartCode(d, n, begin, &nextLength);
        size_t end = next;
        // Zero bytes before the next start code are trailing padding of the stream.
        while (end > begin && d[end - 1] == 0 && next < n) --end;
        // Moves on before the unit is looked at, so each continue below goes to the next unit
        // instead of repeating this one.
        at = next;
        codeLength = nextLength;
        if (end <= begin) continue;
        const uint8_t* unit = d + begin;
        const uint32_t length = uint32_t(end - begin);
        // The low five bits are the unit type: 0x67 gives 7, a sequence parameter set, and 0x65
        // gives 5, an IDR slice.
        const uint8_t type = unit[0] & 0x1F;
        if (type == kUnitSps) {
            // Held until the picture parameter set arrives, as both go into one configuration
            // record. It also serves later picture parameter sets.
            sps_.assign(unit, unit + length);
            continue;
        }
        if (type == kUnitPps) {
            const bool record = sps_.size() >= 4 && length > 0;
            // The 11 is 6 head bytes, 2 for the sequence set's length and 3 for the picture set's
            // count and length. Sets of 20 and 4 bytes give 5 + 11 + 20 + 4 = 40.
            const uint32_t size = 5 + (record ? 11 + uint32_t(sps_.size()) + length : 0);
            RtmpMessage* m = RtmpMessage::Create(0);
            if (!m) continue;
            m->SetType(kVideoMessage);
            m->SetTimestamp(now());
            m->SetLength(0);
            m->Append(kSequenceHeaderStart, 5);
            if (record) {
                // Version, profile and level come first, the latter two from the sequence set,
                // which is why it needs 4 bytes. 0xFF announces 4-byte unit lengths, matching
                // AppendBigEndian32, and 0xE1 one sequence set.
                const uint8_t head[6] = {1, sps_[1], 0, sps_[3], 0xFF, 0xE1};
                m->Append(head, 6);
                const uint8_t spsLength[2] = {uint8_t(sps_.size() >> 8), uint8_t(sps_.size())};
                m->Append(spsLength, 2);
                m->Append(sps_.data(), uint32_t(sps_.size()));
                const uint8_t ppsHead[3] = {1, uint8_t(length >> 8), uint8_t(length)};
                m->Append(ppsHead, 3);
                m->Append(unit, length);
            }
            // A message shorter or longer than computed was not appended in full and is dropped
            // rather than sent.
            if (m->DataSize() != size) {
                delete m;
                continue;
            }
            Queue(m);
            continue;
        }
        // The message stays open across units and calls, so units ahead of a slice travel in the
        // same message as the slice.
        if (!frame_) {
            frame_ = RtmpMessage::Create(0);
            if (!frame_) continue;
            frame_->SetType(kVideoMessage);
            frame_->SetTimestamp(now());
            frame_->SetLength(0);
            frame_->Append(kFrameStart, 5);
            frameKey_ = false;
        }
        AppendBigEndian32(frame_, length);
        frame_->Append(unit, length);
        frameKey_ = frameKey_ || type == kUnitIdr;
        // A slice completes the message. The frame type goes into the first payload byte, and
        // clearing frame_ leaves the queue as sole owner and makes the next unit open a new
        // message.
        if (type == kUnitSlice || type == kUnitIdr) {
            frame_->Payload()[0] |= frameKey_ ? kKeyFrame : kInterFrame;
            Queue(frame_);
            frame_ = nullptr;
        }
    }
}

}  // namespace KestrelVideo
