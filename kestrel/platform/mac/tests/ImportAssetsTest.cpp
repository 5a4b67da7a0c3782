// Movies that share a library: a movie imports named symbols that a library movie exports. The
// library loads, from a file beside the movie or from an HTTP server on loopback that the case
// starts, into a hidden level of its own; the importing movie waits for it, then places the
// library's symbols and runs the library's initialization actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/LoaderScript.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::ActionAssembler;
using swftest::SwfBuilder;
using swftest::Writer;

namespace {

struct Name {
    uint16_t id;
    std::string name;
};

std::vector<uint8_t> NameList(const std::vector<Name>& names) {
    Writer w;
    w.U16(uint16_t(names.size()));
    for (const Name& n : names) w.U16(n.id).Str(n.name);
    return w.bytes;
}

// ImportAssets of movies up to version 7; ImportAssets2 (from version 8) starts its load only
// with its first reserved byte set.
void Import(SwfBuilder& b, bool second, const std::string& url, const std::vector<Name>& names) {
    Writer w;
    w.Str(url);
    if (second) w.U8(1).U8(0);
    w.Raw(NameList(names));
    b.Tag(second ? stagImportAssets2 : stagImportAssets, w.bytes);
}

// A library exporting sprite 2 (a shape of its own inside) as "box", whose initialization
// actions trace "library init".
std::vector<uint8_t> Library(uint8_t version) {
    SwfBuilder sprite(version);
    sprite.PlaceObject2(1, 1).ShowFrame().End();
    SwfBuilder b(version, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 400, 0, 400}).DefineSprite(2, sprite);
    b.Tag(stagExportAssets, NameList({{2, "box"}}));
    b.DoInitAction(2, ActionAssembler().Str("library init").Trace().Bytes());
    b.ShowFrame().End();
    return b.Build();
}

// A movie that traces "before", imports "box" from `url` as its character 5, places it as
// "imported" and traces "frame one".
std::vector<uint8_t> Importer(uint8_t version, const std::string& url) {
    SwfBuilder b(version, {0, 4000, 0, 4000});
    b.DoAction(ActionAssembler().Str("before").Trace().Bytes());
    Import(b, version >= 8, url, {{5, "box"}});
    const std::string name = "imported";
    b.PlaceObject2(1, 5, nullptr, &name);
    b.DoAction(ActionAssembler().Str("frame one").Trace().Bytes());
    b.ShowFrame().End();
    return b.Build();
}

class ImportAssets : public LoadingPlayer {
protected:
    // Serves and plays frames until the movie has traced `count` lines.
    void PlayUntilTraced(size_t count) {
        ServeUntil([&] {
            scripts_.List().AdvanceFrame();
            scripts_.FirstFrameDone();
            return traces.size() >= count;
        });
    }
    // The node named "imported" below `root`, which shows the library's sprite and its shape.
    void ExpectLibrarySprite(SObject* root, ScriptPlayer* library) {
        ASSERT_NE(nullptr, root);
        SObject* placed = nullptr;
        for (SObject* c = root->firstChild; c; c = c->nextSibling)
            if (c->name == "imported") placed = c;
        ASSERT_NE(nullptr, placed);
        ASSERT_NE(nullptr, placed->character);
        EXPECT_EQ(library, placed->character->movie);
        EXPECT_EQ(2, placed->character->id);
        ASSERT_NE(nullptr, placed->firstChild);
        EXPECT_EQ(library, placed->firstChild->character->movie);
        EXPECT_EQ(1, placed->firstChild->character->id);
    }
    ScriptPlayer* Library(const std::string& url) {
        ScriptPlayer* library = player_.FindLayerByURL(url, nullptr);
        EXPECT_NE(nullptr, library);
        if (library) {
            EXPECT_TRUE(library->isLayer);
            EXPECT_GE(library->depth, CorePlayer::kFirstImportLevel);
            // Nothing of the library shows.
            EXPECT_EQ(nullptr, library->rootObject);
        }
        return library;
    }
};

