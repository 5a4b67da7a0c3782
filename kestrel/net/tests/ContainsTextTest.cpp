#include <gtest/gtest.h>

#include <string>

#include "kestrel/net/ContainsText.h"

namespace {

TEST(ContainsTextTest, FindsTheTextOnlyWithinTheBoundedRange) {
    // An AMF0 data message: a string marker, its length, then the call's name.
    const std::string payload = std::string("\x02\x00\x0a", 3) + "onMetaData" + std::string("\x08\x00\x00\x00\x01", 5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    struct Case {
        int32_t length;
        const char* text;
        bool found;
    } cases[] = {
        {int32_t(payload.size()), "onMetaData", true},
        {5, "onMetaData", false},
        {13, "onMetaData", true},   // the text ends exactly at the bound
        {12, "onMetaData", false},  // one byte short
        {int32_t(payload.size()), "onCuePoint", false},
        {int32_t(payload.size()), "", true},
        {0, "", false},
        {-1, "onMetaData", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainsText(bytes, c.length, c.text), c.found) << c.length << " " << c.text;
}

TEST(ContainsTextTest, AZeroByteEndsAMatch) {
    const uint8_t bytes[] = {'o', 'n', 0, 'o', 'n', 'X'};
    EXPECT_FALSE(ContainsText(bytes, 3, "onX"));
    EXPECT_TRUE(ContainsText(bytes, 6, "onX"));
}

}  // namespace
