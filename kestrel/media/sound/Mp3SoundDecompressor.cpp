/*
 * Setup binds a descriptor and finds the stream's format, then Decompress hands requests to
 * DecodeFrames through DeferringSkips. DecodeFrames feeds compressed bytes from inputOffset_ to
 * the decoder, which appends samples to pcm_, and EmitFrames drains pcm_ into the destination.
 * What a request leaves in pcm_, inputOffset_ and the resampling history carries over to the next
 * call, so a reset has to clear them together. Long skips go through WalkFrames, which reads frame
 * headers only.
 */
#include "kestrel/media/sound/Mp3SoundDecompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/codecs/SoundPolyphaseFilter.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using codecs::MP3Decoder;
using codecs::MP3FrameHeader;

namespace {

constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kFatal = 3;

} // namespace

Mp3SoundDecompressor::Mp3SoundDecompressor(CorePlayer* owner) : SoundDecompressor(owner) { MP3Decoder::Create(&handle_); }

Mp3SoundDecompressor::~Mp3SoundDecompressor() { DropHandle(); }

void Mp3SoundDecompressor::DropHandle()
{
    if (handle_)
        MP3Decoder::Destroy(&handle_);
    handle_ = nullptr;
}

int32_t Mp3SoundDecompressor::OutputRate() const { return mp3Descriptor_->Rate(); }

int32_t Mp3SoundDecompressor::FrameBytes() const { return 2 * mp3Descriptor_->Channels(); }

void Mp3SoundDecompressor::SelectFilter()
{
    // The rate is -1 while no frame header has been found; DecodeFrames selects the filter later,
    // when the decoder reports a rate.
    if (mp3Rate_ > 0)
        SelectResampleFilter(this, kPhases, OutputRate(), mp3Rate_);
}

int32_t Mp3SoundDecompressor::Setup(SoundDescriptor* d, bool reset, uint8_t mode)
{
    if (!d)
        return 0;
    descriptor = d;
    sourceData = d->data;
    mp3Descriptor_ = d;
    // A stream's latency is dropped once, when it starts: its blocks continue one another.
    if (reset || d->samplesPerBlock == 0)
        pendingSkip_ = std::max(d->seekSamples, 0);
    // A new block is read from its first byte, but without a reset the decoder's state and the
    // samples left in pcm_ stay, so that consecutive blocks join.
    if (handle_) {
        dataCache_ = d->data;
        inputOffset_ = 0;
        if (reset) {
            MP3Decoder::Reset(handle_);
            pcmBytes_ = 0;
        }
    }
    const int32_t length = d->data ? d->dataLength : 0;
    auto clearHistory = [this] {
        SelectFilter();
        ClearResampling();
    };
    // Data this short leaves the previous rate and channel count in force, because the return
    // comes before mp3Rate_ is set to -1.
    if (length <= kHeaderBytes) {
        if (reset && handle_)
            clearHistory();
        return 0;
    }
    mp3Rate_ = -1;
    int64_t n = 0;
    MP3FrameHeader h;
    // A descriptor with a block size is taken at its word about the format; a different rate
    // reported by the decoder replaces it in DecodeFrames.
    if (d->samplesPerBlock != 0) {
        mp3Rate_ = OutputRate();
        mp3Channels_ = d->Channels();
        n = d->sampleCount;
    } else if (mode == 0) {
        for (int32_t at = 0; at + kHeaderBytes <= length; ++at) {
            if (MP3FrameHeader::Parse(d->data + at, &h) && h.sampleRate > 0) {
                mp3Rate_ = h.sampleRate;
                mp3Channels_ = h.channels;
                n = h.samplesPerFrame;
                break;
            }
        }
    } else {
        int32_t at = 0;
        while (at + kHeaderBytes <= length) {
            // Refusing frames shorter than their own header guarantees that the step below moves
            // `at` forward. Bytes that start no usable frame are passed one at a time.
            if (!MP3FrameHeader::Parse(d->data + at, &h) || h.sampleRate <= 0 || h.frameLengthBits < 8 * kHeaderBytes) {
                ++at;
                continue;
            }
            if (mp3Rate_ < 0) {
                mp3Rate_ = h.sampleRate;
                mp3Channels_ = h.channels;
            } else if (h.sampleRate != mp3Rate_) {
                // One rate converts the whole count, so counting ends at the first frame with
                // another rate.
                break;
            }
            n += h.samplesPerFrame;
            at += h.frameLengthBits / 8;
        }
    }
    if (reset && handle_)
        clearHistory();
    // The count is stored at the output rate: 100 frames of 1152 samples at 48000 Hz become 115200
    // * 44100 / 48000 = 105840 for a 44100 Hz descriptor.
    if (mode != 0 && mp3Rate_ > 0)
        d->sampleCount = int32_t(std::min<int64_t>(std::llrint(OutputRate() * double(n) / mp3Rate_), INT32_MAX));
    status_ = 0;
    return 0;
}

