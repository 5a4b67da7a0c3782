// Texts shortened from the front to a width, the cut moved on to just after a separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/platform/mac/ElideFront.h"

namespace {

// One unit a character.
class CharacterCount : public TextWidthMeasurer {
public:
    int32_t MeasureWidth(const char* utf8) const override {
        int32_t n = 0;
        for (const char* p = utf8; *p; ++p)
            n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        return n;
    }
};

TEST(ElideFront, TheEndIsKeptFromASeparatorOn)
{
    struct Case {
        const char* text;
        char separator;
        int32_t width; // five of it stay free
        const char* expected;
    } cases[] = {
        {"media.example.org", '.', 22, "media.example.org"},      // fits
        {"a.media.example.org", '.', 22, "...example.org"},       // the cut in a label moves on
        {"a.media.example.org", '.', 19, "...example.org"},       // the cut right after a dot
        {"a.media.example.org", '.', 14, "...org"},
        {"a.media.example.org", '.', 3, "..."},                   // nothing fits
        {"abcdefghij", '.', 10, "...ij"},                         // no separator after the cut
        {"xyz\xC3\xA9\xC3\xA9", '.', 9, "...\xC3\xA9"},           // a character is dropped whole
        {"a/b/c/d/efgh", '/', 12, "...efgh"},
    };
    const CharacterCount measure;
    for (const Case& c : cases) {
        std::optional<std::string> out = ElideFront(measure, c.text, c.separator, c.width);
        ASSERT_TRUE(out) << c.text;
        EXPECT_EQ(*out, c.expected) << c.text << " in " << c.width;
    }
    EXPECT_FALSE(ElideFront(measure, nullptr, '.', 100));
}

// Answers every text with one width and counts what it was asked.
class FixedWidth : public TextWidthMeasurer {
public:
    explicit FixedWidth(int32_t width) : width_(width) {}
    int32_t MeasureWidth(const char* utf8) const override {
        asked.push_back(utf8);
        return width_;
    }
    mutable std::vector<std::string> asked;

private:
    int32_t width_;
};

TEST(TextWidthMeasurer, TheWidthOfPIsMeasuredOnceForTheProcessUnlessItCameOutZero) {
    TextWidthMeasurer::ForgetCharWidth();
    const FixedWidth nothing(0);
    EXPECT_EQ(nothing.CharWidth(), 0u);
    EXPECT_EQ(nothing.CharWidth(), 0u);
    EXPECT_EQ(nothing.asked, (std::vector<std::string>{"p", "p"}));
    const FixedWidth seven(7), nine(9);
    EXPECT_EQ(seven.CharWidth(), 7u);
    EXPECT_EQ(seven.CharWidth(), 7u);
    EXPECT_EQ(seven.asked, (std::vector<std::string>{"p"}));
    // Kept for the process, whichever measurer asks.
    EXPECT_EQ(nine.CharWidth(), 7u);
    EXPECT_TRUE(nine.asked.empty());
    TextWidthMeasurer::ForgetCharWidth();
}

} // namespace
