/*
 * Decodes H.264 payloads on the CPU through a decoder made by an installed factory, and queues the
 * pictures in buffers from the host. Decode dispatches on the packet type; configurations and
 * samples pass through utils_, which calls back into OnParameterSet and OnSliceData, and these
 * push the bytes into the current session's decoder. CollectPictures copies finished pictures and
 * queues them on the session, GetVideoFrame hands them out, and ReleaseVideoFrame finds the
 * session again through the slot table. Decode, Seek, Stop and the frame calls share one lock, and
 * the private helpers count on it being held.
 */
#include "kestrel/media/video/H264SoftwareAdapter.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/KestrelString.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/video/H264DecoderKit.h"
#include "kestrel/media/video/H264ParameterSetDump.h"
#include "kestrel/media/video/VideoCodecTable.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

namespace {

H264KitFactory gKitFactory = nullptr;

// Values of the second payload byte, on which Decode switches; a payload with another value is
// released without effect.
enum : uint8_t { kPacketConfig = 0, kPacketSample = 1, kPacketEnd = 2, kPacketSettings = 3 };

}  // namespace

void InstallH264DecoderKit(H264KitFactory factory) { gKitFactory = factory; }
H264KitDecoder* CreateH264KitDecoder() { return gKitFactory ? gKitFactory() : nullptr; }

VideoCodec* CreateH264SoftwareAdapter(void* platformPlayer) {
    // Without a decoder the row is passed over.
    if (!gKitFactory) return nullptr;
    // The object starts with one reference, which belongs to the caller. A failed allocation gives
    // null, just as a missing decoder does.
    return new (std::nothrow) H264MainConceptAdapter(platformPlayer);
}

// One decoder with the bookkeeping of its pictures. outstanding minus released is the number of
// frames not yet back, and that includes those still waiting in ready: with 5 queued so far and 2
// released, 3 buffers are in use.
struct H264MainConceptAdapter::Session {
    int32_t outstanding = 0;
    int32_t released = 0;
    int32_t codedWidth = 0, codedHeight = 0, displayWidth = 0, displayHeight = 0;
    int32_t sarWidth = 1, sarHeight = 1;
    std::vector<VideoFrame> ready;  // oldest first
    H264KitDecoder* decoder = nullptr;
    bool started = false;
    Session* next = nullptr;  // in the list of old sessions
};

H264MainConceptAdapter::H264MainConceptAdapter(void*) {
    // Init replaces the whole object, sink included, so the sink has to be set after it.
    utils_.Init();
    utils_.SetSink(this);
    // A slot is free while its session is null. Its index travels in the frame's pictureIndex and
    // leads ReleaseVideoFrame back here.
    for (int32_t i = 0; i < kSlots; ++i) slots_[i] = Slot{nullptr, i, 0, false};
}

H264MainConceptAdapter::~H264MainConceptAdapter() {
    if (session_) DestroySession(session_);
    while (Session* old = oldSessions_) {
        // The list head moves on before the session is destroyed, because next is gone once it is
        // deleted.
        oldSessions_ = old->next;
        DestroySession(old);
    }
    utils_.ReleaseConfig();
}

void H264MainConceptAdapter::Release() {
    if (--refs_ == 0) delete this;
}

bool H264MainConceptAdapter::GetCapabilities(VideoHost*, CodecCapabilities* caps) {
    return ReportVideoCodec(caps, kCodecH264, 2);
}

bool H264MainConceptAdapter::Configure(const StreamFormat* format, OutputFormat* out) {
    if (!format || !out) return false;
    out->outputMode = kOutputSoftware;
    // The format is copied, but its host and events pointers are used long afterwards, so both
    // objects must stay alive as long as this adapter works with them.
    format_ = *format;
    return true;
}

// --- Sessions -----------------------------------------------------------------------------

int32_t H264MainConceptAdapter::FramesOut() const {
    // FrameLimitReached gets here from Decode with the lock already held, so the lock must let the
    // same thread enter twice.
    CriticalSectionLock hold(lock_);
    int32_t out = session_ ? session_->outstanding - session_->released : 0;
    for (const Session* s = oldSessions_; s; s = s->next) out += s->outstanding - s->released;
    return out;
}

