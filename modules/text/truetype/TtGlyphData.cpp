/*
 * Turns the font's tables into limits, programs and decoded glyph points, checking lengths before
 * bytes are read. TtLocateTables has to run first, because the later checks and loans use the tags
 * and lengths it stores in the key; TtReadMaxp follows, since glyph reading relies on its loca
 * format and limits. For a glyph, TtOpenGlyph finds and borrows the byte range and leaves the
 * cursor behind the 10-byte header, and the simple or component readers move that same cursor on.
 * The loan lasts until TtReleaseGlyph, and instruction pointers handed out point into it. A result
 * of 0 is success.
 */
#include "modules/text/truetype/TtGlyphData.h"

#include "modules/text/engine/FontFace.h"

namespace fontengine {

namespace ttglyphdata {
namespace {

// In the order of TtTable, whose values index this array as well as the key's tags and lengths.
constexpr const char* kTags[kTtTableCount] = {"loca", "maxp", "cvt ", "prep", "glyf", "fpgm", "hdmx"};

uint32_t TagOf(const char* t) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

FontTableReader* ReaderOf(FontFace* face, int table) {
    switch (table) {
        case kTtLoca:
            return face->loca;
        case kTtMaxp:
            return face->maxp;
        case kTtCvt:
            return face->cvt;
        case kTtPrep:
            return face->prep;
        case kTtGlyf:
            return face->glyf;
        case kTtFpgm:
            return face->fpgm;
        default:
            return face->hdmx;
    }
}

// A loca entry: the glyph's offset in glyf.
int LocaEntry(TtKey* key, uint32_t index, uint32_t* value) {
    // Short entries hold half the byte offset: 100 stands for byte 200. The callers check the
    // table's length for the index beforehand.
    const uint32_t width = key->longLoca ? 4 : 2;
    const uint8_t* p = key->lend(key->client, key->tag[kTtLoca], index * width, width);
    if (p == nullptr) return ttcode::kLendFailed;
    *value = width == 4 ? LoadU32(p) : LoadU16(p) * 2;
    key->giveBack(key->client, p);
    return 0;
}

// Entries index and index + 1, which every glyph reads, lent at once.
int LocaPair(TtKey* key, uint32_t index, uint32_t* value, uint32_t* next) {
    const uint32_t width = key->longLoca ? 4 : 2;
    const uint8_t* p = key->lend(key->client, key->tag[kTtLoca], index * width, 2 * width);
    if (p == nullptr) return ttcode::kLendFailed;
    *value = width == 4 ? LoadU32(p) : LoadU16(p) * 2;
    *next = width == 4 ? LoadU32(p + 4) : LoadU16(p + 2) * 2;
    key->giveBack(key->client, p);
    return 0;
}

// The order test comes first, since a cursor past the end would turn the difference into a huge
// size_t.
bool Need(const TtGlyphData* d, size_t n) { return d->cursor <= d->end && size_t(d->end - d->cursor) >= n; }

}  // namespace
}  // namespace ttglyphdata

void TtLocateTables(TtKey* key) {
    using namespace ttglyphdata;
    for (int t = 0; t < kTtTableCount; ++t) {
        key->tag[t] = TagOf(kTags[t]);
        FontTableReader* reader = ReaderOf(key->face, t);
        key->length[t] = reader != nullptr ? reader->Length(reader) : 0;
    }
}

int TtReadMaxp(TtKey* key) {
    EngineStatus status = 0;
    key->unitsPerEm = GetUnitsPerEm(&status, key->face);
    if (key->unitsPerEm < 16 || key->unitsPerEm > 16384) return ttcode::kBadUnitsPerEm;
    key->integerPpem = (key->face->headFlags & 8) != 0;
    key->longLoca = GetIndexToLocFormat(&status, key->face) == 1;
    const LineMetrics lm = GetLineMetrics(&status, key->face);
    if (status != 0) return StatusKindOf(status);
    key->ascender = int16_t(lm.ascender);
    key->descender = int16_t(lm.descender);
    // Four version bytes and 14 fields of two bytes make 32; the 6-byte table of version 0.5 is
    // refused here.
    if (key->length[kTtMaxp] < 32) return ttcode::kTableShort;
    const uint8_t* p = key->lend(key->client, key->tag[kTtMaxp], 0, 32);
    if (p == nullptr) return ttcode::kLendFailed;
    TtMaxp& m = key->maxp;
    m.version = LoadU32(p);
    // Must keep the table's field order, since field i is read from byte 4 + 2i: maxStorage, at
    // index 7, comes from byte 18.
    uint16_t* fields[] = {&m.numGlyphs,
                          &m.maxPoints,
                          &m.maxContours,
                          &m.maxCompositePoints,
                          &m.maxCompositeContours,
                          &m.maxZones,
                          &m.maxTwilightPoints,
                          &m.maxStorage,
                          &m.maxFunctionDefs,
                          &m.maxInstructionDefs,
                          &m.maxStackElements,
                          &m.maxSizeOfInstructions,
                          &m.maxComponentElements,
                          &m.maxComponentDepth};
    for (int i = 0; i < 14; ++i) *fields[i] = uint16_t(LoadU16(p + 4 + 2 * i));
    key->giveBack(key->client, p);
    return 0;
}

int TtLoadPrograms(TtKey* key) {
    const TtFontAreaLayout& f = key->fontLayout;
    const struct {
        int table;
        uint32_t offset, length;
    } programs[2] = {{kTtFpgm, f.fontProgram, f.fontProgramLength},
                     {kTtPrep, f.controlValueProgram, f.controlValueProgramLength}};
    for (const auto& p : programs) {
        if (p.length == 0) continue;
        const uint8_t* bytes = key->lend(key->client, key->tag[p.table], 0, p.length);
        if (bytes == nullptr) return ttcode::kLendFailed;
        CopyBytesChecked(key->fontArea + p.offset, p.length, bytes, p.length);
        key->giveBack(key->client, bytes);
    }
    return 0;
}

int TtReadCvt(TtKey* key, int32_t* cvt, uint32_t count) {
    if (count == 0) return 0;
    const uint8_t* bytes = key->lend(key->client, key->tag[kTtCvt], 0, count * 2);
    if (bytes == nullptr) return ttcode::kLendFailed;
    // Control values are signed: 0xFFCE becomes -50.
    for (uint32_t i = 0; i < count; ++i) cvt[i] = int16_t(LoadU16(bytes + 2 * i));
    key->giveBack(key->client, bytes);
    return 0;
}

int TtLocateGlyph(TtKey* key, uint32_t glyph, uint32_t* offset, uint32_t* length) {
    using namespace ttglyphdata;
    const uint32_t glyfLength = key->length[kTtGlyf];
    uint32_t next = 0;
    if (key->longLoca) {
        // Entries glyph and glyph + 1 end at byte 4 * glyph + 8; the 64-bit sum keeps a large
        // index from wrapping past the test.
        if (uint64_t(key->length[kTtLoca]) < uint64_t(glyph) * 4 + 8) return ttcode::kTableShort;
        if (int e = LocaPair(key, glyph, offset, &next)) return e;
        if (next < *offset) {
            // Out of order: the next larger entry, or the end of glyf.
            next = glyfLength;
            // Starts at glyph + 2 because the entry before it is already known to be lower.
            // Offsets 500, 300, 900 give a length of 400; with no larger entry the glyph runs to
            // the end of glyf.
            for (uint32_t g = glyph + 2; g <= key->maxp.numGlyphs; ++g) {
                if (uint64_t(key->length[kTtLoca]) < uint64_t(g) * 4 + 4) return ttcode::kTableShort;
                uint32_t candidate = 0;
                if (int e = LocaEntry(key, g, &candidate)) return e;
                if (candidate > *offset) {
                    next = candidate;
                    break;
                }
            }
            if (*offset >= glyfLength) next = *offset;
        }
        // With long offsets, a start at or past the end of glyf means an empty glyph, not an
        // error.
        if (*offset >= glyfLength) {
            *length = 0;
            return 0;
        }
        if (next > glyfLength || next < *offset) next = glyfLength;
        *length = next - *offset;
        return 0;
    }
    // Short offsets are not clipped to glyf; a range that runs past it is caught in TtOpenGlyph.
    if (uint64_t(key->length[kTtLoca]) < uint64_t(glyph) * 2 + 4) return ttcode::kTableShort;
    if (int e = LocaPair(key, glyph, offset, &next)) return e;
    // A following entry below this one gives no valid range.
    if (next < *offset) return ttcode::kTableShort;
    *length = next - *offset;
    return 0;
}

int TtOpenGlyph(TtKey* key, uint32_t glyph, TtGlyphData* data, bool* isComposite, bool* hasOutline,
                int32_t* contourCount, TtBounds* bounds) {
    *data = TtGlyphData{};
    *isComposite = false;
    *hasOutline = false;
    *contourCount = 1;
    *bounds = TtBounds{0, 0, 0, 0};
    uint32_t offset = 0, length = 0;
    if (int e = TtLocateGlyph(key, glyph, &offset, &length)) return e;
    // Success without a loan: data stays null, hasOutline false and contourCount 1, which
    // TtReadSimpleGlyph turns into a single point.
    if (length == 0) return 0;
    if (length < 10) return ttcode::kTruncated;
    if (key->length[kTtGlyf] == 0 || uint64_t(offset) + length > key->length[kTtGlyf]) return ttcode::kTableShort;
    const uint8_t* p = key->lend(key->client, key->tag[kTtGlyf], offset, length);
    if (p == nullptr) return ttcode::kLendFailed;
    // From here the loan is recorded in data, so the caller must call TtReleaseGlyph even when a
    // later check returns an error.
    data->start = p;
    data->cursor = p + 10;
    data->end = p + length;
    // A count of -1 marks a composite. Zero with nothing but the 10 header bytes is an empty
    // glyph, while zero with more data goes on as an outline and is refused by TtReadSimpleGlyph.
    const int32_t n = LoadS16(p);
    if (n < -1) return ttcode::kBadContourCount;
    if (n == -1) {
        *isComposite = true;
        *contourCount = 0;
    } else if (n == 0 && length == 10) {
        *contourCount = 1;
    } else {
        *contourCount = n;
        *hasOutline = true;
    }
    *bounds =
        TtBounds{int16_t(LoadS16(p + 2)), int16_t(LoadS16(p + 4)), int16_t(LoadS16(p + 6)), int16_t(LoadS16(p + 8))};
    if (bounds->xMax < bounds->xMin || bounds->yMax < bounds->yMin) return ttcode::kBadBounds;
    return 0;
}

void TtReleaseGlyph(TtKey* key, TtGlyphData* data) {
    // A null start makes a second release, or one after an empty glyph, do nothing.
    if (data->start != nullptr) key->giveBack(key->client, data->start);
    data->start = data->cursor = nullptr;
}

// Among the hot code: read for every glyph drawn, its point loops were 2-4% of unhinted pages
// slower wherever the link order of the files around it happened to place it.
__attribute__((hot)) int TtReadSimpleGlyph(TtKey* key, TtGlyphData* d, bool hasOutline, int32_t contourCount, TtOutline* out,
                      uint32_t* instructionLength, const uint8_t** instructionBytes) {
    using namespace ttglyphdata;
    const TtMaxp& m = key->maxp;
    *instructionLength = 0;
    const uint32_t base = out->points;
    // An empty glyph still adds one on-curve point at the origin as its own contour, because the
    // units loader rejects a component that brought no points.
    if (!hasOutline) {
        if (out->points + 1 > out->pointCapacity || out->contours + 1 > out->contourCapacity) return ttcode::kBadPoints;
        out->xs[base] = out->ys[base] = 0;
        out->onCurve[base] = 1;
        out->ends[out->contours++] = int32_t(base);
        out->points += 1;
        return 0;
    }
    if (contourCount < 1 || contourCount > m.maxContours) return ttcode::kTooManyContours;
    if (!Need(d, size_t(contourCount) * 2 + 2)) return ttcode::kTruncated;
    const uint8_t* endPoints = d->cursor;
    d->cursor += size_t(contourCount) * 2;
    const uint32_t instructions = LoadU16(d->cursor);
    d->cursor += 2;
    if (!Need(d, instructions)) return ttcode::kTruncated;
    *instructionLength = instructions;
    if (instructionBytes != nullptr) *instructionBytes = d->cursor;
    d->cursor += instructions;
    // The outline may already hold other components, so the totals are tested against the larger
    // of the simple and composite limits.
    const uint32_t maxContours = m.maxContours > m.maxCompositeContours ? m.maxContours : m.maxCompositeContours;
    if (out->contours + uint32_t(contourCount) > maxContours ||
        out->contours + uint32_t(contourCount) > out->contourCapacity)
        return ttcode::kTooManyContours;
    // Starting at -1 lets the first contour end at point 0. Each later end must be greater, so
    // every contour has a point and the last end gives the point count.
    int32_t previous = -1;
    for (int32_t c = 0; c < contourCount; ++c) {
        const int32_t end = int32_t(LoadU16(endPoints + 2 * c));
        if (end <= previous) return ttcode::kBadPoints;
        if (c + 1 < contourCount && end >= m.maxPoints) return ttcode::kBadPoints;
        previous = end;
    }
    const uint32_t count = uint32_t(previous) + 1;
    const uint32_t maxPoints = m.maxPoints > m.maxCompositePoints ? m.maxPoints : m.maxCompositePoints;
    if (out->points + count > maxPoints || out->points + count > out->pointCapacity) return ttcode::kBadPoints;
    // Flags, with repeats, then the coordinates: read through a local cursor, which the
    // stores of what is read cannot change (through d they could, as far as the compiler knows).
    if (d->cursor > d->end) return ttcode::kTruncated;
    const uint8_t* at = d->cursor;
    const uint8_t* const end = d->end;
    // The full flag bytes sit in the onCurve array while both coordinate passes read them; they
    // are cut down to bit 0, the on-curve bit, after that.
    uint8_t* flags = out->onCurve + base;
    for (uint32_t i = 0; i < count;) {
        if (at == end) return ttcode::kTruncated;
        const uint8_t f = *at++;
        flags[i++] = f;
        if ((f & 8) != 0) {
            if (i == count) return ttcode::kBadPoints;
            if (at == end) return ttcode::kTruncated;
            const uint32_t repeat = *at++;
            // The repeat count excludes the flag itself: with 5 points, a first flag repeated 3
            // times fills points 0 to 3 and leaves one.
            if (repeat > count - i) return ttcode::kTruncated;
            for (uint32_t r = 0; r < repeat; ++r) flags[i++] = f;
        }
    }
    // With the short bit set one byte follows and the same bit is its sign: from 100, a byte of 30
    // without the same bit gives 70. With the short bit clear, the same bit means no bytes and an
    // unchanged value; otherwise a signed 16-bit delta follows. The running value is kept in 16
    // bits, so it wraps.
    auto coordinates = [&](int32_t* values, uint8_t shortBit, uint8_t sameBit) {
        uint16_t v = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t f = flags[i];
            if ((f & shortBit) != 0) {
                if (at == end) return ttcode::kTruncated;
                const uint8_t delta = *at++;
                v = uint16_t((f & sameBit) != 0 ? v + delta : v - delta);
            } else if ((f & sameBit) == 0) {
                if (end - at < 2) return ttcode::kTruncated;
                v = uint16_t(v + LoadU16(at));
                at += 2;
            }
            values[base + i] = int16_t(v);
        }
        return 0;
    };
    if (int e = coordinates(out->xs, 2, 16)) return e;
    if (int e = coordinates(out->ys, 4, 32)) return e;
    d->cursor = at;
    for (uint32_t i = 0; i < count; ++i) flags[i] &= 1;
    // Contour ends become indices into the whole outline: base 10 and end 3 give 13. The counts
    // rise only after decoding has succeeded, so a failed read leaves points and contours as they
    // were.
    for (int32_t c = 0; c < contourCount; ++c) out->ends[out->contours++] = int32_t(base + LoadU16(endPoints + 2 * c));
    out->points += count;
    return 0;
}

