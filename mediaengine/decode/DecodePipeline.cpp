/*
 * Submit sorts samples into an audio and a video queue and wakes the thread that serves it;
 * finished sound is read from pcm_, and pictures come from pictures_ or straight from the video
 * decoder. controlLock_ serialises the calls that stop threads and rebuild or flush state, and is
 * taken before videoLock_, which guards video_ and the count of frames lent out. A video decoder
 * with frames still out is retired instead of destroyed. The end of the stream is reported once
 * decoders are drained and their output has been read, which CompletionTest checks whenever
 * something is taken.
 */
#include "mediaengine/decode/DecodePipeline.h"

#include <algorithm>

#include "mediaengine/decode/PcmQueue.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"

// Rows are tried in order; of these component types only the software H.264 decoder exists in
// this build, so H.264 ends on row 2 and audio falls back to the audio decoder (type 10).
const DecodePipeline::DecoderRow DecodePipeline::kDecoderTable[8] = {
    {6, kCodecH264, kCodecNone, true},  {9, kCodecH264, kCodecNone, true},  {kSoftwareH264Decoder, kCodecH264, kCodecNone, false},
    {9, kCodecHEVC, kCodecNone, false}, {8, kCodecHEVC, kCodecNone, false}, {11, kCodecNone, kCodecAAC, false},
    {12, kCodecNone, kCodecAC3, false}, {13, kCodecNone, kCodecEAC3, false},
};

namespace {

constexpr uint8_t kAudioThreadPriority = 50;
constexpr int32_t kIdCapacity = 16;
// The word after the audio layout that a video decoder is configured with.
constexpr int64_t kVideoCarried = int64_t(2) << 32;

// Successive calls append, as count is the caller's; ids beyond the capacity are dropped silently.
void AddCodecs(uint32_t* list, int32_t capacity, int32_t& count, std::initializer_list<uint32_t> ids) {
    if (!list) return;
    for (uint32_t id : ids) {
        if (count >= capacity) return;
        list[count++] = id;
    }
}

}  // namespace

DecodePipeline::DecodePipeline(IEngine* e) : engine_(e) {
    engine = e;
    type = kDecodePipeline;
    audioThread_.Create();
    videoThread_.Create();
    audioThread_.SetPriority(kAudioThreadPriority);
    videoWake_.Init(true);
    audioWake_.Init(true);
    audioQueue_.Init();
    videoQueue_.Init();
    videoLock_.Init();
    controlLock_.Init();
    pendingLock_.Init();
    pictures_ = std::make_unique<FrameQueue>(this);
}

// Reset joins the threads, so neither runs while the rest is taken down. Retired decoders are
// destroyed here whatever their count of frames still out, so lent frames must be back before
// this.
DecodePipeline::~DecodePipeline() {
    Reset(false);
    pictures_.reset();
    for (Retired& r : retired_) DestroyDecoder(r.decoder);
    retired_.clear();
    audioQueue_.Flush(false);
    videoQueue_.Flush(false);
    audioQueue_.Destroy();
    videoQueue_.Destroy();
    audioThread_.Destroy();
    videoThread_.Destroy();
    videoWake_.Destroy();
    audioWake_.Destroy();
    videoLock_.Destroy();
    controlLock_.Destroy();
    pendingLock_.Destroy();
}

bool DecodePipeline::GetCapabilities(void* ownerSink, DecoderCapabilities& caps) {
    AddCodecs(caps.videoCodecs, caps.videoCapacity, caps.videoCount, {kCodecH264, kCodecNone});
    // The sound codecs are those its audio decoder takes: a stream that changes to one it
    // cannot decode (MP3 after AAC, say) then gets a new pipeline rather than having its
    // frames fed to the old codec.
    uint32_t audioIds[kIdCapacity];
    DecoderCapabilities sound{nullptr, 0, 0, audioIds, kIdCapacity, 0, 0, false};
    IDecoder* asked = audio_;
    EngineComponent* made = nullptr;
    // With no audio decoder running, one is made just for the question and destroyed again below.
    if (!asked && engine_ && (made = engine_->CreateComponent(kAudioDecoder))) asked = dynamic_cast<IDecoder*>(made);
    if (asked) asked->GetCapabilities(ownerSink, sound);
    if (made) engine_->DestroyComponent(made);
    for (int32_t i = 0; i < std::min(sound.audioCount, kIdCapacity); ++i)
        AddCodecs(caps.audioCodecs, caps.audioCapacity, caps.audioCount, {audioIds[i]});
    AddCodecs(caps.audioCodecs, caps.audioCapacity, caps.audioCount, {kCodecNone});
    caps.word = 2;
    caps.flag = true;
    return true;
}

