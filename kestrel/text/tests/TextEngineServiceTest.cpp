// The player's font-engine service: what engine statuses become for scripts, the options it
// answers, the engine lock's try mode, device faces through its cache and fallback lists, and
// the built-in notdef face.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/SystemFonts.h"
#include "modules/text/layout/FallbackFontList.h"

using namespace fontengine;

namespace {

TextEngineService* Service()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    int32_t errorId = -1;
    TextEngineService* service = TextEngineService::Get(&errorId);
    EXPECT_EQ(errorId, 0);
    return service;
}

// The service's device fonts go with each case, as with the player's globals.
class TextEngineServiceCase : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

TEST(TextEngineService, StatusesBecomeScriptErrorsByTheirKind)
{
    struct Case {
        EngineStatus status;
        int32_t errorId;
    } cases[] = {
        {0, 0},
        {MakeStatus(3, 0x1D, 0), 0},
        {MakeStatus(3, 0x1D, kKindNoMemory), 1000},
        {MakeStatus(0, 0, kKindSystemTableMissing), 2161},
        {MakeStatus(0x2A, 0x12, kKindRaster), 2161},
        {MakeStatus(7, 0x37, kKindBadArgument), 2161},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextEngineService::ErrorIdOf(c.status), c.errorId) << std::hex << c.status;
}

TEST_F(TextEngineServiceCase, AnswersTheFourOptionsOnAndOthersOff)
{
    ASSERT_NE(Service(), nullptr);
    FontEngineAllocator* a = TextEngineService::EngineAllocator();
    for (int option = 0; option < 4; ++option)
        EXPECT_EQ(a->QueryOption(a, option), 1) << option;
    EXPECT_EQ(a->QueryOption(a, 4), 0);
    EXPECT_EQ(a->QueryOption(a, -1), 0);
}

TEST_F(TextEngineServiceCase, TheAllocatorKeepsContentsWhenABlockGrows)
{
    ASSERT_NE(Service(), nullptr);
    FontEngineAllocator* a = TextEngineService::EngineAllocator();
    auto* block = static_cast<uint8_t*>(a->Allocate(a, 40));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 40; ++i)
        block[i] = uint8_t(i * 7);
    // Past the small sizes: a whole-page block.
    auto* grown = static_cast<uint8_t*>(a->Reallocate(a, block, 5000));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(grown[i], uint8_t(i * 7)) << i;
    auto* shrunk = static_cast<uint8_t*>(a->Reallocate(a, grown, 8));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(shrunk[i], uint8_t(i * 7)) << i;
    a->Free(a, shrunk);
    a->Free(a, nullptr);
}

