// An add-in product downloaded by the player from a loopback server of the case: the user is
// asked first, the package and its digest document come as two loads, and only what the case's
// own authority signed, whole, is installed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DownloadCallback.h"
#include "core/testing/LoopbackServer.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/platform/mac/tests/ProductPlayer.h"
#include "kestrel/platform/mac/tests/SignedProducts.h"
#include "kestrel/player/ProductDownload.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace product_download_test {

using namespace product_test;

namespace {

// Its user answers the product question as the case says.
class DownloadingPlayer : public ProductPlayer {
public:
    using ProductPlayer::ProductPlayer;
    bool CanAskProductDownload() override { return canAsk; }
    bool AskProductDownload(const std::string& product) override
    {
        asked.push_back(product);
        return yes;
    }
    bool canAsk = true, yes = true;
    std::vector<std::string> asked;
};

std::string Ok(const Bytes& body, size_t announced)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
           std::string(body.begin(), body.end());
}
std::string Ok(const Bytes& body) { return Ok(body, body.size()); }

class ProductDownloads : public LoadingPlayerOf<DownloadingPlayer> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(signer.made() && stranger.made()) << "the openssl command line could not make a test authority";
        player_.folders = ProductFolders{scratch / "addins", scratch / "data"};
        player_.options.rootCertificate = signer.Certificate();
        globals_.settingsFolder = scratch / "settings";
        globals_.ApplySetting("ProductDownloadBaseUrl", ("[default]" + server.Url("/products")).c_str());
        InstallProductPackageSteps(player_.options);
    }
    void TearDown() override { DownloadCallback::SetPackageSteps(nullptr); }

    MacProductManager Manager() const { return MacProductManager(player_.folders, player_.options); }
    // The answers of a good download of "Tool".
    void ServeGoodTool()
    {
        server.Answer("/products/Tool/Tool.pkg", Ok(signer.Sign(Package(kSingle, program))));
        server.Answer("/products/Tool/digest.s", Ok(signer.Sign(Text(DigestDocument({"Tool"}, Sha256Base64(program))))));
    }
    // Starts the download of `name` and serves until it has ended; the result.
    std::optional<int32_t> Download(const std::string& name = "Tool")
    {
        std::optional<int32_t> result;
        EXPECT_TRUE(player_.StartProductDownload(name, [&result](int32_t r) { result = r; }));
        ServeUntil([&] { return result.has_value(); });
        return result;
    }
    size_t Requests() { return server.CountFor("/products/Tool/Tool.pkg") + server.CountFor("/products/Tool/digest.s"); }

    ScratchFolder scratch;
    Signer signer{scratch, "root"};
    Signer stranger{scratch, "stranger"};
    LoopbackServer server{{}};
    const Bytes program = Text("#!/bin/sh\nexit 0\n");
};

}  // namespace

TEST_F(ProductDownloads, AnAcceptedDownloadInstallsTheSignedProductAndItsDigest)
{
    ServeGoodTool();
    EXPECT_EQ(Download(), std::optional<int32_t>(kProductInstalled));
    EXPECT_EQ(player_.asked, std::vector<std::string>{"Tool"});
    EXPECT_EQ(Read(Manager().ProductPath("Tool", false)), program);
    EXPECT_TRUE(fs::exists(fs::path(Manager().LegacyProductPath("Tool")).parent_path() / "digest.s"));
    EXPECT_TRUE(Manager().IsProductInstalled("Tool", false));
    EXPECT_EQ(server.CountFor("/products/Tool/Tool.pkg"), 1u);
    EXPECT_EQ(server.CountFor("/products/Tool/digest.s"), 1u);
    // The question left the dialogs with its answer.
    SettingsDialogManager* dialogs = player_.SettingsDialogsIfMade();
    ASSERT_NE(dialogs, nullptr);
    dialogs->Service();
    EXPECT_EQ(dialogs->DialogCount(), 0u);
}

// Whatever is wrong with what came, nothing of it is written where products live.
struct BadDownload {
    const char* what;
    int32_t result;
    bool strangerSignsPackage = false, strangerSignsDigest = false, unsignedDigest = false;
    // Bytes the package's Content-Length announces beyond those sent.
    uint32_t missing = 0;
    bool packageMissing = false;
    // The package's kind word (a signed package of no kind the desktop knows).
    uint32_t kind = kSingle;
};

