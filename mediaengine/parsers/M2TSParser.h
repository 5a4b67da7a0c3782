#pragma once
// The MPEG-2 transport stream parser of HLS segments: program tables, PES
// reassembly per PID, time stamps, and the hand-over of payloads to the audio
// framers, the video access-unit builder and the timed-metadata queue.
// Segments of one stream are parsed as one continuous stream.
#include <cstdint>

#include "mediaengine/engine/SeiExtractor.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/parsers/ElementaryStreamParser.h"
#include "mediaengine/parsers/GrowableBuffer.h"

constexpr int32_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

struct PidBuffer {
    GrowableBuffer data{4096};
    int32_t pid = 0;
    int32_t lastContinuity = -1;  // -1: no packet yet
    // Set from a continuity break (or a first packet without a unit start) until
    // the next unit start: the bytes of such a PES are not kept.
    bool headless = false;
    bool repeated = false;  // the last packet was dropped as a copy of the one before
};

struct PmtStreamEntry {
    int32_t streamType = 0;
    int32_t pid = 0;
    uint8_t descriptorTag = 0;  // the kept descriptor of a SAMPLE-AES stream, 0 when none
    GrowableBuffer descriptor{4096};
};

// Stream types the parser acts on.
enum TsStreamType : int32_t {
    kTsAdtsAac = 0x0F,
    kTsId3 = 0x15,
    kTsH264 = 0x1B,
    kTsHevc = 0x24,
    kTsAc3 = 0x81,
    kTsEac3 = 0x87,
    kTsSampleAesAc3 = 0xC1,
    kTsSampleAesAac = 0xCF,
    kTsSampleAesH264 = 0xDB,
};
bool IsTsAudioType(int32_t type);
bool IsTsVideoType(int32_t type);


class M2TSParser : public ElementaryStreamParser {
public:
    explicit M2TSParser(IEngine* engine);
    ~M2TSParser() override;

    EngineStatus Open(IOpenListener* listener) override;
    int32_t GetState() override { return state_; }
    void SetTrackListener(ITrackListener* listener) override { trackListener_ = listener; }
    void Reset() override;
    void Flush(bool discard) override;
    void Abort() override;
    EngineStatus ParseAll(bool resetAtEnd) override;
    EngineStatus ParseFor(bool resetAtEnd, int64_t durationNs) override;
    bool HasPendingData() override;
    bool IsWaitingForFormat() override { return pmtPid_ < 0; }
    bool NeedsInitSegment() override { return pmtPid_ < 0; }
    bool SetOutput(ISampleSink* sink) override;
    bool OnData(MediaBuffer* buffer) override;
    void SetRunMode(int32_t mode) override;
    EngineStatus GetMediaFormat(MediaFormat& out) override;
    TrackList* GetTrackList() override { return &trackList_; }

    void Stop() { state_ = kParserStopped; }
    void FlushStream(int32_t pid);
    void FlushAllStreams(bool final);
    EngineStatus SelectAudioTrack(int32_t index);
    bool FindStream(int32_t pid, uint32_t* index);

    int32_t SelectedAudioPid() const { return selectedAudioPid_; }
    int32_t ProgramMapPid() const { return pmtPid_; }
    const Array<PmtStreamEntry*>& Streams() const { return streams_; }

private:
    struct NalEntry {
        int32_t type;
        int32_t offset;
        int32_t size;
        bool encrypted;
    };
    struct AccessUnit {
        int64_t pts = 0;
        int64_t dts = 0;
        bool key = false;
        Array<NalEntry> nals{8};
    };

    int32_t WalkPackets(const uint8_t* bytes, int32_t length);
    void ReadSection(int32_t pid, const uint8_t* payload, int32_t length);
    void ReadPat(const uint8_t* section, int32_t length);
    void ReadPmt(const uint8_t* section, int32_t length);
    bool ReadPes(int32_t pid, int32_t streamType, const uint8_t* bytes, int32_t length);
    void DispatchAudio(PmtStreamEntry* stream, const uint8_t* payload, int32_t length, bool hasPts, int64_t pts);
    static bool IsRepeatedPacket(const PidBuffer& pb, int32_t cc, const uint8_t* payload, int32_t length);
    void OnContinuityBreak(int32_t pid);
    PidBuffer* FindPidBuffer(int32_t pid, bool create);
    void DeletePidBuffers();
    void ClearStreams();
    EngineStatus Step(bool resetAtEnd);
    EngineStatus ParseLoop(bool resetAtEnd, bool timed, int64_t durationNs);
    static void ThreadEntry(Thread* thread, void* self);

    // The video half (access units of H.264 and HEVC).
    // timed: the PES carried a PTS (it starts an access unit in a stream without delimiters).
    void AddVideoData(int64_t pts, int64_t dts, const uint8_t* bytes, int32_t length, bool encrypted, int32_t streamType,
                      bool timed = false);
    void EmitAccessUnit(int32_t streamType);
    void DropAccessUnitBytes();
    void ClearVideo();

    GrowableBuffer packets_{kTsPacketSize};
    Array<PidBuffer*> pidBuffers_{8};
    int32_t programNumber_ = 0;
    int32_t pmtPid_ = -1;
    bool programFound_ = false;
    Array<PmtStreamEntry*> streams_{8};
    int32_t selectedAudioPid_ = 0;
    TrackList trackList_;
    ITrackListener* trackListener_ = nullptr;
    SeiExtractor sei_;
    int64_t lastPts_ = 0;
    int64_t firstPts_ = 0;
    bool firstPtsPending_ = true;
    bool audioSeen_ = false;
    bool videoSeen_ = false;
    bool finalFlush_ = false;
    int64_t audioTime_ = 0;  // running time of the selected audio stream

    GrowableBuffer nalBuffer_{4096};
    int32_t scanOffset_ = 0;
    int32_t endSearchFrom_ = 0;  // where the end search of an incomplete unit resumes
    AccessUnit unit_;
    int32_t unitStreamType_ = 0;
    // Whether the bytes waiting in the NAL buffer came from a SAMPLE-AES PES: a unit
    // completed only by the final flush keeps its marking.
    bool nalEncrypted_ = false;
    // Whether the stream has shown an access unit delimiter; until it does, each PES
    // with a PTS begins a unit, and these are the times of the PES the next unit starts in.
    bool delimited_ = false;
    int64_t nextUnitPts_ = 0;
    int64_t nextUnitDts_ = 0;

    Thread thread_;
    Event wake_;
    std::atomic<bool> threadRunning_{false};
    std::atomic<int32_t> runMode_{kRunModePause};
    std::atomic<int32_t> state_{kParserIdle};
};
