// The walk of a movie's (or fragment's) tables into samples in file order:
// tracks interleaved by the position of their next sample, times in
// nanoseconds, a configuration sample wherever a track's description changes,
// sync marks, encryption parameters, and one end-of-sequence sample per video
// track of a plain movie.
#include <cstring>

#include "mediaengine/mp4/MP4BoxParser.h"

int32_t MP4FormatCodeOf(uint32_t format);

namespace {

constexpr int64_t kMaxSampleBytes = 16777216;
constexpr uint8_t kSyncInBand = 1;
constexpr uint8_t kSyncOther = 2;
constexpr uint32_t kSampleIsNonSync = 0x10000;  // sample_is_non_sync_sample of the sample flags
constexpr uint8_t kEncryptedBit = 4;

bool IsEncryptedEntry(uint32_t f) { return f == FourCC("encv") || f == FourCC("enca"); }

// Times a file claims at the ends of the range saturate rather than wrap.
int64_t SaturatedSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}
int64_t SaturatedDifference(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

}  // namespace

bool MP4BoxParser::NextSample(MP4SampleInfo& info) {
    info = MP4SampleInfo();
    const int64_t sizeCap = searchLimit_ > 0 && searchLimit_ < kMaxSampleBytes ? searchLimit_ : kMaxSampleBytes;
    for (;;) {
        // 1. The track whose next sample lies first in the file.
        int32_t chosen = -1;
        int64_t best = INT64_MAX;
        for (size_t i = 0; i < tracks.size(); ++i) {
            MP4Track& t = tracks[i];
            if (t.requiredBoxes < 6 || !t.enabled) continue;
            const uint32_t chunks = static_cast<uint32_t>(t.chunkOffsets.size());
            int64_t next;
            if (t.hasRun) {
                if (t.indexInChunk >= t.run.size()) continue;
                // Places in the fragment's data are compared as file positions, as the other
                // tracks' current positions are.
                const int64_t runStart = t.run[t.indexInChunk].runStart;
                next = t.indexInChunk == 0 ? FragmentPosition(t, t.fragmentDataStart)
                       : runStart >= 0     ? FragmentPosition(t, runStart)
                                           : t.filePosition;
            } else {
                if (t.chunkIndex >= chunks) continue;
                if (t.indexInChunk > 0) {
                    next = t.filePosition;
                } else {
                    while (t.stscCursor + 1 < t.stsc.size() &&
                           t.stsc[t.stscCursor].firstChunk == t.stsc[t.stscCursor + 1].firstChunk)
                        ++t.stscCursor;
                    next = t.chunkOffsets[t.chunkIndex];
                }
            }
            if (next < best) {
                best = next;
                chosen = static_cast<int32_t>(i);
            }
        }
        if (chosen < 0) break;
        MP4Track& t = tracks[chosen];
        const bool fragment = t.hasRun;
        const uint32_t chunks = static_cast<uint32_t>(t.chunkOffsets.size());

        // 2. The start of a chunk or fragment: which description is in force.
        if (t.indexInChunk == 0) {
            int32_t description = 1;
            bool described = true;
            if (fragment) {
                t.filePosition = FragmentPosition(t, t.fragmentDataStart);
            } else {
                t.filePosition = t.chunkOffsets[t.chunkIndex];
                // The runs end with a sentinel; a run starts at its first chunk.
                const bool runStarts = t.stscCursor + 1 < t.stsc.size() && t.stsc[t.stscCursor].firstChunk >= 0 &&
                                       static_cast<uint32_t>(t.stsc[t.stscCursor].firstChunk) <= t.chunkIndex;
                if (runStarts) {
                    t.samplesInChunk = static_cast<uint32_t>(t.stsc[t.stscCursor].samplesPerChunk);
                    description = t.stsc[t.stscCursor].descriptionIndex;
                } else {
                    described = false;  // a later chunk of the run in force
                }
                if (t.samplesInChunk == 0) {
                    // An empty chunk, or one before any run says what it holds.
                    if (runStarts) ++t.stscCursor;
                    ++t.chunkIndex;
                    continue;
                }
            }
            if (described) {
                const MP4SampleEntry* entry = nullptr;
                for (const MP4SampleEntry& e : t.entries) {
                    if (e.dataReference == static_cast<uint32_t>(description)) {
                        entry = &e;
                        break;
                    }
                }
                if (!entry && description >= 1 && static_cast<size_t>(description) <= t.entries.size())
                    entry = &t.entries[description - 1];
                if (!entry && !t.entries.empty()) entry = &t.entries[0];
                const uint32_t format = entry ? (IsEncryptedEntry(entry->format) ? t.originalFormat : entry->format) : 0;
                t.formatCode = MP4FormatCodeOf(format);
                // An MPEG-4 sound entry whose decoder descriptor names MP3 carries MP3, not AAC.
                if (t.formatCode == kMP4AAC && chosen == audioTrack && audioFormat == kMP4MP3) t.formatCode = kMP4MP3;
                const bool configured = t.formatCode == kMP4H264 || t.formatCode == kMP4HEVC || t.formatCode == kMP4AAC;
                if (configured && entry && description != t.lastDescriptionIndex) {
                    info.formatCode = t.formatCode == kMP4H264   ? kMP4H264Config
                                      : t.formatCode == kMP4HEVC ? kMP4HEVCConfig
                                                                 : kMP4AACConfig;
                    info.position = entry->configPosition;
                    info.size = static_cast<int32_t>(entry->config.size() > size_t(sizeCap) ? sizeCap : entry->config.size());
                    info.decodeTime = ToNs(t.decodeTime, t.timescale);
                    info.compositionOffset = 0;
                    info.flags = t.formatCode == kMP4AAC ? kSyncOther : kSyncInBand;
                    info.configuration = &entry->config;
                    info.trackIndex = static_cast<uint8_t>(chosen);
                    t.lastDescriptionIndex = description;
                    return true;
                }
                if (configured && t.formatCode != kMP4AAC) t.inBandConfig = true;
                t.lastDescriptionIndex = description;
                if (!fragment) ++t.stscCursor;
            }
        }

        // 3. The sample.
        if (fragment && t.indexInChunk > 0 && t.run[t.indexInChunk].runStart >= 0)
            t.filePosition = FragmentPosition(t, t.run[t.indexInChunk].runStart);
        info.formatCode = t.formatCode;
        info.position = t.filePosition;
        info.decodeTime = ToNs(t.decodeTime, t.timescale);
        info.trackIndex = static_cast<uint8_t>(chosen);
        if (!t.entries.empty() && IsEncryptedEntry(t.entries[0].format)) info.flags |= kEncryptedBit;
        int64_t duration = 0;
        int64_t size = 0;
        auto endTrack = [&t, chunks]() {
            t.chunkIndex = chunks;
            t.indexInChunk = 0;
            t.hasRun = false;
            t.run.clear();
        };
        if (fragment) {
            const MP4RunEntry& r = t.run[t.indexInChunk];
            size = r.size;
            duration = r.duration;
            info.compositionOffset =
                SaturatedDifference(ToNs(SaturatedSum(t.decodeTime, r.compositionOffset), t.timescale), info.decodeTime);
        } else {
            if (t.stts.size() == 1) {
                duration = t.stts[0].value;
            } else {
                while (t.sttsCursor < t.stts.size() && t.sttsInRun >= static_cast<uint32_t>(t.stts[t.sttsCursor].count)) {
                    ++t.sttsCursor;
                    t.sttsInRun = 0;
                }
                if (t.sttsCursor >= t.stts.size()) {
                    endTrack();
                    continue;
                }
                duration = t.stts[t.sttsCursor].value;
                ++t.sttsInRun;
            }
            if (t.stsz.size() == 1) {
                size = t.stsz[0];
            } else if (t.sampleNumber < t.stsz.size()) {
                size = t.stsz[t.sampleNumber];
            } else {
                endTrack();
                continue;
            }
            if (t.hasCtts) {
                while (t.cttsCursor < t.ctts.size() && t.cttsInRun >= static_cast<uint32_t>(t.ctts[t.cttsCursor].count)) {
                    ++t.cttsCursor;
                    t.cttsInRun = 0;
                }
                if (t.cttsCursor >= t.ctts.size()) {
                    endTrack();
                    continue;
                }
                const int32_t value = t.ctts[t.cttsCursor].value;
                const int64_t offset = t.cttsSigned ? value : int64_t(static_cast<uint32_t>(value));
                ++t.cttsInRun;
                info.compositionOffset =
                    SaturatedDifference(ToNs(SaturatedSum(t.decodeTime, offset), t.timescale), info.decodeTime);
            }
        }
        if (size > sizeCap) size = sizeCap;
        info.size = static_cast<int32_t>(size);
        t.filePosition += size;

        // 4. Sync samples.
        if (!t.stss.empty()) {
            const int64_t number = t.sampleNumber;
            if (t.stssCursor < t.stss.size() && number < t.stss.back().number &&
                number + 1 == t.stss[t.stssCursor].number) {
                info.flags |= t.inBandConfig ? kSyncInBand : kSyncOther;
                ++t.stssCursor;
            }
        } else if (fragment && (t.formatCode == kMP4H264 || t.formatCode == kMP4HEVC) && t.inBandConfig) {
            // A fragment may hold several key frames, or start without one: its sample flags say.
            if (!(t.run[t.indexInChunk].flags & kSampleIsNonSync)) info.flags |= kSyncInBand;
        } else if ((t.formatCode == kMP4H264 || t.formatCode == kMP4HEVC) && t.inBandConfig) {
            // Without a sync-sample table every sample is a sync sample (an all-intra track).
            info.flags |= kSyncInBand;
        }

        // 5. Encryption, then the track moves on.
        if (t.protectionScheme == 4) SampleEncryption(t, t.indexInChunk, info, fragment);
        t.decodeTime = SaturatedSum(t.decodeTime, duration);
        ++t.indexInChunk;
        ++t.sampleNumber;
        if (!fragment && t.indexInChunk >= t.samplesInChunk) {
            t.indexInChunk = 0;
            ++t.chunkIndex;
        }
        if (info.formatCode != kMP4Unknown) return true;
        info = MP4SampleInfo();
    }
    // 6. The end: one end-of-sequence sample for the first video track of a plain movie.
    if (fragmented_ || endOfSequenceDone_) return false;
    for (size_t i = 0; i < tracks.size(); ++i) {
        MP4Track& t = tracks[i];
        if (t.requiredBoxes < 6 || !t.enabled || !t.video || !hasVideo) continue;
        if (t.chunkIndex < t.chunkOffsets.size()) continue;
        // An HEVC track ends with an HEVC end of sequence, not an H.264 one.
        info.formatCode = t.formatCode == kMP4HEVC ? kMP4HEVCEndOfSequence : kMP4EndOfSequence;
        info.position = 0;
        info.size = 0;
        info.compositionOffset = 0;
        info.decodeTime = ToNs(t.decodeTime, t.timescale);
        info.flags = kSyncInBand;
        info.trackIndex = static_cast<uint8_t>(i);
        endOfSequenceDone_ = true;
        return true;
    }
    return false;
}
