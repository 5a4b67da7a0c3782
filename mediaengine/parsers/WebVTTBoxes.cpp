/*
 * Turns fragmented MP4 bytes into WebVTT text in two steps: ReadWebVTTTrackHeader picks the track
 * out of moov, then WebVTTDocumentFromFragments uses its id, timescale and default duration to
 * walk the moof boxes. Box walking goes through NextBox, which yields pointers into the caller's
 * bytes rather than copies, so those bytes must stay put during a call. ReadTrackFragment works
 * out where a sample lies and when it is shown, then hands it to one of two cue writers, chosen by
 * the header's ttml flag. Between calls nothing is remembered here; the caller holds the header.
 */
#include "mediaengine/parsers/WebVTTBoxes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mediaengine/parsers/TTMLDocument.h"

namespace {

// The array of five is four letters and the closing zero, so a tag of another length does not
// compile. Letters are packed most significant first, matching how Be32 reads a box type: "moof"
// gives 0x6D6F6F66.
constexpr uint32_t Tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

struct Box {
    uint32_t type = 0;
    const uint8_t* start = nullptr;  // the box's first byte
    const uint8_t* body = nullptr;   // after its header
    size_t size = 0;                 // of the body
};

// The box at pos of [data, data + length), pos moved past it; false when it does not fit.
bool NextBox(const uint8_t* data, size_t length, size_t* pos, Box* box) {
    // Testing *pos first keeps the subtraction from wrapping. Eight bytes are the shortest header:
    // a 32-bit size and the type.
    if (*pos > length || length - *pos < 8) return false;
    const uint8_t* p = data + *pos;
    uint64_t size = Be32(p);
    size_t header = 8;
    // A size of 1 means the real size follows the type as 64 bits; 0 means the box runs to the end
    // of the range.
    if (size == 1) {
        if (length - *pos < 16) return false;
        size = Be64(p + 8);
        header = 16;
    } else if (size == 0) {
        size = length - *pos;
    }
    // The size counts the header too, so a smaller one is refused. This also makes a successful
    // call move pos by at least 8, which is what brings the callers' loops to an end.
    if (size < header || size > length - *pos) return false;
    box->type = Be32(p + 4);
    box->start = p;
    box->body = p + header;
    box->size = size_t(size) - header;
    *pos += size_t(size);
    return true;
}

// The first child of the given type in a container's body.
bool FindChild(const uint8_t* body, size_t size, uint32_t type, Box* out) {
    // Looks at direct children only. A box that does not fit ends the search like the end of the
    // range, and out is written only on a match.
    size_t pos = 0;
    Box b;
    while (NextBox(body, size, &pos, &b))
        if (b.type == type) {
            *out = b;
            return true;
        }
    return false;
}

// A full box's fields after its version and flags, and those.
struct FullBox {
    uint8_t version = 0;
    uint32_t flags = 0;
    const uint8_t* fields = nullptr;
    size_t size = 0;
};
bool AsFullBox(const Box& b, FullBox* f) {
    if (b.size < 4) return false;
    f->version = b.body[0];
    // Version and flags share one 32-bit word: the top byte is the version, and the mask keeps the
    // lower three.
    f->flags = Be32(b.body) & 0xFFFFFF;
    f->fields = b.body + 4;
    f->size = b.size - 4;
    return true;
}

// The track's id, timescale and sample entry; true for a "wvtt" or "stpp" track.
bool ReadTrack(const Box& trak, WebVTTTrackHeader* track) {
    Box tkhd, mdia, mdhd, minf, stbl, stsd;
    FullBox f;
    if (!FindChild(trak.body, trak.size, Tag("tkhd"), &tkhd) || !AsFullBox(tkhd, &f)) return false;
    // Two times come before the id, 64 bits wide in version 1 and 32 bits otherwise, hence 16 or 8
    // bytes to pass over.
    const size_t idAt = f.version == 1 ? 16 : 8;
    if (f.size < idAt + 4) return false;
    track->trackId = Be32(f.fields + idAt);
    if (!FindChild(trak.body, trak.size, Tag("mdia"), &mdia) ||
        !FindChild(mdia.body, mdia.size, Tag("mdhd"), &mdhd) || !AsFullBox(mdhd, &f))
        return false;
    // mdhd opens with the same pair of times, so the timescale sits at the same offsets as the id
    // above.
    const size_t scaleAt = f.version == 1 ? 16 : 8;
    if (f.size < scaleAt + 4) return false;
    track->timescale = Be32(f.fields + scaleAt);
    if (!FindChild(mdia.body, mdia.size, Tag("minf"), &minf) || !FindChild(minf.body, minf.size, Tag("stbl"), &stbl) ||
        !FindChild(stbl.body, stbl.size, Tag("stsd"), &stsd) || !AsFullBox(stsd, &f) || f.size < 4)
        return false;
    Box entry;
    // The first four bytes of stsd's fields are the entry count; the sample entries behind it are
    // boxes themselves. ttml is still false on this return, because a trak that sets it ends the
    // caller's search.
    if (FindChild(f.fields + 4, f.size - 4, Tag("wvtt"), &entry)) return true;
    track->ttml = FindChild(f.fields + 4, f.size - 4, Tag("stpp"), &entry);
    return track->ttml;
}

// A WebVTT timestamp of a time in the track's units.
void AppendTimestamp(std::string* out, uint64_t units, uint32_t timescale) {
    // The product needs more than 64 bits for large times. timescale must not be zero;
    // WebVTTDocumentFromFragments refuses such a header before samples are read. For example,
    // 5445000 units at 90000 are 60500 ms, written as 00:01:00.500.
    unsigned __int128 ms = (unsigned __int128)units * 1000 / timescale;
    // The largest millisecond count that still fits an int64_t as nanoseconds. It also keeps the
    // hours to seven digits, well within the text buffer.
    constexpr unsigned __int128 kMaxMs = (unsigned __int128)INT64_MAX / 1000000;
    if (ms > kMaxMs) ms = kMaxMs;
    const uint64_t t = uint64_t(ms);
    char text[48];
    snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(t / 3600000),
             (unsigned long long)(t / 60000 % 60), (unsigned long long)(t / 1000 % 60), (unsigned long long)(t % 1000));
    out->append(text);
}

