// What a script loader hears of the intake when the player refuses the content it loads: the
// attachment, the code import the loader forbids, movies of ActionScript 1 and 2 where the
// player does not load them, and local movies of the other local sandbox.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/ScriptLoaderLink.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;

// Streams small generated movies into a ScriptPlayer that carries a recording loader link, and
// compares what the link heard with a table of expected refusals. The link also supplies the
// policy side: whether code may be imported and which context asked for the load. Each movie is
// pushed, finished, completed and started in that order; afterwards either the link is still
// attached with nothing recorded, or one refusal is recorded and the movie is aborted. A second
// test follows the ActionScript 1 setting from the globals through the player to its display list.
class RecordingLoaderLink : public ScriptLoaderLink {
public:
    bool AllowsCodeImport() override { return allowCode; }
    const SecurityContext* RequesterContext() override { return requester.get(); }
    void RefuseContent(int32_t id, const std::string& first, const std::string& second) override {
        refusals.push_back(std::to_string(id) + " " + first + " " + second);
    }
    bool allowCode = true;
    std::shared_ptr<SecurityContext> requester;
    std::vector<std::string> refusals;
};

class ScriptLoaderIntakeTest : public PlayerTest {
protected:
    std::shared_ptr<SecurityContext> Context(TestPlayer* p, const char* url, uint32_t attributes) {
        UrlResolution where;
        where.Set(url);
        const int32_t kind = (attributes & ScriptPlayer::kAttrUseNetwork) ? SecurityContextTable::kLoadUseNetwork
                                                                          : SecurityContextTable::kLoadNormal;
        return p->contextTable.CreateContext(where, 10, true, kind, nullptr);
    }
    RecordingHost list;
};

TEST_F(ScriptLoaderIntakeTest, RefusalsOfTheContentReachTheLoaderOnce) {
    constexpr uint32_t kScript3 = ScriptPlayer::kAttrActionScript3;
    constexpr uint32_t kNetwork = ScriptPlayer::kAttrUseNetwork;
    struct Case {
        const char* what;
        const char* url;
        uint32_t attributes;
        bool attachment;
        bool allowCode;
        // 0 is unset and loads like 2, which allows; 1 refuses, but only movies without the
        // ActionScript 3 attribute.
        int32_t avm1Setting;
        const char* requesterUrl;  // with its attributes in `requesterAttributes`
        uint32_t requesterAttributes;
        const char* refusal;  // empty: the movie loads
    } cases[] = {
        {"attachment", "http://h.example/a.swf", kScript3, true, true, 0, nullptr, 0, "2190 http://h.example/a.swf "},
        {"code import", "http://h.example/a.swf", kScript3, false, false, 0, nullptr, 0, "3226  "},
        {"ActionScript 1 refused", "http://h.example/old.swf", 0, false, true, 1, nullptr, 0,
         "2111 http://h.example/old.swf "},
        {"ActionScript 1 allowed", "http://h.example/old.swf", 0, false, true, 2, nullptr, 0, ""},
        {"ActionScript 1, setting unset", "http://h.example/old.swf", 0, false, true, 0, nullptr, 0, ""},
        {"ActionScript 3 where 1 is refused", "http://h.example/a.swf", kScript3, false, true, 1, nullptr, 0, ""},
        {"local file loads local network", "file:///b/net.swf", kScript3 | kNetwork, false, true, 0,
         "file:///a/file.swf", 0, "2140 file:///a/file.swf file:///b/net.swf"},
        {"local network loads local file", "file:///b/file.swf", kScript3, false, true, 0, "file:///a/net.swf",
         kNetwork, "2140 file:///a/net.swf file:///b/file.swf"},
        {"same local sandbox", "file:///b/file.swf", kScript3, false, true, 0, "file:///a/file.swf", 0, ""},
        {"remote loads local network", "file:///b/net.swf", kScript3 | kNetwork, false, true, 0,
         "http://h.example/r.swf", 0, ""},
    };
    for (const Case& c : cases) {
        // A chunk of 1 pushes single bytes and 0 stands for the whole movie in one push. The loop
        // keeps pushing after a refusal, so the byte by byte round also shows that later data does
        // not report it again.
        for (size_t chunk : {size_t(1), size_t(0)}) {
            TestPlayer* p = MakePlayer();
            p->avm1LoadingSetting = c.avm1Setting;
            // The loader's script machine gives the movies it loads a domain.
            p->scriptDomains = true;
            // Declared before the movie, which holds a bare pointer to it, so that the link is
            // destroyed after the movie.
            RecordingLoaderLink link;
            link.allowCode = c.allowCode;
            if (c.requesterUrl) link.requester = Context(p, c.requesterUrl, c.requesterAttributes);
            ScriptPlayer movie(p);
            movie.isRootMovie = false;
            movie.script3Loader = true;
            movie.url = c.url;
            movie.scriptLoaderLink = &link;
            if (c.attachment) movie.responseHeaders = {{"Content-Disposition", "attachment; filename=a.swf"}};
            SwfBuilder b(10);
            b.FileAttributes(c.attributes).ShowFrame().End();
            const std::vector<uint8_t> bytes = b.Build();
            const size_t step = chunk ? chunk : bytes.size();
            for (size_t at = 0; at < bytes.size(); at += step)
                movie.PushStreamData(bytes.data() + at, int32_t(std::min(step, bytes.size() - at)));
            movie.FinishStreamData();
            movie.StreamComplete(true);
            movie.StartMovie();
            const std::string at = std::string(c.what) + (chunk ? ", byte by byte" : ", whole");
            if (!*c.refusal) {
                // The message is evaluated only if the expectation fails, which is when element 0
                // exists.
                EXPECT_TRUE(link.refusals.empty()) << at << ": " << link.refusals[0];
                EXPECT_EQ(movie.error, 0) << at;
                EXPECT_EQ(movie.scriptLoaderLink, &link) << at;
                EXPECT_EQ(movie.isScript3, (c.attributes & kScript3) != 0) << at;
                continue;
            }
            // An ASSERT because the next line indexes element 0; a wrong count ends the whole
            // test, not just this case.
            ASSERT_EQ(link.refusals.size(), 1u) << at;
            EXPECT_EQ(link.refusals[0], c.refusal) << at;
            EXPECT_EQ(movie.error, ScriptPlayer::kErrorRefused) << at;
            EXPECT_TRUE(movie.aborted) << at;
            // The loader has been told; the movie reaches it no more.
            EXPECT_EQ(movie.scriptLoaderLink, nullptr) << at;
            EXPECT_FALSE(movie.started) << at;
        }
    }
}

TEST_F(ScriptLoaderIntakeTest, TheSettingForActionScript1MoviesReachesTheDisplayList) {
    for (const char* value : {"1", "0"}) {
        globals->ApplySetting("DisableAVM1Loading", value);
        TestPlayer* p = MakePlayer();
        p->SetDisplayHost(&list);
        // The text "1" becomes 1, which refuses, and "0" becomes 2, an explicit permission
        // distinct from the unset 0.
        const int32_t expected = *value == '1' ? 1 : 2;
        EXPECT_EQ(p->avm1LoadingSetting, expected) << value;
        EXPECT_EQ(list.avm1LoadingSetting, expected) << value;
        EXPECT_EQ(list.RefusesAvm1UnderScriptLoader(), expected == 1) << value;
        // The list belongs to the derived fixture and is destroyed before its PlayerTest base, so
        // each player lets go of it within its own round.
        p->SetDisplayHost(nullptr);
    }
}

}  // namespace
