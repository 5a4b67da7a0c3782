// The kern table's two layouts and formats, the name table's walk and string decoding, the
// family names a face delivers, and the version-string check.
#include <gtest/gtest.h>

#include <iconv.h>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontNames.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/Kerning.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Owns a kern table's bytes, the reader over them and the kerning object built on the reader. The
// kerning pointer may be null when no subtable counts; the tests still look pairs up through it
// and expect 0.
struct KernFixture {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    FontTableReader* reader = nullptr;
    Kerning* kerning = nullptr;
    EngineStatus status = 0;
    explicit KernFixture(std::vector<uint8_t> table) : bytes(std::move(table)) {
        reader = CreateBufferTableReader(a.get(), &status, bytes.data(), int64_t(bytes.size()));
        kerning = CreateKerning(a.get(), &status, reader);
    }
    ~KernFixture() {
        // The kerning object was created from the reader, so it goes first. The live count is
        // checked last, when both have given their memory back.
        DestroyKerning(kerning);
        reader->Release(reader);
        EXPECT_EQ(a.live, 0);
    }
    // Lookups share the status with construction, so one check at the end of a test covers both.
    int32_t operator()(uint32_t l, uint32_t r) { return KerningPairValue(&status, kerning, l, r); }
};

// An older-layout format 0 subtable with the coverage word.
std::vector<uint8_t> Format0(uint32_t coverage, const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs) {
    Bytes b;
    // The 14 bytes are the 6-byte subtable header (version, length, coverage) and the 8-byte
    // format 0 header; each pair adds 6, so two pairs give a length of 26. The three search fields
    // after the pair count stay 0, so the lookups tested here cannot depend on them. Pairs are
    // written in the order given; list them ascending by left, then right glyph, as the format
    // requires.
    b.U16(0).U16(14 + 6 * uint32_t(pairs.size())).U16(coverage).U16(uint32_t(pairs.size())).U16(0).U16(0).U16(0);
    for (auto& [l, r, v] : pairs) b.U16(l).U16(r).S16(v);
    return b.v;
}

std::vector<uint8_t> OlderKern(const std::vector<std::vector<uint8_t>>& subtables) {
    Bytes b;
    // The older layout has a 16-bit version of 0 and a 16-bit subtable count; the newer one uses
    // 32 bits for both.
    b.U16(0).U16(uint32_t(subtables.size()));
    for (auto& s : subtables) b.Append(s);
    return b.v;
}

}  // namespace

TEST(Kerning, OlderLayoutSumsHorizontalSubtables) {
    KernFixture k(OlderKern({Format0(0x0001, {{1, 2, -50}, {3, 4, 20}}), Format0(0x0001, {{1, 2, -5}}),
                             Format0(0x0003, {{1, 2, 1000}})}));  // the third is a minimum table: unused
    ASSERT_NE(k.kerning, nullptr);
    // Subtables add up: -50 from the first and -5 from the second.
    EXPECT_EQ(k(1, 2), -55);
    EXPECT_EQ(k(3, 4), 20);
    // Pairs are ordered: kerning for 1, 2 says nothing about 2, 1.
    EXPECT_EQ(k(2, 1), 0);
    EXPECT_EQ(k.status, 0);
}

// A table with nothing usable is not an error: the object is null and the status stays 0. Only an
// unknown version is reported as malformed.
TEST(Kerning, NoHorizontalSubtableMeansNoObject) {
    KernFixture vertical(OlderKern({Format0(0x0000, {{1, 2, -50}})}));
    EXPECT_EQ(vertical.kerning, nullptr);
    EXPECT_EQ(vertical.status, 0);
    Bytes bad;
    // The leading 16-bit word is 2, which matches neither the older layout's 0 nor the newer
    // layout's 1.
    bad.U32(0x00020000).U32(1);
    KernFixture version(bad.v);
    EXPECT_EQ(version.kerning, nullptr);
    EXPECT_EQ(version.status, MakeStatus(1, kModuleKern, kKindMalformed));
    KernFixture empty(OlderKern({}));
    EXPECT_EQ(empty.kerning, nullptr);
}