TEST_F(ImportAssets, AMovieImportsTheSymbolsOfALibraryFileBesideIt) {
    const std::string lib = Write("lib.swf", ::Library(8));
    Play(Importer(8, "lib.swf"));
    // Waiting for the library: what the frame queued before the import is held back.
    EXPECT_TRUE(traces.empty());
    PlayUntilTraced(3);
    // The library's initialization actions first, then the frame's actions in their order.
    EXPECT_EQ((std::vector<std::string>{"library init", "before", "frame one"}),
              std::vector<std::string>(traces.begin(), traces.begin() + 3));
    ScriptPlayer* library = Library(lib);
    ExpectLibrarySprite(file_.movie.rootObject, library);
    // The imported name is the movie's export too.
    CharacterDef* exported = file_.movie.FindExportedCharacter("box");
    ASSERT_NE(nullptr, exported);
    EXPECT_EQ(kCharExternal, exported->type);
    EXPECT_EQ(-1, file_.movie.pendingImportLevel);
    EXPECT_FALSE(player_.IsHalted());
    // A library that goes takes what it lent: the placed sprite, and the alias leads nowhere.
    ASSERT_NE(nullptr, library);
    player_.UnloadTarget(LoadTarget::Level(library->depth), &file_.movie);
    EXPECT_EQ(nullptr, player_.FindLayerByURL(lib, nullptr));
    EXPECT_EQ(nullptr, file_.movie.FindCharacter(5));
    for (SObject* c = file_.movie.rootObject->firstChild; c; c = c->nextSibling) EXPECT_NE("imported", c->name);
    scripts_.List().AdvanceFrame();
    scripts_.FirstFrameDone();
}

// A library's hidden level, and the settings panels' levels above, are no movie's to load into:
// a load there would replace the library while the importer's symbols still come from it.
TEST_F(ImportAssets, NoMovieLoadsIntoTheLevelOfALibrary) {
    const std::string lib = Write("lib.swf", ::Library(8));
    Play(Importer(8, "lib.swf"));
    PlayUntilTraced(3);
    ScriptPlayer* library = Library(lib);
    ASSERT_NE(nullptr, library);
    for (int32_t level : {library->depth, int32_t(ScriptPlayer::kSettingsFirstLevel), INT32_MAX})
        EXPECT_EQ(nullptr, player_.OpenLayer(level, &file_.movie)) << level;
    // Through the load a script starts, too.
    const std::string other = Write("other.swf", SwfBuilder(8).ShowFrame().End().Build());
    player_.LoadURL(other, LoadTarget::Level(library->depth), 0, &file_.movie);
    // An ordinary level takes the same movie; the refused load was served before it.
    player_.LoadURL(other, LoadTarget::Level(7), 0, &file_.movie);
    ServeUntil([&] {
        const ScriptPlayer* seven = player_.MovieAtLevel(7);
        return seven && seven->loadComplete;
    });
    EXPECT_EQ(library, player_.FindLayerByURL(lib, nullptr));
    ExpectLibrarySprite(file_.movie.rootObject, library);
}

TEST_F(ImportAssets, AMovieFromALoopbackServerImportsALibraryOfTheSameServer) {
    LoopbackServer server({{"/main.swf", Ok(Importer(8, "lib.swf"))}, {"/lib.swf", Ok(::Library(8))}});
    ASSERT_NE(0, server.port());
    Play(Parent(ActionAssembler()));
    ASSERT_NE(nullptr, player_.LoadURL(server.Url("/main.swf"), LoadTarget::Level(3), 0, &file_.movie));
    PlayUntilTraced(3);
    EXPECT_EQ((std::vector<std::string>{"library init", "before", "frame one"}),
              std::vector<std::string>(traces.begin(), traces.begin() + 3));
    ScriptPlayer* importer = player_.MovieAtLevel(3);
    ASSERT_NE(nullptr, importer);
    ExpectLibrarySprite(importer->rootObject, Library(server.Url("/lib.swf")));
    bool asked = false;
    for (const LoopbackServer::Request& r : server.Requests()) asked = asked || r.line.rfind("GET /lib.swf ", 0) == 0;
    EXPECT_TRUE(asked);
}

