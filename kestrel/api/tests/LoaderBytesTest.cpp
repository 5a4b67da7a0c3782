// A Loader given bytes: a child movie or an image becomes its content, with the load's events
// at the next frame; what cannot be loaded is an error event or a thrown error, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/LoaderScript.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/PngImage.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

using namespace kestrel_api_test;
using corvex::Atom;
using kestrel_api::DisplayObjectObject;
using kestrel_api::LoaderObject;

namespace {

// Drives a Loader from C++ and checks what script sees. Each test calls TestHeap, then builds a
// root movie whose constructor puts a Loader on the stage, where LoaderOf finds it as the root's
// first child (null without a root or children). CallWithBytes calls one of its script methods;
// the tests note the count of traced lines before a call and compare what Since returns after it.
// Errors thrown to script surface at the call itself, while a load's events need a later Frame().
// Content is then checked through the C++ objects, through LoaderInfo by way of InfoProperty, or
// by stage pixels.
LoaderObject* LoaderOf(Movie& m) {
    DisplayObjectObject* root = m.host.RootClip();
    return root && root->numChildren() ? static_cast<LoaderObject*>(root->childAt(0)) : nullptr;
}

// Calls the loader's method `name` with the bytes (none: null) from script.
bool CallWithBytes(Movie& m, LoaderObject* loader, const char* name, const std::vector<uint8_t>* bytes,
                   bool shareable = false) {
    PlayerAvmCore* core = m.host.core();
    // The result is false when script code run inside threw; the tests use this to tell a thrown
    // error from one that arrives later as an event.
    return core->callIntoScript([&] {
        Atom arg = corvex::nullObjectAtom;
        if (bytes) {
            corvex::ClassClosure* cls = core->playerToplevel()->builtinClass(corvex::Toplevel::kByteArrayClass);
            auto* array = static_cast<corvex::ByteArrayObject*>(cls->constructObject());
            // An empty vector still makes a ByteArray, of length 0, which is a different case from
            // a null pointer: loadBytes answers the first with error 2100 and the second with
            // 2007.
            if (!bytes->empty()) array->byteArray().write(bytes->data(), uint32_t(bytes->size()));
            if (shareable) array->byteArray().markShareable();
            arg = array->toAtom();
        }
        Atom fn = core->playerToplevel()->getpublicproperty(loader->toAtom(), core->internStringLatin1(name));
        // Slot 0 is the receiver and is not counted in the argument count given to call, so one
        // argument needs two slots.
        Atom argv[2] = {loader->toAtom(), arg};
        // loadBytes gets its argument even when it is null, so that a null array is tested and not
        // a missing one. Other methods called with null bytes, such as unload and close, get no
        // argument at all, which leaves unloadAndStop with its default.
        static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))
            ->call(bytes || std::string(name) == "loadBytes" ? 1 : 0, argv);
    });
}

// A property of the loader's LoaderInfo, as a string; "threw" when reading it threw.
std::string InfoProperty(Movie& m, LoaderObject* loader, const char* name) {
    PlayerAvmCore* core = m.host.core();
    // This value stays if the getter throws, because the assignment below is then never reached.
    std::string value = "threw";
    core->callIntoScript([&] {
        Atom a = core->playerToplevel()->getpublicproperty(loader->info()->toAtom(), core->internStringLatin1(name));
        corvex::StringUTF8Buffer b(core->string(a));
        value = b.c_str();
    });
    return value;
}

// Copies the lines from index `from` to the end. The index is clamped, so with 3 lines a `from` of
// 5 gives an empty list and not an iterator past the end.
std::vector<std::string> Since(const std::vector<std::string>& lines, size_t from) {
    return std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end());
}

