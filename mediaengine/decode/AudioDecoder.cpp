/*
 * Samples and sound meet here through one held sample: Submit takes it and sets busy_, GetAudio
 * draws on the codec until nothing more comes, and releasing the sample clears busy_ so that
 * Submit accepts again. delivered_ counts the bytes given out of that sample, which both limits
 * further reads and dates them. lastInput_ and lastOutput_ hold back the end of the stream until
 * the output has caught up. Until Configure has found a codec, Submit and GetAudio refuse.
 */
#include "mediaengine/decode/AudioDecoder.h"

#include <algorithm>
#include <cstring>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/MediaUtilities.h"

namespace {

constexpr uint32_t kAudioDecodeMode = 2;
constexpr int32_t kAudioDecoderKind = 1;
constexpr media::TimeStamp kNoInputTime = 2147483647;
constexpr uint64_t kAudioNsPerSecond = 1000000000;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kAdpcmCodec = 4;

}  // namespace

AudioDecoder::AudioDecoder(IEngine* e) {
    engine = e;
    type = kAudioDecoder;
}

AudioDecoder::~AudioDecoder() { ReleaseHeld(); }

bool AudioDecoder::GetCapabilities(void*, DecoderCapabilities& caps) {
    // The ids GetCodec has a codec for.
    for (uint32_t id : {2u, 3u, kAdpcmCodec, uint32_t(kCodecAAC)})
        if (caps.audioCodecs && caps.audioCount < caps.audioCapacity) caps.audioCodecs[caps.audioCount++] = id;
    return true;
}

// The pointer is borrowed: cache_ owns the codec and keeps it for later configurations, and ids 2
// and 3 share one. For AAC this also rewrites out_, so Setup must build its format word from the
// stream's rate before the call and work out frameBytes_ after it.
AudioCodec* AudioDecoder::GetCodec(uint32_t id) {
    int32_t slot;
    switch (id) {
        case 2:
        case 3:
            slot = kSlotPcm;
            break;
        case kAdpcmCodec:
            slot = kSlotAdpcm;
            break;
        case kCodecAAC:
            slot = kSlotAac;
            out_.audioSampleRate = AudioCodec::kOutputRate;
            out_.audioChannels = 2;
            break;
        default:
            return nullptr;
    }
    if (!cache_[slot]) cache_[slot].reset(AudioCodec::Create(id));
    return cache_[slot].get();
}

void AudioDecoder::Setup() {
    // 1.
    const uint32_t word = uint32_t(FlvAudioFlags(int32_t(out_.audioSampleRate), int32_t(format_.audio.bytesPerSample),
                                                int32_t(format_.audio.channels)));
    // 2.
    codec_ = GetCodec(format_.audioCodec);
    // 3.
    out_.audioBytesPerSample = 2;
    frameBytes_ = uint32_t(out_.audioChannels) * 2;
    // 4.
    firstSample_ = true;
    input_ = AudioCodecInput{};
    input_.formatWord = word | format_.audioCodec;
    input_.frameLimit = kFrameLimit;
    input_.time = kNoInputTime;
    input_.outputFrameBytes = frameBytes_;
    busy_ = false;
    delivered_ = 0;
}

// out leaves with the layout GetAudio delivers: 44100 Hz stereo for an AAC stream of 22050 Hz
// mono. A missing codec gives false, though out has been filled by then.
bool AudioDecoder::Configure(const EngineStreamFormat& format, StreamOutputInfo& out) {
    // 1.
    if (format.decodeMode != kAudioDecodeMode) return false;
    // 2.
    ReleaseHeld();
    format_ = format;
    // 3.
    out.audioSampleRate = format.audio.sampleRate;
    out.audioChannels = format.audio.channels;
    out.audioBytesPerSample = format.audio.bytesPerSample;
    out_ = out;
    Setup();
    out_.audioDecoderKind = kAudioDecoderKind;
    out = out_;
    // 4.
    lastInput_ = lastOutput_ = media::kNoTime;
    endOfStream_ = false;
    return codec_ != nullptr;
}

void AudioDecoder::ReleaseHeld() {
    if (held_) held_->Release();
    held_ = nullptr;
    busy_ = false;
    delivered_ = 0;
}

// False leaves the sample with the caller, to be offered again once GetAudio has used up the held
// one. After true it belongs to the decoder, which releases it at once or in ReleaseHeld.
bool AudioDecoder::Submit(MediaSample* sample, bool) {
    // 1.
    if (!sample || busy_ || !codec_) return false;
    // 2.
    if (sample->sampleType == kSampleAudioFormatChange) {
        sample->Release();
        return true;
    }
    // 3. AAC decodes nothing before its configuration.
    if (format_.audioCodec == kCodecAAC) {
        if (!configReceived_ && sample->sampleType != kSampleAACConfig) {
            sample->Release();
            return true;
        }
        // Feed's second argument is thus true just for a configuration that comes first after
        // Setup; a sample with sound passes false.
        if (sample->sampleType == kSampleAACConfig)
            configReceived_ = true;
        else
            firstSample_ = false;
    }
    // 4.
    held_ = sample;
    if (!codec_->Feed(sample, firstSample_)) {
        AudioCodecInput in = input_;
        in.data = sample->data;
        in.length = uint32_t(std::max(sample->size, 0));
        in.time = sample->time;
        codec_->Begin(in);
    }
    // 5.
    firstSample_ = false;
    busy_ = true;
    // A configuration gives no sound, so its time is not one the output has to reach.
    if (sample->sampleType != kSampleAACConfig) lastInput_ = sample->time;
    return true;
}

