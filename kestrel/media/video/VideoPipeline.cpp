/*
 * Runs compressed payloads through one audio and one video codec, each on its own thread, and
 * hands out PCM from a ring and pictures from a frame queue or straight from the codec. Decode
 * merely queues payloads; the threads feed the codecs and collect their output. Configure comes
 * first: it picks the video codec from the table, makes the ring and frame queue and starts the
 * threads. codecLock_ is held around calls into the video codec, while the audio codec and the
 * ring rely on the threads being stopped before they are replaced.
 */
#include "kestrel/media/video/VideoPipeline.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "core/KestrelString.h"
#include "kestrel/media/video/PcmRing.h"
#include "kestrel/media/video/VideoFrameQueue.h"

namespace KestrelVideo {

namespace {

constexpr uint32_t kThreadStopLimitMs = 100000;
constexpr int32_t kFrameQueueCapacity = 3;
constexpr int32_t kPcmBlockSize = 4096;
constexpr int32_t kPcmBlocks = 10;

constexpr uint32_t kPipelineVideoCodecs[] = {kCodecVP6, kCodecVP6Alpha,    kCodecSorenson,    kCodecH264,
                                             kNoCodec,  kCodecScreenVideo, kCodecScreenVideo2};
constexpr uint32_t kPipelineAudioFormats[] = {32, 224, 160, 96, 80, 64, 176, 16, 112, 128, 0, 48, kNoCodec};

// Copies the bytes because payload data need not be aligned; the value is read in the machine's
// own byte order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

VideoPipeline::VideoPipeline(void* platformPlayer, AudioCodecFactory audioFactory)
    : platformPlayer_(platformPlayer), audioFactory_(audioFactory) {}

VideoPipeline::~VideoPipeline() {
    Halt(false);
    // The queue goes after the threads have stopped, yet inside the destructor body: its own
    // destructor calls ReleaseVideoFrame on this object, which still needs codecLock_ and wait_.
    delete frameQueue_;
}

void VideoPipeline::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool VideoPipeline::GetCapabilities(VideoHost*, CodecCapabilities* caps) {
    if (!caps) return false;
    // Ids that do not fit are left out: an array with room for 4 gets the first 4 of the 7 video
    // ids. Without an array the count stays 0.
    caps->videoCount = 0;
    for (uint32_t id : kPipelineVideoCodecs)
        if (caps->videoCodecs && caps->videoCount < caps->videoCapacity) caps->videoCodecs[caps->videoCount++] = id;
    caps->audioCount = 0;
    for (uint32_t id : kPipelineAudioFormats)
        if (caps->audioFormats && caps->audioCount < caps->audioCapacity) caps->audioFormats[caps->audioCount++] = id;
    caps->flags = kCapsCodec;
    return true;
}

// --- Codec choice -------------------------------------------------------------------------

bool VideoPipeline::CreateDecoder(const StreamFormat* format, int32_t startRow) {
    // The codec gets a copy of the format with the audio part removed and the proxy as its event
    // sink, so its errors are stored in proxy_ for the video thread to look at.
    StreamFormat local = *format;
    local.audioFormat = kNoCodec;
    local.events = &proxy_;
    OutputFormat out{};
    out.outputMode = kOutputCpu;
    // A stream without video succeeds with no codec, and outputFormat_ is left as it was.
    if (format->videoCodec == kNoCodec) return true;
    if (startRow < kVideoCodecRows) {
        bool accepted = false;
        for (int32_t row = startRow; row < kVideoCodecRows && !accepted; ++row) {
            const VideoCodecTableRow& r = table_[row];
            if (r.codec != format->videoCodec) continue;
            if (r.hardware && format->hardwareDisabled) continue;
            // Held from creation through Configure, so a thread that takes the lock cannot meet a
            // codec that is only half set up.
            CriticalSectionLock hold(codecLock_);
            VideoCodec* codec = r.platformCreate ? r.platformCreate(format->host)
                                : r.create       ? r.create(platformPlayer_)
                                                 : nullptr;
            videoCodec_ = codec;
            if (!codec) continue;
            uint32_t videoIds[16], audioIds[16];
            CodecCapabilities caps{videoIds, 16, 0, audioIds, 16, 0, 0, 0};
            codec->GetCapabilities(format->host, &caps);
            out = OutputFormat{};
            out.outputMode = kOutputCpu;
            bool ok = codec->Configure(&local, &out);
            if (ok && (format->flags & 1)) {
                // The codec may have filled the whole array, so the text is ended here before
                // strstr reads it.
                out.vendor[sizeof out.vendor - 1] = 0;
                ok = std::strstr(out.vendor, "Broadcom") == nullptr;
            }
            if (!ok) {
                codec->Release();
                videoCodec_ = nullptr;
                continue;
            }
            currentRow_ = row;
            accepted = true;
        }
        if (!accepted) return false;
    }
    // These two fields alone are copied: the sample rate, channels and sample size in
    // outputFormat_ belong to the audio side and must survive a change of video codec.
    outputFormat_.outputMode = out.outputMode;
    outputFormat_.presentFlags = out.presentFlags;
    // An error stored by an earlier codec must not be charged to the new one.
    proxy_.videoErrorCode = 0;
    // A codec made after a seek, for example as the replacement for failed hardware, never saw
    // that Seek, so it is repeated here.
    if (seekPosition_ != 0) {
        CriticalSectionLock hold(codecLock_);
        if (videoCodec_) videoCodec_->Seek(static_cast<uint32_t>(seekPosition_));
    }
    return true;
}

void VideoPipeline::ReleaseVideoCodecLocked() {
    // This gives up the pipeline's own reference. Frames still outside hold another through
    // frame.producer, so the codec lives until the last of them is released.
    if (videoCodec_) videoCodec_->Release();
    videoCodec_ = nullptr;
}

// Runs on the video thread after a codec refused a payload and stored an error. A failed hardware
// codec is replaced from the next row on: if row 1 fails, the search resumes at row 2, the
// software H.264 codec. True tells VideoLoop to offer the same payload again at once.
bool VideoPipeline::HandleDecoderError(uint32_t kind, uint32_t code) {
    if (kind == 9 && code == kHardwareFailed && videoCodec_) {
        {
            CriticalSectionLock hold(codecLock_);
            ReleaseVideoCodecLocked();
        }
        if (CreateDecoder(&streamFormat_, currentRow_ + 1)) {
            CriticalSectionLock hold(codecLock_);
            // The new codec has not seen the H.264 sequence header, which came earlier in the
            // stream, so the stored one is decoded first. Decode takes over a reference when it
            // accepts; the extra one is dropped here when it refuses.
            if (sequenceHeader_ && videoCodec_) {
                sequenceHeader_->AddRef();
                if (!videoCodec_->Decode(sequenceHeader_, false)) sequenceHeader_->Release();
            }
            switched_ = true;
            if (proxy_.events) {
                proxy_.events->OutputChanged(outputFormat_.outputValue, outputFormat_.outputMode);
                proxy_.events->DecoderSwitched();
            }
            return true;
        }
    }
    // The stored code is cleared and the caller waits before it offers the payload again, so
    // a codec that keeps failing is not driven round a loop that never sleeps.
    proxy_.videoErrorCode = 0;
    if (proxy_.events) proxy_.events->DecoderError(kind, code);
    return false;
}

// --- Configuration and control ------------------------------------------------------------

bool VideoPipeline::Configure(const StreamFormat* format, OutputFormat* out) {
    if (!format || !out || format->mode == kModeDirect) return false;
    // The threads of an earlier configuration read the fields set below, so they have to end
    // first.
    Halt(false);
    clock_ = 0;
    // Cleared before CreateDecoder, which would otherwise seek the new codec to the old stream's
    // position.
    seekPosition_ = 0;
    queueLimit_ = format->queueLimit;
    dropped_ = 0;
    firstFramePending_ = true;
    proxy_.events = format->events;
    outputFormat_ = *out;
    streamFormat_ = *format;
    if (!CreateDecoder(format, 0)) return false;
    if (!frameQueue_) frameQueue_ = new (std::nothrow) VideoFrameQueue(this, kFrameQueueCapacity);
    if (!frameQueue_) return false;
    if (!audioCodec_ && audioFactory_) audioCodec_ = audioFactory_(platformPlayer_);
    proxy_.audioErrorCode = 0;
    if (format->audioFormat != kNoCodec) {
        // Without an audio codec a stream with sound cannot play.
        if (!audioCodec_) return false;
        // The audio codec is given a format without video, the mirror image of what CreateDecoder
        // does for the video codec.
        StreamFormat audio = *format;
        audio.videoCodec = kNoCodec;
        audio.mode = kModeFrameQueue;
        if (!audioCodec_->Configure(&audio, &outputFormat_)) return false;
    }
    *out = outputFormat_;
    pcmRing_ = new (std::nothrow) PcmRing(format->events, kPcmBlockSize, kPcmBlocks);
    if (!pcmRing_ || !pcmRing_->Valid()) return false;
    // Needs the format the audio codec has just filled in: 44100 Hz, 2 bytes and 2 channels make
    // 176400 bytes per second.
    pcmRing_->SetBytesPerSecond(static_cast<int32_t>(outputFormat_.sampleRate) * outputFormat_.bytesPerSample *
                                outputFormat_.channels);
    // The threads start last, because their loops use the codecs, the ring and the frame queue
    // from the first turn. A stream without a video codec gets its video thread later, through
    // Reconfigure or Seek.
    StartAudioThread();
    if (videoCodec_) StartVideoThread();
    return true;
}

void VideoPipeline::StartAudioThread() {
    // Set before the start, since the loop tests the flag first and would end at once.
    audioRunning_ = true;
    audioThread_.Start(AudioThreadProc, this, 0, nullptr);
}

void VideoPipeline::StartVideoThread() {
    videoRunning_ = true;
    videoThread_.Start(VideoThreadProc, this, 0, nullptr);
}

// The signal wakes the video thread, which may be waiting for up to 1000 ms; the audio thread
// sleeps 20 ms at a time and sees its flag by itself. The caller must not hold codecLock_, as the
// video thread may need it to finish its turn.
void VideoPipeline::StopThreads() {
    audioRunning_ = false;
    videoRunning_ = false;
    wait_.Signal();
    audioThread_.StopAndWait(kThreadStopLimitMs);
    videoThread_.StopAndWait(kThreadStopLimitMs);
}

void VideoPipeline::Halt(bool keepVideoCodec) {
    // Both threads must be gone before the ring and the audio codec are deleted, as AudioLoop uses
    // them without a lock. Payloads still in the two queues stay there.
    StopThreads();
    delete pcmRing_;
    pcmRing_ = nullptr;
    if (audioCodec_) audioCodec_->Release();
    audioCodec_ = nullptr;
    if (!keepVideoCodec) {
        CriticalSectionLock hold(codecLock_);
        ReleaseVideoCodecLocked();
    }
    if (sequenceHeader_) sequenceHeader_->Release();
    sequenceHeader_ = nullptr;
}

// Queues the payload for its thread. False leaves it with the caller, who offers it again later.
bool VideoPipeline::Decode(Payload* payload, bool) {
    const int32_t limit = queueLimit_;
    switch (payload->type) {
        case Payload::kAudio:
        case Payload::kAudioMarker:
        case Payload::kAudioFormat:
            if (limit != 0 && audioQueue_.Span() >= static_cast<uint32_t>(limit)) return false;
            return audioQueue_.Push(payload);
        case Payload::kVideo:
        case Payload::kVideoCodec:
            // Beyond the limit a payload is still taken if the clock has already reached it: with
            // limit 1000, span 1200 and clock 5000, one at 4900 enters and one at 5100 is refused.
            if (limit != 0 && videoQueue_.Span() >= static_cast<uint32_t>(limit) && payload->Time() > clock_)
                return false;
            if (!videoQueue_.Push(payload)) return false;
            // A queue holding a single payload spans no time, so this wakes a waiting video thread
            // for the first one.
            if (videoQueue_.Span() == 0) wait_.Signal();
            return true;
        default:
            // A type that neither thread handles is released and reported as taken, or the caller
            // would offer it for ever.
            payload->Release();
            return true;
    }
}

void VideoPipeline::GetStatistics(CodecStatistics* stats) {
    if (!stats) return;
    CriticalSectionLock hold(codecLock_);
    // The codec fills the record first; the queue figures are then overwritten with the pipeline's
    // own byte totals.
    if (videoCodec_) videoCodec_->GetStatistics(stats);
    stats->audioQueued = audioQueue_.TotalBytes();
    stats->videoQueued = videoQueue_.TotalBytes();
    // The frame queue counts from its start: only what it dropped since the last call is new.
    const uint32_t queueDropped = frameQueue_ ? frameQueue_->Dropped() : 0;
    // With 5 frames dropped by the queue, 3 of them counted before, and 4 late payloads in
    // dropped_, the total grows by 6. The exchange reads and clears in one step, so drops added by
    // the video thread meanwhile are not lost.
    stats->droppedTotal += queueDropped - frameDropsCounted_ + static_cast<uint32_t>(dropped_.exchange(0));
    frameDropsCounted_ = queueDropped;
    stats->reserved = 0;
}

// Just sets flags. Each loop tells its codec once its payload queue has run empty, so what is
// already queued is still decoded.
void VideoPipeline::EndOfStream(uint32_t) {
    CriticalSectionLock hold(codecLock_);
    audioEndSent_ = false;
    videoEndSent_ = false;
    endOfStream_ = true;
}

void VideoPipeline::SetQueueLimit(int32_t limit) {
    // A stream that goes from no limit to a limit gets its audio thread back if that had ended.
    // The old thread is waited for before the handle is started again.
    if (limit != 0 && queueLimit_ == 0) {
        queueLimit_ = limit;
        if (HasAudio() && !audioThread_.IsRunning()) {
            audioThread_.StopAndWait(kThreadStopLimitMs);
            StartAudioThread();
        }
    }
    queueLimit_ = limit;
}

bool VideoPipeline::Reconfigure(const StreamFormat* format, OutputFormat*) {
    // Serves a stream whose video begins later: with a codec in place, or still no video, there is
    // nothing to do.
    if (videoCodec_ || format->videoCodec == kNoCodec) return true;
    CriticalSectionLock control(controlLock_);
    // The video thread reads streamFormat_ without a lock, so it is stopped before the format is
    // replaced. If no codec can be made, the restarted thread leaves its loop at once.
    videoRunning_ = false;
    wait_.Signal();
    videoThread_.StopAndWait(kThreadStopLimitMs);
    streamFormat_ = *format;
    CreateDecoder(&streamFormat_, 0);
    StartVideoThread();
    return true;
}

bool VideoPipeline::SetDeblocking(uint32_t setting) {
    CriticalSectionLock hold(codecLock_);
    // Kept in the stream's format too, so a codec created later starts with the same setting.
    streamFormat_.deblocking = setting;
    if (videoCodec_) videoCodec_->SetDeblocking(setting);
    return true;
}

bool VideoPipeline::Seek(uint32_t timeMs) {
    CriticalSectionLock control(controlLock_);
    // With both threads ended, and the payloads they held released, nothing from before the seek
    // can reach the queues, the ring or the codecs again.
    StopThreads();
    audioQueue_.Flush(false);
    videoQueue_.Flush(false);
    if (pcmRing_) pcmRing_->Reset();
    if (frameQueue_) frameQueue_->Flush();
    if (audioCodec_) audioCodec_->Seek(timeMs);
    {
        CriticalSectionLock hold(codecLock_);
        if (videoCodec_) videoCodec_->Seek(timeMs);
    }
    endOfStream_ = false;
    audioEndSent_ = false;
    videoEndSent_ = false;
    firstFramePending_ = true;
    clock_ = static_cast<int32_t>(timeMs);
    // Remembered for codecs created after this point; CreateDecoder seeks them to it.
    seekPosition_ = static_cast<int32_t>(timeMs);
    StartAudioThread();
    StartVideoThread();
    return true;
}

bool VideoPipeline::Stop(bool keep) {
    // Halt waits for the video thread, which may want codecLock_, so it has to run before the lock
    // is taken below.
    if (!keep) Halt(true);
    CriticalSectionLock hold(codecLock_);
    return videoCodec_ ? videoCodec_->Stop(keep) : true;
}

// --- Frames and sound out -----------------------------------------------------------------

bool VideoPipeline::GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) {
    if (now != kNextFrame) clock_ = now;
    // When the stream does not use the frame queue, or the codec presents frames itself,
    // PullFrames leaves the queue empty and the frame comes straight from the codec.
    if (streamFormat_.mode != kModeFrameQueue || (outputFormat_.presentFlags & 1)) {
        CriticalSectionLock hold(codecLock_);
        if (!videoCodec_ || !videoCodec_->GetVideoFrame(now, frame, force)) return false;
        // The frame records its codec and holds a reference to it, so ReleaseVideoFrame reaches
        // the right one even after a codec change.
        frame.producer = videoCodec_;
        videoCodec_->AddRef();
        firstFramePending_ = false;
        return true;
    }
    if (!frameQueue_ || !frameQueue_->Pop(now, &frame, force)) return false;
    firstFramePending_ = false;
    return true;
}

void VideoPipeline::ReleaseVideoFrame(VideoFrame& frame) {
    // Read before the call below, which may clear the frame. A frame without a producer was never
    // filled and needs no release.
    VideoCodec* producer = frame.producer;
    if (!producer) return;
    {
        CriticalSectionLock hold(codecLock_);
        producer->ReleaseVideoFrame(frame);
        producer->Release();
    }
    // The codec has a picture back and may now be able to decode, so the video thread need not
    // wait out its time.
    wait_.Signal();
}

bool VideoPipeline::PullAudio(AudioBlock* block) {
    if (!pcmRing_ || !block) return false;
    int32_t time = 0;
    const int32_t n = pcmRing_->Read(block->data, static_cast<int32_t>(block->capacity), &time);
    // A read that yields nothing becomes a count of 0 and a false result.
    block->byteCount = n > 0 ? static_cast<uint32_t>(n) : 0;
    block->time = static_cast<uint32_t>(time);
    return block->byteCount != 0;
}

void VideoPipeline::GetVideoSize(int32_t* width, int32_t* height) {
    CriticalSectionLock hold(codecLock_);
    if (videoCodec_) videoCodec_->GetVideoSize(width, height);
}

bool VideoPipeline::GetDescription(KestrelString& text) {
    CriticalSectionLock hold(codecLock_);
    return videoCodec_ && videoCodec_->GetDescription(text);
}

// --- Threads ------------------------------------------------------------------------------

void VideoPipeline::AudioThreadProc(void* self) { static_cast<VideoPipeline*>(self)->AudioLoop(); }
void VideoPipeline::VideoThreadProc(void* self) { static_cast<VideoPipeline*>(self)->VideoLoop(); }

// Each turn first moves finished PCM from the codec to the ring, and feeds the codec one payload
// only if none came out. A payload the codec refuses stays in pending and is offered again on a
// later turn.
void VideoPipeline::AudioLoop() {
    Payload* pending = nullptr;
    while (audioRunning_ && audioCodec_ && pcmRing_) {
        bool progress = false, delivered = false, full = false;
        for (;;) {
            uint8_t* area = nullptr;
            const int32_t room = pcmRing_->GetWriteBuffer(&area);
            if (room <= 0) {
                full = true;
                break;
            }
            AudioBlock block{area, static_cast<uint32_t>(room), 0, 0};
            // A block that claims more bytes than the write area holds is not committed.
            if (audioCodec_->PullAudio(&block) && block.byteCount && block.byteCount <= static_cast<uint32_t>(room)) {
                pcmRing_->CommitData(static_cast<int32_t>(block.time), static_cast<int32_t>(block.byteCount));
                delivered = progress = true;
                continue;
            }
            // Closes the write area with nothing in it, since the codec had no PCM to put there.
            pcmRing_->CommitData(0, 0);
            break;
        }
        // With the ring full nothing more is decoded: the codec would only hold PCM that has
        // nowhere to go, and payloads left in the queue hold the stream back through its span.
        if (!delivered && !full) {
            if (!pending) pending = audioQueue_.Pop();
            if (pending) {
                switch (pending->type) {
                    case Payload::kAudio:
                        if (audioCodec_->Decode(pending, false)) {
                            pending = nullptr;
                            progress = true;
                        }
                        break;
                    case Payload::kAudioMarker: {
                        uint8_t* area = nullptr;
                        // A marker needs room in the ring as well; when it is full the marker
                        // stays pending.
                        if (pcmRing_->GetWriteBuffer(&area) > 0) {
                            pcmRing_->CommitGap(pending->Time());
                            pending->Release();
                            pending = nullptr;
                            progress = true;
                        }
                        break;
                    }
                    case Payload::kAudioFormat: {
                        uint8_t* area = nullptr;
                        // The description is 10 bytes: format id in 0 to 3, sample rate in 4 to 7,
                        // then one byte each for channels and bytes per sample.
                        if (pending->length < 10 || !pending->data) {
                            pending->Release();  // a format change without its description
                            pending = nullptr;
                            break;
                        }
                        if (pcmRing_->GetWriteBuffer(&area) <= 0) break;
                        const uint32_t id = ReadU32(pending->data);
                        PcmFormat pcm{ReadU32(pending->data + 4), pending->data[8], pending->data[9], {0, 0}};
                        streamFormat_.audioFormat = id;
                        outputFormat_.sampleRate = pcm.sampleRate;
                        outputFormat_.channels = pcm.channels;
                        outputFormat_.bytesPerSample = pcm.bytesPerSample;
                        if (id != kNoCodec) {
                            StreamFormat audio = streamFormat_;
                            audio.videoCodec = kNoCodec;
                            audio.mode = kModeFrameQueue;
                            audioCodec_->Reconfigure(&audio, &outputFormat_);
                        }
                        // Read before Decode, because a payload that was taken may already have
                        // been released.
                        const int32_t time = pending->Time();
                        if (!audioCodec_->Decode(pending, false)) {
                            // The write area is closed empty and the payload stays pending, so the
                            // next turn goes through the whole format change again.
                            pcmRing_->CommitData(0, 0);
                            break;
                        }
                        pending = nullptr;
                        pcmRing_->CommitFormat(time, &pcm);
                        if (streamFormat_.events)
                            streamFormat_.events->OutputChanged(outputFormat_.outputValue, outputFormat_.outputMode);
                        progress = true;
                        break;
                    }
                    default:
                        pending->Release();
                        pending = nullptr;
                        break;
                }
            }
        }
        if (progress) continue;
        // The codec hears of the end once, after its last queued payload was taken.
        if (endOfStream_ && !audioEndSent_ && audioQueue_.Count() == 0 && HasAudio() && audioCodec_) {
            audioCodec_->EndOfStream(0);
            audioEndSent_ = true;
        }
        Sleep(20);
    }
    if (pending) pending->Release();
    audioRunning_ = false;
}

void VideoPipeline::PullFrames() {
    if (!frameQueue_ || streamFormat_.mode != kModeFrameQueue || (outputFormat_.presentFlags & 1)) return;
    // Asks for a frame only while a record is free. The lock is taken anew for each frame, so
    // other threads get a turn at the codec in between.
    while (videoRunning_ && frameQueue_->FreeCount() > 0) {
        CriticalSectionLock hold(codecLock_);
        VideoFrame frame{};
        if (!videoCodec_ || !videoCodec_->GetVideoFrame(clock_, frame, true)) return;
        frame.producer = videoCodec_;
        videoCodec_->AddRef();
        // Push may give back stale frames, which enters ReleaseVideoFrame and takes codecLock_
        // again on this same thread. If the queue refuses the frame, both the picture and the
        // reference taken above are returned.
        if (!frameQueue_->Push(frame, clock_)) {
            videoCodec_->ReleaseVideoFrame(frame);
            videoCodec_->Release();
            return;
        }
        firstFramePending_ = false;
    }
}

void VideoPipeline::ChangeCodec(Payload* payload, bool* taken) {
    // The payload starts with the new codec id in 4 bytes; a shorter one counts as naming the
    // current codec.
    const uint32_t id = payload->length >= 4 && payload->data ? ReadU32(payload->data) : streamFormat_.videoCodec;
    if (id == streamFormat_.videoCodec) {
        // After a switch away from failed hardware, a message for the same codec with CPU output
        // is used up here and does not reach the replacement.
        if (outputFormat_.outputMode == kOutputCpu && switched_) {
            payload->Release();
            *taken = true;
            return;
        }
    } else {
        {
            CriticalSectionLock hold(codecLock_);
            if (videoCodec_) videoCodec_->EndOfStream(0);
            ReleaseVideoCodecLocked();
        }
        currentRow_ = 0;
        // Stored now so that, if the new codec refuses the payload below, the next attempt finds
        // the same id and does not create the codec a second time.
        streamFormat_.videoCodec = id;
        switched_ = false;
        CreateDecoder(&streamFormat_, 0);
        if (streamFormat_.events)
            streamFormat_.events->OutputChanged(outputFormat_.outputValue, outputFormat_.outputMode);
    }
    // Taken after CreateDecoder, which locks for itself; the codec has to be tested again under
    // the lock.
    CriticalSectionLock hold(codecLock_);
    if (!videoCodec_) {
        payload->Release();  // no codec takes the new format: the video thread ends
        *taken = true;
        return;
    }
    *taken = videoCodec_->Decode(payload, false);
}

// Each turn collects finished frames, then offers one payload to the codec. A payload that was not
// taken stays in pending, so stream order is kept.
void VideoPipeline::VideoLoop() {
    Payload* pending = nullptr;
    while (videoRunning_ && videoCodec_) {
        PullFrames();
        if (!pending) {
            uint32_t dropped = 0;
            // Payloads the queue passes over to catch up with the clock are added to the count
            // that GetStatistics reports.
            pending = videoQueue_.PopUntil(clock_, &dropped);
            dropped_ += static_cast<int32_t>(dropped);
        }
        if (pending) {
            bool taken = false;
            if (pending->type == Payload::kVideo) {
                // A second byte of 0 marks an H.264 sequence header in an FLV tag. It is kept with
                // a reference of its own, since the codec may release the payload, and
                // HandleDecoderError replays it to a replacement codec.
                if (streamFormat_.videoCodec == kCodecH264 && pending->length >= 2 && pending->data &&
                    pending->data[1] == 0) {
                    pending->AddRef();
                    if (sequenceHeader_) sequenceHeader_->Release();
                    sequenceHeader_ = pending;
                }
                {
                    CriticalSectionLock hold(codecLock_);
                    taken = videoCodec_ && videoCodec_->Decode(pending, false);
                }
                if (taken) {
                    pending = nullptr;
                    continue;
                }
                // An error counts only when the payload was refused. After a successful switch the
                // same payload goes to the new codec without a wait.
                if (const uint32_t code = proxy_.videoErrorCode) {
                    if (HandleDecoderError(9, code)) continue;
                }
            } else if (pending->type == Payload::kVideoCodec) {
                ChangeCodec(pending, &taken);
                if (taken) {
                    pending = nullptr;
                    continue;
                }
            } else {
                pending->Release();
                pending = nullptr;
                continue;
            }
        }
        if (endOfStream_ && !videoEndSent_ && videoQueue_.Count() == 0 && HasVideo() && videoCodec_) {
            CriticalSectionLock hold(codecLock_);
            if (videoCodec_) videoCodec_->EndOfStream(0);
            videoEndSent_ = true;
        }
        const bool room = frameQueue_ && frameQueue_->FreeCount() > 0;
        // With a refused payload and room for frames, the codec is tried again after 5 ms.
        // Otherwise the thread sleeps until a signal, such as a released frame or a first payload,
        // or for 1000 ms at most.
        wait_.Wait(pending && room ? 5 : 1000);
    }
    if (pending) pending->Release();
    videoRunning_ = false;
}

// --- Event proxy --------------------------------------------------------------------------

void VideoPipeline::EventProxy::OutputChanged(uint32_t a, uint32_t mode) {
    OutputFormat& out = pipeline_->outputFormat_;
    // Zero means unchanged and is replaced by the stored value: with outputValue 7 stored, a call
    // with 0 and 3 is passed on as 7 and 3.
    if (a == 0) a = out.outputValue;
    if (mode == 0) mode = out.outputMode;
    if (events) events->OutputChanged(a, mode);
    out.outputValue = a;
    out.outputMode = mode;
}

void VideoPipeline::EventProxy::EndOfStream(uint32_t kind, uint32_t value) {
    // Passed on only once the pipeline itself was told that the stream ends, so a codec running
    // dry earlier is not reported as the end.
    if (pipeline_->endOfStream_ && events) events->EndOfStream(kind, value);
}

void VideoPipeline::EventProxy::VideoSizeChanged(uint32_t width, uint32_t height) {
    if (events) events->VideoSizeChanged(width, height);
}

// Stores the code instead of acting on it. The codec may be in the middle of its Decode, and
// replacing it here would release it during its own call; VideoLoop reads the code after Decode
// returns.
void VideoPipeline::EventProxy::DecoderError(uint32_t kind, uint32_t code) {
    if (kind == 8)
        audioErrorCode = code;
    else
        videoErrorCode = code;
}

void VideoPipeline::EventProxy::SetState(uint32_t state) {
    if (events) events->SetState(state);
}

void VideoPipeline::EventProxy::SetValue(uint32_t value) {
    if (events) events->SetValue(value);
}

void VideoPipeline::EventProxy::FramesFlushed() {
    // Frames still queued are returned to their codec before the stream hears of the flush.
    if (pipeline_->frameQueue_) pipeline_->frameQueue_->Flush();
    if (events) events->FramesFlushed();
}

void VideoPipeline::EventProxy::Notify(uint32_t a, uint32_t b, uint32_t c) {
    if (events) events->Notify(a, b, c);
}

void VideoPipeline::EventProxy::SetFlags(uint8_t flags) {
    if (events) events->SetFlags(flags);
}

}  // namespace KestrelVideo
