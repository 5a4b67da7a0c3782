#pragma once
// The ISO base media file reader: a buffered big-endian reader over the
// parser's stream, the single-pass box walk, the tables the movie, fragment,
// encryption and metadata boxes fill, and the walk of those tables into
// samples in file order.
#include <cstdint>
#include <string>
#include <vector>

#include "mediaengine/mp4/MP4InputStream.h"

// What a sample entry format (or a generated sample) is.
enum MP4FormatCode : int32_t {
    kMP4Unknown = 0,
    kMP4Amf0 = 1,
    kMP4Amf3 = 2,
    kMP4VP6 = 3,
    kMP4VP6Alpha = 4,
    kMP4H264 = 5,
    kMP4H264Config = 6,
    kMP4EndOfSequence = 7,
    kMP4HEVC = 8,
    kMP4HEVCConfig = 9,
    kMP4HEVCEndOfSequence = 10,
    kMP4MP3 = 11,
    kMP4AACConfig = 12,
    kMP4AAC = 13,
    kMP4Text = 14,
    kMP4Image = 15,
    kMP4AC3 = 16,
    kMP4EAC3 = 17,
    kMP4DTSC = 18,
    kMP4DTSE = 19,
    kMP4DTSH = 20,
    kMP4DTSL = 21,
};

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// The default layout of a 3GPP timed-text ("tx3g") sample entry.
struct MP4TextFont {
    uint32_t fontId = 0;
    std::string name;
};
struct MP4TextDescription {
    uint32_t displayFlags = 0;
    uint32_t horizontalJustification = 0, verticalJustification = 0;
    uint32_t backgroundColor = 0;  // RGBA
    uint32_t boxTop = 0, boxLeft = 0, boxBottom = 0, boxRight = 0;
    uint32_t styleStartChar = 0, styleEndChar = 0, styleFontId = 0;
    uint32_t styleFaceFlags = 0, styleFontSize = 0;
    uint32_t styleTextColor = 0;  // RGBA
    std::vector<MP4TextFont> fonts;
};

struct MP4SampleEntry {
    uint32_t format = 0;
    uint32_t dataReference = 0;
    int32_t channels = 0;
    int32_t sampleSize = 0;
    double sampleRate = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t configPosition = 0;
    int32_t configLength = 0;
    std::vector<uint8_t> config;
    MP4TextDescription text;  // "tx3g" entries
};

struct MP4StscRun {
    int32_t firstChunk;  // stored minus one; the sentinel run has -1
    int32_t samplesPerChunk;
    int32_t descriptionIndex;
};
struct MP4TimeRun {
    int32_t count;
    int32_t value;  // stts: the delta; ctts: the offset
};
struct MP4SyncSample {
    int32_t number;
    int64_t offset;
    int64_t decodeTime;
};
struct MP4RunEntry {
    uint32_t duration, size, flags;
    int64_t compositionOffset;  // signed in a version 1 run
    // Where the data of a later run of the track fragment starts (as the fragment's data
    // start is kept); -1 for the other samples, which follow the one before.
    int64_t runStart = -1;
};
struct MP4GroupRun {
    uint32_t sampleCount, descriptionIndex;
};
struct MP4SampleGroup {
    uint32_t groupingType = 0;
    uint32_t parameter = 0;
    std::vector<MP4GroupRun> runs;
};
struct MP4KeyDescription {
    uint32_t isProtected = 0;
    uint8_t ivSize = 0;
    uint8_t keyId[16] = {};
};

