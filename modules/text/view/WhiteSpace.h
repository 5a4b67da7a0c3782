#pragma once
// How a paragraph's source text becomes laid-out text: the white-space class of what was
// appended last, the class that follows a text node, and the collapsing of a run of spaces,
// tabs, line feeds and direction controls between two words.
#include <cstdint>
#include <string>

namespace textview {

class StyleNode;

enum WhiteSpaceClass : uint32_t {
    kWhiteOrdinary = 0,
    kWhiteSpaceOrTab = 1,
    kWhiteLineBreak = 2,  // a line-break node
    kWhiteLineFeed = 3,
    kWhiteZeroWidthSpace = 4,
    kWhiteEastAsian = 5,  // an upright East Asian character
    kWhiteEdge = 6,       // the start or end of the paragraph
};

// Style white-space modes: 1 keeps everything, 0 collapses everything, any other value
// collapses spaces and tabs but keeps line feeds.
constexpr uint32_t kPreserveWhiteSpace = 1;
constexpr uint32_t kCollapseWhiteSpace = 0;

bool IsDirectionControl(char32_t c);
bool IsSpaceOrTab(char32_t c);
// The class of a character that is not a space or tab: line feed, zero width space, upright
// East Asian (not Hangul), else ordinary.
uint32_t CharacterWhiteSpaceClass(char32_t c);

// The class the text after a text node begins with, looking through its following siblings.
uint32_t NextWhiteSpaceClass(const StyleNode& textNode);

// The text a run of white space between classes before and after leaves; lineFeedMode keeps
// its line feeds.
std::u32string CollapseWhiteSpace(const std::u32string& run, uint32_t before, uint32_t after, bool lineFeedMode);

}  // namespace textview
