// The boxes that describe a movie and its tracks: headers, sample descriptions
// with their decoder configurations, and the sample tables.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

// Reads the boxes that describe a movie into the parser's track list and picks the audio and video
// tracks to play. Header readers fill the last track; ReadStsd then sets currentEntry_ and hands
// each sample entry to an audio or visual reader, whose nested Walk calls find the configuration
// that ReadEsds or ReadConfigRecord stores. ReadRunTable and ReadStsz load the sample tables. The
// readers share shortRead_, audioFormat and a per-track requiredBoxes count. FinishMovie must run
// after them, as it turns the tables of complete, enabled tracks into sync sample positions and a
// sample total.
constexpr uint32_t kMaxRunEntries = 1398101;
// Applied in ReadStsz after the count has been cut down to what the box can hold, so an inflated
// count in a small box is shortened and not refused.
constexpr uint32_t kMaxSizes = 4194304;
// Does double duty: a constant sample size must stay below it, and so must the sum of the
// samples-per-chunk values in an stsc box.
constexpr uint32_t kMaxSampleSize = 16777216;
constexpr int64_t kMaxConfigRecord = 16777216;
// A four-byte descriptor size can reach 268435455, so ReadEsds needs this bound before it
// allocates the configuration.
constexpr int64_t kMaxDecoderSpecific = 1048575;

// Decides which sample entries ReadStsd gives to ReadAudioEntry. The encrypted code enca counts as
// audio here although its real codec is known only after its sinf box has been walked.
bool IsAudioFormat(uint32_t f) {
    switch (f) {
        case FourCC(".mp3"): case FourCC("ac-3"): case FourCC("ec-3"): case FourCC("mp4a"): case FourCC("aac "):
        case FourCC("enca"): case FourCC("dtsc"): case FourCC("dtse"): case FourCC("dtsh"): case FourCC("dtsl"):
            return true;
        default: return false;
    }
}

// Decides which sample entries ReadStsd gives to ReadVisualEntry, with encv included for the same
// reason as enca above.
bool IsVisualFormat(uint32_t f) {
    switch (f) {
        case FourCC("avc1"): case FourCC("avc3"): case FourCC("H264"): case FourCC("h264"): case FourCC("hev1"):
        case FourCC("hvc1"): case FourCC("encv"): case FourCC("VP60"): case FourCC("VP61"): case FourCC("VP62"):
        case FourCC("VP6F"): case FourCC("VP6A"):
            return true;
        default: return false;
    }
}

// The narrower set used under visualFormatsOfVp6AndAvcOnly. It leaves out avc3, both HEVC codes
// and encv, so under that setting such entries are stored but not read further.
bool IsVp6OrAvcFormat(uint32_t f) {
    switch (f) {
        case FourCC("avc1"):
        case FourCC("H264"):
        case FourCC("h264"):
        case FourCC("VP60"):
        case FourCC("VP61"):
        case FourCC("VP62"):
        case FourCC("VP6F"):
        case FourCC("VP6A"):
            return true;
        default:
            return false;
    }
}

// Two lowercase digits with a leading zero, as codec strings need: 0 gives "00" and 0x1F gives
// "1f". The mask keeps the output within the four-byte buffer.
void AppendHex2(std::string& s, uint32_t v) {
    char b[4];
    snprintf(b, sizeof b, "%02x", v & 0xFF);
    s += b;
}

}  // namespace

// The format code of a sample entry format (the original format for encrypted entries).
int32_t MP4FormatCodeOf(uint32_t format) {
    switch (format) {
        case FourCC("amf0"): return kMP4Amf0;
        case FourCC("amf3"): return kMP4Amf3;
        case FourCC("VP60"): case FourCC("VP61"): case FourCC("VP62"): case FourCC("VP6F"): return kMP4VP6;
        case FourCC("VP6A"): return kMP4VP6Alpha;
        case FourCC("avc1"): case FourCC("avc3"): case FourCC("H264"): case FourCC("h264"): return kMP4H264;
        case FourCC("hev1"): case FourCC("hvc1"): return kMP4HEVC;
        case FourCC(".mp3"): return kMP4MP3;
        case FourCC("mp4a"): case FourCC("aac "): return kMP4AAC;
        case FourCC("text"): case FourCC("tx3g"): return kMP4Text;
        case FourCC("gif "): case FourCC("jpeg"): case FourCC("png "): return kMP4Image;
        case FourCC("ac-3"): return kMP4AC3;
        case FourCC("ec-3"): return kMP4EAC3;
        case FourCC("dtsc"): return kMP4DTSC;
        case FourCC("dtse"): return kMP4DTSE;
        case FourCC("dtsh"): return kMP4DTSH;
        case FourCC("dtsl"): return kMP4DTSL;
        default: return kMP4Unknown;
    }
}

// A header of an unknown version, or one with a zero timescale, is passed over without an error.
// The timescale doubles as the mark that a header has been seen, which is what singleMovieHeader
// tests to refuse a second one.
MP4BoxParser::Verdict MP4BoxParser::ReadMvhd(MP4InputStream* s) {
    if (singleMovieHeader && movieTimescale != 0) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    if (version == 0) {
        // Three flag bytes and two times of 4 bytes each; version 1 has 8-byte times, hence 19
        // further down.
        Skip(s, 11);
        movieTimescale = U32(s);
        if (movieTimescale) movieDuration = U32(s);
    } else if (version == 1) {
        Skip(s, 19);
        movieTimescale = U32(s);
        if (movieTimescale) movieDuration = ReadUInt(s, 8);
    } else {
        return Verdict::kContinue;
    }
    if (movieTimescale == 0) return Verdict::kContinue;
    Skip(s, 16);  // rate, volume, reserved
    int32_t matrix[9];
    // Read into a local array first, so a box that ends early leaves the movie's earlier matrix
    // whole.
    for (int32_t& m : matrix) m = static_cast<int32_t>(U32(s));
    if (!shortRead_) memcpy(movieMatrix, matrix, sizeof(matrix));
    return Verdict::kContinue;
}

