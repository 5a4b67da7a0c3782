// Every movie the player core hosts gets its security context from the player's table, once
// its header and file attributes are read.
#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "host/NetworkInterfaces.h"
#include "kestrel/net/security/SecurityScopes.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/PlayerNetStreamHost.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::SwfBuilder;

class MovieSecurityTest : public PlayerTest {
protected:
    std::unique_ptr<ScriptPlayer> Load(TestPlayer* p, const std::string& url, uint8_t version, uint32_t attributes)
    {
        return LoadedMovie(p, url, version, attributes);
    }
};

TEST_F(MovieSecurityTest, MoviesGetTheirSandboxes)
{
    TestPlayer* p = MakePlayer();
    struct Case {
        const char* url;
        uint8_t version;
        uint32_t attributes;
        int32_t sandbox;
    } cases[] = {
        {"http://h.example/a.swf", 9, 0, kSandboxRemote},
        {"file:///movies/local.swf", 9, 0, kSandboxLocalWithFile},
        {"file:///movies/network.swf", 9, ScriptPlayer::kAttrUseNetwork, kSandboxLocalWithNetwork},
        {"http://h.example/n.swf", 9, ScriptPlayer::kAttrUseNetwork, kSandboxRemote},
    };
    for (const Case& c : cases) {
        auto movie = Load(p, c.url, c.version, c.attributes);
        SecurityContext* context = p->MovieSecurityContext(movie.get());
        ASSERT_NE(context, nullptr) << c.url;
        EXPECT_EQ(context->GetSandboxType(), c.sandbox) << c.url;
        EXPECT_EQ(context->swfVersion, c.version) << c.url;
        EXPECT_EQ(context->ownerMovie, movie.get()) << c.url;
    }
    // Two loads of one URL share the context.
    auto first = Load(p, "http://h.example/same.swf", 9, 0), second = Load(p, "http://h.example/same.swf", 9, 0);
    EXPECT_EQ(first->securityContext, second->securityContext);
}

// The paths the user trusted in the settings (as paths or file URLs) make the movies at and
// below them local-trusted, as the trust files do; the administrator's AllowUserLocalTrust
// switched off leaves them sandboxed.
TEST_F(MovieSecurityTest, TheUsersTrustedPathsInTheSettingsMakeLocalMoviesTrusted)
{
    kestrel::testing::ScratchFolder storage;
    {
        SharedObjectList list(storage.path());
        SettingsStore settings(list);
        settings.SetGlobalSetting("trustedPaths", AMFValue::Object({{"/movies/trusted", AMFValue::Boolean(true)},
                                                                    {"file:///movies/by%20url", AMFValue::Boolean(true)}}));
    }
    globals->settingsFolder = storage.path();
    struct Case {
        const char* url;
        bool userTrustAllowed;
        int32_t sandbox;
    } cases[] = {
        {"file:///movies/trusted/a.swf", true, kSandboxLocalTrusted},
        {"file:///movies/trusted", true, kSandboxLocalTrusted},
        {"file:///movies/by%20url/deep/b.swf", true, kSandboxLocalTrusted},
        {"file:///movies/trustedness/c.swf", true, kSandboxLocalWithFile},
        {"file:///movies/d.swf", true, kSandboxLocalWithFile},
        {"file:///movies/trusted/a.swf", false, kSandboxLocalWithFile},
        // Where the path leads counts, not how it begins.
        {"file:///movies/trusted/../d.swf", true, kSandboxLocalWithFile},
        {"file:///movies/by%20url/%2e%2e/e.swf", true, kSandboxLocalWithFile},
        {"file:///movies/trusted/x/../a.swf", true, kSandboxLocalTrusted},
    };
    for (const Case& c : cases) {
        globals->userTrustAllowed = c.userTrustAllowed;
        TestPlayer* p = MakePlayer();
        auto movie = Load(p, c.url, 9, 0);
        SecurityContext* context = p->MovieSecurityContext(movie.get());
        ASSERT_NE(context, nullptr) << c.url;
        EXPECT_EQ(c.sandbox, context->GetSandboxType()) << c.url << " " << c.userTrustAllowed;
    }
}

// The administrator's LocalFileLegacyAction decides for local movies of version 7 and earlier:
// allowed, they are local-trusted; later versions stay local-with-file.
TEST_F(MovieSecurityTest, TheAdministratorsLegacyActionDecidesForOldLocalMovies)
{
    struct Case {
        const char* setting;
        uint8_t version;
        int32_t sandbox;
    } cases[] = {
        {nullptr, 7, kSandboxLocalWithFile},
        {"3", 7, kSandboxLocalTrusted},
        {"3", 8, kSandboxLocalWithFile},
        {"2", 7, kSandboxLocalWithFile},
    };
    for (const Case& c : cases) {
        PlatformGlobals g;
        // The configuration files keep the key's true as 3 and its false as 2.
        if (c.setting) g.ApplySetting("LocalFileLegacyAction", c.setting);
        TestPlayer player(&g, gc.get());
        auto movie = Load(&player, "file:///movies/old.swf", c.version, 0);
        SecurityContext* context = player.MovieSecurityContext(movie.get());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetSandboxType(), c.sandbox) << (c.setting ? c.setting : "unset") << " v" << int(c.version);
        movie.reset();
        player.Shutdown();
    }
}

