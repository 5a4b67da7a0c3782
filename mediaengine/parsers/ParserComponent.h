#pragma once
// The contract every container parser of the engine keeps: the byte source it
// pulls from (its bytes arrive in OnData inside RequestData), the sample sink it
// delivers to, and the control operations its owner drives it with.
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"

class ISampleSink;
class MediaRefCounted;


enum ParserState : int32_t {
    kParserIdle = 1,
    kParserOpenReached = 3,  // TS: an open found the program map; MP4: open requested
    kParserOpening = 4,
    kParserParsing = 5,
    kParserEnded = 7,
    kParserStopped = 8,      // TS: Stop; MP4: the opening pass failed
    kParserFailed = 9,
    kParserWrongFormat = 10, // packed audio: a malformed leading tag; MP4: not MP4
    kParserAborted = 11,
};

// The stream description a parser reports.
struct MediaFormat {
    int32_t audioCodec = 0;
    int32_t videoCodec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampleRate = 0;
    uint8_t channels = 0;
    uint8_t bytesPerSample = 0;
    int64_t reserved = 0;
    const char* audioTrackDetails = nullptr;  // MP4: the codec string of the audio track
    const char* videoTrackDetails = nullptr;
};

class IOpenListener {
public:
    virtual void OnOpened() = 0;
    virtual void OnOpenFailed(int32_t status) = 0;

protected:
    ~IOpenListener() = default;
};

// Set on the transport stream parser: which audio track the owner prefers, and
// where to report the audio tracks of a program map.
class ITrackListener {
public:
    virtual const char* GetPreferredTrackName() = 0;
    virtual const char* GetPreferredLanguage() = 0;
    virtual int32_t GetPreferredPid() = 0;  // 0 or -1: no preference
    // language: the 3 bytes of the ISO 639 code (not terminated) or null.
    virtual void OnAudioTrack(int32_t pid, const char* language, int32_t nameLength, const char* name) = 0;

protected:
    ~ITrackListener() = default;
};

// The keys of SAMPLE-AES content: the key object encrypted samples carry and
// the initialization vector copied into them.
class DecryptionContext {
public:
    virtual MediaRefCounted* GetKeyObject() = 0;  // the sample takes its own reference
    virtual const uint8_t* GetIV(int32_t& length) = 0;

protected:
    ~DecryptionContext() = default;
};

// What the owner hands to SetDecryptionContext. The stream parsers ask it for the
// current decryption context; the MP4 parser reads the playback window from it;
// the WebVTT parser tells it when a document is complete.
class ParserContext {
public:
    virtual DecryptionContext* GetDecryptionContext(int32_t index) {
        (void)index;
        return nullptr;
    }
    virtual int64_t GetStartTime() { return 0; }
    virtual void OnDocumentComplete(int32_t complete) { (void)complete; }

    int64_t start = 0;
    int64_t duration = INT64_MAX;

protected:
    ~ParserContext() = default;
};

// A segment of a parser's stream: where it lies and when it plays.
struct SegmentEntry {
    int64_t position;
    int64_t size;
    int64_t startTime;
    int64_t duration;
};

// The facet the output calls back on.
class IMediaSource {
public:
    virtual ~IMediaSource() = default;
    virtual bool SetOutput(ISampleSink* sink) = 0;
    virtual void SetRunMode(int32_t mode) = 0;  // 2 run, 3 pause
    virtual EngineStatus Seek(int64_t timeNs) {
        (void)timeNs;
        return kNotImplemented;
    }
    virtual EngineStatus FindSeekPoint(int64_t& time, int64_t& position, bool& atEnd) {
        (void)time;
        (void)position;
        (void)atEnd;
        return kNotImplemented;
    }
    virtual EngineStatus StartParse(int64_t position) {
        (void)position;
        return kNotImplemented;
    }
    virtual TrackList* GetTrackList() { return nullptr; }
    virtual EngineStatus GetMediaFormat(MediaFormat& out) = 0;
    // The owner lets go of the manifest a stream was read under; a parser
    // keeps no reference to a manifest of its own, so there is nothing to drop.
    virtual EngineStatus ReleaseManifest(int32_t manifestId) {
        (void)manifestId;
        return kSuccess;
    }
    // A copy of the stream's protection system data (the caller frees it).
    virtual EngineStatus GetProtectionData(uint8_t*& bytes, int32_t& length) {
        bytes = nullptr;
        length = 0;
        return kNotImplemented;
    }
};

constexpr uint16_t kUnprotectedCapabilities = 0x1E0;  // all set: any sink may take the samples
constexpr int32_t kRunModeRun = 2;
constexpr int32_t kRunModePause = 3;

class ParserComponent : public EngineComponent, public IDataInput, public IMediaSource {
public:
    ParserComponent() = default;
    ~ParserComponent() override;
    ParserComponent(const ParserComponent&) = delete;
    ParserComponent& operator=(const ParserComponent&) = delete;

    // Control interface.
    virtual EngineStatus Open(IOpenListener* listener) = 0;
    virtual int32_t GetState() { return 0; }
    virtual void SetTrackListener(ITrackListener* listener) { (void)listener; }
    // The period a caption document belongs to, carried by its sample so that
    // cues of another period are never shown.
    virtual void SetPeriodTag(const void* tag) { (void)tag; }
    virtual void SetDecryptionContext(ParserContext* context, int32_t index) {
        (void)context;
        (void)index;
    }
    virtual void Reset() {}
    virtual void Flush(bool discard) { (void)discard; }
    virtual void Abort() {}
    virtual EngineStatus ParseAll(bool resetAtEnd) {
        (void)resetAtEnd;
        return kNotImplemented;
    }
    virtual EngineStatus ParseFor(bool resetAtEnd, int64_t durationNs) {
        (void)durationNs;
        return ParseAll(resetAtEnd);
    }
    // True while bytes of an unfinished packet wait for the next segment.
    virtual bool HasPendingData() { return false; }
    virtual bool IsWaitingForFormat() { return false; }
    // True until the parser holds a stream's initialisation section, so that
    // its owner fetches one; parsers whose streams carry no such section keep
    // asking, which costs only a fetch of a section that is there.
    virtual bool NeedsInitSegment() { return true; }
    virtual EngineStatus GetTrackEntries(Array<SegmentEntry>& out) {
        out.Clear();
        return kSuccess;
    }
    ParserComponent* Self() { return this; }
    bool SetOutput(ISampleSink* sink) override;
    void SetSource(IByteSource* source) override;
    void UpdateCapabilities(uint16_t mask) override;

    ISampleSink* Output() const { return output_; }
    IByteSource* Source() const { return source_; }
    uint16_t capabilities = 0xFFFF;

protected:
    // Whether the sink may receive samples of a source with the current mask.
    bool SinkAllowed(ISampleSink* sink);
    // The engine's pool for sample buffers (null without an engine).
    MediaBufferPool* Pool() const;

    ISampleSink* output_ = nullptr;
    IByteSource* source_ = nullptr;
};