struct MP4Track {
    MP4Track();
    int32_t protectionScheme = 0;  // 4: "cenc"
    MP4KeyDescription tenc;
    bool tencKeyIdValid = false;
    bool video = false, audio = false, text = false, enabled = false;
    uint32_t trackId = 0;
    int32_t matrix[9];
    int32_t requiredBoxes = 0;
    std::vector<MP4SampleEntry> entries;
    bool hasMdhd = false, hasStsd = false, hasStsz = false, hasChunkOffsets = false;
    bool hasStts = false, hasStsc = false, hasCtts = false, hasStss = false;
    bool cttsSigned = false;  // a version 1 "ctts": its offsets may be negative
    std::vector<MP4StscRun> stsc;
    std::vector<uint32_t> stsz;
    std::vector<int64_t> chunkOffsets;
    std::vector<MP4TimeRun> stts;
    std::vector<MP4TimeRun> ctts;
    std::vector<MP4SyncSample> stss;
    uint32_t timescale = 0;
    int64_t mediaDuration = 0;
    uint16_t language = 0;
    uint32_t originalFormat = 0;
    // The walk.
    int64_t decodeTime = 0;
    int64_t filePosition = 0;
    uint32_t indexInChunk = 0;
    uint32_t sampleNumber = 0;
    uint32_t chunkIndex = 0;
    uint32_t stscCursor = 0;
    uint32_t samplesInChunk = 0;
    uint32_t sttsCursor = 0, sttsInRun = 0;
    uint32_t cttsCursor = 0, cttsInRun = 0;
    uint32_t stssCursor = 0;
    int32_t lastDescriptionIndex = -1;
    int32_t formatCode = 0;
    bool inBandConfig = false;
    bool ended = false;
    int32_t displayWidth = 0, displayHeight = 0;
    // Fragments.
    int64_t fragmentBaseDecodeTime = 0;
    int64_t baseDataOffset = 0;
    bool baseIsAbsolute = false;  // the fragment header gave the base as a file position
    uint32_t defaultDescriptionIndex = 0, defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
    std::vector<MP4RunEntry> run;
    bool hasRun = false;
    int64_t fragmentDataStart = 0;
    // Common encryption.
    std::vector<uint8_t> saiz;
    std::vector<int64_t> saio;
    std::vector<uint8_t> senc;
    int64_t sencPosition = 0;
    // The sum of the auxiliary sizes of the samples from auxSumFirst up to auxSumIndex.
    uint32_t auxSumFirst = 0, auxSumIndex = 0;
    int64_t auxSum = 0;
    std::vector<MP4SampleGroup> groups;
    std::vector<MP4KeyDescription> groupDescriptions;
    std::string codec;
    // The spherical-video description of the track's "uuid" box, when it has one.
    std::string sphericalInfo;
};

struct MP4TrackExtends {
    uint32_t trackId, descriptionIndex, duration, size, flags;
};

struct MP4SegmentIndexEntry {
    uint32_t referencedSize;
    uint8_t referenceType;
    int64_t duration;
    int64_t position;
    uint32_t sapDeltaTime;
    uint8_t sapType;
    uint8_t startsWithSap;
    int64_t startTime;
};

struct MP4MetadataItem {
    uint32_t tag = 0;
    int32_t valueType = 0;  // 0 implicit, 1 text, 2 number pair, 13 JPEG, 14 PNG, 21 integers
    std::vector<int32_t> integers;
    std::string text;
    std::vector<uint8_t> data;
    uint16_t language = 0;
};
struct MP4Chapter {
    int64_t startTime;
    std::string title;
};
struct MP4DownloadRate {
    uint32_t rate, initialDelay;
};

// One sample of the walk.
struct MP4SampleInfo {
    int64_t position = 0;
    int32_t size = 0;
    int64_t decodeTime = 0;
    int64_t compositionOffset = 0;
    int32_t ivSize = 0;
    int32_t formatCode = 0;
    uint8_t trackIndex = 0;
    const std::vector<uint8_t>* configuration = nullptr;
    uint8_t flags = 0;  // bits 0-1 sync kind, bit 2 encrypted
    uint8_t auxSize = 0;
    int64_t auxPosition = 0;
    const uint8_t* auxData = nullptr;
    uint8_t keyId[16] = {};
    int32_t keyIdLength = 0;
};

