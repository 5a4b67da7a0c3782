// kestrel.text.TextRenderer from script: the movie's anti-aliasing override, the quality
// level, the display mode, and advanced anti-aliasing tables of CSMSettings rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/CsmTables.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"

namespace {

using namespace kestrel_api_test;

// Builds small scripts out of assembler text, runs each in a movie of its own and checks the lines
// it traced, the native state it left behind, or both. The helpers return fragments that run in
// the order they are joined, so a Get reports what the Set before it did. This constant starts the
// fragments that use the renderer, pushing the class that the property or call applies to. The
// display mode outlives a movie, since AdvancedTextContext holds it for the process, so tests that
// change it end with kLcd.
const char kRenderer[] = "        getlex \"kestrel.text\"::TextRenderer\n";

// Each use adds one entry to the movie's traced lines, so the expected vectors follow the order of
// the Gets in the script.
std::string Get(const char* property)
{
    return Trace(std::string(kRenderer) + "        getproperty " + property + "\n");
}

// push must leave exactly one value on the stack, because setproperty takes that value and the
// class beneath it.
std::string Set(const char* property, const std::string& push)
{
    return std::string(kRenderer) + push + "        setproperty " + property + "\n";
}

// Leaves one CSMSettings on the stack, ready for newarray. The numbers are passed as text because
// they are pasted into the assembler source.
std::string Row(const char* size, const char* inside, const char* outside)
{
    // The constructor takes its arguments in push order: size, inside, outside. Swapping two of
    // them would still assemble and only show up in the cutoffs checked later.
    return std::string("        findpropstrict \"kestrel.text\"::CSMSettings\n") + "        pushdouble " + size +
           "\n        pushdouble " + inside + "\n        pushdouble " + outside +
           "\n        constructprop \"kestrel.text\"::CSMSettings, 3\n";
}

// count must equal the number of values that rows pushes, since newarray takes that many off the
// stack. Two Rows go with 2, and so do one Row and a pushbyte, which puts a plain number in the
// array as its second element.
std::string Table(const char* font, const char* style, const char* type, const std::string& rows, int count)
{
    return std::string(kRenderer) + Str(font) + Str(style) + Str(type) + rows + "        newarray " +
           std::to_string(count) + "\n        callpropvoid setAdvancedAntiAliasingTable, 4\n";
}

TEST(TextRenderer, TheOverrideLevelModeAndTablesScriptsSet)
{
    // Some values don't read back as they were set: "advanced" gives "off", a level of 5 leaves 4
    // while 7 is kept, a null display mode leaves "crt", and "other" gives "lcd".
    const std::string body =
        Get("antiAliasType") + Set("antiAliasType", Str("on")) + Get("antiAliasType") +
        Set("antiAliasType", Str("advanced")) + Get("antiAliasType") + Set("antiAliasType", Str("default")) +
        Get("antiAliasType") + Set("antiAliasType", Str("on")) + Get("maxLevel") +
        Set("maxLevel", "        pushbyte 5\n") + Get("maxLevel") + Set("maxLevel", "        pushbyte 7\n") +
        Get("maxLevel") + Set("displayMode", Str("crt")) + Get("displayMode") +
        Set("displayMode", "        pushnull\n") + Get("displayMode") + Set("displayMode", Str("other")) +
        Get("displayMode") +
        Table("Mine", "bold", "light", Row("12", "0.3", "-0.3") + Row("20", "0.6", "-0.6"), 2) +
        TryErrorText(1, Table("Mine", "italic", "dark", Row("12", "0.3", "-0.3") + "        pushbyte 1\n", 2));
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"default", "on", "off", "default", "4", "4", "7", "crt", "crt", "lcd",
                                                 "TypeError: Error #2005: Parameter 4 is of the incorrect type. "
                                                 "Should be type CSMSettings."}));
    // 1 is the native value of "on", the last override the script set before it moved on to the
    // level.
    EXPECT_EQ(m.movie.textAntiAliasType, 1);
    EXPECT_EQ(AdvancedTextContext::Get().displayMode, AdvancedTextContext::kLcd);
    // The bold rows are the movie's; the refused italic ones left nothing.
    const CsmTableList* tables = FindMovieCsmTables(&m.movie);
    ASSERT_NE(tables, nullptr);
    const CsmFontTable* bold = tables->Find("Mine", 1);
    ASSERT_NE(bold, nullptr);
    // An assertion rather than an expectation, because the next lines index the second row.
    ASSERT_EQ(bold->rows->size(), 2u);
    EXPECT_FLOAT_EQ((*bold->rows)[1].fontSize, 20);
    EXPECT_FLOAT_EQ((*bold->rows)[1].outsideCutoff, -0.6f);
    // "light" was given once for the whole table, yet it is stored in each row's colorType.
    EXPECT_EQ((*bold->rows)[1].colorType, uint32_t(CsmRow::kLight));
    // The single entry is the bold one. The italic table had a valid first row, but its bad second
    // element kept the whole table out.
    EXPECT_EQ(tables->entries.size(), 1u);
}

// A null table only makes the font choose its table again: the rows set before stay.
TEST(TextRenderer, ANullTableKeepsTheRowsSetBefore)
{
    const std::string body = Table("Mine", "bold", "light", Row("12", "0.3", "-0.3") + Row("20", "0.6", "-0.6"), 2) +
                             std::string(kRenderer) + Str("Mine") + Str("bold") + Str("light") +
                             "        pushnull\n        callpropvoid setAdvancedAntiAliasingTable, 4\n" +
                             Get("antiAliasType");
    MovieSpec spec;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    // The traced value also proves that the null table raised no error, as an uncaught one would
    // have ended the script before this Get.
    EXPECT_EQ(m.lines, (std::vector<std::string>{"default"}));
    const CsmTableList* tables = FindMovieCsmTables(&m.movie);
    ASSERT_NE(tables, nullptr);
    const CsmFontTable* bold = tables->Find("Mine", 1);
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(bold->rows, nullptr);
    EXPECT_EQ(bold->rows->size(), 2u);
}