uint32_t AudioDecoder::FramesPerHeldSample() const {
    if (format_.audioCodec == kCodecAAC) return kAacFramesPerSample;
    // An ADPCM sample is decoded to the end of its bytes: a count of 256 frames per 5512 Hz
    // of the rate would cut off most of a 4096-frame packet.
    if (format_.audioCodec == kAdpcmCodec) return kFrameLimit;
    // A PCM sample of 4096 bytes at 4 bytes a frame counts as 1024 frames; a partial last frame is
    // not counted.
    return held_ && frameBytes_ ? uint32_t(std::max(held_->size, 0)) / frameBytes_ : 0;
}

bool AudioDecoder::GetAudio(AudioReadRequest& request) {
    request.written = 0;
    // 1.
    if (firstSample_ || !codec_) return false;
    // 2. Only once the last sample is used up: its first output already has its time, and an
    // end reported then would let the stream end before the rest of its sound is read.
    if (endOfStream_ && !busy_ && lastOutput_ != media::kNoTime &&
        (lastInput_ == media::kNoTime || lastOutput_ >= lastInput_) && format_.listener)
        format_.listener->EndOfStream(kMediaAudio);
    // 3.
    if (!busy_) return false;
    // 4.
    const uint32_t f = frameBytes_;
    if (!f) return false;
    const uint64_t done = delivered_ / f;
    const uint32_t perSample = FramesPerHeldSample();
    // With 4-byte frames, room for 8192 bytes would take 2048 frames, but a PCM sample of 1024
    // frames limits it to 1024. The next call finds 0 left, skips Decode and goes on to release
    // the sample.
    uint32_t frames = std::min<uint64_t>(request.capacity / f, perSample > done ? perSample - done : 0);
    // 5.
    media::TimeStamp time = media::kNoTime;
    int32_t written = frames ? codec_->Decode(request.data, int32_t(frames), &time) : 0;
    // 6.
    if (written <= 0) {
        // TakeError clears the error, so it is reported once. Up to two frames of silence then
        // count as output, which keeps the sample held and lets the next call try the codec again.
        if (codec_->TakeError()) {
            const media::TimeStamp at = held_ ? held_->time : -1;
            if (format_.listener) format_.listener->Report(kMediaAudio, kReportAudioDecodeError, at, false);
            const uint32_t silence = std::min<uint32_t>(frames, 2);
            std::memset(request.data, 0, size_t(silence) * f);
            written = int32_t(silence);
        }
        if (written <= 0) {
            // The sample is used up: its time is reached even when it gave no sound, so that
            // the end of the stream can come.
            if (held_ && (lastOutput_ == media::kNoTime || held_->time > lastOutput_)) lastOutput_ = held_->time;
            ReleaseHeld();
            return false;
        }
    }
    // 7.
    request.written = uint32_t(written) * f;
    if (time == media::kNoTime) {
        // delivered_ does not yet include this chunk, so it gives the chunk's start: 4096 bytes of
        // 4-byte frames at 44100 Hz are 1024 frames, 23219954 ns after the sample's time.
        time = held_ && out_.audioSampleRate
                   ? held_->time + media::TimeStamp((delivered_ * kAudioNsPerSecond) / f / out_.audioSampleRate)
                   : 0;
    }
    request.firstTime = time;
    delivered_ += request.written;
    lastOutput_ = time;
    return true;
}

void AudioDecoder::SignalEndOfStream() {
    if (!codec_) {
        if (format_.listener) format_.listener->EndOfStream(kMediaAudio);
        return;
    }
    endOfStream_ = true;
    // With nothing held and nothing ever decoded there is no output to wait for.
    if (!busy_ && lastInput_ == media::kNoTime && format_.listener) format_.listener->EndOfStream(kMediaAudio);
}

void AudioDecoder::Flush(media::TimeStamp) {
    // 1.
    if (!codec_ || firstSample_) return;
    // 2. AAC: what the codec still holds is decoded and thrown away.
    if (format_.audioCodec == kCodecAAC && frameBytes_) {
        uint8_t scratch[kScratchBytes];
        // At 4 bytes a frame this asks for 128 frames, 512 bytes, which fits scratch. It runs
        // before ReleaseHeld, while the sample the codec was fed is still there.
        while (codec_->Decode(scratch, int32_t(512 / frameBytes_), nullptr) > 0) {
        }
    }
    // 3.
    ReleaseHeld();
    // 4.
    if (format_.audioCodec != kCodecAAC) firstSample_ = true;
    delivered_ = 0;
    lastInput_ = lastOutput_ = media::kNoTime;
}

bool AudioDecoder::Reconfigure(const EngineStreamFormat& format) {
    ReleaseHeld();
    StreamOutputInfo out = out_;
    const bool ok = Configure(format, out);
    // The listener gets the decoder's output layout, not the stream's: AAC is announced as 44100
    // Hz stereo with 2-byte samples.
    if (ok && format.listener) {
        AudioFormatLayout layout;
        layout.sampleRate = out_.audioSampleRate;
        layout.channels = out_.audioChannels;
        layout.bytesPerSample = out_.audioBytesPerSample;
        layout.audioCodec = format.audioCodec;
        format.listener->FormatChanged(&layout);
    }
    return ok;
}