// A root movie with one Loader, already loaded. `more` is code added to the root's constructor,
// `members` are added to its class, and `frame` writes extra tags, such as fonts, into its first
// frame.
struct Fixture {
    explicit Fixture(const std::string& more = "", const std::string& members = "",
                     std::function<void(swftest::SwfBuilder&)> frame = nullptr) {
        MovieSpec spec;
        spec.source = LoaderMovieSource(more, members);
        spec.firstFrame = std::move(frame);
        m.Load(BuildMovie(spec));
        // The Loader exists only once the root's constructor has run, so it is looked up after
        // Load. It stays null if the root has no child, which is why tests assert on it before
        // using it.
        loader = LoaderOf(m);
    }
    // Loads the movie "Child" from bytes and runs the frame that places it.
    bool LoadChild() {
        const std::vector<uint8_t> child = ChildMovie("Child");
        // True from LoadChild means only that the call did not throw and a frame ran. A load that
        // failed with an event also returns true, so callers that depend on the content check it
        // themselves.
        if (!loader || !CallWithBytes(m, loader, "loadBytes", &child)) return false;
        m.Frame();
        return true;
    }
    Movie m;
    LoaderObject* loader = nullptr;
};

TEST(LoaderBytes, AChildMovieBecomesTheContentWithItsEventsAtTheNextFrame) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    const std::vector<uint8_t> child = ChildMovie("Child");
    // The event lines carry loaded and total byte counts. All the bytes are there from the start,
    // so both counts are the file's size even in the first event.
    const std::string n = std::to_string(child.size());
    // Lines traced while the root was built are skipped, so that the comparison sees only what the
    // load caused.
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &child));
    // The child's document object is made at once, its events wait for the frame.
    EXPECT_EQ(Since(f.m.lines, start), std::vector<std::string>{"Child here"});
    f.m.Frame();
    EXPECT_EQ(Since(f.m.lines, start),
              (std::vector<std::string>{"Child here", "open " + n + "/" + n, "progress " + n + "/" + n,
                                        "init application/x-brimsurge-kestrel 550x400", "complete " + n + "/" + n}));
    // The content sits in the loader, on the display list too.
    DisplayObjectObject* content = f.loader->content();
    // Script's view and the renderer's tree are two structures that have to agree: parent() is
    // checked in the first and node->parent in the second.
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->parent(), f.loader);
    ASSERT_NE(content->node, nullptr);
    EXPECT_EQ(content->node->parent, f.loader->node);
    EXPECT_TRUE(content->isContainer());
    EXPECT_EQ(InfoProperty(f.m, f.loader, "swfVersion"), "11");
    EXPECT_EQ(InfoProperty(f.m, f.loader, "actionScriptVersion"), "3");
    EXPECT_EQ(InfoProperty(f.m, f.loader, "frameRate"), "24");

    // Unloading tells "unload" and takes the content away.
    const size_t beforeUnload = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "unload", nullptr));
    EXPECT_EQ(Since(f.m.lines, beforeUnload), std::vector<std::string>{"unload 0/0"});
    EXPECT_EQ(f.loader->content(), nullptr);
    // Both trees must be empty after the unload, the script children here and the render nodes on
    // the next line. A node left behind would still be drawn although script no longer sees it.
    EXPECT_EQ(f.loader->numChildren(), 0u);
    EXPECT_EQ(f.loader->node->firstChild, nullptr);
    // One more frame runs with the content gone, to show that nothing still queued for it breaks
    // the player.
    f.m.Frame();
}

