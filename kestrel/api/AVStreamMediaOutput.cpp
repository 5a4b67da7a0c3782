#include "kestrel/api/AVStreamMediaOutput.h"

#include "kestrel/api/StreamAudioOutput.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/VideoBuffer.h"
#include "mediaengine/presenter/PCMAudioSink.h"

namespace kestrel_api {

namespace {

// The first byte of a video message: frame type (1 key, 2 inter) and codec 7 (H.264).
constexpr uint8_t kAvcKeyFrame = 0x17;
constexpr uint8_t kAvcInterFrame = 0x27;
// AVC packet types: the decoder configuration record, then pictures.
constexpr uint8_t kAvcSequenceHeader = 0;
constexpr uint8_t kAvcPicture = 1;
// The first byte of a sound message: AAC (10) or MP3 (2), 44 kHz, 16 bits, stereo; the decoders
// take the real layout from the stream itself.
constexpr uint8_t kAacSound = 0xAF;
constexpr uint8_t kMp3Sound = 0x2F;
constexpr uint8_t kAacSequenceHeader = 0;
constexpr uint8_t kAacRaw = 1;
// Composition offsets are signed 24-bit milliseconds.
constexpr int64_t kMaxCompositionMs = 0x7FFFFF;

RtmpMessage* NewMessage(uint8_t type, std::initializer_list<uint8_t> head, const uint8_t* body, int32_t size,
                        uint32_t ms) {
    if (size < 0) return nullptr;
    const uint32_t length = uint32_t(head.size()) + uint32_t(size);
    RtmpMessage* m = RtmpMessage::Create(length);
    if (!m) return nullptr;
    m->SetType(type);
    m->SetDataSize(length);
    m->SetTimestamp(ms);
    uint8_t* out = m->Payload();
    for (uint8_t b : head) *out++ = b;
    if (size) std::memcpy(out, body, size_t(size));
    return m;
}

// NAL unit types the configuration record carries, or that only delimit pictures.
constexpr uint8_t kNalSps = 7, kNalPps = 8, kNalDelimiter = 9;

}  // namespace

AVStreamMediaOutput::AVStreamMediaOutput(std::shared_ptr<StreamVideoOutput> video, StreamSoundOutput* sound,
                                         IEngine* engine)
    : engine_(engine), video_(std::move(video)), sound_(sound) {}

AVStreamMediaOutput::~AVStreamMediaOutput() {
    // The mixer's channel may outlive this: it pulls nothing more once the output is closed.
    if (audio_) audio_->Close();
    if (presenter_ && audio_) {
        presenter_->SetAudioFilters({});
        presenter_->SetAudioSink(nullptr);
    }
}

void AVStreamMediaOutput::SetPcmSink(PCMAudioSink* sink) {
    pcmSink_ = sink;
    if (presenter_ && audio_) presenter_->SetAudioFilters({sink});
}

bool AVStreamMediaOutput::TakesPictures() { return engine_ && presenter_ && video_; }

bool AVStreamMediaOutput::TakesSound() { return engine_ && presenter_ && sound_; }

void AVStreamMediaOutput::SoundSubmitted(const AudioFormatLayout& format) {
    if (!audio_) {
        // The presenter's chain: its pull interface, the sink (the play speed), this output's
        // node, which the mixer's channel pulls.
        audio_ = std::make_shared<StreamAudioOutput>(presenter_->PcmPull());
        audio_->SetLatency([sound = sound_] { return sound->MixLatencyMs(); });
        presenter_->SetAudioSink(audio_.get());
        presenter_->SetAudioFilters({pcmSink_});
    }
    // The chain connects after this step's sound went in; the channel is made now, for the
    // format it will connect with (no filter changes it).
    audio_->SetFormat(format);
    ++soundFrames_;
    audio_->NoteSubmitted();
    sound_->PlayPulledSound(audio_);
}

void AVStreamMediaOutput::SoundEnded() {
    // What waits plays even when it is less than the sound held before playing.
    if (audio_) audio_->SetEnded(true);
}

int64_t AVStreamMediaOutput::EngineSoundFrames() const { return audio_ ? audio_->FramesPulled() : 0; }

bool AVStreamMediaOutput::HeardTime(int64_t* ns) {
    if (!audio_ || !sound_ || !ns) return false;
    const SoundClockReading r = sound_->SoundClock();
    if (r.state != SoundClockReading::kPlaying || r.starved) return false;
    *ns = r.mediaMs * 1000000;
    return true;
}

void AVStreamMediaOutput::PresentPicture(VideoBuffer* picture, int64_t timeNs) {
    ++pictures_;
    const PicturePlanes* planes = picture ? picture->Lock() : nullptr;
    if (!planes) return;
    const int32_t w = picture->GetWidth(), h = picture->GetHeight();
    const bool kept = w > 0 && h > 0 && planes->y && planes->cb && planes->cr;
    if (kept) {
        const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::lock_guard<std::mutex> hold(heldLock_);
        held_.planes.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
        uint8_t* out = held_.planes.data();
        for (int32_t r = 0; r < h; ++r, out += w) std::memcpy(out, planes->y + int64_t(r) * planes->lumaStride, size_t(w));
        for (const uint8_t* c : {planes->cb, planes->cr})
            for (int32_t r = 0; r < ch; ++r, out += cw) std::memcpy(out, c + int64_t(r) * planes->chromaStride, size_t(cw));
        held_.width = w;
        held_.height = h;
        // The engine numbers the standards as the player's colour codes do (0 BT.601, 1 BT.709,
        // 2 SMPTE 240M, 3 FCC); the player has no BT.2020 and takes BT.709 for it.
        held_.colourMatrix =
            uint8_t(planes->colorStandard >= 0 && planes->colorStandard <= 3 ? planes->colorStandard : 1);
        held_.fullRange = planes->fullRange;
        held_.timeNs = timeNs;
        fresh_ = true;
    }
    picture->Unlock();
    if (kept && wake_) wake_();
}

void AVStreamMediaOutput::ShowHandedPictures() {
    {
        std::lock_guard<std::mutex> hold(heldLock_);
        if (!fresh_) return;
        std::swap(held_, showing_);
        fresh_ = false;
    }
    if (!video_) return;
    const int32_t w = showing_.width, h = showing_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* y = showing_.planes.data();
    KestrelVideo::YUVFrameBuffer buffer;
    buffer.format = KestrelVideo::YUVFrameBuffer::kPlanar;
    buffer.width = uint32_t(w);
    buffer.height = uint32_t(h);
    buffer.planes = {y, y + int64_t(w) * h, y + int64_t(w) * h + int64_t(cw) * ch, nullptr, w, cw, cw, 0};
    buffer.colourMatrix = showing_.colourMatrix;
    buffer.fullRange = showing_.fullRange;
    KestrelVideo::VideoFrame shown{};
    shown.time = uint32_t(std::max<int64_t>(showing_.timeNs / 1000000, 0));
    shown.cpuBuffer = &buffer;
    shown.displayWidth = buffer.width;
    shown.displayHeight = buffer.height;
    if (video_->ShowDecodedFrame(shown, int32_t(KestrelVideo::kCodecH264))) ++shown_;
}

std::vector<uint8_t> AVStreamMediaOutput::PictureUnits(const uint8_t* data, int32_t size) {
    std::vector<uint8_t> out;
    out.reserve(size_t(size));
    int64_t at = 0;
    while (at + 4 <= size) {
        const uint32_t n = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                           uint32_t(data[at + 3]);
        if (int64_t(n) > size - at - 4) break;  // a cut unit ends the picture
        const uint8_t type = n ? data[at + 4] & 0x1F : 0;
        if (n && type != kNalSps && type != kNalPps && type != kNalDelimiter)
            out.insert(out.end(), data + at, data + at + 4 + n);
        at += 4 + int64_t(n);
    }
    return out;
}

int64_t AVStreamMediaOutput::CompositionMs(const MediaSample& s) {
    // The streamer moves a sample's time onto the timeline (by extra) and leaves the container's
    // decoding time as it was: the offset is taken in the container's times.
    if (!s.decodeTime) return 0;
    const int64_t ms = (s.time - s.extra - s.decodeTime) / 1000000;
    return ms >= 0 && ms <= kMaxCompositionMs ? ms : 0;
}

RtmpMessage* AVStreamMediaOutput::MessageOf(const MediaSample& s, int64_t originNs) {
    const int64_t sinceOrigin = s.time > originNs ? (s.time - originNs) / 1000000 : 0;
    const int64_t cts = s.kind == kMediaVideo ? std::min(CompositionMs(s), sinceOrigin) : 0;
    const uint32_t ms = uint32_t(std::min<int64_t>(sinceOrigin - cts, UINT32_MAX));
    switch (s.sampleType) {
        case kSampleAVCConfig:
            if (s.videoCodec != kCodecH264 && s.videoCodec != 0) return nullptr;
            return NewMessage(kRtmpVideo, {kAvcKeyFrame, kAvcSequenceHeader, 0, 0, 0}, s.data, s.size, ms);
        case kSampleKeyFrame:
        case kSampleFrame: {
            if (s.videoCodec != kCodecH264) return nullptr;
            const uint32_t c = uint32_t(cts) & 0xFFFFFF;
            const std::vector<uint8_t> units = PictureUnits(s.data, s.size);
            return NewMessage(kRtmpVideo,
                              {s.sampleType == kSampleKeyFrame ? kAvcKeyFrame : kAvcInterFrame, kAvcPicture,
                               uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)},
                              units.data(), int32_t(units.size()), ms);
        }
        case kSampleAACConfig:
            return NewMessage(kRtmpAudio, {kAacSound, kAacSequenceHeader}, s.data, s.size, ms);
        case kSampleAudioFrame:
            if (s.audioCodec == kCodecAAC) return NewMessage(kRtmpAudio, {kAacSound, kAacRaw}, s.data, s.size, ms);
            if (s.audioCodec == kCodecMP3) return NewMessage(kRtmpAudio, {kMp3Sound}, s.data, s.size, ms);
            return nullptr;
        default:
            return nullptr;
    }
}

