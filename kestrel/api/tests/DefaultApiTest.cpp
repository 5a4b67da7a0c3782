// Movies run in the API of the root movie's SWF version: the class library's names are
// there in every version, and the movie's own classes are found by their names.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

TEST(DefaultApi, TheRootMoviesVersionGivesTheApi) {
    struct Row {
        uint8_t swfVersion;
        int32_t api;
    };
    const Row rows[] = {{9, 0}, {10, 7}, {11, 10}, {12, 12}, {13, 14}, {20, 28}, {42, 72}, {43, 74}, {50, 74}};
    // The document class (found by name in the running API) traces what the class
    // library gives every version.
    const std::string ctor = Trace("        getlex Math\n        getproperty PI\n") +
                             Trace(
                                 "        findpropstrict String\n        getlex Object\n"
                                 "        construct 0\n        callproperty String, 1\n");
    for (const Row& r : rows) {
        MovieSpec spec;
        spec.version = r.swfVersion;
        spec.source = DocumentSource(ctor);
        Movie m(BuildMovie(spec));
        ASSERT_NE(m.host.core(), nullptr);
        EXPECT_EQ(m.host.core()->getDefaultAPI(), r.api) << "SWF " << int(r.swfVersion);
        // The machine's switch for movies after version 9 follows the root movie too.
        EXPECT_EQ(m.host.core()->rootSwfAbove9(), r.swfVersion > 9) << "SWF " << int(r.swfVersion);
        EXPECT_EQ(Joined(m.lines), "3.141592653589793\n[object Object]\n") << "SWF " << int(r.swfVersion);
    }
    EXPECT_EQ(PlayerAvmCore::apiOfMovieVersion(0), 0);
    EXPECT_EQ(PlayerAvmCore::apiOfMovieVersion(8), 0);
}

TEST(DefaultApi, ASetVersionStandsForTheRootMovies) {
    MovieSpec spec;
    spec.version = 10;
    spec.source = DocumentSource(Trace(Str("ran")));
    Movie m(BuildMovie(spec));
    ASSERT_EQ(Joined(m.lines), "ran\n");
    PlayerAvmCore* core = m.host.core();
    core->setApiVersionSetting(12);
    EXPECT_EQ(core->getDefaultAPI(), 12);
    core->setApiVersionSetting(PlayerAvmCore::kApiVersions - 1);  // not set
    EXPECT_EQ(core->getDefaultAPI(), 7);
}

TEST(DefaultApi, EachVersionRunsWithTheCompatibilityRecordOfItsLevel) {
    using namespace kestrel_api::fixes;
    struct Row {
        int32_t level;
        uint64_t hostFlags;
    };
    const Row rows[] = {{0, 0},          {1, 0},
                        {2, 0x3F},       {3, 0x7F},
                        {4, 0x7FFFF},    {5, 0x7FFFFFF},
                        {6, 0x1FFFFFFFF}, {7, 0x1FFFFFFFFF},
                        {8, 0x7FFFFFFFFF}, {9, 0xFFFFFFFFFF},
                        {10, 0x3FFFFFFFFFF}, {11, 0x7FFFFFFFFFF},
                        {12, 0x7FFFFFFFFFF}, {13, 0xFFFFFFFFFFF},
                        {16, 0xFFFFFFFFFFF}, {17, 0x1FFFFFFFFFFF},
                        {28, 0x1FFFFFFFFFFF}, {29, 0x3FFFFFFFFFFF},
                        {34, 0x3FFFFFFFFFFF}};
    for (const Row& r : rows) EXPECT_EQ(hostFlagsForLevel(r.level), r.hostFlags) << r.level;
    const int32_t levels[][2] = {{1, 0}, {9, 0}, {10, 1}, {11, 2}, {20, 11}, {42, 33}, {43, 34}, {60, 34}};
    for (const auto& l : levels) EXPECT_EQ(compatibilityLevel(l[0]), l[1]) << l[0];

    // A movie's record: the machine's flags of its level (and the frame traces its debugger
    // support keeps) with the player's fixes of the level.
    for (const uint8_t version : {9, 10, 13, 43}) {
        MovieSpec spec;
        spec.version = version;
        spec.source = DocumentSource(Trace(Str("ran")));
        Movie m(BuildMovie(spec));
        ASSERT_EQ(Joined(m.lines), "ran\n") << int(version);
        PlayerAvmCore* core = m.host.core();
        const corvex::BugCompatibility* b = core->bugCompatibilityForMovie(core->rootMovie());
        const int32_t level = compatibilityLevel(version);
        EXPECT_EQ(b->version, level) << int(version);
        EXPECT_EQ(b->flags, corvex::BugCompatibility::flagsForVersion(level) |
                                corvex::BugCompatibility::kMethodFrameTraces)
            << int(version);
        EXPECT_EQ(b->hostFlags, hostFlagsForLevel(level)) << int(version);
        EXPECT_EQ(core->bugCompatibilityForMovie(core->rootMovie()), b) << "one record per level";
        EXPECT_EQ(core->bugCompatibilityForMovie(nullptr), core->builtinBugCompatibility());
        EXPECT_EQ(core->builtinBugCompatibility()->hostFlags, hostFlagsForLevel(34));
    }
}
