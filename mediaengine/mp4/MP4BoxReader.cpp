// The box layer of the MP4 parser: the buffered reader and the box walk.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

constexpr int32_t kRefillBytes = 32768;
constexpr int32_t kScratchBytes = 512;
constexpr int64_t kPayloadPiece = 1 << 20;
constexpr int64_t kMaxForwardSkip = 2147483646;
// Real files nest their containers about eight deep; a walk never recurses
// further than this (a file nesting boxes deeper is not an MP4 we can play).
constexpr int32_t kMaxContainerDepth = 32;
thread_local int32_t walkDepth = 0;

bool IsContainer(uint32_t t) {
    switch (t) {
        case FourCC("moov"): case FourCC("trak"): case FourCC("mdia"): case FourCC("minf"):
        case FourCC("stbl"): case FourCC("mvex"): case FourCC("udta"): case FourCC("meta"):
        case FourCC("moof"): case FourCC("traf"): case FourCC("sinf"): case FourCC("schi"):
            return true;
        default: return false;
    }
}

// Boxes of movie fragments and their segment index, and of protection schemes and sample
// encryption.
constexpr uint32_t kFragmentBoxes[] = {FourCC("moof"), FourCC("mvex"), FourCC("traf"), FourCC("mfhd"),
                                       FourCC("tfhd"), FourCC("tfdt"), FourCC("trun"), FourCC("trex"),
                                       FourCC("avcn"), FourCC("sidx")};
constexpr uint32_t kProtectionBoxes[] = {FourCC("sinf"), FourCC("schi"), FourCC("frma"), FourCC("schm"),
                                         FourCC("tenc"), FourCC("pssh"), FourCC("senc"), FourCC("saiz"),
                                         FourCC("saio"), FourCC("sbgp"), FourCC("sgpd")};

template <std::size_t N>
bool Among(uint32_t type, const uint32_t (&types)[N]) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

}  // namespace

int32_t BoundedBoxStream::Read(uint8_t* destination, int32_t count, int32_t* got) {
    int64_t position = 0;
    if (inner_->Tell(&position) && end_ >= position + count) return inner_->Read(destination, count, got);
    inner_->Seek(count, false);
    *got = 0;
    return kMP4ReadEnded;
}

MP4InputStream* BoundedBoxStream::Unwrap(MP4InputStream* s) {
    while (s && s->IsBounded()) s = static_cast<BoundedBoxStream*>(s)->Inner();
    return s;
}

MP4Track::MP4Track() {
    static const int32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    memcpy(matrix, kIdentity, sizeof(matrix));
}

MP4BoxParser::MP4BoxParser(int32_t acceptedAudioFormats) : accepted_(acceptedAudioFormats) {
    // Handlers keep references to tracks across nested walks: the list never moves.
    tracks.reserve(kMP4MaxTracks);
}

void MP4BoxParser::ResetReader() {
    held_ = 0;
    readPos_ = 0;
    refillLimit_ = 0;
}

void MP4BoxParser::ClearTables() {
    tracks.clear();
    movieTimescale = 0;
    movieDuration = 0;
    memset(movieMatrix, 0, sizeof(movieMatrix));
    audioTrack = videoTrack = -1;
    audioFormat = 0;
    hasVideo = false;
    protectionData.clear();
    metadata.clear();
    chapters.clear();
    hasChapters = false;
    downloadRates.clear();
    hasDownloadRates = false;
    trex_.clear();
    segments_.clear();
    segmentEarliest_ = segmentEnd_ = 0;
    segmentFixupPending_ = false;
    segmentIndexValid_ = false;
    fragmentTrack_ = -1;
    currentEntry_ = nullptr;
    currentEntryTrack_ = -1;
    totalSamples_ = 0;
    headerComplete_ = false;
    fragmented_ = false;
    lastMovieBoxPosition_ = 0;
    resumePosition_ = 0;
    mediaDataSize_ = 0;
    amfTrackSeen_ = false;
    endOfSequenceDone_ = false;
    limitReached_ = false;
}

// ---- Reader ----

bool MP4BoxParser::LogicalPosition(MP4InputStream* s, int64_t* position) {
    int64_t physical = 0;
    if (!s->Tell(&physical)) return false;
    *position = physical - (held_ - readPos_);
    return true;
}

