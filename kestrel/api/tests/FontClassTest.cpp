// kestrel.text.Font from script: the movie's embedded fonts, registering, device fonts and
// the glyphs a font has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"

namespace {

using namespace kestrel_api_test;

// The document class traces what `ctor` leaves; MyFont extends Font and is linked to the
// bold font "Letters" (a, b, c, with layout); "Plain" has no layout.
std::vector<uint8_t> FontMovie(const std::string& ctor)
{
    const std::string source = "class MyFont extends \"kestrel.text\"::Font {\n    iinit () {\n        getlocal0\n"
                               "        constructsuper 0\n        returnvoid\n    }\n    cinit {\n        returnvoid\n"
                               "    }\n}\n" +
                               DocumentSource(ctor).substr(0, DocumentSource(ctor).find("script {")) +
                               "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
                               "        getlex \"kestrel.text\"::Font\n        pushscope\n        getlex \"kestrel.text\"::Font\n"
                               "        newclass MyFont\n        popscope\n        initproperty MyFont\n"
                               "        getlocal0\n        getlex \"kestrel.display\"::MovieClip\n        pushscope\n"
                               "        getlex \"kestrel.display\"::MovieClip\n        newclass Main\n        popscope\n"
                               "        initproperty Main\n        returnvoid\n    }\n    class MyFont\n    class Main\n}\n";
    MovieSpec spec;
    spec.source = source;
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        swftest::FontSpec letters;
        letters.id = 3;
        letters.flags = 0x80 | 0x01; // layout, bold
        letters.name = "Letters";
        letters.glyphs = swftest::SquareGlyphs({'a', 'b', 'c'}, 400, 500);
        b.Tag(stagDefineFont2, swftest::DefineFont2Body(letters));
        swftest::FontSpec plain = letters;
        plain.id = 4;
        plain.flags = 0;
        plain.name = "Plain";
        b.Tag(stagDefineFont2, swftest::DefineFont2Body(plain));
        std::vector<uint8_t> links = {1, 0, 3, 0};
        for (char c : std::string("MyFont"))
            links.push_back(uint8_t(c));
        links.push_back(0);
        b.Tag(kSymbolClass, links);
    };
    return BuildMovie(spec);
}

std::string Fonts(bool device)
{
    return std::string("        getlex \"kestrel.text\"::Font\n        ") + (device ? "pushtrue" : "pushfalse") +
           "\n        callproperty enumerateFonts, 1\n";
}
std::string Register()
{
    return "        getlex \"kestrel.text\"::Font\n        getlex MyFont\n        callpropvoid registerFont, 1\n";
}

TEST(FontClass, EmbeddedRegisteredAndDeviceFonts)
{
    const std::string first = Fonts(false) + "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n";
    const std::string mine = "        findpropstrict MyFont\n        constructprop MyFont, 0\n";
    const std::string body =
        Trace(Fonts(false) + "        getproperty length\n") + Trace(first + "        getproperty fontName\n") +
        Trace(first + "        getproperty fontStyle\n") + Trace(first + "        getproperty fontType\n") +
        Trace(first + Str("ab") + "        callproperty hasGlyphs, 1\n") +
        Trace(first + Str("az") + "        callproperty hasGlyphs, 1\n") +
        Trace(first + Str("") + "        callproperty hasGlyphs, 1\n") + Trace(mine + "        getproperty fontName\n") +
        Trace(mine + Str("c") + "        callproperty hasGlyphs, 1\n") + Register() + Register() +
        Trace(Fonts(false) + "        getproperty length\n") +
        Trace(Fonts(true) + "        getproperty length\n" + Fonts(false) + "        getproperty length\n" +
              "        greaterthan\n") +
        "        getlex \"kestrel.text\"::Font\n        pushnull\n        callpropvoid registerFont, 1\n";
    Movie m(FontMovie(body));
    std::vector<std::string> lines = m.lines;
    ASSERT_GE(lines.size(), 12u) << Joined(lines);
    lines.resize(12);
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "Letters", "bold", "embedded", "true", "false", "true", "Letters",
                                              "true", "2", "true",
                                              "TypeError: Error #2007: Parameter font must be non-null."}))
        << Joined(m.lines);
}

} // namespace

namespace {

// A font a script registered is found by name and style from any movie of the player that
// runs script 3 code, also one that defines no fonts of its own.
TEST(FontClass, RegisteredFontsAreFoundByNameFromOtherMovies)
{
    Movie m(FontMovie(Register()));
    const CharacterDef* letters = m.movie.FindCharacter(3);
    ASSERT_NE(letters, nullptr);
    ScriptPlayer other(&m.host);
    other.isScript3 = true;
    EXPECT_EQ(other.FindFont("Letters", ScriptPlayer::kFontBold, false, false), letters);
    // The regular style is not registered: only a lookup with fallbacks reaches the bold one.
    EXPECT_EQ(other.FindFont("Letters", 0, false, false), nullptr);
    EXPECT_EQ(other.FindFont("Letters", 0, false, true), letters);
    // The compact registry holds no classic font.
    EXPECT_EQ(other.FindFont("Letters", ScriptPlayer::kFontBold, true, true), nullptr);
    // Code of ActionScript 1 and 2 movies does not see the script machine's fonts.
    ScriptPlayer old(&m.host);
    EXPECT_EQ(old.FindFont("Letters", ScriptPlayer::kFontBold, false, true), nullptr);
}

} // namespace
