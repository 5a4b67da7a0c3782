// The CFF font program on small tables written here: what Open accepts and refuses, the DICT
// values it keeps (blue arrays, real numbers), local subroutines and the Font DICT switch of
// CID-keyed fonts.
#include <gtest/gtest.h>

#include "modules/text/cff/CffFont.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace cfffonttest {

// 1.0 in 16.16 fixed point, the scale in which the expected blue values, stem snaps and widths
// below are written.
constexpr int32_t kOne = 0x10000;

// A DICT integer in its five-byte form, so that offsets can be written before they are known.
Bytes& Int5(Bytes& b, int32_t v) { return b.U8(29).U32(uint32_t(v)); }
// The one-byte form stores the value plus 139, so it reaches only from -107 to 107: 10 becomes
// 149. The bare numbers in the DICTs below read the same way: 139 is 0, 140 is 1, 138 is -1.
Bytes& Int1(Bytes& b, int32_t v) { return b.U8(uint32_t(v + 139)); }

// What a test CFF table holds; offsets are worked out by Build.
struct CffParts {
    // One name by default, because Open expects exactly one font in the table.
    std::vector<std::vector<uint8_t>> names = {{'T'}};
    // Must hold whole operators with their operands, since the next operand follows straight
    // after; an operand left over would be read as belonging to the operator that comes next.
    std::vector<uint8_t> topExtra;  // Top DICT operators before CharStrings
    bool cid = false;               // ROS and an FDArray of one Font DICT instead of Private
    bool withPrivate = true;
    std::vector<uint8_t> privateDict;          // Private DICT operators before Subrs
    std::vector<std::vector<uint8_t>> locals;  // a Subrs operator when not empty
    // Two glyphs whose charstrings are a lone endchar (14).
    std::vector<std::vector<uint8_t>> glyphs = {{14}, {14}};

    // The two passes agree because each offset is written with Int5, which takes five bytes
    // whatever the value. The first pass writes zeros, yet its layout is already the final one, so
    // the positions it measures hold for the second. With a variable-length form the second pass
    // could shift the data its own offsets point to.
    std::vector<uint8_t> Build() const {
        // Twice: the first pass measures, the second writes the offsets it found.
        uint32_t charStringsAt = 0, privateAt = 0, fdArrayAt = 0;
        std::vector<uint8_t> out;
        for (int pass = 0; pass < 2; ++pass) {
            Bytes priv;
            priv.Append(privateDict);
            // The 6 is the Subrs operator itself: a five-byte operand and the operator byte 19. It
            // has to be counted, as this size is also what the Top DICT or Font DICT states for
            // the Private DICT.
            const uint32_t privateSize = uint32_t(privateDict.size() + (locals.empty() ? 0 : 6));
            // Subrs is an offset from the start of the Private DICT, and the local INDEX follows
            // that DICT directly, so the offset equals the size. Two bytes of other operators give
            // 2 + 6 = 8.
            if (!locals.empty()) Int5(priv, int32_t(privateSize)).U8(19);
            Bytes fontDict;
            Int5(fontDict, int32_t(privateSize));
            // Private takes the size first and then the offset. This Font DICT is built in every
            // case but only goes into the table of a CID font.
            Int5(fontDict, int32_t(privateAt)).U8(18);
            Bytes top;
            top.Append(topExtra);
            if (cid) {
                // ROS (12 30) takes three operands, here all 0; its presence is what marks the
                // font as CID-keyed. No FDSelect is written along with the FDArray (12 36).
                Int1(top, 0);
                Int1(top, 0);
                Int1(top, 0).U8(12).U8(30);
                Int5(top, int32_t(fdArrayAt)).U8(12).U8(36);
            }
            Int5(top, int32_t(charStringsAt)).U8(17);
            if (withPrivate && !cid) {
                Int5(top, int32_t(privateSize));
                Int5(top, int32_t(privateAt)).U8(18);
            }
            Bytes t;
            // The header: version 1.0, a header of 4 bytes and an offset size of 4.
            t.U8(1).U8(0).U8(4).U8(4);
            // The Name, Top DICT, String and Global Subr INDEXes have no offsets of their own;
            // they are found by reading on from the header, so their order is fixed and the empty
            // ones must still be there.
            t.Append(fonttest::CffIndex(names))
                .Append(fonttest::CffIndex({top.v}))
                .Append(fonttest::CffIndex({}))
                .Append(fonttest::CffIndex({}));
            charStringsAt = uint32_t(t.size());
            t.Append(fonttest::CffIndex(glyphs));
            if (cid) {
                fdArrayAt = uint32_t(t.size());
                t.Append(fonttest::CffIndex({fontDict.v}));
            }
            privateAt = uint32_t(t.size());
            // The local INDEX is appended even when it is empty, but then no Subrs operator points
            // to it.
            t.Append(priv.v).Append(fonttest::CffIndex(locals));
            out = t.v;
        }
        return out;
    }
};