TEST_F(MovieSecurityTest, TheProgramsSandboxSwitchHoldsForEveryPlayer)
{
    // A projector: its local files are trusted, whatever is set later.
    globals->FixLocalSandbox(true);
    globals->localSandboxing.Set(true);
    EXPECT_FALSE(globals->localSandboxing.Get());
    TestPlayer* projector = MakePlayer();
    auto own = Load(projector, "file:///movies/own.swf", 9, 0);
    EXPECT_EQ(projector->MovieSecurityContext(own.get())->GetSandboxType(), kSandboxLocalTrusted);
    // The standalone player sandboxes them.
    globals->localSandboxing = LockableFlag();
    globals->FixLocalSandbox(false);
    TestPlayer* standalone = MakePlayer();
    auto plain = Load(standalone, "file:///movies/plain.swf", 9, 0);
    EXPECT_EQ(standalone->MovieSecurityContext(plain.get())->GetSandboxType(), kSandboxLocalWithFile);
}

// A request whose requester has no security context left to ask (only its URL) is judged by
// the program's switch too: a projector lets remote content have local files, the standalone
// player refuses them with message 51.
TEST_F(MovieSecurityTest, ARequestWithoutAContextFollowsTheSandboxSwitch)
{
    for (bool projector : {true, false}) {
        SCOPED_TRACE(projector ? "projector" : "standalone");
        globals->localSandboxing = LockableFlag();
        globals->FixLocalSandbox(projector);
        TestPlayer* p = MakePlayer();
        UrlStreamSecurity security(UrlStreamSecurity::kDataLoad, nullptr);
        security.requesterUrl = "http://r.example/m.swf";
        EXPECT_EQ(p->LocalAccessGuard(), !projector);
        EXPECT_EQ(URLStream::RefusedByRequester(p, &security, "file:///movies/data.txt", false),
                  projector ? URLStream::kNotRefused : 51);
        // Targets that are not local files are not this rule's.
        EXPECT_EQ(URLStream::RefusedByRequester(p, &security, "http://r.example/data.txt", false),
                  URLStream::kNotRefused);
    }
}

// The switch is the process's: the first sandbox decision of any player fixes it for all, so
// that a projector's start coming after it leaves local files sandboxed in every player.
TEST_F(MovieSecurityTest, TheFirstSandboxDecisionFixesTheProcesssSwitch)
{
    globals->localSandboxing = LockableFlag();
    globals->localSandboxing.Set(true);
    TestPlayer* early = MakePlayer();
    auto first = Load(early, "file:///movies/first.swf", 9, 0);
    EXPECT_EQ(early->MovieSecurityContext(first.get())->GetSandboxType(), kSandboxLocalWithFile);
    EXPECT_TRUE(globals->localSandboxing.locked);
    globals->FixLocalSandbox(true);
    EXPECT_TRUE(globals->localSandboxing.Get());
    TestPlayer* later = MakePlayer();
    auto second = Load(later, "file:///movies/second.swf", 9, 0);
    EXPECT_EQ(later->MovieSecurityContext(second.get())->GetSandboxType(), kSandboxLocalWithFile);
}

TEST_F(MovieSecurityTest, ALocalFileCannotChangeItsLocalSandbox)
{
    TestPlayer* p = MakePlayer();
    auto withNetwork = Load(p, "file:///movies/one.swf", 9, ScriptPlayer::kAttrUseNetwork);
    ASSERT_TRUE(withNetwork->securityContext);
    EXPECT_EQ(withNetwork->error, 0);
    auto without = Load(p, "file:///movies/one.swf", 9, 0);
    EXPECT_EQ(without->securityContext, nullptr);
    EXPECT_EQ(without->error, ScriptPlayer::kErrorRefused);
}

// A dialog that answers what the test says and records what it was shown.
class DialogPlayer : public TestPlayer {
public:
    using TestPlayer::TestPlayer;
    int32_t ShowSecurityDialog(const char* application, const char* location, bool targetIsLocal) override
    {
        shown.push_back(std::string(application) + "|" + location + "|" + (targetIsLocal ? "local" : "remote"));
        suspendedWhileShown = timerSuspendCount > 0;
        return 1;
    }
    std::vector<std::string> shown;
    bool suspendedWhileShown = false;
};

TEST_F(MovieSecurityTest, TrustFilesAndTheLocalSecurityDialog)
{
    globals->systemTrustList = {"/trusted"};
    globals->trustListsLoaded = true;
    DialogPlayer player(globals.get(), gc.get());
    auto trusted = Load(&player, "file:///trusted/a.swf", 9, 0);
    auto local = Load(&player, "file:///movies/b.swf", 6, 0);
    auto remote = Load(&player, "http://r.example/c.swf", 6, 0);
    for (ScriptPlayer* m : {trusted.get(), local.get(), remote.get()}) ASSERT_TRUE(player.MovieSecurityContext(m));
    EXPECT_EQ(trusted->securityContext->GetSandboxType(), kSandboxLocalTrusted);
    EXPECT_TRUE(trusted->securityContext->CanAccess(remote->securityContext.get(), true));
    // Local-with-file content refused the network offers the dialog once, with the timer held.
    EXPECT_FALSE(local->securityContext->CanAccess(remote->securityContext.get(), true));
    EXPECT_FALSE(local->securityContext->CanAccess(remote->securityContext.get(), true));
    EXPECT_EQ(player.shown, std::vector<std::string>{"/movies/b.swf|r.example|remote"});
    EXPECT_TRUE(player.suspendedWhileShown);
    EXPECT_EQ(player.timerSuspendCount, 0);
}


