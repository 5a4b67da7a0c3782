#pragma once
// The decoding stage's interfaces: every component that turns compressed samples into
// pictures or PCM answers IDecoder, reports back through the DecoderListener named in the
// stream format, and hands pictures out as media::VideoFrame records. The operations without
// behaviour of their own anywhere (the queries and hooks) keep their places, so that every
// implementation has the same table; each has the default body listed beside it.
#include <cstdint>

class IDecoder;
class MediaSample;
class VideoBuffer;

namespace media {

// Nanoseconds.
using TimeStamp = int64_t;
constexpr TimeStamp kNoTime = INT64_MAX;
constexpr TimeStamp kEndReached = INT64_MAX - 1;
// GetVideoFrame's argument for the next picture whatever its time.
constexpr TimeStamp kNextFrame = INT64_MAX - 2;
constexpr TimeStamp kTimeNotSet = INT64_MIN;

// Cleared by the caller before it asks for a frame.
struct VideoFrame {
    TimeStamp time = 0;
    VideoBuffer* picture = nullptr;
    // Private to the decoder that produced the frame.
    void* source = nullptr;
    void* owner = nullptr;
    IDecoder* decoder = nullptr;
};

}  // namespace media

// The owner's end of a decoder's reports.
class DecoderListener {
public:
    virtual ~DecoderListener() = default;
    // 0 leaves that side as it was; the hardware H.264 decoder reports (0, 3).
    virtual void DecoderKindChanged(int32_t audioKind, int32_t videoKind) = 0;
    virtual void EndOfStream(int32_t mediaKind) = 0;
    virtual void Notify(int32_t, int32_t) {}
    virtual void FormatChanged(const void* audioLayout) = 0;
    // With recordOnly set the receiver handles the report itself rather than passing it on.
    virtual void Report(int32_t mediaKind, int32_t code, media::TimeStamp time, bool recordOnly) = 0;
    virtual void NotifyState(int32_t) {}
    virtual void Flushed() {}
    virtual void NotifyQuiet() {}
    virtual void NotifyFlag(uint8_t) {}
    virtual void NotifyValue(int32_t) {}
};

// Listener report codes.
enum : int32_t { kReportHardwareDecoderFailed = 35, kReportAudioDecodeError = 58 };

struct AudioLayout {
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint8_t bytesPerSample = 0;
};

// What DecoderListener::FormatChanged carries: the decoded audio's layout and its codec.
struct AudioFormatLayout {
    uint32_t sampleRate = 0;
    uint8_t channels = 0;
    uint8_t bytesPerSample = 0;
    uint32_t word = 0;
    uint32_t audioCodec = 0;
};

struct EngineStreamFormat {
    uint32_t videoCodec = 1;
    uint32_t audioCodec = 1;
    AudioLayout audio;
    uint32_t bufferLimitMs = 0;
    DecoderListener* listener = nullptr;
    void* ownerSink = nullptr;
    int64_t carried = 0;
    uint32_t decodeMode = 0;
    uint8_t softwareOnly = 0;
    void* configuration = nullptr;
    void* context = nullptr;
};

struct StreamOutputInfo {
    uint32_t audioSampleRate = 0;
    uint8_t audioChannels = 0;
    uint8_t audioBytesPerSample = 0;
    int64_t carried = 0;
    int32_t audioDecoderKind = 0;
    // 1 before a video decoder sets it, 2 software H.264, 3 hardware H.264.
    int32_t videoDecoderKind = 1;
    uint32_t deliveryFlags = 0;
    uint32_t carriedWord = 0;
};

struct DecoderCapabilities {
    uint32_t* videoCodecs = nullptr;
    int32_t videoCapacity = 0;
    int32_t videoCount = 0;
    uint32_t* audioCodecs = nullptr;
    int32_t audioCapacity = 0;
    int32_t audioCount = 0;
    int32_t word = 0;
    bool flag = false;
};

// Adds a video codec id unless the list is full.
inline bool AddVideoCodec(DecoderCapabilities& caps, uint32_t codec) {
    if (!caps.videoCodecs || caps.videoCount >= caps.videoCapacity) return false;
    caps.videoCodecs[caps.videoCount++] = codec;
    return true;
}

struct DecodeStatistics {
    uint32_t audioQueueBytes = 0;
    uint32_t videoQueueBytes = 0;
    uint32_t droppedPictures = 0;
    uint32_t zero = 0;
};

struct AudioReadRequest {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t written = 0;
    media::TimeStamp firstTime = 0;
};

class DecoderProvider {
public:
    virtual ~DecoderProvider() = default;
    virtual IDecoder* CreateVideoDecoder(uint32_t videoCodec) = 0;
};

class IDecoder {
public:
    virtual ~IDecoder() = default;
    virtual bool GetCapabilities(void* ownerSink, DecoderCapabilities& caps) = 0;
    virtual bool Configure(const EngineStreamFormat& format, StreamOutputInfo& out) = 0;
    // True: taken (the component owns the caller's reference or released it); false: offered
    // again later.
    virtual bool Submit(MediaSample* sample, bool flag) = 0;
    virtual void GetStatistics(DecodeStatistics&) {}
    virtual void SignalEndOfStream() = 0;
    virtual void SetBufferLimit(uint32_t) {}
    virtual void Flush(media::TimeStamp position) = 0;
    virtual bool Stop(bool) { return false; }
    virtual int32_t QueryWord() { return 0; }
    virtual bool QueryReady() { return true; }
    virtual bool SetDecoderProvider(DecoderProvider*) { return false; }
    virtual bool Reconfigure(const EngineStreamFormat&) { return true; }
    virtual bool ConfirmFormatChange(bool) { return true; }
    virtual int64_t QueryFirstCallback() { return 0; }
    virtual int64_t QuerySecondCallback() { return 0; }
    virtual bool GetVideoFrame(media::TimeStamp, media::VideoFrame&, bool) { return false; }
    virtual bool GetNextFrameTime(media::TimeStamp*) { return false; }
    virtual void ReleaseVideoFrame(media::VideoFrame&) {}
    virtual bool GetAudio(AudioReadRequest&) { return false; }
    virtual int64_t AudioQuery(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
    virtual int64_t QueryLong() { return 0; }
    virtual int32_t QuerySigned() { return -1; }
    virtual media::TimeStamp GetPlaybackTime() { return 0; }
    virtual void OnStartupLatencySet() {}
    virtual void SetVolume(uint8_t) {}
    virtual void Hook() {}
    virtual void VideoHook(uintptr_t, uintptr_t) {}
    virtual bool CanSetRate(float) { return false; }
    virtual void SetRate(bool, float) {}
    virtual bool ReleaseGraphicsResources() { return true; }
    virtual bool RestoreGraphicsResources() { return true; }
    virtual bool ReleaseGraphicsResources(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return true; }
    virtual bool RestoreGraphicsResources(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return true; }
    virtual void PointerHook(void*) {}
};
