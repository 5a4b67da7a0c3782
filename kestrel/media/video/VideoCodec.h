// The interface of every decoder the NetStream engine drives, audio as well as video, and the
// records that cross it. The pipeline is itself a VideoCodec that owns one audio and one video
// codec; display-object decompressors are a separate family (VideoDecompressor).
#pragma once
#include <atomic>
#include <cstdint>

class KestrelString;

namespace KestrelVideo {

class CodecEvents;
class VideoCodec;
class VideoHost;
class VideoCanvas;
class YUVFrameBuffer;

// FLV video codec ids and sound formats (the format byte with its low four bits cleared).
enum : uint32_t {
    kCodecSorenson = 2,
    kCodecScreenVideo = 3,
    kCodecVP6 = 4,
    kCodecVP6Alpha = 5,
    kCodecScreenVideo2 = 6,
    kCodecH264 = 7,
    kNoCodec = 2048,  // the stream has no such part
};

// Presentation modes of StreamFormat::mode: 1 the decoder presents on a video plane by itself;
// 2 the stream takes the frames from the pipeline's frame queue and shows them; 4 the stream
// takes each frame straight from the codec (asked for a stream on a plane when the decoder
// offers it, capability kCapsPlaneFrames). A decoder that refuses 4 is configured with 2.
enum : int32_t { kModeDirect = 1, kModeFrameQueue = 2, kModePlaneFrames = 4 };

// Capability flags (CodecCapabilities::flags): every codec here sets kCapsCodec; none sets
// kCapsPlaneFrames, which a stream on a plane reads.
enum : uint32_t { kCapsCodec = 2, kCapsPlaneFrames = 4 };

// Output modes of OutputFormat::outputMode.
enum : uint32_t { kOutputCpu = 1, kOutputSoftware = 2, kOutputHardware = 3 };

struct StreamFormat {
    uint32_t videoCodec;
    uint32_t audioFormat;
    uint32_t width;  // display size as last announced; 0 when unknown
    uint32_t height;
    int32_t queueLimit;  // ms of media each payload queue may span; 0 = no limit
    CodecEvents* events;
    VideoHost* host;
    int32_t mode;
    uint32_t flags;       // bit 0: refuse decoders whose vendor contains "Broadcom"
    uint32_t deblocking;  // the display's video flags; bits 1 to 3 the deblocking level
    uint8_t hardwareDisabled;
};

// The first three fields are also the PCM description of a format-change payload and block.
struct OutputFormat {
    uint32_t sampleRate;
    uint8_t channels;
    uint8_t bytesPerSample;
    uint32_t outputValue;
    uint32_t outputMode;
    uint32_t presentFlags;  // bit 0: the codec presents frames itself
    uint32_t voiceFlag;
    char vendor[32];
};

struct CodecCapabilities {
    uint32_t* videoCodecs;
    uint32_t videoCapacity;
    uint32_t videoCount;
    uint32_t* audioFormats;
    uint32_t audioCapacity;
    uint32_t audioCount;
    uint32_t flags;
    uint32_t flags2;
};

// The capabilities of a codec of one video codec and no audio; false without a record.
inline bool ReportVideoCodec(CodecCapabilities* caps, uint32_t codec, uint32_t flags) {
    if (!caps) return false;
    caps->videoCount = 0;
    if (caps->videoCodecs && caps->videoCapacity > 0) caps->videoCodecs[caps->videoCount++] = codec;
    caps->audioCount = 0;
    caps->flags = flags;
    return true;
}

// One compressed unit with an atomic reference count. The class belongs to the stream's
// message handling, which derives its own payloads from it.
class Payload {
public:
    enum : uint32_t { kAudio = 8, kVideo = 9, kAudioMarker = 10, kAudioFormat = 11, kVideoCodec = 12 };

    Payload() = default;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    virtual ~Payload() = default;
    // A payload starts with one reference; the last Release deletes it.
    virtual void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    virtual void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    virtual int32_t Time() const { return static_cast<int32_t>(time); }
    int32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

    uint32_t type = 0;
    uint32_t time = 0;              // decode time stamp, ms
    uint32_t length = 0;            // bytes of data
    uint32_t frameType = 0;         // video: 1 key frame, 4 generated key frame
    const uint8_t* data = nullptr;  // the FLV tag body
    uint8_t headerLength = 0;       // bytes of data before the codec's own payload

private:
    std::atomic<int32_t> refs_{1};
};

// What a picture source of a frame does before the frame is shown (the software H.264
// codec's picture slots, the hardware codecs' frame sources).
class FrameSource {
public:
    virtual bool Present(struct VideoFrame& frame) = 0;

protected:
    ~FrameSource() = default;
};

// A value record; copied whole and cleared to all-zero when handed on.
struct VideoFrame {
    uint32_t time;  // presentation time, ms
    YUVFrameBuffer* cpuBuffer;
    void* gpuSurface;
    void* uploadSurface;
    void* image;
    uint32_t colourMatrix;  // 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC
    uint8_t fullRange;
    void* image2;
    FrameSource* frameSource;
    uint32_t displayWidth;
    uint32_t displayHeight;
    uintptr_t pictureIndex;
    VideoCodec* producer;
    void* image3;
    void* image4;

