/*
 * Finds frame boundaries in the input ring and hands one frame per step to the Layer III decoder.
 * Feed fills the ring; DecodeStep then either checks the frame at the read position, if the stream
 * is synchronised, or searches for a new start, and decodes only when that succeeds. The status
 * kept in the input buffer carries this choice from one call to the next, and end of stream holds
 * until Reset. Decode wraps DecodeStep, turns its codes into the public results and destroys the
 * decoder on a code it has no case for.
 */
#include "kestrel/media/codecs/MP3Decoder.h"

#include <new>

#include "kestrel/media/codecs/MP3BitRing.h"
#include "kestrel/media/codecs/MP3LayerIII.h"
#include "kestrel/media/codecs/MP3Memory.h"

namespace codecs {

namespace {

struct MP3FrameInfo {
    int32_t channels = 0;
    int32_t sampleRate = 0;
};

struct MP3InputBuffer {
    MP3BitRing ring;
    MP3HeaderRecord header{};
    // Zero until the first lock after Reset. It survives a loss of sync, so that Search can still
    // hold the stream to its channel count.
    uint32_t lockedPattern = 0;
    uint32_t status = kMP3NotSynced;
};

// Leaves out the protection, bit rate and padding bits, which may vary between frames. Header
// 0xFFFB9064 (joint stereo) gives pattern 0xFFFA0000; the same header with mono mode bits gives
// 0xFFFA00C0.
constexpr uint32_t kPatternMask = 0xFFFE0C00;
constexpr uint32_t kModeShift = 6;
constexpr uint32_t kModeSingleChannel = 3;

// What must stay the same from frame to frame: sync, version, layer, sampling
// frequency, and whether the frame is mono (stereo and joint stereo may alternate),
// so that a damaged header cannot change the output format mid-stream.
uint32_t PatternOf(uint32_t header) {
    const bool mono = ((header >> kModeShift) & 3) == kModeSingleChannel;
    return (header & kPatternMask) | (mono ? kModeSingleChannel << kModeShift : 0);
}

// An incomplete frame still counts as synchronised: the next step checks the same position again
// instead of searching.
bool Synced(uint32_t status) { return status == kMP3Ok || status == kMP3Incomplete; }

// Whether a header may start the stream again after synchronisation was lost: its
// rate and version may change (streams joined end to end), its channel count may not.
bool Resumes(uint32_t lockedPattern, uint32_t header) {
    constexpr uint32_t kMono = kModeSingleChannel << kModeShift;
    return lockedPattern == 0 || (PatternOf(header) & kMono) == (lockedPattern & kMono);
}

}  // namespace

struct MP3DecoderState {
    MP3FrameInfo info;
    MP3InputBuffer input;
    MP3LayerIII layer;
};

struct MP3DecoderHandle {
    uint32_t tag;
    MP3DecoderState* decoder;
};

namespace {

// Yields null for a null handle or a wrong tag, which the callers turn into their own error
// results.
MP3DecoderState* StateOf(MP3Decoder::Handle h) {
    if (h == nullptr || h->tag != MP3Decoder::kTag) return nullptr;
    return h->decoder;
}

// Checks the frame at the read position of a synchronised stream.
uint32_t CheckInPlace(MP3InputBuffer& in) {
    MP3BitRing& ring = in.ring;
    // The caller has made sure of 32 available bits. Every path rewinds to this mark, so checking
    // consumes nothing.
    ring.Mark();
    const uint32_t header = ring.ReadBits(32);
    if (PatternOf(header) != in.lockedPattern || !MP3HeaderRecord::Check(header, &in.header)) {
        ring.RewindToMark();
        return kMP3SyncLost;
    }
    const int32_t length = in.header.frameLengthBits;
    const int32_t remaining = ring.AvailableBits();
    if (remaining < length) {
        ring.RewindToMark();
        // The header's 32 bits are already read. For a frame of 3336 bits, fewer than 3336 bits in
        // the ring is incomplete; from 3336 to 3367 the frame is whole but the next header is not,
        // and it is accepted without that check, which lets the last frame of a stream through.
        return remaining < length - 32 ? kMP3Incomplete : kMP3Ok;
    }
    ring.Skip(length - 32);
    const uint32_t next = ring.ReadBits(32);
    ring.RewindToMark();
    return PatternOf(next) == in.lockedPattern ? kMP3Ok : kMP3SyncLost;
}

// Looks for two consecutive frames with the same pattern, one bit at a time;
// once the stream has had a pattern, only with its channel count.
uint32_t Search(MP3InputBuffer& in) {
    MP3BitRing& ring = in.ring;
    while (ring.AvailableBits() >= 32) {
        ring.Mark();
        const uint32_t header = ring.ReadBits(32);
        MP3HeaderRecord candidate;
        if (Resumes(in.lockedPattern, header) && MP3HeaderRecord::Check(header, &candidate)) {
            // The frame and the header after it must both be present to confirm a candidate. Until
            // then the read position stays on the candidate, and the next step tries it again with
            // more input.
            if (ring.AvailableBits() < candidate.frameLengthBits) {
                ring.RewindToMark();
                return kMP3NotSynced;
            }
            ring.Skip(candidate.frameLengthBits - 32);
            const uint32_t next = ring.ReadBits(32);
            if (PatternOf(next) == PatternOf(header)) {
                in.lockedPattern = PatternOf(header);
                ring.RewindToMark();
                return kMP3Ok;
            }
        }
        // A rejected position costs one bit only, since the true header may begin inside the false
        // one.
        ring.RewindToMark();
        ring.Skip(1);
    }
    return kMP3NotSynced;
}

void ResetLayer(MP3DecoderState& d) { d.layer.Reset(); }

}  // namespace

void MP3Decoder::Create(Handle* slot) {
    if (slot == nullptr) return;
    *slot = nullptr;
    MP3LayerIII::PrepareTables();
    void* handleMemory = MP3AllocData(sizeof(MP3DecoderHandle));
    void* stateMemory = MP3AllocData(sizeof(MP3DecoderState));
    // Either allocation may have failed alone, so both pointers are given back.
    if (handleMemory == nullptr || stateMemory == nullptr) {
        MP3FreeData(handleMemory);
        MP3FreeData(stateMemory);
        return;
    }
    auto* state = new (stateMemory) MP3DecoderState();
    if (!state->input.ring.Init(8192)) {
        state->~MP3DecoderState();
        MP3FreeData(stateMemory);
        MP3FreeData(handleMemory);
        return;
    }
    auto* handle = new (handleMemory) MP3DecoderHandle{kTag, state};
    // Reset looks the state up through the handle, so it can run only once the tag and pointer are
    // set.
    Reset(handle);
    *slot = handle;
}

void MP3Decoder::Destroy(Handle* slot) {
    if (slot == nullptr) return;
    if (MP3DecoderState* d = StateOf(*slot)) {
        // The ring has no destructor of its own, so its buffer must be released before the state
        // goes.
        d->input.ring.Release();
        d->~MP3DecoderState();
        MP3FreeData(d);
        (*slot)->tag = 0;
        MP3FreeData(*slot);
    }
    *slot = nullptr;
}

uint32_t MP3Decoder::Reset(Handle handle) {
    MP3DecoderState* d = StateOf(handle);
    if (d == nullptr) return kMP3InvalidHandle;
    d->input.ring.Clear();
    d->input.status = kMP3NotSynced;
    d->input.lockedPattern = 0;
    d->info = MP3FrameInfo{};
    ResetLayer(*d);
    return kMP3Ok;
}

void MP3Decoder::Close(Handle) {}

int32_t MP3Decoder::Feed(Handle* slot, int32_t count, const uint8_t* bytes) {
    if (slot == nullptr) return -1;
    MP3DecoderState* d = StateOf(*slot);
    if (d == nullptr) return -1;
    MP3BitRing& ring = d->input.ring;
    // A partly read byte counts as unread, so its remaining bits are not overwritten. This test
    // comes before the argument check: a full ring marks the end of input even when count is 0.
    if (ring.CapacityBytes() - ring.UnreadBytes() <= 0) {
        ring.SetEndOfInput();
        return -1;
    }
    if (count <= 0 || bytes == nullptr) return 0;
    return ring.Write(bytes, count);
}

uint32_t MP3Decoder::DecodeStep(Handle handle, int16_t* out, int32_t capacityBytes, int32_t* bytesOut) {
    MP3DecoderState* d = StateOf(handle);
    if (d == nullptr) return kMP3InvalidHandle;
    if (bytesOut == nullptr || out == nullptr) return kMP3InvalidArgument;
    *bytesOut = 0;
    MP3InputBuffer& in = d->input;
    if (in.status == kMP3EndOfStream) return kMP3EndOfStream;
    // Too few bits for a header. A synchronised stream stays so as incomplete, and the next step
    // resumes at the same position.
    if (in.ring.AvailableBits() < 32) {
        in.status = Synced(in.status) ? kMP3Incomplete : kMP3NotSynced;
    } else {
        in.status = Synced(in.status) ? CheckInPlace(in) : Search(in);
    }
    // With no more input to come, waiting would never finish, so both waiting states become the
    // end of the stream.
    if (in.ring.EndOfInput() && (in.status == kMP3NotSynced || in.status == kMP3Incomplete))
        in.status = kMP3EndOfStream;
    // Codes with the top bit set mean there is no frame to decode. After a loss of sync the layer
    // is reset, so nothing it keeps from earlier frames mixes into the audio after the gap.
    if (in.status & 0x80000000u) {
        if (in.status == kMP3SyncLost) ResetLayer(*d);
        return in.status;
    }
    // The frame checked in place is at the read position.
    in.ring.Mark();
    MP3HeaderRecord header;
    MP3HeaderRecord::Check(in.ring.ReadBits(32), &header);
    in.ring.RewindToMark();
    const uint32_t result = d->layer.DecodeFrame(in.ring, header, out, capacityBytes, bytesOut);
    // Returning here leaves the reported format at that of the previous frame.
    if (result == kMP3OutputTooSmall) return result;
    d->info.channels = header.channels;
    d->info.sampleRate = header.sampleRate;
    return result;
}

int32_t MP3Decoder::Decode(Handle* slot, int16_t* out, int32_t capacityBytes, int32_t* bytesOut,
                           int32_t* sampleRate, int32_t* channels) {
    if (slot == nullptr || *slot == nullptr) return kFatal;
    int32_t produced = 0;
    const uint32_t code =
        bytesOut == nullptr ? kMP3InvalidArgument : DecodeStep(*slot, out, capacityBytes, &produced);
    switch (code) {
        case kMP3Ok:
        case 0x41010000:
        case kMP3Concealed:
        case kMP3NoMainData: {
            MP3DecoderState* d = StateOf(*slot);
            if (bytesOut) *bytesOut = produced;
            // The format is reported only when both pointers are given.
            if (sampleRate && channels) {
                *sampleRate = d->info.sampleRate;
                *channels = d->info.channels;
            }
            return kFrame;
        }
        case kMP3NotSynced:
        case kMP3Incomplete:
            if (bytesOut) *bytesOut = 0;
            return kNeedInput;
        case kMP3SyncLost:
            // With the end flag set, a later step that would otherwise ask for input reports the
            // end of the stream instead.
            StateOf(*slot)->input.ring.SetEndOfInput();
            if (bytesOut) *bytesOut = 0;
            return kSyncLost;
        case kMP3EndOfStream:
            StateOf(*slot)->input.ring.SetEndOfInput();
            if (bytesOut) *bytesOut = 0;
            return kEndOfStream;
        default:
            // Frees the decoder and nulls the caller's slot, so a following Feed returns -1 and a
            // following Decode returns kFatal.
            Destroy(slot);
            if (bytesOut) *bytesOut = 0;
            return kFatal;
    }
}

void MP3Decoder::InputMoved(Handle, const uint8_t*, int32_t) {}

int32_t MP3Decoder::Query(Handle) { return 0; }

}  // namespace codecs