// Text of a box on one line (an identifier or settings): line breaks dropped.
std::string OneLine(const Box& b) {
    std::string s;
    for (size_t i = 0; i < b.size; ++i)
        if (b.body[i] != '\n' && b.body[i] != '\r' && b.body[i] != 0) s.push_back(char(b.body[i]));
    return s;
}

// Cue text: carriage returns dropped and no blank line, which would end the cue early.
std::string CueText(const Box& b) {
    std::string s;
    for (size_t i = 0; i < b.size; ++i) {
        const char c = char(b.body[i]);
        if (c == '\r' || c == 0) continue;
        // Skips a line feed that opens the text or follows another. As carriage returns are
        // already gone, "a", CR LF, CR LF, "b" comes out as two adjacent lines.
        if (c == '\n' && (s.empty() || s.back() == '\n')) continue;
        s.push_back(c);
    }
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The cues of one sample, shown from start to end.
void AppendSampleCues(const uint8_t* data, size_t size, uint64_t start, uint64_t end, uint32_t timescale,
                      std::string* out) {
    size_t pos = 0;
    Box cue;
    while (NextBox(data, size, &pos, &cue)) {
        // Other boxes, vtte among them, write nothing, so a time without cues is simply a gap in
        // the document.
        if (cue.type != Tag("vttc")) continue;
        Box id, settings, payload;
        if (!FindChild(cue.body, cue.size, Tag("payl"), &payload)) continue;
        const std::string text = CueText(payload);
        if (text.empty()) continue;
        if (FindChild(cue.body, cue.size, Tag("iden"), &id)) {
            const std::string line = OneLine(id);
            // A line holding the arrow would be taken for the cue's timing line, so such an
            // identifier is left out while the cue itself is kept. The settings below get the same
            // test.
            if (!line.empty() && line.find("-->") == std::string::npos) out->append(line).push_back('\n');
        }
        AppendTimestamp(out, start, timescale);
        out->append(" --> ");
        AppendTimestamp(out, end, timescale);
        if (FindChild(cue.body, cue.size, Tag("sttg"), &settings)) {
            const std::string line = OneLine(settings);
            if (!line.empty() && line.find("-->") == std::string::npos) out->append(" ").append(line);
        }
        out->push_back('\n');
        out->append(text);
        out->append("\n\n");
    }
}

// ns of a time in the track's units, saturating.
int64_t UnitsToNs(uint64_t units, uint32_t timescale) {
    const unsigned __int128 ns = (unsigned __int128)units * 1000000000u / timescale;
    return ns > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(ns);
}

// The cues of a TTML sample shown from start to end (track units), cut to that time.
void AppendTTMLSampleCues(const uint8_t* data, size_t size, uint64_t start, uint64_t end, uint32_t timescale,
                          std::string* out) {
    std::vector<TTMLCue> cues;
    if (!ReadTTMLCues(data, size, &cues) || cues.empty()) return;
    const int64_t from = UnitsToNs(start, timescale);
    // A sample of no duration has no end to cut at, so its cues may run as long as the document
    // says.
    const int64_t to = end > start ? UnitsToNs(end, timescale) : INT64_MAX;
    // Smooth Streaming's documents count from their own sample rather than from the track:
    // one whose cues miss its time altogether but fit its length is taken so.
    int64_t shift = 0;
    const bool misses =
        std::none_of(cues.begin(), cues.end(), [&](const TTMLCue& c) { return c.end > from && c.begin < to; });
    const bool fits = std::all_of(cues.begin(), cues.end(), [&](const TTMLCue& c) { return c.end <= to - from; });
    // For a sample from 10 s to 12 s, a lone cue of 0.5 s to 1.5 s misses the sample's time but
    // fits its 2 s, so it moves to 10.5 s to 11.5 s. At time zero both ways of counting agree and
    // no shift is needed.
    if (from > 0 && misses && fits) shift = from;
    for (TTMLCue& c : cues) {
        // Cuts both ends to the sample and drops a cue left with no time: in a sample from 10 s to
        // 12 s, a cue of 9 s to 11 s becomes 10 s to 11 s.
        c.begin = std::max(c.begin + shift, from);
        c.end = std::min(c.end + shift, to);
        if (c.end > c.begin) AppendWebVTTCue(c, out);
    }
}

// The track's runs of one track fragment; mdat: the payload of the media data box after the
// fragment (where runs without a data offset begin).
void ReadTrackFragment(const Box& moof, const Box& traf, const uint8_t* data, size_t length, const uint8_t* mdat,
                       const WebVTTTrackHeader& header, std::string* out) {
    Box tfhd, tfdt;
    FullBox f;
    if (!FindChild(traf.body, traf.size, Tag("tfhd"), &tfhd) || !AsFullBox(tfhd, &f) || f.size < 4) return;
    // A track id of zero in the header matches every fragment.
    if (header.trackId && Be32(f.fields) != header.trackId) return;
    size_t at = 4;
    // Reads one optional tfhd field if its flag is set and moves at past it. The fields are packed
    // without gaps, so calls must follow their order in the box; false means the box ends too
    // early.
    auto field32 = [&](uint32_t flag, uint32_t* value) {
        if (!(f.flags & flag)) return true;
        if (f.size < at + 4) return false;
        *value = Be32(f.fields + at);
        at += 4;
        return true;
    };
    // Run offsets count from the moof box unless tfhd carries an explicit base, which is taken
    // from the start of data.
    const uint8_t* base = moof.start;
    if (f.flags & 0x1) {
        if (f.size < at + 8) return;
        const uint64_t offset = Be64(f.fields + at);
        at += 8;
        if (offset > length) return;
        base = data + offset;
    }
    // The header's default duration holds unless tfhd overrides it. The description index and the
    // flags are read only to step over them.
    uint32_t descriptionIndex = 0, defaultDuration = header.defaultDuration, defaultSize = 0, defaultFlags = 0;
    if (!field32(0x2, &descriptionIndex) || !field32(0x8, &defaultDuration) || !field32(0x10, &defaultSize) ||
        !field32(0x20, &defaultFlags))
        return;
    // Declared outside the run loop so that it counts on from one run to the next; it starts at
    // zero when tfdt is absent.
    uint64_t time = 0;
    // f is refilled here and field32 reads through it by reference, so tfhd's fields have to be
    // taken before this.
    if (FindChild(traf.body, traf.size, Tag("tfdt"), &tfdt) && AsFullBox(tfdt, &f)) {
        if (f.version == 1 && f.size >= 8) time = Be64(f.fields);
        else if (f.size >= 4) time = Be32(f.fields);
    }
    const uint8_t* end = data + length;
    const uint8_t* next = mdat;  // where a run without a data offset begins
    size_t pos = 0;
    Box trun;
    while (NextBox(traf.body, traf.size, &pos, &trun)) {
        if (trun.type != Tag("trun") || !AsFullBox(trun, &f) || f.size < 4) continue;
        const uint32_t flags = f.flags;
        uint64_t count = Be32(f.fields);
        size_t p = 4;
        const uint8_t* sample = next;
        if (flags & 0x1) {
            if (f.size < p + 4) return;
            // The offset is signed and may point before base. The test compares distances, so no
            // pointer outside data is formed: with base 100 bytes in, -100 is the lowest offset
            // accepted.
            const int64_t offset = int32_t(Be32(f.fields + p));
            p += 4;
            if (offset < data - base || offset > end - base) return;
            sample = base + offset;
        }
        // Steps over the first sample's flags; the comparison with f.size below catches a box too
        // short for them.
        if (flags & 0x4) p += 4;
        // Bytes per sample entry: four for each of duration, size, flags and composition offset
        // present. Flags 0x300 give 8.
        const size_t entry = 4 * ((flags >> 8 & 1) + (flags >> 9 & 1) + (flags >> 10 & 1) + (flags >> 11 & 1));
        if (p > f.size) return;
        if (entry) {
            // The claimed count is cut to the entries the box can hold: 36 bytes of 8-byte entries
            // allow 4.
            if (count > (f.size - p) / entry) count = (f.size - p) / entry;
        } else {
            // Without entries every sample has the default size: no more than the data holds.
            if (!defaultSize || !sample) return;
            const uint64_t fit = uint64_t(end - sample) / defaultSize;
            if (count > fit) count = fit;
        }
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t duration = defaultDuration, size = defaultSize;
            size_t q = p + i * entry;
            if (flags & 0x100) {
                duration = Be32(f.fields + q);
                q += 4;
            }
            // Flags and composition offset are not read; stepping by entry passes over them.
            if (flags & 0x200) size = Be32(f.fields + q);
            if (!sample || size > size_t(end - sample)) return;
            if (header.ttml)
                AppendTTMLSampleCues(sample, size, time, time + duration, header.timescale, out);
            else
                AppendSampleCues(sample, size, time, time + duration, header.timescale, out);
            sample += size;
            time += duration;
        }
        // A following run without an offset of its own continues where this one's samples ended.
        next = sample;
    }
}

}  // namespace