// Contexts that outlive the player's shutdown (a script object still holds them) live on
// without its table: a refusal then shows no dialog and tells nothing.
TEST_F(MovieSecurityTest, ContextsLeftAfterShutdownShowNoDialog)
{
    DialogPlayer player(globals.get(), gc.get());
    auto local = Load(&player, "file:///movies/b.swf", 6, 0);
    auto remote = Load(&player, "http://r.example/c.swf", 6, 0);
    for (ScriptPlayer* m : {local.get(), remote.get()}) ASSERT_TRUE(player.MovieSecurityContext(m));
    const std::shared_ptr<SecurityContext> localContext = local->securityContext;
    const std::shared_ptr<SecurityContext> remoteContext = remote->securityContext;
    player.Shutdown();
    EXPECT_EQ(localContext->table, nullptr);
    EXPECT_FALSE(localContext->CanAccess(remoteContext.get(), true));
    EXPECT_TRUE(player.shown.empty());
}
// A policy location a script names is fetched only where the movie could load data from: not
// from a port kept for other protocols, nor with networking switched off.
TEST_F(MovieSecurityTest, PolicyLocationsTheMovieCouldNotLoadFromAreNotFetched)
{
    TestPlayer* p = MakePlayer();
    auto movie = Load(p, "http://h.example/a.swf", 9, 0);
    ASSERT_TRUE(p->MovieSecurityContext(movie.get()));
    p->policyFiles.LoadPolicyFile("http://o.example:25/crossdomain.xml", movie->securityContext);
    EXPECT_TRUE(p->policyFiles.Files().empty());
    p->policyFiles.LoadPolicyFile("http://o.example:8080/p/crossdomain.xml", movie->securityContext);
    ASSERT_EQ(p->policyFiles.Files().size(), 1u);
    p->networkingMode = 2;  // allowNetworking "none"
    p->policyFiles.LoadPolicyFile("http://n.example/crossdomain.xml", movie->securityContext);
    EXPECT_EQ(p->policyFiles.Files().size(), 1u);
}

// Reaching the root movie: an ActionScript 3 root only from ActionScript 3 content it lets in;
// an older root as the legacy rule says (older movies of version 8 and below reach each other).
TEST_F(MovieSecurityTest, ContentReachesTheRootMovieByTheRootsKind)
{
    const uint32_t as3 = ScriptPlayer::kAttrActionScript3;
    struct Movie {
        const char* url;
        uint8_t version;
        uint32_t attributes;
    };
    const Movie as3Root{"http://h.example/root3.swf", 9, as3}, as1Root{"http://h.example/root1.swf", 8, 0};
    const Movie sameAs3{"http://h.example/child3.swf", 9, as3}, otherAs3{"http://o.example/other3.swf", 9, as3};
    const Movie sameAs1{"http://h.example/child1.swf", 8, 0}, otherAs1{"http://o.example/other1.swf", 8, 0};
    const Movie otherAs1v9{"http://o.example/other9.swf", 9, 0};
    struct Case {
        Movie root;
        Movie content;
        bool reaches;
    } cases[] = {
        {as3Root, sameAs3, true}, {as3Root, otherAs3, false}, {as3Root, sameAs1, false},   {as1Root, sameAs1, true},
        {as1Root, otherAs1, true}, {as1Root, otherAs1v9, false}, {as1Root, sameAs3, true},
    };
    for (const Case& c : cases) {
        TestPlayer* p = MakePlayer();
        auto content = Load(p, c.content.url, c.content.version, c.content.attributes);
        auto root = Load(p, c.root.url, c.root.version, c.root.attributes);
        for (ScriptPlayer* m : {root.get(), content.get()}) ASSERT_TRUE(p->MovieSecurityContext(m));
        p->SetRootScriptMovie(root.get());
        ASSERT_EQ(p->RootScriptMovie(), root.get());
        EXPECT_EQ(content->securityContext->CanAccessRoot(), c.reaches) << c.root.url << " " << c.content.url;
        p->SetRootScriptMovie(nullptr);
    }
}

// The root movie's context is the one its code runs in, made on first ask when the movie has
// none yet; a player without a root movie has none.
TEST_F(MovieSecurityTest, TheRootSecurityContextIsTheRootMoviesOwn)
{
    TestPlayer* p = MakePlayer();
    EXPECT_EQ(p->GetRootSecurityContext(), nullptr);
    auto root = Load(p, "http://h.example/root.swf", 9, 0);
    p->SetRootScriptMovie(root.get());
    SecurityContext* context = p->GetRootSecurityContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context, root->securityContext.get());
    EXPECT_EQ(context->GetURL().url, "http://h.example/root.swf");
    EXPECT_EQ(p->security.rootContext().get(), context);
    p->SetRootScriptMovie(nullptr);
}