int32_t Mp3SoundDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    if (!mp3Descriptor_)
        return 0;
    frames = std::max(frames, 0);
    // A sound whose format word says 8-bit would get twice the bytes its buffer holds.
    if (dst && !(mp3Descriptor_->flags & SoundDescriptor::kSixteenBit)) {
        status_ = kFatal;
        return 0;
    }
    return DeferringSkips(pendingSkip_, dst, frames, [this](uint8_t* to, int32_t n) { return DecodeFrames(to, n); });
}

// DecodeFrames must have set dataCache_ and lastDataLength_ for the current descriptor first.
// `target` counts stream samples, while the result is in output bytes. `search` allows a hunt for
// the next header when inputOffset_ is not on one.
int64_t Mp3SoundDecompressor::WalkFrames(int64_t target, bool search)
{
    const uint8_t* data = dataCache_;
    const int32_t length = lastDataLength_;
    const int32_t o = OutputRate();
    const int64_t b = FrameBytes();
    int64_t skipped = 0;
    MP3FrameHeader h;
    while (length - inputOffset_ >= kHeaderBytes) {
        if (!MP3FrameHeader::Parse(data + inputOffset_, &h) || h.sampleRate <= 0) {
            if (!search)
                break;
            int32_t at = inputOffset_ + 1;
            while (length - at >= kHeaderBytes && !(data[at] == 0xFF && MP3FrameHeader::Parse(data + at, &h) && h.sampleRate > 0))
                ++at;
            // With no further header, inputOffset_ stays where it was and the decoder still gets
            // these bytes.
            if (length - at < kHeaderBytes)
                break;
            inputOffset_ = at;
        }
        const int32_t frameBytes = h.frameLengthBits / 8;
        // Stops before the frame that would reach the target, and before a frame not wholly in the
        // data. With seekSamples 0 and 1152-sample frames, a target of 5000 walks four frames and
        // leaves 392 samples to decode.
        if (frameBytes < kHeaderBytes || mp3Descriptor_->seekSamples + h.samplesPerFrame >= target ||
            frameBytes > length - inputOffset_)
            break;
        inputOffset_ += frameBytes;
        const int64_t out = h.sampleRate == o ? h.samplesPerFrame : std::llrint(double(h.samplesPerFrame) * o / h.sampleRate);
        skipped += out * b;
        target -= h.samplesPerFrame;
    }
    return skipped;
}

int32_t Mp3SoundDecompressor::DecodeFrames(uint8_t* dst, int32_t frames)
{
    const int64_t b = FrameBytes();
    if (frames <= 0)
        return 0;
    // The destination is silenced, yet the result of 0 says that no frame was decoded.
    if (!handle_) {
        status_ = kFatal;
        if (dst)
            std::memset(dst, 0, size_t(frames * b));
        return 0;
    }
    SoundDescriptor* d = mp3Descriptor_;
    dataCache_ = d->data;
    if (!dataCache_)
        return 0;
    const int32_t length = std::max(d->dataLength, 0);
    lastDataLength_ = length;
    const int32_t o = OutputRate();
    const int64_t total = frames * b;
    int64_t want = total;
    int64_t done = 0;
    // 2. A far skip walks frame headers and decodes only a reserve before its target.
    if (!dst && length - inputOffset_ >= kHeaderBytes && mp3Rate_ > 0) {
        // Skipping 44100 frames at equal rates gives a target of 33732: with seekSamples 0, 29
        // frames of 1152 are walked and the other 10692 samples are decoded and dropped.
        const int64_t walked = WalkFrames(std::llrint(frames * mp3Rate_ / o) - kSkipReserve, true);
        if (walked > 0) {
            done += walked;
            want -= walked;
            // Buffered samples and decoder state belong to the place before the jump, so neither
            // may run into what follows it.
            pcmBytes_ = 0;
            MP3Decoder::Reset(handle_);
        }
    }
    // Requests are in whole frames and within one call's reach.
    const auto reach = [b](int64_t bytes) { return int32_t(std::min<int64_t>(bytes, INT32_MAX / b * b)); };
    // Samples left from the previous call come before anything newly decoded.
    int64_t got = EmitFrames(dst, reach(want));
    done += got;
    want -= got;
    uint8_t* out = dst ? dst + got : nullptr;
    while (want > 0 && handle_) {
        if (inputOffset_ < length) {
            const int32_t taken = MP3Decoder::Feed(&handle_, length - inputOffset_, dataCache_ + inputOffset_);
            if (taken > 0)
                inputOffset_ += taken;
        }
        int32_t produced = 0, rate = 0, channels = 0;
        // Decoding appends behind the samples still waiting, so the room offered shrinks by
        // pcmBytes_.
        auto* into = reinterpret_cast<uint8_t*>(pcm_) + pcmBytes_;
        status_ = MP3Decoder::Decode(&handle_, reinterpret_cast<int16_t*>(into), kPcmBytes - pcmBytes_, &produced, &rate,
                                     &channels);
        if (rate > 0 && rate != mp3Rate_) {
            mp3Rate_ = rate;
            SelectFilter();
        }
        if (channels > 0)
            mp3Channels_ = std::min(channels, 2);
        pcmBytes_ = std::clamp(pcmBytes_ + produced, 0, kPcmBytes);
        if (status_ == MP3Decoder::kFrame) {
            // A frame without samples would bring the loop round with nothing gained, so it ends
            // here.
            if (produced <= 0)
                break;
            got = EmitFrames(out, reach(want));
            done += got;
            want -= got;
            if (out)
                out += got;
            continue;
        }
        if (status_ == MP3Decoder::kNeedInput) {
            // While skipping, whole frames not yet fed can still be passed over. No search is made
            // here: the walk ends at once unless inputOffset_ is on a header.
            if (!dst && mp3Rate_ > 0) {
                const int64_t walked = WalkFrames(std::llrint(double(want / b) * mp3Rate_ / o), false);
                done += walked;
                want -= walked;
            }
            const int32_t taken = inputOffset_ < length
                                      ? MP3Decoder::Feed(&handle_, length - inputOffset_, dataCache_ + inputOffset_)
                                      : 0;
            if (taken > 0) {
                inputOffset_ += taken;
                continue;
            }
            // Input has run out; the caller gets the shorter count and the destination's rest is
            // untouched.
            break;
        }
        if (status_ == MP3Decoder::kSyncLost)
            break;
        if (status_ == MP3Decoder::kEndOfStream) {
            // The rest becomes silence but is not added to `done`.
            if (out)
                std::memset(out, 0, size_t(std::max<int64_t>(want, 0)));
            break;
        }
        // Any other status is final for this decoder: later requests find no handle and report
        // kFatal.
        DropHandle();
        break;
    }
    return int32_t(done / b);
}

