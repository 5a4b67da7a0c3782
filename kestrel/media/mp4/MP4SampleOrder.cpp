// The played tracks' samples in decode-time order, and their count.
#include <cmath>

#include "kestrel/media/mp4/MP4FileReader.h"

namespace {

// Without a known file length no sample is taken as longer than this.
constexpr uint64_t kMaxUnknownSampleSize = 0x1000000;

bool HasSyncTable(const MP4Track& t) { return !t.stss.empty(); }

uint32_t ChunkMapCount(const MP4Track& t) {
    // The table ends with a sentinel run.
    return t.stsc.empty() ? 0 : static_cast<uint32_t>(t.stsc.size() - 1);
}

// Runs of the chunk map that repeat the current run's first chunk: the last of them holds.
void SkipRepeatedRuns(const MP4Track& t, uint32_t* index) {
    const uint32_t count = ChunkMapCount(t);
    while (count > 0 && *index < count - 1 && t.stsc[*index + 1].firstChunk == t.stsc[*index].firstChunk) ++*index;
}

bool RunBeginsAt(const MP4Track& t, uint32_t index, uint32_t chunk) {
    return index < ChunkMapCount(t) && t.stsc[index].firstChunk >= 0 &&
           static_cast<uint32_t>(t.stsc[index].firstChunk) == chunk;
}

uint32_t SizeOf(const MP4Track& t, uint32_t sampleNumber, bool* known) {
    *known = true;
    if (t.stsz.size() == 1) return t.stsz[0];
    if (sampleNumber < t.stsz.size()) return t.stsz[sampleNumber];
    *known = false;
    return 0;
}

// The next duration of the time-to-sample table; false when the table has ended.
bool NextDuration(const MP4Track& t, uint32_t* index, uint32_t* used, int64_t* duration) {
    if (t.stts.size() == 1) {
        *duration = t.stts[0].value;
        return true;
    }
    while (*index < t.stts.size() && *used >= static_cast<uint32_t>(t.stts[*index].count)) {
        ++*index;
        *used = 0;
    }
    if (*index >= t.stts.size()) return false;
    *duration = t.stts[*index].value;
    ++*used;
    return true;
}

}  // namespace

int32_t MP4FileReader::Milliseconds(int64_t time, uint32_t timescale) const {
    if (timescale == 0) return 0;
    double ms = std::nearbyint(static_cast<double>(time) / timescale * 1000.0);
    // Times a file claims beyond what the record holds saturate.
    if (ms > 2147483647.0) ms = 2147483647.0;
    if (ms < -2147483648.0) ms = -2147483648.0;
    return static_cast<int32_t>(ms);
}

uint32_t MP4FileReader::CapSize(uint64_t size) const {
    const uint64_t cap = fileLength_ > 0 ? static_cast<uint64_t>(fileLength_) : kMaxUnknownSampleSize;
    const uint64_t capped = size > cap ? cap : size;
    return capped > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capped);
}

bool MP4FileReader::Exhausted(uint32_t track) const {
    const Cursor& c = cursors_[track];
    return c.chunkIndex >= tables_->tracks[track].chunkOffsets.size() && c.sampleInChunk == 0;
}

