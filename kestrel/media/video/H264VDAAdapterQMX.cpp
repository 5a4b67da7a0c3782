/*
 * Feeds the engine's length-prefixed access units to a hardware decoder session and pairs each
 * with the picture that comes back, through a list of records kept in time order. Submit sends a
 * configuration through utils_ to CreateSession; a picture sample gets a record, and its units
 * return through OnSliceData into input_ before FlushCurrentFrame hands them to the session.
 * OnDecodedFrame finds the record by number and attaches the image, GetVideoFrame takes records
 * off the front, and ReleaseVideoFrame frees them. The engine's and the decoder's threads share
 * records_, so lock_ guards it. Pictures are decoded only after a configuration has opened a
 * session.
 */
#include "kestrel/media/video/H264VDAAdapterQMX.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kestrel/media/MediaLog.h"
#include "mediaengine/engine/MediaSample.h"

namespace KestrelVideo {

namespace {

constexpr int32_t kVideoKindHardwareH264 = 3;
// How many records after the oldest are examined when Submit decides whether the oldest is stuck.
constexpr int32_t kSixBehind = 6;

// An engine configuration sample as the parameter-set reader takes it: the record alone.
class RecordPayload final : public Payload {
public:
    // Copies the bytes, so the payload stays valid after the sample is released. data points into
    // the vector, which must therefore not be resized later.
    RecordPayload(const uint8_t* bytes, int32_t size) : record_(bytes, bytes + size) {
        type = kVideo;
        data = record_.data();
        length = static_cast<uint32_t>(record_.size());
        headerLength = 0;
    }

private:
    std::vector<uint8_t> record_;
};

bool IsPicture(int32_t type) { return type >= kSampleKeyFrame && type <= kSampleCaptionData; }

}  // namespace

H264VDAAdapterQMX::H264VDAAdapterQMX(coreplayer::VideoPlaneOwner* planeOwner, IEngine* engine)
    : engine_(engine), plane_(planeOwner) {
    records_.reserve(8);
    attributes_.pixelFormat = kPixelFormatPacked422;
    attributes_.surfaceBacked = true;
    utils_.Init();
    // From here on the units that ParseUnits finds come back to this object's OnSliceData.
    utils_.SetSink(this);
}

// The texture goes while its display still exists, and the records are freed before the session is
// destroyed. The session is closed here, ahead of the members its callback uses.
H264VDAAdapterQMX::~H264VDAAdapterQMX() {
    ReleaseGLResources();
    display_.reset();
    FlushDecoder();
    if (session_.Open()) MediaLog(MediaLogCategory::kVDA, 1, "Destroying decoder");
    session_.Destroy();
    utils_.ReleaseConfig();
}

// The input buffer is reserved only when the decoder library loaded.
bool H264VDAAdapterQMX::Init() { return session_.Load() && input_.Reserve(); }

void H264VDAAdapterQMX::AddRef() { ++refs_; }

void H264VDAAdapterQMX::Release() {
    if (--refs_ == 0) delete this;
}

bool H264VDAAdapterQMX::GetCapabilities(void*, DecoderCapabilities& caps) {
    caps.word = 2;
    return AddVideoCodec(caps, kCodecH264);
}

bool H264VDAAdapterQMX::Configure(const EngineStreamFormat& format, StreamOutputInfo& out) {
    if (!engine_) return false;
    out.videoDecoderKind = kVideoKindHardwareH264;
    format_ = format;
    return true;
}

void H264VDAAdapterQMX::Report(int32_t code) {
    if (format_.listener) format_.listener->Report(kMediaVideo, code, media::kNoTime, true);
}

size_t H264VDAAdapterQMX::RecordCount() {
    CriticalSectionLock hold(lock_);
    return records_.size();
}

// Crop, colour and display size are copied from the current parameter sets, so a later
// configuration does not alter pictures already queued. The zeroed memory means no image, not
// locked and not decoded; FreeRecord matches it with free.
H264VDAFrameRecord* H264VDAAdapterQMX::AddFrameRecord(media::TimeStamp time) {
    auto* record = static_cast<H264VDAFrameRecord*>(std::calloc(1, sizeof(H264VDAFrameRecord)));
    if (!record) return nullptr;
    record->owner = this;
    // Numbers start at 1, because OnDecodedFrame takes 0 to mean that no number came back.
    record->frameId = ++nextFrameId_;
    record->time = time;
    record->cropLeft = utils_.sps.cropLeft;
    record->cropRight = utils_.sps.cropRight;
    record->cropTop = utils_.sps.cropTop;
    record->cropBottom = utils_.sps.cropBottom;
    record->colourIndex = utils_.sps.colourCode;
    record->fullRange = utils_.sps.videoFullRange ? 1 : 0;
    record->displayWidth = utils_.hwWidth;
    record->displayHeight = utils_.hwHeight;
    // Samples arrive in decoding order and are sorted here by time: with 0 and 120 queued, a
    // record for 40 goes between them. Only a strictly later record is passed over for the
    // insertion point, so equal times keep their order of arrival.
    const auto later =
        std::find_if(records_.begin(), records_.end(), [time](const H264VDAFrameRecord* r) { return r->time > time; });
    records_.insert(later, record);
    return record;
}

// Only unlinks; the caller frees the record or keeps it. Clearing the current texture record keeps
// the display side from holding a pointer to freed memory.
void H264VDAAdapterQMX::Remove(H264VDAFrameRecord* record) {
    const auto at = std::find(records_.begin(), records_.end(), record);
    if (at != records_.end()) records_.erase(at);
    if (record == currentTextureRecord_) currentTextureRecord_ = nullptr;
}

// Accepts null, which GetVideoFrame relies on for its first candidate. It does not touch the list,
// so a listed record must be unlinked by the caller. The image is unlocked before its reference is
// given up.
void H264VDAAdapterQMX::FreeRecord(H264VDAFrameRecord* record) {
    if (!record) return;
    MediaLog(MediaLogCategory::kVDA, 4, "Freeing frame %p(%p) at %d", static_cast<void*>(record),
             static_cast<void*>(record->image), static_cast<int32_t>(record->time));
    if (record->image) {
        if (record->locked) record->image->UnlockBaseAddress(true);
        record->image->Release();
    }
    std::free(record);
}

// True means the sample was consumed and released here; false leaves it with the caller, who still
// owns it. Empty samples and types with no handling of their own count as consumed.
bool H264VDAAdapterQMX::Submit(MediaSample* sample, bool) {
    if (failed_ || !sample) return false;
    if (sample->size <= 0 || !sample->data) {
        sample->Release();
        return true;
    }
    if (IsPicture(sample->sampleType)) return DecodePicture(sample);
    if (sample->sampleType == kSampleAVCConfig) return DecodeConfiguration(sample);
    // The end of a sequence brings out the pictures held back for reordering.
    if (sample->sampleType == kSampleEndOfSequence) session_.Flush(kVDAFlushEmit);
    sample->Release();
    return true;
}

bool H264VDAAdapterQMX::DecodePicture(MediaSample* sample) {
    // Nothing decodes before a configuration made a session; no record waits for it.
    if (!session_.Open() || !utils_.configured) {
        sample->Release();
        return true;
    }
    H264VDAFrameRecord* added = nullptr;
    {
        // Held from the search for a stuck record to the insertion of the new one, since the
        // decoder's thread changes the same list.
        CriticalSectionLock hold(lock_);
        if (records_.size() >= kMaxRecords) {
            H264VDAFrameRecord* oldest = records_.front();
            int32_t decodedBehind = 0;
            // decoded is 0 or 1, so the sum counts finished pictures among records 1 to 6. With 24
            // records and an undecoded oldest one, three finished behind it mean it is given up;
            // two mean the sample is refused for now.
            for (size_t i = 1; i <= kSixBehind && i < records_.size(); ++i) decodedBehind += records_[i]->decoded;
            // Pictures still to be shown, or a decoder that is merely behind: offered again later.
            if (oldest->decoded || decodedBehind < kDecodedBehindStuck) return false;
            // The oldest record will never get its picture.
            Remove(oldest);
            FreeRecord(oldest);
        }
        // The time and the number set here are what FlushCurrentFrame attaches to the access unit,
        // so both must be in place before it runs.
        inputTime_ = sample->time;
        added = AddFrameRecord(sample->time);
        if (!added) return false;
        pendingFrameId_ = added->frameId;
    }
    // The time argument is 0 because the real time travels in inputTime_. The lock is not held
    // here, as decoding may call back into OnDecodedFrame, which takes it.
    const H264Utils::ParseError parsed = utils_.ParseUnits(sample->data, sample->size, 0, 0, false);
    FlushCurrentFrame();
    if (parsed == H264Utils::kRefused) {
        // The sample comes again; its record must not stay behind waiting for a picture.
        CriticalSectionLock hold(lock_);
        // The lock was free during decoding, so the callback may already have removed and freed
        // the record. It is looked up by address first, and its decoded flag is read only if it is
        // still listed.
        const auto at = std::find(records_.begin(), records_.end(), added);
        if (at != records_.end() && !added->decoded) {
            Remove(added);
            FreeRecord(added);
        }
        return false;
    }
    sample->Release();
    return true;
}

// A repeated configuration keeps the running session; building a new one would throw away every
// record still waiting for its picture.
bool H264VDAAdapterQMX::DecodeConfiguration(MediaSample* sample) {
    auto* record = new RecordPayload(sample->data, sample->size);
    if (utils_.Config() && utils_.SameConfig(record)) {
        record->Release();
        sample->Release();
        return true;
    }
    const bool made = utils_.ParseConfig(record, true, true) && CreateSession(sample->data, sample->size);
    record->Release();
    if (made) {
        sample->Release();
        return true;
    }
    // Stays set for the life of the adapter: Submit refuses every sample from now on. This sample
    // is not released, as the false result leaves it with the caller.
    failed_ = true;
    Report(kReportHardwareDecoderFailed);
    return false;
}

bool H264VDAAdapterQMX::AppendNalUnit(const uint8_t* data, int32_t length) { return input_.Append(data, length); }

// Sends what AppendNalUnit has gathered as one access unit. With nothing gathered it succeeds
// without calling the session.
bool H264VDAAdapterQMX::FlushCurrentFrame() {
    if (input_.Empty()) return true;
    // Counted as "virtual bool H264VDAAdapterQMX::FlushCurrentFrame()".
    MediaLog(MediaLogCategory::kVDA, 4, "Sending input buffer %p %d bytes ts=%d",
             static_cast<const void*>(input_.Data()), input_.Size(), static_cast<int32_t>(inputTime_));
    VDAFrameInfo info;
    info.hasDisplayTime = true;
    info.displayTime = inputTime_;
    info.hasFrameId = true;
    // The session returns this number with the picture, and OnDecodedFrame uses it to find the
    // record.
    info.frameId = pendingFrameId_;
    const int32_t status = session_.Decode(input_.Data(), input_.Size(), info);
    // Cleared whether or not the session took the data, so the next access unit starts empty.
    input_.Clear();
    MediaLogError(MediaLogCategory::kVDA, status, "Failed to send a frame to the codec");
    return status == 0;
}

// At least five bytes are needed because the length size is read from byte 4 below.
bool H264VDAAdapterQMX::CreateSession(const uint8_t* avcC, int32_t length) {
    if (!session_.Loaded() || !avcC || length < 5) return false;
    // Runs before the records are sorted out, so a picture delivered during this call still marks
    // its record decoded and is kept.
    SendEndOfStream();
    {
        // Access units sent to the old session will never get their pictures.
        CriticalSectionLock hold(lock_);
        std::vector<H264VDAFrameRecord*> kept;
        for (H264VDAFrameRecord* r : records_) {
            // Decoded records hold their own image and can still be shown after the old session is
            // gone.
            if (r->decoded) {
                kept.push_back(r);
            } else {
                if (r == currentTextureRecord_) currentTextureRecord_ = nullptr;
                FreeRecord(r);
            }
        }
        records_.swap(kept);
    }
    MediaLog(MediaLogCategory::kVDA, 1, "Format change detected, new size is %d x %d", utils_.sps.width,
             utils_.sps.height);
    configuration_.height = utils_.sps.height;
    configuration_.width = utils_.sps.width;
    configuration_.format = kFormatAvc1;
    configuration_.avcC.assign(avcC, avcC + length);
    if (session_.Create(configuration_, attributes_, OnDecodedFrame, this) != 0) return false;
    if (format_.listener) format_.listener->DecoderKindChanged(0, kVideoKindHardwareH264);
    // The low two bits of byte 4 hold the prefix length minus one: 0xFF gives 3 + 1 = 4 bytes.
    // input_ must use the size announced to the session in the same record.
    input_.SetLengthSize((avcC[4] & 3) + 1);
    return true;
}

// Called with the adapter as context. A good picture is attached to its record; an error, or a
// success without an image, removes the record, because an undecoded one at the front would hold
// up GetVideoFrame.
void H264VDAAdapterQMX::OnDecodedFrame(void* context, const VDAFrameInfo* info, int32_t status, uint32_t flags,
                                       VDAImage* image) {
    auto* self = static_cast<H264VDAAdapterQMX*>(context);
    MediaLogError(MediaLogCategory::kVDA, status, "Error receiving VDA buffer pixels:%p, flags:%x",
                  static_cast<void*>(image), flags);
    if (!self || !info) return;
    const int64_t id = info->hasFrameId ? info->frameId : 0;
    CriticalSectionLock hold(self->lock_);
    H264VDAFrameRecord* record = nullptr;
    for (H264VDAFrameRecord* r : self->records_)
        if (r->frameId == id) {
            record = r;
            break;
        }
    if (status == 0 && image && id != 0) {
        // The record may have been flushed or given up as stuck before its picture came. The image
        // is then ignored, and no reference to it is taken.
        if (!record || record->decoded) {
            MediaLog(MediaLogCategory::kVDA, 1, "MACVDAQMX: Duplicate frame or invalid ID, id=%lld\n",
                     static_cast<long long>(id));
            return;
        }
        if (record->image) record->image->Release();
        // The image has to outlive this callback; FreeRecord releases this reference.
        image->Retain();
        record->image = image;
        record->decoded = 1;
        // After a seek to 5000 a picture at 4960 still has to be decoded, as others may refer to
        // it, but it is dropped here. One at exactly 5000 is kept.
        const bool beforeSeek = record->time < self->seekTime_;
        MediaLog(MediaLogCategory::kVDA, 4,
                 beforeSeek ? "Frame %p(%p) time %d skipped for seek" : "Frame %p(%p) time %d inserted in list",
                 static_cast<void*>(record), static_cast<void*>(record->image), static_cast<int32_t>(record->time));
        if (beforeSeek) {
            self->Remove(record);
            FreeRecord(record);
        }
        return;
    }
    if (record) {
        MediaLog(MediaLogCategory::kVDA, 1, "MACVDAQMX: Frame err id=%lld, buf=%x, status=%d",
                 static_cast<long long>(id), static_cast<unsigned>(reinterpret_cast<uintptr_t>(image)), status);
        self->Remove(record);
        FreeRecord(record);
    }
}

// Hands out the latest decoded picture due at the given time and frees the earlier ones it passes.
// The record leaves the list, so a flush no longer reaches it and it lives until
// ReleaseVideoFrame. On false, frame is left unchanged.
bool H264VDAAdapterQMX::GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) {
    // Counted as "virtual bool H264VDAAdapterQMX::GetVideoFrame(media::TimeStamp, media::VideoFrame &, bool)".
    H264VDAFrameRecord* candidate = nullptr;
    {
        CriticalSectionLock hold(lock_);
        // An undecoded record at the front stops the search even if later ones are ready, which
        // keeps pictures in time order.
        while (!records_.empty() && records_.front()->decoded) {
            H264VDAFrameRecord* first = records_.front();
            // With 0, 40 and 80 decoded and a time of 50, 0 becomes the candidate, 40 replaces it
            // and 80 ends the loop. force lets the first record through even when it is not due
            // yet, but not a second one.
            if ((!force || candidate) && first->time > time) break;
            // A later picture due supersedes the candidate.
            FreeRecord(candidate);
            records_.erase(records_.begin());
            candidate = first;
            // A request for the next frame takes exactly one record, whatever follows it.
            if (time == media::kNextFrame) break;
        }
    }
    if (!candidate) return false;
    frame.time = candidate->time;
    frame.source = candidate;
    frame.owner = candidate;
    frame.decoder = this;
    MediaLog(MediaLogCategory::kVDA, 4, "Referencing frame %p(%p) at %d", static_cast<void*>(candidate),
             static_cast<void*>(candidate->image), static_cast<int32_t>(candidate->time));
    return true;
}

