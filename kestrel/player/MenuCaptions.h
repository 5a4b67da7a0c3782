#pragma once
// The captions a movie may give the items of its own context menu: trimmed and cut to 100
// characters, never a second time, never one that reads as an item of the player's own (in the
// user's language or in English) or that names the player or its maker.
#include <cstdint>
#include <string>
#include <vector>

// At most this many of a movie's items are offered, the hidden ones among them.
constexpr int32_t kMaxMenuCustomItems = 15;

class MenuCaptionRules {
public:
    // `swfVersion` is the running movie's (0 without one, which counts as current);
    // `languageRow` the row of the user's language (PlayerUILanguageRow). With
    // `stripAccelerators` the accepted captions are shown without their "&" marks.
    MenuCaptionRules(int32_t swfVersion, int32_t languageRow, bool stripAccelerators)
        : version_(swfVersion), row_(languageRow), strip_(stripAccelerators) {}
    // The caption (UTF-8) as the item shows it, or "" when the item is left out; `*compared`
    // gets the form that a later caption may not repeat once it is remembered.
    std::string Check(const std::string& caption, std::string* compared) const;
    void Remember(std::string compared) { accepted_.push_back(std::move(compared)); }

private:
    int32_t version_;
    int32_t row_;
    bool strip_;
    std::vector<std::string> accepted_;  // their forms without "&"
};

// Whether a caption without its "&" marks reads as one of the player's own items.
bool IsReservedMenuCaption(const std::string& caption, int32_t swfVersion, int32_t languageRow);
