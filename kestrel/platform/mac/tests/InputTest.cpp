// Key and mouse input: the translation of key symbols into the player's key records, and real
// X input (made with xdotool) reaching a running player.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/mac/KestrelKey.h"
// Before the X11 headers, whose macro Bool would rename a method of the action writer.
#include "kestrel/platform/mac/tests/TabMovie.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/InputMovie.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using kestrel::testing::ScratchFolder;
using shelltest::MovieWindow;
using shelltest::OpenMovieWindow;
using shelltest::Process;
using shelltest::Slurp;
using shelltest::WaitFor;
using shelltest::XServer;

namespace {

// Checks input at two levels. The translation tests run tables of values straight through the key
// functions, while the player tests start an X server and a player process, send input with
// xdotool and read the player's output file. There `RunSteps` sends one step, waits for its lines
// and then sends the next. Each player test ends by asking the window to close and expecting exit
// code 0.
TEST(KeyTranslation, KeySymbolsFindTheirKeys)
{
    // Both shift levels of a key give one number, as 1 and exclam both give 18; eacute, which has
    // no key here, and 0 give -1.
    struct Case {
        uint32_t keysym;
        int32_t key;
    } cases[] = {
        {GDK_KEY_a, 0},       {GDK_KEY_A, 0},       {GDK_KEY_z, 6},       {GDK_KEY_1, 18},    {GDK_KEY_exclam, 18},
        {GDK_KEY_Return, 36}, {GDK_KEY_Tab, 48},    {GDK_KEY_space, 49},  {GDK_KEY_Escape, 53},
        {GDK_KEY_Shift_L, 56}, {GDK_KEY_Control_R, 62}, {GDK_KEY_KP_5, 87}, {GDK_KEY_KP_Enter, 76},
        {GDK_KEY_F1, 122},    {GDK_KEY_F12, 111},   {GDK_KEY_Left, 123},  {GDK_KEY_Up, 126},  {GDK_KEY_Delete, 117},
        {GDK_KEY_eacute, -1}, {0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MacKeyFromKeySymbol(c.keysym), c.key) << std::hex << c.keysym;
}

// The same key can give different records by version: key 0 with 'a' has key code 65 for version
// 10 but -1 for version 9.
TEST(KeyTranslation, KeyRecordsForMoviesOfEachVersion)
{
    struct Case {
        const char* name;
        // `ch` is the character typed, 0 when the key typed none, and on the keypad it decides the
        // result. Key 87 with '5' is a keypad key at location 3; with 0 it is a movement key at
        // location 0, except that version 5 still gets 53 ('5') and location 3.
        int32_t ch, macKey;
        uint32_t modifiers;
        int32_t version;
        int32_t charCode, keyCode;
        bool special, numpad;
        int32_t location;
    } cases[] = {
        {"return, version 5", 13, 36, 0, 5, 13, -1, true, false, 0},
        {"a, version 10", 'a', 0, 0, 10, 'a', 65, false, false, 0},
        {"a, version 9", 'a', 0, 0, 9, 'a', -1, false, false, 0},
        {"keypad 5 typed", '5', 87, 0, 10, '5', 101, false, true, 3},
        {"keypad 5 as a movement key", 0, 87, 0, 10, 0, 101, false, false, 0},
        {"keypad 5, version 5", 0, 87, 0, 5, 53, -1, false, true, 3},
        {"command, version 8", 0, 55, kModifierCommand, 8, kKeyControl, -1, true, false, 0},
        {"command, version 5", 0, 55, kModifierCommand, 5, kKeyCommand, -1, true, false, 0},
        {"digit 1 keeps its code before version 10", '1', 18, 0, 6, '1', 49, false, false, 0},
        {"left arrow", 0, 123, 0, 10, kKeyLeft, 37, true, false, 0},
        {"F1", 0, 122, 0, 10, kKeyF1, 112, true, false, 0},
        {"key number past the table", 'x', 200, 0, 10, 'x', -1, false, false, 0},
        {"negative key number", 'x', -1, 0, 10, 'x', -1, false, false, 0},
        {"enter of a laptop keyboard", 3, 52, 0, 5, 13, -1, false, false, 0},
        // Typed characters are Unicode here, already in the Latin-1 range the movie reads: they
        // are not taken for Mac Roman bytes and rewritten.
        {"e acute typed for a version-5 movie", 0xE9, 14, 0, 5, 0xE9, -1, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KestrelKey k;
        EXPECT_EQ(KestrelKeyFromValues(&k, c.ch, c.macKey, c.modifiers, c.version), c.location);
        EXPECT_EQ(k.charCode, c.charCode);
        EXPECT_EQ(k.keyCode, c.keyCode);
        EXPECT_EQ(k.special, c.special);
        EXPECT_EQ(k.numpad, c.numpad);
        EXPECT_EQ(k.keyLocation, c.location);
        EXPECT_EQ(k.command, (c.modifiers & kModifierCommand) != 0);
        EXPECT_TRUE(k.down);
    }
    // Every control and command key reads as the same script key code.
    for (int32_t key : {54, 55, 59, 62}) EXPECT_EQ(VirtualKeyCodeOf(key), 17) << key;
}

// In these rows a character is rewritten only when the mode is half-width and the version is 5:
// 0x8E becomes 0xE9 there, but stays 0x8E with another mode, no mode or version 6. Key 36 gives
// kKeyEnter even though 0x8E came with it.
TEST(KeyTranslation, HalfWidthTypingGivesOldMoviesWindowsLatinBytes)
{
    // Mac Roman 0x8E is e acute (Windows Latin 0xE9), 0xA5 the bullet (Windows Latin 0x95).
    struct Case {
        const char* name;
        int32_t ch, macKey, version;
        const char* mode;
        int32_t charCode;
    } cases[] = {
        {"e acute, half-width, version 5", 0x8E, 14, 5, kHalfWidthAlphanumeric, 0xE9},
        {"bullet on a key with a fixed code", 0xA5, 18, 5, kHalfWidthAlphanumeric, 0x95},
        {"another conversion mode", 0x8E, 14, 5, "KOREAN", 0x8E},
        {"no mode: a Unicode character", 0x8E, 14, 5, nullptr, 0x8E},
        {"version 6 reads Unicode", 0x8E, 14, 6, kHalfWidthAlphanumeric, 0x8E},
        {"ASCII stays", 'a', 0, 5, kHalfWidthAlphanumeric, 'a'},
        {"a special key keeps its code", 0x8E, 36, 5, kHalfWidthAlphanumeric, kKeyEnter},
    };
    for (const Case& c : cases) {
        KestrelKey k;
        KestrelKeyFromValues(&k, c.ch, c.macKey, 0, c.version, c.mode);
        EXPECT_EQ(k.charCode, c.charCode) << c.name;
    }
}

struct InputStep {
    // Must not be empty: `RunSteps` labels the step by its first and last words.
    std::vector<std::string> xdotool;
    std::vector<std::string> lines; // each must appear in `out`, in order, after the step
};

// The array is taken by reference so that its length is deduced. A failed xdotool call leaves this
// function at once, but the calling test still goes on to close the window.
template <size_t N> void RunSteps(XServer& x, const InputStep (&steps)[N], const std::string& out)
{
    // Carried over from step to step, so a line counts only after the one matched before it:
    // "keyDown 2 true" listed twice needs two such lines in the output. Other output in between is
    // skipped.
    size_t from = 0;
    for (const InputStep& s : steps) {
        SCOPED_TRACE(s.xdotool[0] + " " + s.xdotool.back());
        ASSERT_TRUE(x.Xdotool(s.xdotool));
        for (const std::string& line : s.lines) {
            size_t at = std::string::npos;
            EXPECT_TRUE(WaitFor([&] { return (at = Slurp(out).find(line, from)) != std::string::npos; }))
                << "missing: " << line << "\n" << Slurp(out).substr(from);
            // A missing line leaves the position where it was, so the lines after it are still
            // looked for.
            if (at != std::string::npos) from = at + line.size();
        }
    }
}

TEST(PlayerInput, KeysAndClicksFromTheXServerReachThePlayer)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    swftest::SwfBuilder movie(10, {0, 4000, 0, 3000});
    movie.SetBackgroundColor(0, 0, 0).ShowFrame().ShowFrame().End();
    std::string path = dir / "input.swf";
    std::vector<uint8_t> bytes = movie.Build();
    // The stream is a temporary, closed at the end of this statement, so the file is written out
    // before the player is started on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string out = dir / "out.txt";
    Process player({KESTREL_PLAYER_PROGRAM, "--trace-input", path}, shelltest::PlayerEnvironment(x, dir.path()),
                   dir / "err.txt", out);
    const Window w = shelltest::WaitForWindow(x, player, shelltest::TitleOf(path));
    ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
    std::string id = std::to_string(w);
    // The content view lies below the menu bar, at the bottom of the window.
    int width = 0, height = 0;
    x.Size(w, &width, &height);
    // Measured up from the bottom, so the menu bar's height need not be known: in a window 175
    // high, 175 - 150 + 40 = 65 is y=40 in the movie.
    const std::string top = std::to_string(height - 150 + 40);

    // Focus comes before the keys, since xdotool's `key` without a window types into whichever
    // window has the focus, and `--sync` waits for the change. Shift gives its own key down before
    // B's. The point (500, 500) is outside the 200 by 150 stage, hence the leave.
    const InputStep steps[] = {
        {{"mousemove", "--window", id, "30", top}, {"mouse enter", "mouse move x=30 y=40 state=0"}},
        {{"click", "1"},
         {"mouse down x=30 y=40 state=1 left=1", "mouse up x=30 y=40 state=0 left=0"}},
        {{"windowfocus", "--sync", id}, {}},
        {{"key", "a"},
         {"key down char=97 code=65 location=0 special=0 shift=0", "key press char=97 code=65",
          "key up char=97 code=65"}},
        {{"key", "shift+b"},
         {"key down char=101 code=16 location=0 special=1 shift=1", "key down char=66 code=66 location=0 special=0 shift=1",
          "key press char=66 code=66"}},
        {{"key", "Return"}, {"key down char=13 code=13 location=0 special=1", "key press char=13 code=13"}},
        {{"key", "Left"}, {"key down char=1 code=37 location=0 special=1"}},
        {{"key", "F1"}, {"key down char=41 code=112 location=0 special=1"}},
        {{"mousemove", "--window", id, "500", "500"}, {"mouse leave"}},
    };
    RunSteps(x, steps, out);
    x.RequestClose(w);
    EXPECT_EQ(player.Wait(), 0);
}

// A click on the movie's box and a key in the window reach its scripts as events.
TEST(PlayerInput, ClicksAndKeysFromTheXServerReachTheMoviesScripts)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    MovieWindow m;
    ASSERT_TRUE(OpenMovieWindow(x, dir, "scripted.swf", InputTracingMovie(), {"--frames", "3"}, &m)) << Slurp(m.err);
    const Window w = m.window;
    std::string id = std::to_string(w);
    // The 550 x 400 content view lies below the menu bar, at the bottom of the window.
    int width = 0, height = 0;
    x.Size(w, &width, &height);
    // Turns a point of the movie into a pointer move in window coordinates: in a window 425 high,
    // at(30, 30) moves to y 425 - 400 + 30 = 55.
    auto at = [&](int sx, int sy) {
        return std::vector<std::string>{"mousemove", "--window", id, std::to_string(sx), std::to_string(height - 400 + sy)};
    };
    // The box hears a press before the stage does, in phase 2 and then 3. At (300, 300) there is
    // no box, so the stage is itself the target and its line reads phase 2. Shift+a traces twice,
    // once for Shift and once for A, both with shift held.
    const InputStep steps[] = {
        {at(30, 30), {"mouseOver 2 false"}},
        {{"click", "1"}, {"mouseDown 2 false", "mouseDown 3 false", "click 2 false"}},
        {at(300, 300), {}},
        {{"click", "1"}, {"mouseDown 2 false"}},
        {{"windowfocus", "--sync", id}, {}},
        {{"key", "shift+a"}, {"keyDown 2 true", "keyDown 2 true"}},
    };
    RunSteps(x, steps, m.out);
    x.RequestClose(w);
    EXPECT_EQ(m.player->Wait(), 0);
}

// Tab, Shift+Tab, the arrows and Enter typed in the window move the focus between a movie's
// buttons and press the focused one.
TEST(PlayerInput, TabFromTheXServerMovesTheFocusBetweenTheMoviesButtons)
{
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    MovieWindow m;
    ASSERT_TRUE(OpenMovieWindow(x, dir, "tabs.swf", shelltest::ThreeButtonMovie(avm1test::Seq({})), {}, &m))
        << Slurp(m.err);
    std::string id = std::to_string(m.window);
    // Each focus line names the button left and then the one reached, so the first starts with
    // undefined. Return releases `a` without moving the focus, which is why Down then starts from
    // `a`.
    const InputStep steps[] = {
        {{"windowfocus", "--sync", id}, {}},
        {{"key", "Tab"}, {"focus undefined a"}},
        {{"key", "Tab"}, {"focus a b"}},
        {{"key", "shift+Tab"}, {"focus b a"}},
        {{"key", "Return"}, {"release a"}},
        {{"key", "Down"}, {"focus a c"}},
        {{"key", "space"}, {"release c"}},
    };
    RunSteps(x, steps, m.out);
    x.RequestClose(m.window);
    EXPECT_EQ(m.player->Wait(), 0);
}

} // namespace
