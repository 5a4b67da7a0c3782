#pragma once
// The CSS text of script style sheets, read once for both script languages: rules of selector
// names and declarations (names camel-cased, values as written), and the value forms that
// turn into text formats.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CssRule {
    std::vector<std::string> selectors;
    // (camelCase name, value) in the order written.
    std::vector<std::pair<std::string, std::string>> declarations;
};

// The rules of `text`, in order; nullopt for a text that does not read as CSS. A text that
// ends inside a block keeps what was read. `commentsInBlocks` lets comments stand between
// declarations (newer movies).
std::optional<std::vector<CssRule>> ReadCss(const std::string& text, bool commentsInBlocks);

// A font-family value as a font list: generic names by the player's device fonts.
std::string CssFontFamily(const std::string& text);

// '#' and exactly six hexadecimal digits.
bool CssColor(const std::string& text, uint32_t* rgb);
