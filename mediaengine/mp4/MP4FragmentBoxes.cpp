// Movie fragments (track extends, fragment headers, decode times, runs) and the
// segment index.
#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

// The tfhd bits fit in one byte, which is why ReadTfhd can mask its flags with 0xFF. The trun bits
// reach 0x800 and need the full 24-bit field.
constexpr uint32_t kTfhdBaseDataOffset = 0x01;
constexpr uint32_t kTfhdDescriptionIndex = 0x02;
constexpr uint32_t kTfhdDuration = 0x08;
constexpr uint32_t kTfhdSize = 0x10;
constexpr uint32_t kTfhdFlags = 0x20;
constexpr uint32_t kTrunDataOffset = 0x001;
constexpr uint32_t kTrunFirstFlags = 0x004;
constexpr uint32_t kTrunDuration = 0x100;
constexpr uint32_t kTrunSize = 0x200;
constexpr uint32_t kTrunFlags = 0x400;
constexpr uint32_t kTrunCompositionOffset = 0x800;

}  // namespace

// Collects the defaults that ReadTfhd later looks up by track ID. A full list stops the parse
// before anything is read.
MP4BoxParser::Verdict MP4BoxParser::ReadTrex(MP4InputStream* s, int64_t size) {
    if (static_cast<int32_t>(trex_.size()) >= kMP4MaxTrackExtends) return Verdict::kStop;
    ReadUInt(s, 4);
    MP4TrackExtends e;
    e.trackId = U32(s);
    e.descriptionIndex = U32(s);
    e.duration = U32(s);
    e.size = U32(s);
    e.flags = U32(s);
    trex_.push_back(e);
    // A complete box is 32 bytes: 8 of header, 4 of version and flags, and five 4-byte fields. The
    // entry is already stored when another size stops the parse.
    return size == 32 ? Verdict::kContinue : Verdict::kStop;
}

// Selects the track that ReadTfdt and ReadTrun then work on, so it has to run before them in each
// track fragment.
MP4BoxParser::Verdict MP4BoxParser::ReadTfhd(MP4InputStream* s) {
    // Version and flags are read as one 32-bit value; the mask drops the version and the flags
    // above the low eight bits.
    const uint32_t flags = static_cast<uint32_t>(ReadUInt(s, 4)) & 0xFF;
    const uint32_t trackId = U32(s);
    if (shortRead_) return Verdict::kContinue;
    const MP4TrackExtends* ex = nullptr;
    for (const MP4TrackExtends& e : trex_) {
        if (e.trackId == trackId) {
            ex = &e;
            break;
        }
    }
    // Cleared before the search, so an unknown track ID leaves -1 and the boxes that follow cannot
    // write into the previous fragment's track.
    fragmentTrack_ = -1;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].trackId == trackId) fragmentTrack_ = static_cast<int32_t>(i);
    }
    if (fragmentTrack_ < 0) return Verdict::kStop;
    MP4Track& t = tracks[fragmentTrack_];
    t.lastDescriptionIndex = -1;
    t.baseDataOffset = 0;
    t.baseIsAbsolute = false;
    // With an explicit base, SampleEncryption takes auxiliary offsets as they are; without one it
    // adds the position derived from lastMovieBoxPosition_.
    if (flags & kTfhdBaseDataOffset) {
        t.baseDataOffset = static_cast<int64_t>(ReadUInt(s, 8));
        t.baseIsAbsolute = true;
    }
    // The optional fields lie in the box in this order, so these four statements must not be
    // swapped. An absent field takes the track's trex default, or 0 when there is no trex entry.
    t.defaultDescriptionIndex = (flags & kTfhdDescriptionIndex) ? U32(s) : (ex ? ex->descriptionIndex : 0);
    t.defaultDuration = (flags & kTfhdDuration) ? U32(s) : (ex ? ex->duration : 0);
    t.defaultSize = (flags & kTfhdSize) ? U32(s) : (ex ? ex->size : 0);
    t.defaultFlags = (flags & kTfhdFlags) ? U32(s) : (ex ? ex->flags : 0);
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadTfdt(MP4InputStream* s) {
    if (fragmentTrack_ < 0) return Verdict::kStop;
    MP4Track& t = tracks[fragmentTrack_];
    const uint64_t version = ReadUInt(s, 1);
    ReadUInt(s, 3);
    // The version sets the field width: 8 bytes for version 1, 4 for version 0. Any other version
    // leaves the times untouched and stops.
    if (version == 1) t.fragmentBaseDecodeTime = static_cast<int64_t>(ReadUInt(s, 8));
    else if (version == 0) t.fragmentBaseDecodeTime = static_cast<int64_t>(U32(s));
    else return Verdict::kStop;
    t.decodeTime = t.fragmentBaseDecodeTime;
    return Verdict::kContinue;
}