int32_t H264MainConceptAdapter::FrameLimit() const {
    const int32_t dpb = dpbSize_ > 2 ? dpbSize_ : 2;
    // The limit is three below the picture buffer size but at least 3: a size of 16 allows 13
    // frames out, while 5, or 0 before a decoder exists, allows 3.
    return dpb - 3 > 3 ? dpb - 3 : 3;
}

// Besides answering, this refreshes dpbSize_ from the decoder, so the limit follows a change of
// stream. The frames of old sessions count too, since they hold host buffers just the same.
bool H264MainConceptAdapter::FrameLimitReached() {
    const int32_t size = session_ && session_->decoder ? session_->decoder->PictureBufferSize() : 0;
    if (size != dpbSize_) {
        MediaLog(MediaLogCategory::kH264, 1, "Changing DPBSize to %d", size);
        dpbSize_ = size;
    }
    return FramesOut() >= FrameLimit();
}

void H264MainConceptAdapter::CreateSession(bool useGpu) {
    // An existing session is kept, so parameter sets that arrive for it go to the same decoder. If
    // allocation or decoder creation fails, session_ stays null, and callers test for that.
    if (session_) return;
    auto* s = new (std::nothrow) Session;
    if (!s) return;
    s->decoder = CreateH264KitDecoder();
    if (!s->decoder) {
        delete s;
        return;
    }
    session_ = s;
    const bool gpu = useGpu && noGpuSetting == -1 && !format_.hardwareDisabled && state_ != kDecoderFailed;
    // No host of this system offers a GPU slice accelerator.
    if (gpu) {
        MediaLog(MediaLogCategory::kH264, 1, "CPU decoder mode, CPU Compositing Mode.");
        state_ = kNoAccelerator;
    }
    if (format_.events) format_.events->OutputChanged(0, 1);
}

// Frames still queued were never taken by anyone, so they count as released here and their slots
// and host buffers become free. Frames already handed out are untouched and keep the session's
// count above zero.
void H264MainConceptAdapter::GiveBackReady(Session* s) {
    for (VideoFrame& frame : s->ready) {
        Slot& slot = slots_[frame.pictureIndex % kSlots];
        slot.session = nullptr;
        ++s->released;
        if (format_.host) format_.host->RecycleFrame(frame);
    }
    s->ready.clear();
}

void H264MainConceptAdapter::GiveBackOldReady() {
    // link addresses the pointer that leads to the current session, so unlinking works the same at
    // the head and in the middle of the list.
    for (Session** link = &oldSessions_; Session* s = *link;) {
        GiveBackReady(s);
        if (s->outstanding != s->released) {
            link = &s->next;
            continue;
        }
        *link = s->next;
        DestroySession(s);
    }
}

// The session must already be out of the list, or about to be replaced, since nothing is unlinked
// here. Slots that still name it are cleared, so a frame returned later finds no session and only
// its buffer is recycled.
void H264MainConceptAdapter::DestroySession(Session* s) {
    GiveBackReady(s);
    for (Slot& slot : slots_)
        if (slot.session == s) slot.session = nullptr;
    delete s->decoder;
    delete s;
}

void H264MainConceptAdapter::EndSession() {
    sessionReady_ = false;
    Session* s = session_;
    if (!s) return;
    session_ = nullptr;
    // Pictures it decoded that nobody has taken yet are still shown: it waits among the old
    // sessions until they are back.
    if (s->outstanding == s->released) {
        DestroySession(s);
        return;
    }
    // Old sessions go in at the head, which keeps the list newest first; GetVideoFrame relies on
    // that order.
    s->next = oldSessions_;
    oldSessions_ = s;
}

// Ends a session even while frames are out: their slots are detached, and the buffers are recycled
// when the frames come back. It gives up and returns false if the decoder owns one of the
// pictures. After true, s is deleted and the caller has to drop its pointer.
bool H264MainConceptAdapter::Trim(Session* s) {
    GiveBackReady(s);
    for (const Slot& slot : slots_)
        if (slot.session == s && slot.decoderOwned) return false;
    for (Slot& slot : slots_)
        if (slot.session == s) {
            slot.session = nullptr;
            ++s->released;
        }
    DestroySession(s);
    return true;
}