// Fills the id and matrix of the last track. ReadVisualEntry multiplies the picture size by this
// matrix, so the track header has to be read before the sample descriptions for the displayed size
// to come out right.
MP4BoxParser::Verdict MP4BoxParser::ReadTkhd(MP4InputStream* s) {
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    ReadUInt(s, 3);
    if (version == 1) {
        // Version 1 has two 8-byte times before the id, then 4 reserved bytes and an 8-byte
        // duration after it. Version 0 has 4-byte times and a 4-byte duration, which gives 8 and
        // 8.
        Skip(s, 16);
        t->trackId = U32(s);
        Skip(s, 12);
    } else if (version == 0) {
        Skip(s, 8);
        t->trackId = U32(s);
        Skip(s, 8);
    } else {
        return Verdict::kContinue;
    }
    // Reserved bytes, layer, alternate group and volume, which stand between the duration and the
    // matrix.
    Skip(s, 16);
    for (int i = 0; i < 9; ++i) t->matrix[i] = static_cast<int32_t>(U32(s));
    return Verdict::kContinue;
}

// A second media header is refused once a non-zero duration is known; after a zero duration it is
// read again and replaces the first. A zero timescale ends the reading early, leaving duration and
// language as they were, yet the box still counts as present.
MP4BoxParser::Verdict MP4BoxParser::ReadMdhd(MP4InputStream* s) {
    MP4Track* t = LastTrack();
    if (!t || t->mediaDuration != 0) return Verdict::kInvalid;
    const uint64_t version = ReadUInt(s, 1);
    if (version == 0) {
        Skip(s, 11);
        t->timescale = U32(s);
        if (t->timescale) {
            t->mediaDuration = U32(s);
            // The language directly follows the duration. With mediaHeaderNeedsDuration set, a
            // zero duration leaves the language unread.
            if (t->mediaDuration != 0 || !mediaHeaderNeedsDuration)
                t->language = static_cast<uint16_t>(ReadUInt(s, 2));
        }
    } else if (version == 1) {
        Skip(s, 19);
        t->timescale = U32(s);
        if (t->timescale) {
            const int64_t duration = static_cast<int64_t>(ReadUInt(s, 8));
            // The 64-bit field is unsigned in the file, so a value with its top bit set would turn
            // negative in mediaDuration.
            if (duration < 0) return Verdict::kInvalid;
            t->mediaDuration = duration;
            if (duration != 0 || !mediaHeaderNeedsDuration)
                t->language = static_cast<uint16_t>(ReadUInt(s, 2));
        }
    } else {
        return Verdict::kContinue;
    }
    // Counted once per track even when the header repeats; otherwise a repeated box could stand in
    // for a missing table in the count that FinishMovie checks.
    if (!t->hasMdhd) ++t->requiredBoxes;
    t->hasMdhd = true;
    return Verdict::kContinue;
}

// Reads the sample entries one by one, each bounded by its own size, and sends the known formats
// to their readers. Entries of other formats are kept too, so an entry's index still matches the
// description number in the file. The box counts as present even if the loop ends early.
MP4BoxParser::Verdict MP4BoxParser::ReadStsd(MP4InputStream* s, int64_t end, const volatile uint8_t* stop) {
    MP4Track* t = LastTrack();
    if (!t || t->hasStsd) return Verdict::kInvalid;
    if (ReadUInt(s, 1) != 0) return Verdict::kContinue;
    ReadUInt(s, 3);
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    if (count < 1 || count > maxDescriptions) return Verdict::kInvalid;
    // Set only once the count has proved valid, and from then on a second stsd box in this track
    // is an error.
    t->hasStsd = true;
    const int32_t trackIndex = static_cast<int32_t>(tracks.size()) - 1;
    for (uint32_t i = 0; i < count && !shortRead_; ++i) {
        int64_t entryStart = 0;
        if (!LogicalPosition(s, &entryStart) || entryStart + 16 > end) break;
        const uint32_t size = U32(s);
        MP4SampleEntry e;
        e.format = U32(s);
        Skip(s, 4);
        // The 16-byte entry header ends with six reserved bytes and a two-byte index. Four were
        // skipped above, so this read takes the last two reserved bytes and the index as one
        // number.
        e.dataReference = U32(s);
        if (shortRead_) break;
        int64_t entryEnd = entryStart + size;
        // A size too small for the header, such as 0, or one that runs past the box makes this the
        // last entry, reaching to the end of the box.
        if (size < 16 || entryEnd > end) entryEnd = end;
        // Appending may move the earlier entries, so the reference and currentEntry_ are taken
        // afterwards and hold only until the next append.
        tracks[trackIndex].entries.push_back(e);
        MP4Track& track = tracks[trackIndex];
        MP4SampleEntry& entry = track.entries.back();
        currentEntry_ = &entry;
        currentEntryTrack_ = trackIndex;
        Verdict v = Verdict::kContinue;
        // With audioFormatsOfMp3AndAacOnly set, the AC-3, DTS, "aac " and enca entries fall
        // through all the branches below and stay unread.
        const bool audioEntry = IsAudioFormat(e.format) && (!audioFormatsOfMp3AndAacOnly ||
                                                            e.format == FourCC(".mp3") || e.format == FourCC("mp4a"));
        if (audioEntry) {
            v = ReadAudioEntry(s, track, entry, entryEnd, stop);
        } else if (IsVisualFormat(e.format) && (!visualFormatsOfVp6AndAvcOnly || IsVp6OrAvcFormat(e.format))) {
            v = ReadVisualEntry(s, track, entry, entryEnd, stop);
        } else if (e.format == FourCC("amf0") || e.format == FourCC("amf3")) {
            // Only the first AMF track found is enabled; amfTrackSeen_ lasts across tracks.
            if (!amfTrackSeen_) track.enabled = true;
            amfTrackSeen_ = true;
        } else if (e.format == FourCC("text") || e.format == FourCC("tx3g")) {
            track.text = true;
            track.enabled = true;
            if (e.format == FourCC("tx3g")) ReadTextDescription(s, entry);
        } else if (e.format == FourCC("gif ") || e.format == FourCC("jpeg") || e.format == FourCC("png ")) {
            track.enabled = true;
        }
        // Cleared before any return, so that an esds, avcC or hvcC box met outside an entry finds
        // no entry to write to and is ignored.
        currentEntry_ = nullptr;
        if (v == Verdict::kInvalid || v == Verdict::kStop) return v;
        // The entry readers walk nested boxes and may leave a narrower refill limit; the whole box
        // must be readable again before the next entry.
        refillLimit_ = end;
        // The next entry is found from this one's size, no matter how much of it the reader used.
        if (!SeekTo(s, entryEnd)) break;
    }
    ++tracks[trackIndex].requiredBoxes;
    return Verdict::kContinue;
}

