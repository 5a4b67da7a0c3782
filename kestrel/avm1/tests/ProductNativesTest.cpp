// System.Product in a movie: what it tells of a product of the desktop's side the player gives,
// what it launches, and the checks of the names of a download path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlatformProductManager.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1test;

// A desktop with one product, "reader1" at version 2.5, not running; it notes each launch.
class OneProduct : public PlatformProductManager {
public:
    // The list is borrowed, not owned, so it has to outlive this object.
    explicit OneProduct(std::vector<std::string>* launches) : launches_(launches) {}
    // A name of its own keeps the two questions apart: "running1" runs but is not installed,
    // "reader1" is installed but does not run, so an answer taken from the wrong query shows.
    bool IsProductRunning(const std::string& name) override { return name == "running1"; }
    bool IsProductInstalled(const std::string& name, bool) override { return name == "reader1"; }
    std::string GetInstalledProductVersion(const std::string& name, bool) override {
        return name == "reader1" ? "2.5" : "";
    }
    bool LaunchProduct(const std::string& name, const char* parameters, bool) override {
        // The note is made before the answer, so a launch that is refused is listed too. Null
        // parameters become "(none)", which tells a launch without an argument from one with text:
        // "reader1 (none)" against "reader1 -a b".
        launches_->push_back(name + (parameters ? std::string(" ") + parameters : std::string(" (none)")));
        return name == "reader1";
    }
    int32_t InstallProduct(const std::string&, const uint8_t*, size_t, bool) override { return kProductInstallFailed; }
    int32_t SaveProductDigest(const std::string&, const uint8_t*, size_t) override { return kProductInstallFailed; }
    bool CheckSelfUpgrade(const std::string&, std::string*) override { return false; }
    std::string GetSelfUpgradeVersionURL() override { return ""; }

private:
    std::vector<std::string>* launches_;
};

// Keeps the launch list in the player rather than in the product manager, whose ownership goes to
// the caller, so a test can still read it here.
class ProductPlayer : public HeadlessPlayer {
public:
    ProductPlayer(PlatformGlobals* globals, corvex::GC* gc) : HeadlessPlayer(globals, gc) {}
    std::unique_ptr<PlatformProductManager> CreatePlatformProductManager() override {
        return std::make_unique<OneProduct>(&launches);
    }
    std::vector<std::string> launches;
};

// One frame that stops at once and prints nothing: the scripts under test are run on its timeline
// afterwards.
std::vector<uint8_t> StillMovie() {
    swftest::SwfBuilder swf(8);
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

// Gives the code of a `new` expression, not an object: each place it is used in a script
// constructs a fresh product.
Code Product(const char* name) { return New("System.Product", {S(name)}); }

TEST(ProductNatives, WhatAProductTellsAndLaunches) {
    MoviePlayer<> p(StillMovie());
    PlatformGlobals globals;
    // The player is built on the heap of the movie's interpreter, so `p` must be declared first
    // and be destroyed last.
    ProductPlayer player(&globals, p.runner.Interp().Heap());
    p.runner.Loads()->streamPlayer = &player;
    struct Run {
        const char* name;
        Code script;
        const char* expect;
    };
    // The runs share one player, so their launches add up in this order. The number 3 given to
    // launch reaches the desktop as the text "3". The functions from ASnative are called without
    // an object and take the product's name as their argument.
    const std::vector<Run> runs = {
        {"installed", Seq({Out(Call(Product("reader1"), "isInstalled")), Out(Call(Product("other1"), "isInstalled"))}),
         "true\nfalse\n"},
        {"running", Seq({Out(Call(Product("running1"), "isRunning")), Out(Call(Product("reader1"), "isRunning"))}),
         "true\nfalse\n"},
        {"version",
         Seq({Out(Call(Product("reader1"), "installedVersion")), Out(Call(Product("other1"), "installedVersion"))}),
         "2.5\n\n"},
        {"launch",
         Seq({Out(Call(Product("reader1"), "launch")), Out(Call(Product("reader1"), "launch", {S("-a b")})),
              Out(Call(Product("other1"), "launch", {I(3)}))}),
         "true\ntrue\nfalse\n"},
        // A name that is no product's asks the desktop nothing.
        {"not a product's name",
         Seq({Out(Call(Product("../reader1"), "isInstalled")), Out(Call(Product("../reader1"), "launch"))}),
         "false\nfalse\n"},
        {"the table's procedures take the name",
         Seq({Out(Global("ASnative", {I(2201), I(1)})), Let("f", Global("ASnative", {I(2201), I(1)})),
              Out(Global("f", {S("reader1")})), Let("v", Global("ASnative", {I(2201), I(4)})),
              Out(Global("v", {S("reader1")}))}),
         "[type Function]\ntrue\n2.5\n"},
    };
    for (const Run& r : runs) EXPECT_EQ(RunOnMainTimeline(p, r.script, 8), r.expect) << r.name;
    // Four launch calls leave three notes: "other1" is noted though its launch answers false,
    // while "../reader1" is missing because its name was turned down before the desktop was asked.
    EXPECT_EQ(player.launches, (std::vector<std::string>{"reader1 (none)", "reader1 -a b", "other1 3"}));
    // `player` is destroyed before `p`, so the raw pointer is taken back first. The checks above
    // are EXPECTs, which do not return early; an ASSERT that failed there would skip this line.
    p.runner.Loads()->streamPlayer = nullptr;
}

TEST(ProductNatives, TheObjectAndItsChecks) {
    // Reads the script variable `p` when the script runs, so a case that uses it has to set `p`
    // first.
    const Code product = Var("p");
    // In the long path case, element 0 is a getter that prints "read" and the length is set to
    // 0x10001, that is 65537. The expected output is "false" alone, which proves that the length
    // is checked before an element is fetched.
    RunCases({
        // Without a player's desktop there are no products.
        {"no desktop", 8,
         Seq({Out(Call(Product("reader1"), "isInstalled")), Out(Call(Product("reader1"), "launch")),
              Out(Call(Product("reader1"), "installedVersion"))}),
         "false\nfalse\n\n"},
        {"the name is fixed and hidden", 8,
         Seq({Let("p", Product("reader1")), Put(product, S("name"), S("other")), Out(Get(product, S("name"))),
              Out(Call(product, "isPropertyEnumerable", {S("name")}))}),
         "reader1\nfalse\n"},
        {"path names", 8,
         Seq({Out(Call(Product("x"), "validate", {S("abc_XYZ-09")})), Out(Call(Product("x"), "validate", {S("a/b")})),
              Out(Call(Product("x"), "validate", {S("a.b")})), Out(Call(Product("x"), "validate", {S("")}))}),
         "true\nfalse\nfalse\ntrue\n"},
        // The folders are not read at all when there are more than any path has.
        {"a path longer than any folder tree", 8,
         Seq({Let("a", Arr({})),
              Do(Call(Var("a"), "addProperty", {S("0"), Fn({}, Seq({Out(S("read")), Return(S("f"))})), N})),
              Put(Var("a"), S("length"), I(0x10001)),
              Out(Call(Product("x"), "download", {S("source"), S("name"), Var("a")}))}),
         "false\n"},
        {"a class for version 8", 8, Out(TypeOf(Get(Var("System"), S("Product")))), "function\n"},
    });
}

}  // namespace
