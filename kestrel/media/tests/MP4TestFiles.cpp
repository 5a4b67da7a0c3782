/*
 * Builds MP4 files in memory as plain byte vectors, working from the inside out. The integer
 * writers emit big-endian bytes, Cat joins the pieces and Box wraps a finished payload, so a size
 * is always known before its header is written. Trak turns one TrackSpec into a track's boxes, and
 * Movie lays out the file and tells each track where its samples begin. The functions share no
 * mutable state.
 */
#include "kestrel/media/tests/MP4TestFiles.h"

#include <utility>

namespace mp4test {

// Only the low 16 bits survive; higher bits are dropped silently.
Bytes U16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes U64(uint64_t v) { return Cat({U32(uint32_t(v >> 32)), U32(uint32_t(v))}); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The size field counts its own four bytes and the four of the type, so a 4-byte payload gives 12
// and an empty one 8. `type` must have at least four readable characters.
Bytes Box(const char* type, const Bytes& payload) {
    return Cat({U32(uint32_t(payload.size() + 8)), Text(std::string(type, 4)), payload});
}

Bytes XmpBox(const std::string& packet) {
    static const Bytes kId = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                              0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
    return Box("uuid", Cat({kId, Text(packet)}));
}

Bytes FullBox(const char* type, uint8_t version, const Bytes& payload) {
    return Box(type, Cat({Bytes{version, 0, 0, 0}, payload}));
}

// The fixed fields take 78 bytes, so with the box header the children start at byte 86. 0x480000
// is 72 dpi in 16.16 fixed point.
Bytes VisualEntry(const char* format, uint16_t width, uint16_t height, const Bytes& children, uint16_t frames) {
    return Box(format, Cat({Bytes(6, 0), U16(1), Bytes(16, 0), U16(width), U16(height), U32(0x480000), U32(0x480000),
                            U32(0), U16(frames), Bytes(32, 0), U16(24), U16(0xFFFF), children}));
}

Bytes AvcC(uint8_t version, uint8_t profile, uint8_t level) {
    // One tiny parameter set of each kind: enough for the reader, which reads only the head.
    return Box("avcC", Bytes{version, profile, 0, level, 0xFF, 0xE1, 0, 2, 0x67, profile, 1, 0, 2, 0x68, 0xCE});
}

// The rate is stored as 16.16 fixed point, so it must be below 65536 to survive the shift.
Bytes AudioEntry(const char* format, uint16_t channels, uint32_t rate, const Bytes& children) {
    return Box(format, Cat({Bytes(6, 0), U16(1), U16(0), Bytes(6, 0), U16(channels), U16(16), Bytes(4, 0),
                            U32(rate << 16), children}));
}

// Descriptors nest, so each length is taken from the finished inner one: a 2-byte `asc` gives
// lengths 2, 17 and 22. Each length is a single byte whose top bit would mean continuation, which
// limits `asc` to 107 bytes.
Bytes Esds(const Bytes& asc) {
    const Bytes specific = Cat({Bytes{5, uint8_t(asc.size())}, asc});
    const Bytes config = Cat({Bytes{4, uint8_t(13 + specific.size()), 0x40, 0x15, 0, 0, 0}, U32(0), U32(0), specific});
    const Bytes es = Cat({Bytes{3, uint8_t(3 + config.size()), 0, 1, 0}, config});
    return FullBox("esds", 0, es);
}

Bytes TextEntry() {
    // The 5 is the length of the name and must change with it; the leading 1 is the font id that
    // the style record below refers to.
    const Bytes font = Cat({U16(1), Bytes{5}, Text("Serif")});
    return Box("tx3g", Cat({Bytes(6, 0), U16(1), U32(0x20000000), Bytes{1, 0xFF}, U32(0x000000FF), U16(0), U16(0),
                            U16(60), U16(400), U16(0), U16(0), U16(1), Bytes{1, 18}, U32(0xFFFFFFFF),
                            Box("ftab", Cat({U16(1), font}))}));
}

Bytes Stss(std::initializer_list<uint32_t> numbers) {
    Bytes body = U32(uint32_t(numbers.size()));
    for (uint32_t n : numbers) body = Cat({body, U32(n)});
    return FullBox("stss", 0, body);
}

namespace {

Bytes Trak(const TrackSpec& t, uint32_t chunkOffset) {
    Bytes matrix;
    const std::vector<int32_t> identity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    // A given matrix is written entry by entry without a count check; it needs nine values, or the
    // header fields after it shift.
    for (int32_t m : t.matrix.empty() ? identity : t.matrix) matrix = Cat({matrix, U32(uint32_t(m))});
    const Bytes tkhd = FullBox("tkhd", 0,
                               Cat({U32(0), U32(0), U32(1), U32(0), U32(0), Bytes(8, 0), U16(0), U16(0), U16(0), U16(0),
                                    matrix, U32(0), U32(0)}));
    const uint32_t count = uint32_t(t.sizes.size());
    const Bytes mdhd =
        FullBox("mdhd", 0, Cat({U32(0), U32(0), U32(t.timescale), U32(count * t.delta), U16(0x15C7), U16(0)}));
    // The leading zero says that the samples have no common size, so a list of sizes follows.
    Bytes sizes = Cat({U32(0), U32(count)});
    for (uint32_t s : t.sizes) sizes = Cat({sizes, U32(s)});
    const Bytes stbl = Box(
        "stbl",
        Cat({FullBox("stsd", 0, Cat({U32(t.entryCount), t.entry})), t.stts.empty() ? FullBox("stts", 0, Cat({U32(1), U32(count), U32(t.delta)})) : t.stts,
             t.stsc.empty() ? FullBox("stsc", 0, Cat({U32(1), U32(1), U32(count), U32(1)})) : t.stsc,
             t.withoutSizes ? Bytes() : FullBox("stsz", 0, sizes), FullBox("stco", 0, Cat({U32(1), U32(chunkOffset)})),
             t.tables}));
    return Box("trak", Cat({tkhd, Box("mdia", Cat({mdhd, Box("minf", stbl)}))}));
}

}  // namespace

TrackSpec Avc(std::vector<uint32_t> sizes) {
    TrackSpec t;
    t.entry = VisualEntry("avc1", 64, 48, AvcC());
    t.sizes = std::move(sizes);
    return t;
}

TrackSpec OfUniformSamples(TrackSpec t, uint32_t count) {
    t.sizes = {1};
    // Trak then omits its own stsz box, leaving the one in `tables` as the only one.
    t.withoutSizes = true;
    t.tables = FullBox("stsz", 0, Cat({U32(1), U32(0)}));
    t.stsc = FullBox("stsc", 0, Cat({U32(1), U32(1), U32(count), U32(1)}));
    return t;
}

Bytes Movie(const std::vector<TrackSpec>& tracks, const Bytes& movieExtra, const Bytes& beforeTracks,
            uint32_t movieTimescale) {
    const Bytes ftyp = Box("ftyp", Cat({Text("isom"), U32(0x200), Text("isom")}));
    uint32_t total = 0;
    for (const TrackSpec& t : tracks)
        for (uint32_t s : t.sizes) total += s;
    const Bytes mdat = Box("mdat", Bytes(total, 0));
    Bytes matrix;
    for (int32_t m : {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) matrix = Cat({matrix, U32(uint32_t(m))});
    Bytes moov = Cat({FullBox("mvhd", 0,
                              Cat({U32(0), U32(0), U32(movieTimescale), U32(0), U32(0x10000), U16(0x100), Bytes(10, 0),
                                   matrix, Bytes(24, 0), U32(uint32_t(tracks.size() + 1))})),
                      beforeTracks});
    // Chunk offsets count from the start of the file: 20 bytes of ftyp plus the 8-byte mdat header
    // put the first sample at 28. With sizes 10, 11 and 12, the next track starts at 61. Putting
    // anything before mdat would require changing this sum.
    uint32_t offset = uint32_t(ftyp.size() + 8);
    for (const TrackSpec& t : tracks) {
        moov = Cat({moov, Trak(t, offset)});
        for (uint32_t s : t.sizes) offset += s;
    }
    return Cat({ftyp, mdat, Box("moov", Cat({moov, movieExtra}))});
}

}  // namespace mp4test