// Opens the table that the parts describe and keeps all it rests on. The reader and the font hold
// the address of status, and the reader is given the data of bytes, so an object must stay where
// it was built.
struct OpenedCff {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    EngineStatus status = 0;
    FontTableReader* reader = nullptr;
    CffFont* font = nullptr;
    explicit OpenedCff(const CffParts& parts) : bytes(parts.Build()) {
        reader = CreateBufferTableReader(a.get(), &status, bytes.data(), int64_t(bytes.size()));
        font = CffFont::Open(a.get(), &status, CffDataCursor{reader, &status, 0});
    }
    // The font goes before the reader its cursor uses. The count of live allocations is checked
    // for refused tables too, so an Open that gives up halfway must have freed what it took.
    ~OpenedCff() {
        CffFont::Close(font);
        reader->Release(reader);
        EXPECT_EQ(a.live, 0);
    }
};

std::vector<int32_t> Values(const int32_t* values, uint32_t count) { return {values, values + count}; }

// Each case changes one thing in a sound font, so the expected status can only come from that
// change. A font must be returned exactly when the status stays 0.
TEST(CffFontProgram, OpenRefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        CffParts parts;
        EngineStatus status;
    };
    auto with = [](auto change) {
        CffParts p;
        change(p);
        return p;
    };
    auto top = [&](std::vector<uint8_t> extra) { return with([&](CffParts& p) { p.topExtra = extra; }); };
    auto priv = [&](std::vector<uint8_t> extra) { return with([&](CffParts& p) { p.privateDict = extra; }); };
    // In the two cases that run past their DICT, the Private DICT ends inside an operand: 30 0x12
    // has no end nibble, and 28 0 lacks its second value byte. More table bytes follow, so the
    // parser has to stop at the DICT's size and not at the end of the data.
    const Case cases[] = {
        {"a sound font", CffParts{}, 0},
        {"two fonts in the Name INDEX", with([](CffParts& p) {
             p.names = {{'A'}, {'B'}};
         }),
         cffstatus::kNameCount},
        {"no Private DICT", with([](CffParts& p) { p.withPrivate = false; }), cffstatus::kNoPrivate},
        // Charset and Encoding offsets far outside the table are never followed.
        {"charset and Encoding outside the table", top({29, 0, 0x7F, 0, 0, 15, 29, 0, 0x7F, 0, 0, 16}), 0},
        {"CharstringType 3", top({142, 12, 6}), 0},
        {"CharstringType 1", top({140, 12, 6}), cffstatus::kCharstringType},
        {"lenIV 4", priv({143, 12, 16}), cffstatus::kLenIV},
        {"lenIV -1", priv({138, 12, 16}), 0},
        {"SyntheticBase", top({139, 12, 20}), cffstatus::kSyntheticOrChameleon},
        {"Chameleon", top({139, 12, 39}), cffstatus::kSyntheticOrChameleon},
        {"operator 12 24", top({139, 12, 24}), cffstatus::kOperator12_24},
        {"an unknown 12 x", top({139, 12, 25}), cffstatus::kUnknownEscape},
        {"a reserved operator", top({139, 22}), cffstatus::kReservedOperator},
        {"CIDFontType 1", top({140, 12, 33}), cffstatus::kCidFontType},
        {"a malformed real", top({30, 0x1d, 0xff, 12, 2}), cffstatus::kBadReal},
        {"a real that runs past its DICT", priv({30, 0x12}), cffstatus::kBadReal},
        {"an integer that runs past its DICT", priv({28, 0}), cffstatus::kDictPastEnd},
    };
    for (const Case& c : cases) {
        OpenedCff cff(c.parts);
        EXPECT_EQ(cff.status, c.status) << c.name << ": " << std::hex << cff.status;
        EXPECT_EQ(cff.font != nullptr, c.status == 0) << c.name;
    }
}