// What FindSegmentByTime answers for a time outside the index: the engine's status for an
// operation that cannot be done (its kInvalidOperation).
constexpr int32_t kMP4NoSegment = 19;

constexpr int32_t kMP4MaxTracks = 64;
constexpr int32_t kMP4MaxTrackExtends = 256;
constexpr int64_t kMP4MaxTotalSamples = 16777215;

class MP4BoxParser {
public:
    explicit MP4BoxParser(int32_t acceptedAudioFormats);

    // AAC tracks of other object types than main, low complexity and SBR are neither chosen
    // nor enabled (for players whose decoder knows only those).
    bool plainAacOnly = false;
    // "meta" is read as a full box (version and flags before its children), as most writers
    // make it, rather than as a plain container.
    bool metaIsFullBox = false;
    // For a reader that plays whole movies only: the boxes of fragments and segment indexes are
    // skipped like unknown ones, a sample table without entries is an error (only the movie box
    // of a fragmented file has them), and the walk ends with the movie box.
    bool unfragmentedOnly = false;
    // A second movie header is an error rather than replacing the first.
    bool singleMovieHeader = false;
    // The displayed size of a visual entry is the picture's corner as the matrix moves it, negative
    // for a rotated or mirrored track (what the file reader reports to scripts), rather than the
    // extent of the moved picture.
    bool signedDisplaySize = false;
    // The spherical-video "uuid" box is read into its track (for the file reader's metadata);
    // otherwise every "uuid" box is passed over.
    bool readsSphericalVideo = false;
    // For a reader that plays no protected media: the boxes of protection schemes and sample
    // encryption are skipped like unknown ones.
    bool protectionBoxesSkipped = false;
    // A box whose fields run past its end stops only the container holding it: the levels above
    // go on (by default the whole walk ends, as for data still to come); so does a box header
    // whose type lies past its container's end.
    bool shortBoxStopsItsLevelOnly = false;
    // A media header of zero duration is read no further than its duration (its language is
    // not kept).
    bool mediaHeaderNeedsDuration = false;
    // For a reader that plays only VP6 and AVC video: only entries of those codes (VP60, VP61,
    // VP62, VP6F, VP6A, avc1, H264, h264) are visual entries, so that only such a track becomes
    // the video track; the others (HEVC, avc3, encrypted entries) are passed over like unknown
    // ones.
    bool visualFormatsOfVp6AndAvcOnly = false;
    // For a reader that plays only MP3 and AAC audio: only ".mp3" and "mp4a" entries are audio
    // entries, so that an AAC configuration inside another entry ("aac ", encrypted ones) cannot
    // take the audio track from a playable track behind it.
    bool audioFormatsOfMp3AndAacOnly = false;
    // The most entries a sample description table may count.
    uint32_t maxDescriptions = 131072;
    // For a reader that counts the samples it will deliver itself: the movie's total over every
    // enabled track (played or not) does not stop the walk, so that a track the reader passes
    // over cannot make the file unplayable.
    bool sampleLimitLeftToReader = false;

    // One pass of the walk: end -1 is a top-level pass from position 0.
    bool Parse(MP4InputStream* stream, const volatile uint8_t* stopFlag, int64_t searchLimit, int64_t end);
    // A fragment pass: from the reader's position, one "moof" read whole, ending at
    // the payload of the "mdat" that follows it.
    bool ParseFragment(MP4InputStream* stream, const volatile uint8_t* stopFlag);
    // The next sample in file order; false when none is left.
    bool NextSample(MP4SampleInfo& info);
    void ClearTables();
    void ResetReader();

