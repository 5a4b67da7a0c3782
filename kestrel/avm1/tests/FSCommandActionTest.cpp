// Frame scripts that send commands to the program playing them: a getURL of "FSCommand:name"
// reaches the runner's handler with its argument; other URLs do not.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/GetURLTexts.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

using Commands = std::vector<std::pair<std::string, std::string>>;

using avm1test::GetURLTexts;

Commands CommandsSentBy(const ActionAssembler& script)
{
    SwfBuilder swf(6);
    // On the second frame: the handler is in place by then.
    swf.ShowFrame().DoAction(script.Bytes()).ShowFrame().End();
    Commands sent;
    MoviePlayer<> p(swf.Build());
    p.runner.fsCommand = [&](const std::string& url, const std::string& arg) { sent.emplace_back(url, arg); };
    p.Frames(1);
    // The script goes on after the getURL.
    EXPECT_EQ(p.out, "after\n");
    return sent;
}

TEST(FSCommandActionTest, CommandsOfBothGetURLFormsReachTheHandler)
{
    struct Case {
        const char* name;
        ActionAssembler script;
        Commands sent;
    } cases[] = {
        {"getURL", ActionAssembler().Op(kActionGetURL, GetURLTexts("FSCommand:fullscreen", "true")),
         {{"FSCommand:fullscreen", "true"}}},
        {"getURL2", ActionAssembler().Str("fscommand:Quit").Str("").Op(kActionGetURL2, {0}), {{"fscommand:Quit", ""}}},
        {"after blanks", ActionAssembler().Op(kActionGetURL, GetURLTexts(" \tFSCommand:quit", "")),
         {{" \tFSCommand:quit", ""}}},
        {"a page", ActionAssembler().Op(kActionGetURL, GetURLTexts("http://example.invalid/", "_blank")), {}},
        {"a page by getURL2", ActionAssembler().Str("FSCommand").Str("x").Op(kActionGetURL2, {0}), {}},
        // A getURL whose texts are cut short sends nothing and ends nothing.
        {"cut short", ActionAssembler().Op(kActionGetURL, {'F', 'S'}), {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script.Str("after").Trace();
        EXPECT_EQ(CommandsSentBy(c.script), c.sent);
    }
}

} // namespace
