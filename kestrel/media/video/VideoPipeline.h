// What a NetStream holds as its decoder: a VideoCodec that decodes the stream's audio and video
// on two threads of its own. Audio becomes PCM in a ring the sound channel pulls; video frames
// wait, in time order, in a small frame queue from which the presenter takes the one due.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/PlatformCriticalSection.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/media/netstream/PayloadQueue.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/VideoCodecTable.h"

namespace KestrelVideo {

class PcmRing;
class VideoFrameQueue;

class VideoPipeline final : public VideoCodec {
public:
    // Makes the audio codec of a pipeline (the platform player given); null: none can be made.
    using AudioCodecFactory = VideoCodec* (*)(void* platformPlayer);

    explicit VideoPipeline(void* platformPlayer, AudioCodecFactory audioFactory = nullptr);

    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override;
    bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) override;
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool flag) override;
    void GetStatistics(CodecStatistics* stats) override;
    void EndOfStream(uint32_t value) override;
    void SetQueueLimit(int32_t limit) override;
    bool Reconfigure(const StreamFormat* format, OutputFormat* out) override;
    bool SetDeblocking(uint32_t setting) override;
    bool Seek(uint32_t timeMs) override;
    bool Stop(bool keep) override;
    bool GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) override;
    void ReleaseVideoFrame(VideoFrame& frame) override;
    bool PullAudio(AudioBlock* block) override;
    void GetVideoSize(int32_t* width, int32_t* height) override;
    bool GetDescription(KestrelString& text) override;

    bool CreateDecoder(const StreamFormat* format, int32_t startRow);
    // True when a codec of a later row took over.
    bool HandleDecoderError(uint32_t kind, uint32_t code);

    // The rows CreateDecoder scans (the fixed table unless a test gives its own).
    void SetCodecTable(const VideoCodecTableRow* rows) { table_ = rows; }
    int32_t CurrentRow() const { return currentRow_; }
    VideoCodec* CurrentVideoCodec() const { return videoCodec_; }
    int32_t Clock() const { return clock_; }
    bool Switched() const { return switched_; }
    PayloadQueue& AudioQueue() { return audioQueue_; }
    PayloadQueue& VideoQueue() { return videoQueue_; }
    VideoFrameQueue* FrameQueue() const { return frameQueue_; }
    bool AudioThreadRunning() const { return audioThread_.IsRunning(); }
    bool VideoThreadRunning() const { return videoThread_.IsRunning(); }

    // The events sink the video codec is configured with: it keeps decoder errors for the
    // video thread's fallback instead of passing them on.
    class EventProxy final : public CodecEvents {
    public:
        explicit EventProxy(VideoPipeline* pipeline) : pipeline_(pipeline) {}
        void OutputChanged(uint32_t a, uint32_t mode) override;
        void EndOfStream(uint32_t kind, uint32_t value) override;
        void VideoSizeChanged(uint32_t width, uint32_t height) override;
        void FormatChanged(uint32_t, const void*) override {}
        void DecoderError(uint32_t kind, uint32_t code) override;
        void SetState(uint32_t state) override;
        void SetValue(uint32_t value) override;
        void FramesFlushed() override;
        void Notify(uint32_t a, uint32_t b, uint32_t c) override;
        void DecoderSwitched() override {}
        void Mark() override {}
        void SetFlags(uint8_t flags) override;

        CodecEvents* events = nullptr;
        std::atomic<uint32_t> audioErrorCode{0};
        std::atomic<uint32_t> videoErrorCode{0};

    private:
        VideoPipeline* pipeline_;
    };

private:
    ~VideoPipeline() override;

    static void AudioThreadProc(void* self);
    static void VideoThreadProc(void* self);
    void AudioLoop();
    void VideoLoop();
    bool AudioStep();
    void PullFrames();
    void ChangeCodec(Payload* payload, bool* taken);
    void StopThreads();
    void Halt(bool keepVideoCodec);
    void StartAudioThread();
    void StartVideoThread();
    void ReleaseVideoCodecLocked();
    bool HasAudio() const { return streamFormat_.audioFormat != kNoCodec; }
    bool HasVideo() const { return streamFormat_.videoCodec != kNoCodec; }

    TSafeThread audioThread_{130};
    TSafeThread videoThread_{131};
    TThreadWait wait_{&videoThread_};
    PayloadQueue audioQueue_;
    PayloadQueue videoQueue_;
    PlatformCriticalSection codecLock_;
    PlatformCriticalSection controlLock_;
    std::atomic<bool> switched_{false};
    std::atomic<bool> audioRunning_{true};
    std::atomic<bool> videoRunning_{true};
    void* platformPlayer_;
    AudioCodecFactory audioFactory_;
    VideoCodec* videoCodec_ = nullptr;
    VideoCodec* audioCodec_ = nullptr;
    PcmRing* pcmRing_ = nullptr;
    VideoFrameQueue* frameQueue_ = nullptr;
    std::atomic<int32_t> queueLimit_{100};
    StreamFormat streamFormat_{};
    OutputFormat outputFormat_{};
    std::atomic<int32_t> clock_{0};
    int32_t seekPosition_ = 0;
    std::atomic<int32_t> dropped_{0};
    // What the frame queue had dropped at the last statistics.
    uint32_t frameDropsCounted_ = 0;
    std::atomic<bool> firstFramePending_{true};
    std::atomic<bool> endOfStream_{false};
    bool audioEndSent_ = false;
    bool videoEndSent_ = false;
    EventProxy proxy_{this};
    int32_t currentRow_ = 0;
    Payload* sequenceHeader_ = nullptr;
    const VideoCodecTableRow* table_ = kVideoCodecTable;
    std::atomic<int32_t> refs_{1};
};

}  // namespace KestrelVideo