int64_t DecodePipeline::QueryFirstCallback() {
    MutexLocker l(&videoLock_);
    return video_ ? video_->QueryFirstCallback() : 0;
}

int64_t DecodePipeline::QuerySecondCallback() {
    MutexLocker l(&videoLock_);
    return video_ ? video_->QuerySecondCallback() : 0;
}

void DecodePipeline::DestroyDecoder(IDecoder* decoder) { DestroyEngineDecoder(engine_, decoder); }

// Gives the first decoder that can be created and accepts the format, or null. A row must match
// both codecs, which is why callers set the other one to kCodecNone. For H.264 with softwareOnly,
// rows 0 and 1 are passed over and row 2 is tried. row is written on success alone, so the
// caller's -1 survives a failure.
IDecoder* DecodePipeline::WalkTable(const EngineStreamFormat& copy, StreamOutputInfo& out, int32_t startRow,
                                    int32_t* row) {
    for (int32_t i = std::max(startRow, 0); i < int32_t(std::size(kDecoderTable)); ++i) {
        const DecoderRow& r = kDecoderTable[i];
        if (r.videoCodec != copy.videoCodec || r.audioCodec != copy.audioCodec) continue;
        if (r.hardware && copy.softwareOnly) continue;
        EngineComponent* made = engine_ ? engine_->CreateComponent(r.componentType) : nullptr;
        if (!made) continue;
        auto* decoder = dynamic_cast<IDecoder*>(made);
        if (!decoder) {
            engine_->DestroyComponent(made);
            continue;
        }
        uint32_t videoIds[kIdCapacity], audioIds[kIdCapacity];
        DecoderCapabilities caps{videoIds, kIdCapacity, 0, audioIds, kIdCapacity, 0, 0, false};
        decoder->GetCapabilities(copy.ownerSink, caps);
        if (decoder->Configure(copy, out)) {
            if (row) *row = i;
            return decoder;
        }
        DestroyDecoder(decoder);
    }
    return nullptr;
}

// True also when the stream has no video, so callers test video_ as well. A startRow of -1 lets
// the provider go first; another value goes straight to the table at that row. An earlier video_
// must have been released, because the pointer is overwritten.
bool DecodePipeline::CreateVideoDecoder(const EngineStreamFormat& format, int32_t startRow) {
    // 1. The decoder sees a video-only stream and reports to the relay.
    EngineStreamFormat copy = format;
    copy.audioCodec = kCodecNone;
    copy.listener = &relay_;
    StreamOutputInfo out;
    out.videoDecoderKind = 1;
    out.deliveryFlags = 0;
    out.carried = kVideoCarried;
    // 2. Nothing to decode.
    if (format.videoCodec == kCodecNone) return true;
    // 3. The owner's own decoders come first.
    IDecoder* decoder = nullptr;
    if (provider_ && startRow == -1 && !format.softwareOnly) {
        decoder = provider_->CreateVideoDecoder(format.videoCodec);
        // The provider's decoder belongs to the pipeline from here on: one that refuses the format
        // is destroyed and the table gets its turn.
        if (decoder && !decoder->Configure(copy, out)) {
            DestroyDecoder(decoder);
            decoder = nullptr;
        }
        if (decoder) chosenRow_ = -1;
    }
    // 4. Then the table.
    if (!decoder) {
        int32_t row = -1;
        decoder = WalkTable(copy, out, startRow, &row);
        chosenRow_ = row;
        if (!decoder) return false;
    }
    // 5.
    {
        // The decoder is published after Configure has succeeded, so calls under videoLock_ see
        // either none or a configured one.
        MutexLocker l(&videoLock_);
        video_ = decoder;
        videoOutstanding_ = 0;
    }
    outInfo_.videoDecoderKind = out.videoDecoderKind;
    outInfo_.deliveryFlags = out.deliveryFlags;
    relay_.videoCode = 0;
    // A decoder created after a Flush has missed it and is told the position now; Configure clears
    // dropBefore_ first, so a new stream skips this.
    if (dropBefore_ != 0) decoder->Flush(dropBefore_);
    return true;
}

