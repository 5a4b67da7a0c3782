// Typing into an input text field of a running movie: a click gives the field the focus, keys
// from the X server type into it, Backspace deletes, the clipboard shortcuts and the Edit menu
// copy, cut and paste, and the field's bound variable follows, which the movie's script traces;
// the wheel scrolls the field under the pointer.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// The assembler before the X headers, whose Bool is a macro.
#include "kestrel/swf/tests/support/ActionAssembler.h"

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using kestrel::testing::ScratchFolder;
using shelltest::Process;
using shelltest::WaitFor;
using shelltest::XServer;

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 200 x 150 movie with an input field bound to "v" over (10, 10)-(160, 40) pixels in an
// embedded font of the small letters; each time round its two frames it traces "v=" and the
// variable when the variable changed.
std::vector<uint8_t> TypingMovie() {
    swftest::SwfBuilder swf(8, {0, 4000, 0, 3000});
    swf.SetBackgroundColor(255, 255, 255);
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(swftest::SmallLettersFont()));
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 3000, 0, 600};
    field.flags = 0x0100 | 0x0800;  // outlines, border
    field.fontId = 1;
    field.height = 400;
    field.variable = "v";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    swftest::Matrix at;
    at.tx = 200;
    at.ty = 200;
    swf.PlaceObject2(1, 2, &at);
    // Below it, a read-only list of six lines "lst" over (10, 60)-(160, 100), two of which show.
    swftest::EditTextSpec list = field;
    list.id = 3;
    list.bounds = {0, 3000, 0, 800};
    list.flags = 0x0100 | 0x0020 | 0x0008;  // outlines, multiline, read-only
    list.variable.clear();
    list.text = "a\rb\rc\rd\re\rf";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(list));
    swftest::Matrix below;
    below.tx = 200;
    below.ty = 1200;
    const std::string listName = "lst";
    swf.PlaceObject2(2, 3, &below, &listName);
    swftest::ActionAssembler a;
    a.GetVar("v").GetVar("last").Op(0x49).If("same");
    a.Str("v=").GetVar("v").Op(0x21).Trace();
    a.Str("last").GetVar("v").Op(0x1D);
    a.Label("same");
    // The list's first visible line, when it changed.
    a.GetVar("lst").Str("scroll").Op(0x4E).GetVar("lastScroll").Op(0x49).If("still");
    a.Str("scroll=").GetVar("lst").Str("scroll").Op(0x4E).Op(0x21).Trace();
    a.Str("lastScroll").GetVar("lst").Str("scroll").Op(0x4E).Op(0x1D);
    a.Label("still");
    swf.DoAction(a.Bytes()).ShowFrame();
    swf.ShowFrame().End();
    return swf.Build();
}