// A shared font library: the text of a movie that imported from the library finds the library's
// fonts by name, from version 9 on (where a missing style falls back to the others as well).
class ImportedFonts : public ImportAssets {
protected:
    void Check(uint8_t version) {
        swftest::FontSpec font;
        font.id = 3;
        font.flags = 0x80;
        font.name = "Shared Sans";
        font.glyphs = swftest::SquareGlyphs({'a'}, 1024, 1024);
        SwfBuilder lib(version, {0, 2000, 0, 2000});
        lib.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
        lib.Tag(stagExportAssets, NameList({{3, "sans"}}));
        lib.ShowFrame().End();
        const std::string url = Write("fonts.swf", lib.Build());
        SwfBuilder importer(version, {0, 4000, 0, 4000});
        importer.DoAction(ActionAssembler().Str("before").Trace().Bytes());
        Import(importer, true, "fonts.swf", {{6, "sans"}});
        importer.DoAction(ActionAssembler().Str("frame one").Trace().Bytes());
        importer.ShowFrame().End();
        Play(importer.Build());
        PlayUntilTraced(2);
        ScriptPlayer* library = player_.FindLayerByURL(url, nullptr);
        ASSERT_NE(nullptr, library);
        CharacterDef* own = library->FindFont("Shared Sans", 0, false, false);
        ASSERT_NE(nullptr, own);
        // The alias of the import is bound either way.
        EXPECT_EQ(own, file_.movie.FindCharacter(6));
        CharacterDef* expected = version >= 9 ? own : nullptr;
        EXPECT_EQ(expected, file_.movie.FindFont("Shared Sans", 0, false, false));
        EXPECT_EQ(expected, file_.movie.FindFont("Shared Sans", ScriptPlayer::kFontBold, false, true));
        EXPECT_EQ(nullptr, file_.movie.FindFont("Shared Sans", ScriptPlayer::kFontBold, false, false));
        EXPECT_EQ(nullptr, file_.movie.FindFont("Other Sans", 0, false, true));
        EXPECT_FALSE(player_.IsHalted());
    }
};

TEST_F(ImportedFonts, AVersion9MovieFindsTheFontsOfItsLibraryByName) { Check(9); }
TEST_F(ImportedFonts, AVersion8MovieFindsOnlyItsOwnFontsByName) { Check(8); }

// Movies of version 5 bind only what movies of version 5 export: from a version 6 library
// nothing is bound, but the movie stops waiting and its held actions run.
TEST_F(ImportAssets, AVersion5MovieBindsNothingOfAVersion6Library) {
    Write("lib.swf", ::Library(6));
    Play(Importer(5, "lib.swf"));
    PlayUntilTraced(2);
    EXPECT_EQ((std::vector<std::string>{"before", "frame one"}),
              std::vector<std::string>(traces.begin(), traces.begin() + 2));
    EXPECT_EQ(nullptr, file_.movie.FindCharacter(5));
    for (SObject* c = file_.movie.rootObject->firstChild; c; c = c->nextSibling) EXPECT_NE("imported", c->name);
}