// The caller holds videoLock_. Lent frames point back to their decoder: with 2 still out it moves
// to retired_ with a count of 2, and GiveBack destroys it when the second returns.
void DecodePipeline::ReleaseVideoDecoderLocked() {
    if (!video_) return;
    if (videoOutstanding_ > 0)
        retired_.push_back({video_, videoOutstanding_});
    else
        DestroyDecoder(video_);
    video_ = nullptr;
    videoOutstanding_ = 0;
}

// The flags go up before Start because the new thread may run before Start returns. A failed start
// takes them back, so that StopThreads does not join a thread that is not there.
void DecodePipeline::StartAudioThread() {
    audioRun_ = true;
    audioThreadLive_ = true;
    if (!audioThread_.Start("AudioDecodeThread", AudioEntry, this)) {
        audioRun_ = false;
        audioThreadLive_ = false;
    }
}

void DecodePipeline::StartVideoThread() {
    videoRun_ = true;
    videoThreadLive_ = true;
    if (!videoThread_.Start("VideoDecodeThread", VideoEntry, this)) {
        videoRun_ = false;
        videoThreadLive_ = false;
    }
}

// Both run flags are cleared before the signals, so a thread that wakes finds its flag down. The
// joins have no time limit: calling this from one of the two threads would wait for itself.
// Callers join first and take videoLock_ afterwards.
void DecodePipeline::StopThreads() {
    audioRun_ = false;
    videoRun_ = false;
    audioWake_.Signal();
    videoWake_.Signal();
    if (audioThreadLive_) audioThread_.Join(&kWaitForever);
    if (videoThreadLive_) videoThread_.Join(&kWaitForever);
    audioThreadLive_ = false;
    videoThreadLive_ = false;
}

void DecodePipeline::ClearReplay() {
    for (MediaSample* s : replay_) s->Release();
    replay_.clear();
}

// Takes over the sample and releases the one held before; null just lets go.
void DecodePipeline::HoldConfiguration(MediaSample* sample) {
    if (configSample_) configSample_->Release();
    configSample_ = sample;
}

// The threads are joined before the queue, the PCM buffer and the decoders they use are taken
// away. keepVideo spares the video decoder for Stop, which still has to pass its own call on to
// it. The sample queues are left to the caller.
void DecodePipeline::Reset(bool keepVideo) {
    StopThreads();
    pictures_->Clear();
    pcm_.reset();
    DestroyDecoder(audio_);
    audio_ = nullptr;
    if (!keepVideo) {
        MutexLocker l(&videoLock_);
        ReleaseVideoDecoderLocked();
    }
    HoldConfiguration(nullptr);
    ClearReplay();
}

