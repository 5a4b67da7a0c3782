// Pages that movies open in the browser: getURL of ActionScript 1 and 2 into a window (no clip
// or level) and navigateToURL of ActionScript 3 reach the platform's browser with the URL made
// absolute, after the sandbox's rules, and only for web, file and mail URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

// A headless player that records what the browser and the user are asked; the user answers
// from `answers`, first to last (no when they run out).
class BrowsingPlayer : public HeadlessPlayer {
public:
    using HeadlessPlayer::HeadlessPlayer;
    bool NavigateToURL(const std::string& url, const std::string& query, const std::string& window) override {
        opened.push_back(query.empty() ? url : url + " " + query);
        windows.push_back(window);
        byUser.push_back(menuUserGesture);
        return true;
    }
    bool AskLocalNavigation(const std::string& movieURL, const std::string& url) override
    {
        asked.push_back(url);
        const bool open = movieURL.rfind("file://", 0) == 0 && asked.size() <= answers.size() && answers[asked.size() - 1];
        return open;
    }
    std::vector<std::string> opened;
    std::vector<std::string> windows;
    // Whether the user asked for each page, through a menu item of the movie's.
    std::vector<bool> byUser;
    std::vector<std::string> asked;
    std::vector<bool> answers;
};

constexpr uint8_t kGetUrl2Action = 0x9A;
constexpr uint32_t kUseNetworkAttribute = 0x1;

// A movie of version 8 whose first frame gets each URL into its window (GetURL2, no method).
std::vector<uint8_t> GetUrlMovie(const std::vector<std::pair<std::string, std::string>>& urlsAndWindows,
                                 uint32_t attributes)
{
    swftest::ActionAssembler a;
    for (const auto& [url, window] : urlsAndWindows)
        a.Str(url).Str(window).Op(kGetUrl2Action, {0x00});
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.FileAttributes(attributes);
    b.DoAction(a.Bytes());
    b.ShowFrame().End();
    return b.Build();
}

// A getURL2 of `url` into `window` with the action's flag byte.
struct PageRequest {
    std::string url;
    std::string window;
    uint8_t flags;
};

// A movie of version 8 whose first frame sets the main timeline's variables and then makes
// each request.
std::vector<uint8_t> SendingMovie(const std::vector<std::pair<std::string, std::string>>& variables,
                                  const std::vector<PageRequest>& requests, uint32_t attributes) {
    constexpr uint8_t kSetVariableAction = 0x1D;
    swftest::ActionAssembler a;
    for (const auto& [name, value] : variables) a.Str(name).Str(value).Op(kSetVariableAction);
    for (const PageRequest& r : requests) a.Str(r.url).Str(r.window).Op(kGetUrl2Action, {r.flags});
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.FileAttributes(attributes);
    b.DoAction(a.Bytes());
    b.ShowFrame().End();
    return b.Build();
}

class PageNavigation : public LoadingPlayerOf<BrowsingPlayer> {
protected:
    // The movies keep the sandbox of their files (local-with-file) unless a URL is given.
    PageNavigation() : LoadingPlayerOf<BrowsingPlayer>(false) {}
    // Plays the movie's first frame, from `movieUrl` when given (its sandbox is that URL's).
    void Start(const std::vector<uint8_t>& movie, const std::string& movieUrl = "")
    {
        ASSERT_EQ("", LoadMovieFile(Write("movie.swf", movie), file_, 0));
        if (!movieUrl.empty()) {
            file_.movie.url = movieUrl;
            file_.movie.securityContext.reset();
            ASSERT_TRUE(file_.movie.AssignSecurityContext());
        }
        scripts_.FirstFrameDone();
        player_.ProcessURLQueue(false);
    }
};

TEST_F(PageNavigation, GetUrlIntoAWindowOpensTheAbsoluteUrlInTheBrowser)
{
    Start(GetUrlMovie({{"page.html?a=1", "_blank"},
                       {"https://example.org/", "_self"},
                       {"mailto:someone@example.org", ""},
                       // Schemes that run script, or name other programs, never reach the browser.
                       {"javascript:alert(1)", "_blank"},
                       {"smb://example.org/share", "_blank"},
                       {"data:text/html,<p>x</p>", "named"},
                       // A command for the player is no page.
                       {"FSCommand:quit", ""},
                       {"ftp://example.org/file", "named"}},
                      0),
          "http://example.org/dir/movie.swf");
    EXPECT_EQ((std::vector<std::string>{"http://example.org/dir/page.html?a=1", "https://example.org/",
                                        "mailto:someone@example.org", "ftp://example.org/file"}),
              player_.opened);
    EXPECT_TRUE(player_.asked.empty());
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(6, player_.refusedLoads.back().id);
}