bool MP4FileReader::EnterChunk(uint32_t track, MP4SampleRecord* out, bool* yielded) {
    const MP4Track& t = tables_->tracks[track];
    Cursor& c = cursors_[track];
    *yielded = false;
    SkipRepeatedRuns(t, &c.chunkMapIndex);
    c.byteOffset = static_cast<uint64_t>(t.chunkOffsets[c.chunkIndex]);
    if (RunBeginsAt(t, c.chunkMapIndex, c.chunkIndex)) {
        const MP4StscRun& run = t.stsc[c.chunkMapIndex];
        const int64_t d = run.descriptionIndex;
        c.samplesPerChunk = static_cast<uint32_t>(run.samplesPerChunk);
        if (d >= 1 && static_cast<uint64_t>(d) <= t.entries.size()) {
            const MP4SampleEntry& e = t.entries[d - 1];
            const uint32_t f = e.format;
            c.keyFrameTrack = false;
            const bool avc = f == FourCC("avc1") || f == FourCC("H264") || f == FourCC("h264");
            const bool aac = f == FourCC("mp4a") &&
                             !(static_cast<int32_t>(track) == tables_->audioTrack && tables_->audioFormat == kMP4MP3);
            if ((avc || aac) && d != c.lastDescription) {
                // The codec configuration goes first; the next call meets this chunk again.
                out->kind = avc ? kMP4KindAvcConfig : kMP4KindAacConfig;
                out->offset = static_cast<uint64_t>(e.configPosition);
                out->size = CapSize(e.config.size());
                out->compositionOffset = 0;
                out->time = Milliseconds(c.decodeTime, t.timescale);
                out->frameType = avc ? kMP4FrameKey : kMP4FrameOther;
                out->track = static_cast<uint8_t>(track);
                c.lastDescription = d;
                *yielded = true;
                return true;
            }
            switch (f) {
                case FourCC("text"):
                case FourCC("tx3g"):
                    c.currentKind = kMP4KindText;
                    break;
                case FourCC("VP60"):
                case FourCC("VP61"):
                case FourCC("VP62"):
                case FourCC("VP6F"):
                    c.currentKind = kMP4KindVP6;
                    c.keyFrameTrack = true;
                    break;
                case FourCC("VP6A"):
                    c.currentKind = kMP4KindVP6Alpha;
                    c.keyFrameTrack = true;
                    break;
                case FourCC(".mp3"):
                    c.currentKind = kMP4KindMP3;
                    break;
                case FourCC("amf0"):
                    c.currentKind = kMP4KindAmf0;
                    break;
                case FourCC("amf3"):
                    c.currentKind = kMP4KindAmf3;
                    break;
                case FourCC("gif "):
                case FourCC("png "):
                case FourCC("jpeg"):
                    c.currentKind = kMP4KindImage;
                    c.keyFrameTrack = true;
                    break;
                case FourCC("mp4a"):
                    c.currentKind = aac ? kMP4KindAac : kMP4KindMP3;
                    break;
                default:
                    if (avc) {
                        c.currentKind = kMP4KindAvc;
                        c.keyFrameTrack = true;
                    } else {
                        c.currentKind = kMP4KindSkipped;
                    }
                    break;
            }
        }
        c.lastDescription = d;
        ++c.chunkMapIndex;
    }
    return c.samplesPerChunk != 0;
}

bool MP4FileReader::NextSample(MP4SampleRecord* out) {
    const std::vector<MP4Track>& tracks = tables_->tracks;
    if (tracks.empty() || cursors_.size() != tracks.size()) return false;
    for (;;) {
        // The track whose next sample decodes first; the lower index on equal times.
        int32_t chosen = -1;
        double best = 0;
        for (uint32_t i = 0; i < tracks.size(); ++i) {
            if (!Delivers(i) || Exhausted(i)) continue;
            const double at = static_cast<double>(cursors_[i].decodeTime) / tracks[i].timescale;
            if (chosen < 0 || at < best) {
                chosen = static_cast<int32_t>(i);
                best = at;
            }
        }
        if (chosen < 0) break;
        const uint32_t index = static_cast<uint32_t>(chosen);
        const MP4Track& t = tracks[index];
        Cursor& c = cursors_[index];
        const uint32_t chunks = static_cast<uint32_t>(t.chunkOffsets.size());
        auto exhaust = [&c, chunks]() {
            c.chunkIndex = chunks;
            c.sampleInChunk = 0;
        };
        if (c.sampleInChunk == 0) {
            bool yielded = false;
            const bool holdsSamples = EnterChunk(index, out, &yielded);
            if (yielded) return true;
            if (!holdsSamples) {
                // A chunk that no run has given samples to.
                ++c.chunkIndex;
                continue;
            }
        }
        int64_t duration = 0;
        if (!NextDuration(t, &c.timeToSampleIndex, &c.timeToSampleUsed, &duration)) {
            exhaust();
            break;
        }
        bool known = false;
        const uint64_t size = SizeOf(t, c.sampleNumber, &known);
        if (!known) {
            exhaust();
            break;
        }
        out->kind = c.currentKind;
        out->offset = c.byteOffset;
        out->time = Milliseconds(c.decodeTime, t.timescale);
        out->size = CapSize(size);
        c.byteOffset += size;
        out->compositionOffset = 0;
        if (t.hasCtts) {
            while (c.compositionIndex < t.ctts.size() &&
                   c.compositionUsed >= static_cast<uint32_t>(t.ctts[c.compositionIndex].count)) {
                ++c.compositionIndex;
                c.compositionUsed = 0;
            }
            if (c.compositionIndex >= t.ctts.size()) {
                exhaust();
                break;
            }
            const int64_t presented = c.decodeTime + t.ctts[c.compositionIndex].value;
            out->compositionOffset = Milliseconds(presented, t.timescale) - out->time;
            ++c.compositionUsed;
        }
        out->frameType = kMP4FrameUnmarked;
        if (HasSyncTable(t)) {
            if (c.sampleNumber < static_cast<uint32_t>(t.stss.back().number) && c.syncIndex < t.stss.size() &&
                c.sampleNumber + 1 == static_cast<uint32_t>(t.stss[c.syncIndex].number)) {
                out->frameType = c.keyFrameTrack ? kMP4FrameKey : kMP4FrameOther;
                ++c.syncIndex;
            }
        } else if (c.keyFrameTrack && c.currentKind == kMP4KindAvc && c.syncIndex == 0) {
            out->frameType = kMP4FrameKey;
            ++c.syncIndex;
        }
        out->track = static_cast<uint8_t>(index);
        c.decodeTime += duration;
        ++c.sampleInChunk;
        ++c.sampleNumber;
        if (c.sampleInChunk >= c.samplesPerChunk) {
            c.sampleInChunk = 0;
            ++c.chunkIndex;
        }
        if (out->kind != kMP4KindSkipped) return true;
    }
    return EndOfSequence(out);
}