// Reads the common sound fields, then looks for the codec's configuration. The first playable
// entry sets audioFormat, and later entries do not replace it. The track must be an element of the
// tracks vector, because its index is worked out from its address.
MP4BoxParser::Verdict MP4BoxParser::ReadAudioEntry(MP4InputStream* s, MP4Track& t, MP4SampleEntry& e,
                                                   int64_t entryEnd, const volatile uint8_t* stop) {
    const int32_t trackIndex = static_cast<int32_t>(&t - tracks.data());
    t.audio = true;
    const uint64_t soundVersion = ReadUInt(s, 2);
    Skip(s, 6);
    e.channels = static_cast<int32_t>(ReadUInt(s, 2));
    e.sampleSize = static_cast<int32_t>(ReadUInt(s, 2));
    Skip(s, 4);
    // The rate is 16.16 fixed point: 0xAC440000 divided by 65536 gives 44100.
    e.sampleRate = static_cast<double>(U32(s)) / 65536.0;
    // QuickTime's version 1 sound description has four more 4-byte fields here; child boxes start
    // after them.
    if (soundVersion == 1) Skip(s, 16);
    if (shortRead_) return Verdict::kContinue;
    if (e.format == FourCC(".mp3") && audioFormat == 0) {
        audioFormat = kMP4MP3;
        audioTrack = trackIndex;
        t.enabled = true;
        t.codec = "mp3";
    }
    // An AAC entry's configuration is read even when another track plays: a track may change
    // to a later description, whose configuration then goes to the decoder.
    if (audioFormat != 0 && e.format != FourCC("mp4a")) return Verdict::kContinue;
    auto chooseAc3 = [&](bool enhanced) {
        // The configuration box: right after the fields, or inside the entry's "wave" box (as
        // QuickTime movies have it); its content is not kept.
        const uint32_t wanted = enhanced ? FourCC("dec3") : FourCC("dac3");
        uint32_t boxSize = 0;
        int64_t remaining = 0, fieldsEnd = 0, at = 0;
        if (!LogicalPosition(s, &fieldsEnd)) return;
        if (FindChildBox(wanted, &boxSize, &remaining) && (!LogicalPosition(s, &at) || at + 8 > entryEnd))
            SeekTo(s, fieldsEnd);
        // The box header is read here whether or not the search succeeded, and the type check then
        // decides. A configuration box of the wrong type leaves the track unchosen.
        U32(s);
        const uint32_t type = U32(s);
        if (shortRead_ || type != wanted) return;
        if (enhanced) {
            const uint32_t head = static_cast<uint32_t>(ReadUInt(s, 2));
            // The low three bits hold the number of independent substreams less one, so a head
            // ending in binary 001 means two.
            const uint32_t substreams = (head & 7) + 1;
            for (uint32_t i = 0; i < substreams && !shortRead_; ++i) {
                ReadUInt(s, 2);
                const uint32_t third = static_cast<uint32_t>(ReadUInt(s, 1));
                // Each substream takes three bytes, and a fourth when the four bits under 0x1E
                // count any dependent substreams.
                if (third & 0x1E) ReadUInt(s, 1);
            }
        } else {
            Skip(s, 3);
        }
        // The content was read only to prove the box is complete; a truncated one must not select
        // the track.
        if (shortRead_) return;
        if (audioTrack < 0) audioTrack = trackIndex;
        t.enabled = true;
        audioFormat = enhanced ? kMP4EAC3 : kMP4AC3;
        t.codec = enhanced ? "ec-3" : "ac-3";
    };
    switch (e.format) {
        case FourCC("ac-3"):
            if (accepted_ & 1) chooseAc3(false);
            return Verdict::kContinue;
        case FourCC("ec-3"):
            if (accepted_ & 2) chooseAc3(true);
            return Verdict::kContinue;
        case FourCC("dtsc"):
        case FourCC("dtse"):
        case FourCC("dtsh"):
        case FourCC("dtsl"): {
            static const uint32_t kDts[4] = {FourCC("dtsc"), FourCC("dtse"), FourCC("dtsh"), FourCC("dtsl")};
            int32_t k = 0;
            while (kDts[k] != e.format) ++k;
            // The bits of accepted_ are 1 for AC-3, 2 for E-AC-3, then 4, 8, 16 and 32 for the DTS
            // codes in table order, so dtsh (index 2) needs 16.
            if (!(accepted_ & (4 << k))) return Verdict::kContinue;
            U32(s);
            // Unlike the AC-3 boxes, ddts is not searched for: it must come directly after the
            // sound fields.
            if (U32(s) != FourCC("ddts") || shortRead_) return Verdict::kContinue;
            Skip(s, 20);
            if (audioTrack < 0) audioTrack = trackIndex;
            t.enabled = true;
            // Relies on the four DTS format codes being consecutive and in the same order as kDts.
            audioFormat = kMP4DTSC + k;
            t.codec = std::string(1, char(e.format >> 24)) + char(e.format >> 16) + char(e.format >> 8) + char(e.format);
            return Verdict::kContinue;
        }
        default: break;
    }
    // mp4a, "aac " and enca: the elementary stream descriptor among the entry's children.
    int64_t childrenStart = 0;
    LogicalPosition(s, &childrenStart);
    const int64_t savedLimit = refillLimit_;
    // The protection box is walked first so that originalFormat is known for the fallback below.
    // The stream then goes back to the first child, as the esds box may stand before sinf.
    if (e.format == FourCC("enca")) {
        uint32_t size = 0;
        int64_t remaining = 0;
        if (FindChildBox(FourCC("sinf"), &size, &remaining)) {
            Walk(s, stop, searchLimit_, entryEnd, false, false);
            refillLimit_ = savedLimit;
            SeekTo(s, childrenStart);
        }
    }
    uint32_t size = 0;
    int64_t remaining = 0;
    if (FindChildBox(FourCC("esds"), &size, &remaining)) {
        Walk(s, stop, searchLimit_, entryEnd, false, false);
        refillLimit_ = savedLimit;
        if (invalid_) return Verdict::kInvalid;
    }
    // No esds box settled the format, so the original format of an encrypted entry decides. AC-3
    // and E-AC-3 still need their configuration box, hence the return to the first child; MP3
    // needs none.
    if (audioFormat == 0) {
        SeekTo(s, childrenStart);
        if (t.originalFormat == FourCC("ac-3") && (accepted_ & 1))
            chooseAc3(false);
        else if (t.originalFormat == FourCC("ec-3") && (accepted_ & 2))
            chooseAc3(true);
        else if (t.originalFormat == FourCC(".mp3")) {
            audioFormat = kMP4MP3;
            audioTrack = trackIndex;
            t.enabled = true;
            t.codec = "mp3";
        }
    }
    return Verdict::kContinue;
}

