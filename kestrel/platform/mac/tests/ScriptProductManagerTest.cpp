// orvane.utils.ProductManager in a movie: what it tells of the products of the player's data
// folder, signed by an authority of the case's own, and what it launches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DownloadCallback.h"
#include "gc/FixedMalloc.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/platform/mac/tests/ProductPlayer.h"
#include "kestrel/platform/mac/tests/SignedProducts.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/player/ProductManager.h"

namespace script_product_manager_test {

using namespace product_test;
using kestrel_api_test::Str;

namespace {

// Traces `label` and the product manager's `member` (a property, or a call with its arguments
// already in `arguments`).
std::string TraceMember(const std::string& name, const std::string& member, const std::string& arguments = "",
                        int argumentCount = -1)
{
    // The receiver for trace goes on the stack first and the ProductManager, built with its one
    // name argument, on top of it, so the member's result lands as trace's single argument. Each
    // snippet leaves the stack as it found it, which is what lets a test join many of them into
    // one constructor.
    std::string code = "        findpropstrict trace\n        findpropstrict \"orvane.utils\"::ProductManager\n" +
                       Str(name.c_str()) + "        constructprop \"orvane.utils\"::ProductManager, 1\n";
    // A negative count means a property read. A call without arguments has to pass 0 explicitly,
    // as the launch of "Absent" does; leaving the default would read the method as a property.
    if (argumentCount < 0) return code + "        getproperty " + member + "\n        callpropvoid trace, 1\n";
    return code + arguments + "        callproperty " + member + ", " + std::to_string(argumentCount) +
           "\n        callpropvoid trace, 1\n";
}

// Fixture whose player looks for products under a scratch folder and accepts the signer's
// certificate as root. InstallProduct puts files where that player's own manager would look, and
// Run then plays a movie that asks about them.
class ScriptProductManager : public LoadingPlayerOf<ProductPlayer> {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no case goes on without a
        // usable certificate.
        ASSERT_TRUE(signer.made()) << "the openssl command line could not make a test authority";
        player_.folders.data = scratch / "data";
        player_.options.rootCertificate = signer.Certificate();
    }
    // A plain product that writes its arguments to `out`, with its signed digest.
    void InstallProduct(const std::string& name, const std::string& out, const std::string& shortVersion)
    {
        // Built from the player's own folders and options, so the path written to is the one the
        // movie's lookups resolve to.
        const MacProductManager manager(player_.folders, player_.options);
        const std::string product = manager.ProductPath(name, false);
        product_test::Write(product, ArgumentsScript(out));
        const Bytes fork = ResourceFork({{0x76657273, 2, VersResource(shortVersion)}});
        product_test::Write(product + "_rsrc", fork);
        // The digest is taken over the program's bytes followed by the resource fork's, in that
        // order, although the two are stored as separate files. Changing either one, or the order,
        // after this point leaves a signed digest that no longer matches.
        Bytes all = Read(product);
        all.insert(all.end(), fork.begin(), fork.end());
        product_test::Write(fs::path(product).parent_path() / "digest.s",
                            signer.Sign(Text(DigestDocument({name}, Sha256Base64(all)))));
    }
    void Run(const std::string& ctor)
    {
        kestrel_api_test::MovieSpec spec;
        spec.source = kestrel_api_test::DocumentSource(ctor);
        spec.version = 10;
        Play(kestrel_api_test::BuildMovie(spec));
    }

    // Must stay declared before signer, whose initialiser uses it: members are constructed in
    // declaration order.
    ScratchFolder scratch;
    Signer signer{scratch, "root"};
};

}  // namespace

TEST_F(ScriptProductManager, InstalledProductsTheirVersionsAndLaunching)
{
    InstallProduct("Reader", scratch / "reader.txt", "7.1 r2");
    InstallProduct("pagewell", scratch / "pagewell.txt", "1.0");
    // Ten traces, compared by position with the list below, so a query added here needs its result
    // at the same place there. "running" is asked before the launch, hence false.
    Run(TraceMember("Reader", "installed") + TraceMember("Reader", "installedVersion") +
        TraceMember("Reader", "running") + TraceMember("Absent", "installed") +
        TraceMember("Absent", "installedVersion") + TraceMember("../Reader", "installed") +
        TraceMember("Reader", "launch", Str("-a \\\"b c\\\""), 1) + TraceMember("pagewell", "installed") +
        TraceMember("pagewell", "launch", Str("x"), 1) + TraceMember("Absent", "launch", "", 0));
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "7.1.2.0", "false", "false", "", "false", "true", "true",
                                                "false", "false"}));
    // The launch string reaches the product as two arguments, -a and b c: the quotes keep the
    // space inside the second and are dropped themselves.
    EXPECT_EQ(AwaitFile(scratch / "reader.txt"), "-a\nb c\nend\n");
    // pagewell is installed with a signed digest just like Reader and reports so, yet its launch
    // returns false and its script leaves no output.
    EXPECT_FALSE(fs::exists(scratch / "pagewell.txt"));
}

