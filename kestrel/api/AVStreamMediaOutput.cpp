#include "kestrel/api/AVStreamMediaOutput.h"

#include "kestrel/api/StreamAudioOutput.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/player/StreamSoundOutput.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "mediaengine/decode/DecodePipeline.h"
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

// The engine's pipeline takes what the presenter hands out when it is due: its queues need no
// limit of their own.
constexpr uint32_t kNoQueueLimit = 0;
constexpr uint32_t kEngineQueuesPictures = 2;
// The engine's AAC decoder delivers 44.1 kHz stereo 16-bit whatever the stream codes.
constexpr AudioLayout kEngineSoundLayout{44100, 2, 2};

}  // namespace

AVStreamMediaOutput::AVStreamMediaOutput(std::shared_ptr<StreamVideoOutput> video, StreamSoundOutput* sound,
                                         IEngine* engine)
    : engine_(engine), video_(std::move(video)), sound_(sound) {}

AVStreamMediaOutput::~AVStreamMediaOutput() {
    for (MediaSample* s : pending_) s->Release();
    if (pipeline_) engine_->DestroyComponent(pipeline_);
    for (MediaSample* s : pendingAudio_) s->Release();
    // The mixer's channel may outlive this: it pulls nothing more once the output is closed.
    if (audio_) audio_->Close();
    if (pcmSink_) {
        pcmSink_->Disconnect(nullptr);
        pcmSink_->SetDownstream(nullptr);
    }
    if (audioPipeline_) engine_->DestroyComponent(audioPipeline_);
}

void AVStreamMediaOutput::SetPcmSink(PCMAudioSink* sink) {
    if (pcmSink_ == sink) return;
    if (pcmSink_) {
        pcmSink_->Disconnect(nullptr);
        pcmSink_->SetDownstream(nullptr);
    }
    pcmSink_ = sink;
    if (audio_) ConnectSoundChain();
}

void AVStreamMediaOutput::ConnectSoundChain() {
    if (!audio_ || !pcmSource_) return;
    if (!pcmSink_) {
        audio_->Connect(pcmSource_.get(), audioFormat_);
        return;
    }
    pcmSink_->Disconnect(nullptr);
    pcmSink_->SetDownstream(audio_.get());
    pcmSink_->Connect(pcmSource_.get(), audioFormat_);
}

DecodePipeline* AVStreamMediaOutput::MakePipeline(uint32_t videoCodec, uint32_t audioCodec, DecoderListener* listener,
                                                  StreamOutputInfo& out) {
    auto* pipeline = dynamic_cast<DecodePipeline*>(engine_->CreateComponent(kDecodePipeline));
    EngineStreamFormat format;
    format.videoCodec = videoCodec;
    format.audioCodec = audioCodec;
    if (audioCodec != kCodecNone) format.audio = kEngineSoundLayout;
    format.bufferLimitMs = kNoQueueLimit;
    format.listener = listener;
    format.decodeMode = kEngineQueuesPictures;
    if (pipeline && pipeline->Configure(format, out)) {
        // What the presenter hands out is kept whatever its time: pictures show by the clock,
        // the sound plays ahead of it.
        pipeline->Flush(media::kTimeNotSet);
        return pipeline;
    }
    if (pipeline) engine_->DestroyComponent(pipeline);
    return nullptr;
}

bool AVStreamMediaOutput::StartEngineSound() {
    StreamOutputInfo out;
    DecodePipeline* pipeline = MakePipeline(kCodecNone, kCodecAAC, &audioEvents_, out);
    if (pipeline && (out.audioSampleRate == 0 || out.audioChannels < 1 || out.audioChannels > 2 ||
                     out.audioBytesPerSample != 2)) {
        engine_->DestroyComponent(pipeline);
        pipeline = nullptr;
    }
    if (!pipeline) {
        audioFailed_ = true;
        return false;
    }
    audioPipeline_ = pipeline;
    audioFormat_ = AudioFormatLayout{out.audioSampleRate, out.audioChannels, out.audioBytesPerSample, 0, kCodecAAC};
    pcmSource_ = std::make_unique<PipelinePcmSource>(audioPipeline_);
    audio_ = std::make_shared<StreamAudioOutput>(pcmSource_.get());
    ConnectSoundChain();
    return true;
}

bool AVStreamMediaOutput::DecodeSoundInEngine(MediaSample* s) {
    if (!engine_ || !sound_ || audioFailed_ || s->kind != kMediaAudio) return false;
    const bool aac = s->sampleType == kSampleAACConfig || (s->sampleType == kSampleAudioFrame && s->audioCodec == kCodecAAC);
    if (!aac) return false;
    if (!audioPipeline_ && !StartEngineSound()) return false;
    s->AddRef();
    pendingAudio_.push_back(s);
    SubmitPending(audioPipeline_, pendingAudio_);
    audio_->NoteSubmitted();
    sound_->PlayPulledSound(audio_);
    return true;
}

