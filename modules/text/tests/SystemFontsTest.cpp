// Device fonts through the host's installed fonts: the served tables, the cache and fonts
// that are not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/PlatformFonts.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

struct Request {
    std::u16string name;
    FontRequest r;
    Request(const char16_t* n, int bold = 0, int italic = 0) : name(n) {
        r = FontRequest{reinterpret_cast<const uint16_t*>(name.data()), uint32_t(name.size()), bold, italic};
    }
};

bool HaveDejaVu() { return !ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty(); }

TEST(SystemFonts, TheCacheAsksOncePerNameAndStyle) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TestAllocator a;
    EngineStatus status = 0;
    FontCache* cache = CreateFontCache(a.get(), &status);
    ASSERT_NE(cache, nullptr);
    Request regular(u"DejaVu Sans"), bold(u"DejaVu Sans", 1), missing(u"No Such Family 56");
    FontFace* face = GetSystemFontFace(&status, cache, &regular.r);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(GetUnitsPerEm(&status, face), 2048u);
    EXPECT_EQ(GetSystemFontFace(&status, cache, &regular.r), face);
    FontFace* boldFace = GetSystemFontFace(&status, cache, &bold.r);
    ASSERT_NE(boldFace, nullptr);
    EXPECT_NE(boldFace, face);
    EXPECT_NE(GetWeightClass(&status, boldFace), GetWeightClass(&status, face));
    const uint64_t before = HostFontLookupCount();
    EXPECT_EQ(GetSystemFontFace(&status, cache, &missing.r), nullptr);
    EXPECT_EQ(HostFontLookupCount(), before + 1);
    EXPECT_EQ(GetSystemFontFace(&status, cache, &missing.r), nullptr);
    EXPECT_EQ(HostFontLookupCount(), before + 1);
    EXPECT_EQ(FontCacheEntryCount(cache), 3u);
    EXPECT_EQ(status, 0);
    // Glyphs come from the installed font's tables.
    EXPECT_NE(GetGlyphForChar(&status, face, 'A'), 0u);
    HostFont* platform = nullptr;
    EXPECT_EQ(GetFacePlatformFont(face, &platform), 1);
    EXPECT_NE(platform, nullptr);
    PurgeFontCache(cache);
    EXPECT_NE(GetGlyphForChar(&status, face, 'B'), 0u);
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

    EXPECT_EQ(source->HasTable(&status, source, 0, FontTag("zzzz")), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(source->TableLength(&status, source, 0, FontTag("xxxx")), 0u);
    EXPECT_EQ(status & 0xFFFF, (kModuleSystemSource << 8) | kKindMalformed);
    status = 0;

    // The head table equals the file's.
    std::vector<uint8_t> file = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    FontTableSource* memory = CreateMemoryFontSource(a.get(), &status, file.data(), file.size(), nullptr);
    uint32_t fileLength = 0;
    const uint8_t* fileHead = memory->LockTableData(&status, memory, 0, FontTag("head"), &fileLength);
    const uint32_t length = source->TableLength(&status, source, 0, FontTag("head"));
    ASSERT_EQ(length, fileLength);
    std::vector<uint8_t> head(length);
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
    memory->Destroy(memory);
    source->Destroy(source);
    EXPECT_EQ(a.live, 0);
}

TEST(SystemFonts, NamesThatFindNothing) {
    TestAllocator a;
    EngineStatus status = 0;
    for (const char16_t* name : {u"", u"Definitely Not A Font", u"\xD800 broken"}) {
        Request r(name);
        EXPECT_EQ(CreateSystemFontSource(a.get(), &status, &r.r), nullptr);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(GetSourcePlatformFont(nullptr, nullptr), 0);
    EXPECT_EQ(a.live, 0);
}

}  // namespace