bool AVStreamMediaOutput::SameAsLast(std::vector<uint8_t>& last, const MediaSample& s) {
    if (last.size() == size_t(s.size) && std::memcmp(last.data(), s.data, size_t(s.size)) == 0) return true;
    last.assign(s.data, s.data + s.size);
    return false;
}

void AVStreamMediaOutput::PresentSample(MediaSample* s) {
    if (!s || !s->data || s->size <= 0) return;
    if (s->sampleType == kSampleAACConfig && SameAsLast(soundConfig_, *s)) return;
    if (s->sampleType == kSampleAVCConfig && SameAsLast(videoConfig_, *s)) return;
    if (origin_ == INT64_MIN) origin_ = s->time;
    RtmpMessage* m = MessageOf(*s, origin_);
    if (!m) return;
    if (s->kind == kMediaVideo) {
        if (s->sampleType != kSampleAVCConfig) ++pictures_;
        if (video_)
            video_->OnVideoMessage(m);
        else
            delete m;
    } else {
        if (s->sampleType == kSampleAudioFrame) ++soundFrames_;
        if (sound_)
            sound_->OnAudioMessage(m);
        else
            delete m;
    }
}

void AVStreamMediaOutput::Flush() {
    // The presenter flushed its pipeline and let its chain go: the sound primes again from the
    // new position once the chain is connected again.
    if (audio_) audio_->Reset();
    // A picture handed over for the old position and not yet shown is void too.
    {
        std::lock_guard<std::mutex> hold(heldLock_);
        fresh_ = false;
    }
    origin_ = INT64_MIN;
    soundConfig_.clear();
    videoConfig_.clear();
    if (sound_) sound_->OnMediaReset();
}

void AVStreamMediaOutput::SetPlaybackRate(float rate) {
    if (sound_) sound_->SetPlaybackRate(rate);
}

void AVStreamMediaOutput::Pause(bool paused) {
    if (sound_) sound_->OnPause(paused);
}

}  // namespace kestrel_api