    // Reader (used by the component for seeks and payloads too).
    bool ReadBytes(MP4InputStream* s, uint8_t* destination, int64_t count, int64_t* got);
    // count bytes into out, which grows as they arrive (a box may claim more than the stream
    // will ever hold); false when they do not all come.
    bool ReadPayload(MP4InputStream* s, int64_t count, std::vector<uint8_t>* out);
    uint64_t ReadUInt(MP4InputStream* s, int n);
    bool Skip(MP4InputStream* s, int64_t n);
    bool SeekTo(MP4InputStream* s, int64_t position);
    bool LogicalPosition(MP4InputStream* s, int64_t* position);
    bool FindChildBox(uint32_t type, uint32_t* size, int64_t* remaining);
    bool ReadCString(MP4InputStream* s, int64_t maximum, std::string* text);

    // The segment index.
    int32_t FindSegmentByTime(int64_t time, int64_t* position, int64_t* startTime) const;
    bool FindSegmentByOffset(int64_t position, uint32_t* index) const;
    void ClearSegmentIndex();

    int64_t TotalSamples() const { return totalSamples_; }
    bool Invalid() const { return invalid_; }
    bool HeaderComplete() const { return headerComplete_; }
    bool Fragmented() const { return fragmented_; }
    // The last pass stopped at one of the reader's limits (64 tracks, 16,777,215 samples):
    // more data will not help.
    bool LimitReached() const { return limitReached_; }
    int32_t LastStreamError() const { return lastStreamError_; }
    int64_t ResumePosition() const { return resumePosition_; }
    int64_t MediaDataSize() const { return mediaDataSize_; }
    int64_t LastMovieBoxPosition() const { return lastMovieBoxPosition_; }
    bool SegmentIndexValid() const { return segmentIndexValid_; }
    const std::vector<MP4SegmentIndexEntry>& SegmentIndex() const { return segments_; }
    int64_t SegmentIndexStart() const { return segmentEarliest_; }

    std::vector<MP4Track> tracks;
    uint32_t movieTimescale = 0;
    uint64_t movieDuration = 0;
    // The movie header's matrix {a, b, u, c, d, v, x, y, w}; all zero until read.
    int32_t movieMatrix[9] = {};
    int32_t audioTrack = -1;
    int32_t videoTrack = -1;
    int32_t audioFormat = 0;
    bool hasVideo = false;
    std::vector<uint8_t> protectionData;  // the movie's "pssh" payload
    std::vector<MP4MetadataItem> metadata;
    std::vector<MP4Chapter> chapters;
    bool hasChapters = false;
    std::vector<MP4DownloadRate> downloadRates;
    bool hasDownloadRates = false;

private:
    enum class Verdict { kContinue, kEndWalk, kEndWalkFalse, kStop, kInvalid };
    // The walk over one container's payload.
    bool Walk(MP4InputStream* s, const volatile uint8_t* stop, int64_t searchLimit, int64_t end, bool topLevel,
              bool enteredMoov);
    Verdict HandleBox(MP4InputStream* s, uint32_t type, int64_t start, int64_t payloadStart, int64_t end,
                      const volatile uint8_t* stop, int64_t searchLimit);
    MP4Track* LastTrack();
    MP4Track* FragmentOrLastTrack();
    // Reads a field of n bytes into v; a short read marks the box short.
    bool Field(MP4InputStream* s, int n, uint64_t* v);
    uint32_t U32(MP4InputStream* s) { return static_cast<uint32_t>(ReadUInt(s, 4)); }

