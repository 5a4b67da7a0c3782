// The stage's members as movies use them first: frame rate, alignment, colour, quality,
// context menu, colour correction, full screen and its rectangle and size, the lists of
// stage videos and GPU stages, the keyboard rectangle, the display context, the members the
// stage does not have, and the stage-video availability event.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/StageObject.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/api/StageVideoPlacement.h"
#include "kestrel/media/tests/TestVideoPlanes.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/DecodedFrameDecompressor.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "core/testing/ScratchFolder.h"

using namespace kestrel_api_test;

namespace {

// A window as the tests want it.
class TestStageWindow : public kestrel_api::StageServices {
public:
    // The window's answers come straight from the public fields below, so a test changes what the
    // stage sees by assigning a field, even between two frames of a running movie.
    bool IsFullScreenInteractive() const override { return interactive; }
    bool SettingsDialogVisible() const override { return settingsDialog; }
    bool FullScreenChanging() const override { return changing; }
    // Unlike its neighbours this answer is fixed: the window allows full screen throughout. A
    // refusal seen in a test must therefore come from another source, such as an administrator's
    // switch, the settings dialog or a change in progress.
    bool FullScreenAllowed() const override { return true; }
    // A request is recorded and not carried out: true is a wish to enter full screen, false to
    // leave it. The stage goes on reading its old state until a test calls FullScreenChanged
    // itself, which is why a successful change still reads back "normal".
    void RequestFullScreen(bool on) override { requests.push_back(on); }
    void ScreenSize(int32_t* width, int32_t* height) const override {
        *width = screenWidth;
        *height = screenHeight;
    }
    bool HasDisplayContext() const override { return hasContext; }
    bool DisplayContextInfoAllowed() const override { return infoAllowed; }
    // An empty description stands for a context that fails to describe itself: the call returns
    // false and leaves *out untouched. A test switches from success to failure by clearing the
    // string while hasContext stays true.
    bool DisplayContextDescription(std::string* out) const override {
        if (description.empty()) return false;
        *out = description;
        return true;
    }
    bool DisplayContextHardware() const override { return hardware; }
    int32_t RenderMode() const override { return renderMode; }
    int32_t VideoPlaneCount() const override { return planes; }
    // Answers by position in colourCodes and returns false from the end of the list on, which
    // tells a caller that asks 0, 1, 2 and so on where to stop. With the default empty list even
    // index 0 is refused.
    bool VideoColourSpace(int32_t index, int32_t* code) const override {
        if (index >= int32_t(colourCodes.size())) return false;
        *code = colourCodes[size_t(index)];
        return true;
    }
    // Counts the calls and does nothing else, so a test can prove that a changed value told the
    // window once and that setting an equal value, or a refused one, did not.
    void InvalidateVideoPlanes() override { ++invalidations; }
    // Appends the raw pointer in the order the videos are placed; tests take their
    // StageVideoObject from here. Entries are not taken out on removal, so the size is the number
    // of videos placed during the whole test and not the number now on the stage.
    void StageVideoPlaced(kestrel_api::StageVideoObject* video) override { stageVideos.push_back(video); }
    // Counts removals without looking at which video left. Together with the size of stageVideos
    // it shows whether a video was kept or was replaced by a new one.
    void RemoveStageVideo(kestrel_api::StageVideoObject*) override { ++removals; }

    // All switches start as "no", so a test turns on just what it is about. A window used as
    // constructed is not full screen, has no display context and shows no dialog.
    bool interactive = false, settingsDialog = false, hasContext = false, infoAllowed = false, hardware = false,
         changing = false;
    // A plane count of 0 means the window offers no stage video, and a screen of 0 by 0 has no
    // size to report. The last two are counters the calls above raise; the others are answers.
    int32_t screenWidth = 0, screenHeight = 0, renderMode = 0, planes = 0, invalidations = 0, removals = 0;
    std::vector<int32_t> colourCodes;
    std::vector<kestrel_api::StageVideoObject*> stageVideos;
    // The text of the display context, where empty has the meaning of a failure.
    std::string description;
    std::vector<bool> requests;
};

// Local 0 is the movie's root object, so this leaves one value, the stage, on the operand stack.
// Code that needs the stage twice repeats the string instead of keeping the stage in a local.
const char kStageOnStack[] = "        getlocal0\n        getproperty stage\n";

// A row: code that pushes `count` values (the stage reached with kStageOnStack), and the line traced.
struct StageRow {
    // Printed when the comparison fails; it plays no part in the movie.
    const char* what;
    // Runs with the receiver of trace already on the stack and must leave exactly `count` values
    // above it. Local 2 is free for the row's own use; local 1 is where the surrounding method
    // puts a caught error.
    std::string code;
    // Handed to trace as its argument count. Several values come out on one line separated by
    // spaces, so a count of 4 can yield "10 20 400 300".
    int count;
    // The whole line, either the values or, for a row that throws, the text the error's toString
    // gives.
    std::string traced;
};

StageRow StageRead(const char* what, const std::string& property, const std::string& traced) {
    return {what, kStageOnStack + std::string("        getproperty ") + property + "\n", 1, traced};
}

// Sets the property to what `push` pushes, then reads it back.
StageRow StageSetThenRead(const char* what, const std::string& property, const std::string& push,
                          const std::string& traced) {
    // The stage is fetched a second time for the read, so the value passes through the getter and
    // not through anything left from the setter. When a setter clamps or ignores the value,
    // `traced` holds what remains: stageWidth set to 100 still reads 550.
    return {what,
            kStageOnStack + push + "        setproperty " + property + "\n" + kStageOnStack + "        getproperty " +
                property + "\n",
            1, traced};
}

StageRow StageSetThrows(const char* what, const std::string& property, const std::string& push,
                        const std::string& traced) {
    // The string is pushed if the setter returns normally. It keeps the stack at one value for
    // trace, and it makes a missing exception show up as the line "not reached" instead of the
    // expected error text.
    return {what, kStageOnStack + push + "        setproperty " + property + "\n        pushstring \"not reached\"\n",
            1, traced};
}

// The text goes between the quotes as it is, without escaping, so it must not contain a quote or
// anything else the assembler reads specially.
std::string StagePushString(const char* s) { return std::string("        pushstring \"") + s + "\"\n"; }

// Main runs row N in method rowN, which traces the row's values or the error it threw: all
// of them from its constructor, or with `framed` row N on frame N + 1.
std::vector<uint8_t> StageRowsMovie(const std::vector<StageRow>& rows, bool framed = false, uint8_t version = 10) {
    // `ctor` collects the code that starts or schedules the rows, `members` the row methods
    // themselves. Both grow in row order, which fixes the order of the traced lines.
    std::string ctor, members;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i);
        // addFrameScript counts frames from zero, so pushing i + 1 puts row 0 on the second frame.
        // The first frame, which runs during loading, is then free of rows, and a test can change
        // the window before each later one.
        if (framed)
            ctor += "        getlocal0\n        pushshort " + std::to_string(i + 1) +
                    "\n        getlocal0\n        getproperty row" + n + "\n        callpropvoid addFrameScript, 2\n";
        else
            ctor += "        getlocal0\n        callpropvoid row" + n + ", 0\n";
        // The row's code and its trace call lie in the try range from fromN to toN. A throw
        // empties the operand and scope stacks, so the handler pushes the scope again, stores the
        // error in local 1 and traces its toString. Each row thus yields one line whether or not
        // it throws, and a failing row doesn't stop those after it.
        members += "    method row" + n + "() : void {\n        getlocal0\n        pushscope\n    from" + n +
                   ":\n        findpropstrict trace\n" + rows[i].code + "        callpropvoid trace, " +
                   std::to_string(rows[i].count) + "\n    to" + n + ":\n        returnvoid\n    caught" + n +
                   ":\n        getlocal0\n        pushscope\n        setlocal1\n        findpropstrict trace\n"
                   "        getlocal1\n        callproperty toString, 0\n        callpropvoid trace, 1\n"
                   "        returnvoid\n        .try from from" +
                   n + " to to" + n + " target caught" + n + "\n    }\n";
    }
    MovieSpec spec;
    spec.source = DocumentSource(ctor, members);
    spec.version = version;
    // One frame more than there are rows when framed, since the first frame has none. Eight rows
    // need nine frames; unframed rows all run in the constructor and need one.
    spec.frames = framed ? int(rows.size()) + 1 : 1;
    return BuildMovie(spec);
}

// The count is checked before any line is indexed, and on a mismatch all the lines are printed.
// The fatal assertion leaves this helper alone: the calling test goes on with its later checks.
void ExpectStageRows(const std::vector<StageRow>& rows, const std::vector<std::string>& lines) {
    ASSERT_EQ(lines.size(), rows.size()) << Joined(lines);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[i], rows[i].traced) << rows[i].what;
}