// DICT arrays store differences, and the font keeps running sums in 16.16. Deltas 1 2 3 4 5 for
// BlueValues become 1, 3, 6, 10: the fifth is dropped because zones come in pairs.
TEST(CffFontProgram, BlueArraysAreCutToTheirLimitsAndMadeAbsolute) {
    struct Case {
        uint32_t op;     // with 12 first when above 0xFF
        uint32_t given;  // deltas 1, 2, 3, ...
        uint32_t kept;
    };
    // Zone arrays are cut both at their limit (15 to 14, 11 to 10) and to an even count (5 to 4, 3
    // to 2). Stem snaps are single widths, so they have a limit of 12 but an odd count stays: 5 of
    // 5.
    const Case cases[] = {
        {6, 15, 14}, {6, 5, 4}, {7, 11, 10}, {7, 3, 2}, {8, 15, 14}, {9, 12, 10}, {0x0C0C, 13, 12}, {0x0C0D, 5, 5},
    };
    for (const Case& c : cases) {
        CffParts parts;
        Bytes d;
        for (uint32_t i = 1; i <= c.given; ++i) Int1(d, int32_t(i));
        if (c.op > 0xFF) d.U8(12);
        d.U8(c.op & 0xFF);
        parts.privateDict = d.v;
        OpenedCff cff(parts);
        ASSERT_NE(cff.font, nullptr) << std::hex << cff.status;
        std::vector<int32_t> expected;
        int32_t sum = 0;
        for (uint32_t i = 1; i <= c.kept; ++i) expected.push_back((sum += int32_t(i)) * kOne);
        const int32_t* values = nullptr;
        uint32_t count = 0;
        const CffBlues& b = cff.font->blues;
        // The zones are read through the getters, the stem snaps straight from the blues; default
        // stands for 0x0C0D.
        switch (c.op) {
            case 6:
                count = cff.font->GetBlueValues(&values);
                break;
            case 7:
                count = cff.font->GetOtherBlues(&values);
                break;
            case 8:
                count = cff.font->GetFamilyBlues(&values);
                break;
            case 9:
                count = cff.font->GetFamilyOtherBlues(&values);
                break;
            case 0x0C0C:
                values = b.stemSnapH, count = b.stemSnapHCount;
                break;
            default:
                values = b.stemSnapV, count = b.stemSnapVCount;
                break;
        }
        EXPECT_EQ(Values(values, count), expected) << std::hex << c.op << std::dec << " with " << c.given;
    }
}

