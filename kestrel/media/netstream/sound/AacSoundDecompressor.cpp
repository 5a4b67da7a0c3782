/*
 * Turns AAC packets into 16-bit stereo at kOutputRate. Setup takes one packet, whose first byte
 * tells a configuration from a frame, and Decompress later draws the output; frames are decoded
 * only once a configuration was accepted. Decoded floats lie back to back in output_, and frames_
 * holds one entry for each frame among them, so both must shrink together: EmitFrames consumes
 * from both and a reset empties both. resamplePhase keeps the place between input and output
 * samples across calls, so a request may end in the middle of a frame.
 */
#include "kestrel/media/netstream/sound/AacSoundDecompressor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/KestrelString.h"
#include "core/Mpeg4AudioObjectTypeName.h"
#include "kestrel/media/codecs/SoundPolyphaseFilter.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs;

namespace {

constexpr uint8_t kConfigPacket = 0;
constexpr uint8_t kFramePacket = 1;

} // namespace

AacSoundDecompressor::AacSoundDecompressor(CorePlayer* owner) : SoundDecompressor(owner)
{
    const AacOptions options{6, 2, 1, 0};
    aac_.SetOptions(&options);
    output_.data = static_cast<uint8_t*>(std::calloc(1, kOutputBytes));
    // If the allocation fails the capacity is 0, and Setup returns before it touches the decoder.
    output_.capacity = output_.data ? kOutputBytes : 0;
}

AacSoundDecompressor::~AacSoundDecompressor()
{
    std::free(output_.data);
    std::free(savedConfig_);
}

int32_t AacSoundDecompressor::Setup(SoundDescriptor* d, bool reset, uint8_t)
{
    descriptor = d;
    sourceData = d ? d->data : nullptr;
    // A reset drops decoded sound and the resampler's history but keeps the configuration, so
    // frames can follow directly.
    if (reset) {
        output_.used = 0;
        frameCount_ = 0;
        if (output_.data)
            std::memset(output_.data, 0, size_t(output_.capacity));
        ClearResampling();
    }
    if (!d || !d->data || d->dataLength <= 0 || !output_.data)
        return 0;
    switch (d->data[0]) {
    case kConfigPacket:
        Configure(d);
        break;
    case kFramePacket: {
        // A frame before any accepted configuration is not decoded and counts as one sample.
        if (!configured_) {
            d->sampleCount = 1;
            break;
        }
        const int32_t length = d->dataLength - 1;
        input_ = AacInputBuffer{d->data + 1, 0, length, length};
        const int32_t n = DecodeNextFrame();
        const int32_t rate = frameCount_ > 0 ? frames_[frameCount_ - 1].sampleRate : 0;
        // The count covers all queued frames, converted to the output rate: 1024 samples at half
        // of kOutputRate become 2048. The product is formed in 64 bits so that it can't overflow.
        // When nothing was decoded, sampleCount stays as it was.
        if (n > 0 && rate > 0)
            d->sampleCount = int32_t(int64_t(n) * kOutputRate / rate);
        input_.position = 0;
        break;
    }
    default:
        break;
    }
    return 0;
}

void AacSoundDecompressor::Configure(SoundDescriptor* d)
{
    // The same configuration again (every seek resends it) keeps the decoder's state.
    if (configured_ && savedConfig_ && savedConfigLength_ == d->dataLength &&
        std::memcmp(savedConfig_, d->data, size_t(d->dataLength)) == 0) {
        d->sampleCount = 1;
        return;
    }
    resampleFilter = nullptr;
    filterRate_ = 0;
    // Stays false unless the decoder accepts the new configuration. The bytes saved below then
    // don't block a retry, since the shortcut above also requires configured_.
    configured_ = false;
    std::free(savedConfig_);
    savedConfig_ = static_cast<uint8_t*>(std::malloc(size_t(d->dataLength)));
    // Without a saved copy the decoder is still set up; the next identical packet just configures
    // it again.
    savedConfigLength_ = savedConfig_ ? d->dataLength : 0;
    if (savedConfig_)
        std::memcpy(savedConfig_, d->data, size_t(d->dataLength));
    AacConfig config{};
    config.data = d->data + 1;
    config.dataLength = d->dataLength - 1;
    if (aac_.CheckConfig(&config) != kAacOk || aac_.SetConfig(&config) != kAacOk)
        return;
    const AacRawParameters raw{2, config.audioObjectType, config.samplingFrequency, config.channelConfiguration};
    aac_.SetRawParameters(&raw);
    configChannels_ = config.channelConfiguration;
    objectType_ = config.audioObjectType;
    samplingRate_ = config.samplingFrequency;
    infoValid_ = true;
    pendingSkip_ = std::max(d->seekSamples, 0);
    d->sampleCount = 1;
    configured_ = true;
}