bool MP4FileReader::EndOfSequence(MP4SampleRecord* out) {
    if (!hasAVC_) return false;
    const std::vector<MP4Track>& tracks = tables_->tracks;
    for (uint32_t i = 0; i < tracks.size(); ++i) {
        Cursor& c = cursors_[i];
        if (!Delivers(i) || !tracks[i].video) continue;
        if (c.chunkIndex != tracks[i].chunkOffsets.size() || c.sampleInChunk != 0) continue;
        out->kind = kMP4KindAvcEnd;
        out->offset = 0;
        out->size = 0;
        out->compositionOffset = 0;
        out->time = Milliseconds(c.decodeTime, tracks[i].timescale);
        out->frameType = kMP4FrameKey;
        out->track = static_cast<uint8_t>(i);
        ++c.chunkIndex;  // once
        return true;
    }
    return false;
}

void MP4FileReader::CountSamples() {
    sampleCount_ = 0;
    std::vector<MP4Track>& tracks = tables_->tracks;
    for (uint32_t i = 0; i < tracks.size(); ++i) {
        MP4Track& t = tracks[i];
        if (!Delivers(i) || t.chunkOffsets.empty()) continue;
        // The seek points are placed by the same walk as the samples, so that each one lies
        // where NextSample puts its sample even when the tables disagree with each other.
        for (MP4SyncSample& point : t.stss) point.offset = point.decodeTime = 0;
        uint32_t run = 0, perChunk = 0, tts = 0, ttsUsed = 0, number = 0, nextPoint = 0;
        int64_t time = 0;
        bool ended = false;
        for (uint32_t chunk = 0; chunk < t.chunkOffsets.size() && !ended; ++chunk) {
            SkipRepeatedRuns(t, &run);
            if (RunBeginsAt(t, run, chunk)) perChunk = static_cast<uint32_t>(t.stsc[run++].samplesPerChunk);
            if (!HasSyncTable(t)) {
                sampleCount_ += perChunk;
                continue;
            }
            // A table shorter than the chunks imply ends the count where it ends the samples.
            int64_t offset = t.chunkOffsets[chunk];
            for (uint32_t k = 0; k < perChunk; ++k) {
                int64_t duration = 0;
                bool known = false;
                if (!NextDuration(t, &tts, &ttsUsed, &duration)) {
                    ended = true;
                    break;
                }
                const uint32_t size = SizeOf(t, number, &known);
                if (!known) {
                    ended = true;
                    break;
                }
                if (nextPoint < t.stss.size() && number < static_cast<uint32_t>(t.stss.back().number) &&
                    number + 1 == static_cast<uint32_t>(t.stss[nextPoint].number)) {
                    t.stss[nextPoint].offset = offset;
                    t.stss[nextPoint].decodeTime = time;
                    ++nextPoint;
                }
                offset += size;
                time += duration;
                ++number;
                ++sampleCount_;
            }
        }
        if (sampleCount_ > kMaxSamples) return;
    }
    if (hasAVC_) sampleCount_ += 2;
    if (audioKind_ == 10) sampleCount_ += 1;
}