TEST(Kerning, NewerLayoutAndClassKerning) {
    // Newer layout, one format 2 subtable: left classes for glyphs 10-11, right for 20-21.
    Bytes s;
    const uint32_t start = 8;     // subtable start in the table
    s.U32(0).U16(0x0002).U16(0);  // length patched below; coverage: format 2, horizontal
    // Format 2 header at data = start + 8: rowWidth, leftClassTable, rightClassTable, array.
    const uint32_t left = 16, right = 24, array = 32;  // offsets from the subtable start
    // The 8-byte subtable header and these 8 bytes put the left class table at 16. Each class
    // table takes 8 bytes (first glyph, count, two offsets), which puts the right one at 24 and
    // the array at 32. A row is two 16-bit values, hence the width of 4.
    s.U16(4).U16(left).U16(right).U16(array);
    // Left entries already include the array's offset, and right entries are added to them. For
    // 10, 21 that is 32 + 2 = 34, the second value, -30; for 11, 20 it is 36 + 0 = 36, the third
    // value, -40.
    s.U16(10).U16(2).U16(array).U16(array + 4);  // left classes: row offsets into the array
    s.U16(20).U16(2).U16(0).U16(2);              // right classes: column offsets
    s.S16(0).S16(-30).S16(-40).S16(0);
    const uint32_t length = uint32_t(s.size());
    // The length is a big-endian 32-bit field at the start. It is 40 here, so only the low two
    // bytes need patching.
    s.v[2] = uint8_t(length >> 8);
    s.v[3] = uint8_t(length);
    Bytes t;
    t.U32(0x00010000).U32(1).Append(s.v);
    (void)start;
    KernFixture k(t.v);
    ASSERT_NE(k.kerning, nullptr) << std::hex << k.status;
    EXPECT_EQ(k(10, 20), 0);
    EXPECT_EQ(k(10, 21), -30);
    EXPECT_EQ(k(11, 20), -40);
    // Glyph 12 lies just past the two glyphs of the left class table, so it has no kerning.
    EXPECT_EQ(k(12, 20), 0);
    EXPECT_EQ(k.status, 0);
}

namespace {

// A newer-layout format 0 subtable with the coverage word and tuple index.
std::vector<uint8_t> NewerFormat0(uint32_t coverage, uint32_t tupleIndex,
                                  const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs) {
    Bytes b;
    // The newer subtable header is 8 bytes, with a 32-bit length, and the format 0 header another
    // 8, hence 16. In this layout the format sits in the low byte of the coverage word and the
    // flags in the high byte, the reverse of the older layout.
    b.U32(16 + 6 * uint32_t(pairs.size())).U16(coverage).U16(tupleIndex);
    b.U16(uint32_t(pairs.size())).U16(0).U16(0).U16(0);
    for (auto& [l, r, v] : pairs) b.U16(l).U16(r).S16(v);
    return b.v;
}

std::vector<uint8_t> NewerKern(const std::vector<std::vector<uint8_t>>& subtables) {
    Bytes b;
    b.U32(0x00010000).U32(uint32_t(subtables.size()));
    for (auto& s : subtables) b.Append(s);
    return b.v;
}

}  // namespace

// Which subtables of either layout count: horizontal pair kerning only, never vertical,
// cross-stream, minimum or variation subtables, nor formats other than 0 and 2.
TEST(Kerning, OnlyHorizontalPairSubtablesOfEitherLayoutCount) {
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        bool object;
        int32_t pair12, pair34;
    };
    // The values that must not count differ from one another, so a wrong sum points to its
    // subtable: a vertical one let in would turn -55 into -1055. In the last case the object
    // exists only because of its third subtable, so the pair 1, 2 still gives 0.
    const Case cases[] = {
        {"newer: horizontal ones add, the others do not",
         NewerKern({NewerFormat0(0x0000, 0, {{1, 2, -50}}), NewerFormat0(0x8000, 0, {{1, 2, -1000}}),
                    NewerFormat0(0x4000, 0, {{1, 2, -2000}}), NewerFormat0(0x0000, 1, {{1, 2, -4000}}),
                    NewerFormat0(0x0003, 0, {{1, 2, -8000}}), NewerFormat0(0x0000, 0, {{1, 2, -5}, {3, 4, 7}})}),
         true, -55, 7},
        {"newer: vertical, cross-stream and variation only",
         NewerKern({NewerFormat0(0x8000, 0, {{1, 2, -1}}), NewerFormat0(0x4000, 0, {{1, 2, -1}}),
                    NewerFormat0(0x0000, 2, {{1, 2, -1}})}),
         false, 0, 0},
        {"older: cross-stream and format 1 do not count",
         OlderKern({Format0(0x0005, {{1, 2, -100}}), Format0(0x0101, {{1, 2, -200}}), Format0(0x0001, {{3, 4, 9}})}),
         true, 0, 9},
    };
    for (const Case& c : cases) {
        KernFixture k(c.table);
        EXPECT_EQ(k.kerning != nullptr, c.object) << c.name;
        EXPECT_EQ(k(1, 2), c.pair12) << c.name;
        EXPECT_EQ(k(3, 4), c.pair34) << c.name;
        EXPECT_EQ(k.status, 0) << c.name;
    }
}