MP4BoxParser::Verdict MP4BoxParser::ReadTrun(MP4InputStream* s) {
    if (fragmentTrack_ < 0) return Verdict::kStop;
    MP4Track& t = tracks[fragmentTrack_];
    // Version 1 runs carry signed composition offsets (pictures shown before their decode
    // time, as writers that start presentation at decode time 0 make them).
    const bool signedOffsets = ReadUInt(s, 1) >= 1;
    const uint32_t flags = static_cast<uint32_t>(ReadUInt(s, 3));
    const uint32_t count = U32(s);
    int32_t dataOffset = 0;
    if (flags & kTrunDataOffset) dataOffset = static_cast<int32_t>(U32(s));
    const bool firstFlagsGiven = flags & kTrunFirstFlags;
    const uint32_t firstFlags = firstFlagsGiven ? U32(s) : 0;
    if (shortRead_) return Verdict::kContinue;
    // Runs beyond what a fragment may index are refused before anything is allocated.
    if (count > kMP4MaxTotalSamples) return Verdict::kStop;
    // Bytes each sample occupies in the box. Flags 0x301 give duration and size, so 8 bytes; flags
    // with none of the four bits give 0, and the samples then consist of defaults alone.
    const int32_t perSample = 4 * (!!(flags & kTrunDuration) + !!(flags & kTrunSize) + !!(flags & kTrunFlags) +
                                   !!(flags & kTrunCompositionOffset));
    // A track fragment may hold several runs: each adds its samples, its data at its own
    // offset (or right after the run before when it gives none).
    const bool laterRun = t.hasRun && !t.run.empty();
    // The first run replaces the old entries and fixes where the fragment's data begins;
    // FinishFragment copies that start into filePosition.
    if (!laterRun) {
        t.run.clear();
        t.fragmentDataStart = t.baseDataOffset + dataOffset;
    }
    t.hasRun = true;
    // The limit holds for the runs together, not just for each one, and is tested before the
    // reserve below.
    if (laterRun && t.run.size() + count > kMP4MaxTotalSamples) return Verdict::kStop;
    const size_t firstOfRun = t.run.size();
    if (perSample > 0) {
        int64_t at = 0, end = 0;
        LogicalPosition(s, &at);
        end = static_cast<BoundedBoxStream*>(s)->End();
        // The reservation follows the bytes left in the box, not the claimed count: with 80 bytes
        // left at 8 per sample, a count of 1000000 reserves only 10 entries.
        const int64_t room = (end - at) / perSample;
        t.run.reserve(firstOfRun + static_cast<size_t>(room < count ? (room > 0 ? room : 0) : count));
    } else {
        // Samples without fields take no bytes in the box, so only the sample limit tested above
        // bounds this count.
        t.run.reserve(firstOfRun + count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        MP4RunEntry e;
        e.duration = (flags & kTrunDuration) ? U32(s) : t.defaultDuration;
        e.size = (flags & kTrunSize) ? U32(s) : t.defaultSize;
        e.flags = (flags & kTrunFlags) ? U32(s) : t.defaultFlags;
        // The first-sample flags win over both the per-sample flags and the default.
        if (i == 0 && firstFlagsGiven) e.flags = firstFlags;
        const uint32_t offset = (flags & kTrunCompositionOffset) ? U32(s) : 0;
        // The same bits differ by version: 0xFFFFFFF6 is -10 in a version 1 run and 4294967286 in
        // a version 0 run.
        e.compositionOffset = signedOffsets ? static_cast<int64_t>(static_cast<int32_t>(offset)) : static_cast<int64_t>(offset);
        // A sample cut short is dropped, while the complete ones before it stay in the run.
        if (shortRead_) return Verdict::kContinue;
        // The first run's offset already went into fragmentDataStart, so only a later run with its
        // own offset marks its first entry.
        if (i == 0 && laterRun && (flags & kTrunDataOffset)) e.runStart = t.baseDataOffset + dataOffset;
        t.run.push_back(e);
    }
    return Verdict::kContinue;
}

// Works on what the ReadTrun calls gathered, so it belongs after the fragment's last run. It
// rewinds each counted track to the start of its data.
void MP4BoxParser::FinishFragment() {
    int64_t total = 0;
    for (MP4Track& t : tracks) {
        if (t.requiredBoxes < 6 || !t.enabled) continue;
        total += t.hasRun ? static_cast<int64_t>(t.run.size()) : 0;
        t.indexInChunk = 0;
        t.filePosition = t.fragmentDataStart;
    }
    // The total exceeds the samples in the runs by one for video and one for AAC: 48 pictures and
    // 94 audio frames give 144.
    if (hasVideo) ++total;
    if (audioFormat == kMP4AAC) ++total;
    totalSamples_ = total;
}

MP4BoxParser::Verdict MP4BoxParser::ReadSidx(MP4InputStream* s, int64_t size) {
    const uint64_t version = ReadUInt(s, 1);
    ReadUInt(s, 3);
    U32(s);  // reference ID
    const uint32_t timescale = U32(s);
    if (shortRead_ || timescale == 0) return Verdict::kStop;
    // Version 0 stores both fields in 4 bytes, later versions in 8. The size check at the end
    // depends on the same split.
    const uint64_t earliest = ReadUInt(s, version == 0 ? 4 : 8);
    const uint64_t firstOffset = ReadUInt(s, version == 0 ? 4 : 8);
    ReadUInt(s, 2);
    const uint32_t count = static_cast<uint32_t>(ReadUInt(s, 2));
    if (shortRead_) return Verdict::kStop;
    // An index whose times or offsets run past what 64 bits hold is a lie: it is refused whole.
    constexpr double kNsLimit = 9.2e18;
    // Converts timescale units to nanoseconds, with -1 for a value out of range: 180000 at a
    // timescale of 90000 becomes 2000000000. The limit lies just below the int64_t maximum, so the
    // cast cannot overflow.
    auto toNs = [timescale](uint64_t v) {
        const double ns = static_cast<double>(v) * 1000000000.0 / timescale;
        return ns < kNsLimit ? static_cast<int64_t>(ns) : int64_t(-1);
    };
    segments_.clear();
    // Positions stored below are still relative; this flag makes ApplySegmentIndexFixup add the
    // base to them.
    segmentFixupPending_ = true;
    segmentEarliest_ = toNs(earliest);
    if (segmentEarliest_ < 0 || firstOffset > uint64_t(INT64_MAX)) return Verdict::kStop;
    int64_t position = static_cast<int64_t>(firstOffset);
    int64_t start = segmentEarliest_;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w1 = U32(s), w2 = U32(s), w3 = U32(s);
        if (shortRead_) return Verdict::kStop;
        MP4SegmentIndexEntry e;
        // The top bit is the type and the other 31 are the size: 0x80000400 is type 1 with 1024
        // bytes.
        e.referenceType = static_cast<uint8_t>(w1 >> 31);
        e.referencedSize = w1 & 0x7FFFFFFF;
        e.duration = toNs(w2);
        if (e.duration < 0) return Verdict::kStop;
        e.position = position;
        e.startsWithSap = static_cast<uint8_t>(w3 >> 31);
        e.sapType = static_cast<uint8_t>((w3 >> 28) & 7);
        e.sapDeltaTime = w3 & 0x0FFFFFFF;
        e.startTime = start;
        // Each entry begins where the one before ended, in bytes and in time, so both sums are
        // carried on. An overflow discards the whole index.
        if (__builtin_add_overflow(position, int64_t(e.referencedSize), &position) ||
            __builtin_add_overflow(start, e.duration, &start)) {
            segments_.clear();
            return Verdict::kStop;
        }
        segments_.push_back(e);
    }
    segmentEnd_ = start;
    // The fixed part is 32 bytes with its header, or 40 with the wide fields, plus 12 per
    // reference: two references in version 0 make 56.
    const int64_t expected = (version == 0 ? 32 : 40) + 12 * int64_t(count);
    return size == expected ? Verdict::kContinue : Verdict::kStop;
}