void H264VDAAdapterQMX::ReleaseVideoFrame(media::VideoFrame& frame) {
    if (auto* record = static_cast<H264VDAFrameRecord*>(frame.source)) {
        MediaLog(MediaLogCategory::kVDA, 4, "Releasing frame %p(%p) at %d", static_cast<void*>(record),
                 static_cast<void*>(record->image), static_cast<int32_t>(record->time));
        // The display may be drawing the record's picture: the record goes once it let go of it.
        const bool locked = display_ && display_->LockContext();
        {
            // Taken inside the display's lock, in the same order as in FillFrame; the opposite
            // order in one of them could deadlock the two threads.
            CriticalSectionLock hold(lock_);
            if (currentTextureRecord_ == record) currentTextureRecord_ = nullptr;
        }
        FreeRecord(record);
        if (locked) display_->UnlockContext();
    }
    // With source cleared, a second call on the same frame frees nothing.
    frame.source = nullptr;
    frame.owner = nullptr;
}

void H264VDAAdapterQMX::SetDisplay(std::unique_ptr<EngineTextureDisplay> display) {
    // The old display's texture must be released through that display, before the assignment
    // destroys it.
    if (display_) ReleaseGLResources();
    display_ = std::move(display);
}

// Fails without touching *imageSlot when the record has no image. The plane's size comes from the
// decoded image, while crop, colour and display size come from the values stored in the record.
bool H264VDAAdapterQMX::FillFrame(H264VDAFrameRecord* record, coreplayer::VideoPlane** imageSlot) {
    if (!record || !record->image || !imageSlot) return false;
    // 1. The display draws from the current record and the plane: neither changes meanwhile.
    const bool locked = display_ && display_->LockContext();
    MediaLog(MediaLogCategory::kVDA, 4, "Filling texture frame %p(%p) at %d", static_cast<void*>(record),
             static_cast<void*>(record->image), static_cast<int32_t>(record->time));
    *imageSlot = &plane_;
    {
        // ReleaseVideoFrame clears it from the engine's thread.
        CriticalSectionLock hold(lock_);
        currentTextureRecord_ = record;
    }
    plane_.SetColour(record->colourIndex, record->fullRange != 0);
    plane_.SetCrop(record->cropLeft, record->cropTop, record->cropRight, record->cropBottom);
    OnVideoSize(record->image->Width(), record->image->Height());
    // 3.
    if (locked) display_->UnlockContext();
    plane_.SetDisplaySize(record->displayWidth, record->displayHeight);
    plane_.newFrame = true;
    // Makes the presenter fill its texture again, even if the new picture has the same size as the
    // last.
    uploaded_ = false;
    return true;
}