// The complete traced line for a member the stage refuses, shared by the refused setters and by
// textSnapshot, which refuses even a read.
const char kStageNotImplementedText[] =
    "IllegalOperationError: Error #2071: The Stage class does not implement this property or method.";

// All rows run in one movie and on one stage, so a value set by one row is what the next one
// finds. Moving or removing a row can change what later rows should read, and the checks after the
// movie depend on the last value each property was given.
TEST(StageMembers, EachMemberReadsChecksAndStoresAsMoviesExpect) {
    TestHeap();
    // A rectangle of 30 by 40, below the least size. Stored, it keeps its corner at 10, 20 and
    // grows to 302 by 74.
    const std::string rect =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 10\n"
        "        pushbyte 20\n        pushbyte 30\n        pushbyte 40\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // Width -30 puts the right edge at -20, left of the left edge at 10. Such a rectangle clears
    // the property, and since the row follows one that stored a rectangle, reading null proves the
    // old one was dropped.
    const std::string inverted =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 10\n"
        "        pushbyte 20\n        pushbyte -30\n        pushbyte 40\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // Its edges go to the nearest pixel, halves to the even one.
    const std::string halves =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushdouble 0.5\n"
        "        pushdouble 10.6\n        pushbyte 1\n        pushbyte 2\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // Full screen shows at least 302 by 74 pixels and at most 2880 by 2880.
    const std::string wide =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 10\n"
        "        pushbyte 20\n        pushshort 4000\n        pushshort 3000\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // 400 by 300 lies between both limits and is stored unchanged.
    const std::string inRange =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 10\n"
        "        pushbyte 20\n        pushshort 400\n        pushshort 300\n"
        "        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // Reads the property once into local 2 and takes the four parts from that one object, so they
    // belong to the same answer. It expects nothing on the stack and adds four values.
    const std::string rectParts = kStageOnStack +
                                  std::string("        getproperty fullScreenSourceRect\n        setlocal2\n") +
                                  "        getlocal2\n        getproperty x\n        getlocal2\n        getproperty y\n"
                                  "        getlocal2\n        getproperty width\n        getlocal2\n"
                                  "        getproperty height\n";
    // Some expectations rest on the rows before them. An unknown quality leaves "8X8" because the
    // row above set it, and the second false for the context menu is there to change nothing. A
    // frame rate of 0, below 0 or NaN becomes 0.01, yet 0.005 is kept; above 1000 it is cut to
    // 1000. Alignment letters come back in the order T, B, L, R whatever order they were given in.
    // The colour 1193046 is 0x123456, and 4279383126 is the same colour with full alpha.
    const std::vector<StageRow> rows = {
        StageRead("frameRate of the movie", "frameRate", "24"),
        StageSetThenRead("frameRate 0", "frameRate", "        pushbyte 0\n", "0.01"),
        StageSetThenRead("frameRate -5", "frameRate", "        pushbyte -5\n", "0.01"),
        StageSetThenRead("frameRate 5000", "frameRate", "        pushshort 5000\n", "1000"),
        StageSetThenRead("frameRate NaN", "frameRate", "        pushnan\n", "0.01"),
        StageSetThenRead("frameRate 0.005", "frameRate", "        pushdouble 0.005\n", "0.005"),
        StageSetThenRead("frameRate 1000.5", "frameRate", "        pushdouble 1000.5\n", "1000"),
        StageSetThenRead("frameRate 30", "frameRate", "        pushbyte 30\n", "30"),
        StageRead("align at first", "align", ""),
        StageSetThenRead("align t, l and x", "align", StagePushString("tlx"), "TL"),
        StageSetThenRead("align R then B", "align", StagePushString("RB"), "BR"),
        StageSetThenRead("align every letter twice", "align", StagePushString("bltrLT"), "TBLR"),
        StageSetThenRead("align empty", "align", StagePushString(""), ""),
        StageSetThrows("align null", "align", "        pushnull\n",
                       "TypeError: Error #2007: Parameter align must be non-null."),
        StageSetThenRead("color", "color", "        pushint 1193046\n", "4279383126"),
        StageSetThenRead("quality best", "quality", StagePushString("best"), "BEST"),
        StageSetThenRead("quality 8X8LINEAR", "quality", StagePushString("8X8LINEAR"), "8X8"),
        StageSetThenRead("quality unknown", "quality", StagePushString("sharpest"), "8X8"),
        StageSetThenRead("quality low", "quality", StagePushString("Low"), "LOW"),
        StageSetThrows("quality null", "quality", "        pushnull\n",
                       "TypeError: Error #2007: Parameter quality must be non-null."),
        StageSetThenRead("scaleMode again", "scaleMode", StagePushString("showAll"), "showAll"),
        StageSetThrows("scaleMode in other letters", "scaleMode", StagePushString("NOSCALE"),
                       "ArgumentError: Error #2008: Parameter scaleMode must be one of the accepted values."),
        StageRead("showDefaultContextMenu at first", "showDefaultContextMenu", "true"),
        StageSetThenRead("showDefaultContextMenu false", "showDefaultContextMenu", "        pushfalse\n", "false"),
        StageSetThenRead("showDefaultContextMenu false again", "showDefaultContextMenu", "        pushfalse\n",
                         "false"),
        StageRead("colorCorrection at first", "colorCorrection", "default"),
        StageSetThenRead("colorCorrection on", "colorCorrection", StagePushString("on"), "on"),
        StageSetThrows("colorCorrection ON", "colorCorrection", StagePushString("ON"),
                       "ArgumentError: Error #2008: Parameter colorCorrection must be one of the accepted values."),
        StageSetThrows("colorCorrection null", "colorCorrection", "        pushnull\n",
                       "TypeError: Error #2007: Parameter colorCorrection must be non-null."),
        StageRead("colorCorrectionSupport", "colorCorrectionSupport", "unsupported"),
        StageRead("displayState", "displayState", "normal"),
        StageSetThenRead("displayState normal", "displayState", StagePushString("normal"), "normal"),
        StageSetThrows("displayState fullScreen without a window", "displayState", StagePushString("fullScreen"),
                       "SecurityError: Error #2152: Full screen mode is not allowed."),
        StageSetThrows("displayState unknown", "displayState", StagePushString("maximized"),
                       "ArgumentError: Error #2008: Parameter displayState must be one of the accepted values."),
        StageSetThrows("displayState null", "displayState", "        pushnull\n",
                       "TypeError: Error #2007: Parameter displayState must be non-null."),
        StageRead("fullScreenSourceRect at first", "fullScreenSourceRect", "null"),
        {"fullScreenSourceRect set", kStageOnStack + inRange + "        setproperty fullScreenSourceRect\n" + rectParts,
         4, "10 20 400 300"},
        {"fullScreenSourceRect too small", kStageOnStack + rect + "        setproperty fullScreenSourceRect\n" + rectParts,
         4, "10 20 302 74"},
        {"fullScreenSourceRect too large", kStageOnStack + wide + "        setproperty fullScreenSourceRect\n" + rectParts,
         4, "10 20 2880 2880"},
        {"fullScreenSourceRect rounded", kStageOnStack + halves + "        setproperty fullScreenSourceRect\n" + rectParts,
         4, "0 11 302 74"},
        StageSetThenRead("fullScreenSourceRect inside out", "fullScreenSourceRect", inverted, "null"),
        StageRead("fullScreenWidth without a screen", "fullScreenWidth", "0"),
        StageRead("allowsFullScreen", "allowsFullScreen", "false"),
        StageRead("allowsFullScreenInteractive", "allowsFullScreenInteractive", "false"),
        StageRead("wmodeGPU", "wmodeGPU", "false"),
        {"stageVideos", kStageOnStack + std::string("        getproperty stageVideos\n        getproperty length\n"), 1,
         "0"},
        {"stage3Ds, one list",
         kStageOnStack + std::string("        getproperty stage3Ds\n") + kStageOnStack +
             "        getproperty stage3Ds\n        strictequals\n" + kStageOnStack +
             "        getproperty stage3Ds\n        getproperty length\n",
         2, "true 0"},
        {"softKeyboardRect, one rectangle",
         kStageOnStack + std::string("        getproperty softKeyboardRect\n") + kStageOnStack +
             "        getproperty softKeyboardRect\n        strictequals\n" + kStageOnStack +
             "        getproperty softKeyboardRect\n        getproperty width\n",
         2, "true 0"},
        StageRead("contentsScaleFactor", "contentsScaleFactor", "1"),
        StageRead("browserZoomFactor", "browserZoomFactor", "1"),
        StageRead("displayContextInfo", "displayContextInfo", "null"),
        {"isFocusInaccessible", kStageOnStack + std::string("        callproperty isFocusInaccessible, 0\n"), 1,
         "false"},
        StageRead("constructor", "constructor", "null"),
        {"kInvalidParamError", "        getlex \"kestrel.display\"::Stage\n        getproperty kInvalidParamError\n", 1,
         "2004"},
        StageSetThrows("mouseLock in a window", "mouseLock", "        pushtrue\n",
                       "Error: Error #3707: Property can not be set in non full screen mode."),
        StageSetThenRead("stageWidth 100", "stageWidth", "        pushbyte 100\n", "550"),
        StageSetThrows("x", "x", "        pushbyte 5\n", kStageNotImplementedText),
        StageSetThrows("name", "name", StagePushString("s"), kStageNotImplementedText),
        StageSetThrows("width", "width", "        pushbyte 5\n", kStageNotImplementedText),
        StageSetThrows("alpha", "alpha", "        pushbyte 0\n", kStageNotImplementedText),
        StageSetThrows("filters", "filters", "        newarray 0\n", kStageNotImplementedText),
        StageSetThrows("tabIndex", "tabIndex", "        pushbyte 1\n", kStageNotImplementedText),
        StageSetThrows("mouseEnabled", "mouseEnabled", "        pushfalse\n", kStageNotImplementedText),
        StageSetThrows("contextMenu", "contextMenu", "        pushnull\n", kStageNotImplementedText),
        StageSetThrows("scrollRect", "scrollRect", "        pushnull\n", kStageNotImplementedText),
        StageSetThrows("rotationX", "rotationX", "        pushbyte 5\n", kStageNotImplementedText),
        StageSetThrows("opaqueBackground", "opaqueBackground", "        pushint 255\n", kStageNotImplementedText),
        StageRead("textSnapshot", "textSnapshot", kStageNotImplementedText),
    };
    // Declared before the movie, so the player is still alive while the movie is destroyed.
    CorePlayer player;
    Movie m;
    std::vector<std::string> commands;
    // Joins the command and its argument into one string, so a single comparison covers both and
    // the number of calls as well.
    m.host.fsCommand = [&](const std::string& url, const std::string& argument) {
        commands.push_back(url + " " + argument);
    };
    // Must come before Load, because the rows run in the root's constructor and the quality they
    // set has to reach this player.
    m.host.SetStreamHost(&player);
    m.Load(StageRowsMovie(rows));
    ExpectStageRows(rows, m.lines);
    // The menu switch was handed to the player once, when it changed.
    EXPECT_EQ(commands, std::vector<std::string>{"FSCommand:showmenu false"});
    // The root movie runs at the rate set last; the colour is the display list's, opaque.
    EXPECT_EQ(m.movie.frameRate, 30);
    // The interval is in milliseconds and keeps its fraction: 1000 / 30 is about 33.33, not 33.
    EXPECT_EQ(m.movie.frameInterval, 1000.0 / 30);
    // The script's 0x123456 with the alpha byte filled in, the same number the "color" row reads
    // back as an unsigned value.
    EXPECT_EQ(uint32_t(m.host.backgroundColor), 0xFF123456u);
    // The last quality accepted was "Low", which the player holds as 0.
    EXPECT_EQ(player.quality, 0);
    m.host.SetStreamHost(nullptr);
}

