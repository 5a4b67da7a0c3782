// The objects of what a timeline places: the classes linked to their symbols, the order their
// constructors run in, and the parent's property named after each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptThread.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using swftest::SwfBuilder;

namespace {

// Class Linked (extending `linkedBase`, its constructor traces "made" and its name, or the
// value `madeTrace` pushes) is linked to sprite 2 of `spriteFrames` frames, which the first
// frame places by (depth, name) in that order ("" for no name); with `childSprite`, sprite 2's
// first frame places an empty sprite 3. Main is the document class with `ctor` and `members`,
// sealed when `sealedMain` is set. With `placeOnFrame2` the placements come on frame 2 instead;
// the movie is of `version`.
std::vector<uint8_t> PlacingMovie(const std::string& linkedBase, const std::string& ctor, const std::string& members,
                                  const std::vector<std::pair<uint16_t, std::string>>& placements,
                                  int spriteFrames = 1, const std::vector<uint16_t>& removedOnFrame2 = {},
                                  bool childSprite = false, const std::string& madeTrace = "", bool sealedMain = false,
                                  bool placeOnFrame2 = false, uint8_t version = 10)
{
    const std::string traceName = !madeTrace.empty()       ? madeTrace
                                  : linkedBase == "Object" ? "        pushstring \"\"\n"
                                                           : "        getlocal0\n        getproperty name\n";
    const std::string linked = "class Linked extends " + linkedBase +
                               " {\n    iinit () {\n        getlocal0\n        pushscope\n        getlocal0\n"
                               "        constructsuper 0\n" +
                               TraceLabelled("made", traceName, 1) + "        returnvoid\n    }\n" +
                               "    cinit {\n        returnvoid\n    }\n}\n";
    std::string main = DocumentSource(ctor, members);
    if (sealedMain)
        main.insert(main.find(" {"), " sealed");
    const std::string source = linked + main.substr(0, main.find("script {")) +
                               "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
                               "        getlex " + linkedBase + "\n        pushscope\n        getlex " + linkedBase +
                               "\n        newclass Linked\n        popscope\n        initproperty Linked\n"
                               "        getlocal0\n        getlex \"kestrel.display\"::MovieClip\n        pushscope\n"
                               "        getlex \"kestrel.display\"::MovieClip\n        newclass Main\n        popscope\n"
                               "        initproperty Main\n        returnvoid\n    }\n    class Linked\n    class Main\n}\n";
    SwfBuilder inner(10);
    if (childSprite)
        inner.PlaceObject2(1, 3, nullptr, nullptr);
    for (int i = 0; i < spriteFrames; ++i)
        inner.ShowFrame();
    SwfBuilder b(version);
    b.FileAttributes(kActionScript3);
    if (childSprite)
        b.DefineSprite(3, SwfBuilder(10).ShowFrame());
    b.DefineSprite(2, inner);
    auto place = [&] {
        for (const auto& [depth, name] : placements)
            b.PlaceObject2(depth, 2, nullptr, name.empty() ? nullptr : &name);
    };
    if (!placeOnFrame2)
        place();
    AddScriptBlock(b, source);
    AddSymbolClasses(b, {{2, "Linked"}, {0, "Main"}});
    b.ShowFrame();
    for (uint16_t depth : removedOnFrame2)
        b.RemoveObject2(depth);
    if (placeOnFrame2)
        place();
    b.ShowFrame().End();
    return b.Build();
}

std::vector<std::string> WithoutStackLines(std::vector<std::string> lines)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("\tat ", 0) == 0; }),
                lines.end());
    return lines;
}

std::string Get(const char* property) { return "        getlocal0\n        getproperty " + std::string(property) + "\n"; }

TEST(TimelineObjects, SiblingsAreMadeInChildOrderAndNamedOnesBecomeTheParentsProperties)
{
    // Placed as c, a, b and one without a name: made a, b, c in depth order; the made-up name
    // is no property (Main is sealed: setting one would throw).
    const std::string ctor = "        findpropstrict trace\n" + Get("a") + "        getproperty name\n" + Get("b") +
                             "        getproperty name\n" + Get("c") + "        getproperty parent\n" +
                             "        getlocal0\n        strictequals\n        callpropvoid trace, 3\n";
    TestHeap();
    Movie m(PlacingMovie("\"kestrel.display\"::MovieClip", ctor, "    var a\n    var b\n    var c\n",
                         {{3, "c"}, {1, "a"}, {2, "b"}, {4, ""}}));
    m.Frame();
    const std::vector<std::string> lines = WithoutStackLines(m.lines);
    ASSERT_EQ(lines.size(), 5u) << Joined(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"made a", "made b", "made c"}));
    EXPECT_EQ(lines[3].rfind("made instance", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "a b true");
}