// Takes the size and format from the entry, then walks to its avcC or hvcC box. When a track has
// several visual entries, the displayed size and format code come from the last one read.
MP4BoxParser::Verdict MP4BoxParser::ReadVisualEntry(MP4InputStream* s, MP4Track& t, MP4SampleEntry& e,
                                                    int64_t entryEnd, const volatile uint8_t* stop) {
    const int32_t trackIndex = static_cast<int32_t>(&t - tracks.data());
    Skip(s, 16);
    videoTrack = trackIndex;
    t.video = true;
    // Unsigned: a picture may be 32768 pixels or more across.
    const int64_t w = static_cast<int64_t>(ReadUInt(s, 2));
    const int64_t h = static_cast<int64_t>(ReadUInt(s, 2));
    // The displayed size is the extent of the transformed picture: a rotated or mirrored track
    // (a negative matrix term) still shows a picture of positive size.
    const int64_t a = t.matrix[0], b = t.matrix[1], c = t.matrix[3], d = t.matrix[4];
    auto extent = [this](int64_t x, int64_t y) {
        if (signedDisplaySize) return static_cast<int32_t>((x + y + 0x8000) / 0x10000);
        // The products are 16.16 fixed point, so adding 0x8000 rounds to the nearest pixel. The
        // 64-bit sums cannot overflow, as each factor pair is a 32-bit term and a 16-bit size, but
        // the result can exceed 32 bits and is clamped.
        const int64_t v = ((x < 0 ? -x : x) + (y < 0 ? -y : y) + 0x8000) / 0x10000;
        return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
    };
    // A 1920x1080 picture turned by a quarter has a = d = 0, b = 65536 and c = -65536: the width
    // becomes 1080 and the height 1920. With signedDisplaySize the width would be negative.
    e.width = extent(a * w, c * h);
    e.height = extent(b * w, d * h);
    t.displayWidth = e.width;
    t.displayHeight = e.height;
    t.formatCode = MP4FormatCodeOf(e.format);
    Skip(s, 8);
    const uint32_t reserved = U32(s);
    const uint64_t frames = ReadUInt(s, 2);
    Skip(s, 32);
    ReadUInt(s, 2);
    const uint64_t predefined = ReadUInt(s, 2);
    if (shortRead_) return Verdict::kContinue;
    // By now the size, format code and videoTrack are already set; the entry just gets no
    // configuration and does not enable the track.
    if (reserved != 0 || frames != 1 || predefined != 0xFFFF) return Verdict::kContinue;  // ignored
    int64_t at = 0;
    LogicalPosition(s, &at);
    const bool hevc = e.format == FourCC("hev1") || e.format == FourCC("hvc1");
    const bool avc = e.format == FourCC("avc1") || e.format == FourCC("avc3") || e.format == FourCC("encv");
    // Eight bytes is the smallest box header, so with less left there is no child to look for.
    if (entryEnd - at >= 8 && (hevc || avc)) {
        const int64_t savedLimit = refillLimit_;
        uint32_t size = 0;
        int64_t remaining = 0;
        if (e.format == FourCC("encv") && FindChildBox(FourCC("sinf"), &size, &remaining)) {
            Walk(s, stop, searchLimit_, entryEnd, false, false);
            refillLimit_ = savedLimit;
            SeekTo(s, at);
        }
        // An encrypted entry carries the configuration of its original format (ffmpeg encrypts
        // HEVC as well as H.264).
        const bool hevcConfig =
            hevc || (e.format == FourCC("encv") &&
                     (t.originalFormat == FourCC("hev1") || t.originalFormat == FourCC("hvc1")));
        if (FindChildBox(hevcConfig ? FourCC("hvcC") : FourCC("avcC"), &size, &remaining)) {
            Walk(s, stop, searchLimit_, entryEnd, false, false);
            refillLimit_ = savedLimit;
            if (invalid_) return Verdict::kInvalid;
        }
        // The track is not enabled here: ReadConfigRecord does that, so an entry whose
        // configuration box is absent leaves it as it was.
        return Verdict::kContinue;
    }
    // Reached by H264, h264 and the VP6 codes, which are enabled without a configuration box, and
    // by entries with no room for children, of which avc1 alone is not enabled.
    if (e.format != FourCC("avc1")) t.enabled = true;
    return Verdict::kContinue;
}