// The accessibility and soft-keyboard members of the movie's root (an interactive object):
// stored as set and read back, checked by type, refused by the stage; no keyboard is raised.
TEST(StageMembers, AccessibilityAndSoftKeyboardMembersKeepWhatScriptsSet) {
    TestHeap();
    // A plain 1, 2, 3, 4 rectangle. Its numbers are not read back; the row that uses it compares
    // the object itself.
    const std::string rect =
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 1\n        pushbyte 2\n"
        "        pushbyte 3\n        pushbyte 4\n        constructprop \"kestrel.geom\"::Rectangle, 4\n";
    // Sets the root's property to the new object made by `make` and compares what reads back.
    auto keeps = [](const char* what, const std::string& property, const std::string& make) {
        // The new object waits in local 2 while the property is set and read, and strictequals
        // then compares the two. Being the same object is the claim here: a getter that returned
        // an equal copy would trace "false".
        return StageRow{what,
                        make + "        setlocal2\n        getlocal0\n        getlocal2\n        setproperty " +
                            property + "\n        getlocal0\n        getproperty " + property +
                            "\n        getlocal2\n        strictequals\n",
                        1, "true"};
    };
    // A text field is also an interactive object, but setting needsSoftKeyboard to true on it
    // leaves false. The field is made by the row and held in local 2, so it doesn't need to be on
    // the stage.
    const std::string field =
        "        findpropstrict \"kestrel.text\"::TextField\n        constructprop \"kestrel.text\"::TextField, 0\n"
        "        setlocal2\n        getlocal2\n        pushtrue\n        setproperty needsSoftKeyboard\n"
        "        getlocal2\n        getproperty needsSoftKeyboard\n";
    // The first row must stay first, as it reads the four members before anything sets them. The
    // row that reads name and silent depends on the object stored by the row before it. A request
    // for the keyboard returns false even right after needsSoftKeyboard was set to true.
    const std::vector<StageRow> rows = {
        {"unset",
         "        getlocal0\n        getproperty accessibilityProperties\n"
         "        getlocal0\n        getproperty accessibilityImplementation\n"
         "        getlocal0\n        getproperty softKeyboardInputAreaOfInterest\n"
         "        getlocal0\n        getproperty needsSoftKeyboard\n",
         4, "null null null false"},
        keeps("accessibilityProperties", "accessibilityProperties",
              "        findpropstrict \"kestrel.accessibility\"::AccessibilityProperties\n"
              "        constructprop \"kestrel.accessibility\"::AccessibilityProperties, 0\n"),
        {"accessibilityProperties' fields",
         "        getlocal0\n        getproperty accessibilityProperties\n        getproperty name\n"
         "        getlocal0\n        getproperty accessibilityProperties\n        getproperty silent\n",
         2, "null false"},
        keeps("accessibilityImplementation", "accessibilityImplementation",
              "        findpropstrict \"kestrel.accessibility\"::AccessibilityImplementation\n"
              "        constructprop \"kestrel.accessibility\"::AccessibilityImplementation, 0\n"),
        keeps("softKeyboardInputAreaOfInterest", "softKeyboardInputAreaOfInterest", rect),
        {"needsSoftKeyboard, then a request",
         "        getlocal0\n        pushtrue\n        setproperty needsSoftKeyboard\n"
         "        getlocal0\n        getproperty needsSoftKeyboard\n"
         "        getlocal0\n        callproperty requestSoftKeyboard, 0\n",
         2, "true false"},
        {"a text field keeps needsSoftKeyboard false", field, 1, "false"},
        {"accessibilityProperties of another type",
         "        getlocal0\n        pushbyte 1\n        setproperty accessibilityProperties\n"
         "        pushstring \"not reached\"\n",
         1, "TypeError: Error #1034: Type Coercion failed: cannot convert 1 to kestrel.accessibility.AccessibilityProperties."},
        {"null clears", "        getlocal0\n        pushnull\n        setproperty softKeyboardInputAreaOfInterest\n"
                        "        getlocal0\n        getproperty softKeyboardInputAreaOfInterest\n",
         1, "null"},
        StageSetThrows("stage accessibilityProperties", "accessibilityProperties", "        pushnull\n",
                       kStageNotImplementedText),
        StageSetThrows("stage accessibilityImplementation", "accessibilityImplementation", "        pushnull\n",
                       kStageNotImplementedText),
    };
    // No window and no player are attached: these members live on the object alone.
    Movie m;
    m.Load(StageRowsMovie(rows));
    ExpectStageRows(rows, m.lines);
}