// Children that a jump inside the document's constructor places (in a movie before version 10,
// whose jumps do not construct the new frame at once) have no objects until the constructor
// asks for them; asking again makes none anew.
TEST(TimelineObjects, ConstructChildrenMakesAndNamesTheChildrenWithoutObjectsOnce)
{
    const std::string ctor = "        getlocal0\n        pushbyte 2\n        callpropvoid gotoAndStop, 1\n" +
                             TraceLabelled("before", Get("numChildren"), 1) +
                             "        getlocal0\n        callpropvoid constructChildren, 0\n" +
                             TraceLabelled("after", Get("numChildren") + Get("a") + "        getproperty name\n", 2) +
                             "        getlocal0\n        callpropvoid constructChildren, 0\n" +
                             TraceLabelled("again", Get("numChildren") + Get("a") +
                                                        "        getlocal0\n        pushbyte 0\n"
                                                        "        callproperty getChildAt, 1\n        strictequals\n",
                                           2);
    TestHeap();
    Movie m(PlacingMovie("\"kestrel.display\"::MovieClip", ctor, "    var a\n", {{1, "a"}}, 1, {}, false, "", false,
                         true, 9));
    m.Frame();
    m.Frame();
    EXPECT_EQ(WithoutStackLines(m.lines),
              (std::vector<std::string>{"before 0", "made a", "after 1 a", "again 1 true"}))
        << Joined(m.lines);
}

// A sealed document class that declares no variable for a placed name is told so once, as an
// uncaught error, and still has the child; the timeline removing it later is no error.
TEST(TimelineObjects, ASealedParentWithoutAVariableForAPlacedNameIsToldAndKeepsTheChild)
{
    const std::string ctor = Trace(Get("numChildren")) + "        findpropstrict trace\n        getlocal0\n" +
                             Str("a") + "        callproperty getChildByName, 1\n        getproperty name\n" +
                             "        callpropvoid trace, 1\n";
    TestHeap();
    Movie m(PlacingMovie("\"kestrel.display\"::MovieClip", ctor, "", {{1, "a"}}, 1, {1}, false, "", true));
    m.Frame();
    EXPECT_EQ(WithoutStackLines(m.lines),
              (std::vector<std::string>{"made a", "ReferenceError: Error #1056: Cannot create property a on Main.",
                                        "1", "a"}))
        << Joined(m.lines);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->numChildren(), 0u);
}

// The property named after a placed object lets go of it when the timeline removes it.
TEST(TimelineObjects, TheTimelineRemovingANamedObjectClearsItsProperty)
{
    TestHeap();
    Movie m(PlacingMovie("\"kestrel.display\"::MovieClip", "", "    var a\n    var b\n", {{1, "a"}, {2, "b"}}, 1,
                         {1}));
    PlayerAvmCore* core = m.host.core();
    kestrel_api::DisplayObjectObject* root = m.host.ObjectOf(m.movie.rootObject);
    ASSERT_NE(root, nullptr);
    auto property = [&](const char* name) {
        return core->playerToplevel()->getpublicproperty(root->toAtom(), core->internStringLatin1(name));
    };
    ASSERT_TRUE(corvex::isObjectAtom(property("a")) && !corvex::isNull(property("a"))) << Joined(m.lines);
    m.Frame();
    EXPECT_TRUE(corvex::isNull(property("a"))) << Joined(m.lines);
    EXPECT_TRUE(corvex::isObjectAtom(property("b")) && !corvex::isNull(property("b")));
}