void H264VDAAdapterQMX::ReleaseGLResources() {
    if (!display_) return;
    const bool locked = display_->LockContext();
    uploaded_ = false;
    display_->ReleaseTexture();
    if (locked) display_->UnlockContext();
}

bool H264VDAAdapterQMX::OnVideoSize(int32_t width, int32_t height) {
    if (width == plane_.width && height == plane_.height) return false;
    plane_.width = width;
    plane_.height = height;
    uploaded_ = false;
    plane_.UpdatePosition(false, true);
    return true;
}

void H264VDAAdapterQMX::SignalEndOfStream() {
    // The pictures the decoder holds back for reordering are the stream's last: they come out
    // now, or they would never be shown.
    session_.Flush(kVDAFlushEmit);
    if (format_.listener) format_.listener->EndOfStream(kMediaVideo);
}

// The position is stored before the decoder is flushed, so a picture arriving meanwhile is already
// measured against the new one.
void H264VDAAdapterQMX::Flush(media::TimeStamp position) {
    {
        // The decoder's thread reads it as pictures arrive.
        CriticalSectionLock hold(lock_);
        seekTime_ = position;
    }
    FlushDecoder();
}

bool H264VDAAdapterQMX::Stop(bool keep) {
    // A request to keep the decoder changes nothing and is answered with false.
    if (keep) return false;
    FlushDecoder();
    if (session_.Open()) MediaLog(MediaLogCategory::kVDA, 1, "Destroying decoder");
    session_.Destroy();
    return true;
}

void H264VDAAdapterQMX::FlushDecoder() {
    // Outside the lock: a flush may call back into OnDecodedFrame.
    session_.Flush(kVDAFlushDiscard);
    {
        CriticalSectionLock hold(lock_);
        // Decoded pictures not yet handed out are dropped as well. Records that GetVideoFrame gave
        // out are no longer listed and stay valid.
        for (H264VDAFrameRecord* r : records_) FreeRecord(r);
        records_.clear();
        currentTextureRecord_ = nullptr;
    }
    input_.Clear();
}

void H264VDAAdapterQMX::SendEndOfStream() { session_.EndOfStream(); }

}  // namespace KestrelVideo