// Unloading drops the type data cached for the content's classes; unloadAndStop with its
// default gc asks for a full collection at the collector's next entry, the others do not.
TEST(LoaderBytes, UnloadingFlushesTheTypeCachesAndUnloadAndStopAsksForACollection) {
    struct Case {
        const char* method;
        bool collectionRequested;
    };
    const Case cases[] = {{"unload", false}, {"unloadAndStop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Each case has its own heap setup and movie, because the unload under test uses up the
        // loaded content.
        TestHeap();
        Fixture f;
        ASSERT_TRUE(f.LoadChild());
        ASSERT_NE(f.loader->content(), nullptr);
        {
            // Held entered, so that no collection runs between the call and the look.
            corvex::GCEnterScope entered(&f.m.gc);
            // Building and loading the movie may have set the flag already. Clearing it makes the
            // next check depend on the call alone.
            f.m.gc.policy.collectionRequested = false;
            ASSERT_TRUE(CallWithBytes(f.m, f.loader, c.method, nullptr));
            EXPECT_EQ(f.m.gc.policy.collectionRequested, c.collectionRequested);
            PlayerAvmCore* core = f.m.host.core();
            // The three counts are summed, so a total of 0 means that each cache is empty.
            EXPECT_EQ(core->bindingsCache()->count() + core->metadataCache()->count() +
                          core->signatureCache()->count(),
                      0u);
        }
        EXPECT_EQ(f.loader->content(), nullptr);
        // The frame runs outside the entered scope, so a requested collection can now take place
        // with the content already removed.
        f.m.Frame();
    }
}

// The bytes given to loadBytes are in use for the whole call: the "unload" listener of the old
// content, which runs inside it, cannot make them shareable.
TEST(LoaderBytes, TheBytesCannotBeMadeShareableWhileLoadBytesRuns) {
    TestHeap();
    // share(e): makes the array in `held` shareable.
    Fixture f("", "    var held\n    method share(e:*) : void {\n        getlocal0\n        getproperty held\n"
                  "        pushtrue\n        setproperty shareable\n        returnvoid\n    }\n");
    // Content must be there first: the second loadBytes unloads it, and only that fires the
    // "unload" listener in the middle of the call.
    ASSERT_TRUE(f.LoadChild());
    PlayerAvmCore* core = f.m.host.core();
    // Declared outside the lambda so that the array can be examined after the call. The root's
    // `held` property refers to it as well.
    corvex::ByteArrayObject* array = nullptr;
    ASSERT_TRUE(core->callIntoScript([&] {
        corvex::ClassClosure* cls = core->playerToplevel()->builtinClass(corvex::Toplevel::kByteArrayClass);
        array = static_cast<corvex::ByteArrayObject*>(cls->constructObject());
        const std::vector<uint8_t> child = ChildMovie("Again");
        array->byteArray().write(child.data(), uint32_t(child.size()));
        PlayerToplevel* top = core->playerToplevel();
        corvex::ScriptObject* root = f.m.host.RootClip();
        // The listener finds the array through `held`, so the property has to be set before
        // loadBytes runs.
        top->setpublicproperty(root->toAtom(), core->internStringLatin1("held"), array->toAtom());
        const Atom share = top->getpublicproperty(root->toAtom(), core->internStringLatin1("share"));
        // The listener goes on the LoaderInfo, which is where the unload event is sent, and is
        // added after the first load so that only the second one can trigger it.
        f.loader->info()->addEventListener(core->internStringLatin1("unload"),
                                           static_cast<corvex::ScriptObject*>(corvex::atomPtr(share)), false, 0,
                                           false);
        Atom fn = top->getpublicproperty(f.loader->toAtom(), core->internStringLatin1("loadBytes"));
        Atom argv[2] = {f.loader->toAtom(), array->toAtom()};
        static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))->call(1, argv);
    }));
    // The listener's assignment of true had no effect, and the next check shows that the in-use
    // mark was taken off again when the call ended. Left on, it would block sharing the array for
    // good.
    EXPECT_FALSE(array->byteArray().isShareable());
    EXPECT_FALSE(array->byteArray().inNativeUse);
    // The new movie still loaded, so the listener's attempt did not stop the load.
    EXPECT_NE(f.loader->content(), nullptr);
    f.m.Frame();
}

