#pragma once
// Plays one media file for a stream whose connection has no server: a download or a local
// file. Downloaded bytes go into a data store (memory, or a temporary file for large or
// disk-preferring downloads); a worker thread recognises the container, reads FLV tags into
// messages in a ring of 256 slots, indexes them and seeks; each network tick the player's
// thread moves messages from the ring into the stream's playback queue as the buffer needs them
// and raises the stream's status events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/media/netstream/NetStreamHost.h"

class NetStream;
class MediaDataStore;
class RtmpMessage;

// What the worker and the intake report to the service step.
enum ProgressiveStatus : uint32_t {
    kOpenPending = 0x001,
    kSeekPending = 0x004,
    kPlayCanStart = 0x008,
    kEndOfData = 0x010,
    kStreamNotFound = 0x020,
    kSeekInvalid = 0x040,
    kSeekDone = 0x080,
    kFileStructureInvalid = 0x100,
    kNoSupportedTrack = 0x200,
};

class MP4FileReader;
class XMPScanner;

class ProgressiveReader final : public VideoDownloadSink {
public:
    static constexpr uint32_t kRingSize = 256;
    // Downloads announced above this go to a temporary file even in memory mode.
    static constexpr int64_t kMemoryLimit = 1073741824;
    // What may wait in pending chunks before blocks are written on the delivering thread.
    static constexpr int64_t kPendingLimit = 0x3FFFFFF;

    struct IndexEntry {
        int32_t time;
        int64_t position;
        uint16_t keyframe;
        uint16_t sequenceHeaderKind;
    };
    enum SequenceHeaderKind : uint16_t { kNoHeader = 0, kAvcHeader = 6, kAacHeader = 9 };

    ProgressiveReader(NetStream* stream, int32_t movieVersion);

    // Starts over on the URL (already resolved); the worker waits for data or opens the file.
    bool Open(const std::string& url, bool preferDisk);
    void OnData(const uint8_t* data, int64_t length, int64_t contentLength) override;
    void ClearMessages();
    RtmpMessage* PopMessage();
    int64_t GetPendingBytes();
    // The per-tick steps (one of them each tick).
    void Service();
    void TransferDataOnly();
    // Asks the worker to reposition at targetMs (the caller holds readerLock).
    void RequestSeek(int32_t targetMs);

    void AddRef() { refCount_++; }
    // Drops a reference; the reader is destroyed at 0.
    void Release();

    std::recursive_mutex readerLock;
    // The bytes that arrived (a local file: its size) and the bytes the file holds as far as it
    // is known (what arrived while the length is unknown).
    int64_t BytesLoaded() const { return bytesLoaded_.load(); }
    int64_t BytesTotal() const;
    // Test and diagnostic views.
    uint32_t Status();
    size_t IndexedTags();
    // The records the MP4 sample table holds room for (once detection is done: the worker fills
    // the table outside readerLock).
    size_t Mp4TableCapacity();
    bool UsesDiskCache() const { return diskCache_; }

private:
    ~ProgressiveReader();
    struct PendingChunk {
        std::unique_ptr<uint8_t[]> data;
        int64_t length;
        std::unique_ptr<PendingChunk> next;
    };

    static void ThreadMain(void* self);
    void Run();
    bool FlushPendingChunks(bool lockHeld);
    bool AppendToStore(const uint8_t* data, int64_t length);
    void NoteStoreEnd();
    // Whether the pass must be repeated at once.
    bool OpenLocalFile();
    uint32_t FreeSlots() const;
    void PutMessage(RtmpMessage* message);
    void NotifyStream();
    void TransferMessages();
    // The status bits the service step reports now, cleared.
    uint32_t TakeReportedStatus();
    // false when the handler dropped the last reference (the reader is gone).
    bool Raise(const char* code, const char* level, const AMFValue& details = AMFValue::Undefined());

    // MP4 side (ProgressiveMp4.cpp), on the worker thread. Detection is entered with the store
    // locked and readerLock released, and leaves with the store unlocked and readerLock held.
    void DetectMp4();
    void ReadNextMp4();
    void PerformSeekMp4();
    void ScanXmp();
    void SendDecoderConfigs(int32_t time);
    // A data message of the stream's kind (AMF3 for ActionScript 3) with a builder's body.
    RtmpMessage* DataMessage(const std::vector<uint8_t>& body, uint32_t time) const;
    // A timed-text or image sample as its data message; null when it gives none.
    RtmpMessage* ConvertedSample(size_t entry, uint32_t time);

    // FLV side (ProgressiveFlv.cpp), on the worker thread.
    void DetectContainer();
    void ReadNext();
    void PerformSeek();
    void ScanForward();
    void ReplaySequenceHeaders(int32_t time);
    void AppendEndOfSequence();
    bool PastExpectedEnd();
    void RecordIndexEntry();

    NetStream* stream_;
    int32_t movieVersion_;
    TSafeThread worker_{102};
    std::unique_ptr<TThreadWait> wake_;
    bool as3Stream_;
    std::atomic<bool> closing_{false};
    RtmpMessage* ring_[kRingSize] = {};
    uint32_t writeIndex_ = 0, readIndex_ = 0;
    std::string url_;
    int urlKind_ = 0;
    std::unique_ptr<PendingChunk> pendingHead_;
    PendingChunk* pendingTail_ = nullptr;
    bool diskCache_ = false;
    std::unique_ptr<MediaDataStore> store_;
    std::mutex storeLock_;
    bool preferDisk_ = true;
    uint32_t status_ = 0;
    int32_t seekTarget_ = 0;
    // Written by the delivering thread, read by the worker.
    std::atomic<int64_t> expectedLength_{-1};
    std::atomic<bool> downloadEnded_{false};
    std::atomic<int64_t> bytesLoaded_{0};
    std::atomic<uint32_t> lastValidSeekTime_{0};
    bool idle_ = false;
    int container_ = 0;
    bool readError_ = false;
    bool hasVideo_ = false;
    bool detectionDone_ = false;
    int refCount_ = 1;
    bool gapMark_ = false;

    // The MP4 sample table, built once the movie box is read; what a seek must replay.
    struct Mp4Entry {
        int32_t time;
        int64_t position;
        int64_t size;
        int32_t compositionOffset;
        uint8_t type;
        uint8_t track;
        uint8_t frameType;
        bool Marked() const { return frameType == 1 || frameType == 2; }
    };
    static constexpr int kMp4Tracks = 64;
    std::unique_ptr<MP4FileReader> mp4_;
    std::unique_ptr<XMPScanner> xmp_;
    std::vector<Mp4Entry> mp4Table_;
    size_t mp4Index_ = 0;
    bool xmpScanPending_ = true;
    bool xmpSendPending_ = true;
    size_t mp4Reserve_ = 0;
    int64_t mp4Replay_[kMp4Tracks];
    size_t configsExamined_ = 0;
    std::vector<size_t> configs_;

    // The FLV index and the per-pass results.
    std::vector<IndexEntry> index_;
    size_t currentIndex_ = 0;
    int videoCodec_ = 0;
    bool needsEndOfSequence_ = false;
    uint32_t lastAvcTime_ = 0;
    bool resendSequenceHeaders_ = false;
    // A complete file ends inside a tag (reported once).
    bool truncatedTail_ = false;
    int64_t tagTime_ = -1;
    int64_t tagPosition_ = 0;
    bool tagKeyframe_ = false;
    uint16_t tagHeaderKind_ = 0;
    bool passSeekNotify_ = false, passEndOfData_ = false, passSeekInvalid_ = false, passStructureInvalid_ = false;
};