// The members that ask the window: full screen as it allows, the screen's size over the
// content's scale, the presentation mode and the display context.
TEST(StageMembers, TheWindowAnswersForFullScreenTheScreenAndTheDisplayContext) {
    TestHeap();
    // The screen of 1921 by 1083 is divided by a content scale of 2. That gives 960.5 and 541.5,
    // and halves go to the even number: 960 and 542. The two sizes are odd so that one is rounded
    // down and the other up.
    const std::vector<StageRow> rows = {
        StageRead("allowsFullScreen", "allowsFullScreen", "true"),
        StageRead("allowsFullScreenInteractive", "allowsFullScreenInteractive", "true"),
        StageRead("wmodeGPU", "wmodeGPU", "true"),
        StageRead("fullScreenWidth", "fullScreenWidth", "960"),
        StageRead("fullScreenHeight", "fullScreenHeight", "542"),
        StageRead("contentsScaleFactor", "contentsScaleFactor", "2"),
        StageSetThenRead("displayState fullScreenInteractive", "displayState", StagePushString("fullScreenInteractive"),
                         "normal"),
        StageRead("displayContextInfo without a context", "displayContextInfo",
                  "Error: Error #2099: The loading object is not sufficiently loaded to provide this information."),
    };
    // The window is declared before the movie that will point to it, so it outlives the movie.
    TestStageWindow window;
    window.screenWidth = 1921;
    window.screenHeight = 1083;
    // Presentation mode 2 is what makes wmodeGPU read true; the window's default of 0 is not tried
    // here.
    window.renderMode = 2;
    // Asking for the context's description is permitted, but hasContext stays false. That pair
    // leads to error 2099 and not to the null the first test reads without a window.
    window.infoAllowed = true;
    Movie m;
    // Scale and window are both set before Load, since the rows run while the movie loads.
    m.host.contentScale = 2.0f;
    m.host.SetStageServices(&window);
    m.Load(StageRowsMovie(rows));
    ExpectStageRows(rows, m.lines);
    // The interactive mode is the one full-screen mode of this player.
    EXPECT_EQ(window.requests, std::vector<bool>{true});

    m.host.SetStageServices(nullptr);
}

// The administrator's switches and the player's prohibition keep movies from taking the screen,
// whatever the window allows.
TEST(StageMembers, TheAdministratorsSwitchesForbidFullScreen) {
    TestHeap();
    struct Case {
        const char* what;
        // The name of the administrator's setting to switch on, or null for a case that leaves the
        // settings alone.
        const char* key;
        // The first entry is what the two allowsFullScreen members trace, the second what follows
        // from asking for full screen: the error, or the state if the request went through.
        std::vector<std::string> lines;
        // Left out by the cases that rely on a setting, so the prohibition and the settings are
        // tested apart.
        bool prohibited = false;
    } cases[] = {
        {"FullScreenDisable",
         "FullScreenDisable",
         {"false false", "SecurityError: Error #2152: Full screen mode is not allowed."}},
        {"FullScreenInteractiveDisable", "FullScreenInteractiveDisable", {"true false", "normal"}},
        // The player's own prohibition refuses the change though the stage says it is allowed.
        {"the player prohibits it",
         nullptr,
         {"true true", "SecurityError: Error #2152: Full screen mode is not allowed."},
         true},
    };
    for (const Case& c : cases) {
        // The reading row comes first so that it shows the permissions before any request. Both
        // rows run under the same switches, which lets the third case show "true true" and still a
        // refused change.
        const std::vector<StageRow> rows = {
            {"allows",
             kStageOnStack + std::string("        getproperty allowsFullScreen\n") + kStageOnStack +
                 "        getproperty allowsFullScreenInteractive\n",
             2, c.lines[0]},
            StageSetThenRead("displayState fullScreen", "displayState", StagePushString("fullScreen"), c.lines[1]),
        };
        // Each case has its own globals, so a switch set for one doesn't carry over to the next.
        PlatformGlobals globals;
        // Applied before the player is built on these globals.
        if (c.key) globals.ApplySetting(c.key, "1");
        TestStageWindow window;
        Movie m;
        // The player uses the movie's own collector and therefore has to be created after the
        // movie. It is then destroyed before it too, which is why the host lets go of it at the
        // end of each round.
        CorePlayer player(&globals, &m.gc, nullptr);
        player.SetFullScreenProhibited(c.prohibited);
        m.host.SetStageServices(&window);
        m.host.SetStreamHost(&player);
        m.Load(StageRowsMovie(rows));
        ExpectStageRows(rows, m.lines);
        // The second line decides what the window should have heard. "normal" means nothing was
        // thrown and the request was passed on, so there is one true; with the security error the
        // list must be empty.
        EXPECT_EQ(window.requests, c.lines[1] == "normal" ? std::vector<bool>{true} : std::vector<bool>{}) << c.what;
        // The host must let go of the player before the player is shut down and destroyed, because
        // the movie and its host live a little longer.
        m.host.SetStreamHost(nullptr);
        m.host.SetStageServices(nullptr);
        player.Shutdown();
    }
}

// Row by row, the window changing between them: once it is full screen the state reads so;
// leaving is never refused, entering is while the settings dialog is up; the display
// context describes itself, or fails to; while the window is between states, the other one is
// refused.
TEST(StageMembers, TheStateOfTheWindowIsReadAtEachCall) {
    TestHeap();
    TestStageWindow window;
    window.infoAllowed = true;
    struct Step {
        // The code run on this step's frame and the line it must trace.
        StageRow row;
        // Changes the window or the host just before the frame runs; null leaves things as the
        // last step left them.
        std::function<void(Movie&)> before;
    };
    // Changes pile up from step to step. The settings dialog opened in the third stays up until
    // the last, which closes it so that it cannot be the cause of a refusal there. In that last
    // step the window is already full screen, so asking for "fullScreen" is no change and passes
    // even though `changing` is still true.
    const std::vector<Step> steps = {
        {StageRead("displayState in full screen", "displayState", "fullScreen"),
         [](Movie& m) { m.host.FullScreenChanged(true); }},
        {StageRead("displayState in interactive full screen", "displayState", "fullScreenInteractive"),
         [&](Movie&) { window.interactive = true; }},
        {StageSetThrows(
             "displayState fullScreen with the settings dialog up", "displayState", StagePushString("fullScreen"),
             "SecurityError: Error #2151: You cannot enter full screen mode when the settings dialog is visible."),
         [&](Movie&) { window.settingsDialog = true; }},
        {StageSetThenRead("displayState normal with the settings dialog up", "displayState", StagePushString("normal"),
                          "fullScreenInteractive"),
         nullptr},
        {StageRead("displayContextInfo", "displayContextInfo", "software,1.0"),
         [&](Movie&) {
             window.hasContext = true;
             window.description = "software,1.0";
         }},
        {StageRead("displayContextInfo when the context fails", "displayContextInfo",
                   "Error: Error #3699: Requested Operation failed to complete"),
         [&](Movie&) { window.description.clear(); }},
        // In the middle of a change of the window, only the state it is in may be asked for.
        {StageSetThrows("displayState normal in the middle of a change", "displayState", StagePushString("normal"),
                        "SecurityError: Error #2152: Full screen mode is not allowed."),
         [&](Movie&) { window.changing = true; }},
        {StageSetThenRead("displayState fullScreen in the middle of a change", "displayState",
                          StagePushString("fullScreen"), "fullScreenInteractive"),
         [&](Movie&) { window.settingsDialog = false; }},
    };
    // The rows are needed together to build the movie before the first step runs; `steps` is kept
    // for the changes that go with each.
    std::vector<StageRow> rows;
    for (const Step& s : steps) rows.push_back(s.row);
    Movie m;
    m.host.SetStageServices(&window);
    // Framed, so each row waits for its own frame and the window can be altered in between.
    m.Load(StageRowsMovie(rows, true));
    // Loading runs the first frame, which has no row. A line here would mean a row ran before its
    // change was made.
    ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
    for (const Step& s : steps) {
        // The change has to come before the frame, since the row reads the window while the frame
        // runs.
        if (s.before) s.before(m);
        m.Frame();
        ASSERT_FALSE(m.lines.empty()) << s.row.what;
        EXPECT_EQ(m.lines.back(), s.row.traced) << s.row.what;
    }
    // Checking the last line after each frame would miss extra ones; the total shows that each
    // frame traced one.
    EXPECT_EQ(m.lines.size(), steps.size());
    // Leaving full screen while the window is in it goes to the window.
    EXPECT_EQ(window.requests, std::vector<bool>{false});
    m.host.SetStageServices(nullptr);
}