// The movie's font of the name and style forgets the table it chose before the rows are
// checked: also a refused table makes it choose again.
TEST(TextRenderer, ARefusedTableStillMakesTheFontChooseItsTableAgain)
{
    // Run by the class initializer, in the second frame: the first has the font for the test
    // to give a chosen table.
    const std::string refused =
        TryErrorText(1, Table("Mine", "bold", "light", Row("12", "0.3", "-0.3") + "        pushbyte 1\n", 2));
    MovieSpec spec;
    // The class is written out by hand to place the refused call in cinit, which runs when
    // newclass creates Main.
    spec.source = "class Main extends \"kestrel.display\"::MovieClip {\n    iinit () {\n        getlocal0\n"
                  "        pushscope\n        getlocal0\n        constructsuper 0\n        returnvoid\n    }\n"
                  "    cinit {\n        getlocal0\n        pushscope\n" +
                  refused +
                  "        returnvoid\n    }\n}\n"
                  "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
                  "        getlex \"kestrel.display\"::MovieClip\n        pushscope\n"
                  "        getlex \"kestrel.display\"::MovieClip\n        newclass Main\n        popscope\n"
                  "        initproperty Main\n        returnvoid\n    }\n    class Main\n}\n";
    spec.framesBeforeScript = 1;
    spec.header = [](swftest::SwfBuilder& b) {
        swftest::FontSpec mine;
        // The id is what FindCharacter looks up below, while the name and bold flag have to match
        // the "Mine" and "bold" of the script's call.
        mine.id = 3;
        mine.flags = 0x80 | 0x01; // layout, bold
        mine.name = "Mine";
        mine.glyphs = swftest::SquareGlyphs({'a'}, 400, 500);
        b.Tag(stagDefineFont2, swftest::DefineFont2Body(mine));
    };
    Movie m(BuildMovie(spec));
    CharacterDef* font = m.movie.FindCharacter(3);
    ASSERT_NE(font, nullptr);
    // Serves only as a recognisable non-null address. It is static so that the font never points
    // at a dead object.
    static const CsmFontTable kChosen;
    font->font.cachedCsmTable = &kChosen;
    // Runs the second frame, and with it the script. The chosen table has to be planted before
    // this call, or there would be nothing to forget.
    m.Frame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"TypeError: Error #2005: Parameter 4 is of the incorrect type. "
                                                 "Should be type CSMSettings."}));
    EXPECT_EQ(font->font.cachedCsmTable, nullptr);
    EXPECT_EQ(FindMovieCsmTables(&m.movie), nullptr);
}

// The display mode is the process's: the whole display list is drawn again, not only the movie
// that set it; the movie's own override leaves the list's root alone.
TEST(TextRenderer, DisplayModeRedrawsTheWholeList)
{
    // "other" expects a redraw although the mode is kLcd both before and after it, so setting the
    // property is enough, without a change of value.
    const struct {
        const char* what;
        std::string ops;
        bool wholeList;
    } cases[] = {
        {"crt", Set("displayMode", Str("crt")), true},
        {"other", Set("displayMode", Str("other")), true},
        {"override", Set("antiAliasType", Str("on")), false},
    };
    for (const auto& c : cases) {
        MovieSpec spec;
        spec.source = DocumentSource(c.ops);
        Movie m(BuildMovie(spec));
        EXPECT_EQ((m.host.Root()->flags & SObject::kChanged) != 0, c.wholeList) << c.what;
        // Undoes the "crt" case, whose mode would otherwise carry over into the next case and into
        // later tests.
        AdvancedTextContext::Get().displayMode = AdvancedTextContext::kLcd;
    }
}

// Null texts where the settings need one are refused by name, before anything changes.
TEST(TextRenderer, NullTextsAreRefusedByName)
{
    // The table cases pass a null table as well, which is accepted when the texts are present, so
    // the error has to come from the null text. Each case has just one null text, which ties the
    // reported name to its position.
    const struct {
        const char* what;
        std::string ops;
        const char* error;
    } cases[] = {
        {"antiAliasType", Set("antiAliasType", "        pushnull\n"), "antialiasType"},
        {"table font", std::string(kRenderer) + "        pushnull\n" + Str("bold") + Str("light") +
                           "        pushnull\n        callpropvoid setAdvancedAntiAliasingTable, 4\n",
         "fontName"},
        {"table style", std::string(kRenderer) + Str("Mine") + "        pushnull\n" + Str("light") +
                            "        pushnull\n        callpropvoid setAdvancedAntiAliasingTable, 4\n",
         "fontStyle"},
        {"table colour type", std::string(kRenderer) + Str("Mine") + Str("bold") + "        pushnull\n" +
                                  "        pushnull\n        callpropvoid setAdvancedAntiAliasingTable, 4\n",
         "colorType"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MovieSpec spec;
        // The Get after the caught error shows that the override is still "default".
        spec.source = DocumentSource(TryErrorText(1, c.ops) + Get("antiAliasType"));
        Movie m(BuildMovie(spec));
        EXPECT_EQ(m.lines, (std::vector<std::string>{std::string("TypeError: Error #2007: Parameter ") + c.error +
                                                         " must be non-null.",
                                                     "default"}));
        // Null here means that the refused calls didn't even create an empty list for the movie.
        EXPECT_EQ(FindMovieCsmTables(&m.movie), nullptr);
    }
}

} // namespace
