// Device fonts through the host's installed fonts: the served tables, the cache and fonts
// that are not installed.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/PlatformFonts.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/HarfBuzzReference.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Keeps the UTF-16 text alive next to the request that points into it. Copying or moving an
// instance would leave r pointing at the other object's text, so use each one where it was built.
struct Request {
    std::u16string name;
    FontRequest r;
    // The string is initialised before the body runs, so data() already refers to the member and
    // not to the argument. The length is in UTF-16 units without a terminator.
    Request(const char16_t* n, int bold = 0, int italic = 0) : name(n) {
        r = FontRequest{reinterpret_cast<const uint16_t*>(name.data()), uint32_t(name.size()), bold, italic};
    }
};

// An empty read counts as not installed; the tests that need this font then skip instead of
// failing.
bool HaveDejaVu() { return !ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty(); }

TEST(SystemFonts, TheCacheAsksOncePerNameAndStyle) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TestAllocator a;
    EngineStatus status = 0;
    FontCache* cache = CreateFontCache(a.get(), &status);
    ASSERT_NE(cache, nullptr);
    // Three different keys: the first two share a name and differ in weight, the third names a
    // family the host does not have.
    Request regular(u"DejaVu Sans"), bold(u"DejaVu Sans", 1), missing(u"No Such Family 56");
    FontFace* face = GetSystemFontFace(&status, cache, &regular.r);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(GetUnitsPerEm(&status, face), 2048u);
    EXPECT_EQ(GetSystemFontFace(&status, cache, &regular.r), face);
    FontFace* boldFace = GetSystemFontFace(&status, cache, &bold.r);
    ASSERT_NE(boldFace, nullptr);
    EXPECT_NE(boldFace, face);
    // Different pointers alone could be two faces over the same font. Different weight classes
    // show that the bold request really got another one.
    EXPECT_NE(GetWeightClass(&status, boldFace), GetWeightClass(&status, face));
    // The counter takes no cache argument and covers earlier lookups too, so the checks below
    // compare against this starting value.
    const uint64_t before = HostFontLookupCount();
    EXPECT_EQ(GetSystemFontFace(&status, cache, &missing.r), nullptr);
    EXPECT_EQ(HostFontLookupCount(), before + 1);
    // The failure itself is remembered: the second request returns null again without another host
    // lookup.
    EXPECT_EQ(GetSystemFontFace(&status, cache, &missing.r), nullptr);
    EXPECT_EQ(HostFontLookupCount(), before + 1);
    // Regular, bold and the name that found nothing each hold an entry.
    EXPECT_EQ(FontCacheEntryCount(cache), 3u);
    EXPECT_EQ(status, 0);
    // Glyphs come from the installed font's tables.
    EXPECT_NE(GetGlyphForChar(&status, face, 'A'), 0u);
    HostFont* platform = nullptr;
    EXPECT_EQ(GetFacePlatformFont(face, &platform), 1);
    EXPECT_NE(platform, nullptr);
    // The face pointer stays usable after a purge. Asking for 'B' instead of 'A' means the answer
    // cannot simply be the glyph looked up before.
    PurgeFontCache(cache);
    EXPECT_NE(GetGlyphForChar(&status, face, 'B'), 0u);
    // The faces are not released one by one; destroying the cache must give back their memory as
    // well, or the live count stays above zero.
    DestroyFontCache(cache);
    EXPECT_EQ(a.live, 0);
}