bool LooksLikeIsoBmff(const uint8_t* data, size_t length) {
    if (length < 8) return false;
    const uint32_t type = Be32(data + 4);
    // Only the first box's type is compared; its size is not checked.
    for (uint32_t t : {Tag("ftyp"), Tag("styp"), Tag("moov"), Tag("moof"), Tag("sidx"), Tag("free")})
        if (type == t) return true;
    return false;
}

bool HasMovieFragment(const uint8_t* data, size_t length) {
    Box b;
    return FindChild(data, length, Tag("moof"), &b);
}

bool ReadWebVTTTrackHeader(const uint8_t* data, size_t length, WebVTTTrackHeader* header) {
    Box moov;
    if (!FindChild(data, length, Tag("moov"), &moov)) return false;
    WebVTTTrackHeader track;
    size_t pos = 0;
    Box trak;
    bool found = false;
    // found is tested before NextBox, so the walk stops at the first usable track.
    while (!found && NextBox(moov.body, moov.size, &pos, &trak))
        if (trak.type == Tag("trak")) found = ReadTrack(trak, &track);
    if (!found || !track.timescale) return false;
    Box mvex, trex;
    pos = 0;
    if (FindChild(moov.body, moov.size, Tag("mvex"), &mvex)) {
        while (NextBox(mvex.body, mvex.size, &pos, &trex)) {
            FullBox f;
            // trex holds the track id, a description index and then the default duration, at byte
            // 8, so 12 bytes are needed.
            if (trex.type != Tag("trex") || !AsFullBox(trex, &f) || f.size < 12) continue;
            if (Be32(f.fields) == track.trackId) track.defaultDuration = Be32(f.fields + 8);
        }
    }
    track.present = true;
    *header = track;
    return true;
}

bool WebVTTDocumentFromFragments(const uint8_t* data, size_t length, const WebVTTTrackHeader& header,
                                 std::string* document) {
    if (!header.present || !header.timescale) return false;
    // Replaces what document held. With no cues found the result is still a document, holding the
    // heading alone.
    document->assign("WEBVTT\n\n");
    size_t pos = 0;
    Box box;
    while (NextBox(data, length, &pos, &box)) {
        if (box.type != Tag("moof")) continue;
        // The media data that follows the fragment.
        const uint8_t* mdat = nullptr;
        // A copy of pos, so looking ahead for mdat does not make the outer loop skip boxes.
        size_t after = pos;
        Box b;
        while (!mdat && NextBox(data, length, &after, &b))
            if (b.type == Tag("mdat")) mdat = b.body;
        size_t t = 0;
        Box traf;
        while (NextBox(box.body, box.size, &t, &traf))
            if (traf.type == Tag("traf")) ReadTrackFragment(box, traf, data, length, mdat, header, document);
    }
    return true;
}