// A listener for "stageVideoAvailability" hears once, on the next frame, when the window has
// a display context, and again after the window installs a new one; without one, or for
// another type, nobody hears anything.
TEST(StageMembers, AStageVideoAvailabilityListenerHearsOnceWhenThereIsADisplayContext) {
    TestHeap();
    // One method listens for two types. The event for the first is expected, and "other" is there
    // to show that the notice isn't sent to listeners of an unrelated type.
    const std::string listen =
        "        getlocal0\n        getproperty stage\n"
        "        pushstring \"stageVideoAvailability\"\n        getlocal0\n"
        "        getproperty heard\n        callpropvoid addEventListener, 2\n"
        "        getlocal0\n        getproperty stage\n        pushstring \"other\"\n"
        "        getlocal0\n        getproperty heard\n        callpropvoid addEventListener, 2\n";
    // The listener finds its event in local 1 and traces four of its members, so each expected
    // line is "heard" followed by type, availability, reason and driver.
    const std::string heard = TracingListener(
        "heard", "heard",
        "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty availability\n"
        "        getlocal1\n        getproperty reason\n        getlocal1\n        getproperty driver\n",
        4);
    // The context decides whether there is an event at all, the planes whether video is available,
    // and `hardware` which driver is named. With no planes the driver is "unknown".
    struct Case {
        const char* what;
        bool context;
        int32_t planes;
        bool hardware;
        std::vector<std::string> lines;
    } cases[] = {
        {"no planes", true, 0, false, {"heard stageVideoAvailability unavailable userDisabled unknown"}},
        {"a plane in hardware", true, 1, true, {"heard stageVideoAvailability available noError hardware"}},
        {"a plane drawn in memory", true, 1, false, {"heard stageVideoAvailability available noError software"}},
        {"no display context", false, 1, true, {}},
    };
    for (const Case& c : cases) {
        // A new window and movie for each case, so nothing heard or placed before counts.
        TestStageWindow window;
        window.hasContext = c.context;
        window.planes = c.planes;
        window.hardware = c.hardware;
        MovieSpec spec;
        spec.source = DocumentSource(listen, heard);
        spec.version = 26;
        // The notice comes on a frame after the one that adds the listener, so the movie needs
        // more than its first.
        spec.frames = 3;
        Movie m;
        m.host.SetStageServices(&window);
        m.Load(BuildMovie(spec));
        // The listener was added during loading, but the notice has to wait for the next frame and
        // not come from inside addEventListener.
        EXPECT_TRUE(m.lines.empty()) << c.what << "\n" << Joined(m.lines);
        // The listener's stage videos are there when it hears, though the movie never asked.
        EXPECT_EQ(window.stageVideos.size(), size_t(c.planes)) << c.what;
        // The first of these frames may bring the notice; the second shows that it isn't repeated.
        m.Frame();
        m.Frame();
        EXPECT_EQ(m.lines, c.lines) << c.what;
        // A display context the window installs is told again, on the next frame.
        m.host.StageDisplayContextInstalled();
        std::vector<std::string> twice = c.lines;
        twice.insert(twice.end(), c.lines.begin(), c.lines.end());
        m.Frame();
        EXPECT_EQ(m.lines, twice) << c.what;
        m.host.SetStageServices(nullptr);
    }
}


// The stage videos a window with planes offers: one per plane, each checking and keeping the
// viewport, pan, zoom and depth that place its plane, every change telling the window once.
const char kFirstStageVideo[] =
    "        getlocal0\n        getproperty stage\n        getproperty stageVideos\n"
    "        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n";

// Numbers are given as text and pushed as doubles, so "NaN" and "Infinity" can be written like any
// other value. The constructor's argument count is taken from the list: {"1", "-1"} makes a Point
// with 2 arguments.
std::string Geometry(const char* cls, std::initializer_list<const char*> values) {
    std::string code = std::string("        findpropstrict \"kestrel.geom\"::") + cls + "\n";
    for (const char* v : values) code += std::string("        pushdouble ") + v + "\n";
    return code + "        constructprop \"kestrel.geom\"::" + cls + ", " + std::to_string(values.size()) + "\n";
}

// `value` pushes what is assigned. The property is then read afresh into local 2, and `read` turns
// it into `count` traced values. For a refused value the setter throws before any of that, and
// `traced` is the error's text.
StageRow StageVideoSet(const char* what, const char* property, const std::string& value, const std::string& read,
                       int count, const std::string& traced) {
    return {what,
            kFirstStageVideo + value + "        setproperty " + property + "\n" + kFirstStageVideo +
                "        getproperty " + property + "\n        setlocal2\n" + read,
            count, traced};
}

// Expects the rectangle in local 2, where StageVideoSet leaves it, and pushes its four parts in
// the order they are traced.
const char kRectParts[] =
    "        getlocal2\n        getproperty x\n        getlocal2\n        getproperty y\n"
    "        getlocal2\n        getproperty width\n        getlocal2\n        getproperty height\n";
const char kPointParts[] = "        getlocal2\n        getproperty x\n        getlocal2\n        getproperty y\n";

TEST(StageMembers, StageVideosCheckAndKeepWhereTheirPlanesGo) {
    TestHeap();
    // Run once on each side of the version at which the error's class changes: the same wrong
    // value gives an ArgumentError in version 12 and a RangeError in 13, with the same number and
    // text.
    for (const uint8_t version : {12, 13}) {
        const std::string error = version >= 13 ? "RangeError" : "ArgumentError";
        // For values that make no sense as a place or size: NaN, infinity or a negative width.
        const std::string invalid = error + ": Error #2004: One of the parameters is invalid.";
        // For proper numbers beyond the limits. A viewport of 8191 is accepted and 8192 is not; a
        // pan of 1 and -1 passes and 1.5 doesn't; a zoom of 16 passes and 0.5 doesn't.
        const std::string outside = error + ": Error #2006: The supplied index is out of bounds.";
        // Refused values stand between accepted ones on purpose: the count of invalidations after
        // the movie would rise if one of them reached the window. The second viewport equals the
        // first for the same reason.
        const std::vector<StageRow> rows = {
            {"one per plane", kStageOnStack + std::string("        getproperty stageVideos\n        getproperty length\n"),
             1, "2"},
            {"a StageVideo", kFirstStageVideo + std::string("        getlex \"kestrel.media\"::StageVideo\n"
                                                            "        istypelate\n"),
             1, "true"},
            StageVideoSet("viewPort, the largest", "viewPort", Geometry("Rectangle", {"0", "0", "8191", "8191"}),
                          kRectParts, 4, "0 0 8191 8191"),
            StageVideoSet("viewPort, the same again", "viewPort", Geometry("Rectangle", {"0", "0", "8191", "8191"}),
                          kRectParts, 4, "0 0 8191 8191"),
            StageVideoSet("viewPort too wide", "viewPort", Geometry("Rectangle", {"0", "0", "8192", "1"}), kRectParts,
                          4, outside),
            StageVideoSet("viewPort NaN", "viewPort", Geometry("Rectangle", {"NaN", "0", "1", "1"}), kRectParts, 4,
                          invalid),
            StageVideoSet("viewPort of negative width", "viewPort", Geometry("Rectangle", {"10", "10", "-1", "5"}),
                          kRectParts, 4, invalid),
            StageVideoSet("viewPort null", "viewPort", "        pushnull\n", kRectParts, 4,
                          "TypeError: Error #2007: Parameter rect must be non-null."),
            StageVideoSet("pan", "pan", Geometry("Point", {"1", "-1"}), kPointParts, 2, "1 -1"),
            StageVideoSet("pan past 1", "pan", Geometry("Point", {"1.5", "0"}), kPointParts, 2, outside),
            StageVideoSet("zoom", "zoom", Geometry("Point", {"16", "16"}), kPointParts, 2, "16 16"),
            StageVideoSet("zoom below 1", "zoom", Geometry("Point", {"0.5", "1"}), kPointParts, 2, outside),
            StageVideoSet("zoom infinite", "zoom", Geometry("Point", {"Infinity", "1"}), kPointParts, 2, invalid),
            StageVideoSet("depth", "depth", "        pushbyte 3\n", "        getlocal2\n", 1, "3"),
            {"videoWidth without a picture", kFirstStageVideo + std::string("        getproperty videoWidth\n"), 1,
             "0"},
            {"colorSpaces of the display context",
             kFirstStageVideo + std::string("        getproperty colorSpaces\n        setlocal2\n"
                                            "        getlocal2\n        getproperty length\n"
                                            "        getlocal2\n        pushbyte 1\n"
                                            "        getproperty MultinameL([PackageNamespace(\"\")])\n"),
             2, "2 BT.601 full range"},
        };
        TestStageWindow window;
        window.planes = 2;
        // Three codes but two names: 21 adds no entry to colorSpaces. Code 0 is the first name and
        // 16 the second, "BT.601 full range", which the last row reads at index 1.
        window.colourCodes = {0, 16, 21};
        Movie m;
        m.host.SetStageServices(&window);
        m.Load(StageRowsMovie(rows, false, version));
        ExpectStageRows(rows, m.lines);
        // The viewport once (not again for the same one), the pan, the zoom, the depth.
        EXPECT_EQ(window.invalidations, 4) << int(version);
        m.host.SetStageServices(nullptr);
    }
}