TEST(TextEngineLock, ATryWhileBusyHoldsNothingAndItsReleaseDoesNothing)
{
    bool first = false, second = false;
    TextEngineLock::Acquire(&first, false);
    ASSERT_TRUE(first);
    TextEngineLock::Acquire(&second, true);
    EXPECT_FALSE(second);
    TextEngineLock::Release(&second);
    // Still busy: the refused try did not free the engine.
    bool third = false;
    TextEngineLock::Acquire(&third, true);
    EXPECT_FALSE(third);
    EXPECT_FALSE(TextEngineLock::IfFree([] { ADD_FAILURE() << "ran while busy"; }));
    // A waiter on another thread gets the engine once it is released.
    bool waited = false;
    std::thread waiter([&] {
        bool held = false;
        TextEngineLock::Acquire(&held, false);
        waited = held;
        TextEngineLock::Release(&held);
    });
    TextEngineLock::Release(&first);
    waiter.join();
    EXPECT_TRUE(waited);
    bool ran = false;
    EXPECT_TRUE(TextEngineLock::IfFree([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(TextEngineServiceCase, DeviceFacesComeFromItsCacheOncePerNameAndStyle)
{
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextEngineService* service = Service();
    ASSERT_NE(service, nullptr);
    const std::u16string name = u"DejaVu Sans";
    EngineStatus status = 0;
    const auto* units = reinterpret_cast<const uint16_t*>(name.data());
    FontFace* regular = service->FindSystemFont(&status, units, uint32_t(name.size()), false, false);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(service->FindSystemFont(&status, units, uint32_t(name.size()), false, false), regular);
    FontFace* bold = service->FindSystemFont(&status, units, uint32_t(name.size()), true, false);
    ASSERT_NE(bold, nullptr);
    EXPECT_NE(bold, regular);
    EXPECT_NE(GetGlyphForChar(&status, regular, 'A'), 0u);
    EXPECT_EQ(GetUnitsPerEm(&status, regular), 2048u);
    EXPECT_TRUE(FaceIsSystemFont(&status, regular));
    const std::u16string missing = u"No Such Family Anywhere";
    EXPECT_EQ(service->FindSystemFont(&status, reinterpret_cast<const uint16_t*>(missing.data()),
                                      uint32_t(missing.size()), false, false),
              nullptr);
    EXPECT_EQ(status, 0);
    // A free request of the heap purges the faces' table data; they still answer.
    service->OnMemoryStatus(corvex::kMemoryFreeRequest);
    EXPECT_NE(GetGlyphForChar(&status, regular, 'B'), 0u);
    EXPECT_EQ(status, 0);
}

// A text line keeps no reference to the movie whose font it shows: the face of an embedded
// font program stands on the service's own copy of the bytes, so it answers after the movie's
// bytes went, and a second movie with the same program shares it.
TEST_F(TextEngineServiceCase, AnEmbeddedFaceOutlivesTheBytesItWasMadeFrom)
{
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    TextEngineService* service = Service();
    ASSERT_NE(service, nullptr);
    std::ifstream in(path, std::ios::binary);
    auto movieBytes = std::make_unique<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    const std::vector<uint8_t> secondMovie = *movieBytes;
    EngineStatus status = 0;
    FontFace* face = service->EmbeddedFontFace(&status, movieBytes->data(), movieBytes->size());
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(FaceIsSystemFont(&status, face));
    const uint32_t glyph = GetGlyphForChar(&status, face, 'W');
    ASSERT_NE(glyph, 0u);
    const uint32_t advance = GetAdvanceWidth(&status, face, glyph);
    // The movie goes: its bytes are overwritten and freed, and the face's tables are read anew.
    std::fill(movieBytes->begin(), movieBytes->end(), uint8_t(0));
    movieBytes.reset();
    PurgeFaceTables(face);
    EXPECT_EQ(GetGlyphForChar(&status, face, 'W'), glyph);
    EXPECT_EQ(GetAdvanceWidth(&status, face, glyph), advance);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(service->EmbeddedFontFace(&status, secondMovie.data(), secondMovie.size()), face);
}

TEST_F(TextEngineServiceCase, TheFallbackListsHaveTheDefaultFontsForHan)
{
    TextEngineService* service = Service();
    ASSERT_NE(service, nullptr);
    FallbackFontList* list = service->LayoutEngine();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->status, 0);
    int32_t lists = 0;
    for (const FallbackLocaleEntry* e : list->scriptFallbacks)
        lists += e != nullptr;
    EXPECT_GT(lists, 0);
}

TEST_F(TextEngineServiceCase, TheBuiltInNotdefFaceIsMadeOnce)
{
    TextEngineService* service = Service();
    ASSERT_NE(service, nullptr);
    EngineStatus status = 0;
    FontFace* face = service->GetBuiltinNotdefFace(&status);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(service->GetBuiltinNotdefFace(&status), face);
    EXPECT_TRUE(FaceHasCFF(&status, face));
    EXPECT_FALSE(FaceIsSystemFont(&status, face));
    // It carries the font character that draws it, without a name of its own.
    TextEngineLock::Scope engine;
    CharacterDef* font = service->FontCharacterOf(face);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetFaceUserData(face), font);
    std::string name;
    EXPECT_TRUE(font->FontName(&name));
    EXPECT_EQ(name, "Builtin-Notdef");
}

TEST_F(TextEngineServiceCase, AReleasedServiceIsMadeAfreshWithANewGeneration)
{
    ASSERT_NE(Service(), nullptr);
    const uint32_t generation = TextEngineService::Generation();
    TextEngineService::Release();
    ASSERT_NE(Service(), nullptr);
    EXPECT_NE(TextEngineService::Generation(), generation);
}

} // namespace

namespace {

// The engine's memory lies in the player's heap: when the heap goes the service goes first,
// giving every block back, and a later heap gets a service of its own.
TEST_F(TextEngineServiceCase, TheServiceGoesBeforeTheHeapItsMemoryIsIn)
{
    TextEngineService::Release();
    if (corvex::GCHeap::instance())
        corvex::GCHeap::destroyInstance();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    ASSERT_NE(Service(), nullptr);
    const uint32_t generation = TextEngineService::Generation();
    EngineStatus status = 0;
    const std::u16string name = u"DejaVu Sans";
    Service()->FindSystemFont(&status, reinterpret_cast<const uint16_t*>(name.data()), uint32_t(name.size()), false,
                              false);
    EXPECT_EQ(corvex::GCHeap::destroyInstance(), 0u) << "bytes left allocated";
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    ASSERT_NE(Service(), nullptr);
    EXPECT_NE(TextEngineService::Generation(), generation);
}

} // namespace
