// A clip's filters set by script take the clip from its timeline only in movies of version 9
// and later, as its other display properties do: an older timeline goes on moving it.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;
using swftest::SwfBuilder;

// A movie of `version` whose clip "kid" (a sprite of one shape, at depth 1) is there on the
// first frame; `script` runs on the second.
std::vector<uint8_t> KidMovie(uint8_t version, const Code& script)
{
    ActionAssembler a;
    script(a);
    SwfBuilder inner(version);
    inner.PlaceObject2(1, 3).ShowFrame();
    SwfBuilder swf(version);
    swf.DefineShape(3, {0, 800, 0, 400});
    swf.DefineSprite(7, inner);
    std::string name = "kid";
    swf.PlaceObject2(1, 7, nullptr, &name).ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(ClipFiltersRule, OnlyNewerMoviesHandTheClipToTheScript)
{
    for (const uint8_t version : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(version));
        // The kid gets a blur on the second frame.
        MoviePlayer<> p(KidMovie(version, Put(Var("kid"), S("filters"), Arr({NewFilter("BlurFilter", {I(4), I(4), I(1)})}))));
        p.Frames(1);
        SObject* kid = p.At(1);
        ASSERT_NE(kid, nullptr);
        ASSERT_NE(kid->Aux().ownRenderTarget, nullptr);
        EXPECT_TRUE(kid->Aux().ownRenderTarget->cacheReasons & RenderTarget::kFilters);
        EXPECT_EQ((kid->flags & SObject::kScriptModified) != 0, version >= 9);
    }
}

// The same holds for a grid set by script.
TEST(ClipFiltersRule, AScale9GridSetByScriptTakesTheClipInNewerMovies)
{
    for (const uint8_t version : {uint8_t(8), uint8_t(9)}) {
        SCOPED_TRACE(int(version));
        MoviePlayer<> p(KidMovie(
            version, Put(Var("kid"), S("scale9Grid"), Obj({{"x", I(2)}, {"y", I(2)}, {"width", I(20)}, {"height", I(10)}}))));
        p.Frames(1);
        SObject* kid = p.At(1);
        ASSERT_NE(kid, nullptr);
        EXPECT_FALSE(kid->Aux().scale9Grid.IsEmpty());
        EXPECT_EQ((kid->flags & SObject::kScriptModified) != 0, version >= 9);
    }
}

// And for the other display properties of version 8, whatever value a setter takes.
TEST(ClipFiltersRule, TheDisplayPropertiesSetByScriptTakeTheClipInNewerMovies)
{
    const struct {
        const char* what;
        const char* property;
        Code value;
    } cases[] = {
        {"a background colour", "opaqueBackground", I(0x123456)},
        {"no background", "opaqueBackground", S("123456")},
        {"a cached surface", "cacheAsBitmap", B(true)},
        {"a blend mode", "blendMode", S("multiply")},
        {"a scroll rectangle", "scrollRect", Obj({{"x", I(1)}, {"y", I(2)}, {"width", I(30)}, {"height", I(20)}})},
        {"no scroll rectangle", "scrollRect", N},
    };
    for (const auto& c : cases) {
        for (const uint8_t version : {uint8_t(8), uint8_t(9)}) {
            SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
            MoviePlayer<> p(KidMovie(version, Put(Var("kid"), S(c.property), c.value)));
            p.Frames(1);
            SObject* kid = p.At(1);
            ASSERT_NE(kid, nullptr);
            EXPECT_EQ((kid->flags & SObject::kScriptModified) != 0, version >= 9);
        }
    }
}

} // namespace