TEST(CffFontProgram, PrivateDefaultsAndBlueParameters) {
    OpenedCff plain{CffParts{}};
    ASSERT_NE(plain.font, nullptr);
    int32_t scale = 0, shift = 0, fuzz = 0;
    plain.font->GetBlueParams(&scale, &shift, &fuzz);
    // The default BlueScale of 0.039625 in 16.16: 0.039625 * 65536 is 2596.9, rounded to 2597.
    EXPECT_EQ(scale, 2597);
    EXPECT_EQ(shift, 7 * kOne);
    EXPECT_EQ(fuzz, kOne);
    // -1 tells an absent StdVW from a width of 0.
    EXPECT_EQ(plain.font->StdVW(), -1);
    EXPECT_FALSE(plain.font->HasThinHStems());

    // BlueShift 3, BlueFuzz 0, a negative BlueScale (ignored), StdHW 20 and StdVW 50.
    CffParts set;
    // Read in order: 142 is 3 for 12 10, 139 is 0 for 12 11, 138 is -1 for 12 9, 159 is 20 for 10
    // and 189 is 50 for 11. The zero BlueFuzz must replace the default of 1, while the negative
    // BlueScale must leave its default in place.
    set.privateDict = {142, 12, 10, 139, 12, 11, 138, 12, 9, 159, 10, 189, 11};
    OpenedCff cff(set);
    ASSERT_NE(cff.font, nullptr) << std::hex << cff.status;
    cff.font->GetBlueParams(&scale, &shift, &fuzz);
    EXPECT_EQ(scale, 2597);
    EXPECT_EQ(shift, 3 * kOne);
    EXPECT_EQ(fuzz, 0);
    EXPECT_TRUE(cff.font->HasThinHStems());
}

// Each byte holds two nibbles: 0 to 9 are digits, a the point, b an exponent, c a negative
// exponent, e the minus and f the end. So e2 a2 5f reads -2.25, which is -147456 in 16.16. 40000
// does not fit 16.16 and becomes an integer; 0.001 is kept in 2.30, as 1073742, where 16.16 would
// leave only 66.
TEST(CffFontProgram, RealNumbersTakeTheKindTheirValueNeeds) {
    struct Case {
        std::vector<uint8_t> nibbles;  // the bytes after the 30
        bool ok;
        // Kind and value are compared only when ok is true.
        OperandKind kind;
        int32_t value;
    };
    const Case cases[] = {
        {{0xe2, 0xa2, 0x5f}, true, OperandKind::kFixed, -147456},   // -2.25
        {{0x0a, 0x00, 0x1f}, true, OperandKind::kFract, 1073742},   // 0.001
        {{0x40, 0x00, 0x0f}, true, OperandKind::kInteger, 40000},   // 40000
        {{0x1b, 0x3f}, true, OperandKind::kFixed, 1000 * kOne},     // 1E3
        {{0x1a, 0x5f}, true, OperandKind::kFixed, 3 * kOne / 2},    // 1.5
        {{0x0a, 0x3f}, true, OperandKind::kFract, 322122547},       // 0.3
        {{0x25, 0xc2, 0xff}, true, OperandKind::kFixed, kOne / 4},  // 25E-2
        {{0x1c, 0x20, 0xff}, true, OperandKind::kFixed, 0},         // 1E-20: below the range
        {{0x1d, 0xff}, false, OperandKind::kFixed, 0},              // 0xd
        {{0x1e, 0x2f}, false, OperandKind::kFixed, 0},              // a minus after a digit
        {{0x1a, 0x2a, 0x3f}, false, OperandKind::kFixed, 0},        // two points
        {{0x1b, 0x2b, 0x3f}, false, OperandKind::kFixed, 0},        // two exponents
        {{0x12, 0x34}, false, OperandKind::kFixed, 0},              // no end nibble
    };
    for (const Case& c : cases) {
        TestAllocator a;
        EngineStatus status = 0;
        FontTableReader* reader =
            CreateBufferTableReader(a.get(), &status, c.nibbles.data(), int64_t(c.nibbles.size()));
        OperandStack* stack = OperandStack::Create(a.get(), &status);
        CffDataCursor cursor{reader, &status, 0};
        // The cursor starts after the byte 30, as if the DICT parser had just consumed it, and the
        // size passed is the limit that a real without an end nibble runs into.
        const bool parsed = ParseReal(&cursor, c.nibbles.size(), stack);
        EXPECT_EQ(parsed, c.ok) << std::hex << int(c.nibbles[0]);
        if (c.ok) {
            ASSERT_EQ(stack->Count(), 1u);
            EXPECT_EQ(int(stack->entries[0].kind), int(c.kind)) << std::hex << int(c.nibbles[0]);
            EXPECT_EQ(stack->entries[0].value, c.value) << std::hex << int(c.nibbles[0]);
        } else {
            EXPECT_EQ(status, cffstatus::kBadReal);
        }
        OperandStack::Destroy(stack);
        reader->Release(reader);
    }
}