// A loaded movie's code lists the fonts of its own movie, not those of the movie that loaded
// it, and asks that movie's tables for their glyphs.
TEST(LoaderBytes, ALoadedMoviesCodeSeesItsOwnFonts) {
    TestHeap();
    // Returns a function that writes one font into a movie's first frame, usable for both the root
    // and the child. The codes are captured by value because the writer runs after this call has
    // returned.
    auto font = [](const char* name, std::vector<uint16_t> codes) {
        return [name, codes](swftest::SwfBuilder& b) {
            swftest::FontSpec f;
            // Both movies give their font the same id, 3. A lookup in the wrong movie's tables
            // would therefore find a font, the wrong one, and not fail outright.
            f.id = 3;
            f.flags = 0x80; // layout
            f.name = name;
            f.glyphs = swftest::SquareGlyphs(codes, 400, 500);
            b.Tag(stagDefineFont2, swftest::DefineFont2Body(f));
        };
    };
    Fixture f("", "", font("Root Letters", {'a', 'b'}));
    ASSERT_NE(f.loader, nullptr);
    // Leaves the array from enumerateFonts(false) in local 1, which the three traces below read.
    const std::string fonts = "        getlex \"kestrel.text\"::Font\n        pushfalse\n"
                              "        callproperty enumerateFonts, 1\n        coerce_a\n        setlocal1\n";
    // Pushes element 0 of that array. The index is a value on the stack, so the property name has
    // to be a run-time multiname in the public namespace.
    const std::string first = "        getlocal1\n        pushbyte 0\n"
                              "        getproperty MultinameL([PackageNamespace(\"\")])\n";
    // The root's font has only a and b, the child's only x and y. The child asks for "xy", so a
    // true answer can only come from its own font.
    const std::vector<uint8_t> child =
        ChildMovie("Child", font("Child Letters", {'x', 'y'}), "\"kestrel.display\"::MovieClip",
                   fonts + Trace("        getlocal1\n        getproperty length\n") +
                       Trace(first + "        getproperty fontName\n") +
                       Trace(first + Str("xy") + "        callproperty hasGlyphs, 1\n"));
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &child));
    // All of this is traced by the child's constructor during loadBytes, before any frame. The
    // count of 1 shows that the root's font is not in the list.
    EXPECT_EQ(Since(f.m.lines, start), (std::vector<std::string>{"Child here", "1", "Child Letters", "true"}));
    f.m.Frame();
}

// A loader's info keeps one shared events dispatcher for loader and content.
TEST(LoaderBytes, TheSharedEventsDispatcherStaysOneObject) {
    TestHeap();
    Fixture f;
    ASSERT_TRUE(f.LoadChild());
    EXPECT_EQ(InfoProperty(f.m, f.loader, "sharedEvents"), "[object EventDispatcher]");
    PlayerAvmCore* core = f.m.host.core();
    core->callIntoScript([&] {
        auto shared = [&] {
            return core->playerToplevel()->getpublicproperty(f.loader->info()->toAtom(),
                                                             core->internStringLatin1("sharedEvents"));
        };
        // Equal atoms mean the very same object. The text compared above would be equal for two
        // separate dispatchers too.
        EXPECT_EQ(shared(), shared());
    });
}

// The bytes of a load are one array, read after read, holding the whole file; an unload lets
// it go, and with no movie left there are no bytes to read.
TEST(LoaderBytes, TheBytesArrayStaysOneObjectUntilTheNextLoad) {
    TestHeap();
    Fixture f;
    PlayerAvmCore* core = f.m.host.core();
    // Reads the `bytes` property afresh on each call and returns the raw atom, so that two reads
    // can be compared for identity.
    auto bytes = [&] {
        Atom a = corvex::nullObjectAtom;
        core->callIntoScript([&] {
            a = core->playerToplevel()->getpublicproperty(f.loader->info()->toAtom(), core->internStringLatin1("bytes"));
        });
        return a;
    };
    auto length = [](Atom a) { return static_cast<corvex::ByteArrayObject*>(corvex::atomPtr(a))->byteArray().getLength(); };
    // Before any load there is no file, so the property is null and not an empty array.
    EXPECT_EQ(bytes(), corvex::nullObjectAtom);
    ASSERT_TRUE(f.LoadChild());
    const Atom first = bytes();
    // Has to hold before length() is used, since that casts the atom's pointer without looking at
    // its kind.
    ASSERT_TRUE(corvex::isObjectAtom(first));
    EXPECT_EQ(length(first), uint32_t(ChildMovie("Child").size()));
    EXPECT_EQ(bytes(), first);
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "unload", nullptr));
    EXPECT_EQ(bytes(), corvex::nullObjectAtom);
    f.m.Frame();
}