namespace {

std::vector<uint8_t> NameTable(
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::vector<uint8_t>>>& records) {
    Bytes b;
    const uint32_t count = uint32_t(records.size());
    // The header is 6 bytes and each record 12, so three records put the string storage at 42.
    // Record offsets count from there, not from the table's start.
    b.U16(0).U16(count).U16(6 + 12 * count);
    uint32_t offset = 0;
    for (auto& [p, e, l, n, s] : records) {
        b.U16(p).U16(e).U16(l).U16(n).U16(uint32_t(s.size())).U16(offset);
        offset += uint32_t(s.size());
    }
    // The strings must follow in record order, because the offsets above were summed in that
    // order.
    for (auto& r : records) b.Append(std::get<4>(r));
    return b.v;
}

std::vector<uint8_t> Utf16Be(const std::u16string& s) {
    std::vector<uint8_t> v;
    // High byte first, as Windows name records store it. Surrogates go through as two separate
    // units.
    for (char16_t c : s) v.push_back(uint8_t(c >> 8)), v.push_back(uint8_t(c));
    return v;
}

std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// Covers the walk, whose callback returns 1 to go on and 0 to stop, and the direct lookup, then
// damages the table in two ways.
TEST(FontNames, WalksFindsAndChecksRecords) {
    const auto table =
        NameTable({{1, 0, 0, 1, Ascii("Mac")}, {3, 1, 1033, 1, Utf16Be(u"Win")}, {3, 1, 1033, 2, Utf16Be(u"Bold")}});
    TableRange range;
    range.data = table.data();
    range.length = int64_t(table.size());
    EngineStatus status = 0;
    int calls = 0;
    EXPECT_EQ(ForEachNameRecord(
                  &status, &range, 1,
                  [](uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, void* c) {
                      return ++*static_cast<int*>(c), 1;
                  },
                  &calls),
              1);
    // Two of the three records have name ID 1; the callback never stops the walk, so the result is
    // 1.
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_EQ(ForEachNameRecord(
                  &status, &range, kAnyNameID,
                  [](uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, void* c) {
                      return ++*static_cast<int*>(c) < 2 ? 1 : 0;
                  },
                  &calls),
              0);
    // The callback returns 0 at its second call, so the third record is not visited and the walk
    // returns 0.
    EXPECT_EQ(calls, 2);
    uint32_t length = 0;
    const uint8_t* s = FindNameRecord(&range, &status, 3, 1, 1033, 2, &length);
    ASSERT_NE(s, nullptr);
    // Lengths are in bytes, not characters: four UTF-16 units make 8.
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(FindNameRecord(&range, &status, 3, 1, 1031, 2, &length), nullptr);
    EXPECT_EQ(status, 0);
    // A record whose string runs past the table.
    auto broken = table;
    // Bold is the last string in the storage, so losing one byte breaks that record alone.
    broken.resize(broken.size() - 1);
    range.data = broken.data();
    range.length = int64_t(broken.size());
    EXPECT_EQ(FindNameRecord(&range, &status, 3, 1, 1033, 2, &length), nullptr);
    EXPECT_EQ(status, 7);
    // The lookup and the walk report the same broken record with different codes, so the status is
    // cleared between them.
    status = 0;
    ForEachNameRecord(
        &status, &range, 2, [](uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, void*) { return 1; },
        nullptr);
    EXPECT_EQ(status, MakeStatus(2, kModuleName, kKindMalformed));
    // A header that claims more records than the table holds.
    status = 0;
    // Ten bytes hold the 6-byte header and 4 bytes of the first record, while the count still says
    // three.
    range.length = 10;
    EXPECT_EQ(FindNameRecord(&range, &status, 1, 0, 0, 1, &length), nullptr);
    EXPECT_EQ(status, MakeStatus(1, kModuleName, kKindMalformed));
}

TEST(FontNames, MacRomanMatchesTheSystemCodePage) {
    iconv_t cd = iconv_open("UTF-16BE", "MACINTOSH");
    if (cd == iconv_t(-1)) GTEST_SKIP() << "no MACINTOSH code page in iconv";
    // Only the upper half is compared, since the lower half of Mac Roman is plain ASCII.
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = char(b);
        // One character needs two bytes here. UTF-16BE fixes the byte order, so iconv writes no
        // byte order mark before it.
        unsigned char out[4] = {};
        char* ip = &in;
        // iconv advances the pointers and lowers the counts it is given, so they are set afresh
        // for every byte.
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
        const uint16_t expected = uint16_t(out[0] << 8 | out[1]);
        // Where glibc's table keeps older choices than Apple's mapping: the currency sign at
        // 0xDB (the euro since 1998), the Greek capital delta for the increment sign at 0xC6,
        // and a private character for the logo at 0xF0.
        if (b == 0xDB) {
            EXPECT_TRUE(expected == 0x00A4 || expected == 0x20AC);
        } else if (b == 0xC6) {
            EXPECT_TRUE(expected == 0x0394 || expected == 0x2206);
        } else if (b == 0xF0) {
            EXPECT_NE(expected, 0);
        } else {
            EXPECT_EQ(MacRomanToUnicode(uint8_t(b)), expected) << std::hex << b;
        }
    }
    iconv_close(cd);
    // The loop does not check our mapping for the three disputed bytes, so their values are pinned
    // here.
    EXPECT_EQ(MacRomanToUnicode(0xDB), 0x20AC);
    EXPECT_EQ(MacRomanToUnicode(0xC6), 0x2206);
    EXPECT_EQ(MacRomanToUnicode(0xF0), 0xF8FF);
    uint16_t units[4];
    const uint8_t roman[] = {'C', 0x8E, 0xA5};
    EXPECT_EQ(DecodeNameString(nullptr, roman, 3, true, units, 4), 3u);
    EXPECT_EQ(units[1], 0x00E9);
    EXPECT_EQ(units[2], 0x2022);
    // The result is the number of units the string needs, even when the buffer is smaller. Callers
    // must compare it with their capacity before reading the units.
    EXPECT_EQ(DecodeNameString(nullptr, roman, 3, true, units, 2), 3u);  // too small: nothing written
}

