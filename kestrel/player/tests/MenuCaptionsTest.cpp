// The captions a movie's own context-menu items may have: trimmed, cut at 100 characters, not
// repeated, and never reading as one of the player's own items or naming the player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/player/MenuCaptions.h"
#include "kestrel/player/PlayerUIStrings.h"

namespace {

// The captions shown for `given`, in order, each checked after the ones before it.
std::vector<std::string> Shown(const std::vector<std::string>& given, int32_t version, bool strip = true,
                               int32_t row = 0) {
    MenuCaptionRules rules(version, row, strip);
    std::vector<std::string> out;
    for (const std::string& caption : given) {
        std::string compared;
        const std::string shown = rules.Check(caption, &compared);
        if (shown.empty()) continue;
        rules.Remember(compared);
        out.push_back(shown);
    }
    return out;
}

TEST(MenuCaptions, CaptionsAreTrimmedCutAndNotRepeated) {
    EXPECT_EQ(Shown({"  Hello  ", "Hello", "hello"}, 10), (std::vector<std::string>{"Hello", "hello"}));
    EXPECT_EQ(Shown({std::string(150, 'x')}, 10), std::vector<std::string>{std::string(100, 'x')});
    // Characters, not bytes: 150 e-acutes keep 100 of them.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(Shown({accents}, 10), std::vector<std::string>{accents.substr(0, 200)});
    EXPECT_EQ(Shown({"", " \t\x7f ", "&", "&&"}, 10), std::vector<std::string>{});
    // Accelerator marks: shown without them when stripped, kept otherwise; a repeat is judged
    // without them.
    EXPECT_EQ(Shown({"&Go", "G&o"}, 10, true), std::vector<std::string>{"Go"});
    EXPECT_EQ(Shown({"&Go", "G&o"}, 10, false), std::vector<std::string>{"&Go"});
}

TEST(MenuCaptions, ThePlayersOwnItemsAndNamesAreReserved) {
    struct Case {
        const char* caption;
        int32_t version;
        bool shown;
    } cases[] = {
        {"Zoom In", 10, false},        {"zoom in", 10, false},       {"Zoom In...", 10, false},
        {"Settings...", 10, false},    {"Print...", 9, false},       {"Print.", 11, false},
        {"Zoom", 10, true},            {"Zoom", 11, false},          {"Zoom", 0, false},
        {"Print.x", 10, true},         {"Print.x", 11, false},       {"Settings.a", 11, false},
        {"My Settings page", 6, false}, {"orvane tools", 8, false},   {"About the KESTREL PLAYER", 8, false},
        {"Tallowick", 8, false},       {"Zoomed out view", 11, true}, {"Full Screen", 10, true},
        {"High", 10, true},            {"Reload Movie", 10, true},   {"Open in new tab", 10, true},
        {"Hello", 11, true},           {"Copy link location", 8, false}, {"Copy", 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + " version " + std::to_string(c.version));
        EXPECT_EQ(Shown({c.caption}, c.version).size(), c.shown ? 1u : 0u);
    }
}

// Captions are judged in the user's language and in English.
TEST(MenuCaptions, TheUsersLanguageAndEnglishAreBothReserved) {
    const int32_t german = PlayerUILanguageRow("de");
    const char* zoomIn = PlayerUIText(4000, german);
    ASSERT_NE(zoomIn, nullptr);
    if (std::string(zoomIn) != "Zoom In") {
        EXPECT_TRUE(IsReservedMenuCaption(zoomIn, 10, german));
        EXPECT_FALSE(IsReservedMenuCaption(zoomIn, 10, 0));
    }
    EXPECT_TRUE(IsReservedMenuCaption("Zoom In", 10, german));
}

}  // namespace