// Reads the fixed fields of a tx3g entry in file order, so no read may be moved or dropped. If the
// data runs out among the fonts, those already complete are kept.
void MP4BoxParser::ReadTextDescription(MP4InputStream* s, MP4SampleEntry& e) {
    MP4TextDescription& d = e.text;
    d.displayFlags = U32(s);
    d.horizontalJustification = static_cast<uint32_t>(ReadUInt(s, 1));
    d.verticalJustification = static_cast<uint32_t>(ReadUInt(s, 1));
    d.backgroundColor = U32(s);
    uint32_t* const box[4] = {&d.boxTop, &d.boxLeft, &d.boxBottom, &d.boxRight};
    for (uint32_t* field : box) *field = static_cast<uint32_t>(ReadUInt(s, 2));
    d.styleStartChar = static_cast<uint32_t>(ReadUInt(s, 2));
    d.styleEndChar = static_cast<uint32_t>(ReadUInt(s, 2));
    d.styleFontId = static_cast<uint32_t>(ReadUInt(s, 2));
    d.styleFaceFlags = static_cast<uint32_t>(ReadUInt(s, 1));
    d.styleFontSize = static_cast<uint32_t>(ReadUInt(s, 1));
    d.styleTextColor = U32(s);
    // The font table box: its header, a count, then {id, length, name} per font.
    Skip(s, 8);
    const uint32_t fonts = static_cast<uint32_t>(ReadUInt(s, 2));
    for (uint32_t i = 0; i < fonts && !shortRead_; ++i) {
        MP4TextFont font;
        font.fontId = static_cast<uint32_t>(ReadUInt(s, 2));
        const uint32_t length = static_cast<uint32_t>(ReadUInt(s, 1));
        if (shortRead_) break;
        // The length is a single byte, so a name takes at most 255 bytes whatever the file says.
        font.name.resize(length);
        int64_t got = 0;
        if (!ReadBytes(s, reinterpret_cast<uint8_t*>(font.name.data()), length, &got) || got != length) {
            // Set by hand because a partial read must also stop the loops and callers that test
            // this flag.
            shortRead_ = true;
            break;
        }
        // Cuts the name at its first zero byte: eight bytes holding "Arial" and three zeros become
        // a five-character string.
        font.name.resize(strnlen(font.name.c_str(), length));
        d.fonts.push_back(std::move(font));
    }
}

namespace {

// A descriptor size: seven bits per byte while the top bit says more follow.
uint32_t DescriptorSize(MP4BoxParser& p, MP4InputStream* s) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t b = static_cast<uint32_t>(p.ReadUInt(s, 1));
        size = size << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return size;
}

}  // namespace

// Steps through the nested descriptors to the decoder configuration, keeps it in the current
// entry, and may choose the track as the movie's audio. Apart from the case of no current entry,
// it always ends the walk, since the caller was looking for this one box.
MP4BoxParser::Verdict MP4BoxParser::ReadEsds(MP4InputStream* s, int64_t end) {
    if (!currentEntry_ || currentEntryTrack_ < 0) return Verdict::kContinue;
    MP4Track& t = tracks[currentEntryTrack_];
    MP4SampleEntry& e = *currentEntry_;
    if (ReadUInt(s, 1) != 0) return Verdict::kEndWalk;
    ReadUInt(s, 3);
    if (ReadUInt(s, 1) == 3) {
        DescriptorSize(*this, s);
        // The stream id and a flags byte. Without the outer descriptor only the two-byte id is
        // present.
        Skip(s, 3);
    } else {
        Skip(s, 2);
    }
    if (ReadUInt(s, 1) != 4) return Verdict::kEndWalk;
    DescriptorSize(*this, s);
    const uint32_t objectType = static_cast<uint32_t>(ReadUInt(s, 1));
    // Stream type, buffer size and the two bit rates, which come between the object type and the
    // next descriptor's tag.
    Skip(s, 12);
    const uint64_t tag = ReadUInt(s, 1);
    if (shortRead_) return Verdict::kEndWalk;
    // Tag 6 in place of tag 5 means the stream has no decoder configuration, which is taken as
    // MP3.
    if (tag == 6) {
        if (audioFormat != 0) return Verdict::kEndWalk;
        audioTrack = currentEntryTrack_;
        t.enabled = true;
        audioFormat = kMP4MP3;
        t.codec = "mp3";
        return Verdict::kEndWalk;
    }
    if (tag != 5) return Verdict::kEndWalk;
    const uint32_t size = DescriptorSize(*this, s);
    if (size > kMaxDecoderSpecific) return Verdict::kEndWalk;
    int64_t at = 0;
    LogicalPosition(s, &at);
    // The size comes from the file, so it is checked against the box before any memory is
    // reserved.
    if (at + size > end) return Verdict::kEndWalk;
    e.configPosition = at;
    e.config.resize(size);
    int64_t got = 0;
    if (!ReadBytes(s, e.config.data(), size, &got) || got != size) {
        e.config.clear();
        shortRead_ = true;
        return Verdict::kEndWalk;
    }
    e.configLength = static_cast<int32_t>(size);
    if (size >= 2) {
        const uint8_t* c = e.config.data();
        // Five bits of object type, four of rate index and four of channels. The bytes 0x12 0x10
        // give type 2, index 4 (44100 Hz) and 2 channels. These values replace the ones from the
        // sound fields.
        const uint32_t aot = c[0] >> 3;
        // The configuration stays stored, but the track is not chosen and keeps the rate and
        // channels of the sound fields.
        if (plainAacOnly && aot != 1 && aot != 2 && aot != 5) return Verdict::kEndWalk;
        const uint32_t index = (c[0] & 7) << 1 | c[1] >> 7;
        static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                           24000, 22050, 16000, 12000, 11025, 8000};
        if (index == 15) {
            if (size >= 5) {
                // Index 15 means that a 24-bit rate follows it. The word starts at the second
                // byte, whose top bit still belongs to the index, so the rate is bits 30 to 7 and
                // the channels are bits 6 to 3.
                const uint32_t bits = uint32_t(c[1]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 8 | c[4];
                e.sampleRate = static_cast<double>((bits >> 7) & 0xFFFFFF);
                e.channels = static_cast<int32_t>((bits >> 3) & 0xF);
            }
        } else {
            // Indexes 12 to 14 have no rate in the table and give 0.
            e.sampleRate = index < 12 ? kRates[index] : 0;
            e.channels = (c[1] >> 3) & 0xF;
        }
        // If audio is already chosen, this entry has only its configuration, rate and channels
        // stored. Otherwise object type 0x40 with audio type 2 makes the codec string "mp4a.40.2".
        if (audioFormat == 0) {
            audioTrack = currentEntryTrack_;
            t.enabled = true;
            audioFormat = kMP4AAC;
            t.codec = "mp4a.";
            AppendHex2(t.codec, objectType);
            t.codec += "." + std::to_string(aot);
        }
    }
    return Verdict::kEndWalk;
}