TEST_F(PageNavigation, ALocalNetworkMovieOpensPagesWithoutAsking)
{
    Start(GetUrlMovie({{"http://example.org/x?y=1", "named"}}, kUseNetworkAttribute));
    ASSERT_EQ(kSandboxLocalWithNetwork, file_.movie.securityContext->GetSandboxType());
    EXPECT_EQ(std::vector<std::string>{"http://example.org/x?y=1"}, player_.opened);
    EXPECT_TRUE(player_.asked.empty());
}

TEST_F(PageNavigation, ALocalFileMovieOpensAPageOnlyWhenTheUserSaysSo)
{
    // Another window: the user is asked, and the URL goes without its query and fragment; its
    // own window is refused without asking.
    player_.answers = {false, true};
    Start(GetUrlMovie({{"http://example.org/page?secret=1#f", "_blank"},
                       {"http://example.org/other?secret=2", "named"},
                       {"http://example.org/self", "_self"}},
                      0));
    ASSERT_EQ(kSandboxLocalWithFile, file_.movie.securityContext->GetSandboxType());
    EXPECT_EQ((std::vector<std::string>{"http://example.org/page", "http://example.org/other"}), player_.asked);
    EXPECT_EQ(std::vector<std::string>{"http://example.org/other"}, player_.opened);
    ASSERT_FALSE(player_.refusedLoads.empty());
    EXPECT_EQ(53, player_.refusedLoads.back().id);
}

TEST_F(PageNavigation, GetUrlWithAMethodSendsTheClipsVariables) {
    constexpr uint8_t kGet = 0x01, kPost = 0x02;
    const std::vector<std::pair<std::string, std::string>> variables = {{"a", "1"}, {"b", "x&y"}, {"$hidden", "2"}};
    Start(SendingMovie(variables,
                       {{"page.html?k=v#top", "_blank", kGet},
                        {"http://example.org", "_blank", kGet},
                        {"form.html", "named", kPost},
                        {"mailto:someone@example.org", "", kPost},
                        {"plain.html", "_blank", 0}},
                       0),
          "http://example.org/dir/movie.swf");
    // GET joins the query the URL has, ahead of its fragment, and gives a bare host its root
    // path; POST's variables go in the browser's query, as navigateToURL's data does; mail
    // takes no posted data; names that begin with "$" stay behind.
    const std::string sent = "a=1&b=x%26y";
    EXPECT_EQ((std::vector<std::string>{"http://example.org/dir/page.html?k=v&" + sent + "#top",
                                        "http://example.org/?" + sent, "http://example.org/dir/form.html " + sent,
                                        "mailto:someone@example.org", "http://example.org/dir/plain.html"}),
              player_.opened);
}

TEST_F(PageNavigation, ALocalFileMovieSendsNoVariables) {
    player_.answers = {true, true};
    Start(SendingMovie({{"secret", "1"}},
                       {{"http://example.org/a", "_blank", 0x01}, {"http://example.org/b", "_blank", 0x02}}, 0));
    ASSERT_EQ(kSandboxLocalWithFile, file_.movie.securityContext->GetSandboxType());
    EXPECT_EQ((std::vector<std::string>{"http://example.org/a", "http://example.org/b"}), player_.opened);
}

TEST_F(PageNavigation, ALocalFileMovieNamesWindowsOfItsOwn) {
    player_.answers = {true, true, true, true, true};
    Start(GetUrlMovie({{"http://example.org/1", "results"},
                       {"http://example.org/2", "RESULTS"},
                       {"http://example.org/3", "other"},
                       {"http://example.org/4", "_blank"},
                       {"http://example.org/5", "_BLANK"}},
                      0));
    ASSERT_EQ(kSandboxLocalWithFile, file_.movie.securityContext->GetSandboxType());
    ASSERT_EQ(5u, player_.windows.size());
    // The same name in any case is the same private window; another name another one.
    for (size_t i : {0u, 2u}) {
        const std::string& name = player_.windows[i];
        ASSERT_EQ(16u, name.size()) << name;
        EXPECT_EQ(0u, name.rfind("_kestrel", 0)) << name;
        EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789ABCDEF", 8)) << name;
    }
    EXPECT_EQ(player_.windows[0], player_.windows[1]);
    EXPECT_NE(player_.windows[0], player_.windows[2]);
    EXPECT_EQ("_blank", player_.windows[3]);
    EXPECT_EQ("_BLANK", player_.windows[4]);
    EXPECT_EQ(player_.windows[2], player_.GetPrivateWindowName("Other"));
}

TEST_F(PageNavigation, OtherContentKeepsItsWindowNames) {
    Start(GetUrlMovie({{"a.html", "results"}, {"b.html", "_self"}, {"c.html", "_top"}}, 0),
          "http://example.org/movie.swf");
    EXPECT_EQ((std::vector<std::string>{"results", "_self", "_top"}), player_.windows);
}