// The list of stage videos follows the window's planes: the same list while their count
// stays, a new one when the window gains or loses planes, in which the videos of the planes
// kept stay the same objects and those of the planes lost leave the stage. It is a vector of
// StageVideo however many there are.
TEST(StageMembers, StageVideosFollowTheCountOfPlanes) {
    TestHeap();
    // Each use asks the stage for the list again, which matters here because the question is
    // whether two askings give the same object.
    const std::string list = kStageOnStack + std::string("        getproperty stageVideos\n");
    // Builds the type Vector.<StageVideo> at run time and tests the list against it, so an empty
    // list of the wrong element type would be noticed.
    const std::string typed = list + "        getlex \"__AS3__.vec\"::Vector\n"
                                     "        getlex \"kestrel.media\"::StageVideo\n        applytype 1\n"
                                     "        istypelate\n";
    // Two separate reads within one frame, with the count of planes unchanged between them, must
    // return one object.
    const std::string sameTwice = list + list + "        strictequals\n";
    const std::string length = list + "        getproperty length\n";
    TestStageWindow window;
    // `planes` is the count the window offers while the row's frame runs. The number after each
    // row's code is how many values it pushes: `typed` and `sameTwice` push one each and `length`
    // one more.
    struct Step {
        StageRow row;
        int32_t planes;
    } steps[] = {
        {{"no planes", typed + length, 2, "true 0"}, 0},
        {{"a plane came", typed + sameTwice + length, 3, "true true 1"}, 1},
        {{"a second plane came", sameTwice + length, 2, "true 2"}, 2},
        {{"the planes went", typed + length, 2, "true 0"}, 0},
    };
    std::vector<StageRow> rows;
    for (const Step& s : steps) rows.push_back(s.row);
    Movie m;
    m.host.SetStageServices(&window);
    // The window has no planes yet while the movie loads, so the videos counted below come from
    // the steps.
    m.Load(StageRowsMovie(rows, true, 12));
    ASSERT_TRUE(m.lines.empty()) << Joined(m.lines);
    for (const Step& s : steps) {
        // Changed without telling the stage: the new count is noticed when the script next reads
        // the list.
        window.planes = s.planes;
        m.Frame();
        ASSERT_FALSE(m.lines.empty()) << s.row.what;
        EXPECT_EQ(m.lines.back(), s.row.traced) << s.row.what;
        // The first plane's video was kept when the second came: only one more was made.
        if (s.planes == 2) EXPECT_EQ(window.stageVideos.size(), 2u);
        // Gaining a plane must not take an existing video off the stage. The steps with no planes
        // are left to the check at the end.
        if (s.planes != 0) EXPECT_EQ(window.removals, 0);
    }
    // Still 2 after the planes went, because the window keeps the pointers it was given; no
    // further video was made.
    ASSERT_EQ(window.stageVideos.size(), 2u);
    // Both left the window when its planes went, and no sooner.
    EXPECT_EQ(window.removals, 2);
    m.host.SetStageServices(nullptr);
}

// A worker's player has no window: its stage says so even where the machine's host has one that
// allows full screen, offers planes and draws with the GPU. Its lists are made once, empty.
TEST(StageMembers, AWorkersStageAnswersWithNoWindow) {
    TestHeap();
    // Read twice and compared below, since even an empty list must be the same object at each
    // asking.
    const std::string videos = kStageOnStack + std::string("        getproperty stageVideos\n");
    const std::string layers = kStageOnStack + std::string("        getproperty stage3Ds\n");
    // The window would answer these differently: full screen allowed, GPU drawing and two planes.
    // The width is the exception and is still taken from the screen, 800 at a content scale left
    // as it was.
    const std::vector<StageRow> rows = {
        StageRead("allowsFullScreen", "allowsFullScreen", "false"),
        StageRead("allowsFullScreenInteractive", "allowsFullScreenInteractive", "false"),
        StageRead("wmodeGPU", "wmodeGPU", "false"),
        {"stageVideos", videos + videos + "        strictequals\n" + videos + "        getproperty length\n", 2,
         "true 0"},
        {"stage3Ds", layers + layers + "        strictequals\n" + layers + "        getproperty length\n", 2,
         "true 0"},
        StageRead("fullScreenWidth, from the screen", "fullScreenWidth", "800"),
    };
    TestStageWindow window;
    window.planes = 2;
    window.renderMode = 2;
    window.screenWidth = 800;
    Movie m;
    m.host.SetStageServices(&window);
    // Framed so that loading runs no row: the worker flag is set after loading and has to be in
    // force for all of them.
    m.Load(StageRowsMovie(rows, true, 12));
    // The flag belongs to the core and not to the movie. It is set back to false before the window
    // is detached.
    m.host.core()->workerMachine = true;
    // One frame per row, in row order.
    for (size_t i = 0; i < rows.size(); ++i) m.Frame();
    ExpectStageRows(rows, m.lines);
    // Two planes were on offer, yet reading the list placed no video in the window.
    EXPECT_TRUE(window.stageVideos.empty());
    m.host.core()->workerMachine = false;
    m.host.SetStageServices(nullptr);
}

// A plane's colour codes by name; a render state reaches "renderState" listeners with its
// status and colour name.
TEST(StageMembers, AStageVideoNamesItsPlanesColourSpacesAndTellsItsRenderState) {
    TestHeap();
    // Two codes share the name "Unknown" here, while 6 has a name although scripts don't see "RGB"
    // in the list below.
    EXPECT_STREQ(kestrel_api::StageVideoColourSpaceName(21), "Unknown");
    EXPECT_STREQ(kestrel_api::StageVideoColourSpaceName(22), "Unknown");
    EXPECT_STREQ(kestrel_api::StageVideoColourSpaceName(6), "RGB");
    // The constructor listens and names the colour spaces; the second frame names them again.
    const std::string ctor = kFirstStageVideo + std::string(
                                                    "        pushstring \"renderState\"\n        getlocal0\n"
                                                    "        getproperty heard\n        callpropvoid addEventListener, 2\n"
                                                    "        getlocal0\n        callpropvoid names, 0\n"
                                                    "        getlocal0\n        pushbyte 1\n        getlocal0\n"
                                                    "        getproperty names\n        callpropvoid addFrameScript, 2\n");
    // Traces the type, the status and the colour space of the event, after the word "heard".
    const std::string heard = TracingListener(
        "heard", "heard",
        "        getlocal1\n        getproperty type\n        getlocal1\n        getproperty status\n"
        "        getlocal1\n        getproperty colorSpace\n",
        3);
    // Joins the list with commas so that its names and their order fit on one line; an empty list
    // gives an empty line.
    const std::string names =
        "    method names() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n" +
        std::string(kFirstStageVideo) +
        "        getproperty colorSpaces\n        pushstring \",\"\n        callproperty join, 1\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, heard + names);
    spec.version = 26;
    spec.frames = 3;
    TestStageWindow window;
    // One plane and no colour codes, which is why the constructor's list is empty.
    window.planes = 1;
    Movie m;
    m.host.SetStageServices(&window);
    m.Load(BuildMovie(spec));
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(window.stageVideos.size(), 1u);
    kestrel_api::StageVideoObject* video = window.stageVideos[0];
    EXPECT_TRUE(video->OnStage());
    videotest::TestPlane plane(nullptr);
    // From here on the colour spaces are those of the plane and not of the window. It must be set
    // before the frame that runs `names` for the second time.
    video->SetPlane(&plane);
    m.Frame();
    // Turning the video active is the first of the two changes the window is told about.
    video->SetActive(true);
    // Code 17 is named "BT.709 full range" in the event. Events sent here reach the script at
    // once, so their lines are complete without running another frame.
    video->SendRenderStateEvent(kestrel_api::kRenderAccelerated, 17, nullptr);
    video->SendRenderStateEvent(kestrel_api::kRenderSoftware, 21, nullptr);
    // Leaving the stage does three things checked below: it sends a last event with the status
    // "unavailable", it lets go of the plane, and it makes the video inactive, which tells the
    // window a second time.
    video->RemoveFromStage();
    EXPECT_FALSE(video->OnStage());
    EXPECT_EQ(video->Plane(), nullptr);
    EXPECT_EQ(m.lines, (std::vector<std::string>{
                           "",
                           "BT.601,BT.601 full range,BT.709,BT.709 full range,SMP240M,SMP240M full range,USFCC,"
                           "USFCC full range",
                           "heard renderState accelerated BT.709 full range",
                           "heard renderState software Unknown",
                           "heard renderState unavailable Unknown",
                       }));
    EXPECT_EQ(window.invalidations, 2) << "active on, and off at the removal";
    m.host.SetStageServices(nullptr);
}