// Builds the codec string from the leading bytes of an avcC or hvcC record. A record too short for
// its format leaves the track's string unchanged.
void MP4BoxParser::BuildCodecString(MP4Track& t, uint32_t format, const std::vector<uint8_t>& r) {
    if (format == FourCC("hev1") || format == FourCC("hvc1")) {
        if (r.size() < 13) return;
        // The form playlists, manifests and scripts name HEVC streams with: the entry's own
        // code, then the compatibility flags with flag 0 as the lowest bit.
        std::string c = format == FourCC("hvc1") ? "hvc1." : "hev1.";
        // One byte packs the profile space (two bits), the tier (0x20) and the profile number (low
        // five bits). Space 0 adds no letter.
        const uint32_t space = r[1] >> 6;
        if (space >= 1) c += char('A' + space - 1);
        c += std::to_string(r[1] & 0x1F) + ".";
        const uint32_t flags = uint32_t(r[2]) << 24 | uint32_t(r[3]) << 16 | uint32_t(r[4]) << 8 | r[5];
        uint32_t compat = 0;
        // Reverses the bit order: flags 0x60000000 have bits 30 and 29 set, which become bits 1
        // and 2, printed as 6.
        for (int bit = 0; bit < 32; ++bit) compat |= ((flags >> bit) & 1u) << (31 - bit);
        char hex[16];
        snprintf(hex, sizeof hex, "%x", compat);
        c += hex;
        c += ".";
        c += (r[1] & 0x20) ? "H" : "L";
        c += std::to_string(r[12]);
        // Trailing zero constraint bytes are dropped but the first is kept even if zero. Profile 1
        // with flags as above, level 93 and constraint bytes b0 00 00 00 00 00 gives
        // "hvc1.1.6.L93.b0".
        int last = 6;
        for (int i = 7; i <= 11; ++i) {
            if (r[i] != 0) last = i;
        }
        for (int i = 6; i <= last; ++i) {
            c += ".";
            AppendHex2(c, r[i]);
        }
        t.codec = c;
        return;
    }
    if (r.size() < 4) return;
    // Profile, compatibility and level bytes 0x64 0x00 0x1F give "avc1.64001f". All formats but
    // avc3 and the HEVC codes take the avc1 prefix.
    std::string c = format == FourCC("avc3") ? "avc3." : "avc1.";
    for (int i = 1; i <= 3; ++i) AppendHex2(c, r[i]);
    t.codec = c;
}

// Stores the whole avcC or hvcC payload in the current entry, enables its track and names its
// codec. It ends the walk on success, as the visual entry reader needs just this one box.
MP4BoxParser::Verdict MP4BoxParser::ReadConfigRecord(MP4InputStream* s, uint32_t type, int64_t payloadStart,
                                                     int64_t end) {
    if (!currentEntry_ || currentEntryTrack_ < 0) return Verdict::kContinue;
    const int64_t length = end - payloadStart;
    // Refusing an empty payload here is also what makes the look at the first byte below valid.
    if (length <= 0 || length > kMaxConfigRecord) return Verdict::kInvalid;
    MP4SampleEntry& e = *currentEntry_;
    e.configPosition = payloadStart;
    e.config.resize(static_cast<size_t>(length));
    int64_t got = 0;
    if (!ReadBytes(s, e.config.data(), length, &got) || got != length) {
        e.config.clear();
        shortRead_ = true;
        return Verdict::kEndWalkFalse;
    }
    e.configLength = static_cast<int32_t>(length);
    if (e.config[0] != 1) return Verdict::kInvalid;
    MP4Track& t = tracks[currentEntryTrack_];
    t.enabled = true;
    hasVideo = true;
    // The codec string of an encrypted entry is that of its original format.
    const bool hevcOriginal = t.originalFormat == FourCC("hev1") || t.originalFormat == FourCC("hvc1");
    // An encrypted entry with an hvcC box but no HEVC original format is named as hvc1, because
    // the AVC layout would misread that record.
    const uint32_t format = e.format != FourCC("encv")                  ? e.format
                            : type == FourCC("hvcC") && !hevcOriginal ? FourCC("hvc1")
                                                                      : t.originalFormat;
    BuildCodecString(t, format, e.config);
    return Verdict::kEndWalk;
}

// Replaces the configuration of the fragment track's first description with one carried by the
// stream. Without a valid fragment track the parse stops; a track with no descriptions ignores the
// box.
MP4BoxParser::Verdict MP4BoxParser::ReadAvcn(MP4InputStream* s, int64_t payloadStart, int64_t end) {
    if (fragmentTrack_ < 0 || fragmentTrack_ >= static_cast<int32_t>(tracks.size())) return Verdict::kStop;
    MP4Track& t = tracks[fragmentTrack_];
    if (t.entries.empty()) return Verdict::kContinue;
    const int64_t length = end - payloadStart;
    if (length <= 0 || length > kMaxConfigRecord) return Verdict::kInvalid;
    // Read into its own buffer so that a short read leaves the current configuration in use.
    std::vector<uint8_t> record(static_cast<size_t>(length));
    int64_t got = 0;
    if (!ReadBytes(s, record.data(), length, &got) || got != length) {
        shortRead_ = true;
        return Verdict::kContinue;
    }
    MP4SampleEntry& e = t.entries[0];
    e.config = record;
    e.configLength = static_cast<int32_t>(length);
    e.configPosition = payloadStart;
    // A record of another version is still stored, but the codec string is left as it was.
    if (record[0] == 1) BuildCodecString(t, e.format, record);
    return Verdict::kContinue;
}

