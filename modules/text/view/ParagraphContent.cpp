/*
 * Appends a node's text or line break to a paragraph, collapsing white space as the node's mode
 * asks. Every piece ends in AppendRun, which fills the glyph store first and then text and
 * appendedCharacters, so the three advance together. whiteSpaceClass carries the kind of the last
 * character from one call to the next, so nodes have to be appended in reading order. Collapsing
 * works on code points, while the store and text take UTF-16 units. The first failure ends the
 * append and is returned.
 */
#include <string>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/WhiteSpace.h"

namespace textview {

namespace {

constexpr char16_t kLineFeed = u'\n';

std::u32string CodePoints(const std::u16string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high and a low unit join into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600. A half without its partner keeps its own value, and Units writes it back
        // unchanged.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}

std::u16string Units(const std::u32string& s) {
    std::u16string out;
    for (char32_t c : s) {
        if (c >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

// The class appended text leaves: that of its last character that is not a direction control.
uint32_t ClassOfLast(const std::u32string& s, uint32_t current) {
    // Empty text, or text of direction controls alone, leaves the current class, so a space before
    // such marks still counts as the last character.
    for (size_t i = s.size(); i-- > 0;) {
        if (IsDirectionControl(s[i])) continue;
        return IsSpaceOrTab(s[i]) ? uint32_t(kWhiteSpaceOrTab) : CharacterWhiteSpaceClass(s[i]);
    }
    return current;
}

bool IsWordCharacter(char32_t c, bool lineFeedMode) {
    if (IsSpaceOrTab(c) || IsDirectionControl(c)) return false;
    return c != U'\n' || lineFeedMode;
}

}  // namespace

int32_t Paragraph::AppendRun(const std::u16string& units) {
    if (units.empty()) return 0;
    fontengine::EngineStatus status = 0;
    if (store == nullptr) store = fontengine::CreateGlyphStore(&support->allocator, &status, 0);
    if (store == nullptr) return MapStatus(status != 0 ? status : fontengine::MakeStatus(0, 0, fontengine::kKindNoMemory));
    fontengine::AppendText(store, units.data(), 0, int32_t(units.size()), fontengine::DecodeUtf16,
                           int32_t(appendedCharacters));
    // The checks come before the two updates below: a run the store refuses must not move
    // appendedCharacters, from which later runs and decoration spans take their positions.
    if (store->status != 0) return MapStatus(store->status);
    text += units;
    appendedCharacters += uint32_t(units.size());
    return 0;
}

int32_t Paragraph::AppendPreformatted(const std::u16string& units) {
    size_t from = 0;
    // Each line feed becomes a run of its own: "a\nb" is appended as "a", "\n", "b". Empty pieces,
    // as between two line feeds, cost nothing because AppendRun returns 0 for them.
    for (size_t lf = units.find(kLineFeed); lf != std::u16string::npos; lf = units.find(kLineFeed, from)) {
        if (int32_t r = AppendRun(units.substr(from, lf - from))) return r;
        if (int32_t r = AppendRun(std::u16string(1, kLineFeed))) return r;
        from = lf + 1;
    }
    return AppendRun(units.substr(from));
}

int32_t Paragraph::AppendLineBreak() {
    if (int32_t r = AppendRun(std::u16string(1, kLineFeed))) return r;
    whiteSpaceClass = kWhiteLineBreak;
    return 0;
}

int32_t Paragraph::AppendText(const TextSpanNode& node) {
    // 1.
    if (node.text.empty()) return 0;
    // 2. Preserved white space goes as it is.
    const uint32_t mode = node.style.whiteSpace;
    if (mode == kPreserveWhiteSpace) {
        if (int32_t r = AppendPreformatted(node.text)) return r;
        whiteSpaceClass = ClassOfLast(CodePoints(node.text), whiteSpaceClass);
        return 0;
    }
    // 3. Alternating word runs and collapsed space runs.
    const bool lineFeedMode = mode != kCollapseWhiteSpace;
    const std::u32string s = CodePoints(node.text);
    auto append = [&](const std::u32string& piece) {
        return lineFeedMode ? AppendPreformatted(Units(piece)) : AppendRun(Units(piece));
    };
    size_t i = 0;
    while (true) {
        // a.
        const size_t wordStart = i;
        while (i < s.size() && IsWordCharacter(s[i], lineFeedMode)) ++i;
        if (i > wordStart) {
            const std::u32string word = s.substr(wordStart, i - wordStart);
            if (int32_t r = append(word)) return r;
            whiteSpaceClass = ClassOfLast(word, whiteSpaceClass);
        }
        // b.
        if (i >= s.size()) break;
        // c.
        const size_t runStart = i;
        while (i < s.size() && !IsWordCharacter(s[i], false)) ++i;
        // The run takes in line feeds even in line feed mode, where one that follows a word
        // belongs to that word: "a \n b" gives the run " \n ", but "a\n b" gives the word "a\n"
        // and the run " ".
        const std::u32string run = s.substr(runStart, i - runStart);
        const bool atEnd = i >= s.size();
        // Collapsing needs both neighbours, so a run that ends the node looks ahead to what
        // follows the node.
        const uint32_t after = atEnd ? NextWhiteSpaceClass(node) : CharacterWhiteSpaceClass(s[i]);
        // d.
        const std::u32string kept = CollapseWhiteSpace(run, whiteSpaceClass, after, lineFeedMode);
        if (!kept.empty()) {
            if (int32_t r = append(kept)) return r;
            whiteSpaceClass = ClassOfLast(kept, whiteSpaceClass);
        }
        // Set even when nothing of the run was kept, so the next node still learns that a line
        // feed stood here.
        if (atEnd && run.find(U'\n') != std::u32string::npos) whiteSpaceClass = kWhiteLineFeed;
        if (atEnd) break;
    }
    return 0;
}

}  // namespace textview
