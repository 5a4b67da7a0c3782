// The fixture of the script text-engine tests, and the traces of a document class's constructor.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/text/render/TextEngineService.h"

namespace kestrel_api_test {

// Each case leaves the process without the font engine's service, whose device fonts the leak
// checker would otherwise count (the player's globals release it when they go).
class TextEngineCase : public testing::Test {
protected:
    void TearDown() override { TextEngineService::Release(); }
};

inline std::vector<std::string> TracesOf(const std::string& ctor)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    Movie m(BuildMovie(spec));
    return m.lines;
}

}  // namespace kestrel_api_test