namespace {

// A complete font in memory with the given name table and style bits. The bytes are a member
// because the source is created over them and is used as long as the face.
struct NamedFace {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    EngineStatus status = 0;
    explicit NamedFace(std::vector<uint8_t> name, uint32_t macStyle = 0) {
        auto tables = BasicTables();
        // The entries are replaced before the font is assembled, so the table directory describes
        // the new ones.
        tables["name"] = std::move(name);
        tables["head"] = HeadTable(1000, macStyle);
        bytes = MakeSfnt(tables);
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        face = CreateFontFace(a.get(), &status, source, 0);
    }
    ~NamedFace() {
        // The face was created from the source and has to go before it; the leak check comes after
        // both.
        DestroyFontFace(face);
        source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
};

// Records each delivered name and the last bold flag. Returning 0 once stopAfter names have
// arrived ends the delivery; the default is far above what these tests deliver.
struct Collector : FamilyNameCallback {
    std::vector<std::u16string> names;
    int bold = -1;
    int stopAfter = 1000;
    Collector() {
        // Deliver is a plain function pointer, so the lambda captures nothing and gets back to the
        // collector by casting the callback it is passed.
        Deliver = [](FamilyNameCallback* r, const uint16_t* name, uint32_t length, int bold, int, uint32_t maximum) {
            auto* self = static_cast<Collector*>(r);
            EXPECT_EQ(maximum, 512u);
            // The name is built from the given length, without relying on a terminator.
            self->names.emplace_back(reinterpret_cast<const char16_t*>(name), length);
            self->bold = bold;
            return int(self->names.size()) < self->stopAfter ? 1 : 0;
        };
    }
};

}  // namespace

TEST(FamilyNames, PreferredFirstThenOtherWindowsNamesElseMac) {
    NamedFace f(NameTable({{1, 0, 0, 1, Ascii("Mac Name")},
                           {3, 1, 1031, 1, Utf16Be(u"Deutsch")},
                           {3, 1, 1033, 1, Utf16Be(u"English")},
                           {3, 0, 1033, 1, Utf16Be(u"Symbol")}}),
                1);
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    Collector c;
    EXPECT_EQ(ForEachFamilyName(&f.status, f.face, &c), 1);
    // English, language 1033, comes first although it is third in the table; the other Windows
    // names follow in table order. The Mac name is dropped because Windows names exist.
    EXPECT_EQ(c.names, (std::vector<std::u16string>{u"English", u"Deutsch", u"Symbol"}));
    // Bold comes from bit 0 of macStyle, passed as 1 above.
    EXPECT_EQ(c.bold, 1);
    Collector once;
    once.stopAfter = 1;
    EXPECT_EQ(ForEachFamilyName(&f.status, f.face, &once), 0);
    EXPECT_EQ(once.names.size(), 1u);

    // The Windows record here has name ID 2, not a family name, so the Mac name is used.
    NamedFace mac(NameTable({{1, 0, 0, 1, Ascii("Mac Only")}, {3, 1, 1033, 2, Utf16Be(u"Regular")}}));
    Collector m;
    EXPECT_EQ(ForEachFamilyName(&mac.status, mac.face, &m), 1);
    EXPECT_EQ(m.names, (std::vector<std::u16string>{u"Mac Only"}));
}

TEST(FamilyNames, NamesLongerThan512UnitsAreNotDelivered) {
    // One unit over the limit. The name is skipped rather than cut short, and the walk goes on to
    // the next one, even though the long name is in the preferred language.
    const std::u16string longName(513, u'x');
    NamedFace f(NameTable({{3, 1, 1033, 1, Utf16Be(longName)}, {3, 1, 1036, 1, Utf16Be(u"Court")}}));
    Collector c;
    ForEachFamilyName(&f.status, f.face, &c);
    EXPECT_EQ(c.names, (std::vector<std::u16string>{u"Court"}));
}

TEST(VersionString, RecognisesTheOlderToolsOnly) {
    struct Case {
        const char* text;
        bool legacy;
    };
    // Several cases differ from a neighbour in one detail. Changing Core 1.0.23 to 1.0.2x is
    // enough to fail, as is an extra semicolon, which shifts the later fields. In the Core 12
    // pair, the digits after .lib decide.
    const Case cases[] = {
        {"OTF 1.006;PS 1.001;Core 1.0.23;makeotf.lib1.4.1585", true},
        {"OTF 1.006;PS 1.001;Core 1.0.31;makeotf", true},
        {"OTF 1.006;PS 1.001;Core 1.0.40;makeotf.lib2.0.4", false},
        {"OTF 1.006;PS 1.001;Core 1.0.2x;makeotf.lib1.4.1585", false},
        {"OTF;1.006;PS 1.001;Core 1.0.23;makeotf.lib1.4.1585", false},
        {"OTF 1.006;PS;1.001;Core 1.0.23;makeotf.lib1.4.1585", false},
        {"Version 1.0;Core 12;quiltex.lib1.0", true},
        {"Version 1.0;Core 12;quiltex.lib", false},
        {"Version 2.37", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLegacyVersionString(c.text), c.legacy) << c.text;

    NamedFace legacy(NameTable({{1, 0, 0, 5, Ascii("OTF 1.006;PS 1.001;Core 1.0.23;makeotf.lib1.4.1585")}}));
    EXPECT_EQ(IsLegacyCompiledFont(legacy.face), 1);
    // The answer is also kept on the face, in versionCheck.
    EXPECT_EQ(legacy.face->versionCheck, 1);
    NamedFace shortString(NameTable({{1, 0, 0, 5, Ascii("OTF;PS 1;Core")}}));
    EXPECT_EQ(IsLegacyCompiledFont(shortString.face), 0);
    // A version string present only as a Windows record gives 0; the recognised font above carries
    // its string in a Mac record.
    NamedFace windowsOnly(NameTable({{3, 1, 1033, 5, Utf16Be(u"OTF 1.006;PS 1.001;Core 1.0.23;makeotf.lib")}}));
    EXPECT_EQ(IsLegacyCompiledFont(windowsOnly.face), 0);
}