class BadDownloads : public ProductDownloads, public ::testing::WithParamInterface<BadDownload> {};

TEST_P(BadDownloads, InstallNothing)
{
    const BadDownload& c = GetParam();
    const Bytes package = (c.strangerSignsPackage ? stranger : signer).Sign(Package(c.kind, program));
    const Bytes document = Text(DigestDocument({"Tool"}, Sha256Base64(program)));
    const Bytes digest = c.unsignedDigest ? document : (c.strangerSignsDigest ? stranger : signer).Sign(document);
    if (!c.packageMissing) server.Answer("/products/Tool/Tool.pkg", Ok(package, package.size() + c.missing));
    server.Answer("/products/Tool/digest.s", Ok(digest));
    EXPECT_EQ(Download(), std::optional<int32_t>(c.result)) << c.what;
    EXPECT_FALSE(fs::exists(Manager().ProductPath("Tool", false))) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(Manager().LegacyProductPath("Tool")).parent_path() / "digest.s")) << c.what;
    EXPECT_FALSE(Manager().IsProductInstalled("Tool", false)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDownloads,
    ::testing::Values(
        BadDownload{"a package another authority signed", kProductSignatureInvalid, true, false, false, 0, false, kSingle},
        BadDownload{"a digest another authority signed", kProductSignatureInvalid, false, true, false, 0, false, kSingle},
        BadDownload{"an unsigned digest", kProductSignatureInvalid, false, false, true, 0, false, kSingle},
        BadDownload{"a package cut short", kProductInstallFailed, false, false, false, 100, false, kSingle},
        BadDownload{"no package on the server", kProductInstallFailed, false, false, false, 0, true, kSingle},
        BadDownload{"a package of no known kind", kProductInstallFailed, false, false, false, 0, false, 0x12345678}));

// The user's no, nobody to ask, or no room to ask, fetches nothing.
TEST_F(ProductDownloads, WithoutTheUsersYesNothingIsFetched)
{
    ServeGoodTool();
    for (const bool canAsk : {true, false}) {
        player_.canAsk = canAsk;
        player_.yes = false;
        EXPECT_EQ(Download(), std::optional<int32_t>(kProductInstallFailed)) << canAsk;
    }
    // A view too small for the question shows none: nothing is asked.
    player_.canAsk = true;
    player_.yes = true;
    SettingsDialogManager* dialogs = player_.SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    dialogs->viewSize = [](int32_t* width, int32_t* height, double* scale) {
        *width = 200;
        *height = 400;
        *scale = 1;
        return true;
    };
    EXPECT_EQ(Download(), std::optional<int32_t>(kProductInstallFailed));
    EXPECT_EQ(player_.asked, std::vector<std::string>{"Tool"});
    EXPECT_EQ(Requests(), 0u);
    EXPECT_FALSE(fs::exists(Manager().ProductPath("Tool", false)));
}

// A movie's product manager asks for the download; what it installed, `installed` tells.
TEST_F(ProductDownloads, AMoviesProductManagerStartsTheDownload)
{
    ServeGoodTool();
    const std::string make = "        findpropstrict \"orvane.utils\"::ProductManager\n" + kestrel_api_test::Str("Tool") +
                             "        constructprop \"orvane.utils\"::ProductManager, 1\n";
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource("        findpropstrict trace\n" + make +
                                                   "        callproperty download, 0\n        callpropvoid trace, 1\n"
                                                   "        findpropstrict trace\n" + make +
                                                   "        callproperty download, 0\n        callpropvoid trace, 1\n");
    spec.version = 10;
    Play(kestrel_api_test::BuildMovie(spec));
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false"})) << "one download at a time";
    ServeUntil([&] { return player_.CurrentProductDownload() && player_.CurrentProductDownload()->Ended(); });
    EXPECT_EQ(player_.CurrentProductDownload()->Result(), kProductInstalled);
    EXPECT_TRUE(Manager().IsProductInstalled("Tool", false));
}