// Decodes one frame to the end of output_ and returns the samples per channel in the whole queue,
// not just the new ones. 0 means that the packet didn't parse, the queue is full or decoding
// failed.
int32_t AacSoundDecompressor::DecodeNextFrame()
{
    AacFrameInfo parsed{};
    if (aac_.ParseFrame(&input_, &parsed) != kAacOk)
        return 0;
    if (frameCount_ == kQueuedFrames)
        return 0;
    AacOutputInfo info{};
    if (aac_.DecodeFrame(&output_, &info) != kAacOk)
        return 0;
    // The decoder's first frame only primes its overlap: it reports a frame's length but writes
    // nothing. Counted as samples, it would play whatever the memory after the queue holds.
    const int32_t c = info.channels > 0 ? info.channels : std::clamp(configChannels_, 1, 2);
    // The length is limited to what was really written: 8192 bytes of stereo floats allow 8192 /
    // (4 * 2) = 1024 samples, and 0 bytes allow none.
    info.samplesPerChannel = std::min(info.samplesPerChannel, std::max(info.byteCount, 0) / int32_t(sizeof(float) * c));
    frames_[frameCount_++] = info;
    int32_t queued = 0;
    for (int32_t i = 0; i < frameCount_; ++i)
        queued += frames_[i].samplesPerChannel;
    const int32_t rate = frames_[0].sampleRate;
    // The filter follows the oldest queued frame, which EmitFrames reads first, and is chosen
    // again only when that rate changes.
    if (!resampleFilter || rate != filterRate_) {
        filterRate_ = rate;
        const int32_t phases = PhaseCount(rate);
        if (phases > 0 && rate > 0)
            SelectResampleFilter(this, phases, kOutputRate, rate);
    }
    return queued;
}

int32_t AacSoundDecompressor::Decompress(uint8_t* dst, int32_t frames, int32_t*)
{
    return DeferringSkips(pendingSkip_, dst, std::max(frames, 0),
                          [this](uint8_t* to, int32_t n) { return EmitFrames(to, n); });
}

// Each output frame adds the source rate to resamplePhase and each input sample taken subtracts
// kOutputRate. At half the output rate, one input sample therefore serves two output frames.
// Returns the frames produced, fewer than asked when the queue runs dry.
int32_t AacSoundDecompressor::EmitFrames(uint8_t* dst, int32_t frames)
{
    if (!configured_ || frameCount_ == 0)
        return 0;
    const int32_t rate = frames_[0].sampleRate;
    const double r = double(rate);
    const int32_t phases = PhaseCount(rate);
    const double step = double(phases) / kOutputRate;
    const auto* samples = reinterpret_cast<const float*>(output_.data);
    const size_t available = size_t(std::max(output_.used, 0)) / sizeof(float);
    auto* to = reinterpret_cast<int16_t*>(dst);
    size_t read = 0;
    int32_t done = 0;
    bool overrun = false;
    while (done < frames && frameCount_ > 0 && !overrun) {
        AacOutputInfo& f = frames_[0];
        const int32_t c = f.channels > 0 ? f.channels : std::clamp(configChannels_, 1, 2);
        while (f.samplesPerChannel > 0 && resamplePhase >= 0) {
            // Frames are queued back to back: reading past what was decoded means the
            // bookkeeping no longer matches the memory, so nothing more is read.
            if (read + size_t(c) > available) {
                overrun = true;
                break;
            }
            resamplePhase -= kOutputRate;
            const float* in = samples + read;
            // Mono goes to both sides. Of more than two channels the first two are used, and read
            // still steps over all of them.
            resampleHistory[resampleHistoryIndex] = {in[0], c > 1 ? in[1] : in[0]};
            resampleHistoryIndex = (resampleHistoryIndex + 1) % SoundPolyphaseFilter::kTaps;
            read += size_t(c);
            --f.samplesPerChannel;
        }
        if (overrun)
            break;
        // The frame ran out while input is still owed, so the next frame supplies it before
        // anything is output.
        if (resamplePhase >= 0) {
            std::memmove(frames_, frames_ + 1, sizeof(AacOutputInfo) * size_t(frameCount_ - 1));
            --frameCount_;
            continue;
        }
        float left, right;
        // The phase is negative here, so adding kOutputRate gives a position from 0 up to
        // kOutputRate, which step scales to a filter phase.
        ResampledFrame(phases > 0, int32_t(std::lrint((resamplePhase + kOutputRate) * step)), &left, &right);
        // With a null dst nothing is written, but samples are consumed and the phase advances just
        // the same.
        if (to) {
            *to++ = SoundPolyphaseFilter::Sample16(left);
            *to++ = SoundPolyphaseFilter::Sample16(right);
        }
        resamplePhase += r;
        ++done;
    }
    // A frame that gave its last sample and owes no more output leaves the queue now: left
    // there it would take the room of the next one.
    while (!overrun && frameCount_ > 0 && frames_[0].samplesPerChannel <= 0 && resamplePhase >= 0) {
        std::memmove(frames_, frames_ + 1, sizeof(AacOutputInfo) * size_t(frameCount_ - 1));
        --frameCount_;
    }
    const size_t consumed = read * sizeof(float);
    if (consumed > 0) {
        // The rest moves to the front because the next call reads from offset 0 and expects the
        // first sample of frames_[0] there.
        std::memmove(output_.data, output_.data + consumed, size_t(output_.used) - consumed);
        output_.used = std::max<int32_t>(output_.used - int32_t(consumed), 0);
    }
    return done;
}

bool AacSoundDecompressor::AppendCodecInfo(KestrelString* text)
{
    // infoValid_ is not cleared by a later configuration that fails, so the text goes on
    // describing the last accepted one.
    if (!infoValid_ || !text)
        return false;
    text->AppendFormat("aac_profile=%d", objectType_);
    text->AppendFormat("(%s)", Mpeg4AudioObjectTypeName(uint32_t(std::max(objectType_, 0))));
    text->AppendFormat(",aac_samplingRate=%d,aac_channels=%d", samplingRate_, configChannels_);
    return true;
}