// A URLRequest of `url` in register 1, `more` setting its other members, to navigateToURL.
std::string NavigateScript(const std::string& url, const std::string& more, const char* window)
{
    std::string s = "        findpropstrict \"kestrel.net\"::URLRequest\n" + kestrel_api_test::Str(url.c_str()) +
                    "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal1\n" +
                    more + "        findpropstrict \"kestrel.net\"::navigateToURL\n        getlocal1\n";
    if (window)
        return s + kestrel_api_test::Str(window) + "        callpropvoid \"kestrel.net\"::navigateToURL, 2\n";
    return s + "        callpropvoid \"kestrel.net\"::navigateToURL, 1\n";
}

TEST_F(PageNavigation, NavigateToUrlFollowsTheSameRules)
{
    const std::string post = "        getlocal1\n" + kestrel_api_test::Str("POST") +
                             "        setproperty method\n        getlocal1\n" + kestrel_api_test::Str("x=1&y=2") +
                             "        setproperty data\n";
    const std::string get = "        getlocal1\n" + kestrel_api_test::Str("q=3") + "        setproperty data\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        NavigateScript("a.html", "", nullptr) + NavigateScript("b.html", post, "_blank") +
            NavigateScript("c.html", get, "named") + NavigateScript("vbscript:x", "", "_blank"),
        "");
    Start(kestrel_api_test::BuildMovie(spec), "http://example.org/d/movie.swf");
    // No window is a new one; a POST's data is the query; each navigation of the frame opens
    // its page, also two into "_blank".
    EXPECT_EQ((std::vector<std::string>{"http://example.org/d/a.html", "http://example.org/d/b.html x=1&y=2",
                                        "http://example.org/d/c.html?q=3"}),
              player_.opened);
}

// A navigation waits with the frame's loads for the frame's end.
TEST_F(PageNavigation, NavigateToUrlWaitsForTheFramesEnd)
{
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(NavigateScript("a.html", "", "_self"), "");
    ASSERT_EQ("", LoadMovieFile(Write("movie.swf", kestrel_api_test::BuildMovie(spec)), file_, 0));
    file_.movie.url = "http://example.org/d/movie.swf";
    file_.movie.securityContext.reset();
    ASSERT_TRUE(file_.movie.AssignSecurityContext());
    scripts_.FirstFrameDone();
    EXPECT_TRUE(player_.opened.empty());
    player_.ProcessURLQueue(false);
    EXPECT_EQ((std::vector<std::string>{"http://example.org/d/a.html"}), player_.opened);
}

// A page a custom item of the movie's context menu opens goes out as soon as the item's handler
// returns, not with the next frame: ActionScript 1 and 2 getURL, ActionScript 3 navigateToURL.
TEST_F(PageNavigation, AContextMenuItemOpensItsPageRightAfterItsHandler)
{
    using namespace avm1test;
    const Code open = [](ActionAssembler& a) { a.Str("menu.html").Str("_blank").Op(kGetUrl2Action, {0x00}); };
    const Code script = Seq({Let("m", New("ContextMenu", {})),
                             Do(Call(Get(Var("m"), S("customItems")), "push",
                                     {New("ContextMenuItem", {S("Open the page"), Fn({}, open)})})),
                             Put(Var("_root"), S("menu"), Var("m"))});
    ActionAssembler actions;
    script(actions);
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DoAction(actions.Bytes());
    b.ShowFrame().End();
    Start(b.Build(), "http://example.org/d/movie.swf");
    ASSERT_EQ(1u, scripts_.PrepareContextMenu().items.size());
    EXPECT_TRUE(player_.opened.empty());
    scripts_.ChooseContextMenuItem(0);
    EXPECT_EQ(std::vector<std::string>{"http://example.org/d/menu.html"}, player_.opened);
    // The new window is the user's asking, as from a click; the movie's own are not.
    EXPECT_EQ(std::vector<bool>{true}, player_.byUser);
    EXPECT_FALSE(player_.menuUserGesture);
}

TEST_F(PageNavigation, AFramesPageIsNotTheUsersAsking)
{
    Start(GetUrlMovie({{"page.html", "_blank"}}, 0), "http://example.org/dir/movie.swf");
    EXPECT_EQ(std::vector<std::string>{"http://example.org/dir/page.html"}, player_.opened);
    EXPECT_EQ(std::vector<bool>{false}, player_.byUser);
}

// The start of a document that covers (0, 0)-(100, 100) with a new ContextMenu in register 1.
constexpr char kMenuDocument[] =
        "        getlocal0\n        getproperty graphics\n        pushuint 255\n"
        "        callpropvoid beginFill, 1\n        getlocal0\n        getproperty graphics\n"
        "        pushbyte 0\n        pushbyte 0\n        pushbyte 100\n        pushbyte 100\n"
        "        callpropvoid drawRect, 4\n"
        "        findpropstrict \"kestrel.ui\"::ContextMenu\n        constructprop \"kestrel.ui\"::ContextMenu, 0\n"
        "        coerce_a\n        setlocal1\n";