void H264MainConceptAdapter::ApplySettings(bool noBuffering, int32_t profile) {
    H264KitDecoder* d = session_ ? session_->decoder : nullptr;
    if (!d) return;
    MediaLog(MediaLogCategory::kH264, 1, "H264 Decoder profile: %d\n", profile);
    baselineMode_ = false;
    if (profile == 66 && noBuffering) {
        d->ApplySetting(kH264SettingBaseline, 1);
        baselineMode_ = true;
    }
    // A setting of -1 means that no settings packet has arrived, and the decoder keeps its own
    // choice.
    if (threadSetting != -1) d->ApplySetting(kH264SettingThreads, threadSetting);
    if (immediateSetting != -1) d->ApplySetting(kH264SettingImmediate, immediateSetting ? 1 : 0);
    if (filterSetting != -1) d->ApplySetting(kH264SettingFilter, filterSetting ? 1 : 0);
}

// --- Pictures -----------------------------------------------------------------------------

bool H264MainConceptAdapter::CollectPictures() {
    // Returns true only if at least one picture was queued, which lets callers repeat it until the
    // decoder runs dry. Pictures that are skipped below do not count.
    Session* s = session_;
    if (!s || !s->decoder) return false;
    bool collected = false;
    H264KitPicture picture{};
    while (s->decoder->NextPicture(&picture)) {
        // The decoder hands out pictures cropped already; the display size adds the sample aspect.
        s->codedWidth = picture.width;
        s->codedHeight = picture.height;
        s->displayWidth = picture.width;
        s->displayHeight = picture.height;
        if (haveSps_ && activeSps_.sarWidth > 0 && activeSps_.sarHeight > 0) {
            s->sarWidth = activeSps_.sarWidth;
            s->sarHeight = activeSps_.sarHeight;
            // Only the width is stretched: 720 coded columns with a 16:11 sample aspect display as
            // 720 * 16 / 11 = 1047. The product is formed in 64 bits so that it cannot overflow.
            s->displayWidth = static_cast<int32_t>(int64_t{picture.width} * s->sarWidth / s->sarHeight);
        }
        if (s->displayWidth <= 0 || s->displayHeight <= 0) return collected;
        MediaLog(MediaLogCategory::kH264, kMediaLogDebugLevel, "Got picture for time %d", picture.time);
        // Pictures from before the last seek target are dropped only after decoding, because later
        // ones may be predicted from them.
        if (!picture.display || picture.time < firstTime_ || !format_.host) continue;
        Slot& slot = slots_[nextSlot_];
        if (slot.session) continue;  // every slot is out: the picture cannot be shown
        VideoFrame frame{};
        frame.colourMatrix = colourMatrix_;
        frame.fullRange = fullRange_;
        YUVFrameBuffer* buffer = format_.host->AcquirePictureBuffer();
        if (!buffer) continue;
        // The buffer is put into the frame before Reset, so that a failed Reset can return it to
        // the host through RecycleFrame.
        frame.cpuBuffer = buffer;
        buffer->SetColour(static_cast<int32_t>(colourMatrix_), fullRange_ != 0);
        if (!buffer->Reset(YUVFrameBuffer::kPlanar, static_cast<uint32_t>(picture.width),
                           static_cast<uint32_t>(picture.height), 4, 0, 0, 0)) {
            format_.host->RecycleFrame(frame);
            continue;
        }
        buffer->sarWidth = static_cast<uint32_t>(s->sarWidth);
        buffer->sarHeight = static_cast<uint32_t>(s->sarHeight);
        YUVFrameBuffer::Planes& planes = buffer->Lock();
        uint8_t* const dst[3] = {planes.Y, planes.U, planes.V};
        const int32_t dstStride[3] = {planes.strideY, planes.strideU, planes.strideV};
        for (int p = 0; p < 3; ++p) {
            // Chroma planes have half the size, rounded up so that an odd last row or column is
            // kept: 1079 luma rows need 540 chroma rows.
            const int32_t rows = p ? (picture.height + 1) / 2 : picture.height;
            const int32_t bytes = p ? (picture.width + 1) / 2 : picture.width;
            // Rows are copied one by one because the strides of source and destination may differ
            // from each other and from the width.
            for (int32_t r = 0; r < rows; ++r)
                std::memcpy(dst[p] + static_cast<ptrdiff_t>(r) * dstStride[p],
                            picture.planes[p] + static_cast<ptrdiff_t>(r) * picture.strides[p],
                            static_cast<size_t>(bytes));
        }
        buffer->Unlock();
        slot.time = picture.time;
        slot.decoderOwned = false;
        slot.session = s;
        frame.time = static_cast<uint32_t>(picture.time);
        frame.pictureIndex = static_cast<uintptr_t>(slot.index);
        frame.displayWidth = static_cast<uint32_t>(s->displayWidth);
        frame.displayHeight = static_cast<uint32_t>(s->displayHeight);
        s->ready.push_back(frame);
        ++s->outstanding;
        collected = true;
        // Looks for the next free slot after this one, wrapping round. If none is free, nextSlot_
        // stays on the slot just filled, and further pictures are dropped until that one is
        // released.
        for (int32_t i = 1; i <= kSlots; ++i) {
            const int32_t n = (nextSlot_ + i) % kSlots;
            if (!slots_[n].session) {
                nextSlot_ = n;
                break;
            }
        }
    }
    return collected;
}

