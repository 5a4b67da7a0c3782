// The selection of a text field (the fixed end selectionStart and the moving end caretIndex),
// the formats new text takes from the text before the caret, and typed or inserted characters
// replacing the selection.
#include <algorithm>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::IsLineBreak;

namespace {

// The other case of an ASCII letter; 0 for anything else.
uint16_t OtherCaseLetter(uint16_t c) {
    if (c >= 'A' && c <= 'Z') return uint16_t(c + 32);
    if (c >= 'a' && c <= 'z') return uint16_t(c - 32);
    return 0;
}

// Units the character of `chars` at `k` takes: 2 for a surrogate pair, else 1.
size_t CharacterUnits(const std::vector<EditChar>& chars, size_t k) {
    return k + 1 < chars.size() && IsSurrogatePair(chars[k].code, chars[k + 1].code) ? 2 : 1;
}

// Units of `text` from `at` that one typed character overwrites: the character there, a
// surrogate pair counting as one; none at a line break or the end, where typing inserts.
size_t OverwrittenUnits(const std::vector<EditChar>& text, size_t at) {
    if (at >= text.size() || IsLineBreak(text[at].code)) return 0;
    return CharacterUnits(text, at);
}

}  // namespace

void EditText::SetSelection(int32_t start, int32_t end, bool keepScroll, bool rememberEmpty, bool takeFormats,
                            bool force) {
    LayOutIfPending();
    if (alwaysShowSelection) Redraw();
    start = std::clamp(start, 0, textLength_);
    end = std::clamp(end, 0, textLength_);
    const bool same = start == selectionStart && end == caretIndex;
    if (same && !force) return;
    selectionStart = start;
    caretIndex = end;
    if (start != 0 || end != 0 || rememberEmpty) {
        savedSelectionStart = start;
        savedCaretIndex = end;
    }
    if (!caretXValid) {
        int32_t line = 0, offset = 0;
        LineOfPosition(caretIndex, &line, &offset);
        if (line < LineCount()) caretX = int32_t(MeasureLine(line, offset, nullptr, false));
    }
    caretXValid = false;
    if (takeFormats && !same) TakeCaretFormats();
    if (!keepScroll) ScrollCaretIntoView();
    Redraw();
}

void EditText::TakeCaretFormats() {
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    int32_t p = caretIndex;
    if (movieVersion_ >= 9) {
        const bool atLineStart = offset == 0;
        const bool selected = selectionStart != caretIndex && !dragSelecting;
        if (!atLineStart && !selected) p = caretIndex - 1;
    } else if (movieVersion_ == 8 && dragSelecting) {
        p = caretIndex - 1;
    }
    if (p < 0 || p >= textLength_) return;
    int32_t at = 0;
    for (const EditLine& l : lines_) {
        if (p < at + l.Count()) {
            const EditChar& c = l.chars[size_t(p - at)];
            if (movieVersion_ >= 11 && !caretFormatsValid) {
                savedCharFormat = caretCharFormat;
                savedParaFormat = caretParaFormat;
            }
            caretCharFormat = charFormats_[c.charFormat];
            if (movieVersion_ >= 9) caretParaFormat = paraFormats_[c.paraFormat];
            caretFormatsValid = true;
            return;
        }
        at += l.Count();
    }
}

bool EditText::TypeCharacter(uint16_t code) {
    if (IsReadOnly()) return true;
    // A NUL is no character to type.
    if (code == 0) {
        ScrollCaretIntoView();
        return movieVersion_ <= 5;
    }
    const std::u16string text(1, char16_t(code));
    if (movieVersion_ > 5 && client && client->HasScriptObject() && !client->TextInput(text)) {
        ScrollCaretIntoView();
        return false;
    }
    ReplaceSelection(text, true, false);
    ScrollCaretIntoView();
    return true;
}