// True when at least one decoder is in place. Everything is reset while no thread runs, and the
// threads start last, when the format, the decoders and pcm_ are ready for them.
bool DecodePipeline::Configure(const EngineStreamFormat& format, StreamOutputInfo& out) {
    // 1.
    if (format.decodeMode == kDecodeModeRefused) return false;
    MutexLocker control(&controlLock_);
    // 2.
    Reset(false);
    audioQueue_.Flush(false);
    videoQueue_.Flush(false);
    // 3.
    position_ = 0;
    dropBefore_ = 0;
    bufferLimitMs_ = format.bufferLimitMs;
    skipped_ = 0;
    audioStarted_ = false;
    draining_ = endReported_ = false;
    audioEndSent_ = videoEndSent_ = audioDrained_ = videoDrained_ = false;
    compressedAudio_ = false;
    retryPreferred_ = false;
    awaitingFirstPicture_ = true;
    relay_.owner = format.listener;
    relay_.audioCode = 0;
    relay_.videoCode = 0;
    relay_.heldTime = media::kNoTime;
    {
        MutexLocker l(&pendingLock_);
        layoutPending_ = false;
    }
    outInfo_ = out;
    // The format is known to the threads' end checks before they start.
    format_ = format;
    hasFormat_ = true;
    // 4. A stream whose video cannot be decoded still plays its audio.
    if (!CreateVideoDecoder(format, -1) && format.audioCodec == kCodecNone) return false;
    // 5.
    if (format.audioCodec != kCodecNone) {
        EngineStreamFormat copy = format;
        copy.decodeMode = kDecodeModeEngine;
        copy.videoCodec = kCodecNone;
        copy.listener = &relay_;
        IDecoder* decoder = WalkTable(copy, outInfo_, 0, nullptr);
        if (!decoder && engine_) {
            EngineComponent* made = engine_->CreateComponent(kAudioDecoder);
            decoder = made ? dynamic_cast<IDecoder*>(made) : nullptr;
            if (made && !decoder) engine_->DestroyComponent(made);
        }
        // Sound that cannot be decoded fails the whole call and takes the video decoder down too,
        // unlike video, which a stream with audio can do without.
        if (!decoder || !decoder->Configure(copy, outInfo_)) {
            DestroyDecoder(decoder);
            Reset(false);
            return false;
        }
        audio_ = decoder;
    }
    // 7.
    out = outInfo_;
    // The layout must be the audio decoder's output, so this follows its Configure: 44100 Hz, 2
    // channels and 2 bytes give 176400 bytes a second in frames of 4 bytes.
    pcm_ = std::make_unique<PcmQueue>(kPcmBuffers, kPcmBufferBytes,
                                      outInfo_.audioSampleRate * outInfo_.audioChannels * outInfo_.audioBytesPerSample,
                                      format.listener, uint32_t(outInfo_.audioChannels) * outInfo_.audioBytesPerSample);
    // 8.
    if (audio_) StartAudioThread();
    if (video_) StartVideoThread();
    // 9.
    return video_ || audio_;
}

// False leaves the sample with the caller, to be offered again later; after true it belongs to the
// pipeline. A limit of 0 means the queues are not limited.
bool DecodePipeline::Submit(MediaSample* sample, bool) {
    if (!sample) return false;
    const uint32_t limit = bufferLimitMs_;
    if (sample->kind == kMediaVideo) {
        // A full queue still takes samples that are due: with a limit of 1000 ms, 1200 ms queued
        // and the position at 5 s, a sample at 6 s is refused and one at 5 s accepted.
        if (limit && uint32_t(std::max(videoQueue_.GetDurationMs(), 0)) >= limit && sample->time > position_)
            return false;
        videoQueue_.Push(sample, false);
        videoWake_.Signal();
        return true;
    }
    if (sample->kind == kMediaAudio) {
        // After a Flush, samples from before its position are dropped but count as accepted. Types
        // of 8 and above pass whatever their time.
        if (sample->sampleType < 8 && sample->time < dropBefore_) {
            sample->Release();
            audioWake_.Signal();
            return true;
        }
        if (AudioQueueFull()) return false;
        audioQueue_.Push(sample, false);
        audioWake_.Signal();
        // From now on SignalEndOfStream waits for the sound to drain instead of reporting at once.
        audioStarted_ = true;
        return true;
    }
    sample->Release();
    return true;
}

bool DecodePipeline::AudioQueueFull() {
    const uint32_t limit = bufferLimitMs_;
    return limit && uint32_t(std::max(audioQueue_.GetDurationMs(), 0)) >= limit;
}

void DecodePipeline::GetStatistics(DecodeStatistics& stats) {
    MutexLocker l(&videoLock_);
    if (video_) video_->GetStatistics(stats);
    stats.audioQueueBytes = uint32_t(std::max(audioQueue_.GetByteCount(), 0));
    stats.videoQueueBytes = uint32_t(std::max(videoQueue_.GetByteCount(), 0));
    // Added to what the decoder has just filled in, so its own count of dropped pictures is kept.
    stats.droppedPictures += pictures_->Dropped() + skippedPictures_.load();
    stats.zero = 0;
}

void DecodePipeline::SetBufferLimit(uint32_t ms) {
    // Setting and reading in one step lets a single caller see the change from 0, so two calls at
    // once cannot both start the thread.
    const uint32_t old = bufferLimitMs_.exchange(ms);
    if (old == 0 && ms && hasFormat_ && format_.audioCodec != kCodecNone && audio_ && !audioThreadLive_)
        StartAudioThread();
}