bool MP4BoxParser::ReadBytes(MP4InputStream* s, uint8_t* dst, int64_t count, int64_t* got) {
    *got = 0;
    while (count > 0) {
        if (readPos_ < held_) {
            int64_t take = held_ - readPos_;
            if (take > count) take = count;
            if (dst) memcpy(dst, buffer_.data() + readPos_, static_cast<size_t>(take));
            readPos_ += static_cast<int32_t>(take);
            if (dst) dst += take;
            count -= take;
            *got += take;
            continue;
        }
        int64_t position = 0;
        if (!LogicalPosition(s, &position)) return false;
        int64_t allowance = refillLimit_ - position;
        if (allowance > 0) {
            // Refills stay inside the box being read.
            int32_t want = allowance > kRefillBytes ? kRefillBytes : static_cast<int32_t>(allowance);
            if (static_cast<int64_t>(buffer_.size()) < want) buffer_.resize(static_cast<size_t>(want));
            held_ = readPos_ = 0;
            int32_t n = 0;
            int32_t status = s->Read(buffer_.data(), want, &n);
            if (status != kMP4ReadAll && status != kMP4ReadEnded) {
                lastStreamError_ = status;
                return false;
            }
            held_ = n;
            if (n == 0) return true;  // short
            continue;
        }
        // Direct read into the destination.
        held_ = readPos_ = 0;
        int32_t want = count > 0x40000000 ? 0x40000000 : static_cast<int32_t>(count);
        std::vector<uint8_t> scratch;
        uint8_t* to = dst;
        if (!to) {
            scratch.resize(static_cast<size_t>(want));
            to = scratch.data();
        }
        int32_t n = 0;
        int32_t status = s->Read(to, want, &n);
        if (status != kMP4ReadAll && status != kMP4ReadEnded) {
            lastStreamError_ = status;
            return false;
        }
        *got += n;
        if (dst) dst += n;
        count -= n;
        if (n < want) return true;
    }
    return true;
}

bool MP4BoxParser::ReadPayload(MP4InputStream* s, int64_t count, std::vector<uint8_t>* out) {
    out->clear();
    while (count > 0) {
        const int64_t piece = count < kPayloadPiece ? count : kPayloadPiece;
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(piece));
        int64_t got = 0;
        if (!ReadBytes(s, out->data() + at, piece, &got) || got != piece) return false;
        count -= piece;
    }
    return true;
}

