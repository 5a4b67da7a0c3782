// The parameters a movie's LoaderInfo gives: the query of the movie's URL and the variables
// the player was given for its root movie, as strings, in a new object at each read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// Traces "a|b|c" of loaderInfo.parameters, then the `a` of a second read after the first
// object's `a` was changed.
std::vector<uint8_t> ParametersMovie() {
    MovieSpec spec;
    spec.source = DocumentSource(
        "        getlocal0\n        getproperty loaderInfo\n        getproperty parameters\n"
        "        coerce_a\n        setlocal1\n"
        "        findpropstrict trace\n"
        "        getlocal1\n        getproperty a\n        pushstring \"|\"\n        add\n"
        "        getlocal1\n        getproperty b\n        add\n        pushstring \"|\"\n        add\n"
        "        getlocal1\n        getproperty c\n        add\n"
        "        callpropvoid trace, 1\n"
        "        getlocal1\n        pushstring \"changed\"\n        setproperty a\n"
        "        findpropstrict trace\n"
        "        getlocal0\n        getproperty loaderInfo\n        getproperty parameters\n        getproperty a\n"
        "        callpropvoid trace, 1\n");
    return BuildMovie(spec);
}

TEST(LoaderParameters, TheRootHasItsQueryAndThePlayersVariables) {
    TestHeap();
    struct Case {
        const char* url;
        const char* pageVariables;
        std::vector<std::string> traced;
    } cases[] = {
        {"http://a.example/m.swf?a=1&b=two%20words#c=no", "", {"1|two words|undefined", "1"}},
        // The player's variables come after the query: a name in both takes the player's value.
        {"http://a.example/m.swf?a=query&b=q", "c=%C3%A9&a=page", {"page|q|\xC3\xA9", "page"}},
        {"http://a.example/m.swf", "", {"undefined|undefined|undefined", "undefined"}},
    };
    for (const Case& c : cases) {
        Movie m;
        m.movie.url = c.url;
        m.host.pageVariables = c.pageVariables;
        m.Load(ParametersMovie());
        EXPECT_EQ(m.lines, c.traced) << c.url << Joined(m.lines);
    }
}

}  // namespace