void DecodePipeline::SignalEndOfStream() {
    MutexLocker l(&videoLock_);
    // With nothing to drain the end is there already. (A video-only stream drains its pictures
    // first: its end comes after the last of them.)
    if (!audioStarted_ && !video_) {
        if (relay_.owner) relay_.owner->EndOfStream(kMediaAudio);
        return;
    }
    draining_ = true;
    endReported_ = false;
    audioEndSent_ = videoEndSent_ = false;
    audioDrained_ = videoDrained_ = false;
    audioWake_.Signal();
    videoWake_.Signal();
    // videoLock_ is still held and CompletionTest takes it again, so the lock has to let its own
    // thread back in. The call covers a stream that has nothing left to wait for.
    CompletionTest();
}

// Being drained is not enough: the output must have been read too. With audioDrained_ set and 4096
// bytes left in pcm_ this returns, and the GetAudio call that empties it tests again. Compressed
// audio does not wait for pcm_. The end of the whole stream is reported under kMediaAudio.
void DecodePipeline::CompletionTest() {
    if (!draining_ || endReported_) return;
    bool videoDone;
    {
        MutexLocker l(&videoLock_);
        videoDone = !video_ || (videoDrained_ && pictures_->Count() == 0);
    }
    const bool audioDone = !audio_ || (audioDrained_ && (compressedAudio_ || !pcm_ || pcm_->FilledBytes() == 0));
    if (!videoDone || !audioDone) return;
    // Threads can pass the tests together; the exchange lets one of them report.
    if (endReported_.exchange(true)) return;
    if (relay_.owner) relay_.owner->EndOfStream(kMediaAudio);
}

// An end that was signalled but not yet reported is reported first, since the flags cleared below
// would lose it for the listener.
void DecodePipeline::Flush(media::TimeStamp position) {
    // 1.
    if (draining_ && !endReported_ && relay_.owner) relay_.owner->EndOfStream(kMediaAudio);
    MutexLocker control(&controlLock_);
    // 2.
    const bool restartAudio = audioThreadLive_ || audioRun_;
    const bool restartVideo = videoThreadLive_ || videoRun_;
    // This clears the flags, so the two copies above remember which threads to start again. With
    // both joined, the decoders are flushed without overlapping a call from them.
    StopThreads();
    // 3.
    audioQueue_.Flush(true);
    videoQueue_.Flush(true);
    if (pcm_) pcm_->Clear();
    pictures_->Clear();
    // 4.
    if (audio_) audio_->Flush(position);
    {
        MutexLocker l(&videoLock_);
        if (video_) video_->Flush(position);
    }
    ClearReplay();
    HoldConfiguration(nullptr);
    // 5.
    draining_ = endReported_ = false;
    audioEndSent_ = videoEndSent_ = audioDrained_ = videoDrained_ = false;
    audioStarted_ = false;
    awaitingFirstPicture_ = true;
    position_ = position;
    // Submit drops earlier sound by this, and a video decoder created later is flushed to it.
    dropBefore_ = position;
    // 6.
    if (audio_ && restartAudio) StartAudioThread();
    if (video_ && restartVideo) StartVideoThread();
}

// With keepState the call goes to the video decoder alone, and threads, queues and audio stay as
// they are. Otherwise the threads end and the audio decoder is destroyed, while the video decoder
// stays and is told to stop; sound then needs a new Configure.
bool DecodePipeline::Stop(bool keepState) {
    if (keepState) {
        MutexLocker l(&videoLock_);
        return video_ ? video_->Stop(true) : true;
    }
    {
        MutexLocker control(&controlLock_);
        Reset(true);
    }
    MutexLocker l(&videoLock_);
    return video_ ? video_->Stop(false) : true;
}

bool DecodePipeline::SetDecoderProvider(DecoderProvider* provider) {
    provider_ = provider;
    return true;
}

// Adds video to a stream that has been playing without it; with a video decoder in place, or no
// video in the new format, nothing changes. The audio thread keeps running. The result is true
// even when no decoder could be made.
bool DecodePipeline::Reconfigure(const EngineStreamFormat& format) {
    if (video_ || format.videoCodec == kCodecNone) return true;
    MutexLocker control(&controlLock_);
    videoRun_ = false;
    videoWake_.Signal();
    if (videoThreadLive_) videoThread_.Join(&kWaitForever);
    videoThreadLive_ = false;
    EngineStreamFormat keep = format;
    // The pipeline keeps reporting to the listener it was configured with, whatever the new format
    // names.
    keep.listener = format_.listener;
    format_ = keep;
    if (CreateVideoDecoder(format_, -1) && video_) StartVideoThread();
    return true;
}