// Reads the count-prefixed tables: stco, co64, ctts, stss, stsc and stts. Each may appear once per
// track, and its flag is set before the entries are read, so a second box is refused even after a
// truncated first. The required ones are counted only when read to the end, so a cut table keeps
// FinishMovie from using the track.
MP4BoxParser::Verdict MP4BoxParser::ReadRunTable(MP4InputStream* s, uint32_t type, int64_t end,
                                                 const volatile uint8_t* stop) {
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    // Composition offsets of version 1 are signed: writers use them to start presentation at the
    // first decoding time (ffmpeg's negative_cts_offsets).
    const uint64_t version = ReadUInt(s, 1);
    if (version != 0 && !(version == 1 && type == FourCC("ctts")))
        return Verdict::kContinue;
    ReadUInt(s, 3);
    const uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    // An empty table is allowed unless unfragmentedOnly is set, and an empty sync table is allowed
    // even then.
    if (count > kMaxRunEntries || (count == 0 && unfragmentedOnly && type != FourCC("stss"))) return Verdict::kInvalid;
    // Polled for every entry, as a table may hold over a million of them.
    auto stopped = [stop] { return stop && *stop; };
    int64_t at = 0;
    LogicalPosition(s, &at);
    // Room for what the box can hold, never for what its count claims.
    auto fit = [&](int64_t entryBytes) {
        // With 64 bytes left, 8-byte entries and a claimed count of 1000000, space for 8 is
        // reserved.
        int64_t room = (end - at) / entryBytes;
        return static_cast<size_t>(room < count ? (room > 0 ? room : 0) : count);
    };
    switch (type) {
        case FourCC("stco"):
        case FourCC("co64"): {
            if (t->hasChunkOffsets) return Verdict::kInvalid;
            t->hasChunkOffsets = true;
            const bool wide = type == FourCC("co64");
            t->chunkOffsets.reserve(fit(wide ? 8 : 4));
            for (uint32_t i = 0; i < count; ++i) {
                if (stopped()) return Verdict::kStop;
                // A four-byte offset is read as unsigned, so positions past 2 GB stay positive;
                // only a co64 value can be negative.
                const int64_t offset = static_cast<int64_t>(ReadUInt(s, wide ? 8 : 4));
                if (shortRead_) return Verdict::kContinue;
                if (offset < 0) return Verdict::kInvalid;
                t->chunkOffsets.push_back(offset);
            }
            ++t->requiredBoxes;
            break;
        }
        case FourCC("ctts"): {
            if (t->hasCtts) return Verdict::kInvalid;
            t->hasCtts = true;
            // The offsets are stored as 32-bit signed values whatever the version, and this flag
            // records whether the file meant them so.
            t->cttsSigned = version == 1;
            t->ctts.reserve(fit(8));
            for (uint32_t i = 0; i < count; ++i) {
                if (stopped()) return Verdict::kStop;
                const int32_t n = static_cast<int32_t>(U32(s));
                const int32_t offset = static_cast<int32_t>(U32(s));
                if (shortRead_) return Verdict::kContinue;
                t->ctts.push_back({n, offset});
            }
            break;
        }
        case FourCC("stss"): {
            if (t->hasStss) return Verdict::kInvalid;
            t->hasStss = true;
            t->stss.reserve(fit(4));
            for (uint32_t i = 0; i < count; ++i) {
                if (stopped()) return Verdict::kStop;
                const int32_t number = static_cast<int32_t>(U32(s));
                if (shortRead_) return Verdict::kContinue;
                // Offset and decode time stay zero until FinishMovie works them out from the other
                // tables.
                t->stss.push_back({number, 0, 0});
            }
            break;
        }
        case FourCC("stsc"): {
            if (t->hasStsc) return Verdict::kInvalid;
            t->hasStsc = true;
            t->stsc.reserve(fit(12) + 1);
            int64_t sum = 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (stopped()) return Verdict::kStop;
                const int32_t first = static_cast<int32_t>(U32(s));
                const int32_t perChunk = static_cast<int32_t>(U32(s));
                const int32_t description = static_cast<int32_t>(U32(s));
                if (shortRead_) return Verdict::kContinue;
                // Added as unsigned, so a count with its top bit set exceeds the limit at once and
                // is not subtracted from the sum.
                sum += static_cast<uint32_t>(perChunk);
                if (sum >= kMaxSampleSize) return Verdict::kInvalid;
                // The file numbers chunks from 1; stored from 0, the first chunk matches its index
                // in chunkOffsets.
                t->stsc.push_back({first - 1, perChunk, description});
            }
            // An end mark that FinishMovie recognizes by its negative first chunk; the extra slot
            // reserved above is for it.
            t->stsc.push_back({-1, 0, 0});
            ++t->requiredBoxes;
            break;
        }
        case FourCC("stts"): {
            if (t->hasStts) return Verdict::kInvalid;
            t->hasStts = true;
            t->stts.reserve(fit(8));
            for (uint32_t i = 0; i < count; ++i) {
                if (stopped()) return Verdict::kStop;
                const int32_t n = static_cast<int32_t>(U32(s));
                int32_t delta = static_cast<int32_t>(U32(s));
                if (shortRead_) return Verdict::kContinue;
                // A negative duration becomes 0, so decode times never run backwards.
                if (delta < 0) delta = 0;
                t->stts.push_back({n, delta});
            }
            ++t->requiredBoxes;
            break;
        }
        default: break;
    }
    return Verdict::kContinue;
}

