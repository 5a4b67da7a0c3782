// The settings domain as a script string: the context's domain by its exact-settings choice,
// an empty string for a URL that gives none.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/SettingsDomainValue.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"

namespace {

using namespace avm1;

// Each test gets a fresh interpreter and its own table of security contexts. The test passes a
// context, or null, to GetSettingsDomainValue and reads the atom it fills back through the same
// interpreter.
class SettingsDomainValue : public ::testing::Test {
protected:
    Interpreter in{[](const std::string&) {}};
    // Built from the heap of `in`, so it must stay declared after it; members are destroyed in
    // reverse, which ends the entry first.
    Interpreter::Entry entry{in.Heap()};
    TestSecurityContexts contexts;
};

TEST_F(SettingsDomainValue, TheValueIsAStringOfTheDomain)
{
    struct Case {
        const char* host;
        int32_t movieVersion;
        bool exactSettings;
        const char* domain;
    };
    const Case cases[] = {
        {"www.example.org", 9, true, "www.example.org"},
        {"www.example.org", 9, false, "example.org"},
        {"media.example.org", 5, false, "example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.movieVersion));
        auto context = contexts.Remote(c.host);
        context->SetExactSettings(c.exactSettings);
        ScriptAtom out;
        GetSettingsDomainValue(c.movieVersion, context.get(), out);
        ASSERT_TRUE(out.IsString());
        EXPECT_EQ(in.ToUtf8(out), c.domain);
    }
    // A new atom is undefined, so the string check shows that the call filled it, which the empty
    // text alone might not.
    ScriptAtom none;
    GetSettingsDomainValue(9, nullptr, none);
    ASSERT_TRUE(none.IsString());
    EXPECT_EQ(in.ToUtf8(none), "");
}

}  // namespace