bool DecodePipeline::GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) {
    if (time != media::kNextFrame) position_ = time;
    bool got = false;
    if (format_.decodeMode == kDecodeModeEngine && !(outInfo_.deliveryFlags & kDeliveryFromDecoder)) {
        // Once the video is drained no later picture will come, so the take is forced as if the
        // caller had asked for it.
        got = pictures_->Take(time, frame, force || videoDrained_);
    } else {
        MutexLocker l(&videoLock_);
        if (!video_) return false;
        got = video_->GetVideoFrame(time, frame, force);
        if (got) {
            // The frame remembers its decoder and is counted, so that GiveBack can return it even
            // after video_ has been replaced.
            frame.decoder = video_;
            ++videoOutstanding_;
            awaitingFirstPicture_ = false;
        }
    }
    if (got) videoWake_.Signal();
    // The last picture of a draining stream may have been the one that ends it.
    if (got && draining_) CompletionTest();
    return got;
}

bool DecodePipeline::GetNextFrameTime(media::TimeStamp* time) {
    MutexLocker l(&videoLock_);
    if (pictures_->OldestTime(time)) return true;
    return video_ ? video_->GetNextFrameTime(time) : false;
}

void DecodePipeline::ReleaseVideoFrame(media::VideoFrame& frame) { GiveBack(frame); }

void DecodePipeline::GiveBack(media::VideoFrame& frame) {
    IDecoder* source = frame.decoder;
    if (!source) return;
    MutexLocker l(&videoLock_);
    source->ReleaseVideoFrame(frame);
    frame.decoder = nullptr;
    if (source == video_) {
        if (videoOutstanding_ > 0) --videoOutstanding_;
    } else {
        for (size_t i = 0; i < retired_.size(); ++i) {
            if (retired_[i].decoder != source) continue;
            if (--retired_[i].outstanding <= 0) {
                DestroyDecoder(source);
                retired_.erase(retired_.begin() + ptrdiff_t(i));
            }
            break;
        }
    }
    videoWake_.Signal();
}

bool DecodePipeline::GetAudio(AudioReadRequest& request) {
    if (!pcm_) return false;
    media::TimeStamp t = media::kNoTime;
    request.written = pcm_->Read(request.data, request.capacity, &t);
    if (request.written) request.firstTime = t;
    // Reading makes room in pcm_, so the audio thread is woken to fill it; the last bytes read may
    // also complete the stream.
    audioWake_.Signal();
    if (draining_) CompletionTest();
    return request.written > 0;
}

uint32_t DecodePipeline::BufferedAudioBytes() { return pcm_ ? pcm_->FilledBytes() : 0; }

int64_t DecodePipeline::AudioQuery(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    return audio_ ? audio_->AudioQuery(a, b, c, d, e) : 0;
}

void DecodePipeline::VideoHook(uintptr_t a, uintptr_t b) {
    MutexLocker l(&videoLock_);
    if (video_) video_->VideoHook(a, b);
}

// Video is asked first, and its refusal ends the call before audio is asked. A decoder that is not
// there counts as success. The three methods below follow the same order.
bool DecodePipeline::ReleaseGraphicsResources() {
    MutexLocker l(&videoLock_);
    if (video_ && !video_->ReleaseGraphicsResources()) return false;
    return !audio_ || audio_->ReleaseGraphicsResources();
}

bool DecodePipeline::RestoreGraphicsResources() {
    MutexLocker l(&videoLock_);
    if (video_ && !video_->RestoreGraphicsResources()) return false;
    return !audio_ || audio_->RestoreGraphicsResources();
}

bool DecodePipeline::ReleaseGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    MutexLocker l(&videoLock_);
    if (video_ && !video_->ReleaseGraphicsResources(a, b, c, d, e)) return false;
    return !audio_ || audio_->ReleaseGraphicsResources(a, b, c, d, e);
}

bool DecodePipeline::RestoreGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    MutexLocker l(&videoLock_);
    if (video_ && !video_->RestoreGraphicsResources(a, b, c, d, e)) return false;
    return !audio_ || audio_->RestoreGraphicsResources(a, b, c, d, e);
}