TEST(TimelineObjects, ASymbolLinkedToAClassThatIsNoDisplayObjectGetsNoObject)
{
    TestHeap();
    Movie m(PlacingMovie("Object", Trace(Get("numChildren")) + Trace(Get("a")), "    var a\n", {{1, "a"}}));
    m.Frame();
    // Told once; the node stays on the display list, without an object.
    EXPECT_EQ(WithoutStackLines(m.lines),
              (std::vector<std::string>{
                  "TypeError: Error #2022: Class Linked must inherit from DisplayObject to link to a symbol.", "0",
                  "undefined"}))
        << Joined(m.lines);
    kestrel_api::DisplayObjectObject* root = m.host.RootClip();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->node, nullptr);
    EXPECT_EQ(root->node->CountChildren(), 1);
    EXPECT_EQ(root->numChildren(), 0u);
}

// A timeline that places a library item that shows nothing by itself (a bitmap's pixels, a
// sound, data) makes no object for it: the sprite placed beside it is the document's only child.
TEST(TimelineObjects, APlacedItemThatShowsNothingGetsNoObject)
{
    struct Case {
        const char* item;
        uint16_t tag;
        std::vector<uint8_t> body;  // after the character id
    } cases[] = {
        {"binary data", 87, {0, 0, 0, 0, 1, 2, 3}},
        // A 1x1 bitmap of 32-bit pixels, compressed.
        {"bitmap", 36, {5, 1, 0, 1, 0, 0x78, 0x9c, 0xfb, 0xff, 0x9f, 0x81, 0x1, 0x0, 0x6, 0xfd, 0x1, 0xff}},
        // Four bytes of 8-bit mono sound at 5.5 kHz.
        {"sound", 14, {0x00, 4, 0, 0, 0, 0x80, 0x80, 0x80, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        TestHeap();
        SwfBuilder b(10);
        b.FileAttributes(kActionScript3);
        std::vector<uint8_t> body = {4, 0};
        body.insert(body.end(), c.body.begin(), c.body.end());
        b.Tag(c.tag, body, true);
        b.DefineSprite(2, SwfBuilder(10).ShowFrame());
        b.PlaceObject2(1, 4, nullptr, nullptr);
        b.PlaceObject2(2, 2, nullptr, nullptr);
        AddScriptBlock(b, DocumentSource(""));
        AddSymbolClasses(b, {{0, "Main"}});
        b.ShowFrame().End();
        Movie m(b.Build());
        m.Frame();
        kestrel_api::DisplayObjectObject* root = m.host.RootClip();
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->node, nullptr);
        EXPECT_EQ(root->node->CountChildren(), 2) << Joined(m.lines);
        ASSERT_EQ(root->numChildren(), 1u) << Joined(m.lines);
        ASSERT_NE(root->childAt(0), nullptr);
        ASSERT_NE(root->childAt(0)->node, nullptr);
        EXPECT_EQ(root->childAt(0)->node->depth, 2);
        EXPECT_EQ(WithoutStackLines(m.lines), std::vector<std::string>{}) << Joined(m.lines);
    }
}

TEST(TimelineObjects, ASpritesSymbolLinkedToASpriteClassStaysOnItsFirstFrame)
{
    struct Case {
        const char* base;
        bool playing;
    } cases[] = {{"\"kestrel.display\"::Sprite", false}, {"\"kestrel.display\"::MovieClip", true}};
    for (const Case& c : cases) {
        TestHeap();
        Movie m(PlacingMovie(c.base, "", "", {{1, "a"}}, 3));
        m.Frame();
        m.Frame();
        kestrel_api::DisplayObjectObject* root = m.host.RootClip();
        ASSERT_TRUE(root && root->node && root->node->firstChild && root->node->firstChild->ownThread) << c.base;
        EXPECT_EQ(root->node->firstChild->ownThread->currentFrame > 0, c.playing) << c.base << "\n" << Joined(m.lines);
    }
}

TEST(TimelineObjects, AnObjectInNoMovieHasNoRootNorLoaderInfoAndANaNPositionIsZero)
{
    const std::string make = "        findpropstrict \"kestrel.display\"::Sprite\n"
                             "        constructprop \"kestrel.display\"::Sprite, 0\n        coerce_a\n        setlocal1\n"
                             "        getlocal1\n        pushbyte 5\n        setproperty x\n"
                             "        getlocal1\n        pushbyte 6\n        setproperty y\n"
                             "        getlocal1\n        pushnan\n        setproperty x\n"
                             "        getlocal1\n        pushnan\n        setproperty y\n";
    const std::string show = "        findpropstrict trace\n        getlocal1\n        getproperty root\n"
                             "        getlocal1\n        getproperty loaderInfo\n        getlocal1\n        getproperty x\n"
                             "        getlocal1\n        getproperty y\n        callpropvoid trace, 4\n";
    TestHeap();
    MovieSpec spec;
    spec.source = DocumentSource(make + show);
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, std::vector<std::string>{"null null 0 0"}) << Joined(m.lines);
}

} // namespace


