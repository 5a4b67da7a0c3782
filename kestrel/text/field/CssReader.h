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

// How strictly each script language's sheet reads a text.
struct CssReading {
    // Comments may stand between declarations (ActionScript 1 and 2 movies of version 8 on).
    bool commentsInBlocks = false;
    // The ActionScript 3 reading: selectors lower-cased; a text ending after a selector's ","
    // reads; a block's whitespace is passed over without comments, and a text ending in it,
    // or a "}" after it (it starts a property name), does not read.
    bool as3 = false;
};

// The rules of `text`, in order; nullopt for a text that does not read as CSS. A text that
// ends inside a block keeps what was read.
std::optional<std::vector<CssRule>> ReadCss(const std::string& text, CssReading reading);

// A font-family value as a font list: generic names by the player's device fonts.
std::string CssFontFamily(const std::string& text);

// '#' and exactly six hexadecimal digits.
bool CssColor(const std::string& text, uint32_t* rgb);

// The ActionScript 3 reading of a colour: '#', up to six hexadecimal digits, then only
// whitespace; 0 for anything else.
uint32_t CssColorValue(const std::string& text);
