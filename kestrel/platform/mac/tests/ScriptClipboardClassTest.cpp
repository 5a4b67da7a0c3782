// The script's Clipboard class on the desktop clipboard of an X server of the test's own: what a
// movie puts there other programs read, and what it reads back while a paste is dispatched to
// it (text, HTML, rich text, a format of its own by reference and as a copy); at other times the
// general clipboard reads as empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/KeptClipboard.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/MacClipboard.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"

namespace {

using kestrel_api_test::Str;

// A headless player whose clipboards are the desktop's.
class ClipboardPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    std::unique_ptr<PlatformClipboard> CreatePlatformClipboard(uint8_t kind) override
    {
        return std::make_unique<MacClipboard>(kind);
    }
};

std::string General() { return "        getlex \"kestrel.desktop\"::Clipboard\n        getproperty generalClipboard\n"; }

// Traces what the general clipboard gives for `format`, read the way `mode` asks; `member`
// follows the value (a property to read, or nothing).
std::string TraceRead(const char* label, const char* format, const char* mode = "originalPreferred",
                      const std::string& member = "")
{
    return "        findpropstrict trace\n" + Str(label) + General() + Str(format) + Str(mode) +
           "        callproperty getData, 2\n" + member + "        add\n        callpropvoid trace, 1\n";
}

class ClipboardClass : public LoadingPlayerOf<ClipboardPlayer> {
protected:
    void SetUp() override
    {
        if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        display_ = std::make_unique<shelltest::PrivateDisplay>();
        ASSERT_TRUE(display_->Ready());
    }
    void TearDown() override { display_.reset(); }
    void Run(const std::string& ctor, const std::string& members = "")
    {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor, members);
        spec.version = 10;
        Play(kestrel_api_test::BuildMovie(spec));
    }
    std::unique_ptr<shelltest::PrivateDisplay> display_;
};

// The movie writes text, HTML, rich text and an object of its own; another program sees them
// on the desktop clipboard, and the movie reads them back while a paste is dispatched to it.
TEST_F(ClipboardClass, WhatAMoviePutsOthersReadAndItReadsBackDuringAPaste)
{
    // As the view does while a paste goes to the script's focus.
    player_.clipboardReadDeadline = int64_t(player_.GetTime()) + 60000;
    std::string ctor = General() + "        callpropvoid clear, 0\n";
    ctor += General() + "        getlex \"kestrel.desktop\"::ClipboardFormats\n        getproperty TEXT_FORMAT\n" +
            Str("from the movie") + "        callpropvoid setData, 2\n";
    ctor += General() + Str("skiff:html") + Str("<b>bold</b>") + "        callpropvoid setData, 2\n";
    ctor += General() + Str("mine") + Str("n") + "        pushbyte 7\n        newobject 1\n        coerce_a\n        setlocal1\n" +
            "        getlocal1\n        callpropvoid setData, 2\n";
    ctor += TraceRead("text ", "skiff:text") + TraceRead("html ", "skiff:html");
    ctor += TraceRead("copy ", "mine", "cloneOnly", "        getproperty n\n");
    // The object itself comes back within this process.
    ctor += "        findpropstrict trace\n" + Str("same ") + General() + Str("mine") + Str("originalOnly") +
            "        callproperty getData, 2\n        getlocal1\n        strictequals\n        add\n"
            "        callpropvoid trace, 1\n";
    ctor += "        findpropstrict trace\n" + Str("has ") + General() + Str("mine") +
            "        callproperty hasFormat, 1\n        add\n        callpropvoid trace, 1\n";
    Run(ctor);
    EXPECT_EQ(traces, (std::vector<std::string>{"text from the movie", "html <b>bold</b>", "copy 7", "same true",
                                                "has true"}));
    MacClipboard reader(MacClipboard::kGeneral);
    EXPECT_EQ(reader.GetString(), "from the movie");
    EXPECT_EQ(reader.GetHTML(), "<b>bold</b>");
    const std::vector<std::string> formats = reader.GetFormats();
    EXPECT_NE(std::find(formats.begin(), formats.end(), "mine"), formats.end());
}

// An object put on a clipboard that another program holds, with no clear first, comes back
// itself: claiming the clipboard for the write must not let go of the object being written.
TEST_F(ClipboardClass, AnObjectPutOnAClipboardAnotherProgramHoldsComesBackItself)
{
    MacClipboard other(MacClipboard::kGeneral);
    other.Clear();
    other.PutString("theirs");
    player_.clipboardReadDeadline = int64_t(player_.GetTime()) + 60000;
    std::string ctor = General() + Str("mine") + "        newobject 0\n        coerce_a\n        setlocal1\n" +
                       "        getlocal1\n        callpropvoid setData, 2\n";
    ctor += "        findpropstrict trace\n" + Str("same ") + General() + Str("mine") + Str("originalOnly") +
            "        callproperty getData, 2\n        getlocal1\n        strictequals\n        add\n"
            "        callpropvoid trace, 1\n";
    Run(ctor);
    EXPECT_EQ(traces, std::vector<std::string>{"same true"});
}

// Outside a paste the movie sees nothing of the general clipboard, whatever is on it.
TEST_F(ClipboardClass, OutsideAPasteTheGeneralClipboardReadsAsEmpty)
{
    MacClipboard other(MacClipboard::kGeneral);
    other.Clear();
    other.PutString("a secret");
    Run(TraceRead("text ", "skiff:text") + "        findpropstrict trace\n" + Str("formats ") + General() +
        "        getproperty formats\n        getproperty length\n        add\n        callpropvoid trace, 1\n");
    EXPECT_EQ(traces, (std::vector<std::string>{"text null", "formats 0"}));
}

// A handler makes its format's data only when another program asks for it.
TEST_F(ClipboardClass, AHandlerMakesItsDataWhenAReaderAsks)
{
    const std::string members = R"(    method provide() : String {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "asked"
        callpropvoid trace, 1
        pushstring "made when asked"
        returnvalue
    }
)";
    Run(General() + "        callpropvoid clear, 0\n" + General() + Str("skiff:text") +
            "        getlocal0\n        getproperty provide\n        callpropvoid setDataHandler, 2\n",
        members);
    EXPECT_TRUE(traces.empty());
    MacClipboard reader(MacClipboard::kGeneral);
    EXPECT_EQ(reader.GetString(), "made when asked");
    EXPECT_EQ(traces, std::vector<std::string>{"asked"});
}

// System.setClipboard needs the user: a movie's code may set it while the player takes a key,
// a button or a menu choice (its count of user input), never outside.
class SystemClipboard : public ClipboardClass {
protected:
    std::string SetByScript(int32_t userInputDepth)
    {
        kestrel_api_test::KeptClipboard kept;
        kept.text = "before";
        player_.userInputDepth = userInputDepth;
        Run("        getlex \"kestrel.system\"::System\n" + Str("from the script") +
            "        callpropvoid setClipboard, 1\n");
        player_.userInputDepth = 0;
        return kept.text;
    }
};

TEST_F(SystemClipboard, IsSetInsideTheUsersInput) { EXPECT_EQ(SetByScript(1), "from the script"); }

TEST_F(SystemClipboard, IsLeftAloneOutsideIt) { EXPECT_EQ(SetByScript(0), "before"); }

}  // namespace