// A child whose header claims more than its bytes hold loads as a whole movie, and so does one
// cut after its first frame; one cut before its first frame was whole never completed.
TEST(LoaderBytes, AChildWhoseHeaderClaimsMoreLoadsWithWhatArrived) {
    TestHeap();
    const std::vector<uint8_t> whole = ChildMovie("Child");
    std::vector<uint8_t> placeholder = whole;
    // The header keeps the file length in the four bytes at offset 4, lowest byte first. 104857600
    // is 0x06400000, so the bytes 00 00 40 06 are written over the real length.
    for (int i = 0; i < 4; ++i) placeholder[size_t(4 + i)] = uint8_t(104857600u >> (8 * i));
    // The last two bytes are the End tag, so this cut still leaves the whole first frame.
    std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 2);
    // Two bytes more take away the ShowFrame tag as well, so the first frame is never finished.
    std::vector<uint8_t> noFrame(whole.begin(), whole.end() - 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {{"placeholder length", placeholder, true},
                 {"cut after its first frame", noEnd, true},
                 {"cut before its first frame", noFrame, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_NE(f.loader, nullptr);
        // The events are expected to count the bytes really given, not the length claimed in the
        // header.
        const std::string n = std::to_string(c.bytes.size());
        const size_t start = f.m.lines.size();
        // The call succeeds even for the child that cannot load: a file that breaks off is
        // reported as an event, not thrown.
        ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &c.bytes));
        f.m.Frame();
        const std::vector<std::string> lines = Since(f.m.lines, start);
        ASSERT_FALSE(lines.empty());
        if (c.loads) {
            EXPECT_EQ(lines, (std::vector<std::string>{"Child here", "open " + n + "/" + n, "progress " + n + "/" + n,
                                                       "init application/x-brimsurge-kestrel 550x400",
                                                       "complete " + n + "/" + n}));
            EXPECT_NE(f.loader->content(), nullptr);
        } else {
            // rfind with position 0 matches only at the start of the line, so this is a prefix
            // test that leaves the rest of the message open. Only the last line is checked, since
            // other events may come before the error.
            EXPECT_EQ(lines.back().rfind("ioError 2036", 0), 0u) << lines.back();
            EXPECT_EQ(f.loader->content(), nullptr);
        }
    }
}

// The finished load is spread over one frame: open and progress come before the frame's exitFrame
// event, init and complete after it. The root listens for exitFrame and traces it, which puts a
// marker between the two halves.
TEST(LoaderBytes, TheLoadCompletesAfterTheFramesExitFrame) {
    TestHeap();
    // The first part registers the listener in the root's constructor; the second declares the
    // onExit method it names.
    Fixture f("        getlocal0\n        pushstring \"exitFrame\"\n        getlocal0\n        getproperty onExit\n"
              "        callpropvoid addEventListener, 2\n",
              "    method onExit(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n"
              "        pushstring \"exitFrame\"\n        callpropvoid trace, 1\n        returnvoid\n    }\n");
    ASSERT_NE(f.loader, nullptr);
    const std::vector<uint8_t> child = ChildMovie("Child");
    const std::string n = std::to_string(child.size());
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &child));
    f.m.Frame();
    EXPECT_EQ(Since(f.m.lines, start),
              (std::vector<std::string>{"Child here", "open " + n + "/" + n, "progress " + n + "/" + n, "exitFrame",
                                        "init application/x-brimsurge-kestrel 550x400", "complete " + n + "/" + n}));
}

// A document class that is a display object but no Sprite is refused before its constructor runs,
// and the loader stays empty.
TEST(LoaderBytes, ALoadedMoviesDocumentClassMustBeASprite) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    const std::vector<uint8_t> child = ChildMovie("Child", nullptr, "\"kestrel.display\"::Shape");
    const size_t start = f.m.lines.size();
    // The result is not checked, because what matters here are the traced lines and the missing
    // content.
    CallWithBytes(f.m, f.loader, "loadBytes", &child);
    f.m.Frame();
    const std::vector<std::string> lines = Since(f.m.lines, start);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "TypeError: Error #2023: Class Child must inherit from Sprite to link to the root.");
    // "Child here" is traced by the child's constructor, so its absence shows that no object of
    // the wrong class was made.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Child here"), lines.end()) << Joined(lines);
    EXPECT_EQ(f.loader->content(), nullptr);
}