TEST_F(PageNavigation, AnActionScript3ContextMenuItemOpensItsPageRightAfterItsListener)
{
    const std::string ctor = std::string(kMenuDocument) +
        "        findpropstrict \"kestrel.ui\"::ContextMenuItem\n        pushstring \"Open the page\"\n"
        "        constructprop \"kestrel.ui\"::ContextMenuItem, 1\n        coerce_a\n        setlocal2\n"
        "        getlocal2\n        pushstring \"menuItemSelect\"\n        getlocal0\n"
        "        getproperty chose\n        callpropvoid addEventListener, 2\n"
        "        getlocal1\n        getproperty customItems\n        getlocal2\n        callpropvoid push, 1\n"
        "        getlocal0\n        getlocal1\n        setproperty contextMenu\n";
    const std::string members = "    method chose(e:*) : void {\n        getlocal0\n        pushscope\n" +
                                NavigateScript("menu.html", "", "_blank") + "        returnvoid\n    }\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, members);
    Start(kestrel_api_test::BuildMovie(spec), "http://example.org/d/movie.swf");
    kestrel_api::PointerInput move;
    move.x = 10;
    move.y = 10;
    scripts_.List().DeliverPointer(move);
    ASSERT_EQ(1u, scripts_.List().PrepareContextMenu().items.size());
    EXPECT_TRUE(player_.opened.empty());
    scripts_.ChooseContextMenuItem(0, true);
    EXPECT_EQ(std::vector<std::string>{"http://example.org/d/menu.html"}, player_.opened);
    EXPECT_EQ(std::vector<bool>{true}, player_.byUser);
}

// An ActionScript 3 menu's link opens in the player's window when its Open item is chosen, its
// POST data as the page's query, right away.
TEST_F(PageNavigation, AnActionScript3MenusLinkOpensInThePlayersWindow)
{
    const std::string ctor = std::string(kMenuDocument) +
        "        findpropstrict \"kestrel.net\"::URLRequest\n        pushstring \"linked.html\"\n"
        "        constructprop \"kestrel.net\"::URLRequest, 1\n        coerce_a\n        setlocal2\n"
        "        getlocal2\n        pushstring \"POST\"\n        setproperty method\n"
        "        getlocal2\n        pushstring \"a=1\"\n        setproperty data\n"
        "        getlocal1\n        getlocal2\n        setproperty link\n"
        "        getlocal0\n        getlocal1\n        setproperty contextMenu\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(ctor, "");
    Start(kestrel_api_test::BuildMovie(spec), "http://example.org/d/movie.swf");
    kestrel_api::PointerInput move;
    move.x = 10;
    move.y = 10;
    scripts_.List().DeliverPointer(move);
    const avm1::ContextMenuModel model = scripts_.List().PrepareContextMenu();
    ASSERT_TRUE(model.link);
    EXPECT_EQ("linked.html", model.linkUrl);
    EXPECT_TRUE(player_.opened.empty());
    scripts_.OpenContextMenuLink();
    EXPECT_EQ(std::vector<std::string>{"http://example.org/d/linked.html a=1"}, player_.opened);
    EXPECT_EQ(std::vector<std::string>{"_self"}, player_.windows);
    EXPECT_EQ(std::vector<bool>{true}, player_.byUser);
    // Once opened the link is let go.
    scripts_.OpenContextMenuLink();
    EXPECT_EQ(1u, player_.opened.size());
}

} // namespace

// The settings panel's online page and its help link open in a new browser window, on the
// settings host the configuration names.
TEST_F(PageNavigation, TheOnlineSettingsPageAndTheSettingsHelpOpenInTheBrowser)
{
    Start(GetUrlMovie({}, 0), "http://example.org/d/movie.swf");
    const std::string language = player_.GetUserLanguage();
    EXPECT_TRUE(player_.ShowSettings(4));
    EXPECT_TRUE(player_.OpenSettingsHelp("3", "fr"));
    player_.securityConfig.settingsHostURL = "http://help.example";
    EXPECT_TRUE(player_.OpenSettingsHelp("0", "en"));
    EXPECT_EQ((std::vector<std::string>{"http://settings.tallowick.info/go/player_settings_" + language,
                                        "http://settings.tallowick.info/bin/kestrelhelp.cgi?panel=3&lang=fr",
                                        "http://help.example/bin/kestrelhelp.cgi?panel=0&lang=en"}),
              player_.opened);
    EXPECT_EQ((std::vector<std::string>{"_blank", "_blank", "_blank"}), player_.windows);
}