// A script-made object of a linked class shows its sprite: the sprite's timeline, and the objects
// of its first frame before the constructor's own code runs on (a Sprite class stays on frame 1).
TEST(TimelineObjects, AScriptMadeObjectOfALinkedClassShowsItsSprite)
{
    struct Case {
        const char* base;
        const char* traced;  // totalFrames, or numChildren for a Sprite
        bool playing;
    } cases[] = {{"\"kestrel.display\"::MovieClip", "totalFrames", true}, {"\"kestrel.display\"::Sprite", "numChildren", false}};
    for (const Case& c : cases) {
        TestHeap();
        const std::string ctor = "        findpropstrict Linked\n        constructprop Linked, 0\n        coerce_a\n"
                                 "        setlocal1\n" +
                                 Trace("        getlocal1\n        getproperty " + std::string(c.traced) + "\n") +
                                 "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
                                 // One more, kept off the list.
                                 "        getlocal0\n        findpropstrict Linked\n        constructprop Linked, 0\n"
                                 "        setproperty kept\n";
        Movie m(PlacingMovie(c.base, ctor, "    var kept\n", {}, 3, {}, true,
                             "        getlocal0\n        getproperty numChildren\n"));
        m.Frame();
        m.Frame();
        EXPECT_EQ(WithoutStackLines(m.lines), (std::vector<std::string>{"made 1", c.playing ? "3" : "1", "made 1"}))
            << c.base << "\n" << Joined(m.lines);
        kestrel_api::DisplayObjectObject* root = m.host.RootClip();
        ASSERT_TRUE(root && root->numChildren() == 1) << c.base;
        kestrel_api::DisplayObjectObject* made = root->childAt(0);
        ASSERT_TRUE(made && made->node && made->node->ownThread && made->timeline == made->node->ownThread) << c.base;
        EXPECT_EQ(made->node->parent, root->node) << c.base;
        EXPECT_EQ(made->numChildren(), 1u) << c.base;
        EXPECT_EQ(made->node->ownThread->currentFrame > 0, c.playing) << c.base;
        PlayerAvmCore* core = m.host.core();
        corvex::Atom kept = core->playerToplevel()->getpublicproperty(root->toAtom(), core->internStringLatin1("kept"));
        ASSERT_TRUE(corvex::isObjectAtom(kept) && !corvex::isNull(kept)) << c.base;
        auto* off = static_cast<kestrel_api::DisplayObjectObject*>(corvex::atomPtr(kept));
        EXPECT_TRUE(off->node && !off->node->parent && off->numChildren() == 1) << c.base;
    }
}