TEST(LoaderBytes, ALoadedMoviesObjectsHaveItsRootAsTheirRoot) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    // The root of the child's document object, and of a sprite of its own, is that object.
    const std::string more = "        findpropstrict \"kestrel.display\"::Sprite\n"
                             "        constructprop \"kestrel.display\"::Sprite, 0\n        setlocal1\n"
                             "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
                             "        findpropstrict trace\n        getlocal0\n        getproperty root\n        getlocal0\n"
                             "        strictequals\n        getlocal1\n        getproperty root\n        getlocal0\n"
                             "        strictequals\n        callpropvoid trace, 2\n";
    // The extra code runs in the child's constructor, so `root` must be right already at that
    // point and not only from the next frame on. The sprite is added as a child before its root is
    // read, since it is looked up through its parents.
    const std::vector<uint8_t> child = ChildMovie("Child", nullptr, "\"kestrel.display\"::MovieClip", more);
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &child));
    EXPECT_EQ(Since(f.m.lines, start), (std::vector<std::string>{"Child here", "true true"}));
}

// An image has no code, so the loader makes a Bitmap for it and sends the same sequence of events
// as for a movie.
TEST(LoaderBytes, AnImageBecomesABitmapOfItsSize) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    const std::vector<uint8_t> png = swftest::SolidPng(30, 20);
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &png));
    f.m.Frame();
    const std::vector<std::string> lines = Since(f.m.lines, start);
    // The four lines are open, progress, init and complete. There is no "Child here" line, which
    // puts init at index 2 and not 3.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "init image/png 30x20");
    DisplayObjectObject* content = f.loader->content();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->parent(), f.loader);
    corvex::ClassClosure* bitmap = f.m.host.core()->findClassByName("kestrel.display.Bitmap");
    // Asks for Bitmap or a subclass, so the test does not depend on the exact class the loader
    // makes.
    EXPECT_TRUE(content->traits()->isSubtypeOf(bitmap->ivtable()->traits));
    EXPECT_EQ(InfoProperty(f.m, f.loader, "width"), "30");
    // The total is the size of the PNG file, not of its decoded pixels.
    EXPECT_EQ(InfoProperty(f.m, f.loader, "bytesTotal"), std::to_string(png.size()));
    // An image has no player version, so the getter throws. InfoProperty turns that into "threw",
    // and the error itself is the last line traced, which the next check reads.
    EXPECT_EQ(InfoProperty(f.m, f.loader, "swfVersion"), "threw");
    EXPECT_NE(f.m.lines.back().find("Error #2098"), std::string::npos) << f.m.lines.back();
}

TEST(LoaderBytes, AJpegXrImageBecomesABitmapOfItsSize) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    std::vector<uint8_t> file;
    // A flat image of 30 x 20 pixels at three bytes each, 1800 bytes, all with the same value.
    ASSERT_TRUE(EncodeJpegXrPixels(std::vector<uint8_t>(30 * 20 * 3, 0x80), 30, 20, 0x0C, &file));
    const size_t start = f.m.lines.size();
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &file));
    f.m.Frame();
    const std::vector<std::string> lines = Since(f.m.lines, start);
    ASSERT_EQ(lines.size(), 4u);
    // Only the size is checked, with a space before it so that it must begin the size field. The
    // content type in the same line is left open.
    EXPECT_NE(lines[2].find(" 30x20"), std::string::npos) << lines[2];
    DisplayObjectObject* content = f.loader->content();
    ASSERT_NE(content, nullptr);
    corvex::ClassClosure* bitmap = f.m.host.core()->findClassByName("kestrel.display.Bitmap");
    EXPECT_TRUE(content->traits()->isSubtypeOf(bitmap->ivtable()->traits));
    EXPECT_EQ(InfoProperty(f.m, f.loader, "height"), "20");
}