// A movie of version 26 and `frames` frames whose constructor runs `ctor`, with a method
// "sizes" that traces the first stage video's videoWidth and videoHeight.
std::vector<uint8_t> StageVideoSizesMovie(const std::string& ctor, int frames) {
    // Fetches the stage video anew for width and height, so the method needs nothing the
    // constructor stored and can run on whatever frame `ctor` puts it.
    const std::string sizes =
        "    method sizes() : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n" +
        std::string(kFirstStageVideo) + "        getproperty videoWidth\n" + kFirstStageVideo +
        "        getproperty videoHeight\n        callpropvoid trace, 2\n        returnvoid\n    }\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, sizes);
    spec.version = 26;
    spec.frames = frames;
    return BuildMovie(spec);
}

// A stage video that shows an AV stream on a plane reports the plane's display size (the
// stream's picture after crop and aspect), not the coded size.
TEST(StageMembers, AStageVideoOfAnAVStreamIsAsLargeAsItsPlanesDisplaySize) {
    TestHeap();
    // The source is built while the AVStream's constructor is still waiting for its argument, so
    // both names are looked up first and the source is made before the stream. `sizes` is left for
    // the second frame, when the plane has been attached.
    const std::string ctor = kFirstStageVideo + std::string(
                                                    "        findpropstrict \"kestrel.media\"::AVStream\n"
                                                    "        findpropstrict \"kestrel.media\"::AVSegmentedSource\n"
                                                    "        constructprop \"kestrel.media\"::AVSegmentedSource, 0\n"
                                                    "        constructprop \"kestrel.media\"::AVStream, 1\n"
                                                    "        callpropvoid attachAVStream, 1\n"
                                                    "        getlocal0\n        pushbyte 1\n        getlocal0\n"
                                                    "        getproperty sizes\n        callpropvoid addFrameScript, 2\n");
    TestStageWindow window;
    window.planes = 1;
    Movie m;
    m.host.SetStageServices(&window);
    m.Load(StageVideoSizesMovie(ctor, 2));
    ASSERT_EQ(window.stageVideos.size(), 1u);
    kestrel_api::StageVideoObject* video = window.stageVideos[0];
    // If the constructor threw before attaching, this stops the test and prints what the movie
    // traced.
    ASSERT_TRUE(video->AttachedAVStream()) << testing::PrintToString(m.lines);
    videotest::TestPlane plane(nullptr);
    // The picture as coded is 1440 by 1088 and the display size 1920 by 1080. Both numbers differ,
    // so a width or height taken from the wrong pair is seen in the traced line.
    plane.width = 1440;
    plane.height = 1088;
    plane.SetDisplaySize(1920, 1080);
    // Attached after loading and before the frame that traces the sizes.
    video->SetPlane(&plane);
    m.Frame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"1920 1080"}));
    // The plane is a local declared after the movie and is destroyed first, so the video has to
    // let go of it here.
    video->RemoveFromStage();
    m.host.SetStageServices(nullptr);
}