int64_t AVStreamMediaOutput::PictureLeadNs() {
    return engine_ && video_ && clock_ && !pipelineFailed_ ? kPictureLeadNs : 0;
}

int64_t AVStreamMediaOutput::EngineSoundFrames() const { return audio_ ? audio_->FramesPulled() : 0; }

bool AVStreamMediaOutput::HeardTime(int64_t* ns) {
    if (!audio_ || !sound_ || !ns) return false;
    const SoundClockReading r = sound_->SoundClock();
    if (r.state != SoundClockReading::kPlaying || r.starved) return false;
    *ns = r.mediaMs * 1000000;
    return true;
}

bool AVStreamMediaOutput::DecodeInEngine(MediaSample* s) {
    if (!engine_ || !video_ || pipelineFailed_ || s->kind != kMediaVideo) return false;
    if (s->videoCodec != kCodecH264 && s->videoCodec != 0) return false;
    if (!pipeline_) {
        StreamOutputInfo out;
        pipeline_ = MakePipeline(kCodecH264, kCodecNone, &events_, out);
        if (!pipeline_) {
            pipelineFailed_ = true;
            return false;
        }
    }
    s->AddRef();
    pending_.push_back(s);
    SubmitPending();
    return true;
}

void AVStreamMediaOutput::SubmitPending(DecodePipeline* pipeline, std::vector<MediaSample*>& pending) {
    size_t taken = 0;
    while (taken < pending.size() && pipeline->Submit(pending[taken], true)) ++taken;
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(taken));
}

void AVStreamMediaOutput::SubmitPending() { SubmitPending(pipeline_, pending_); }

void AVStreamMediaOutput::Service() {
    if (audioPipeline_) SubmitPending(audioPipeline_, pendingAudio_);
    if (!pipeline_) return;
    SubmitPending();
    media::VideoFrame frame;
    // Each picture when the clock reaches it (the pipeline drops those it passed).
    const media::TimeStamp at = clock_ ? clock_->GetCurrentTime() : media::kNextFrame;
    while (pipeline_->GetVideoFrame(at, frame, false)) {
        const PicturePlanes* planes = frame.picture ? frame.picture->Lock() : nullptr;
        if (planes) {
            KestrelVideo::YUVFrameBuffer buffer;
            buffer.format = KestrelVideo::YUVFrameBuffer::kPlanar;
            buffer.width = uint32_t(frame.picture->GetWidth());
            buffer.height = uint32_t(frame.picture->GetHeight());
            buffer.planes = {planes->y, planes->cb, planes->cr, nullptr, planes->lumaStride, planes->chromaStride,
                             planes->chromaStride, 0};
            // The engine numbers the standards as the player's colour codes do (0 BT.601, 1 BT.709,
            // 2 SMPTE 240M, 3 FCC); the player has no BT.2020 and takes BT.709 for it.
            buffer.colourMatrix = uint8_t(planes->colorStandard >= 0 && planes->colorStandard <= 3 ? planes->colorStandard : 1);
            buffer.fullRange = planes->fullRange;
            KestrelVideo::VideoFrame shown{};
            shown.time = uint32_t(std::max<int64_t>(frame.time / 1000000, 0));
            shown.cpuBuffer = &buffer;
            shown.displayWidth = buffer.width;
            shown.displayHeight = buffer.height;
            if (video_->ShowDecodedFrame(shown, int32_t(KestrelVideo::kCodecH264))) ++shown_;
            frame.picture->Unlock();
        }
        pipeline_->ReleaseVideoFrame(frame);
        frame = media::VideoFrame{};
    }
}

void AVStreamMediaOutput::EndOfStream() {
    if (audioPipeline_ && !audioEnded_) {
        SubmitPending(audioPipeline_, pendingAudio_);
        if (pendingAudio_.empty()) {
            audioEnded_ = true;
            audioPipeline_->SignalEndOfStream();
            // What waits plays even when it is less than the sound held before playing.
            audio_->SetEnded(true);
        }
    }
    if (!pipeline_ || ended_) return;
    SubmitPending();
    if (!pending_.empty()) return;  // asked again on the next step
    ended_ = true;
    pipeline_->SignalEndOfStream();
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
    if (s->kind == kMediaVideo && DecodeInEngine(s)) {
        if (s->sampleType != kSampleAVCConfig) ++pictures_;
        return;
    }
    if (s->kind == kMediaAudio && DecodeSoundInEngine(s)) {
        if (s->sampleType == kSampleAudioFrame) ++soundFrames_;
        return;
    }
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
    for (MediaSample* s : pending_) s->Release();
    pending_.clear();
    if (pipeline_) pipeline_->Flush(media::kTimeNotSet);
    ended_ = false;
    for (MediaSample* s : pendingAudio_) s->Release();
    pendingAudio_.clear();
    if (audioPipeline_) {
        audioPipeline_->Flush(media::kTimeNotSet);
        audio_->Reset();
        ConnectSoundChain();
    }
    audioEnded_ = false;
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
