// A sandbox of its own for a movie of the tests, as if loaded from a server, and a privacy
// answer that keeps whom it was asked for: what the movie's code asks for can then be told
// from what the player asks for itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace kestrel_api_test {

struct MovieSandbox {
    explicit MovieSandbox(ScriptPlayer* movie, const char* url = "http://a.example/doc.swf", int32_t version = 10)
    {
        table.Init(&config, &state);
        UrlResolution where;
        where.Set(url);
        movie->securityContext = table.CreateContext(where, version, true, SecurityContextTable::kLoadNormal, movie);
    }
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
};

// A privacy answer (a camera's or a microphone's) that also keeps whom it was asked for.
struct RecordedAskers {
    using Answer = std::function<bool(bool prompt, const SecurityContext* asker)>;
    Answer Wrap(Answer answer)
    {
        return [this, answer](bool prompt, const SecurityContext* asker) {
            askers.push_back(asker);
            return answer(prompt, asker);
        };
    }
    // Asked at least once, and only ever for `expected`.
    void ExpectOnly(const SecurityContext* expected) const
    {
        ASSERT_NE(expected, nullptr);
        ASSERT_FALSE(askers.empty());
        for (const SecurityContext* asker : askers)
            EXPECT_EQ(asker, expected);
    }
    std::vector<const SecurityContext*> askers;
};

} // namespace kestrel_api_test