TEST(SystemFonts, SourceServesTheListedTablesOnly) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TestAllocator a;
    EngineStatus status = 0;
    Request regular(u"DejaVu Sans");
    FontTableSource* source = CreateSystemFontSource(a.get(), &status, &regular.r);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->isSystemFont, 1);
    EXPECT_EQ(source->streamed, 1);
    EXPECT_EQ(NormalizeTableTag(FontTag("head")), FontTag("head"));
    EXPECT_EQ(NormalizeTableTag(FontTag("DSIG")), FontTag("xxxx"));

    // Asking whether an unknown tag exists is a plain no with a zero status, while asking for its
    // length just below is an error.
    EXPECT_EQ(source->HasTable(&status, source, 0, FontTag("zzzz")), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(source->TableLength(&status, source, 0, FontTag("xxxx")), 0u);
    // The low byte of a status holds the kind and the next byte the module that raised it; the
    // mask drops whatever lies above them.
    EXPECT_EQ(status & 0xFFFF, (kModuleSystemSource << 8) | kKindMalformed);
    status = 0;

    // The head table equals the file's.
    std::vector<uint8_t> file = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // A second source over the raw file bytes provides the reference values for the system source.
    FontTableSource* memory = CreateMemoryFontSource(a.get(), &status, file.data(), file.size(), nullptr);
    uint32_t fileLength = 0;
    const uint8_t* fileHead = memory->LockTableData(&status, memory, 0, FontTag("head"), &fileLength);
    const uint32_t length = source->TableLength(&status, source, 0, FontTag("head"));
    ASSERT_EQ(length, fileLength);
    std::vector<uint8_t> head(length);
    // The count goes both ways: bytes wanted on entry, bytes copied on return. It is therefore set
    // again before each read.
    uint32_t n = length;
    source->ReadTableBytes(&status, source, 0, FontTag("head"), 0, &n, head.data());
    EXPECT_EQ(n, length);
    EXPECT_EQ(head, std::vector<uint8_t>(fileHead, fileHead + fileLength));
    // A read at the table's end copies nothing; beyond it is a range error.
    n = 4;
    source->ReadTableBytes(&status, source, 0, FontTag("head"), length, &n, head.data());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(status, 0);
    n = 4;
    source->ReadTableBytes(&status, source, 0, FontTag("head"), length + 1, &n, head.data());
    EXPECT_EQ(StatusKindOf(status), kKindOutOfRange);
    status = 0;
    n = 4;
    source->ReadTableBytes(&status, source, 0, FontTag("VORG"), 0, &n, head.data());
    EXPECT_EQ(StatusKindOf(status), kKindSystemTableMissing);
    status = 0;

    // Asking for a length: an absent table has none and is no error; a tag outside the
    // served ones is malformed and has none either.
    struct LengthCase {
        uint32_t tag;
        uint8_t* buffer;
        int32_t kind;
    } lengthCases[] = {
        {FontTag("VORG"), nullptr, 0},
        {FontTag("DSIG"), nullptr, kKindMalformed},
        {FontTag("DSIG"), head.data(), kKindMalformed},
    };
    for (const LengthCase& c : lengthCases) {
        status = 0;
        n = 4;
        // VORG with a buffer reported a missing table above; with a null buffer the same table is
        // just a length of zero.
        source->ReadTableBytes(&status, source, 0, c.tag, 0, &n, c.buffer);
        EXPECT_EQ(StatusKindOf(status), c.kind) << c.tag;
        if (c.kind != 0) EXPECT_EQ((status >> 8) & 0xFF, int32_t(kModuleSystemSource)) << c.tag;
        // Without a buffer the call overwrites the 4 with a length of 0. With one, the refused
        // read leaves the 4 as it was.
        EXPECT_EQ(n, c.buffer == nullptr ? 0u : 4u) << c.tag;
    }
    status = 0;
    EXPECT_EQ(source->HasTable(&status, source, 0, FontTag("head")), 1);
    EXPECT_EQ(source->HasTable(&status, source, 0, FontTag("VORG")), 0);
    EXPECT_EQ(status, 0);
    // Only a system-font source has a platform font.
    HostFont* platform = nullptr;
    EXPECT_EQ(GetSourcePlatformFont(memory, &platform), 0);
    EXPECT_EQ(platform, nullptr);
    EXPECT_EQ(GetSourcePlatformFont(source, &platform), 1);
    EXPECT_NE(platform, nullptr);
    memory->Destroy(memory);
    source->Destroy(source);
    EXPECT_EQ(a.live, 0);
}

TEST(SystemFonts, NamesThatFindNothing) {
    TestAllocator a;
    EngineStatus status = 0;
    // An empty name, an unknown one, and one starting with half of a surrogate pair, which is not
    // valid UTF-16. All three give null with a zero status, so callers detect absence by the
    // pointer.
    for (const char16_t* name : {u"", u"Definitely Not A Font", u"\xD800 broken"}) {
        Request r(name);
        EXPECT_EQ(CreateSystemFontSource(a.get(), &status, &r.r), nullptr);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(GetSourcePlatformFont(nullptr, nullptr), 0);
    EXPECT_EQ(a.live, 0);
}

// An installed font of bitmaps only (no glyf, no CFF): the host finds it, the engine refuses it.
TEST(SystemFonts, AFontWithoutOutlinesIsRefused) {
    const std::u16string family = u"Kestrel Bitmaps Only";
    Bytes name;
    // The strings start at offset 18, after a 6-byte header and one 12-byte record. The 20
    // characters of the family name take two bytes each, so the record's length is 40.
    name.U16(0).U16(1).U16(6 + 12).U16(3).U16(1).U16(1033).U16(1).U16(uint32_t(2 * family.size())).U16(0);
    for (char16_t c : family) name.U16(c);
    Bytes maxp;
    // This short form of maxp carries a version and a glyph count of 3, nothing else.
    maxp.U32(0x00005000).U16(3);
    auto tables = BasicTables();
    tables["maxp"] = maxp.v;
    tables["name"] = name.v;
    // Glyph locations that point into no glyph data: the host opens the font, which has no
    // outline to draw.
    tables["loca"] = Bytes().Zeros(2 * 4).v;
    const std::vector<uint8_t> font = MakeSfnt(tables);
    ScratchDir scratch;
    const std::string path = scratch.path + "/bitmaps-only.ttf";
    // The stream is a temporary that closes at the end of this statement, so the complete file is
    // on disk before fontconfig opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    {
        // The inner block ends this object's lifetime right after the fontconfig call, before the
        // host and engine are asked for the font.
        HostLibraryAllocations quiet;
        // A null configuration means the current one; the font is added for this process and not
        // installed on the system.
        ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())));
    }
    // Asking the host directly proves that the family can be found. Otherwise the null from the
    // engine below could merely mean an unknown name.
    HostFont* host = HostFontCreate(reinterpret_cast<const uint16_t*>(family.data()), family.size(), false, false);
    EXPECT_NE(host, nullptr) << "the host does not see the fixture font";
    HostFontRelease(host);

    TestAllocator a;
    EngineStatus status = 0;
    Request r(family.c_str());
    EXPECT_EQ(CreateSystemFontSource(a.get(), &status, &r.r), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a.live, 0);
    HostLibraryAllocations quiet;
    // Application fonts belong to the process-wide configuration, so they are removed before later
    // tests run.
    FcConfigAppFontClear(nullptr);
}

}  // namespace