// Render states are logged in the "StageVideo" category at level 1, whether or not anyone
// listens, and with the codec when one is named; the planes' placements go there too.
TEST(StageMembers, AStageVideosRenderStatesAreLoggedInItsOwnCategory) {
    TestHeap();
    MovieSpec spec;
    // Reading the first stage video is enough to have it made; the value is popped. There is no
    // listener, which shows that logging doesn't depend on one.
    spec.source = DocumentSource(kFirstStageVideo + std::string("        pop\n"), "");
    TestStageWindow window;
    window.planes = 1;
    Movie m;
    m.host.SetStageServices(&window);
    m.Load(BuildMovie(spec));
    ASSERT_EQ(window.stageVideos.size(), 1u);
    kestrel_api::StageVideoObject* video = window.stageVideos[0];
    // Gives the log a directory of its own, so the text read back can come from this test alone.
    kestrel::testing::ScratchFolder logs;
    ASSERT_TRUE(logs.made());
    const uint16_t category = CoreProfiler::RegisterLogCategory("StageVideo");
    // An unknown category would make the level calls below meaningless, so the test stops here if
    // registering fails.
    ASSERT_NE(category, CoreProfiler::kUnknownCategory);
    CoreProfiler::SetLogEnabled(true);
    CoreProfiler::SetLogToFile(true);
    CoreProfiler::StartLog();
    // Level 2 lets in both kinds of line: the render states at level 1 and the placements at level
    // 2.
    CoreProfiler::SetLogCategoryLevel(category, 2);
    // The planes' placements go to the same category, at level 2.
    videotest::TestPlane plane(nullptr);
    plane.UpdatePosition(false, true);
    // The status, colour space and codec all appear in the line; code 1 is written as "BT.709".
    video->SendRenderStateEvent(kestrel_api::kRenderAccelerated, 1, "AppleVA,H264,,,StageVideo");
    video->SendRenderStateEvent(kestrel_api::kRenderUnavailable, 21, nullptr);
    // From here the category is silent, so the software event below is sent but must leave no
    // line.
    CoreProfiler::SetLogCategoryLevel(category, CoreProfiler::kLevelOff);
    video->SendRenderStateEvent(kestrel_api::kRenderSoftware, 0, nullptr);
    // The file has to be written before it is opened below.
    CoreProfiler::FlushLog(logs.path().c_str());
    // The profiler's switches are static and outlast this test, so writing to a file is turned off
    // again.
    CoreProfiler::SetLogToFile(false);
    std::ifstream file(logs.path() + "/" + CoreProfiler::LogFileName(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Dispatch Stage Video event type: renderState, status: accelerated, colorspace: BT.709, "
                        "codec: AppleVA,H264,,,StageVideo"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Dispatch Stage Video event type: renderState, status: unavailable, colorspace: Unknown"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("status: software"), std::string::npos) << "the category was off\n" << text;
    EXPECT_NE(text.find("New plane position: this="), std::string::npos) << text;
    m.host.SetStageServices(nullptr);
}


// The view's placement of the stage videos' planes: screen rectangles of the viewports, layers
// by depth (ties in list order), the source window of zoom and pan.
// A plane of a 1280 x 720 picture on a large screen.
struct PlacedPlane : videotest::TestPlane {
    // Zoom and pan are worked out from these dimensions, and a 16:9 picture matches the viewports
    // used below, which are 640 by 360.
    explicit PlacedPlane(coreplayer::VideoPlaneOwner* owner) : TestPlane(owner) {
        width = 1280;
        height = 720;
    }
};

TEST(StageMembers, TheViewPlacesStageVideoPlanesByDepth) {
    TestHeap();
    // Reading the list is what makes the three videos and hands them to the window.
    const std::vector<StageRow> rows = {
        {"three stage videos", kStageOnStack + std::string("        getproperty stageVideos\n        getproperty length\n"),
         1, "3"},
    };
    TestStageWindow window;
    window.planes = 3;
    Movie m;
    m.host.SetStageServices(&window);
    m.Load(StageRowsMovie(rows));
    ExpectStageRows(rows, m.lines);
    ASSERT_EQ(window.stageVideos.size(), 3u);
    // Large enough that no plane is cut: the right edge lies at 1490 and the bottom at 840.
    videotest::TestOwner screen(4000, 3000);
    PlacedPlane a(&screen), b(&screen), c(&screen);
    kestrel_api::StageVideoObject* videos[3] = {window.stageVideos[0], window.stageVideos[1], window.stageVideos[2]};
    videos[0]->SetPlane(&a);
    videos[1]->SetPlane(&b);
    videos[2]->SetPlane(&c);
    // Set directly on the objects, past the script's setters, because the placement is the subject
    // here. Two videos share depth 5 so that the tie has to be settled.
    videos[0]->depth = 5;
    videos[1]->depth = 1;
    videos[2]->depth = 5;
    // Left, top, right and bottom in stage units, so 640 wide and 360 high.
    const double viewport[4] = {100, 50, 740, 410};
    std::copy(viewport, viewport + 4, videos[0]->viewport);
    videos[0]->zoomX = videos[0]->zoomY = 4;
    videos[0]->panX = 1;
    std::copy(viewport, viewport + 4, videos[1]->viewport);
    std::copy(viewport, viewport + 4, videos[2]->viewport);
    std::vector<coreplayer::VideoPlane*> offered;
    // Two scales, then two offsets. The left edge 100 becomes 100 * 2 + 10 = 210 and the right one
    // 740 * 2 + 10 = 1490; the top 50 becomes 50 * 2 + 20 = 120 and the bottom 840.
    const kestrel_api::StageToScreen map{2, 2, 10, 20};
    // The callback is offered each plane and says whether its layer is accepted. Here it accepts
    // them all and notes the order.
    kestrel_api::PlaceStageVideoPlanes(window.stageVideos, map, [&](coreplayer::VideoPlane* p, int32_t) {
        offered.push_back(p);
        return true;
    });
    EXPECT_EQ(offered, (std::vector<coreplayer::VideoPlane*>{&b, &a, &c})) << "by depth, ties in list order";
    EXPECT_EQ(b.layer, 0);
    EXPECT_EQ(a.layer, 1);
    EXPECT_EQ(c.layer, 2);
    EXPECT_TRUE(a.placed);
    EXPECT_EQ(a.destRect.xmin, 210);
    EXPECT_EQ(a.destRect.xmax, 1490);
    EXPECT_EQ(a.destRect.ymin, 120);
    EXPECT_EQ(a.destRect.ymax, 840);
    // The plane also keeps the viewport in stage units, without the scale and offset that went
    // into destRect.
    EXPECT_EQ(a.viewport.xmax, 740);
    // Zoom 4 with the pan at the right edge: the right quarter of the picture, centred vertically.
    EXPECT_EQ(a.sourceRect.xmin, 960);
    EXPECT_EQ(a.sourceRect.xmax, 1280);
    EXPECT_EQ(a.sourceRect.ymin, 270);
    EXPECT_EQ(a.sourceRect.ymax, 450);
    // With zoom and pan untouched the whole width of the picture is used.
    EXPECT_EQ(c.sourceRect.xmin, 0);
    EXPECT_EQ(c.sourceRect.xmax, 1280);
    // Placing again with nothing changed tells no plane; a refused layer leaves its plane unplaced.
    kestrel_api::PlaceStageVideoPlanes(window.stageVideos, map, nullptr);
    EXPECT_EQ(a.changes, 1);
    kestrel_api::PlaceStageVideoPlanes(window.stageVideos, map,
                                       [&](coreplayer::VideoPlane* p, int32_t) { return p != &a; });
    // -1 marks a plane without a layer.
    EXPECT_EQ(a.layer, -1);
    EXPECT_FALSE(a.placed);
    // Layers are numbered over the accepted planes: with `a` refused, `c` moves down from 2 to 1
    // and leaves no gap.
    EXPECT_EQ(c.layer, 1);
    m.host.SetStageServices(nullptr);
}

}  // namespace

namespace {

// The part of a 1280 x 720 picture a stream's own plane shows for a stage video whose clip
// rectangle is 400 x 300 pixels.
struct StreamWindowRow {
    const char* what;
    // Chooses whether a cut of the clip also cuts the picture; the rows show 1 ignoring the cut
    // and 0 following it.
    int32_t mode;
    // What remains visible of the 400 by 300 clip rectangle, in the same pixels; equal to it when
    // nothing is cut.
    SRECT clipped;
    double zoomX, zoomY, panX, panY;
    // The part of the picture expected, in picture pixels.
    SRECT window;
};

TEST(StageMembers, AStreamsOwnPlaneIsToldThePartOfThePictureItsClipShows) {
    // The arguments are the left, right, top and bottom edges in that order, so this is 400 wide
    // and 300 high.
    const SRECT rect = SRECT::Make(100, 500, 50, 350);
    // Zoom 2 shows 640 of 1280 columns, centred at 320 to 960; a pan of 1 moves them to the right
    // end and -1 moves the rows to the top. Zoom 3 gives 1280 / 3 = 426 after truncation, a left
    // edge of (1280 - 426) / 2 = 427 and a right edge of 853. In the last row half the clip's
    // width is visible, so half the picture's width is shown, centred, while the height stays
    // whole.
    const StreamWindowRow rows[] = {
        {"the whole picture", 1, rect, 1, 1, 0, 0, SRECT::Make(0, 1280, 0, 720)},
        {"zoom 2 about the centre", 1, rect, 2, 2, 0, 0, SRECT::Make(320, 960, 180, 540)},
        {"zoom 2 panned right and up", 1, rect, 2, 2, 1, -1, SRECT::Make(640, 1280, 0, 360)},
        {"zoom 3 truncates each step", 1, rect, 3, 1, 0, 0, SRECT::Make(427, 853, 0, 720)},
        {"mode 1 ignores the region's cut", 1, SRECT::Make(100, 300, 50, 350), 1, 1, 0, 0,
         SRECT::Make(0, 1280, 0, 720)},
        {"another mode cuts as the region cuts the clip", 0, SRECT::Make(100, 300, 50, 350), 1, 1, 0, 0,
         SRECT::Make(320, 960, 0, 720)},
    };
    for (const StreamWindowRow& r : rows) {
        SCOPED_TRACE(r.what);
        const SRECT w =
            kestrel_api::StreamPlaneWindow(1280, 720, r.mode, r.clipped, rect, r.zoomX, r.zoomY, r.panX, r.panY);
        EXPECT_EQ(w.xmin, r.window.xmin);
        EXPECT_EQ(w.xmax, r.window.xmax);
        EXPECT_EQ(w.ymin, r.window.ymin);
        EXPECT_EQ(w.ymax, r.window.ymax);
    }
}

}  // namespace

// Without a stream, a stage video is as large as its node's picture; with none there yet, as
// the picture its node's decoder holds; else as its plane's source rectangle; else 0.
TEST(StageMembers, AStageVideoWithoutAStreamIsAsLargeAsItsNodesPictureOrItsPlanesSource) {
    TestHeap();
    std::string ctor = kFirstStageVideo + std::string("        pop\n");
    // The same method runs on three later frames, and the test changes where the size comes from
    // before each, so every line traced belongs to one source.
    for (int frame = 1; frame <= 3; ++frame)
        ctor += "        getlocal0\n        pushbyte " + std::to_string(frame) +
                "\n        getlocal0\n        getproperty sizes\n        callpropvoid addFrameScript, 2\n";
    TestStageWindow window;
    window.planes = 1;
    Movie m;
    m.host.SetStageServices(&window);
    m.Load(StageVideoSizesMovie(ctor, 4));
    ASSERT_EQ(window.stageVideos.size(), 1u);
    kestrel_api::StageVideoObject* video = window.stageVideos[0];

    // A decoder that showed a 64 x 48 picture elsewhere now feeds the stage video's node, which
    // holds no picture of its own yet.
    CharacterDef character;
    character.type = kCharVideo;
    // `shown` is where the decoder first shows its picture and `node` is the one the stage video
    // uses. Both are video characters and share one definition.
    SObject shown, node;
    shown.SetCharacter(&character);
    node.SetCharacter(&character);
    // A full 64 x 48 plane and two of 32 x 24, half in each direction. The sample values don't
    // matter, since only the size is read.
    std::vector<uint8_t> y(64 * 48, 128), u(32 * 24, 128), v(32 * 24, 128);
    KestrelVideo::YUVFrameBuffer picture;
    picture.format = KestrelVideo::YUVFrameBuffer::kPlanar;
    picture.width = 64;
    picture.height = 48;
    // Three pointers and their row lengths; the fourth plane is not used.
    picture.planes = {y.data(), u.data(), v.data(), nullptr, 64, 32, 32, 0};
    auto* decoder = new DecodedFrameDecompressor();
    // The test holds a reference of its own, so the decoder survives being taken off the node
    // below; it is given back by Release at the end.
    decoder->AddRef();
    ASSERT_TRUE(decoder->ShowPicture(&shown, picture));
    // Clears the pointers of this local picture, so the size traced next comes from what the
    // decoder holds.
    picture.planes = {};
    node.SetAttachedProducer(decoder);
    video->SetDisplayNode(&node);
    // Traces "64 48": the node has no picture, so its decoder's is used.
    m.Frame();
    // The decoder goes; the plane shows a part 100 x 50 of its source.
    node.SetAttachedProducer(nullptr);
    videotest::TestPlane plane(nullptr);
    plane.sourceRect = SRECT::Make(10, 110, 0, 50);
    video->SetPlane(&plane);
    m.Frame();
    // An empty source rectangle leaves no source for a size, and the last frame traces "0 0".
    plane.sourceRect = SRECT{};
    m.Frame();
    EXPECT_EQ(m.lines, (std::vector<std::string>{"64 48", "100 50", "0 0"}));
    // The node and the plane are locals declared after the movie, so the video is taken off the
    // stage while they still exist.
    video->RemoveFromStage();
    // The first node still holds the decoder; it is detached before the test gives up its own
    // reference.
    shown.SetAttachedProducer(nullptr);
    decoder->Release();
    m.host.SetStageServices(nullptr);
}