// True means that pictures came out and there may be more, so the caller should drain again. Only
// a pass that yields nothing sets endDrained_ and makes decoding wait for a key frame.
bool H264MainConceptAdapter::Drain() {
    MediaLog(MediaLogCategory::kH264, 1, "Received an EOS");
    Session* s = session_;
    if (s && s->decoder && s->started && sessionReady_) {
        s->decoder->Push(nullptr, 0);
        const bool collected = CollectPictures();
        endDrained_ = waitForKey_ = !collected;
        return collected;
    }
    endDrained_ = waitForKey_ = true;
    return false;
}

// The decoder may take only part of the data: of 1000 bytes it might take 600, and the other 400
// are offered next. Pictures are collected after each part. The caller must have checked that
// session_ and its decoder exist.
bool H264MainConceptAdapter::PushAll(const uint8_t* data, int32_t length) {
    H264KitDecoder* d = session_->decoder;
    while (length > 0) {
        const int32_t taken = d->Push(data, length);
        // A decoder that takes nothing would be offered the same bytes for ever.
        if (taken <= 0) return false;
        data += taken;
        length -= taken;
        CollectPictures();
    }
    return true;
}

// --- Decoding -----------------------------------------------------------------------------

bool H264MainConceptAdapter::ReparseConfig() {
    Payload* config = utils_.Config();
    if (!config) return false;
    // Replaying the kept configuration reaches OnParameterSet, which creates the session if there
    // is none. The hardware variant is tried first, then the plain one.
    if (utils_.ParseConfig(config, false, true)) return true;
    return utils_.ParseConfig(config, false, false);
}

bool H264MainConceptAdapter::SequenceHeader(Payload* payload) {
    if (payload->length < 7) return true;
    if (utils_.Config()) {
        // A repeated configuration changes nothing while its session is ready. After a seek
        // sessionReady_ is false, and the same record is processed again.
        if (utils_.SameConfig(payload) && sessionReady_ && session_) return true;
        // While old pictures still come out, false keeps the payload with the caller. It is
        // offered again until a drain yields nothing, and only then is the session replaced.
        if (!endDrained_ && Drain()) return false;
    }
    endDrained_ = false;
    EndSession();
    utils_.SetSink(this);
    bool ok = utils_.ParseConfig(payload, true, state_ != kDecoderFailed);
    if (!ok && state_ != kDecoderFailed) {
        state_ = kHardwareRefused;
        ok = utils_.ParseConfig(payload, true, false);
    }
    return ok;
}