// An import tag whose count claims more entries than it holds is corrupt: the binding reads no
// further than the tag, so the tag after it (here one whose header and body read as an entry
// naming "box") binds nothing, and the player halts.
TEST_F(ImportAssets, AnImportTagCutShortHaltsWithoutReadingTheNextTag) {
    const std::string lib = Write("lib.swf", ::Library(8));
    SwfBuilder b(8, {0, 4000, 0, 4000});
    Writer w;
    w.Str("lib.swf").U8(1).U8(0).U16(2).U16(5).Str("box");
    b.Tag(stagImportAssets2, w.bytes);
    // An unknown tag of four bytes: its header word is 1023 << 6 | 4.
    const uint16_t strayId = uint16_t(1023 << 6 | 4);
    b.Tag(1023, Writer().Str("box").bytes);
    b.ShowFrame().End();
    Play(b.Build());
    ServeUntil([&] {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
        return player_.IsHalted() || file_.movie.pendingImportLevel == -1;
    });
    EXPECT_TRUE(player_.IsHalted());
    EXPECT_EQ(nullptr, file_.movie.FindCharacter(strayId));
    ScriptPlayer* library = player_.FindLayerByURL(lib, nullptr);
    ASSERT_NE(nullptr, library);
    // The whole entry before the cut is bound.
    ASSERT_NE(nullptr, file_.movie.FindCharacter(5));
    EXPECT_EQ(library, file_.movie.FindCharacter(5)->movie);
}

// Symbols do not cross between the script languages: an ActionScript 3 movie that imports from
// a library of ActionScript 1 and 2 binds nothing and goes on waiting, and its LoaderInfo hears
// a security error naming both movies.
TEST_F(ImportAssets, AnImportAcrossTheScriptLanguagesIsASecurityErrorOnTheImportersLoaderInfo) {
    const std::string lib = Write("lib.swf", ::Library(8));
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty loaderInfo\n        pushstring \"securityError\"\n"
        "        getlocal0\n        getproperty logError\n        callpropvoid addEventListener, 2\n",
        kestrel_api_test::LoaderMembers());
    // The import is read in the second frame, once the document object listens.
    spec.firstFrame = [](SwfBuilder& b) {
        b.ShowFrame();
        Import(b, true, "lib.swf", {{5, "box"}});
    };
    Play(kestrel_api_test::BuildMovie(spec));
    auto refusal = [&]() -> std::string {
        for (const std::string& l : traces)
            if (l.rfind("ioError 2125 ", 0) == 0) return l;
        return "";
    };
    ServeUntil([&] {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
        return !refusal().empty();
    });
    ScriptPlayer* library = player_.FindLayerByURL(lib, nullptr);
    ASSERT_NE(nullptr, library);
    EXPECT_EQ("ioError 2125 Error #2125: Security sandbox violation: " + file_.movie.url +
                  " cannot import symbols from " + library->url +
                  ". ActionScript 3 movies and ActionScript 1 or 2 movies do not share symbols.",
              refusal());
    EXPECT_EQ(nullptr, file_.movie.FindCharacter(5));
    EXPECT_NE(-1, file_.movie.pendingImportLevel);
    EXPECT_FALSE(player_.IsHalted());
}

// Two movies that import from each other wait for each other; asking round the circle neither
// binds nor runs without end.
TEST_F(ImportAssets, MoviesImportingFromEachOtherWait) {
    SwfBuilder lib(8, {0, 2000, 0, 2000});
    lib.DefineShape(1, {0, 400, 0, 400});
    lib.Tag(stagExportAssets, NameList({{1, "square"}}));
    Import(lib, true, "parent.swf", {{7, "box"}});
    lib.ShowFrame().End();
    Write("lib.swf", lib.Build());
    SwfBuilder main(8, {0, 4000, 0, 4000});
    main.DefineShape(2, {0, 400, 0, 400});
    main.Tag(stagExportAssets, NameList({{2, "box"}}));
    Import(main, true, "lib.swf", {{5, "square"}});
    main.DoAction(ActionAssembler().Str("never").Trace().Bytes());
    main.ShowFrame().End();
    Play(main.Build());
    ServeUntil([&] {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
        ScriptPlayer* library = player_.FindLayerByURL("lib.swf", &file_.movie);
        return library && library->loadComplete;
    });
    for (int i = 0; i < 5; ++i) {
        scripts_.List().AdvanceFrame();
        scripts_.FirstFrameDone();
    }
    EXPECT_TRUE(traces.empty());
    EXPECT_NE(-1, file_.movie.pendingImportLevel);
    EXPECT_FALSE(player_.IsHalted());
}

}  // namespace