    bool Empty() const {
        return !cpuBuffer && !gpuSurface && !uploadSurface && !image && !image2 && !frameSource && !image3 && !image4;
    }
};

// ms; kNextFrame takes the next frame without moving the clock.
using TimeStamp = int32_t;
constexpr TimeStamp kNextFrame = 2147483647;

struct AudioBlock {
    uint8_t* data;
    uint32_t capacity;  // bytes
    uint32_t byteCount;
    uint32_t time;  // ms of the first sample
};

struct CodecStatistics {
    uint32_t audioQueued;
    uint32_t videoQueued;
    uint32_t droppedTotal;
    uint32_t reserved;
};

struct PlaneRect {
    int32_t x, y, width, height;
};

class VideoCodec {
public:
    virtual ~VideoCodec() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual bool GetCapabilities(VideoHost* host, CodecCapabilities* caps) = 0;
    virtual bool Configure(const StreamFormat* format, OutputFormat* out) = 0;
    // True: the payload was taken (released or kept); false: the caller keeps it and offers it
    // again later.
    virtual bool Decode(Payload* payload, bool flag) = 0;
    virtual void GetStatistics(CodecStatistics*) {}
    virtual void EndOfStream(uint32_t) {}
    virtual void SetQueueLimit(int32_t) {}
    virtual bool Reconfigure(const StreamFormat*, OutputFormat*) { return false; }
    virtual bool SetDeblocking(uint32_t) { return false; }
    virtual bool Seek(uint32_t) { return false; }
    virtual bool Stop(bool) { return false; }
    virtual bool Resume() { return true; }
    virtual bool GetVideoFrame(TimeStamp, VideoFrame&, bool) { return false; }
    virtual void ReleaseVideoFrame(VideoFrame&) {}
    virtual bool PullAudio(AudioBlock*) { return false; }
    virtual int32_t QueryTime() { return 0; }
    virtual void Pause() {}
    virtual void SetVolume(uint8_t) {}
    virtual void SetPlaneRects(const PlaneRect*, const PlaneRect*) {}
    virtual void GetVideoSize(int32_t*, int32_t*) {}
    virtual bool GetDescription(KestrelString&) { return false; }
};

// Where codecs report back: the stream's decoder-event record, which only records what it is
// told for the main-thread service, or the pipeline's proxy in front of it.
class CodecEvents {
public:
    virtual ~CodecEvents() = default;
    virtual void OutputChanged(uint32_t a, uint32_t mode) = 0;
    virtual void EndOfStream(uint32_t kind, uint32_t value) = 0;  // kind 9 video, 8 audio
    virtual void VideoSizeChanged(uint32_t width, uint32_t height) = 0;
    virtual void FormatChanged(uint32_t value, const void* format) = 0;
    // Kind 9 with kHardwareFailed: this hardware path failed; the next codec row is tried.
    virtual void DecoderError(uint32_t kind, uint32_t code) = 0;
    virtual void SetState(uint32_t state) = 0;
    virtual void SetValue(uint32_t value) = 0;
    virtual void FramesFlushed() = 0;
    virtual void Notify(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual void DecoderSwitched() = 0;
    virtual void Mark() = 0;
    virtual void SetFlags(uint8_t flags) = 0;
};
constexpr uint32_t kHardwareFailed = 3;

// The second interface of the H.264 codecs, to which H264Utils delivers Annex B units.
class H264NalSink {
public:
    virtual ~H264NalSink() = default;
    virtual bool OnParameterSet(const uint8_t* data, int32_t length, bool forHardware, bool first, bool isPPS) = 0;
    virtual bool OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool first) = 0;
    virtual int32_t OnReserved1() { return 0; }
    virtual int32_t OnReserved2() { return 0; }
    virtual int32_t OnReserved3() { return 0; }
};

// The stream's per-stream service object every codec receives. Hosts without hardware
// decoders answer null to the create operations, and the codec table passes those rows over.
class VideoHost {
public:
    virtual ~VideoHost() = default;
    // A canvas of that size for a codec that draws RGB pictures (flags 0x100: screen video);
    // null when the host's display makes none. A frame carries it as its GPU surface.
    virtual VideoCanvas* CreateCanvas(uint32_t width, uint32_t height, uint32_t format, uint32_t flags) = 0;
    // Destroys a canvas from CreateCanvas; null is ignored.
    virtual void ReleaseSurface(VideoCanvas* surface) = 0;
    virtual VideoCodec* CreatePlatformDecoder(uint32_t codec, uint32_t secondCodec) = 0;
    virtual void* CreateSliceAccelerator() = 0;
    virtual void* CreateHardwareDecoder(uint32_t codec, OutputFormat* out) = 0;
    // A frame buffer from the host's pool, or a new one; null when memory is short.
    virtual YUVFrameBuffer* AcquirePictureBuffer() = 0;
    // Takes back the frame's CPU buffer and GPU surfaces and clears the frame.
    virtual void RecycleFrame(VideoFrame& frame) = 0;
};

}  // namespace KestrelVideo