// The operand of a call is the index minus the bias, and the bias is 107 for a short INDEX: -107
// means subroutine 0. Without a Subrs operator even that one is out of range.
TEST(CffFontProgram, LocalSubroutinesOnlyWhereThePrivateDictNamesThem) {
    OpenedCff none{CffParts{}};
    ASSERT_NE(none.font, nullptr);
    CharstringBuffer buffer;
    EXPECT_NE(none.font->LoadLocalSubr(-107, &buffer), 0);
    EXPECT_EQ(none.status, cffstatus::kElementRange);

    CffParts parts;
    // The two subroutines differ in length, so the load below shows which one was picked: -106 +
    // 107 is 1, the one of two bytes that starts with 0x8b.
    parts.locals = {{11}, {0x8b, 11}};
    OpenedCff two(parts);
    ASSERT_NE(two.font, nullptr) << std::hex << two.status;
    EXPECT_EQ(two.font->localBias, 107);
    ASSERT_EQ(two.font->LoadLocalSubr(-106, &buffer), 0);
    EXPECT_EQ(buffer.end - buffer.start, 2);
    EXPECT_EQ(buffer.ReadByte(), 0x8bu);
    buffer.Release();
    // -105 + 107 is 2, one past the last subroutine.
    EXPECT_NE(two.font->LoadLocalSubr(-105, &buffer), 0);
    EXPECT_EQ(two.status, cffstatus::kElementRange);
    // Once the status is set, loads fail at once.
    EXPECT_NE(two.font->LoadCharstring(0, &buffer), 0);

    // The bias steps up at 1240 and at 33900 subroutines; both sides of each step are checked,
    // since a bias off by one step would make calls reach the wrong subroutine.
    EXPECT_EQ(SubroutineBias(1239), 107);
    EXPECT_EQ(SubroutineBias(1240), 1131);
    EXPECT_EQ(SubroutineBias(33899), 1131);
    EXPECT_EQ(SubroutineBias(33900), 32768);
}

// A CID font has its Private DICT, and with it the widths and local subroutines, in a Font DICT
// that is loaded when a glyph selects it. After Open currentFd is -1 and the default width reads
// 0; selecting for glyph 0 loads Font DICT 0, and only then are the width 10 and the subroutine
// there.
TEST(CffFontProgram, CidFontWithoutFdSelectUsesItsFirstFontDict) {
    CffParts parts;
    parts.cid = true;
    parts.privateDict = {149, 20};  // defaultWidthX 10
    parts.locals = {{11}};
    OpenedCff cff(parts);
    ASSERT_NE(cff.font, nullptr) << std::hex << cff.status;
    EXPECT_TRUE(cff.font->isCid);
    EXPECT_EQ(cff.font->currentFd, -1);
    EXPECT_EQ(cff.font->DefaultWidthX(), 0);  // no Private DICT yet
    // True reports that another Font DICT was loaded.
    EXPECT_TRUE(cff.font->SelectFontDict(0));
    EXPECT_EQ(cff.font->currentFd, 0);
    EXPECT_EQ(cff.font->DefaultWidthX(), 10 * kOne);
    CharstringBuffer buffer;
    ASSERT_EQ(cff.font->LoadLocalSubr(-107, &buffer), 0);
    buffer.Release();
    // Another glyph of the same Font DICT loads nothing again.
    EXPECT_FALSE(cff.font->SelectFontDict(1));
    EXPECT_EQ(cff.font->currentFd, 0);
    EXPECT_EQ(cff.status, 0);
}

}  // namespace cfffonttest
