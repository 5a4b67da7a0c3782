// The built-in fallback font: one CFF glyph, the notdef box, drawn when no other font has a
// glyph. Its tables are written here from their field values once, on first use.
#include "modules/text/engine/FontSources.h"

#include <vector>

namespace fontengine {

namespace builtinfont {
namespace {

constexpr int kUnitsPerEm = 1000;
constexpr int kAdvanceWidth = 500;
constexpr int kBoxTop = 700;
constexpr int kAscender = 678;
constexpr int kDescender = -322;
constexpr int kLineGap = 200;

struct Bytes {
    std::vector<uint8_t> v;
    void U8(int x) { v.push_back(uint8_t(x)); }
    void U16(int x) {
        U8(x >> 8);
        U8(x);
    }
    void U32(uint32_t x) {
        U16(int(x >> 16));
        U16(int(x & 0xFFFF));
    }
    void Tag(const char* t) {
        for (int i = 0; i < 4; ++i) U8(t[i]);
    }
    void Append(const Bytes& b) { v.insert(v.end(), b.v.begin(), b.v.end()); }
    void Zeros(int n) {
        for (int i = 0; i < n; ++i) U8(0);
    }
};

// A Type 2 charstring or DICT integer operand.
void CffNumber(Bytes& b, int n) {
    if (n >= -107 && n <= 107) {
        b.U8(n + 139);
    } else if (n >= 108 && n <= 1131) {
        b.U8((n - 108) / 256 + 247);
        b.U8((n - 108) % 256);
    } else if (n >= -1131 && n <= -108) {
        b.U8((-n - 108) / 256 + 251);
        b.U8((-n - 108) % 256);
    } else {
        b.U8(28);
        b.U16(n);
    }
}

// A DICT operand of fixed width, so that offsets can be written before they are known.
void CffLongInt(Bytes& b, int n) {
    b.U8(29);
    b.U32(uint32_t(n));
}

// An INDEX with 1-byte offsets.
Bytes CffIndex(const std::vector<Bytes>& items) {
    Bytes b;
    b.U16(int(items.size()));
    if (items.empty()) return b;
    b.U8(1);
    int offset = 1;
    b.U8(offset);
    for (const Bytes& item : items) {
        offset += int(item.v.size());
        b.U8(offset);
    }
    for (const Bytes& item : items) b.Append(item);
    return b;
}

Bytes MakeCff() {
    // The box and its counter: 0,0-500,700 outside, 50,50-450,650 inside, opposite windings.
    Bytes glyph;
    CffNumber(glyph, 0);
    CffNumber(glyph, 0);
    glyph.U8(21);  // rmoveto
    CffNumber(glyph, kAdvanceWidth);
    CffNumber(glyph, kBoxTop);
    CffNumber(glyph, -kAdvanceWidth);
    glyph.U8(6);  // hlineto: h v h
    CffNumber(glyph, 50);
    CffNumber(glyph, 50 - kBoxTop);
    glyph.U8(21);  // rmoveto
    CffNumber(glyph, kBoxTop - 100);
    CffNumber(glyph, kAdvanceWidth - 100);
    CffNumber(glyph, 100 - kBoxTop);
    glyph.U8(7);   // vlineto: v h v
    glyph.U8(14);  // endchar

    Bytes privateDict;
    CffNumber(privateDict, kAdvanceWidth);
    privateDict.U8(20);  // defaultWidthX

    Bytes name;
    for (const char* c = "NotDef"; *c != 0; ++c) name.U8(*c);

    // The Top DICT's offsets are fixed-width, so its size is known before they are.
    auto topDict = [&](int charStrings, int privateOffset) {
        Bytes d;
        CffNumber(d, 0);
        CffNumber(d, 0);
        CffNumber(d, kAdvanceWidth);
        CffNumber(d, kBoxTop);
        d.U8(5);  // FontBBox
        CffLongInt(d, charStrings);
        d.U8(17);  // CharStrings
        CffLongInt(d, int(privateDict.v.size()));
        CffLongInt(d, privateOffset);
        d.U8(18);  // Private
        return d;
    };
    Bytes header;
    header.U8(1);
    header.U8(0);
    header.U8(4);
    header.U8(1);
    const Bytes names = CffIndex({name});
    const Bytes strings = CffIndex({});
    const Bytes globalSubrs = CffIndex({});
    const Bytes charStrings = CffIndex({glyph});
    const int topSize = int(CffIndex({topDict(0, 0)}).v.size());
    const int charStringsAt =
        int(header.v.size() + names.v.size()) + topSize + int(strings.v.size() + globalSubrs.v.size());
    const int privateAt = charStringsAt + int(charStrings.v.size());

    Bytes cff;
    cff.Append(header);
    cff.Append(names);
    cff.Append(CffIndex({topDict(charStringsAt, privateAt)}));
    cff.Append(strings);
    cff.Append(globalSubrs);
    cff.Append(charStrings);
    cff.Append(privateDict);
    return cff;
}

Bytes MakeOs2() {
    Bytes b;
    b.U16(4);              // version
    b.U16(kAdvanceWidth);  // xAvgCharWidth
    b.U16(400);            // usWeightClass
    b.U16(5);              // usWidthClass
    b.U16(0);              // fsType
    b.U16(650);
    b.U16(600);
    b.U16(0);
    b.U16(75);  // subscript x size, y size, x offset, y offset
    b.U16(650);
    b.U16(600);
    b.U16(0);
    b.U16(350);         // superscript
    b.U16(50);          // yStrikeoutSize
    b.U16(260);         // yStrikeoutPosition
    b.U16(0);           // sFamilyClass
    b.Zeros(10);        // PANOSE
    b.Zeros(16);        // ulUnicodeRange1-4
    b.Tag("NONE");      // achVendID
    b.U16(0x40);        // fsSelection: regular
    b.U16(0xFFFF);      // usFirstCharIndex
    b.U16(0xFFFF);      // usLastCharIndex
    b.U16(kAscender);   // sTypoAscender
    b.U16(kDescender);  // sTypoDescender
    b.U16(kLineGap);    // sTypoLineGap
    b.U16(kBoxTop);     // usWinAscent
    b.U16(0);           // usWinDescent
    b.Zeros(8);         // ulCodePageRange1-2
    b.U16(395);         // sxHeight
    b.U16(615);         // sCapHeight
    b.U16(0);           // usDefaultChar
    b.U16(0);           // usBreakChar
    b.U16(1);           // usMaxContext
    return b;
}

Bytes MakeVorg() {
    Bytes b;
    b.U16(1);
    b.U16(0);
    b.U16(kBoxTop);  // defaultVertOriginY
    b.U16(0);        // numVertOriginYMetrics
    return b;
}

// A format 4 map whose only segment, 0xFFFF, maps to glyph 0: no character has a glyph.
Bytes MakeCmap() {
    Bytes b;
    b.U16(0);
    b.U16(1);
    b.U16(3);
    b.U16(1);
    b.U32(12);
    b.U16(4);   // format
    b.U16(24);  // length
    b.U16(0);   // language
    b.U16(2);   // segCountX2
    b.U16(2);   // searchRange
    b.U16(0);   // entrySelector
    b.U16(0);   // rangeShift
    b.U16(0xFFFF);
    b.U16(0);
    b.U16(0xFFFF);
    b.U16(1);
    b.U16(0);
    return b;
}

Bytes MakeHead() {
    Bytes b;
    b.U32(0x00010000);
    b.U32(0x00010000);  // fontRevision
    b.U32(0);           // checkSumAdjustment, set once the font is whole
    b.U32(0x5F0F3CF5);  // magicNumber
    b.U16(0x000B);      // flags
    b.U16(kUnitsPerEm);
    b.Zeros(16);  // created, modified
    b.U16(0);
    b.U16(0);
    b.U16(kAdvanceWidth);
    b.U16(kBoxTop);
    b.U16(0);  // macStyle
    b.U16(8);  // lowestRecPPEM
    b.U16(2);  // fontDirectionHint
    b.U16(0);  // indexToLocFormat
    b.U16(0);  // glyphDataFormat
    return b;
}

Bytes MakeHorizontalHeader(bool vertical) {
    Bytes b;
    b.U32(vertical ? 0x00011000 : 0x00010000);
    if (vertical) {
        b.U16(kAdvanceWidth / 2);  // vertTypoAscender
        b.U16(-kAdvanceWidth / 2);
        b.U16(0);
        b.U16(kBoxTop);  // advanceHeightMax
    } else {
        b.U16(kAscender);
        b.U16(kDescender);
        b.U16(kLineGap);
        b.U16(kAdvanceWidth);  // advanceWidthMax
    }
    b.U16(0);  // min side bearings
    b.U16(0);
    b.U16(vertical ? kBoxTop : kAdvanceWidth);  // extent
    b.U16(1);                                   // caret slope
    b.U16(0);
    b.U16(0);
    b.Zeros(8);
    b.U16(0);  // metricDataFormat
    b.U16(1);  // numberOfMetrics
    return b;
}

Bytes MakeMetrics(int advance) {
    Bytes b;
    b.U16(advance);
    b.U16(0);
    return b;
}

Bytes MakeMaxp() {
    Bytes b;
    b.U32(0x00005000);
    b.U16(1);
    return b;
}

Bytes MakePost() {
    Bytes b;
    b.U32(0x00030000);
    b.U32(0);    // italicAngle
    b.U16(-75);  // underlinePosition
    b.U16(50);   // underlineThickness
    b.U32(0);    // isFixedPitch
    b.Zeros(16);
    return b;
}

uint32_t Checksum(const std::vector<uint8_t>& v, size_t start, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < length ? v[start + i + k] : 0);
        sum += word;
    }
    return sum;
}

std::vector<uint8_t> MakeFont() {
    struct Table {
        const char* tag;
        Bytes bytes;
    };
    // Directory order: tags ascending.
    std::vector<Table> tables = {
        {"CFF ", MakeCff()},
        {"OS/2", MakeOs2()},
        {"VORG", MakeVorg()},
        {"cmap", MakeCmap()},
        {"head", MakeHead()},
        {"hhea", MakeHorizontalHeader(false)},
        {"hmtx", MakeMetrics(kAdvanceWidth)},
        {"maxp", MakeMaxp()},
        {"post", MakePost()},
        {"vhea", MakeHorizontalHeader(true)},
        {"vmtx", MakeMetrics(kBoxTop)},
    };
    const int count = int(tables.size());
    int power = 1, log = 0;
    while (power * 2 <= count) power *= 2, ++log;
    Bytes font;
    font.Tag("OTTO");
    font.U16(count);
    font.U16(power * 16);
    font.U16(log);
    font.U16(count * 16 - power * 16);
    size_t offset = 12 + 16 * size_t(count);
    std::vector<size_t> offsets;
    for (const Table& t : tables) {
        offsets.push_back(offset);
        offset += (t.bytes.v.size() + 3) & ~size_t(3);
    }
    for (int i = 0; i < count; ++i) {
        font.Tag(tables[i].tag);
        font.U32(0);  // checksum, below
        font.U32(uint32_t(offsets[i]));
        font.U32(uint32_t(tables[i].bytes.v.size()));
    }
    size_t headAt = 0;
    for (int i = 0; i < count; ++i) {
        if (tables[i].tag[0] == 'h' && tables[i].tag[1] == 'e') headAt = offsets[i];
        font.Append(tables[i].bytes);
        while (font.v.size() % 4 != 0) font.U8(0);
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t sum = Checksum(font.v, offsets[i], tables[i].bytes.v.size());
        for (int k = 0; k < 4; ++k) font.v[12 + 16 * size_t(i) + 4 + size_t(k)] = uint8_t(sum >> (24 - 8 * k));
    }
    const uint32_t adjustment = 0xB1B0AFBAu - Checksum(font.v, 0, font.v.size());
    for (int k = 0; k < 4; ++k) font.v[headAt + 8 + size_t(k)] = uint8_t(adjustment >> (24 - 8 * k));
    return font.v;
}

}  // namespace
}  // namespace builtinfont

const uint8_t* BuiltinFontBytes(size_t* size) {
    static const std::vector<uint8_t> font = builtinfont::MakeFont();
    if (size != nullptr) *size = font.size();
    return font.data();
}

}  // namespace fontengine