TEST(TextInput, KeysTypedIntoAFieldReachItsVariable) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    shelltest::MovieWindow m;
    ASSERT_TRUE(shelltest::OpenMovieWindow(x, dir, "typing.swf", TypingMovie(), {}, &m)) << ReadWhole(m.err);
    const Window w = m.window;
    const std::string& out = m.out;
    const std::string id = std::to_string(w);
    int width = 0, height = 0;
    x.Size(w, &width, &height);
    // The 200 x 150 content view lies below the menu bar, at the bottom of the window.
    const std::string fieldY = std::to_string(height - 150 + 25);
    const std::string listY = std::to_string(height - 150 + 75);
    ASSERT_TRUE(x.Xdotool({"mousemove", "--window", id, "30", fieldY}));
    ASSERT_TRUE(x.Xdotool({"click", "1"}));
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", id}));
    struct Step {
        std::vector<std::string> keys;
        std::string line;
    } steps[] = {
        {{"key", "h"}, "v=h\n"},
        {{"key", "i"}, "v=hi\n"},
        {{"key", "BackSpace"}, "v=h\n"},
        {{"key", "Left"}, ""},
        {{"key", "o"}, "v=oh\n"},
        {{"key", "End"}, ""},
        {{"key", "y"}, "v=ohy\n"},
        // The desktop's shortcuts: select all, copy, then paste at the end.
        {{"key", "ctrl+a"}, ""},
        {{"key", "ctrl+c"}, ""},
        {{"key", "End"}, ""},
        {{"key", "ctrl+v"}, "v=ohyohy\n"},
        // The Edit menu, opened by its mnemonic: select all, cut, then paste back.
        {{"key", "alt+e"}, ""},
        {{"key", "a"}, ""},
        {{"key", "alt+e"}, ""},
        {{"key", "t"}, "v=\n"},
        {{"key", "alt+e"}, ""},
        {{"key", "p"}, "v=ohyohy\n"},
        // Wheel turns over the list scroll it a line each, as far as it goes.
        {{"mousemove", "--window", id, "30", listY}, ""},
        {{"click", "5"}, "scroll=2\n"},
        {{"click", "5"}, "scroll=3\n"},
        {{"click", "4"}, "scroll=2\n"},
    };
    size_t from = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys.back());
        ASSERT_TRUE(x.Xdotool(s.keys));
        if (s.line.empty()) {
            // Keys that change nothing the script traces still take their turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        size_t found = std::string::npos;
        EXPECT_TRUE(WaitFor([&] { return (found = ReadWhole(out).find(s.line, from)) != std::string::npos; }))
            << "missing " << s.line << "in:\n"
            << ReadWhole(out).substr(from);
        if (found != std::string::npos) from = found + s.line.size();
    }
    x.RequestClose(w);
    EXPECT_EQ(m.player->Wait(), 0) << ReadWhole(m.err);
}

// A movie whose read-only, unselectable HTML field over (10, 10)-(160, 40) pixels holds one
// link, to the player's quit command.
std::vector<uint8_t> LinkMovie() {
    swftest::SwfBuilder swf(8, {0, 4000, 0, 3000});
    swf.SetBackgroundColor(255, 255, 255);
    swftest::FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.name = "Letters";
    font.glyphs = swftest::SquareGlyphs({'q', 'u', 'i', 't'}, 400, 500);
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 3000, 0, 600};
    field.flags = 0x0100 | 0x0200 | 0x0008 | 0x1000;  // outlines, HTML, read-only, not selectable
    field.fontId = 1;
    field.height = 400;
    field.text = "<a href=\"FSCommand:quit\">quitquitquit</a>";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    swftest::Matrix at;
    at.tx = 200;
    at.ty = 200;
    swf.PlaceObject2(1, 2, &at);
    swf.ShowFrame().End();
    return swf.Build();
}

TEST(TextInput, AClickOnALinkFollowsIt) {
    SKIP_WITHOUT_XVFB_OR_XDOTOOL();
    ScratchFolder dir;
    XServer x;
    ASSERT_TRUE(x.Ready());
    shelltest::MovieWindow m;
    ASSERT_TRUE(shelltest::OpenMovieWindow(x, dir, "link.swf", LinkMovie(), {}, &m)) << ReadWhole(m.err);
    const Window w = m.window;
    Process& player = *m.player;
    int width = 0, height = 0;
    x.Size(w, &width, &height);
    ASSERT_TRUE(x.Xdotool({"mousemove", "--window", std::to_string(w), "30", std::to_string(height - 150 + 25)}));
    // Away from the link first: nothing happens.
    ASSERT_TRUE(x.Xdotool({"mousemove", "--window", std::to_string(w), "30", std::to_string(height - 150 + 100)}));
    ASSERT_TRUE(x.Xdotool({"click", "1"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(player.Exited());
    ASSERT_TRUE(x.Xdotool({"mousemove", "--window", std::to_string(w), "30", std::to_string(height - 150 + 25)}));
    ASSERT_TRUE(x.Xdotool({"click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return player.Exited(); })) << ReadWhole(m.err);
    EXPECT_EQ(player.Wait(), 0);
}

}  // namespace
