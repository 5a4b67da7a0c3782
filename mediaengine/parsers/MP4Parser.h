#pragma once
// The MP4 parser component: ISO base media files and fragmented MP4 streams,
// read box by box and delivered sample by sample from its "ParseThread".
#include <atomic>
#include <cstdint>
#include <vector>

#include "mediaengine/engine/SeiExtractor.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/mp4/MP4BoxParser.h"
#include "mediaengine/parsers/ParserComponent.h"

class MediaBuffer;

// The box reader's stream over the component's byte source: bytes are pulled
// with RequestData and arrive in OnData before the request returns.
class MP4StreamAdapter final : public MP4InputStream {
public:
    MP4StreamAdapter(IByteSource* source, int64_t position) : source_(source), position_(position) {}
    bool Seek(int64_t offset, bool absolute) override;
    int32_t Read(uint8_t* destination, int32_t count, int32_t* got) override;
    bool ReadIntoSample(int32_t count, MediaSample* sample) override;
    bool Tell(int64_t* position) override {
        *position = position_;
        return true;
    }
    bool GetLength(int64_t* length) override;
    bool IsLengthFinal() override { return lengthKnown_; }
    bool IsReading() override { return destination_ != nullptr; }
    bool IsAtEnd() override { return atEnd_; }
    void Resume() override;
    void OnData(MediaBuffer* buffer) override;

private:
    IByteSource* source_;
    bool atEnd_ = false;
    int64_t length_ = 0;
    bool lengthAsked_ = false;
    bool lengthKnown_ = false;
    int64_t position_ = 0;
    MediaSample* filling_ = nullptr;
    uint8_t* destination_ = nullptr;
    int32_t wanted_ = 0;
};

struct MP4SampleIndexEntry {
    int64_t decodeTime = 0;
    int64_t presentationTime = 0;
    int64_t position = 0;
    int64_t size = 0;
    int32_t ivSize = 0;
    uint8_t formatCode = 0;
    uint8_t flags = 0;  // bit 0 encrypted, bits 1-2 sync kind
    const std::vector<uint8_t>* configuration = nullptr;
    uint8_t auxSize = 0;
    int64_t auxPosition = 0;  // negative: the file gives no place for it
    MediaBuffer* auxBuffer = nullptr;
    uint8_t keyId[16] = {};
    int32_t keyIdLength = 0;
};

class MP4Parser : public ParserComponent {
public:
    explicit MP4Parser(IEngine* engine);
    ~MP4Parser() override;

    EngineStatus Open(IOpenListener* listener) override;
    int32_t GetState() override { return state_; }
    void SetDecryptionContext(ParserContext* context, int32_t index) override;
    void Reset() override { Close(true); }
    void Abort() override;
    EngineStatus ParseAll(bool resetAtEnd) override { return ParseFor(resetAtEnd, INT64_MAX); }
    EngineStatus ParseFor(bool resetAtEnd, int64_t durationNs) override;
    bool IsWaitingForFormat() override;
    bool NeedsInitSegment() override;
    EngineStatus GetTrackEntries(Array<SegmentEntry>& out) override;
    bool SetOutput(ISampleSink* sink) override;
    void SetSource(IByteSource* source) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t mode) override;
    EngineStatus GetMediaFormat(MediaFormat& out) override;
    TrackList* GetTrackList() override { return trackList_; }
    EngineStatus FindSeekPoint(int64_t& time, int64_t& position, bool& atEnd) override;
    EngineStatus StartParse(int64_t position) override;
    EngineStatus Seek(int64_t timeNs) override;
    EngineStatus GetProtectionData(uint8_t*& bytes, int32_t& length) override;

    // Stops the thread and drops the movie, aborting the source first when asked.
    void Close(bool abortSource);

    MP4BoxParser* BoxParser() const { return box_; }
    size_t IndexedSamples() const { return index_.size(); }

private:
    static void ThreadMain(Thread* thread, void* self);
    void StartThread();
    void StopThread();
    void AnnounceFormat();
    void FillFormat(MediaFormat& out);
    void BuildIndex();
    void DropIndex();
    bool DeliveryStep();
    // kSuperseded: a seek or a new index came while the sample was with the output.
    enum class Delivery { kDelivered, kSuperseded, kEnded };
    Delivery DeliverEntry(uint32_t index);
    bool AttachAuxiliary(MediaSample* sample, MediaBuffer* aux, int32_t size, int32_t ivSize);
    bool FetchAuxiliary(uint32_t from);
    void EndStream();
    bool SeekReader(int64_t position);
    void OpenFailed(int32_t status);

    ISampleSink* captionTarget_ = nullptr;
    SeiExtractor sei_;
    IOpenListener* openListener_ = nullptr;
    std::atomic<int32_t> runMode_{kRunModePause};
    Thread thread_;
    bool threadStarted_ = false;
    Event wake_;
    Event opened_;
    Event delivered_;
    std::atomic<int32_t> state_{kParserIdle};
    MP4BoxParser* box_ = nullptr;
    MP4StreamAdapter* adapter_ = nullptr;
    volatile uint8_t stop_ = 1;

    std::vector<MP4SampleIndexEntry> index_;
    uint32_t cursor_ = 0;
    uint32_t seekIndex_ = 0;  // the index entry the last seek lookup found
    bool seekPending_ = false;
    // Counts seeks and dropped indexes: the lock is let go while a sample is with the output.
    uint32_t indexChanges_ = 0;
    std::vector<uint32_t> audioConfigs_;
    std::vector<uint32_t> videoConfigs_;
    std::vector<uint32_t> keySamples_;
    bool requested_ = false;
    int64_t deliveryLimit_ = INT64_MAX;
    int64_t lastDelivered_ = 0;
    int64_t windowStart_ = 0;
    int64_t windowEnd_ = INT64_MAX;
    int64_t playbackStart_ = 0;
    int64_t playbackEnd_ = INT64_MAX;
    int64_t seekFloor_ = 0;
    TrackList* trackList_ = nullptr;
    bool formatAnnounced_ = false;
    Mutex mutex_;
};