// What the administrator refuses, and what no address is configured for, is not even asked.
TEST_F(ProductDownloads, TheAdministratorsRefusalsAskNothing)
{
    ServeGoodTool();
    struct Refusal {
        const char* key;
        const char* value;
        const char* product;
    };
    for (const Refusal& r : {Refusal{"DisableProductDownload", "1", "Tool"}, Refusal{"ProductDisabled", "other,tool", "Tool"},
                             Refusal{"ProductDownloadBaseUrl", "[tool]", "Tool"}, Refusal{nullptr, nullptr, "../Tool"},
                             Refusal{nullptr, nullptr, ""}}) {
        PlatformGlobals fresh;
        if (r.key) {
            globals_.productDownloadDisable = fresh.productDownloadDisable;
            globals_.productDisabledList = fresh.productDisabledList;
            globals_.ApplySetting("ProductDownloadBaseUrl", ("[default]" + server.Url("/products")).c_str());
            globals_.ApplySetting(r.key, r.value);
        }
        bool told = false;
        EXPECT_FALSE(player_.StartProductDownload(r.product, [&told](int32_t) { told = true; })) << (r.key ? r.key : r.product);
        EXPECT_FALSE(told);
    }
    EXPECT_TRUE(player_.asked.empty());
    EXPECT_EQ(Requests(), 0u);
    // A section of the product's own goes before "default".
    globals_.productDownloadDisable = false;
    globals_.productDisabledList.clear();
    globals_.ApplySetting("ProductDownloadBaseUrl",
                          ("[default]http://127.0.0.1:1/none[TOOL]" + server.Url("/products")).c_str());
    EXPECT_EQ(Download(), std::optional<int32_t>(kProductInstalled));
}

// The player's reset drops a download that runs: what arrives later is not installed, and
// nobody is told.
TEST_F(ProductDownloads, AResetDropsARunningDownload)
{
    ServeGoodTool();
    server.HoldAfter(20);
    bool told = false;
    ASSERT_TRUE(player_.StartProductDownload("Tool", [&told](int32_t) { told = true; }));
    ASSERT_NE(player_.CurrentProductDownload(), nullptr);
    // The server answers one request at a time: the package's, held.
    ServeUntil([&] { return Requests() == 1; });
    player_.ResetPlayer(false);
    EXPECT_EQ(player_.CurrentProductDownload(), nullptr);
    server.Release();
    for (int i = 0; i < 50; ++i) {
        player_.PumpNetworkMessages(10);
        player_.ProcessURLQueue(false);
    }
    EXPECT_FALSE(told);
    EXPECT_FALSE(fs::exists(Manager().ProductPath("Tool", false)));
    // The next one runs.
    server.HoldAfter(0);
    EXPECT_EQ(Download(), std::optional<int32_t>(kProductInstalled));
}

// One download at a time: a second one while the first runs is refused and never told.
TEST_F(ProductDownloads, OneDownloadAtATime)
{
    ServeGoodTool();
    std::optional<int32_t> result;
    ASSERT_TRUE(player_.StartProductDownload("Tool", [&result](int32_t r) { result = r; }));
    bool second = false;
    EXPECT_FALSE(player_.StartProductDownload("Tool", [&second](int32_t) { second = true; }));
    EXPECT_FALSE(second);
    ServeUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, std::optional<int32_t>(kProductInstalled));
}

// A movie's System.Product download: the path it names is checked first (a bad element answers
// false and starts nothing); one download at a time, installed as the player's own would be.
TEST_F(ProductDownloads, AMovieDownloadsAProductAfterItsPathIsChecked)
{
    ServeGoodTool();
    swftest::ActionAssembler a;
    // trace(new System.Product("Tool").download(...)), the arguments pushed last first.
    auto download = [&a](int32_t count, const std::function<void()>& pushArgs) {
        pushArgs();
        a.Int(count).Str("Tool").Int(1).GetVar("System").Str("Product").Op(avm1::kActionNewMethod);
        a.Str("download").Op(avm1::kActionCallMethod).Trace();
    };
    download(2, [&a] { a.Str("a.b").Str("src"); });
    download(3, [&a] { a.Str("bad/x").Int(1).Op(avm1::kActionInitArray).Str("ok").Str("src"); });
    download(3, [&a] { a.Str("good").Int(1).Op(avm1::kActionInitArray).Str("ok").Str("src"); });
    download(0, [] {});
    Play(Parent(a));
    EXPECT_EQ(traces, (std::vector<std::string>{"false", "false", "true", "false"}));
    ProductDownload* started = player_.CurrentProductDownload();
    ASSERT_NE(started, nullptr);
    ServeUntil([&] { return started->Ended(); });
    EXPECT_TRUE(Manager().IsProductInstalled("Tool", false));
}

}  // namespace product_download_test