// The core's manager refuses what its name cannot name, and a player without a desktop side
// has no products.
TEST(CoreProductManager, NamesAndPlayersWithoutProducts)
{
    // With a null platform side the name still counts as valid; it is the queries and actions that
    // answer false, empty or failed.
    ProductManager none(std::unique_ptr<PlatformProductManager>(), "Reader");
    EXPECT_TRUE(none.IsValid());
    EXPECT_FALSE(none.IsInstalled());
    EXPECT_FALSE(none.Launch(nullptr));
    EXPECT_EQ(none.InstalledVersion(), "");
    EXPECT_EQ(none.Install(nullptr, 0), kProductInstallFailed);
    ScratchFolder scratch;
    // A real platform manager is supplied here, so the refusals below come from the name and not
    // from a missing desktop side.
    ProductManager bad(std::make_unique<MacProductManager>(ProductFolders{scratch / "a", scratch / "d"}, CodeSignOptions{}),
                       "a/../b");
    EXPECT_FALSE(bad.IsValid());
    EXPECT_EQ(bad.Install(reinterpret_cast<const uint8_t*>("x"), 1), kProductInstallFailed);
    EXPECT_EQ(bad.SaveDigest(reinterpret_cast<const uint8_t*>("x"), 1), kProductInstallFailed);
    // Neither the refused install nor the refused digest got as far as creating the data folder.
    EXPECT_FALSE(fs::exists(scratch / "d"));
    // The player's own upgrade does not depend on the name.
    std::string installer;
    EXPECT_TRUE(bad.CheckSelfUpgrade("Mac OS 10.6.8", &installer));
    EXPECT_EQ(installer, "install_all_mac_pl_sgn");
}

// A download's callback installs and checks its package through the product manager's steps.
TEST(ProductPackageSteps, TheDownloadCallbackInstallsAndVerifies)
{
    // The heap has to be running before attach allocates from it.
    StartTestHeap();
    ScratchFolder scratch;
    Signer signer(scratch, "root");
    ASSERT_TRUE(signer.made());
    const CodeSignOptions options{signer.Certificate(), false};
    const ProductFolders folders{scratch / "addins", scratch / "data"};
    ProductManager target(std::make_unique<MacProductManager>(folders, options), "Tool");
    const Bytes program = Text("#!/bin/sh\nexit 0\n");
    const Bytes package = signer.Sign(Package(kSingle, program));
    // Copies the package into a FixedMalloc block and hands it to the callback; the test does not
    // free the block itself. A second attach puts another package in place of the first.
    const auto attach = [](DownloadCallback& callback, const Bytes& bytes) {
        auto* data = static_cast<uint8_t*>(corvex::FixedMalloc::allocData(bytes.size(), 0));
        std::copy(bytes.begin(), bytes.end(), data);
        callback.Attach(data, int32_t(bytes.size()));
    };
    std::unique_ptr<DownloadCallback> callback(new DownloadCallback(nullptr));
    attach(*callback, package);
    // The steps are static, shared by all callbacks. Clearing them first makes the next result
    // independent of what ran earlier in the process.
    DownloadCallback::SetPackageSteps(nullptr);
    EXPECT_EQ(callback->Install(&target), DownloadCallback::kNoPackageSteps);
    // The callback made before this call now succeeds with the same package, so the steps are
    // looked up when used, not when the callback is constructed.
    InstallProductPackageSteps(options);
    EXPECT_EQ(callback->Verify(&target), 0);
    EXPECT_EQ(callback->Install(&target), 0);
    EXPECT_EQ(Read(MacProductManager(folders, options).ProductPath("Tool", false)), program);
    // A null target is refused with its own code, 3, even though the attached package is good.
    EXPECT_EQ(callback->Install(nullptr), 3);
    // The same package without a signature. Install returns the same 6 as Verify, so it checks the
    // signature itself and does not depend on the caller having verified first.
    attach(*callback, Package(kSingle, program));
    EXPECT_EQ(callback->Verify(&target), 6);
    EXPECT_EQ(callback->Install(&target), 6);
    DownloadCallback::SetPackageSteps(nullptr);
    // Destroyed by hand before the heap stops; left to the end of the scope, the callback would
    // outlive the heap its package was allocated from.
    callback.reset();
    StopTestHeap();
}

}  // namespace script_product_manager_test