TEST(LoaderBytes, BadBytesAreAnErrorEventAndNoBytesAThrownError) {
    TestHeap();
    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    // Fourteen bytes that match no file type the loader knows, so the load fails on type and not
    // for lack of data.
    const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    size_t start = f.m.lines.size();
    // An unknown type is found out without throwing, so the call returns true and the error comes
    // as an event at the frame.
    ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &junk));
    f.m.Frame();
    std::vector<std::string> lines = Since(f.m.lines, start);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ioError 2124 Error #2124: Loaded file is an unknown type.", 0), 0u) << lines.back();
    EXPECT_EQ(f.loader->content(), nullptr);

    const std::vector<uint8_t> none;
    // The start index is taken again before each call, so that front() is the first line of that
    // call and not of an earlier one.
    start = f.m.lines.size();
    // An empty array is refused at once with an exception, so no frame is needed before looking at
    // the lines.
    EXPECT_FALSE(CallWithBytes(f.m, f.loader, "loadBytes", &none));
    lines = Since(f.m.lines, start);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("ArgumentError: Error #2100"), std::string::npos) << lines.front();
    start = f.m.lines.size();
    EXPECT_FALSE(CallWithBytes(f.m, f.loader, "loadBytes", nullptr));
    lines = Since(f.m.lines, start);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("TypeError: Error #2007"), std::string::npos) << lines.front();
    // Bytes shared with other workers could change while the movie reads them.
    start = f.m.lines.size();
    // These are the same junk bytes that gave error 2124 above. Getting 3735 as a thrown error
    // instead shows that sharing is refused before the file type matters.
    EXPECT_FALSE(CallWithBytes(f.m, f.loader, "loadBytes", &junk, true));
    lines = Since(f.m.lines, start);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("ArgumentError: Error #3735"), std::string::npos) << lines.front();
}

// Three refusals: the size of content not yet loaded, close with no transfer running, and addChild
// on a Loader.
TEST(LoaderBytes, LoaderRefusesChildChangesAndLoadsWithoutTransfers) {
    TestHeap();
    MovieSpec spec;
    spec.source = LoaderMovieSource(R"(        getlocal1
        getproperty contentLoaderInfo
        getproperty width
        pop
)" + std::string(""));
    // This movie is separate from the fixture below because its constructor ends with the error.
    // Local 1 holds the Loader there, and nothing has been loaded when the width is read.
    Movie m(BuildMovie(spec));
    ASSERT_FALSE(m.lines.empty());
    EXPECT_NE(m.lines.front().find("Error #2099"), std::string::npos) << m.lines.front();

    Fixture f;
    ASSERT_NE(f.loader, nullptr);
    size_t start = f.m.lines.size();
    EXPECT_FALSE(CallWithBytes(f.m, f.loader, "close", nullptr));
    ASSERT_GT(f.m.lines.size(), start);
    EXPECT_NE(f.m.lines[start].find("IOError: Error #2029"), std::string::npos) << f.m.lines[start];
    start = f.m.lines.size();
    EXPECT_FALSE(f.m.host.core()->callIntoScript([&] {
        Atom fn = f.m.host.core()->playerToplevel()->getpublicproperty(f.loader->toAtom(),
                                                                       f.m.host.core()->internStringLatin1("addChild"));
        // The loader is passed as its own child, yet the expected error is 2069: the method is
        // refused as such, whatever it is given.
        Atom argv[2] = {f.loader->toAtom(), f.loader->toAtom()};
        static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))->call(1, argv);
    }));
    ASSERT_GT(f.m.lines.size(), start);
    EXPECT_NE(f.m.lines[start].find("IllegalOperationError: Error #2069"), std::string::npos) << f.m.lines[start];
}