// A socket policy server may say "secure" without a warning only where it runs on this
// machine: its loopback, its link, or one of the machine's own addresses.
TEST_F(MovieSecurityTest, ASocketPolicyServerOfThisMachineMaySaySecure)
{
    std::vector<std::string> own;
    PlatformCopyAddressList(kSocketFamilyIPv4, own);
    if (own.empty()) GTEST_SKIP() << "this machine has no address besides its loopback";
    TestPlayer* p = MakePlayer();
    const std::string document = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\" "
                                 "secure=\"true\"/></cross-domain-policy>";
    struct Case {
        std::string address;
        bool warned;
    } cases[] = {{own.front(), false}, {"127.0.0.1", false}, {"192.0.2.1", true}};
    for (const Case& c : cases) {
        p->policyLog.clear();
        PolicyFile file(&p->policyFiles, nullptr, "xmlsocket://h.example:843", "h.example", c.address, 843, false);
        EXPECT_TRUE(file.Parse(document)) << c.address;
        EXPECT_EQ(p->policyLog.size(), c.warned ? 1u : 0u) << c.address;
        if (c.warned && !p->policyLog.empty())
            EXPECT_EQ(p->policyLog.front(), "2 92 xmlsocket://h.example:843|h.example");
    }
}

// The dialog's settings button: the settings remember the movie's path and the time it was
// asked for, and the local security settings page of the user's language opens in a new
// window.
class SettingsButtonPlayer : public DialogPlayer {
public:
    using DialogPlayer::DialogPlayer;
    int32_t ShowSecurityDialog(const char* application, const char* location, bool targetIsLocal) override
    {
        DialogPlayer::ShowSecurityDialog(application, location, targetIsLocal);
        return 2;
    }
    bool NavigateToURL(const std::string& url, const std::string& query, const std::string& window) override
    {
        opened.push_back(url + "|" + query + "|" + window);
        return true;
    }
    std::string GetUserLanguage() override { return "fr"; }
    std::vector<std::string> opened;
};

// A player whose networking is restricted opens no page for its movies; the refusal is told
// as message 54.
TEST_F(MovieSecurityTest, RestrictedNetworkingOpensNoPage)
{
    for (const int32_t mode : {0, 1, 2}) {
        SettingsButtonPlayer player(globals.get(), gc.get());
        auto remote = Load(&player, "http://r.example/c.swf", 9, 0);
        ASSERT_TRUE(player.MovieSecurityContext(remote.get()));
        player.networkingMode = mode;
        const bool opened = player.NavigateFromMovie("http://r.example/page.html", "_blank", "", remote.get());
        EXPECT_EQ(opened, mode == 0) << mode;
        EXPECT_EQ(player.opened.size(), mode == 0 ? 1u : 0u) << mode;
        if (mode != 0) {
            ASSERT_FALSE(player.refusedLoads.empty()) << mode;
            EXPECT_EQ(player.refusedLoads.back().id, 54) << mode;
        }
    }
}

// Level 0 is not emptied while a page's script runs inside an ExternalInterface call, as it is
// not replaced then; other times an unload of level 0 empties it.
TEST_F(MovieSecurityTest, LevelZeroIsNotUnloadedDuringAnExternalInterfaceCall)
{
    for (const bool inCall : {true, false}) {
        TestPlayer* p = MakePlayer();
        auto root = Load(p, "http://h.example/root.swf", 9, 0);
        p->SetRootScriptMovie(root.get());
        ASSERT_TRUE(root->headerParsed);
        p->inExternalInterfaceCall = inCall;
        p->UnloadTarget(LoadTarget::Level(0), nullptr);
        EXPECT_EQ(root->headerParsed, inCall) << inCall;
        p->inExternalInterfaceCall = false;
        p->SetRootScriptMovie(nullptr);
    }
}

// Local-with-file content opens pages without their query and fragment, and a URL that is
// nothing but a query or a fragment opens nothing (not the movie's own file).
TEST_F(MovieSecurityTest, LocalWithFileNavigationLosesQueryAndFragment)
{
    class AskingPlayer : public SettingsButtonPlayer {
    public:
        using SettingsButtonPlayer::SettingsButtonPlayer;
        bool AskLocalNavigation(const std::string&, const std::string&) override { return true; }
    };
    struct Case {
        const char* url;
        const char* opened;
    } cases[] = {
        {"http://w.example/p.html?a=1#top", "http://w.example/p.html"},
        {"?a=1", nullptr},
        {"#top", nullptr},
    };
    for (const Case& c : cases) {
        AskingPlayer player(globals.get(), gc.get());
        auto local = Load(&player, "file:///movies/b.swf", 9, 0);
        ASSERT_TRUE(player.MovieSecurityContext(local.get()));
        const bool opened = player.NavigateFromMovie(c.url, "_blank", "", local.get());
        EXPECT_EQ(opened, c.opened != nullptr) << c.url;
        if (c.opened) {
            ASSERT_EQ(player.opened.size(), 1u) << c.url;
            EXPECT_EQ(player.opened[0], std::string(c.opened) + "||_blank");
        } else {
            EXPECT_TRUE(player.opened.empty()) << c.url << " " << player.opened.front();
        }
    }
}

