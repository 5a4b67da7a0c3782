// The stage's colour correction in the window: with a display profile on the desktop and the
// stage's colorCorrection on, the window shows the stage in the display's colours, frame after
// frame of partial redraws, by each presenter; off, or without a profile, it shows them as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/host/tests/support/ColorProfiles.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

#include <X11/Xatom.h>

using kestrel::testing::ScratchFolder;
using shelltest::PlayerEnvironment;
using shelltest::Process;
using shelltest::Slurp;
using shelltest::WaitFor;
using shelltest::WaitForWindow;
using shelltest::XServer;

namespace {

using colortest::InLinearLight;
using colortest::LinearDisplayProfile;

// Both are 0xRRGGBB, the form in which XServer::Picture returns pixels, so they compare directly
// with what the window shows. The movie source takes the red as a decimal number: 0xE03020 is
// written into it as 14692384.
constexpr uint32_t kGrey = 0x808080, kRed = 0xE03020;

// Two colours match when no channel differs by more than 2, which leaves room for rounding in the
// conversion. 0x808080 matches 0x828080 but not 0x838080. Bits above the low 24 are ignored.
bool Near(uint32_t a, uint32_t b) {
    // Each channel becomes an int before the subtraction. Subtracted as uint32_t, 0x7F - 0x80
    // would wrap to a huge value instead of -1.
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

// A grey stage whose document object sets colorCorrection to `mode`, traces what the stage says
// of it, and moves a red square between x 0 and 40 every frame, tracing the frame's number.
std::vector<uint8_t> MovingSquareMovie(const std::string& mode) {
    // The support line is traced before the frame listener is added, so it comes ahead of the
    // first frame line in the output. The handler raises n before using it: frame 1 gives 1 % 2 *
    // 40 = 40, frame 2 gives 0, and so on in turn.
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        findpropstrict \"kestrel.display\"::Shape\n"
        "        constructprop \"kestrel.display\"::Shape, 0\n        setproperty square\n"
        "        getlocal0\n        getproperty square\n        getproperty graphics\n        pushint " +
            std::to_string(kRed) +
            "\n        callpropvoid beginFill, 1\n"
            "        getlocal0\n        getproperty square\n        getproperty graphics\n        pushbyte 0\n"
            "        pushbyte 0\n        pushbyte 20\n        pushbyte 20\n        callpropvoid drawRect, 4\n"
            "        getlocal0\n        getlocal0\n        getproperty square\n        callpropvoid addChild, 1\n"
            "        getlocal0\n        pushbyte 0\n        setproperty n\n"
            "        getlocal0\n        getproperty stage\n        pushstring \"" +
            mode +
            "\"\n        setproperty colorCorrection\n"
            "        findpropstrict trace\n        pushstring \"support\"\n"
            "        getlocal0\n        getproperty stage\n        getproperty colorCorrectionSupport\n"
            "        getlocal0\n        getproperty stage\n        getproperty colorCorrection\n"
            "        callpropvoid trace, 3\n"
            "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n        getproperty onFrame\n"
            "        callpropvoid addEventListener, 2\n",
        "    var n\n    var square\n"
        "    method onFrame(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        getlocal0\n        getlocal0\n        getproperty n\n        increment_i\n        setproperty n\n"
        "        getlocal0\n        getproperty square\n        getlocal0\n        getproperty n\n        pushbyte 2\n"
        "        modulo\n        pushbyte 40\n        multiply\n        setproperty x\n"
        "        findpropstrict trace\n        pushstring \"frame\"\n        getlocal0\n        getproperty n\n"
        "        callpropvoid trace, 2\n        returnvoid\n    }\n");
    // The numbers traced are the handler's own count in n, not timeline positions, so they run on
    // past 2.
    spec.frames = 2;
    spec.header = [](swftest::SwfBuilder& b) {
        b.SetBackgroundColor(uint8_t(kGrey >> 16), uint8_t(kGrey >> 8), uint8_t(kGrey));
    };
    return kestrel_api_test::BuildMovie(spec);
}

TEST(StageColorCorrection, TheWindowShowsTheStageInTheDisplaysColoursWhileItIsOn) {
    SKIP_WITHOUT_XVFB();
    // `said` is the first line the movie must print, and `converted` chooses the colours expected
    // in the window. Without a profile the property still reads back as "on", yet the pixels must
    // stay as drawn.
    struct Case {
        const char* name;
        bool profile;
        const char* mode;
        const char* said;
        bool converted;
    } cases[] = {
        {"on", true, "on", "support defaultOff on", true},
        {"off", true, "off", "support defaultOff off", false},
        {"no profile", false, "on", "support unsupported on", false},
    };
    const std::vector<uint8_t> icc = LinearDisplayProfile();
    for (const shelltest::PresenterPath& p : shelltest::kPresenterPaths)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            // The order of declaration matters: the player is destroyed first, then the X server
            // it draws on, then the folder that holds its files.
            ScratchFolder dir;
            XServer x;
            ASSERT_TRUE(x.Ready());
            if (c.profile) {
                // The profile is the _ICC_PROFILE property of the root window, stored as 8-bit
                // items so that the count is the number of bytes.
                XChangeProperty(x.Dpy(), DefaultRootWindow(x.Dpy()), XInternAtom(x.Dpy(), "_ICC_PROFILE", False),
                                XA_CARDINAL, 8, PropModeReplace, icc.data(), int(icc.size()));
                // Xlib buffers requests. Waiting here for the server to handle them means that the
                // profile is in place before the player starts.
                XSync(x.Dpy(), False);
            }
            const std::string path = dir / "colours.swf";
            const std::vector<uint8_t> movie = MovingSquareMovie(c.mode);
            // The stream is a temporary, closed at the end of this statement, so the movie is
            // complete on disk before the player opens it.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
            Process player({KESTREL_PLAYER_PROGRAM, path}, PlayerEnvironment(x, dir.path(), p.env), dir / "err.txt",
                           dir / "out.txt");
            ASSERT_TRUE(player.Started());
            const Window w = WaitForWindow(x, player, shelltest::TitleOf(path));
            ASSERT_NE(w, 0u) << Slurp(dir / "err.txt");
            // A dozen redraws must have gone by before the picture is judged, so that a conversion
            // applied again on each redraw would have changed the colours by then.
            ASSERT_TRUE(WaitFor([&] { return Slurp(dir / "out.txt").find("frame 12\n") != std::string::npos; }))
                << Slurp(dir / "out.txt") << Slurp(dir / "err.txt");
            // rfind with position 0 tests only the start of the output, so the support line must
            // be the very first one.
            EXPECT_EQ(Slurp(dir / "out.txt").rfind(std::string(c.said) + "\n", 0), 0u) << Slurp(dir / "out.txt");
            const uint32_t grey = c.converted ? InLinearLight(kGrey) : kGrey;
            const uint32_t red = c.converted ? InLinearLight(kRed) : kRed;
            // Beside the square, where every frame redraws, and the far corner, which only the
            // first frame drew: both once converted, never twice. The square, wherever it is.
            std::string seen;
            // The picture is polled because it may be taken at any moment of a redraw. `seen`
            // keeps the last reading for the failure message.
            const bool shown = WaitFor([&] {
                int cw = 0, ch = 0;
                const std::vector<uint32_t> all = x.Picture(w, &cw, &ch);
                // Picture returns no pixels when the window can't be read. This check also keeps
                // `at` from indexing outside the vector.
                if (cw < 550 || ch < 400 || all.size() != size_t(cw) * size_t(ch)) return false;
                // The stage is 550 by 400. Extra height is taken to lie above it and extra width
                // to be split evenly: a window of 570 by 425 gives top 25 and left 10.
                const int top = ch - 400, left = (cw - 550) / 2;
                auto at = [&](int px, int py) { return all[size_t(top + py) * size_t(cw) + size_t(left + px)]; };
                char text[96];
                snprintf(text, sizeof text, "beside %06x corner %06x square %06x or %06x", at(30, 10),
                         at(549, 399), at(10, 10), at(50, 10));
                seen = text;
                // The square is 20 wide and sits at x 0 or 40, so it covers (10, 10) or (50, 10)
                // but never (30, 10). Either place will do, as the movie goes on while the picture
                // is taken.
                return Near(at(30, 10), grey) && Near(at(549, 399), grey) &&
                       (Near(at(10, 10), red) || Near(at(50, 10), red));
            });
            EXPECT_TRUE(shown) << seen << " for grey " << std::hex << grey << " red " << red;
            // The player has to end by itself with status 0. Wait gives 128 plus the signal number
            // if it was killed and -1 if it didn't end in time.
            x.RequestClose(w);
            EXPECT_EQ(player.Wait(), 0) << Slurp(dir / "err.txt");
        }
}

}  // namespace
