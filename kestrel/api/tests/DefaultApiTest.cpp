// Movies run in the API of the root movie's SWF version: the class library's names are
// there in every version, and the movie's own classes are found by their names.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/PlayerAvmCore.h"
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