// Turns the relative positions into stream positions. The pending flag lets this happen once per
// index; adding the base twice would shift every segment.
void MP4BoxParser::ApplySegmentIndexFixup(int64_t boxStart) {
    if (!segmentFixupPending_) return;
    for (MP4SegmentIndexEntry& e : segments_)
        if (__builtin_add_overflow(e.position, boxStart, &e.position)) {
            segments_.clear();
            break;
        }
    segmentFixupPending_ = false;
    // The index becomes valid only when the movie box was seen in this pass.
    if (movieSeenThisPass_) segmentIndexValid_ = true;
}

int32_t MP4BoxParser::FindSegmentByTime(int64_t time, int64_t* position, int64_t* startTime) const {
    if (segments_.empty() || time < segmentEarliest_ || time >= segmentEnd_) return kMP4NoSegment;
    for (const MP4SegmentIndexEntry& e : segments_) {
        // A segment holds its start but not its end: with 2-second segments from 0, time
        // 2000000000 belongs to the second.
        if (e.startTime <= time && time < e.startTime + e.duration) {
            *position = e.position;
            *startTime = e.startTime;
            return 0;
        }
    }
    *position = 0;
    return 0;
}

// Matches only the exact start of a segment; a position inside one returns false and leaves index
// untouched. Stream positions compare correctly only after the fixup.
bool MP4BoxParser::FindSegmentByOffset(int64_t position, uint32_t* index) const {
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].position == position) {
            *index = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}

void MP4BoxParser::ClearSegmentIndex() {
    // The old time bounds remain, but FindSegmentByTime tests for an empty list first and so finds
    // nothing.
    segments_.clear();
    segmentIndexValid_ = false;
    totalSamples_ = 0;
}
