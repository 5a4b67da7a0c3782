#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "core/KestrelString.h"
#include "core/tests/CoreHeapFixture.h"
#include "core/TextEncoding.h"
#include "kestrel/swf/UrlVariables.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string CodePage(const char* bytes)
{
    char* converted = SystemCodePageToUTF8Dup(bytes, 6, true);
    std::string out = converted ? converted : "";
    StrFree(converted);
    return out;
}

TEST(UrlVariables, DecodeAsTheirMovieVersionAsks)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t version;
        Pairs pairs;
    };
    const std::vector<Case> cases = {
        {"pairs in order", "a=1&b=2", 9, {{"a", "1"}, {"b", "2"}}},
        {"no '=': empty text; no name: nothing", "a&=x&b=", 9, {{"a", ""}, {"b", ""}}},
        {"plus is a space", "a=x+y", 9, {{"a", "x y"}}},
        {"an escape", "a=%41", 9, {{"a", "A"}}},
        {"a digit then the end: dropped", "a=%4", 9, {{"a", ""}}},
        {"a percent at the end: dropped", "a=b%", 9, {{"a", "b"}}},
        {"no digit: dropped with the percent", "a=%G1", 9, {{"a", "1"}}},
        {"a digit, then none: dropped with both", "a=%4G1", 9, {{"a", "1"}}},
        {"version 9 keeps an escaped NUL as text", "a=%00", 9, {{"a", "%00"}}},
        {"version 8 takes it as a byte", "a=%00", 8, {{"a", std::string(1, '\0')}}},
        {"UTF-8 sequences pass whole", "a=\xC3\xA9&b=%C3%A9", 9, {{"a", "\xC3\xA9"}, {"b", "\xC3\xA9"}}},
        {"below version 6 bytes are Latin-1", "a=%E9", 5, {{"a", "\xC3\xA9"}}},
    };
    for (const Case& c : cases) {
        VariablesDecoding how;
        how.version = c.version;
        EXPECT_EQ(c.pairs, DecodeUrlVariables(c.text, how)) << c.name;
    }
}

TEST(UrlVariables, HashEndsTheTextWhenAsked)
{
    VariablesDecoding how;
    EXPECT_EQ((Pairs{{"a", "1#b=2"}}), DecodeUrlVariables("a=1#b=2", how));
    how.stopAtHash = true;
    EXPECT_EQ((Pairs{{"a", "1"}}), DecodeUrlVariables("a=1#b=2", how));
    EXPECT_EQ((Pairs{}), DecodeUrlVariables("#a=1", how));
}

// Code-page text is converted in the player's heap.
class UrlVariablesCodePage : public CoreHeapFixture {};

TEST_F(UrlVariablesCodePage, SwitchInTheTextConvertsNonAsciiValues)
{
    VariablesDecoding how;
    how.version = 6;
    EXPECT_EQ((Pairs{{"v", "\xE9"}}), DecodeUrlVariables("v=%E9", how));
    // The switch may stand anywhere, after the pairs it applies to as well, in any case.
    const Pairs switched = DecodeUrlVariables("v=%E9&USECODEPAGE=TRUE", how);
    ASSERT_EQ(2u, switched.size());
    EXPECT_EQ(CodePage("\xE9"), switched[0].second);
    EXPECT_EQ("TRUE", switched[1].second);
    // Searched for only in a text with an escape, when the caller says so.
    how.scanOnlyWithPercent = true;
    const std::string raw = "v=\xA9&useCodepage=true";
    EXPECT_EQ("\xA9", DecodeUrlVariables(raw, how)[0].second);
    how.scanOnlyWithPercent = false;
    EXPECT_EQ(CodePage("\xA9"), DecodeUrlVariables(raw, how)[0].second);
    // Off again for other text.
    EXPECT_EQ("\xE9", DecodeUrlVariables("v=%E9&useCodepage=false", how)[0].second);
}

TEST_F(UrlVariablesCodePage, ARawNulEndsTheText)
{
    VariablesDecoding how;
    how.version = 6;
    // Loaded bytes may hold a NUL: neither the pairs nor the switch after it count.
    EXPECT_EQ((Pairs{{"v", "\xE9"}}), DecodeUrlVariables(std::string("v=%E9\0&useCodepage=true", 23), how));
    how.scanOnlyWithPercent = true;
    EXPECT_EQ((Pairs{{"v", "\xA9"}, {"useCodepage", "true"}}),
              DecodeUrlVariables(std::string("v=\xA9&useCodepage=true\0%", 22), how));
}

TEST_F(UrlVariablesCodePage, EscapedNulKeepsTheCodePageTextAfterIt)
{
    VariablesDecoding how;
    how.version = 6;
    const std::string nul(1, '\0');
    // The name would otherwise end at the NUL and come out empty, the value lose its text.
    const Pairs pairs = DecodeUrlVariables("%00E\x96=a%00b\xE9&useCodepage=true", how);
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ(nul + "E" + CodePage("\x96"), pairs[0].first);
    EXPECT_EQ("a" + nul + "b" + CodePage("\xE9"), pairs[0].second);
    // From version 9 the escape stays text.
    how.version = 9;
    EXPECT_EQ("%00E" + CodePage("\x96"), DecodeUrlVariables("%00E\x96=1&useCodepage=true", how)[0].first);
}

// Sets a variable of the environment for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST_F(UrlVariablesCodePage, NameTheCodePageCannotReadIsPassedOver)
{
    // Bytes that are no Shift-JIS text convert to nothing in a Japanese system's code page.
    const ScopedEnv japanese("LC_ALL", "ja_JP");
    ASSERT_EQ("", CodePage("\xFF"));
    VariablesDecoding how;
    how.version = 6;
    EXPECT_EQ((Pairs{{"a", "2"}, {"useCodepage", "true"}}), DecodeUrlVariables("\xFF=1&a=2&useCodepage=true", how));
}

TEST_F(UrlVariablesCodePage, EscapedRunsAsCodePageBytes)
{
    VariablesDecoding how;
    how.version = 8;
    how.escapedRunsAreCodepage = true;
    EXPECT_EQ((Pairs{{"v", "x" + CodePage("\xE9\xE8") + "y"}}), DecodeUrlVariables("v=x%E9%E8y", how));
    // A malformed escape takes what its run held so far.
    EXPECT_EQ((Pairs{{"v", "1z"}}), DecodeUrlVariables("v=%E9%G1z", how));
    // ASCII escapes are the same in any code page.
    EXPECT_EQ((Pairs{{"v", "AB"}}), DecodeUrlVariables("v=%41%42", how));
}

} // namespace
