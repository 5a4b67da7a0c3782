// A movie of the tests whose document class runs given script text, played for its trace.
#pragma once

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

namespace kestrel_api_test {

// The trace of the first frame of a movie whose document class runs `ctor`, with `members`.
inline std::vector<std::string> Play(const std::string& ctor, const std::string& members = "",
                                     uint8_t version = MovieSpec{}.version) {
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(ctor, members);
    Movie m(BuildMovie(spec));
    return m.lines;
}

// The movie itself, for tests that look at its frames too.
inline std::vector<uint8_t> DocumentSwf(const std::string& ctor) {
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}

}  // namespace kestrel_api_test
