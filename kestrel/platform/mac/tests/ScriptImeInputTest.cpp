// The window's input method composing for a focused object of an ActionScript 3 movie that is
// not a text field: the view's requests reach the client the movie names.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/ScriptImeInput.h"
#include "kestrel/platform/mac/tests/ViewedMovie.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

using kestrel::testing::ScratchFolder;
using kestrel_api_test::TraceLabelled;

// The document clip, 100 pixels right of the stage's corner, hears "imeStartComposition"
// (naming itself the client when `names`) and "textInput", and as a client traces updates and
// confirmations and places the text at 10, 20 (30 by 40 pixels) of itself.
std::vector<uint8_t> ImeClientMovie(bool names)
{
    const std::string ctor = "        getlocal0\n        pushbyte 100\n        setproperty x\n"
                             "        getlocal0\n        pushstring \"imeStartComposition\"\n        getlocal0\n"
                             "        getproperty onStart\n        callpropvoid addEventListener, 2\n"
                             "        getlocal0\n        pushstring \"textInput\"\n        getlocal0\n"
                             "        getproperty onInput\n        callpropvoid addEventListener, 2\n";
    const std::string members =
        "    method onStart(e:*) : void {\n        getlocal0\n        pushscope\n" + TraceLabelled("start", "", 0) +
        (names ? "        getlocal1\n        getlocal0\n        setproperty imeClient\n" : "") +
        "        returnvoid\n    }\n"
        "    method onInput(e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("input", "        getlocal1\n        getproperty text\n", 1) + "        returnvoid\n    }\n" +
        "    method updateComposition(text:*, attributes:*, s:*, e:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("update",
                      "        getlocal1\n        getlocal2\n        getproperty length\n        getlocal3\n"
                      "        getlocal 4\n",
                      4) +
        "        returnvoid\n    }\n"
        "    method confirmComposition(text:*, preserve:*) : void {\n        getlocal0\n        pushscope\n" +
        TraceLabelled("confirm", "        getlocal1\n        getlocal2\n", 2) + "        returnvoid\n    }\n" +
        "    method getTextBounds(s:*, e:*) : * {\n        getlocal0\n        pushscope\n"
        "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushbyte 10\n        pushbyte 20\n"
        "        pushbyte 30\n        pushbyte 40\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
        "        returnvalue\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    return kestrel_api_test::BuildMovie(spec);
}

// What the view asks of the window's input method.
class ImeRecordingClient : public coreplayer::ViewClient {
public:
    explicit ImeRecordingClient(std::vector<bool>* switched) : switched_(switched) {}
    bool SetIMEEnabled(bool on) override
    {
        switched_->push_back(on);
        return true;
    }
    // The movie composes through the view, not the input method's own window.
    bool IsNativeComposition() override { return false; }
    bool EndComposition(bool commit) override
    {
        ended.push_back(commit);
        return false;
    }
    std::vector<bool> ended;

private:
    std::vector<bool>* switched_;
};

class ScriptImeInputTest : public PlayerTest {
protected:
    void Open(bool names)
    {
        ASSERT_TRUE(dir_.made());
        const std::vector<uint8_t> bytes = ImeClientMovie(names);
        std::ofstream(dir_ / "ime.swf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_EQ(movie_.Open(globals.get(), gc.get(), dir_ / "ime.swf",
                              [this](const std::string& line) {
                                  lines_.push_back(line);
                                  if (onLine_) onLine_(line);
                              }),
                  "");
        view_ = movie_.view.get();
        view_->SetViewClient(std::make_unique<ImeRecordingClient>(&switched_));
        ime_ = std::make_unique<ScriptImeInput>(*view_, Scripts());
        ASSERT_EQ(view_->textInputClient, ime_.get());
        ASSERT_NE(Scripts().RootClip(), nullptr);
        Scripts().SetFocusObject(Scripts().RootClip());
        lines_.clear();
    }
    void TearDown() override
    {
        ime_.reset();
        movie_.Close();
        PlayerTest::TearDown();
    }
    PlayerScriptHost& Scripts() { return movie_.playback->Scripts().List(); }
    ScratchFolder dir_;
    shelltest::ViewedMovie movie_;
    coreplayer::View* view_ = nullptr;
    std::unique_ptr<ScriptImeInput> ime_;
    std::vector<std::string> lines_;
    std::vector<bool> switched_;
    // Runs for each traced line, inside the script that traced it.
    std::function<void(const std::string&)> onLine_;
};

