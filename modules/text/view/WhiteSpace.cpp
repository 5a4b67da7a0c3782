#include "modules/text/view/WhiteSpace.h"

#include <cstddef>
#include <vector>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kZeroWidthSpace = 0x200B;

// A code point of a run being collapsed, or a removed one.
struct Slot {
    char32_t c;
    bool removed;
};

// Removes the spaces and tabs from i on in direction step, looking through direction controls.
void RemoveBlanks(std::vector<Slot>& v, std::ptrdiff_t i, std::ptrdiff_t step) {
    for (; i >= 0 && i < std::ptrdiff_t(v.size()); i += step) {
        if (v[size_t(i)].removed || IsDirectionControl(v[size_t(i)].c)) continue;
        if (!IsSpaceOrTab(v[size_t(i)].c)) return;
        v[size_t(i)].removed = true;
    }
}

// The class of the nearest kept character from i on in direction step that is not a space, tab
// or direction control; edge at the run's end.
uint32_t NeighbourClass(const std::vector<Slot>& v, std::ptrdiff_t i, std::ptrdiff_t step, uint32_t edge) {
    for (; i >= 0 && i < std::ptrdiff_t(v.size()); i += step) {
        const Slot& s = v[size_t(i)];
        if (s.removed || IsSpaceOrTab(s.c) || IsDirectionControl(s.c)) continue;
        return CharacterWhiteSpaceClass(s.c);
    }
    return edge;
}

}  // namespace

bool IsDirectionControl(char32_t c) { return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E); }

bool IsSpaceOrTab(char32_t c) { return c == u' ' || c == u'\t'; }

uint32_t CharacterWhiteSpaceClass(char32_t c) {
    if (c == kLineFeed) return kWhiteLineFeed;
    if (c == kZeroWidthSpace) return kWhiteZeroWidthSpace;
    const int32_t orientation = fontengine::VerticalOrientationOf(int32_t(c));
    if ((orientation == 1 || orientation == 2 || orientation == 5) &&
        fontengine::ScriptOf(int32_t(c)) != fontengine::kScriptHangul)
        return kWhiteEastAsian;
    return kWhiteOrdinary;
}

uint32_t NextWhiteSpaceClass(const StyleNode& textNode) {
    const StyleNode* parent = textNode.parent;
    if (parent == nullptr) return kWhiteEdge;
    for (const StyleNode* n = parent->NextChild(&textNode); n != nullptr; n = parent->NextChild(n)) {
        if (n->kind == kNodeLineBreak) return kWhiteLineBreak;
        if (n->kind != kNodeTextSpan) return kWhiteEdge;
        const auto* span = static_cast<const TextSpanNode*>(n);
        const bool preserve = span->style.whiteSpace == kPreserveWhiteSpace;
        const std::u16string& text = span->text;
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            if (IsSpaceOrTab(c) || IsDirectionControl(c)) {
                if (preserve) return IsSpaceOrTab(c) ? kWhiteSpaceOrTab : kWhiteOrdinary;
                continue;
            }
            return CharacterWhiteSpaceClass(c);
        }
    }
    return kWhiteEdge;
}

std::u32string CollapseWhiteSpace(const std::u32string& run, uint32_t before, uint32_t after, bool lineFeedMode) {
    std::vector<Slot> v;
    v.reserve(run.size());
    for (char32_t c : run) v.push_back(Slot{c, false});
    const std::ptrdiff_t last = std::ptrdiff_t(v.size()) - 1;
    // 1. Nothing leads a line or trails one.
    if (before == kWhiteLineBreak || before == kWhiteLineFeed) RemoveBlanks(v, 0, 1);
    if (after == kWhiteLineBreak || after == kWhiteLineFeed) RemoveBlanks(v, last, -1);
    // 2. Line feeds lose the blanks around them; collapsing everything, they become spaces,
    // or nothing beside a zero width space or between two East Asian characters.
    for (std::ptrdiff_t i = 0; i <= last; ++i) {
        if (v[size_t(i)].removed || v[size_t(i)].c != kLineFeed) continue;
        RemoveBlanks(v, i - 1, -1);
        RemoveBlanks(v, i + 1, 1);
        if (lineFeedMode) continue;
        const uint32_t left = NeighbourClass(v, i - 1, -1, before), right = NeighbourClass(v, i + 1, 1, after);
        if (left == kWhiteZeroWidthSpace || right == kWhiteZeroWidthSpace ||
            (left == kWhiteEastAsian && right == kWhiteEastAsian)) {
            v[size_t(i)].removed = true;
        } else {
            v[size_t(i)].c = u' ';
        }
    }
    // 3. One space for every stretch of blanks.
    bool inBlanks = false;
    for (Slot& s : v) {
        if (s.removed || IsDirectionControl(s.c)) continue;
        if (!IsSpaceOrTab(s.c)) {
            inBlanks = false;
            continue;
        }
        s.c = u' ';
        if (inBlanks) s.removed = true;
        inBlanks = true;
    }
    // 4. No space at the start of a line or paragraph, nor at the end of a paragraph.
    if (before == kWhiteSpaceOrTab || before == kWhiteLineBreak || before == kWhiteLineFeed || before == kWhiteEdge)
        RemoveBlanks(v, 0, 1);
    if (after == kWhiteLineBreak || after == kWhiteEdge) RemoveBlanks(v, last, -1);
    std::u32string out;
    for (const Slot& s : v) {
        if (!s.removed) out.push_back(s.c);
    }
    return out;
}

}  // namespace textview