// A script URL the page rules refuse opens nothing; the sandbox line and the halted line, with
// the allowScriptAccess mode and the URL, reach the console only in verbose mode.
TEST_F(MovieSecurityTest, RefusedScriptURLsAreToldOnlyInVerboseMode)
{
    for (const bool verbose : {false, true}) {
        SettingsButtonPlayer player(globals.get(), gc.get());
        std::vector<std::string> lines;
        player.consoleOutput = [&](const std::string& line) { lines.push_back(line); };
        auto remote = Load(&player, "http://r.example/c.swf", 9, 0);
        ASSERT_TRUE(player.MovieSecurityContext(remote.get()));
        player.allowScriptAccess = CorePlayer::kScriptAccessNever;
        player.verboseOutput = verbose;
        EXPECT_FALSE(player.NavigateFromMovie("javascript:alert(1)", "_blank", "", remote.get()));
        EXPECT_TRUE(player.opened.empty());
        ASSERT_FALSE(player.refusedLoads.empty());
        EXPECT_EQ(player.refusedLoads.back().id, 6);
        if (!verbose) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        // The test texts show the first argument only: the mode's name.
        EXPECT_EQ(lines, (std::vector<std::string>{"msg 2 ", "msg 6 never"}));
    }
}

// A script URL asked for by code of another movie is judged by that code's sandbox: local-with-
// file code hosted by no page is refused with the local security warning, where the remote
// movie itself would be let through to the browser's own refusal.
TEST_F(MovieSecurityTest, AScriptURLIsJudgedByTheCodeThatAskedForIt)
{
    for (const bool fromLocalCode : {false, true}) {
        SCOPED_TRACE(fromLocalCode);
        DialogPlayer player(globals.get(), gc.get());
        auto remote = Load(&player, "http://r.example/c.swf", 6, 0);
        auto local = Load(&player, "file:///movies/b.swf", 6, 0);
        for (ScriptPlayer* m : {local.get(), remote.get()}) ASSERT_TRUE(player.MovieSecurityContext(m));
        const SecurityContext* caller = fromLocalCode ? local->securityContext.get() : nullptr;
        EXPECT_FALSE(player.NavigateFromMovie("javascript:alert(1)", "_blank", "", remote.get(), caller));
        ASSERT_FALSE(player.refusedLoads.empty());
        EXPECT_EQ(player.refusedLoads.back().id, 6);
        EXPECT_EQ(player.shown, fromLocalCode ? std::vector<std::string>{"/movies/b.swf||remote"}
                                              : std::vector<std::string>{});
    }
}

TEST_F(MovieSecurityTest, TheDialogsSettingsButtonOpensTheLocalSecuritySettings)
{
    kestrel::testing::ScratchFolder storage;
    globals->settingsFolder = storage.path();
    const double before = std::floor(double(std::time(nullptr)) - 978307200.0);
    {
        SettingsButtonPlayer player(globals.get(), gc.get());
        auto local = Load(&player, "file:///movies/b.swf", 6, 0);
        auto remote = Load(&player, "http://r.example/c.swf", 6, 0);
        for (ScriptPlayer* m : {local.get(), remote.get()}) ASSERT_TRUE(player.MovieSecurityContext(m));
        EXPECT_FALSE(local->securityContext->CanAccess(remote->securityContext.get(), true));
        EXPECT_EQ(player.shown, std::vector<std::string>{"/movies/b.swf|r.example|remote"});
        EXPECT_EQ(player.opened,
                  std::vector<std::string>{SettingsHostURLOfHost(kDefaultSettingsHost) + "/go/settmgr_locsecy_fr_user||_blank"});
    }
    SharedObjectList list(storage.path());
    SettingsStore settings(list);
    EXPECT_EQ(settings.GetGlobalString("localSecPath"), "/movies/b.swf");
    const double asked = SettingNumber(settings.GetSetting(nullptr, "localSecPathTime"));
    EXPECT_GE(asked, before);
    EXPECT_LE(asked, std::floor(double(std::time(nullptr)) - 978307200.0));
}

}  // namespace