TEST_F(ScriptImeInputTest, TheViewsCompositionReachesTheMoviesClient)
{
    Open(true);
    view_->compositionClauses = {{0, 2, true, false}};
    ASSERT_TRUE(view_->SetMarkedText(u"ka", 1, 2));
    // The client's rectangle, in pixels of the clip, is on the stage 100 pixels further right.
    SRECT r;
    ASSERT_TRUE(view_->GetFirstRect(0, 2, &r));
    EXPECT_EQ(r.xmin, 110 * 20);
    EXPECT_EQ(r.xmax, 140 * 20);
    EXPECT_EQ(r.ymin, 20 * 20);
    EXPECT_EQ(r.ymax, 60 * 20);
    view_->FinishComposition(true);
    EXPECT_EQ(lines_, (std::vector<std::string>{"start", "update ka 1 1 2", "confirm ka true", "input ka"}))
        << kestrel_api_test::Joined(lines_);
    EXPECT_TRUE(switched_.empty());
    // With the focus away there is nobody to compose for.
    Scripts().SetFocusObject(nullptr);
    lines_.clear();
    view_->SetMarkedText(u"ka", 0, 2);
    EXPECT_FALSE(view_->GetFirstRect(0, 2, &r));
    EXPECT_TRUE(lines_.empty()) << kestrel_api_test::Joined(lines_);
}

// Without a client the input method is switched off for the object; this player has no script
// class to switch it on again, so the next focus move does.
TEST_F(ScriptImeInputTest, TheInputMethodSwitchedOffForAnObjectComesBackWithTheNextFocus)
{
    Open(false);
    view_->SetMarkedText(u"ka", 0, 2);
    EXPECT_EQ(lines_, std::vector<std::string>{"start"}) << kestrel_api_test::Joined(lines_);
    EXPECT_EQ(switched_, std::vector<bool>{false});
    Scripts().SetFocusObject(nullptr);
    EXPECT_EQ(switched_, (std::vector<bool>{false, true}));
    // A focus move after that leaves it as it is.
    Scripts().SetFocusObject(Scripts().RootClip());
    EXPECT_EQ(switched_, (std::vector<bool>{false, true}));
}

// The window may report the composition abandoned while the client is still hearing of it
// (a client that moves the focus or the caret): that is the client's own doing, and the view
// lets it be for as long as the client's update runs.
TEST_F(ScriptImeInputTest, TheViewKnowsWhileTheClientHearsOfTheComposition)
{
    Open(true);
    auto* client = static_cast<ImeRecordingClient*>(view_->Client());
    std::vector<bool> duringUpdate;
    // Read, not acted on: the trace runs under the output's lock.
    onLine_ = [this, &duringUpdate](const std::string& line) {
        if (line.rfind("update", 0) == 0) duringUpdate.push_back(view_->inImeClientCall);
    };
    ASSERT_TRUE(view_->SetMarkedText(u"ka", 1, 2));
    EXPECT_EQ(duringUpdate, std::vector<bool>{true});
    EXPECT_FALSE(view_->inImeClientCall);
    EXPECT_EQ(lines_, (std::vector<std::string>{"start", "update ka 0 1 2"})) << kestrel_api_test::Joined(lines_);
    // Once the client is through, an abandoned composition ends as before.
    lines_.clear();
    view_->CompositionAbandoned(true);
    EXPECT_EQ(lines_, (std::vector<std::string>{"confirm ka true", "input ka"})) << kestrel_api_test::Joined(lines_);
    EXPECT_EQ(client->ended, std::vector<bool>{true});
}

}  // namespace