int32_t Mp3SoundDecompressor::EmitFrames(uint8_t* dst, int32_t bytes)
{
    if (bytes <= 0 || pcmBytes_ <= 0)
        return 0;
    const int32_t o = OutputRate();
    const int32_t outChannels = mp3Descriptor_->Channels();
    auto* pcm = reinterpret_cast<uint8_t*>(pcm_);
    // Matching formats need no filter, so bytes are copied and the remainder moves to the front.
    if (o == mp3Rate_ && outChannels == mp3Channels_) {
        const int32_t n = std::min(bytes, pcmBytes_);
        if (dst)
            std::memcpy(dst, pcm, size_t(n));
        std::memmove(pcm, pcm + n, size_t(pcmBytes_ - n));
        pcmBytes_ -= n;
        return n;
    }
    if (mp3Rate_ <= 0 || mp3Channels_ < 1)
        return 0;
    const int32_t outFrames = bytes / (2 * outChannels);
    const int32_t inFrames = pcmBytes_ / (2 * mp3Channels_);
    auto* to = reinterpret_cast<int16_t*>(dst);
    int32_t used = 0, written = 0;
    for (; written < outFrames; ++written) {
        // A phase of zero or more asks for another input frame. Each input subtracts the output
        // rate and each output adds the stream's: from 0, 22050 to 44100 Hz goes to -44100, -22050
        // and 0, two outputs per input, at filter phases 0 and 128.
        while (used < inFrames && resamplePhase >= 0) {
            resamplePhase -= o;
            const int16_t* in = pcm_ + size_t(used) * size_t(mp3Channels_);
            // Mono fills both sides; for a mono destination only the left value is written below.
            resampleHistory[resampleHistoryIndex] = {float(in[0]), float(mp3Channels_ > 1 ? in[1] : in[0])};
            resampleHistoryIndex = (resampleHistoryIndex + 1) % SoundPolyphaseFilter::kTaps;
            ++used;
        }
        if (resamplePhase >= 0)
            break;
        float left, right;
        ResampledFrame(o != mp3Rate_, int32_t(std::lrint((o + resamplePhase) * kPhases / o)), &left, &right);
        // A skip runs the same filter steps without storing, which keeps history and phase right
        // for the next audible frame.
        if (to) {
            *to++ = SoundPolyphaseFilter::Sample16(left);
            if (outChannels == 2)
                *to++ = SoundPolyphaseFilter::Sample16(right);
        }
        resamplePhase += mp3Rate_;
    }
    // Unused input frames move to the front, where the next decode appends to them.
    const int32_t rest = (inFrames - used) * 2 * mp3Channels_;
    std::memmove(pcm, pcm + size_t(used) * 2 * size_t(mp3Channels_), size_t(rest));
    pcmBytes_ = rest;
    return written * 2 * outChannels;
}