// The stage pixel at (x, y) as 0xAARRGGBB.
uint32_t StagePixel(const std::vector<uint8_t>& frame, int32_t x, int32_t y) {
    // Rows are packed with four bytes a pixel, so pixel (x, y) starts at (y * width + x) * 4. The
    // bytes are blue, green, red, alpha: 14 28 C8 FF in memory reads as 0xFFC82814. The
    // coordinates are not checked and must lie on the stage.
    const uint8_t* p = frame.data() + (size_t(y) * size_t(kTestStageWidth) + size_t(x)) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A loaded image's Bitmap shows the bitmap data script gives it in place of the image, and the
// pixels script sets in its own bitmap data.
TEST(LoaderBytes, ALoadedImageShowsTheBitmapDataItIsGiven) {
    // Besides replacing or removing the bitmap data, one case changes nothing and gives the
    // baseline colour, and one draws into the data the loader made.
    struct Case {
        const char* what;
        int32_t width;  // of the new bitmap data, 0: null, -1: none given, -2: its own filled
        uint32_t pixel;
    } cases[] = {{"the image", -1, 0xFFC82814},
                 {"new bitmap data", 10, 0xFF0000FF},
                 {"none", 0, 0xFFFFFFFF},
                 {"its own bitmap data filled", -2, 0xFF00FF00}};
    for (const Case& c : cases) {
        TestHeap();
        Fixture f;
        ASSERT_NE(f.loader, nullptr);
        const std::vector<uint8_t> png = swftest::SolidPng(30, 20);
        ASSERT_TRUE(CallWithBytes(f.m, f.loader, "loadBytes", &png));
        f.m.Frame();
        DisplayObjectObject* content = f.loader->content();
        ASSERT_NE(content, nullptr);
        PlayerAvmCore* core = f.m.host.core();
        // Fills the image's own data in place, without setting the bitmapData property again, so
        // the Bitmap must notice a change it was not told of by assignment.
        if (c.width == -2)
            ASSERT_TRUE(core->callIntoScript([&] {
                Atom data = core->playerToplevel()->getpublicproperty(content->toAtom(),
                                                                      core->internStringLatin1("bitmapData"));
                Atom fill = core->playerToplevel()->getpublicproperty(data, core->internStringLatin1("fillRect"));
                corvex::ClassClosure* rect = core->findClassByName("kestrel.geom.Rectangle");
                // Slot 0 is for the receiver, which construct does not need from the caller, so
                // the four numbers start at slot 1. The rectangle covers the whole 30 x 20 image.
                Atom rectArgs[5] = {corvex::nullObjectAtom, core->intToAtom(0), core->intToAtom(0),
                                    core->intToAtom(30), core->intToAtom(20)};
                Atom argv[3] = {data, rect->construct(4, rectArgs), core->uintToAtom(0xFF00FF00)};
                static_cast<corvex::ScriptObject*>(corvex::atomPtr(fill))->call(2, argv);
            })) << c.what;
        else if (c.width >= 0)
            ASSERT_TRUE(core->callIntoScript([&] {
                Atom data = corvex::nullObjectAtom;
                if (c.width > 0) {
                    corvex::ClassClosure* cls = core->findClassByName("kestrel.display.BitmapData");
                    // An opaque bitmap, c.width wide and 5 high, filled with blue. With a width of
                    // 0 this block is skipped and null is assigned.
                    Atom argv[5] = {corvex::nullObjectAtom, core->intToAtom(c.width), core->intToAtom(5),
                                    corvex::falseAtom, core->uintToAtom(0xFF0000FF)};
                    data = cls->construct(4, argv);
                }
                core->playerToplevel()->setpublicproperty(content->toAtom(), core->internStringLatin1("bitmapData"),
                                                          data);
            })) << c.what;
        // The change is made between frames, so a frame has to run before the stage is read.
        f.m.Frame();
        const std::vector<uint8_t> frame = StageFrame(f.m);
        ASSERT_FALSE(frame.empty());
        // (2, 2) lies inside both the 30 x 20 image and the 10 x 5 replacement, so it shows the
        // case's colour. Where the data is null, it shows the white stage.
        EXPECT_EQ(StagePixel(frame, 2, 2), c.pixel) << c.what << std::hex << " " << StagePixel(frame, 2, 2);
        // The new bitmap data is 10 x 5.
        EXPECT_EQ(StagePixel(frame, 2, 10), c.width < 0 ? c.pixel : 0xFFFFFFFFu) << c.what;
        // Column 20 is inside the image but to the right of the 10 wide replacement, as row 10
        // above is below its 5 rows. Both show white unless the image's own data is still in use,
        // so the old image must not remain around the new one.
        EXPECT_EQ(StagePixel(frame, 20, 2), c.width < 0 ? c.pixel : 0xFFFFFFFFu) << c.what;
    }
}

}  // namespace