bool H264MainConceptAdapter::HandleH264Sample(Payload* payload) {
    if (waitForKey_) {
        // Samples before the next key frame are reported as done, so Decode releases them instead
        // of having them offered again.
        if (payload->frameType != 1) return true;
        waitForKey_ = false;
    }
    if (!session_ || !sessionReady_) {
        // After a seek, a stop or a decoder error the session is rebuilt from the kept
        // configuration. If that fails, the sample is dropped.
        if (!ReparseConfig()) return true;
        if (!session_) return false;
        session_->started = true;
    }
    if (!session_->decoder || !session_->started || !sessionReady_) return false;
    // A decoder in error is given up with its session, and kDecoderFailed keeps later
    // configurations from asking for hardware. The payload stays with the caller; on its return it
    // is dropped unless it is a key frame.
    if (session_->decoder->InErrorState()) {
        EndSession();
        state_ = kDecoderFailed;
        waitForKey_ = true;
        return false;
    }
    if (payload->length <= payload->headerLength) return true;
    H264Utils::ParseError r = utils_.ParseSample(payload, true);
    if (r == H264Utils::kNewSequence) {
        // The sample carries a different SPS. Every picture of the old sequence must be collected
        // first, because EndSession takes the decoder out of reach.
        while (Drain()) {
        }
        EndSession();
        ReparseConfig();
        if (!session_ || !session_->decoder) return true;
        sessionReady_ = true;
        // The drain has set waitForKey_; left so, the samples that follow would be dropped until
        // the next key frame.
        waitForKey_ = false;
        session_->started = true;
        session_->decoder->AttachTime(H264Utils::PresentationTime(payload));
        // The check is off this time, or the same SPS would be reported as new once more. The
        // sample is read from its start, since ParseConfig has cleared the resume position.
        r = utils_.ParseSample(payload, false);
    }
    // The sink refused data, usually because too many frames are out. With false the payload is
    // offered again, and utils_ remembers where to go on.
    if (r == H264Utils::kRefused) return false;
    // Each sample is decoded as it arrives, so the pipeline's frame queue does the timing.
    if (session_) {
        session_->decoder->DecodeHeld();
        CollectPictures();
    }
    return true;
}

// True means the payload is finished and its reference released here. False means it still belongs
// to the caller, who has to offer the same payload again.
bool H264MainConceptAdapter::Decode(Payload* payload, bool) {
    CriticalSectionLock hold(lock_);
    if (payload->type != Payload::kVideo || !payload->data || payload->length < 2) {
        payload->Release();
        return true;
    }
    if (FrameLimitReached()) return false;
    bool done = true;
    switch (payload->data[1]) {
        case kPacketConfig:
            done = SequenceHeader(payload);
            break;
        case kPacketSample:
            done = HandleH264Sample(payload);
            break;
        case kPacketEnd:
            // An end packet is finished only when the decoder has nothing left, so it is offered
            // again as long as pictures appear.
            done = !Drain();
            break;
        case kPacketSettings:
            if (payload->length > 5) {
                const uint8_t b = payload->data[5];
                // The high four bits hold the thread count less one, the low bits are switches:
                // 0x35 gives 4 threads, immediate 1, filter 0 and no-GPU 1. ApplySettings passes
                // the first three on at the next first parameter set.
                threadSetting = static_cast<int8_t>((b >> 4) + 1);
                immediateSetting = static_cast<int8_t>(b & 1);
                filterSetting = static_cast<int8_t>((b >> 1) & 1);
                noGpuSetting = static_cast<int8_t>((b >> 2) & 1);
            }
            break;
        default:
            break;
    }
    if (done) payload->Release();
    return done;
}

bool H264MainConceptAdapter::OnParameterSet(const uint8_t* data, int32_t length, bool forHardware, bool first,
                                            bool isPPS) {
    // first is set only on the start code before the first SPS, so the decoder is reset and
    // configured once, before any byte of the new configuration reaches it.
    if (first) {
        spsBytes_.clear();
        CreateSession(forHardware);
        if (session_ && session_->decoder) {
            session_->decoder->Reset();
            ApplySettings(format_.queueLimit == 0, utils_.profile);
        }
    }
    const bool decoder = session_ && session_->decoder;
    bool pushed = false;
    if (decoder) pushed = PushAll(data, length);
    // Start codes come through here as well, but their first byte is 0. Only an SPS body, for
    // example one starting with 0x67, has type 7 in its low five bits. The reader begins after
    // that byte.
    if (!isPPS && length > 1 && (data[0] & 0x1F) == 7) {
        H264BitReader reader(data + 1, length - 1);
        haveSps_ = H264ReadSPS(reader, &activeSps_);
        spsBytes_.assign(data, data + length);
        if (haveSps_) {
            colourMatrix_ = H264ColourCode(activeSps_.matrixCoefficients);
            fullRange_ = activeSps_.videoFullRange;
        }
    }
    if (!isPPS) return true;
    dpbSize_ = 0;
    if (!decoder || !pushed) return decoder;
    // An already started decoder may still hold pictures, so they are flushed out and queued
    // before the session is marked ready again.
    if (session_->started) {
        session_->decoder->Push(nullptr, 0);
        while (CollectPictures()) {
        }
    }
    if (haveSps_) {
        session_->codedWidth = activeSps_.width;
        session_->codedHeight = activeSps_.height;
    }
    LogH264ParameterSets(spsBytes_.data(), static_cast<int32_t>(spsBytes_.size()), data, length);
    sessionReady_ = true;
    session_->started = true;
    return true;
}