namespace {

// The player's own code runs in the system context as a run of its own: a context without
// registers over an empty action list on the display list's run stack, gone with the scope.
TEST_F(MovieSecurityTest, TheSystemScopeRunsThePlayersOwnCodeAsARunOfItsOwn)
{
    TestPlayer* p = MakePlayer();
    DisplayList list;
    p->SetDisplayHost(&list);
    auto movie = Load(p, "http://h.example/a.swf", 9, 0);
    std::shared_ptr<SecurityContext> running = movie->securityContext;
    ASSERT_TRUE(running);
    SecurityContextSwitch movieCode(&p->security, running);
    ActionContext* outer = list.actionRuns.Current();
    const int32_t depth = list.actionRuns.Depth();
    {
        SystemContextScope system(&p->security, p->contextTable);
        EXPECT_EQ(p->contextTable.GetSystemContext(), p->security.current);
        ASSERT_EQ(depth + 1, list.actionRuns.Depth());
        ActionContext* own = list.actionRuns.Current();
        ASSERT_NE(nullptr, own);
        EXPECT_EQ(outer, own->next);
        EXPECT_EQ(0u, own->registerCount);
        ASSERT_NE(nullptr, own->actions);
        EXPECT_EQ(0, own->actions->Count());
        // Leaving early ends the run and brings the movie's context back; the end of the
        // block then changes nothing more.
        system.Leave();
        EXPECT_EQ(depth, list.actionRuns.Depth());
        EXPECT_EQ(running, p->security.current);
    }
    EXPECT_EQ(depth, list.actionRuns.Depth());
    EXPECT_EQ(running, p->security.current);
    // The movie's root clip leaves the list before the list goes.
    movie.reset();
    p->SetDisplayHost(nullptr);
}

// What the URL target check answers, by the asking movie's sandbox and the kind of request.
TEST_F(MovieSecurityTest, TheURLTargetCheckJudgesSchemesPortsAndSandboxes)
{
    TestPlayer* p = MakePlayer();
    auto remote = Load(p, "http://h.example/a.swf", 9, 0);
    auto localFile = Load(p, "file:///movies/local.swf", 9, 0);
    auto localNet = Load(p, "file:///movies/network.swf", 9, ScriptPlayer::kAttrUseNetwork);
    constexpr int32_t kData = CorePlayer::kCheckDataLoad, kMovie = CorePlayer::kCheckMovieLoad,
                      kSound = CorePlayer::kCheckSoundLoad, kPage = CorePlayer::kCheckNavigation;
    struct Case {
        ScriptPlayer* movie;
        const char* url;
        int32_t type;
        int32_t verdict;
    } cases[] = {
        // Restricted ports, for web and ftp alike; ftp keeps its own.
        {remote.get(), "http://h.example:8080/d", kData, kContentAccessAllowed},
        {remote.get(), "http://h.example:25/d", kData, kContentAccessRestrictedPort},
        {remote.get(), "ftp://h.example:21/d", kData, kContentAccessAllowed},
        {remote.get(), "http://h.example:21/d", kData, kContentAccessRestrictedPort},
        // A scheme of more than letters, digits and '-' is no scheme.
        {remote.get(), "a.b:c", kData, kContentAccessMalformedScheme},
        {remote.get(), "javascript:alert(1)", kData, kContentAccessScriptURL},
        {remote.get(), "javascript:alert(1)", kPage, kContentAccessAllowed},
        // Remote content reads no local file.
        {remote.get(), "file:///etc/hostname", kData, kContentAccessRefusedLocal},
        {remote.get(), "file:///etc/hostname", kMovie, kContentAccessRefusedLocal},
        // Local-with-file content: local files, not the network, nor shortcuts or other programs.
        {localFile.get(), "file:///etc/hostname", kData, kContentAccessAllowed},
        {localFile.get(), "file:///movies/site.URL#x", kData, kContentAccessRefusedNetwork},
        {localFile.get(), "http://127.0.0.1:8080/leak", kData, kContentAccessRefusedNetwork},
        {localFile.get(), "http://127.0.0.1:8080/leak", kMovie, kContentAccessRefusedNetwork},
        {localFile.get(), "telnet://h.example", kData, kContentAccessRefusedNetwork},
        // Local-with-network content: the network, and local movies and sounds only.
        {localNet.get(), "http://127.0.0.1:8080/d", kData, kContentAccessAllowed},
        {localNet.get(), "file:///etc/hostname", kData, kContentAccessRefusedLocal},
        {localNet.get(), "file:///etc/hostname", kPage, kContentAccessRefusedLocal},
        {localNet.get(), "file:///movies/other.swf", kMovie, kContentAccessAllowed},
        {localNet.get(), "file:///movies/tone.mp3", kSound, kContentAccessAllowed},
    };
    for (const Case& c : cases) {
        SecurityContext* context = p->MovieSecurityContext(c.movie);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(p->CheckGetURLTarget(c.url, context, c.type), c.verdict)
            << context->GetSandboxTypeString() << " " << c.url << " type " << c.type;
    }
    // Networking turned off refuses the network to everybody but the player's own content.
    p->networkingMode = 2;
    EXPECT_EQ(p->CheckGetURLTarget("http://h.example/d", p->MovieSecurityContext(remote.get()), kData),
              kContentAccessNetworkingOff);
    EXPECT_EQ(p->CheckGetURLTarget("http://h.example/d", p->contextTable.GetSystemContext().get(), kData),
              kContentAccessAllowed);
    // Every refusal was kept.
    EXPECT_FALSE(p->refusedLoads.empty());
}

}  // namespace

