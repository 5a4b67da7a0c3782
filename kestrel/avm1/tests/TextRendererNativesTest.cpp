// The TextRenderer natives of ActionScript 1 and 2: the movie's override, the quality level,
// the display mode and the advanced anti-aliasing tables, through kestrel.text.TextRenderer
// and the native table.
#include <gtest/gtest.h>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/CsmTables.h"

namespace avm1test {
namespace {

Code Renderer()
{
    return Get(Get(Var("kestrel"), S("text")), S("TextRenderer"));
}

Code Native(int32_t cls, int32_t method, std::vector<Code> args)
{
    return [=](ActionAssembler& a) {
        for (size_t i = args.size(); i-- > 0;)
            args[i](a);
        a.Int(int32_t(args.size()));
        Call(Var("ASnative"), "call", {N, I(cls), I(method)})(a);
        a.Undefined().Op(kActionCallMethod);
    };
}

TEST(TextRendererNatives, OverrideLevelModeAndTables)
{
    const Code script = Seq({
        Out(Get(Renderer(), S("maxLevel"))), Do(Put(Renderer(), S("maxLevel"), I(5))),
        Out(Get(Renderer(), S("maxLevel"))), Do(Put(Renderer(), S("maxLevel"), I(7))),
        Out(Native(2150, 4, {})),
        Out(Get(Renderer(), S("antiAliasType"))), Do(Put(Renderer(), S("antiAliasType"), S("on"))),
        Out(Get(Renderer(), S("antiAliasType"))), Do(Native(2151, 3, {S("whatever")})),
        Out(Native(2151, 2, {})),
        Do(Put(Renderer(), S("displayMode"), S("crt"))), Out(Get(Renderer(), S("displayMode"))),
        Do(Native(2151, 11, {S("lcd")})), Out(Native(2151, 10, {})),
        Do(Call(Renderer(), "setAdvancedAntialiasingTable",
                {S("Mine"), S("bold"), S("light"),
                 Arr({Obj({{"fontSize", I(12)}, {"insideCutoff", D(0.25)}}), I(5), Obj({})})})),
        // A number where the rows go changes nothing.
        Do(Call(Renderer(), "setAdvancedAntialiasingTable", {S("Other"), S("normal"), S("dark"), I(5)})),
    });
    MoviePlayer p(ScriptMovie(9, script));
    EXPECT_EQ(p.out, "4\n4\n7\ndefault\non\noff\ncrt\nlcd\n");
    EXPECT_EQ(p.movie->maxLevel, 7);
    EXPECT_EQ(p.movie->textAntiAliasType, 0);
    EXPECT_EQ(AdvancedTextContext::Get().displayMode, AdvancedTextContext::kLcd);
    const CsmTableList* tables = FindMovieCsmTables(p.movie.get());
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables->entries.size(), 1u);
    const CsmFontTable* t = tables->Find("Mine", 1);
    ASSERT_NE(t, nullptr);
    // The two objects give rows, over the defaults; the number is passed over.
    ASSERT_EQ(t->rows->size(), 2u);
    EXPECT_FLOAT_EQ((*t->rows)[0].fontSize, 12);
    EXPECT_FLOAT_EQ((*t->rows)[0].insideCutoff, 0.25f);
    EXPECT_FLOAT_EQ((*t->rows)[0].outsideCutoff, -0.56f);
    EXPECT_FLOAT_EQ((*t->rows)[1].fontSize, 16);
    EXPECT_EQ((*t->rows)[1].colorType, uint32_t(CsmRow::kLight));
}

// The display mode is the process's: the whole display list is drawn again, not only the movie
// that set it. The movie's own override redraws only that movie.
TEST(TextRendererNatives, DisplayModeRedrawsTheWholeList)
{
    struct Case {
        const char* what;
        Code script;
        bool wholeList;
    };
    const Case cases[] = {
        {"property", Do(Put(Renderer(), S("displayMode"), S("crt"))), true},
        {"native", Do(Native(2151, 11, {S("crt")})), true},
        {"override", Do(Put(Renderer(), S("antiAliasType"), S("on"))), false},
    };
    for (const Case& c : cases) {
        MoviePlayer p(ScriptMovie(9, c.script));
        EXPECT_EQ((p.list.Root()->flags & SObject::kChanged) != 0, c.wholeList) << c.what;
        AdvancedTextContext::Get().displayMode = AdvancedTextContext::kLcd;
    }
}

} // namespace
} // namespace avm1test
