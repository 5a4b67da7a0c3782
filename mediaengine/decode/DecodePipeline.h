#pragma once
// Turns one stream of compressed samples into decoded pictures and PCM. The presenter drives it
// as it would drive a single decoder; inside, one video and one audio decoder chosen from a
// fixed table (or the owner's provider of video decoders) are fed from a sample queue per media
// kind by an "AudioDecodeThread" and a "VideoDecodeThread", whose output waits in a PCM queue
// and a small picture queue. A hardware video decoder that gives up is replaced by the next
// candidate, and the samples since the last key frame are decoded again so that the picture
// continues without a new key frame from the source.
//
// Locks: the control lock (Flush, Reconfigure; both join threads while holding it) before the
// video lock (the video decoder pointer and every call of it from outside its thread); the
// queues' own mutexes are innermost.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mediaengine/decode/FrameQueue.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/engine/SampleQueue.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"

class PcmQueue;

class DecodePipeline final : public EngineComponent, public IDecoder, public FrameReleaser {
public:
    struct DecoderRow {
        int32_t componentType;
        uint32_t videoCodec;
        uint32_t audioCodec;
        bool hardware;
    };
    static const DecoderRow kDecoderTable[8];
    static constexpr uint32_t kPcmBuffers = 10;
    static constexpr uint32_t kPcmBufferBytes = 4096;
    static constexpr uint32_t kInitialBufferLimitMs = 100;
    // Decode modes of the stream format: the pipeline queues the pictures itself, or refuses.
    static constexpr uint32_t kDecodeModeEngine = 2;
    static constexpr uint32_t kDecodeModeRefused = 1;
    // Frame-delivery flag: pictures are always taken straight from the video decoder.
    static constexpr uint32_t kDeliveryFromDecoder = 1;

    explicit DecodePipeline(IEngine* engine);
    ~DecodePipeline() override;
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