// A relative URL is judged where it will go: against the player's base (here a local folder),
// so a remote movie cannot name a local file without a scheme.
TEST_F(MovieSecurityTest, ARelativeURLIsJudgedWhereItResolves)
{
    TestPlayer* p = MakePlayer();
    auto remote = Load(p, "http://h.example/a.swf", 9, 0);
    p->basePath = "file:///movies/root.swf";
    SecurityContext* context = p->MovieSecurityContext(remote.get());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(p->CheckGetURLTarget("secret.txt", context, CorePlayer::kCheckDataLoad), kContentAccessRefusedLocal);
    EXPECT_EQ(p->CheckGetURLTarget("http://h.example/d.txt", context, CorePlayer::kCheckDataLoad), kContentAccessAllowed);
}

// The base path: none or "." resolves against the root movie, a URL against itself; without a
// base the second resolution leaves a URL as it is.
TEST_F(MovieSecurityTest, URLsResolveAgainstTheBasePath)
{
    TestPlayer* p = MakePlayer();
    auto root = Load(p, "http://h.example/site/root.swf", 9, 0);
    p->SetRootScriptMovie(root.get());
    EXPECT_EQ(p->ResolveURL("a/b.swf"), "http://h.example/site/a/b.swf");
    EXPECT_EQ(p->ResolveURL2("a/b.swf"), "a/b.swf");
    p->basePath = ".";
    EXPECT_EQ(p->ResolveURL2("a/b.swf"), "http://h.example/site/a/b.swf");
    p->basePath = "http://cdn.example/dir/";
    EXPECT_EQ(p->ResolveURL("a/b.swf"), "http://cdn.example/dir/a/b.swf");
    EXPECT_EQ(p->ResolveRequestURLSlot("https://x.example/c"), "https://x.example/c");
    p->SetRootScriptMovie(nullptr);
}