int TtReadComponent(TtGlyphData* d, TtComponent* out) {
    using ttglyphdata::Need;
    if (!Need(d, 4)) return ttcode::kTruncated;
    const uint32_t flags = LoadU16(d->cursor);
    const size_t argBytes = (flags & 1) != 0 ? 4 : 2;
    const size_t scaleBytes = (flags & 0x80) != 0 ? 8 : (flags & 0x40) != 0 ? 4 : (flags & 8) != 0 ? 2 : 0;
    // Rounded down to even: 7 bytes left count as 6, just enough for a component with byte
    // arguments and no scale.
    const size_t remaining = d->cursor <= d->end ? size_t(d->end - d->cursor) & ~size_t(1) : 0;
    if (remaining < 4 + argBytes + scaleBytes) return ttcode::kTruncated;
    out->glyphIndex = uint16_t(LoadU16(d->cursor + 2));
    d->cursor += 4;
    out->argsAreXY = (flags & 2) != 0;
    out->roundXY = (flags & 4) != 0;
    out->isLast = (flags & 0x20) == 0;
    out->hasInstructions = (flags & 0x100) != 0;
    out->useMyMetrics = (flags & 0x200) != 0;
    // With neither flag set scaledOffset keeps the value it came with, so the caller must set a
    // default first; 0x1000 wins when both are set.
    if ((flags & 0x1000) != 0)
        out->scaledOffset = false;
    else if ((flags & 0x800) != 0)
        out->scaledOffset = true;
    int32_t a1, a2;
    if (argBytes == 4) {
        a1 = out->argsAreXY ? LoadS16(d->cursor) : int32_t(LoadU16(d->cursor));
        a2 = out->argsAreXY ? LoadS16(d->cursor + 2) : int32_t(LoadU16(d->cursor + 2));
    } else {
        // Offsets are signed and point numbers are not: byte 0xFE is -2 as an offset and 254 as a
        // point.
        a1 = out->argsAreXY ? int8_t(d->cursor[0]) : d->cursor[0];
        a2 = out->argsAreXY ? int8_t(d->cursor[1]) : d->cursor[1];
    }
    d->cursor += argBytes;
    out->dx = out->dy = 0;
    out->point1 = out->point2 = 0;
    if (out->argsAreXY) {
        out->dx = int16_t(a1);
        out->dy = int16_t(a2);
    } else {
        out->point1 = uint16_t(a1);
        out->point2 = uint16_t(a2);
    }
    out->matrix[0][0] = out->matrix[1][1] = 0x10000;
    out->matrix[0][1] = out->matrix[1][0] = 0;
    // Goes from 2.14 to 16.16: 0x4000, which is 1.0, becomes 0x10000.
    auto f2dot14 = [&](size_t at) { return LoadS16(d->cursor + at) * 4; };
    if ((flags & 0x80) != 0) {
        out->matrix[0][0] = f2dot14(0);
        out->matrix[0][1] = f2dot14(2);
        out->matrix[1][0] = f2dot14(4);
        out->matrix[1][1] = f2dot14(6);
    } else if ((flags & 0x40) != 0) {
        out->matrix[0][0] = f2dot14(0);
        out->matrix[1][1] = f2dot14(2);
    } else if ((flags & 8) != 0) {
        out->matrix[0][0] = out->matrix[1][1] = f2dot14(0);
    }
    d->cursor += scaleBytes;
    out->hasScale = scaleBytes != 0;
    return d->cursor > d->end ? ttcode::kTruncated : 0;
}

// The cursor must stand behind the last component's record. The pointer returned lies in the
// borrowed bytes, so it must not be used after TtReleaseGlyph; a length of 0 still gives a pointer
// that is not null.
int TtReadComponentInstructions(TtGlyphData* d, const uint8_t** instructions, uint32_t* length) {
    using ttglyphdata::Need;
    *instructions = nullptr;
    *length = 0;
    if (!Need(d, 2)) return ttcode::kTruncated;
    const uint32_t n = LoadU16(d->cursor);
    d->cursor += 2;
    if (!Need(d, n)) return ttcode::kTruncated;
    *instructions = d->cursor;
    *length = n;
    d->cursor += n;
    return 0;
}

}  // namespace fontengine