    bool GetCapabilities(void* ownerSink, DecoderCapabilities& caps) override;
    bool Configure(const EngineStreamFormat& format, StreamOutputInfo& out) override;
    bool Submit(MediaSample* sample, bool flag) override;
    void GetStatistics(DecodeStatistics& stats) override;
    void SignalEndOfStream() override;
    void SetBufferLimit(uint32_t ms) override;
    void Flush(media::TimeStamp position) override;
    bool Stop(bool keepState) override;
    bool SetDecoderProvider(DecoderProvider* provider) override;
    bool Reconfigure(const EngineStreamFormat& format) override;
    // Its video decoder's answers (the engine keeps them as the hooks of the decoder in use).
    int64_t QueryFirstCallback() override;
    int64_t QuerySecondCallback() override;
    bool GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) override;
    bool GetNextFrameTime(media::TimeStamp* time) override;
    void ReleaseVideoFrame(media::VideoFrame& frame) override;
    bool GetAudio(AudioReadRequest& request) override;
    int64_t AudioQuery(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override;
    void VideoHook(uintptr_t a, uintptr_t b) override;
    bool ReleaseGraphicsResources() override;
    bool RestoreGraphicsResources() override;
    bool ReleaseGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override;
    bool RestoreGraphicsResources(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) override;

    // What the tests and the presenter's reports look at.
    int32_t ChosenRow() const { return chosenRow_; }
    bool HasVideoDecoder() const { return video_ != nullptr; }
    bool HasAudioDecoder() const { return audio_ != nullptr; }
    const StreamOutputInfo& OutputInfo() const { return outInfo_; }
    int32_t SkippedVideoSamples() const { return skipped_; }
    // Decoded PCM bytes that wait to be read (GetAudio).
    uint32_t BufferedAudioBytes();

    // Gives a picture back to its decoder (the picture queue's releaser).
    void GiveBack(media::VideoFrame& frame) override;

private:
    // The decoders' listener: keeps the reports that the pipeline handles itself, passes the
    // rest to the owner's listener.
    class Relay final : public DecoderListener {
    public:
        explicit Relay(DecodePipeline* pipeline) : pipeline_(pipeline) {}
        void DecoderKindChanged(int32_t audioKind, int32_t videoKind) override;
        void EndOfStream(int32_t mediaKind) override;
        void Notify(int32_t a, int32_t b) override;
        void FormatChanged(const void* layout) override;
        void Report(int32_t kind, int32_t code, media::TimeStamp time, bool recordOnly) override;
        void NotifyState(int32_t state) override;
        void Flushed() override;
        void NotifyFlag(uint8_t flag) override;
        void NotifyValue(int32_t value) override;

        DecoderListener* owner = nullptr;
        std::atomic<int32_t> audioCode{0};
        std::atomic<int32_t> videoCode{0};
        std::atomic<media::TimeStamp> heldTime{media::kNoTime};

    private:
        DecodePipeline* pipeline_;
    };

    IDecoder* WalkTable(const EngineStreamFormat& copy, StreamOutputInfo& out, int32_t startRow, int32_t* row);
    bool CreateVideoDecoder(const EngineStreamFormat& format, int32_t startRow);
    void DestroyDecoder(IDecoder* decoder);
    void ReleaseVideoDecoderLocked();
    void Reset(bool keepVideo);
    void StartAudioThread();
    void StartVideoThread();
    void StopThreads();
    static void AudioEntry(Thread* thread, void* self);
    static void VideoEntry(Thread* thread, void* self);
    void AudioLoop();
    void VideoLoop();
    // One pass of each thread over its work; true when something was done.
    bool AudioPass();
    bool VideoPass();
    void AudioEndCheck();
    void VideoEndCheck();
    void CompletionTest();
    void Fallback(int32_t code, media::TimeStamp time);
    void ClearReplay();
    void HoldConfiguration(MediaSample* sample);
    bool AudioQueueFull();

    IEngine* engine_;
    Thread audioThread_;
    Thread videoThread_;
    Event videoWake_;
    Event audioWake_;
    std::atomic<bool> retryPreferred_{false};
    std::atomic<bool> audioRun_{false};
    std::atomic<bool> videoRun_{false};
    std::atomic<bool> audioThreadLive_{false};
    std::atomic<bool> videoThreadLive_{false};
    SampleQueue audioQueue_;
    SampleQueue videoQueue_;
    DecoderProvider* provider_ = nullptr;
    IDecoder* video_ = nullptr;
    IDecoder* audio_ = nullptr;
    Mutex videoLock_;
    Mutex controlLock_;
    std::unique_ptr<PcmQueue> pcm_;
    std::unique_ptr<FrameQueue> pictures_;
    std::atomic<uint32_t> bufferLimitMs_{kInitialBufferLimitMs};
    EngineStreamFormat format_;
    bool hasFormat_ = false;
    StreamOutputInfo outInfo_;
    std::atomic<media::TimeStamp> position_{0};
    std::atomic<media::TimeStamp> dropBefore_{0};
    int32_t skipped_ = 0;
    // The pictures among the skipped samples, counted as dropped (read by GetStatistics).
    std::atomic<uint32_t> skippedPictures_{0};
    std::atomic<bool> audioStarted_{false};
    std::atomic<bool> awaitingFirstPicture_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> endReported_{false};
    std::atomic<bool> audioEndSent_{false};
    std::atomic<bool> videoEndSent_{false};
    std::atomic<bool> audioDrained_{false};
    std::atomic<bool> videoDrained_{false};
    Relay relay_{this};
    int32_t chosenRow_ = -1;
    Mutex pendingLock_;
    AudioFormatLayout pendingLayout_;
    bool layoutPending_ = false;
    // Held by the threads between passes: a refused sample is offered again.
    MediaSample* heldAudio_ = nullptr;
    MediaSample* heldVideo_ = nullptr;
    MediaSample* configSample_ = nullptr;
    std::vector<MediaSample*> replay_;
    std::atomic<bool> compressedAudio_{false};
    // Decoders taken out of use while some of their pictures are still out: destroyed when the
    // last one comes back.
    struct Retired {
        IDecoder* decoder;
        int32_t outstanding;
    };
    std::vector<Retired> retired_;
    int32_t videoOutstanding_ = 0;
};