TEST(URLsDiffer, ComparesDecodedTextsWithoutTheDefaultPortOrATrailingSlash)
{
    struct Case {
        const char* a;
        const char* b;
        bool differ;
    } cases[] = {
        {"http://H.example/a%20b/", "http://h.example/a b", false},
        {"http://h.example:80/x", "http://h.example/x", false},
        {"https://h.example:443/x", "https://h.example/x", false},
        {"http://h.example:443/x", "http://h.example/x", true},
        {"http://h.example/a+b", "http://h.example/a%20b", false},
        {"http://h.example/x//", "http://h.example/x", true},
        {"http://h.example/x", "http://h.example/y", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CorePlayer::URLsDiffer(c.a, c.b), c.differ) << c.a << " " << c.b;
}

namespace {

// A player hosted by a page of this URL.
class PagePlayer final : public TestPlayer {
public:
    PagePlayer(PlatformGlobals* globals, corvex::GC* gc, std::string page) : TestPlayer(globals, gc), page_(std::move(page)) {}
    int32_t GetSecurityURL(std::string* url) override {
        *url = page_;
        return 0;
    }

private:
    std::string page_;
};

}  // namespace

// Whether a movie may script the page (or with sameWindow navigate its window): by the
// networking mode, allowScriptAccess and the sandboxes of movie and page.
TEST_F(MovieSecurityTest, ScriptingThePageFollowsTheSandboxesAndTheMode)
{
    TestPlayer* alone = MakePlayer();
    auto remote = Load(alone, "http://h.example/a.swf", 9, 0);
    auto localFile = Load(alone, "file:///movies/local.swf", 9, 0);
    // No page: everybody but local-with-file content.
    EXPECT_TRUE(alone->CanScriptPage(alone->MovieSecurityContext(remote.get()), false));
    EXPECT_FALSE(alone->CanScriptPage(alone->MovieSecurityContext(localFile.get()), false));
    alone->allowScriptAccess = CorePlayer::kScriptAccessNever;
    EXPECT_FALSE(alone->CanScriptPage(alone->MovieSecurityContext(remote.get()), false));
    alone->allowScriptAccess = CorePlayer::kScriptAccessDefault;
    alone->networkingMode = 1;
    EXPECT_FALSE(alone->CanScriptPage(alone->MovieSecurityContext(remote.get()), false));

    struct Case {
        const char* page;
        const char* movie;
        uint32_t attributes;
        int32_t mode;
        bool sameWindow;
        bool allowed;
    } cases[] = {
        {"http://h.example/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessDefault, false, true},
        {"http://h.example/page.html", "http://other.example/a.swf", 0, CorePlayer::kScriptAccessDefault, false, false},
        {"http://h.example/page.html", "http://other.example/a.swf", 0, CorePlayer::kScriptAccessAlways, false, true},
        {"https://h.example/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessSameDomain, false, false},
        {"http://h.example/page.html", "file:///movies/l.swf", 0, CorePlayer::kScriptAccessAlways, false, false},
        {"http://h.example/page.html", "file:///movies/n.swf", ScriptPlayer::kAttrUseNetwork, CorePlayer::kScriptAccessAlways, false, true},
        {"http://h.example/page.html", "file:///movies/n.swf", ScriptPlayer::kAttrUseNetwork, CorePlayer::kScriptAccessDefault, false, false},
        {"file:///movies/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessAlways, false, false},
        {"file:///movies/page.html", "file:///movies/l.swf", 0, CorePlayer::kScriptAccessDefault, true, true},
        {"file:///movies/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessAlways, true, true},
        {"file:///movies/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessSameDomain, true, false},
        // "all" is neither "always" nor the same-domain rule: only a movie of the page's own URL.
        {"file:///movies/page.html", "file:///movies/l.swf", 0, CorePlayer::kScriptAccessAll, true, false},
        {"http://h.example/page.html", "file:///movies/n.swf", ScriptPlayer::kAttrUseNetwork, CorePlayer::kScriptAccessAll, false, false},
        {"http://h.example/page.html", "http://h.example/a.swf", 0, CorePlayer::kScriptAccessAll, false, true},
    };
    for (const Case& c : cases) {
        PagePlayer p(globals.get(), gc.get(), c.page);
        auto movie = Load(&p, c.movie, 9, c.attributes);
        p.allowScriptAccess = c.mode;
        EXPECT_EQ(p.CanScriptPage(p.MovieSecurityContext(movie.get()), c.sameWindow), c.allowed)
            << c.page << " " << c.movie << " " << c.mode << " " << c.sameWindow;
        movie.reset();
    }
}

// The console messages name the mode as the host wrote it.
TEST_F(MovieSecurityTest, EachScriptAccessModeHasItsName)
{
    TestPlayer* p = MakePlayer();
    const std::pair<int32_t, const char*> cases[] = {
        {CorePlayer::kScriptAccessDefault, ""},         {CorePlayer::kScriptAccessAlways, "always"},
        {CorePlayer::kScriptAccessNever, "never"},      {CorePlayer::kScriptAccessSameDomain, "sameDomain"},
        {CorePlayer::kScriptAccessAll, "all"},
    };
    for (const auto& [mode, name] : cases) {
        p->allowScriptAccess = mode;
        EXPECT_STREQ(p->GetAllowScriptAccessName(), name) << mode;
    }
}

// A progressive stream's file is named against the player's base, as the movie's other
// requests are: a movie in a folder of its own plays the root's neighbour.
TEST_F(MovieSecurityTest, AStreamsFileResolvesAgainstThePlayersBase)
{
    TestPlayer* p = MakePlayer();
    auto child = Load(p, "http://h.example/site/sub/child.swf", 9, 0);
    PlayerNetStreamHost alone(p, child.get(), nullptr);
    EXPECT_EQ(alone.ResolveURL("clip.flv"), "http://h.example/site/sub/clip.flv") << "no base: the movie's own folder";
    p->basePath = "http://h.example/site/root.swf";
    EXPECT_EQ(alone.ResolveURL("clip.flv"), "http://h.example/site/clip.flv");
    EXPECT_EQ(alone.ResolveURL("rtmp://s.example/vod/clip"), "rtmp://s.example/vod/clip");
}

// A stream URL that names a script is told on the console with message 90 and the URL.
TEST_F(MovieSecurityTest, AScriptStreamUrlIsToldOnTheConsole)
{
    TestPlayer* p = MakePlayer();
    auto movie = Load(p, "http://h.example/m.swf", 9, 0);
    std::vector<std::string> lines;
    p->consoleOutput = [&](const std::string& line) { lines.push_back(line); };
    PlayerNetStreamHost host(p, movie.get(), nullptr);
    host.ReportScriptStreamUrl("asfunction:run,clip");
    EXPECT_EQ(lines, std::vector<std::string>{"msg 90 asfunction:run,clip"});
}

// Only a root movie from a host inside the maker's own domain is told the display context and
// a video's decoder.
TEST_F(MovieSecurityTest, TheReservedDomainNeedsALabelInFrontOfItsSuffix)
{
    struct Case {
        const char* url;
        bool reserved;
    } cases[] = {
        {"http://labs.kestrelplayer.org/m.swf", true},
        {"https://A.KestrelPlayer.ORG/m.swf", true},
        {"http://kestrelplayer.org/m.swf", false},
        {"http://evilkestrelplayer.org/m.swf", false},
        {"http://labs.kestrelplayer.org.example/m.swf", false},
        {"file:///movies/m.swf", false},
    };
    for (const Case& c : cases) {
        TestPlayer* p = MakePlayer();
        auto root = Load(p, c.url, 10, 0);
        p->SetRootScriptMovie(root.get());
        EXPECT_EQ(p->RootUrlHasReservedDomain(), c.reserved) << c.url;
        p->SetRootScriptMovie(nullptr);
    }
    EXPECT_FALSE(MakePlayer()->RootUrlHasReservedDomain()) << "no root movie";
}

// The test mode of the signed support settings counts as the maker's domain for any root
// movie, and for none.
TEST_F(MovieSecurityTest, TheSignedTestModeCountsAsTheReservedDomain)
{
    globals->internalTestMode = true;
    for (const char* url : {"http://h.example/m.swf", "file:///movies/m.swf"}) {
        TestPlayer* p = MakePlayer();
        auto root = Load(p, url, 10, 0);
        p->SetRootScriptMovie(root.get());
        EXPECT_TRUE(p->RootUrlHasReservedDomain()) << url;
        p->SetRootScriptMovie(nullptr);
    }
    EXPECT_TRUE(MakePlayer()->RootUrlHasReservedDomain()) << "no root movie";
}