// Must be called at the start of the payload, as the box size is worked out from the current
// position. Sample sizes are stored either as one shared value or as one value per sample.
MP4BoxParser::Verdict MP4BoxParser::ReadStsz(MP4InputStream* s, int64_t end, const volatile uint8_t* stop) {
    MP4Track* t = LastTrack();
    if (!t) return Verdict::kInvalid;
    int64_t at = 0;
    LogicalPosition(s, &at);
    const int64_t boxSize = end - at + 8;
    if (ReadUInt(s, 1) != 0) return Verdict::kContinue;
    if (boxSize - 8 <= 11) return Verdict::kInvalid;
    ReadUInt(s, 3);
    const uint32_t sampleSize = U32(s);
    uint32_t count = U32(s);
    if (shortRead_) return Verdict::kContinue;
    // The header and fixed fields take 20 bytes, so a 60-byte box has room for 10 sizes and a
    // larger count is cut to 10.
    const int64_t room = (boxSize - 20) / 4;
    if (room < count) count = static_cast<uint32_t>(room > 0 ? room : 0);
    if (count > kMaxSizes || sampleSize >= kMaxSampleSize || t->hasStsz) return Verdict::kInvalid;
    if (unfragmentedOnly && sampleSize == 0 && count == 0) return Verdict::kInvalid;
    t->hasStsz = true;
    if (sampleSize != 0) {
        // One element stands for all samples. A real table with a single entry looks the same, but
        // it describes one sample, so both readings agree.
        t->stsz.push_back(sampleSize);
    } else {
        t->stsz.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (stop && *stop) return Verdict::kStop;
            const uint32_t v = U32(s);
            if (shortRead_) return Verdict::kContinue;
            t->stsz.push_back(v);
        }
    }
    ++t->requiredBoxes;
    return Verdict::kContinue;
}

// Works through complete, enabled tracks to add up their samples and to give each sync sample a
// file offset and decode time. It also needs the final audioFormat and hasVideo, so it must follow
// all the readers.
void MP4BoxParser::FinishMovie() {
    for (MP4Track& t : tracks) {
        // The six are the media header, sample descriptions, chunk offsets, samples per chunk,
        // durations and sizes. Composition offsets and sync samples are optional and not counted.
        if (t.requiredBoxes < 6 || !t.enabled) continue;
        // Samples per chunk, the runs of equal first chunk collapsed to the last one.
        const uint32_t chunks = static_cast<uint32_t>(t.chunkOffsets.size());
        uint32_t run = 0;
        int64_t samples = 0;
        // Per-chunk counts are needed only to locate sync samples, so without a sync table nothing
        // is allocated.
        std::vector<uint32_t> perChunk(t.stss.empty() ? 0 : chunks);
        for (uint32_t c = 0; c < chunks; ++c) {
            // With runs starting at chunks 0 and 2 that hold 3 and 2 samples, four chunks get 3,
            // 3, 2 and 2, ten in all.
            while (run + 1 < t.stsc.size() && t.stsc[run + 1].firstChunk >= 0 &&
                   static_cast<uint32_t>(t.stsc[run + 1].firstChunk) <= c)
                ++run;
            const uint32_t n = run < t.stsc.size() && t.stsc[run].firstChunk >= 0 ? t.stsc[run].samplesPerChunk : 0;
            if (!perChunk.empty()) perChunk[c] = n;
            samples += n;
            // Leaves the rest of the counts at zero, which does no harm: the total is then over
            // the limit too, and the track is skipped before they are used.
            if (samples > kMP4MaxTotalSamples) break;
        }
        totalSamples_ += samples;
        if (t.stss.empty() || totalSamples_ > kMP4MaxTotalSamples) continue;
        // Each sync sample's file offset and decode time.
        uint32_t sync = 0, chunk = 0, inChunk = 0, stts = 0, inStts = 0;
        while (chunk < chunks && perChunk[chunk] == 0) ++chunk;
        int64_t offset = chunk < chunks ? t.chunkOffsets[chunk] : 0, time = t.decodeTime;
        // Samples are numbered from 1 as in the sync table. The loop ends with the last sync
        // sample, so the tail of a long track is not visited.
        for (int64_t number = 1; sync < t.stss.size() && chunk < chunks; ++number) {
            while (sync < t.stss.size() && t.stss[sync].number < number) ++sync;
            // Assumes ascending numbers: an entry that repeats or goes back is passed over and
            // keeps its zeros.
            if (sync < t.stss.size() && t.stss[sync].number == number) {
                t.stss[sync].offset = offset;
                t.stss[sync].decodeTime = time;
            }
            const uint32_t index = static_cast<uint32_t>(number - 1);
            offset += t.stsz.size() == 1 ? t.stsz[0] : (index < t.stsz.size() ? t.stsz[index] : 0);
            if (stts < t.stts.size()) {
                // With runs of 2 samples at 512 and 1 at 1024, the samples start at 0, 512 and
                // 1024. Once the runs are used up, the time stands still.
                time += t.stts[stts].value;
                if (++inStts >= static_cast<uint32_t>(t.stts[stts].count)) {
                    ++stts;
                    inStts = 0;
                }
            }
            // Chunks need not be adjacent in the file, so the offset restarts from the table at
            // each new one. Empty chunks are skipped here and before the loop, because a sample
            // would otherwise be placed in them.
            if (++inChunk >= perChunk[chunk]) {
                inChunk = 0;
                while (++chunk < chunks && perChunk[chunk] == 0) {
                }
                if (chunk < chunks) offset = t.chunkOffsets[chunk];
            }
        }
    }
    // The total grows beyond the real samples: an unfragmented movie with video and AAC audio adds
    // three, a fragmented one two.
    if (hasVideo) totalSamples_ += fragmented_ ? 1 : 2;
    if (audioFormat == kMP4AAC) ++totalSamples_;
}
