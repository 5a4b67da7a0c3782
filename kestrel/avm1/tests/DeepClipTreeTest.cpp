// The frame's work over clips nested deeper than the machine's stack would hold a recursion
// over them, as a movie's scripts can nest them: every walk goes the whole way.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/render/tests/DeepTreeFixtures.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

TEST(DeepClipTree, TheFramesWalksGoTheWholeWayDownAChain)
{
    swftest::SwfBuilder swf(5);
    swf.ShowFrame();
    MoviePlayer<> p(swf.Build());
    SObject* bottom = nullptr;
    DeepTreeChain(p.list, 10000, &bottom, p.movie->rootObject);
    const struct {
        const char* name;
        std::function<void()> walk;
    } walks[] = {
        {"bound text fields", [&] { p.runner.SyncBoundTextFields(); }},
        // Before version 6 a clip given the focus hands it to its first button.
        {"focus to the first button", [&] { EXPECT_FALSE(p.runner.SetFocus(p.movie.get(), 5)); }},
    };
    for (const auto& w : walks) {
        OnDeepTreeStack(w.walk, kDeepTreeSmallStack);
        EXPECT_FALSE(p.list.IsHalted()) << w.name;
    }
}

} // namespace
