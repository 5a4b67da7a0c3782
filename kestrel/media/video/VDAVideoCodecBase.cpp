/*
 * Feeds FLV AVC payloads to the hardware decoder and hands its pictures out by display time. A
 * sequence header creates the session; each later sample reserves a slot for its time, is parsed
 * into input_ through the sink methods and is sent by FlushCurrentFrame. OnDecodedFrame, on the
 * decoder's thread, attaches the picture to its slot, and GetVideoFrame unlinks the slot that is
 * due. From then on the frame owns the slot until ReleaseVideoFrame. The slot list and seek time
 * are shared between threads under lock_, which is not held during calls into the session.
 */
#include "kestrel/media/video/VDAVideoCodecBase.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/KestrelString.h"
#include "kestrel/media/MediaLog.h"

namespace KestrelVideo {

namespace {

// AVC packet types (the byte after the FLV video byte).
constexpr uint8_t kSequenceHeader = 0;
constexpr uint8_t kNalUnits = 1;
constexpr uint8_t kEndOfSequence = 2;
constexpr uint32_t kVideoEvents = 9;
constexpr char kDescription[] = "AppleVA,H264,,,";

void ReleaseImage(VDAFrameSlot* slot) {
    if (!slot->image) return;
    // The unlock has to precede Release, which may drop the last reference to the picture.
    if (slot->locked) slot->image->UnlockBaseAddress(true);
    slot->locked = 0;
    slot->image->Release();
    slot->image = nullptr;
}

// A sample aspect that cannot scale a width (unset or damaged) counts as square.
void StoreAspect(VDAFrameSlot* slot, int32_t num, int32_t den) {
    // A denominator of 0 would reach the division in the CPU variant's Fill; 0:1 or 4:0 is stored
    // as 1:1 instead.
    const bool usable = num > 0 && den > 0;
    slot->sarNum = usable ? num : 1;
    slot->sarDen = usable ? den : 1;
}

}  // namespace

VDAVideoCodecBase::VDAVideoCodecBase(uint32_t pixelFormat) {
    attributes_.pixelFormat = pixelFormat;
    attributes_.surfaceBacked = true;
    utils_.Init();
    // Registers this object as the receiver of parsed units, which is how slice data reaches
    // OnSliceData and then input_.
    utils_.SetSink(this);
}

VDAVideoCodecBase::~VDAVideoCodecBase() {
    // The session was given this object as its callback context, so it must end before the members
    // it writes to are gone.
    Flush();
    if (session_.Open()) MediaLog(MediaLogCategory::kVDA, 1, "Destroying decoder");
    session_.Destroy();
    utils_.ReleaseConfig();
}

bool VDAVideoCodecBase::Init() { return session_.Load() && input_.Reserve(); }

void VDAVideoCodecBase::Release() {
    // The count is atomic and starts at 1, so exactly one caller sees it reach zero and deletes
    // the object.
    if (--refs_ == 0) delete this;
}

bool VDAVideoCodecBase::GetCapabilities(VideoHost*, CodecCapabilities* caps) {
    return ReportVideoCodec(caps, kCodecH264, 2);
}

bool VDAVideoCodecBase::Configure(const StreamFormat* format, OutputFormat* out) {
    if (!format || !out) return false;
    format_ = *format;
    out->outputMode = kOutputHardware;
    return true;
}

bool VDAVideoCodecBase::GetDescription(KestrelString& text) {
    std::string s = kDescription;
    s += VariantName();
    text.Assign(s.c_str());
    return true;
}

VDAFrameSlot* VDAVideoCodecBase::NewSlot(int32_t time) {
    // Zeroed memory already means no picture, not locked and not decoded. Only the aspect needs
    // other values, because its denominator is divided by. FreeSlot pairs this with free, so the
    // struct must stay free of members that need construction.
    auto* slot = static_cast<VDAFrameSlot*>(std::calloc(1, sizeof(VDAFrameSlot)));
    if (!slot) return nullptr;
    slot->sarNum = slot->sarDen = 1;
    slot->displayTime = time;
    return slot;
}

void VDAVideoCodecBase::FreeSlot(VDAFrameSlot* slot) {
    if (!slot) return;
    MediaLog(MediaLogCategory::kVDA, 4, "Freeing frame %p(%p) at %d", static_cast<void*>(slot),
             static_cast<void*>(slot->image), slot->displayTime);
    ReleaseImage(slot);
    std::free(slot);
}

void VDAVideoCodecBase::InsertSlot(VDAFrameSlot* slot) {
    // Samples arrive in decoding order, for example 0, 120, 40, 80, and this walk lists them as 0,
    // 40, 80, 120. A slot with an equal time goes after the ones already there. Walking the links
    // rather than the slots makes the head no special case.
    VDAFrameSlot** link = &slots_;
    while (*link && (*link)->displayTime <= slot->displayTime) link = &(*link)->next;
    slot->next = *link;
    *link = slot;
}

// The caller holds lock_. The texture slot is cleared along with its slot, or a texture variant
// would go on reading freed memory.
void VDAVideoCodecBase::FreeAllSlots() {
    while (slots_) {
        VDAFrameSlot* next = slots_->next;
        if (slots_ == currentTextureSlot_) currentTextureSlot_ = nullptr;
        FreeSlot(slots_);
        slots_ = next;
    }
}

int32_t VDAVideoCodecBase::SlotCount() {
    CriticalSectionLock hold(lock_);
    int32_t n = 0;
    for (VDAFrameSlot* s = slots_; s; s = s->next) ++n;
    return n;
}

bool VDAVideoCodecBase::Decode(Payload* payload, bool) {
    // True means the payload has been released here; false leaves the reference with the caller,
    // who may offer it again. failed_ is never reset, so after a failed sequence header all
    // further payloads are turned away.
    if (failed_ || !payload) return false;
    // The packet type is read from the second byte, so a payload shorter than 2 bytes is dropped.
    // It still returns true, which lets the stream go on.
    if (payload->length == 0 || !payload->data || payload->type != Payload::kVideo || payload->length < 2) {
        payload->Release();
        return true;
    }
    const uint8_t packetType = payload->data[1];
    if (packetType == kNalUnits) return DecodeSample(payload);
    if (packetType == kSequenceHeader) return DecodeSequenceHeader(payload);
    // The pictures the decoder holds back for reordering are the sequence's last: they come out
    // now, or they would never be shown.
    if (packetType == kEndOfSequence) session_.Flush(kVDAFlushEmit);
    payload->Release();
    return true;
}

bool VDAVideoCodecBase::DecodeSample(Payload* payload) {
    // Nothing decodes before the first sequence header made a session.
    if (!session_.Open() || !utils_.configured) {
        payload->Release();
        return true;
    }
    const int32_t t = H264Utils::PresentationTime(payload);
    {
        CriticalSectionLock hold(lock_);
        int32_t count = 0;
        bool found = false;
        // A time already in the list passes even when the list is full. A refused payload leaves
        // its slot behind, and the retry has to find that slot rather than be blocked by it or add
        // a second one.
        for (VDAFrameSlot* s = slots_; s; s = s->next) {
            ++count;
            found = found || s->displayTime == t;
        }
        // Too many pictures outstanding: the payload is offered again later.
        if (count >= kMaxSlots && !found) return false;
        // Set before parsing because FlushCurrentFrame stamps the access unit with it; the time
        // passed to AppendNalUnit is not used.
        inputTime_ = t;
        if (!found) {
            // The slot exists before the data is sent, since the picture may arrive on the
            // decoder's thread at once and is matched to its slot by time.
            VDAFrameSlot* slot = NewSlot(t);
            if (!slot) return false;
            InsertSlot(slot);
        }
    }
    // Parsing and sending run after the lock is dropped: OnDecodedFrame takes the same lock, and a
    // decoder that waited for its callback would otherwise never return.
    const H264Utils::ParseError parsed = utils_.ParseSample(payload, false);
    // This empties input_ whatever the parser answered, so a refused payload that is offered again
    // starts a new unit.
    FlushCurrentFrame();
    if (parsed == H264Utils::kRefused) return false;
    payload->Release();
    return true;
}

bool VDAVideoCodecBase::DecodeSequenceHeader(Payload* payload) {
    // A repeated header with the same configuration changes nothing; rebuilding the session for it
    // would drain the decoder in mid-stream.
    if (utils_.Config() && utils_.SameConfig(payload)) {
        payload->Release();
        return true;
    }
    const int32_t header = payload->headerLength;
    // ParseConfig comes first because CreateSession takes the picture size from the parsed
    // parameter set. With a 5-byte header and 45 bytes in all, the record passed on is 40 bytes; a
    // payload with nothing after its header fails.
    if (utils_.ParseConfig(payload, true, true) && payload->length > static_cast<uint32_t>(header) &&
        CreateSession(payload->data + header, static_cast<int32_t>(payload->length) - header)) {
        payload->Release();
        return true;
    }
    failed_ = true;
    if (format_.events) format_.events->DecoderError(kVideoEvents, kHardwareFailed);
    return false;
}

bool VDAVideoCodecBase::AppendNalUnit(int32_t, const uint8_t* data, int32_t length, bool) {
    return input_.Append(data, length);
}

bool VDAVideoCodecBase::FlushCurrentFrame() {
    if (input_.Empty()) return true;
    MediaLog(MediaLogCategory::kVDA, 4, "Sending input buffer %p %d bytes ts=%d",
             static_cast<const void*>(input_.Data()), input_.Size(), inputTime_);
    // Aspect, crop and colour travel with the unit and come back with its picture. A later
    // parameter set therefore cannot alter pictures still inside the decoder.
    VDAFrameInfo info;
    info.hasDisplayTime = true;
    info.displayTime = inputTime_;
    info.hasSar = true;
    info.sar[0] = utils_.sps.sarWidth;
    info.sar[1] = utils_.sps.sarHeight;
    info.hasCrop = true;
    info.crop[0] = utils_.sps.cropLeft;
    info.crop[1] = utils_.sps.cropRight;
    info.crop[2] = utils_.sps.cropTop;
    info.crop[3] = utils_.sps.cropBottom;
    info.hasColorSpace = true;
    info.colorSpace = utils_.sps.colourCode;
    info.fullColor = utils_.sps.videoFullRange != 0;
    const int32_t status = session_.Decode(input_.Data(), input_.Size(), info);
    // Cleared even when sending failed, or the next sample's units would be appended to this one.
    input_.Clear();
    MediaLogError(MediaLogCategory::kVDA, status, "Failed to send a frame to the codec");
    return status == 0;
}

bool VDAVideoCodecBase::CreateSession(const uint8_t* avcC, int32_t length) {
    // Five bytes is the least that allows the read of avcC[4] below.
    if (!session_.Loaded() || !avcC || length < 5) return false;
    // The old session's pictures come out into their slots before it ends. This happens before
    // lock_ is taken, because the callback needs the lock.
    SendEndOfStream();
    {
        CriticalSectionLock hold(lock_);
        // With the old session gone, leading slots still without a picture will not get one from
        // it. The loop stops at the first decoded slot, so finished pictures stay available for
        // display.
        while (slots_ && !slots_->decoded) {
            VDAFrameSlot* next = slots_->next;
            FreeSlot(slots_);
            slots_ = next;
        }
    }
    MediaLog(MediaLogCategory::kVDA, 1, "Format change detected, new size is %d x %d", utils_.sps.width,
             utils_.sps.height);
    configuration_.height = utils_.sps.height;
    configuration_.width = utils_.sps.width;
    configuration_.format = kFormatAvc1;
    configuration_.avcC.assign(avcC, avcC + length);
    if (session_.Create(configuration_, attributes_, OnDecodedFrame, this) != 0) return false;
    ++sessionsCreated_;
    // The low two bits of the record's fifth byte hold the length prefix size minus one: 0xFF
    // gives 3 + 1 = 4 bytes. Units in input_ must use the size that the decoder was configured
    // with.
    input_.SetLengthSize((avcC[4] & 3) + 1);
    return true;
}

// Runs on the decoder's thread and holds lock_ from the slot search to the end. It finds the slot
// for the picture's time, stores the picture and its record there, then either queues it or drops
// it as earlier than the seek target.
void VDAVideoCodecBase::OnDecodedFrame(void* context, const VDAFrameInfo* info, int32_t status, uint32_t flags,
                                       VDAImage* image) {
    auto* self = static_cast<VDAVideoCodecBase*>(context);
    MediaLogError(MediaLogCategory::kVDA, status, "Error receiving VDA buffer pixels:%p, flags:%x",
                  static_cast<void*>(image), flags);
    if (!self || !info) return;
    const int32_t t = info->hasDisplayTime ? static_cast<int32_t>(info->displayTime) : 0;
    CriticalSectionLock hold(self->lock_);
    // A non-zero time must match exactly. Time 0 also stands for a record without a time, so it
    // takes the first slot still waiting for a picture. Keeping the link lets the error path
    // unlink the slot without a second walk.
    VDAFrameSlot** link = &self->slots_;
    for (; *link; link = &(*link)->next)
        if (t != 0 ? (*link)->displayTime == t : !(*link)->decoded) break;
    VDAFrameSlot* slot = *link;
    if (status != 0 || !image) {
        // A slot whose frame failed would otherwise wait forever and use up one of the kMaxSlots
        // places.
        if (slot) {
            MediaLog(MediaLogCategory::kVDA, 1, "Deleting frame due to decoder error, time: %d", t);
            *link = slot->next;
            if (slot == self->currentTextureSlot_) self->currentTextureSlot_ = nullptr;
            FreeSlot(slot);
        }
        return;
    }
    if (slot) {
        if (slot->decoded)
            MediaLog(MediaLogCategory::kVDA, 4, "Frame time %d no destination frame holder, inserting slot\n", t);
        // A picture already in the slot is given up before the new one replaces it; an empty slot
        // passes through unchanged.
        ReleaseImage(slot);
    } else {
        MediaLog(MediaLogCategory::kVDA, 4, "Frame time %d no destination frame holder, inserting slot\n", t);
        // A picture without a slot, for example because a flush freed it, gets a new one placed by
        // its time.
        slot = self->NewSlot(t);
        if (!slot) return;
        self->InsertSlot(slot);
    }
    StoreAspect(slot, 1, 1);
    if (info->hasCrop) {
        slot->cropLeft = info->crop[0];
        slot->cropRight = info->crop[1];
        slot->cropTop = info->crop[2];
        slot->cropBottom = info->crop[3];
    }
    if (info->hasSar) StoreAspect(slot, info->sar[0], info->sar[1]);
    if (info->hasColorSpace) slot->colourIndex = info->colorSpace;
    slot->fullRange = info->fullColor ? 1 : 0;
    // The slot's own reference keeps the picture alive after the callback returns; ReleaseImage
    // gives it back.
    image->Retain();
    slot->image = image;
    slot->decoded = 1;
    // After a seek to 1000, a picture at 960 is decoded only because later ones refer to it and is
    // dropped below, while one at 1000 is queued. An override of OnFrameQueued runs with lock_
    // held.
    if (slot->displayTime >= self->seekTime_) {
        self->OnFrameQueued(slot);
        MediaLog(MediaLogCategory::kVDA, 4, "Frame %p(%p) time %d inserted in list", static_cast<void*>(slot),
                 static_cast<void*>(slot->image), slot->displayTime);
        return;
    }
    // A picture from before the seek target: it and every earlier decoded picture go.
    while (self->slots_ && self->slots_->decoded && self->slots_->displayTime < self->seekTime_) {
        VDAFrameSlot* next = self->slots_->next;
        MediaLog(MediaLogCategory::kVDA, 4, "Frame %p(%p) time %d skipped for seek", static_cast<void*>(self->slots_),
                 static_cast<void*>(self->slots_->image), self->slots_->displayTime);
        if (self->slots_ == self->currentTextureSlot_) self->currentTextureSlot_ = nullptr;
        FreeSlot(self->slots_);
        self->slots_ = next;
    }
}

// Takes the latest decoded picture that is due. With decoded slots at 40, 80 and 120 and time 100,
// 40 is freed in favour of 80, and 120 ends the walk. With force, a lone slot at 120 is handed out
// early. kNextFrame looks no further than the head slot.
bool VDAVideoCodecBase::GetVideoFrame(TimeStamp time, VideoFrame& frame, bool force) {
    VDAFrameSlot* candidate = nullptr;
    {
        CriticalSectionLock hold(lock_);
        VDAFrameSlot** link = &slots_;
        while (*link) {
            VDAFrameSlot* s = *link;
            // Without force a first slot later than time yields nothing.
            if ((candidate || !force) && s->displayTime > time) break;
            // A later picture due supersedes the candidate.
            FreeSlot(candidate);
            candidate = nullptr;
            if (s->decoded) {
                *link = s->next;
                s->next = nullptr;
                candidate = s;
            } else {
                link = &s->next;
            }
            if (time == kNextFrame) break;
        }
    }
    // The candidate is out of the list now, so the decoder's thread can no longer reach it and its
    // fields are read without the lock.
    if (!candidate) return false;
    frame.time = static_cast<uint32_t>(candidate->displayTime);
    frame.colourMatrix = candidate->colourIndex;
    frame.fullRange = candidate->fullRange;
    frame.frameSource = this;
    frame.displayWidth = static_cast<uint32_t>(utils_.hwWidth);
    frame.displayHeight = static_cast<uint32_t>(utils_.hwHeight);
    // The frame carries the slot itself as its picture index and owns it; a frame that never comes
    // back through ReleaseVideoFrame leaks the slot and its picture.
    frame.pictureIndex = reinterpret_cast<uintptr_t>(candidate);
    MediaLog(MediaLogCategory::kVDA, 4, "Referencing frame %p(%p) at %d", static_cast<void*>(candidate),
             static_cast<void*>(candidate->image), candidate->displayTime);
    return true;
}

void VDAVideoCodecBase::ReleaseVideoFrame(VideoFrame& frame) {
    if (VDAFrameSlot* slot = SlotOf(frame)) {
        MediaLog(MediaLogCategory::kVDA, 4, "Releasing frame %p(%p) at %d", static_cast<void*>(slot),
                 static_cast<void*>(slot->image), slot->displayTime);
        {
            CriticalSectionLock hold(lock_);
            // The texture slot is cleared under the lock before the slot is freed, so a variant
            // reading it under SlotLock does not lose it halfway.
            if (currentTextureSlot_ == slot) currentTextureSlot_ = nullptr;
        }
        FreeSlot(slot);
    }
    // With the index at zero, releasing the same frame again does not free the slot twice.
    frame.pictureIndex = 0;
    frame.frameSource = nullptr;
    if (format_.host) format_.host->RecycleFrame(frame);
}

bool VDAVideoCodecBase::Seek(uint32_t time) {
    {
        // The decoder's thread reads it as pictures arrive.
        CriticalSectionLock hold(lock_);
        // Set before the flush, so pictures that arrive meanwhile are already measured against the
        // new target.
        seekTime_ = static_cast<int32_t>(time);
    }
    Flush();
    return true;
}

bool VDAVideoCodecBase::Stop(bool keep) {
    // A request to keep the decoder is declined and leaves everything as it was.
    if (keep) return false;
    Flush();
    if (session_.Open()) MediaLog(MediaLogCategory::kVDA, 1, "Destroying decoder");
    session_.Destroy();
    return true;
}

void VDAVideoCodecBase::Flush() {
    // Outside the lock: a flush may call back into OnDecodedFrame.
    session_.Flush(kVDAFlushDiscard);
    {
        CriticalSectionLock hold(lock_);
        // Freed after the decoder's flush, so pictures delivered during that flush go too.
        FreeAllSlots();
    }
    input_.Clear();
}

void VDAVideoCodecBase::SendEndOfStream() { session_.EndOfStream(); }

bool VDAVideoCodecBase::OnVideoSize(int32_t, int32_t) { return true; }

void VDAVideoCodecBase::OnFrameQueued(VDAFrameSlot*) {}

bool VDAVideoCodecBase::HasFrameFor(int32_t time) {
    CriticalSectionLock hold(lock_);
    // The list is in time order, so the head alone decides: while it waits for its picture, the
    // answer is false even if later slots are decoded.
    return slots_ && slots_->decoded && slots_->displayTime <= time;
}

int32_t VDAVideoCodecBase::HeadFrameTime() {
    CriticalSectionLock hold(lock_);
    return slots_ && slots_->decoded ? slots_->displayTime : -1;
}

}  // namespace KestrelVideo