void EditText::ReplaceSelection(const std::u16string& chars, bool fromUser, bool keepScroll) {
    RestrictSet restrict;
    if (hasRestrict_) restrict.Init(restrict_, true, movieVersion_);
    if (chars.empty() && movieVersion_ < 8) return;
    if (selectionStart != caretIndex) {
        const int32_t from = SelectionMin(), to = SelectionMax();
        DeleteText(from, to);
        SetSelection(from, from, true, false, true, false);
        ScrollCaretIntoView();
    }
    const int32_t cf = FindOrAddCharFormat(caretCharFormat);
    const int32_t pf = FindOrAddParaFormat(caretParaFormat);
    if (cf < 0 || pf < 0) return;
    const FontGlyphs* font = UsesOutlines() ? EmbeddedFontFor(caretCharFormat) : nullptr;
    auto hasGlyph = [&](uint16_t c) { return font && font->GlyphIndexForCode(c) != FontGlyphs::kNoGlyph; };
    std::vector<EditChar> taken;
    taken.reserve(chars.size());
    for (char16_t u : chars) {
        uint16_t c = uint16_t(u);
        if (!IsLineBreak(c)) {
            if (UsesOutlines() && !hasGlyph(c)) {
                const uint16_t other = OtherCaseLetter(c);
                if (fromUser && other && hasGlyph(other))
                    c = other;
                else if (fromUser || movieVersion_ < 6)
                    continue;
            }
            if (restrict.Active() && fromUser && !restrict.Accepts(c)) {
                const uint16_t other = OtherCaseLetter(c);
                if (!other || !restrict.Accepts(other)) continue;
                c = other;
            }
        }
        taken.push_back(EditChar{c, uint16_t(cf), uint16_t(pf)});
    }
    const bool overwrite = fromUser && !InsertMode();
    if (fromUser && maxChars > 0) {
        // Only what fits under the maximum length; what overwrite replaces makes room. A
        // surrogate pair is kept or dropped whole.
        const std::vector<EditChar> all = Flatten();
        int64_t length = textLength_;
        size_t keep = 0, at = size_t(std::max(caretIndex, 0));
        while (keep < taken.size()) {
            const size_t units = CharacterUnits(taken, keep);
            const size_t replaced = overwrite && !IsLineBreak(taken[keep].code) ? OverwrittenUnits(all, at) : 0;
            const int64_t grows = int64_t(units) - int64_t(replaced);
            if (grows > 0 && length + grows > maxChars) break;
            length += grows;
            keep += units;
            at += replaced;
        }
        taken.resize(keep);
    }
    const int32_t caret = caretIndex;
    if (!taken.empty()) InsertChars(taken, overwrite);
    const int32_t moved = caret + int32_t(taken.size());
    if (moved != caret && !settingPlainText_) SetSelection(moved, moved, keepScroll, false, true, false);
    Redraw();
}

void EditText::InsertChars(const std::vector<EditChar>& chars, bool overwrite) {
    std::vector<EditChar> all = Flatten();
    size_t at = size_t(std::clamp(caretIndex, 0, int32_t(all.size())));
    // Overwriting goes character by character: a surrogate pair, new or old, is one character,
    // so typing a pair over a letter lengthens the text and a letter over a pair shortens it.
    for (size_t k = 0; k < chars.size();) {
        const size_t units = CharacterUnits(chars, k);
        const size_t replaced = overwrite && !IsLineBreak(chars[k].code) ? OverwrittenUnits(all, at) : 0;
        // Images anchored after the change move with their characters.
        const int32_t shift = int32_t(units) - int32_t(replaced);
        if (shift != 0)
            for (InlineObject& o : inlineObjects_)
                if (o.position >= int32_t(at + replaced)) o.position += shift;
        const auto first = all.begin() + std::ptrdiff_t(at);
        all.erase(first, first + std::ptrdiff_t(replaced));
        all.insert(all.begin() + std::ptrdiff_t(at), chars.begin() + std::ptrdiff_t(k),
                   chars.begin() + std::ptrdiff_t(k + units));
        at += units;
        k += units;
    }
    textEdited = true;
    Rebuild(std::move(all));
}

bool EditText::ReplaceRange(int32_t begin, int32_t end, const std::u16string& chars) {
    if (begin < 0 || end < begin) return false;
    const int32_t low = SelectionMin(), high = SelectionMax();
    SetSelection(begin, end, true, false, true, false);
    ReplaceSelection(chars, false, true);
    SetSelection(low, high, true, false, true, false);
    return true;
}

void EditText::SaveSelection() {
    savedSelectionStart = selectionStart;
    savedCaretIndex = caretIndex;
}

void EditText::RestoreSelection() {
    if (savedSelectionStart < 0 && savedCaretIndex < 0)
        SetSelection(0, textLength_);
    else
        SetSelection(savedSelectionStart, savedCaretIndex);
}

void EditText::SetCaretPhase(bool on) {
    if (on == caretPhase_) return;
    caretPhase_ = on;
    if (hasFocus_) Redraw();
}

bool EditText::CaretVisible() const { return hasFocus_ && IsSelectable() && caretPhase_; }