bool H264MainConceptAdapter::OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool first) {
    MediaLog(MediaLogCategory::kH264, kMediaLogDebugLevel, "Sending %d bytes for time %d", length, time);
    if (!session_ || !session_->decoder) return false;
    if (first) session_->decoder->AttachTime(time);
    // The limit is tested only at a start code, recognised by its address, so a refusal falls
    // between units and a start code is not parted from its body.
    if (data == kH264StartCode && FrameLimitReached()) return false;
    PushAll(data, length);
    return true;
}

// --- Frames out and back ------------------------------------------------------------------

bool H264MainConceptAdapter::GetVideoFrame(TimeStamp, VideoFrame& frame, bool) {
    CriticalSectionLock hold(lock_);
    Session* from = nullptr;
    // The oldest old session first: it is the end of the list.
    for (Session* s = oldSessions_; s; s = s->next)
        if (!s->ready.empty()) from = s;
    // The current session's turn comes only when no old session has a picture waiting, which keeps
    // the frames in decoding order.
    if (!from && session_ && !session_->ready.empty()) from = session_;
    if (!from) return false;
    // The frame leaves the queue but still counts as outstanding until ReleaseVideoFrame gets it
    // back.
    frame = from->ready.front();
    from->ready.erase(from->ready.begin());
    return true;
}

void H264MainConceptAdapter::ReleaseVideoFrame(VideoFrame& frame) {
    if (frame.Empty()) return;
    CriticalSectionLock hold(lock_);
    Slot& slot = slots_[frame.pictureIndex % kSlots];
    if (Session* s = slot.session) {
        ++s->released;
        // The last frame of an old session ends that session. The current one stays even when all
        // its frames are back, because it is still decoding.
        if (s->released >= s->outstanding && s != session_) {
            for (Session** p = &oldSessions_; *p; p = &(*p)->next)
                if (*p == s) {
                    *p = s->next;
                    break;
                }
            slot.session = nullptr;
            DestroySession(s);
        }
    }
    const bool owned = slot.decoderOwned;
    slot.session = nullptr;
    if (!owned && format_.host) format_.host->RecycleFrame(frame);
}

void H264MainConceptAdapter::EndOfStream(uint32_t value) {
    if (format_.events) format_.events->EndOfStream(9, value);
}

bool H264MainConceptAdapter::Seek(uint32_t timeMs) {
    CriticalSectionLock hold(lock_);
    MediaLog(MediaLogCategory::kH264, 1, "Flush After Seek");
    // CollectPictures compares picture times with this value, so it is set even if there is no
    // session to flush.
    firstTime_ = static_cast<int32_t>(timeMs);
    // What an ended session decoded before the seek is as stale as the current one's.
    GiveBackOldReady();
    if (!session_ || !session_->started || !session_->decoder) return false;
    GiveBackReady(session_);
    session_->decoder->Flush();
    // With the session not ready, the next accepted sample replays the configuration into the
    // flushed decoder.
    sessionReady_ = false;
    return true;
}

bool H264MainConceptAdapter::Stop(bool) {
    CriticalSectionLock hold(lock_);
    Session** link = &oldSessions_;
    while (Session* s = *link) {
        // next is read before Trim, which may delete s. If Trim refuses, the session stays in the
        // list.
        Session* next = s->next;
        if (Trim(s))
            *link = next;
        else
            link = &s->next;
    }
    if (session_ && Trim(session_)) {
        session_ = nullptr;
        sessionReady_ = false;
    }
    return true;
}

void H264MainConceptAdapter::GetVideoSize(int32_t* width, int32_t* height) {
    CriticalSectionLock hold(lock_);
    // Without a session the outputs are left as they were; before the first picture the size is 0
    // by 0.
    if (!session_) return;
    if (width) *width = session_->displayWidth;
    if (height) *height = session_->displayHeight;
}

bool H264MainConceptAdapter::GetDescription(KestrelString& text) {
    text.Assign("Software,H264,MainConcept,,");
    return true;
}

}  // namespace KestrelVideo