uint64_t MP4BoxParser::ReadUInt(MP4InputStream* s, int n) {
    uint8_t b[8];
    int64_t got = 0;
    if (n <= 0 || n > 8 || !ReadBytes(s, b, n, &got) || got != n) {
        shortRead_ = true;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

bool MP4BoxParser::Field(MP4InputStream* s, int n, uint64_t* v) {
    *v = ReadUInt(s, n);
    return !shortRead_;
}

bool MP4BoxParser::Skip(MP4InputStream* s, int64_t n) {
    if (n <= 0) return n == 0;
    int64_t inBuffer = held_ - readPos_;
    if (inBuffer >= n) {
        readPos_ += static_cast<int32_t>(n);
        return true;
    }
    n -= inBuffer;
    held_ = readPos_ = 0;
    uint8_t scratch[kScratchBytes];
    if (n > kScratchBytes && s->Seek(n, false)) return true;
    while (n > 0) {
        int32_t want = n > kScratchBytes ? kScratchBytes : static_cast<int32_t>(n);
        int32_t got = 0;
        int32_t status = s->Read(scratch, want, &got);
        if (status != kMP4ReadAll && status != kMP4ReadEnded) lastStreamError_ = status;
        if (got <= 0) return false;
        n -= got;
    }
    return true;
}

bool MP4BoxParser::SeekTo(MP4InputStream* s, int64_t position) {
    int64_t logical = 0;
    if (!LogicalPosition(s, &logical)) return false;
    if (position == logical) return true;
    if (position > logical && position - logical <= kMaxForwardSkip) return Skip(s, position - logical);
    if (position < logical && logical - position <= readPos_) {
        readPos_ -= static_cast<int32_t>(logical - position);
        return true;
    }
    held_ = readPos_ = 0;
    return s->Seek(position, true);
}

bool MP4BoxParser::FindChildBox(uint32_t type, uint32_t* size, int64_t* remaining) {
    for (int32_t p = readPos_; held_ - p > 7; ++p) {
        const uint8_t* w = buffer_.data() + p;
        if ((uint32_t(w[4]) << 24 | uint32_t(w[5]) << 16 | uint32_t(w[6]) << 8 | w[7]) == type) {
            *size = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
            readPos_ = p;
            *remaining = held_ - p;
            return true;
        }
    }
    return false;
}

bool MP4BoxParser::ReadCString(MP4InputStream* s, int64_t maximum, std::string* text) {
    text->clear();
    for (int64_t i = 0; i < maximum; ++i) {
        uint8_t c = 0;
        int64_t got = 0;
        if (!ReadBytes(s, &c, 1, &got) || got != 1) {
            shortRead_ = true;
            return false;
        }
        if (c == 0) break;
        if (text->size() >= 0x3FFFFFFF) return false;
        text->push_back(static_cast<char>(c));
    }
    return true;
}

// ---- The walk ----

bool MP4BoxParser::Parse(MP4InputStream* stream, const volatile uint8_t* stop, int64_t searchLimit, int64_t end) {
    if (invalid_) return false;
    const bool topLevel = end == -1;
    if (topLevel) {
        ClearTables();
        ResetReader();
        if (!stream->Seek(0, true)) return false;
        if (!stream->GetLength(&end)) return false;
    }
    searchLimit_ = searchLimit;
    shortRead_ = false;
    movieSeenThisPass_ = false;
    return Walk(stream, stop, searchLimit, end, topLevel, false);
}

bool MP4BoxParser::ParseFragment(MP4InputStream* stream, const volatile uint8_t* stop) {
    if (invalid_) return false;
    int64_t end = 0;
    if (!stream->GetLength(&end)) return false;
    shortRead_ = false;
    movieSeenThisPass_ = false;
    return Walk(stream, stop, -1, end, false, false);
}

bool MP4BoxParser::Walk(MP4InputStream* s, const volatile uint8_t* stop, int64_t searchLimit, int64_t end,
                        bool topLevel, bool enteredMoov) {
    auto done = [&](bool value) { return topLevel ? headerComplete_ : value; };
    bool psshTaken = false;
    for (;;) {
        if (stop && *stop) return false;
        int64_t start = 0;
        if (!LogicalPosition(s, &start)) return false;
        if (searchLimit >= 0 && start >= searchLimit - 1 && lastMovieBoxPosition_ == 0) {
            invalid_ = true;
            return done(true);
        }
        if (start >= end) return done(true);
        refillLimit_ = start + 16 <= end ? start + 16 : end;
        shortRead_ = false;
        uint64_t size = ReadUInt(s, 4);
        if (shortRead_) return done(true);
        uint32_t type = U32(s);
        if (shortRead_) {
            if (!shortBoxStopsItsLevelOnly) return false;
            // A header its container's end cuts after the size is no box: the level ends there,
            // as at a box of size 0, and the levels above go on.
            held_ = readPos_ = 0;
            const bool ok = s->Seek(end, true);
            return topLevel ? ok && headerComplete_ : ok;
        }
        int64_t header = 8;
        if (size == 1) {
            size = ReadUInt(s, 8);
            if (shortRead_) return false;
            if (size >> 63) {
                invalid_ = true;
                return false;
            }
            header = 16;
        } else if (size == 0) {
            // The box runs to the end.
            held_ = readPos_ = 0;
            bool ok = s->Seek(end, true);
            return topLevel ? ok && headerComplete_ : ok;
        }
        if (static_cast<int64_t>(size) < header) {
            invalid_ = true;
            return false;
        }
        int64_t boxEnd = start + static_cast<int64_t>(size);
        // Where the box says it ends, before a size that lies is cut to its parent: a movie box
        // is read only once the stream holds all of it.
        const int64_t declaredEnd = boxEnd < start ? INT64_MAX : boxEnd;
        if (boxEnd < start || boxEnd > end) boxEnd = end;
        const int64_t payloadStart = start + header;

        const bool skipped = (unfragmentedOnly && Among(type, kFragmentBoxes)) ||
                             (protectionBoxesSkipped && Among(type, kProtectionBoxes));
        if (skipped) {
            if (!SeekTo(s, boxEnd)) return done(true);
            continue;
        }
        if (IsContainer(type)) {
            if (type == FourCC("trak")) {
                if (static_cast<int32_t>(tracks.size()) >= kMP4MaxTracks) {
                    limitReached_ = true;
                    return false;
                }
                tracks.emplace_back();
                tracks.back().timescale = movieTimescale;
            }
            if (stop && *stop) return false;
            if (type == FourCC("moov") || type == FourCC("moof")) {
                lastMovieBoxPosition_ = payloadStart;
                ApplySegmentIndexFixup(start);
                if (type == FourCC("moov")) movieSeenThisPass_ = true;
                if (type == FourCC("moof")) {
                    if (enteredMoov) {
                        // The opening pass ends in front of the first fragment, where the
                        // next fragment pass starts.
                        resumePosition_ = start;
                        bool ok = SeekTo(s, start);
                        return topLevel ? ok && headerComplete_ : ok;
                    }
                }
                int64_t length = 0;
                if (!s->GetLength(&length) || (s->IsLengthFinal() && length < declaredEnd)) {
                    if (searchLimit >= 0 && searchLimit < declaredEnd) invalid_ = true;
                    return false;
                }
                if (type == FourCC("moov")) enteredMoov = true;
                if (type == FourCC("moof")) {
                    // A track without a run in this fragment has no samples in it; the
                    // auxiliary information and sample groups of a track fragment describe
                    // only its own samples.
                    for (MP4Track& t : tracks) {
                        t.run.clear();
                        t.hasRun = false;
                        t.saiz.clear();
                        t.saio.clear();
                        t.senc.clear();
                        t.sencPosition = 0;
                        t.groups.clear();
                        t.auxSumFirst = t.auxSumIndex = 0;
                        t.auxSum = 0;
                    }
                    fragmentTrack_ = -1;
                }
            }
            if (type == FourCC("mvex")) fragmented_ = true;
            if (walkDepth >= kMaxContainerDepth) {
                invalid_ = true;
                return false;
            }
            if (type == FourCC("meta") && metaIsFullBox && !Skip(s, 4)) return done(true);
            ++walkDepth;
            BoundedBoxStream view(s, boxEnd);
            bool ok = Walk(&view, stop, searchLimit, boxEnd, false, enteredMoov);
            --walkDepth;
            if (type == FourCC("sinf")) {
                // Its children read, a protection scheme box ends the walk it was found in.
                if (stop && *stop) return false;
                SeekTo(s, boxEnd);
                return done(true);
            } else {
                if (shortBoxStopsItsLevelOnly && ok) shortRead_ = false;
                if (!ok || shortRead_ || (stop && *stop)) return false;
                if (type == FourCC("moov") || type == FourCC("moof")) {
                    if (type == FourCC("moov")) FinishMovie();
                    else FinishFragment();
                    if (!sampleLimitLeftToReader && totalSamples_ > kMP4MaxTotalSamples) {
                        limitReached_ = true;
                        return false;
                    }
                    headerComplete_ = true;
                    resumePosition_ = boxEnd;
                    if (unfragmentedOnly) return done(true);
                }
            }
            if (!SeekTo(s, boxEnd)) return done(true);
            continue;
        }

        // The first protection system box of a container gives the movie's data; later ones
        // are passed over like unknown boxes, and what follows them is read.
        if (type == FourCC("pssh") && psshTaken) {
            if (!SeekTo(s, boxEnd)) return done(true);
            continue;
        }
        refillLimit_ = boxEnd;
        BoundedBoxStream view(s, boxEnd);
        shortRead_ = false;
        Verdict v = HandleBox(&view, type, start, payloadStart, boxEnd, stop, searchLimit);
        refillLimit_ = 0;
        if (type == FourCC("pssh") && v == Verdict::kContinue) psshTaken = true;
        switch (v) {
            case Verdict::kContinue: break;
            case Verdict::kEndWalk: SeekTo(s, boxEnd); return done(true);
            case Verdict::kEndWalkFalse: return false;
            case Verdict::kStop: return false;
            case Verdict::kInvalid: invalid_ = true; return false;
        }
        if (type == FourCC("mdat") && headerComplete_) return done(true);
        if (shortRead_) return done(true);
        if (!SeekTo(s, boxEnd)) return done(true);
    }
}

MP4Track* MP4BoxParser::LastTrack() { return tracks.empty() ? nullptr : &tracks.back(); }

MP4Track* MP4BoxParser::FragmentOrLastTrack() {
    if (fragmentTrack_ >= 0 && fragmentTrack_ < static_cast<int32_t>(tracks.size())) return &tracks[fragmentTrack_];
    return LastTrack();
}

MP4BoxParser::Verdict MP4BoxParser::HandleBox(MP4InputStream* s, uint32_t type, int64_t start, int64_t payloadStart,
                                              int64_t end, const volatile uint8_t* stop, int64_t searchLimit) {
    const int64_t size = end - start;
    switch (type) {
        case FourCC("mvhd"): return ReadMvhd(s);
        case FourCC("tkhd"): return ReadTkhd(s);
        case FourCC("mdhd"): return ReadMdhd(s);
        case FourCC("stsd"): return ReadStsd(s, end, stop);
        case FourCC("esds"): return ReadEsds(s, end);
        case FourCC("avcC"):
        case FourCC("hvcC"): return ReadConfigRecord(s, type, payloadStart, end);
        case FourCC("avcn"): return ReadAvcn(s, payloadStart, end);
        case FourCC("frma"): {
            MP4Track* t = LastTrack();
            if (!t) return Verdict::kInvalid;
            t->originalFormat = U32(s);
            return Verdict::kContinue;
        }
        case FourCC("stts"):
        case FourCC("ctts"):
        case FourCC("stss"):
        case FourCC("stsc"):
        case FourCC("stco"):
        case FourCC("co64"): return ReadRunTable(s, type, end, stop);
        case FourCC("stsz"): return ReadStsz(s, end, stop);
        case FourCC("mdat"):
            mediaDataSize_ = end - payloadStart;
            resumePosition_ = end;
            if (headerComplete_) {
                SeekTo(s, payloadStart);
                return Verdict::kContinue;
            }
            return Verdict::kContinue;
        case FourCC("trex"): return ReadTrex(s, size);
        case FourCC("mfhd"): {
            ReadUInt(s, 4);
            ReadUInt(s, 4);
            return size == 16 ? Verdict::kContinue : Verdict::kStop;
        }
        case FourCC("tfhd"): return ReadTfhd(s);
        case FourCC("tfdt"): return ReadTfdt(s);
        case FourCC("trun"): return ReadTrun(s);
        case FourCC("sidx"): return ReadSidx(s, size);
        case FourCC("schm"): return ReadSchm(s);
        case FourCC("tenc"): return ReadTenc(s);
        case FourCC("pssh"): return ReadPssh(s, end - payloadStart);
        case FourCC("senc"): return ReadSenc(s, payloadStart, end - payloadStart);
        case FourCC("saiz"): return ReadSaiz(s);
        case FourCC("saio"): return ReadSaio(s);
        case FourCC("sbgp"): return ReadSbgp(s);
        case FourCC("sgpd"): return ReadSgpd(s, end);
        case FourCC("titl"):
        case FourCC("auth"):
        case FourCC("cprt"):
        case FourCC("dscp"): return ReadUserString(s, type, end - payloadStart);
        case FourCC("ilst"): return ReadIlst(s, payloadStart, end);
        case FourCC("chpl"): return ReadChpl(s);
        case FourCC("pdin"): return ReadPdin(s, end - payloadStart);
        case FourCC("uuid"): return readsSphericalVideo ? ReadUuid(s, end, searchLimit) : Verdict::kContinue;
        default: return Verdict::kContinue;  // skipped
    }
}

int64_t MP4BoxParser::ToNs(int64_t t, uint32_t timescale) const {
    if (timescale == 0) return 0;
    // Times a file claims beyond what nanoseconds can hold saturate.
    const double ns = static_cast<double>(t) * 1000000000.0 / timescale;
    if (ns >= 9.2e18) return INT64_MAX;
    if (ns <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(ns);
}