// What a placement carries in AMF3 is its object's metaData; bytes that read as no value are
// reported, and the object is made without it.
TEST(TimelineObjects, APlacementsMetadataIsItsObjectsMetaData)
{
    TestHeap();
    const std::string child = "        getlocal0\n        pushbyte %d\n        callproperty getChildAt, 1\n"
                              "        getproperty metaData\n";
    auto childAt = [&](int i) {
        std::string s = child;
        return s.replace(s.find("%d"), 2, std::to_string(i));
    };
    const std::string ctor = "        findpropstrict trace\n" + childAt(0) + "        getproperty a\n" + childAt(1) +
                             "        callpropvoid trace, 2\n";
    SwfBuilder b(19);
    b.FileAttributes(kActionScript3);
    b.DefineSprite(2, SwfBuilder(19).ShowFrame());
    // Character 2 at depths 1 and 2: {a: 1} as a dynamic anonymous object, then a cut-off object.
    b.Tag(94, {0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x0A, 0x0B, 0x01, 0x03, 'a', 0x04, 0x01, 0x01});
    b.Tag(94, {0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x0A});
    AddScriptBlock(b, DocumentSource(ctor));
    AddSymbolClasses(b, {{0, "Main"}});
    b.ShowFrame().End();
    Movie m(b.Build());
    const std::vector<std::string> lines = WithoutStackLines(m.lines);
    ASSERT_EQ(lines.size(), 2u) << Joined(m.lines);
    EXPECT_EQ(lines[0].rfind("EOFError: Error #2030", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "1 null");
}

// Frame 2 places "ball" under the document object, which listens for "added": while that
// event runs the parent's property is not set yet; frame 2's script sees it.
TEST(TimelineObjects, APlacedObjectBecomesItsParentsPropertyAfterItsAddedEvent)
{
    TestHeap();
    const std::string onAdded = "    method onAdded(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                TraceLabelled("added",
                                              "        getlocal1\n        getproperty target\n"
                                              "        getlocal0\n        getproperty ball\n        strictequals\n",
                                              1) +
                                "        returnvoid\n    }\n";
    const std::string f2 = "    method f2() : void {\n        getlocal0\n        pushscope\n" +
                           TraceLabelled("frame 2", Get("ball") + "        getproperty name\n", 1) +
                           "        returnvoid\n    }\n";
    const std::string ctor = "        getlocal0\n        pushstring \"added\"\n        getlocal0\n"
                             "        getproperty onAdded\n        callpropvoid addEventListener, 2\n"
                             "        getlocal0\n        pushbyte 1\n        getlocal0\n        getproperty f2\n"
                             "        callpropvoid addFrameScript, 2\n";
    SwfBuilder b(10);
    b.FileAttributes(kActionScript3);
    b.DefineSprite(2, SwfBuilder(10).ShowFrame());
    AddScriptBlock(b, DocumentSource(ctor, "    var ball\n" + onAdded + f2));
    AddSymbolClasses(b, {{0, "Main"}});
    b.ShowFrame();
    const std::string name = "ball";
    b.PlaceObject2(1, 2, nullptr, &name);
    b.ShowFrame().End();
    Movie m(b.Build());
    m.Frame();
    EXPECT_EQ(WithoutStackLines(m.lines), (std::vector<std::string>{"added false", "frame 2 ball"})) << Joined(m.lines);
}

// A clip that script made plays its timeline wherever it is, and its frame scripts run: off
// the list, on the stage beside the main timeline, or below it.
TEST(TimelineObjects, AScriptMadeClipRunsItsFrameScriptsOffTheListToo)
{
    const struct {
        const char* where;
        std::string put;
    } cases[] = {
        {"off the list", ""},
        {"on the stage", "        getlocal0\n        getproperty stage\n" + Get("c") + "        callpropvoid addChild, 1\n"},
        {"below the main timeline", "        getlocal0\n" + Get("c") + "        callpropvoid addChild, 1\n"},
        {"in a sprite off the list",
         "        getlocal0\n        findpropstrict \"kestrel.display\"::Sprite\n"
         "        constructprop \"kestrel.display\"::Sprite, 0\n        setproperty s\n" +
             Get("s") + Get("c") + "        callpropvoid addChild, 1\n"},
    };
    auto frameScript = [](int frame, const char* method) {
        return Get("c") + "        pushbyte " + std::to_string(frame) + "\n        getlocal0\n        getproperty " +
               method + "\n        callpropvoid addFrameScript, 2\n";
    };
    auto method = [](const char* name) {
        return "    method " + std::string(name) + "() : void {\n        getlocal0\n        pushscope\n" +
               TraceLabelled(name, Get("c") + "        getproperty currentFrame\n", 1) + "        returnvoid\n    }\n";
    };
    for (const auto& c : cases) {
        TestHeap();
        const std::string ctor = "        getlocal0\n        findpropstrict Linked\n        constructprop Linked, 0\n"
                                 "        setproperty c\n" +
                                 frameScript(1, "f2") + frameScript(2, "f3") + c.put;
        Movie m(PlacingMovie("\"kestrel.display\"::MovieClip", ctor, "    var c\n    var s\n" + method("f2") + method("f3"), {},
                             3, {}, false, "        pushstring \"\"\n"));
        m.Frame();
        m.Frame();
        EXPECT_EQ(WithoutStackLines(m.lines), (std::vector<std::string>{"made ", "f2 2", "f3 3"}))
            << c.where << "\n" << Joined(m.lines);
    }
}