    // Box handlers (movie, fragments, encryption, metadata).
    Verdict ReadMvhd(MP4InputStream* s);
    Verdict ReadTkhd(MP4InputStream* s);
    Verdict ReadMdhd(MP4InputStream* s);
    Verdict ReadStsd(MP4InputStream* s, int64_t end, const volatile uint8_t* stop);
    Verdict ReadAudioEntry(MP4InputStream* s, MP4Track& t, MP4SampleEntry& e, int64_t entryEnd,
                           const volatile uint8_t* stop);
    Verdict ReadVisualEntry(MP4InputStream* s, MP4Track& t, MP4SampleEntry& e, int64_t entryEnd,
                            const volatile uint8_t* stop);
    Verdict ReadEsds(MP4InputStream* s, int64_t end);
    Verdict ReadConfigRecord(MP4InputStream* s, uint32_t type, int64_t payloadStart, int64_t end);
    Verdict ReadAvcn(MP4InputStream* s, int64_t payloadStart, int64_t end);
    Verdict ReadRunTable(MP4InputStream* s, uint32_t type, int64_t end, const volatile uint8_t* stop);
    Verdict ReadStsz(MP4InputStream* s, int64_t end, const volatile uint8_t* stop);
    Verdict ReadTrex(MP4InputStream* s, int64_t size);
    Verdict ReadTfhd(MP4InputStream* s);
    Verdict ReadTfdt(MP4InputStream* s);
    Verdict ReadTrun(MP4InputStream* s);
    Verdict ReadSidx(MP4InputStream* s, int64_t size);
    Verdict ReadSchm(MP4InputStream* s);
    Verdict ReadTenc(MP4InputStream* s);
    Verdict ReadPssh(MP4InputStream* s, int64_t payloadLength);
    Verdict ReadSenc(MP4InputStream* s, int64_t payloadStart, int64_t payloadLength);
    Verdict ReadSaiz(MP4InputStream* s);
    Verdict ReadSaio(MP4InputStream* s);
    Verdict ReadSbgp(MP4InputStream* s);
    Verdict ReadSgpd(MP4InputStream* s, int64_t end);
    Verdict ReadUserString(MP4InputStream* s, uint32_t type, int64_t payload);
    Verdict ReadIlst(MP4InputStream* s, int64_t payloadStart, int64_t end);
    Verdict ReadChpl(MP4InputStream* s);
    Verdict ReadPdin(MP4InputStream* s, int64_t payload);
    Verdict ReadUuid(MP4InputStream* s, int64_t end, int64_t searchLimit);
    void ReadTextDescription(MP4InputStream* s, MP4SampleEntry& e);
    void FinishMovie();
    void FinishFragment();
    // The file position of a place in a fragment's data, kept as its data start is.
    int64_t FragmentPosition(const MP4Track& t, int64_t start) const {
        return start + (t.baseIsAbsolute ? 0 : lastMovieBoxPosition_ - 8);
    }
    void ApplySegmentIndexFixup(int64_t boxStart);
    void BuildCodecString(MP4Track& t, uint32_t format, const std::vector<uint8_t>& record);

    // The walk's helpers.
    bool SampleEncryption(MP4Track& t, uint32_t indexInRun, MP4SampleInfo& info, bool fragment);
    int64_t ToNs(int64_t t, uint32_t timescale) const;

    int32_t accepted_;
    std::vector<uint8_t> buffer_;
    int32_t held_ = 0;
    int32_t readPos_ = 0;
    int64_t refillLimit_ = INT64_MAX;  // no refill reads past this logical position
    int32_t lastStreamError_ = 0;
    bool invalid_ = false;
    bool headerComplete_ = false;
    bool fragmented_ = false;
    bool shortRead_ = false;
    int64_t lastMovieBoxPosition_ = 0;
    int64_t resumePosition_ = 0;
    int64_t mediaDataSize_ = 0;
    int64_t searchLimit_ = -1;
    int64_t totalSamples_ = 0;
    MP4SampleEntry* currentEntry_ = nullptr;
    int32_t currentEntryTrack_ = -1;
    int32_t fragmentTrack_ = -1;
    std::vector<MP4TrackExtends> trex_;
    std::vector<MP4SegmentIndexEntry> segments_;
    int64_t segmentEarliest_ = 0;
    int64_t segmentEnd_ = 0;
    bool segmentFixupPending_ = false;
    bool segmentIndexValid_ = false;
    bool amfTrackSeen_ = false;
    bool movieSeenThisPass_ = false;
    bool endOfSequenceDone_ = false;
    bool limitReached_ = false;
};
