// AssetCache and RemoteLSOUsage, the two services of the player's own settings movies: they
// act for code of the privileged system context only, and answer undefined to any other.
#include <gtest/gtest.h>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"

namespace {

using namespace avm1test;

TEST(SettingsServiceNatives, OnlyTheSettingsMoviesReachTheLibraryCacheAndThePageQuestion)
{
    struct Case {
        bool system;
        int32_t pageStatus;
        const char* out;
        int32_t purges;
    };
    const Case cases[] = {
        {true, 0, "function,function\n4096\nundefined\ntrue\n", 1},
        {true, 1, "function,function\n4096\nundefined\nfalse\n", 1},
        {false, 0, "function,function\nundefined\nundefined\nundefined\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << " page status " << c.pageStatus);
        TestSecurityContexts contexts;
        const Code script =
            Seq({Out(Op2(Op2(TypeOf(Var("AssetCache")), S(","), kActionAdd2), TypeOf(Var("RemoteLSOUsage")),
                         kActionAdd2)),
                 Out(Call(Var("AssetCache"), "getDiskUsage")), Out(Call(Var("AssetCache"), "purge")),
                 Out(Call(Var("RemoteLSOUsage"), "getURLPageSupport"))});
        MoviePlayer<> p(ScriptMovie(8, script, 1));
        p.movie->securityContext = c.system ? contexts.table.GetSystemContext() : contexts.Remote("g.example");
        avm1::Interpreter& in = p.runner.Interp();
        in.securityState = &contexts.state;
        int32_t purges = 0;
        in.signedLibraryDiskUsage = [] { return 4096.0; };
        in.purgeSignedLibraries = [&] { ++purges; };
        in.pageURLStatus = [&] { return c.pageStatus; };
        p.Frames(1);
        EXPECT_EQ(p.out, c.out);
        EXPECT_EQ(purges, c.purges);
    }
}

// The table hands out the same services by their numbers, and the members stay out of a
// for-in walk. Each look makes a function of its own (the services are entries of their
// classes), which answers as the member does.
TEST(SettingsServiceNatives, TheNativeTableNumbersAndHiddenMembers)
{
    TestSecurityContexts contexts;
    const Code diskUsage = Global("ASnative", {I(2401), I(207)});
    const Code pageSupport = Global("ASnative", {I(2198), I(101)});
    const Code script = Seq({Out(Op2(diskUsage, diskUsage, kActionStrictEquals)),
                             Out(Call(diskUsage, "call", {Var("AssetCache")})),
                             Out(Call(Get(Var("AssetCache"), S("getDiskUsage")), "call", {Var("AssetCache")})),
                             Out(Call(pageSupport, "call", {Var("RemoteLSOUsage")})),
                             Out(Call(Get(Var("RemoteLSOUsage"), S("getURLPageSupport")), "call", {Var("RemoteLSOUsage")})),
                             Let("names", S("")),
                             Code([](ActionAssembler& a) {
                                 a.GetVar("AssetCache").Op(kActionEnumerate2).Label("n").StoreRegister(0).Null()
                                     .Op(kActionEquals2).If("e").GetVar("names").Reg(0).Op(kActionAdd2);
                                 a.Str("names").Op(kActionStackSwap).Op(kActionSetVariable).Jump("n").Label("e");
                             }),
                             Out(Var("names"))});
    MoviePlayer<> p(ScriptMovie(8, script, 1));
    p.movie->securityContext = contexts.table.GetSystemContext();
    avm1::Interpreter& in = p.runner.Interp();
    in.securityState = &contexts.state;
    in.signedLibraryDiskUsage = [] { return 512.0; };
    in.pageURLStatus = [] { return 0; };
    p.Frames(1);
    EXPECT_EQ(p.out, "false\n512\n512\ntrue\ntrue\n\n");
}

} // namespace
