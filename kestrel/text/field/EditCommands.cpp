// Keys for the focused field: special keys name editing commands through a table of key
// bindings, other keys type their character. The commands move the caret by characters, words,
// lines, pages, paragraphs and the whole text, delete, and run the clipboard operations.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::IsLineBreak;

namespace {

// One mode shared by every field, not kept per field. It is read through EditText::InsertMode and
// flipped by the ToggleInsert command, so a toggle in one field also holds in the next one
// focused.
bool fieldInsertModeOn = true;

// Modifier mask bits of a binding.
constexpr int32_t kBindControl = 1, kBindOption = 2, kBindShift = 4, kBindCommand = 8;

struct KeyBinding {
    // Compared with FieldKey::code, and only for keys marked special; the same number in a plain
    // key is a character to type.
    int32_t code;
    // The exact set of modifiers held, not a minimum: Option with Shift is 2 | 4 = 6 and does not
    // match a row whose mask is 2.
    int32_t mask;
    // Must be spelled exactly as a name in kEditCommands. A name missing there still compiles, and
    // the key then does nothing, because RunCommand returns false.
    const char* command;
};

// HandleKey scans these rows in order and takes the first with equal code and mask, so each
// combination that should work needs a row of its own. Code 32 is listed with and without Shift
// for that reason, while code 13 has no Shift row and does nothing with Shift held.
constexpr KeyBinding kKeyBindings[] = {
    {32, 0, "InsertSpace"},
    {32, kBindShift, "InsertSpace"},
    {32, kBindOption, "InsertNonBreakingSpace"},
    {32, kBindOption | kBindShift, "InsertNonBreakingSpace"},
    {13, 0, "InsertNewline"},
    {7, 0, "Clear"},
    {5, 0, "ToggleInsert"},
    {9, 0, "Cut"},
    {10, 0, "Copy"},
    {11, 0, "Paste"},
    {12, 0, "SelectAll"},
    {6, 0, "ForwardDelete"},
    {6, kBindShift, "ForwardDelete"},
    {6, kBindOption, "DeleteWordForward"},
    {8, 0, "BackwardDelete"},
    {8, kBindShift, "BackwardDelete"},
    {8, kBindOption, "DeleteWordBackward"},
    {1, 0, "MoveLeft"},
    {1, kBindShift, "MoveLeftAndModifySelection"},
    {1, kBindOption, "MoveWordLeft"},
    {1, kBindOption | kBindShift, "MoveWordLeftAndModifySelection"},
    {1, kBindCommand, "MoveToBeginningOfLine"},
    {1, kBindCommand | kBindShift, "MoveToBeginningOfLineAndModifySelection"},
    {1, kBindControl, "MoveToBeginningOfLine"},
    {1, kBindControl | kBindShift, "MoveToBeginningOfLineAndModifySelection"},
    {2, 0, "MoveRight"},
    {2, kBindShift, "MoveRightAndModifySelection"},
    {2, kBindOption, "MoveWordRight"},
    {2, kBindOption | kBindShift, "MoveWordRightAndModifySelection"},
    {2, kBindCommand, "MoveToEndOfLine"},
    {2, kBindCommand | kBindShift, "MoveToEndOfLineAndModifySelection"},
    {2, kBindControl, "MoveToEndOfLine"},
    {2, kBindControl | kBindShift, "MoveToEndOfLineAndModifySelection"},
    {14, 0, "MoveUp"},
    {14, kBindShift, "MoveUpAndModifySelection"},
    {14, kBindOption, "MoveBackwardAndToBeginningOfParagraph"},
    {14, kBindOption | kBindShift, "MoveToBeginningOfParagraphAndModifySelection"},
    {14, kBindCommand, "MoveToBeginningOfDocument"},
    {14, kBindCommand | kBindShift, "MoveToBeginningOfDocumentAndModifySelection"},
    {15, 0, "MoveDown"},
    {15, kBindShift, "MoveDownAndModifySelection"},
    {15, kBindOption, "MoveForwardAndToEndOfParagraph"},
    {15, kBindOption | kBindShift, "MoveToEndOfParagraphAndModifySelection"},
    {15, kBindCommand, "MoveToEndOfDocument"},
    {15, kBindCommand | kBindShift, "MoveToEndOfDocumentAndModifySelection"},
    {16, 0, "MoveUpByPageAndModifyCaret"},
    {16, kBindShift, "MovePageUpAndModifySelection"},
    {17, 0, "MoveDownByPageAndModifyCaret"},
    {17, kBindShift, "MovePageDownAndModifySelection"},
    {3, 0, "MoveToBeginningOfDocument"},
    {3, kBindShift, "MoveToBeginningOfDocumentAndModifySelection"},
    {4, 0, "MoveToEndOfDocument"},
    {4, kBindShift, "MoveToEndOfDocumentAndModifySelection"},
};
// The array takes its size from its rows, so this count has to change along with any row added or
// removed.
static_assert(std::size(kKeyBindings) == 53);

bool CanEdit(EditText* f) { return f->IsEditable(); }
bool CanSelect(EditText* f) { return f->IsSelectable(); }
// The two ends may stand in either order: a selection made backwards has its caret before
// selectionStart.
bool HasSelection(EditText* f) { return f->selectionStart != f->caretIndex; }

// One named command. RunCommand calls canExecute first, so execute may rely on what that test
// established. The result of execute is passed back to the caller of RunCommand and HandleKey.
struct EditCommand {
    const char* name;
    bool (*canExecute)(EditText*);
    bool (*execute)(EditText*);
};

// To select (a, b): the caret formats follow, the caret is scrolled into view.
void SelectRange(EditText* f, int32_t a, int32_t b) {
    // The first argument becomes selectionStart and the second the caret. Equal values leave a
    // bare caret.
    f->SetSelection(a, b);
    f->ScrollCaretIntoView();
}

// Commands by name, looked up by FindEditCommand. Some, such as MoveToEndOfParagraph, have no row
// in kKeyBindings and run only when RunCommand is given their name. Commands that change text ask
// for an editable field, while caret movement and SelectAll need just a selectable one.
const EditCommand kEditCommands[] = {
    {"InsertSpace", CanEdit,
     [](EditText* f) {
         f->TypeCharacter(0x20);
         return true;
     }},
    {"InsertNonBreakingSpace", CanEdit,
     [](EditText* f) {
         f->TypeCharacter(0xA0);
         return true;
     }},
    {"InsertNewline", CanEdit,
     [](EditText* f) { return (f->flags & EditText::kMultiline) ? f->TypeCharacter(10) : false; }},
    {"Clear", [](EditText* f) { return CanEdit(f) && HasSelection(f); },
     [](EditText* f) {
         f->DeleteSelection();
         return true;
     }},
    {"ToggleInsert", CanEdit,
     [](EditText*) {
         EditText::SetInsertMode(!EditText::InsertMode());
         // The mode has changed, yet the key is reported as false: the field's text and selection
         // are untouched.
         return false;
     }},
    {"Copy", [](EditText* f) { return f->IsNotPassword() && HasSelection(f); },
     [](EditText* f) {
         f->CopySelection();
         return true;
     }},
    {"Cut", [](EditText* f) { return f->IsNotPassword() && CanEdit(f) && HasSelection(f); },
     [](EditText* f) {
         // The copy has to come first, since DeleteSelection removes the text and collapses the
         // selection that is copied.
         f->CopySelection();
         f->DeleteSelection();
         return true;
     }},
    {"Paste", [](EditText* f) { return CanEdit(f) && FieldClipboard::Current()->HasText(); },
     [](EditText* f) {
         f->Paste();
         return true;
     }},
    {"SelectAll", CanSelect,
     [](EditText* f) {
         f->SetSelection(0, f->TextLength());
         // The caret now stands at the end of the text, but the view goes back to the left edge.
         f->SetScrollH(0);
         if (f->client && f->client->SelectAllDrags()) f->dragSelecting = true;
         return true;
     }},
    {"ForwardDelete", CanEdit,
     [](EditText* f) {
         f->DeleteForward();
         return true;
     }},
    {"BackwardDelete", CanEdit,
     [](EditText* f) {
         f->DeleteBackward();
         return true;
     }},
    {"DeleteWordForward", CanEdit,
     [](EditText* f) {
         // FindWordEndAfter may return one more than the text length, so its result is limited
         // here. The word is sought from the caret while the deletion starts at selectionStart, so
         // an existing selection goes together with the rest of the word. The min and max below
         // order the two ends when the selection was made backwards.
         const int32_t end = std::min(f->FindWordEndAfter(f->caretIndex), f->TextLength());
         f->DeleteText(std::min(f->selectionStart, end), std::max(f->selectionStart, end));
         f->SetSelection(std::min(f->selectionStart, end), std::min(f->selectionStart, end));
         f->ScrollCaretIntoView();
         return true;
     }},
    {"DeleteWordBackward", CanEdit,
     [](EditText* f) {
         // Mirrors DeleteWordForward: the word start is sought from selectionStart and the
         // deletion reaches to the caret, which takes in a selection between them.
         const int32_t p = f->FindWordStartBefore(f->selectionStart);
         f->DeleteText(std::min(p, f->caretIndex), std::max(p, f->caretIndex));
         f->SetSelection(p, p);
         f->ScrollCaretIntoView();
         return true;
     }},
    {"MoveLeft", CanSelect,
     [](EditText* f) {
         f->MoveLeft(false, false);
         return true;
     }},
    {"MoveLeftAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveLeft(false, true);
         return true;
     }},
    {"MoveRight", CanSelect,
     [](EditText* f) {
         f->MoveRight(false, false);
         return true;
     }},
    {"MoveRightAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveRight(false, true);
         return true;
     }},
    {"MoveUp", CanSelect,
     [](EditText* f) {
         f->MoveUp(false);
         return true;
     }},
    {"MoveUpAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveUp(true);
         return true;
     }},
    {"MoveDown", CanSelect,
     [](EditText* f) {
         f->MoveDown(false);
         return true;
     }},
    {"MoveDownAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveDown(true);
         return true;
     }},
    {"MoveWordLeft", CanSelect,
     [](EditText* f) {
         f->MoveLeft(true, false);
         return true;
     }},
    {"MoveWordLeftAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveLeft(true, true);
         return true;
     }},
    {"MoveWordRight", CanSelect,
     [](EditText* f) {
         f->MoveRight(true, false);
         return true;
     }},
    {"MoveWordRightAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveRight(true, true);
         return true;
     }},
    {"MoveToBeginningOfLine", CanSelect,
     [](EditText* f) {
         f->MoveToLineStart(false);
         return true;
     }},
    {"MoveToBeginningOfLineAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveToLineStart(true);
         return true;
     }},
    {"MoveToEndOfLine", CanSelect,
     [](EditText* f) {
         f->MoveToLineEnd(false);
         return true;
     }},
    {"MoveToEndOfLineAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveToLineEnd(true);
         return true;
     }},
    {"MoveUpByPageAndModifyCaret", CanSelect,
     [](EditText* f) {
         f->MovePageUp(false);
         return true;
     }},
    {"MovePageUpAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MovePageUp(true);
         return true;
     }},
    {"MoveDownByPageAndModifyCaret", CanSelect,
     [](EditText* f) {
         f->MovePageDown(false);
         return true;
     }},
    {"MovePageDownAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MovePageDown(true);
         return true;
     }},
    {"MoveBackwardAndToBeginningOfParagraph", CanSelect,
     [](EditText* f) {
         // The step left comes first so that a caret already at a paragraph's start moves on to
         // the paragraph before; without it, repeating the command would stay in place.
         f->MoveLeft(false, false);
         const int32_t p = std::max(f->ParagraphStart(f->selectionStart), 0);
         SelectRange(f, p, p);
         return true;
     }},
    {"MoveBackwardAndToBeginningOfParagraphAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveLeft(false, false);
         SelectRange(f, std::max(f->ParagraphStart(f->selectionStart), 0), f->caretIndex);
         return true;
     }},
    {"MoveForwardAndToEndOfParagraph", CanSelect,
     [](EditText* f) {
         f->MoveRight(false, false);
         const int32_t p = f->ParagraphEnd(f->caretIndex);
         // A negative result means that no paragraph end was found, and the end of the text stands
         // in for it.
         const int32_t at = p < 0 ? f->TextLength() : p;
         SelectRange(f, at, at);
         return true;
     }},
    {"MoveForwardAndToEndOfParagraphAndModifySelection", CanSelect,
     [](EditText* f) {
         f->MoveRight(false, false);
         const int32_t p = f->ParagraphEnd(f->caretIndex);
         SelectRange(f, f->selectionStart, p < 0 ? f->TextLength() : p);
         return true;
     }},
    {"MoveToBeginningOfParagraph", CanSelect,
     [](EditText* f) {
         const int32_t p = std::max(f->ParagraphStart(f->selectionStart), 0);
         SelectRange(f, p, p);
         return true;
     }},
    {"MoveToBeginningOfParagraphAndModifySelection", CanSelect,
     [](EditText* f) {
         // Here selectionStart moves and the caret stays, unlike MoveLeft with extend, which keeps
         // selectionStart and moves the caret. The extending command for the beginning of the
         // document works the same way, and those for the ends of paragraph and document keep
         // selectionStart and move the caret.
         SelectRange(f, std::max(f->ParagraphStart(f->selectionStart), 0), f->caretIndex);
         return true;
     }},
    {"MoveToEndOfParagraph", CanSelect,
     [](EditText* f) {
         const int32_t p = f->ParagraphEnd(f->caretIndex);
         const int32_t at = p < 0 ? f->TextLength() : p;
         SelectRange(f, at, at);
         return true;
     }},
    {"MoveToEndOfParagraphAndModifySelection", CanSelect,
     [](EditText* f) {
         const int32_t p = f->ParagraphEnd(f->caretIndex);
         SelectRange(f, f->selectionStart, p < 0 ? f->TextLength() : p);
         return true;
     }},
    {"MoveToBeginningOfDocument", CanSelect,
     [](EditText* f) {
         SelectRange(f, 0, 0);
         return true;
     }},
    {"MoveToBeginningOfDocumentAndModifySelection", CanSelect,
     [](EditText* f) {
         SelectRange(f, 0, f->caretIndex);
         return true;
     }},
    {"MoveToEndOfDocument", CanSelect,
     [](EditText* f) {
         SelectRange(f, f->TextLength(), f->TextLength());
         return true;
     }},
    {"MoveToEndOfDocumentAndModifySelection", CanSelect,
     [](EditText* f) {
         SelectRange(f, f->selectionStart, f->TextLength());
         return true;
     }},
};
// Like the count of the bindings, this must follow each command added or removed.
static_assert(std::size(kEditCommands) == 45);

// The map is built on the first call and kept. Its keys are views of the string literals in
// kEditCommands, so nothing is copied and they stay valid. A null name is looked up as an empty
// one, which no command has, and gives nullptr.
const EditCommand* FindEditCommand(const char* name) {
    static const std::unordered_map<std::string_view, const EditCommand*> table = [] {
        std::unordered_map<std::string_view, const EditCommand*> t;
        for (const EditCommand& c : kEditCommands) t.emplace(c.name, &c);
        return t;
    }();
    auto it = table.find(name ? std::string_view(name) : std::string_view());
    return it == table.end() ? nullptr : it->second;
}

// The characters that separate words for the word searches below. Tabs, line breaks and the
// no-break space are not among them.
bool IsWordGap(uint16_t c) { return c == 32 || c == '-'; }

}  // namespace

bool EditText::InsertMode() { return fieldInsertModeOn; }

void EditText::SetInsertMode(bool on) { fieldInsertModeOn = on; }

// False has three sources: an unknown name, a command not allowed in the field's present state,
// and a command whose own result is false. It therefore does not prove that nothing changed;
// ToggleInsert is an example.
bool EditText::RunCommand(const char* name) {
    const EditCommand* c = FindEditCommand(name);
    if (!c || !c->canExecute(this)) return false;
    return c->execute(this);
}

// Pending layout is done first because the line and page commands work from the lines as laid out.
// A special key then goes through kKeyBindings to RunCommand, and any other key is typed as a
// character.
bool EditText::HandleKey(const FieldKey& key) {
    LayOutIfPending();
    if (client) client->ResetCaretBlink();
    if (client && IsPassword()) client->PasswordKey(key.special);
    if (key.special) {
        const int32_t mask = (key.control ? kBindControl : 0) | (key.option ? kBindOption : 0) |
                             (key.shift ? kBindShift : 0) | (key.command ? kBindCommand : 0);
        for (const KeyBinding& b : kKeyBindings) {
            if (b.code == key.code && b.mask == mask) return RunCommand(b.command);
        }
        // A special key without a binding ends here, so its code is never typed as a character.
        return false;
    }
    if (key.command) return false;
    // The range test runs before the cast, so a code above 0xFFFF is refused instead of being cut
    // to 16 bits. The caret is scrolled into view below even when nothing was typed.
    const bool typed = IsEditable() && key.code > 0 && key.code <= 0xFFFF && TypeCharacter(uint16_t(key.code));
    ScrollCaretIntoView();
    return typed;
}

// Whether a word ends directly after the character at p; the four word searches below are built on
// it. Positions outside the text give false, which lets their loops run up to the ends of the
// text.
bool EditText::IsBreakAfterPosition(int32_t p) const {
    if (p < 0 || p >= textLength_) return false;
    // A line break ends a word on either side of it.
    if (IsLineBreak(CodeAt(p)) || (p + 1 < textLength_ && IsLineBreak(CodeAt(p + 1)))) return true;
    // Words end by their own rule, not the breakers': from version 10 on the character after a
    // break is not consulted (a Latin letter stands in for it), and the last character of the
    // text ends no word.
    const uint16_t b = CodeAt(p);
    const bool gap = IsWordGap(b);
    if (movieVersion_ <= 5) {
        if (p + 1 >= textLength_) return LegacyKinsokuBreak(b, 0, false);
        // One double-byte character of the two is enough to have the pair judged by the
        // double-byte rule.
        const bool doubleByte = ((FormatOfPosition(p).style | FormatOfPosition(p + 1).style) & CharFormat::kDoubleByte) != 0;
        return LegacyKinsokuBreak(b, CodeAt(p + 1), doubleByte);
    }
    if (p + 1 >= textLength_) return false;
    const uint16_t a = CodeAt(p + 1);
    if (languageCode_ == 0) return gap;
    // Never inside a surrogate pair.
    if (b >= 0xD800 && b <= 0xDBFF && a >= 0xDC00 && a <= 0xDFFF) return false;
    if (movieVersion_ >= 10) return IsLatinLike(b) ? gap : KinsokuBreak(b, u'a');
    // Before version 10 a word also ends in front of a gap. In "ab cd" there is an end after "b"
    // (position 1) and another after the space (position 2), where version 10 has just the one
    // after the space. The searches below must cope with both.
    if (IsLatinLike(b) && IsLatinLike(a)) return gap || IsWordGap(a);
    return KinsokuBreak(b, a);
}

// Goes back over the gaps before p, then to the start of the word found. In "ab cd", 5 gives 3,
// and 3 gives 0 because the space is passed first.
int32_t EditText::FindWordStartBefore(int32_t p) {
    p = std::clamp(p, 0, textLength_);
    while (p > 0 && IsBreakAfterPosition(p - 1)) {
        --p;
        // Stops at the first character that is no gap, which already belongs to the word sought.
        // Otherwise one-letter words would be run together: before version 10, going back from 4
        // in "a b c" would reach 0 instead of 2.
        if (!IsWordGap(CodeAt(p))) break;
    }
    while (p > 0 && !IsBreakAfterPosition(p - 1)) --p;
    // A position between the two halves of a surrogate pair moves to the front of the pair.
    return IsPairAt(p) ? p - 1 : p;
}

int32_t EditText::FindWordEndAfter(int32_t p) {
    const int32_t n = textLength_;
    p = std::clamp(p, 0, n);
    while (p < n && IsBreakAfterPosition(p) && IsWordGap(CodeAt(p))) ++p;
    while (p < n && !IsBreakAfterPosition(p)) ++p;
    // p is on the word's last character, so the end is one further; on a gap it already is the
    // end. At the end of the text this gives n + 1: in "ab cd", 3 leads to 6. Callers must limit
    // the result to the text length.
    if (p >= n || !IsWordGap(CodeAt(p))) ++p;
    return IsPairAt(p) ? p + 1 : p;
}

// Unlike FindWordStartBefore, this does not first pass the gaps before p: in "ab cd", 3 stays 3
// instead of going to 0.
int32_t EditText::WordStart(int32_t p) {
    p = std::clamp(p, 0, textLength_);
    while (p > 0 && !IsBreakAfterPosition(p - 1)) --p;
    return IsPairAt(p) ? p - 1 : p;
}

int32_t EditText::WordEnd(int32_t p) {
    const int32_t n = textLength_;
    p = std::clamp(p, 0, n);
    while (p < n && !IsBreakAfterPosition(p)) ++p;
    // As in FindWordEndAfter, the result may be n + 1. Leading gaps are not passed here, so a p on
    // a space returns p itself.
    if (p >= n || !IsWordGap(CodeAt(p))) ++p;
    return IsPairAt(p) ? p + 1 : p;
}

// Without byWord, a selection that is not being extended collapses to its lower end and the caret
// takes no further step. SelectionMin is used because the caret may be at either end.
void EditText::MoveLeft(bool byWord, bool extend) {
    if (!IsSelectable()) return;
    // In interaction mode 1 a plain move extends the selection as if extend were set.
    const bool keepStart = extend || textInteractionMode == 1;
    int32_t p = caretIndex;
    if (byWord)
        p = FindWordStartBefore(p);
    else if (selectionStart == caretIndex || keepStart)
        p = std::max(p - 1, 0);
    else
        p = SelectionMin();
    if (IsPairAt(p)) --p;
    SetSelection(keepStart ? selectionStart : p, p);
}

void EditText::MoveRight(bool byWord, bool extend) {
    if (!IsSelectable()) return;
    const bool keepStart = extend || textInteractionMode == 1;
    const int32_t n = textLength_;
    int32_t p = caretIndex;
    if (byWord) {
        // The word end is followed by a pass over white space, so the caret lands on the next
        // word: in "ab cd", 0 goes to 2 and then 3. An end of n + 1 skips that loop and is brought
        // back to n in SetSelection.
        p = FindWordEndAfter(p);
        while (p < n && (CodeAt(p) == 9 || CodeAt(p) == 10 || CodeAt(p) == 13 || CodeAt(p) == 32)) ++p;
    } else if (selectionStart == caretIndex || keepStart) {
        if (p < n) ++p;
    } else {
        p = SelectionMax();
    }
    if (IsPairAt(p)) ++p;
    SetSelection(keepStart ? selectionStart : p, std::min(p, n));
}

// Finds the caret offset nearest to x by a binary search over the offsets 0 to count, which counts
// on AlignedX not decreasing along the line. A line outside the text gives 0.
int32_t EditText::OffsetAtX(int32_t line, int32_t x) {
    if (line < 0 || line >= LineCount()) return 0;
    const LineBox box = LineBoxOf(line);
    const std::vector<int32_t>& xs = box.runs->x;
    const int32_t count = lines_[size_t(line)].Count();
    int32_t lo = 0, hi = count;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const double at = AlignedX(line, box, mid, nullptr, false);
        if (at == x) return mid;
        if (at < x)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // With no exact hit, lo is the first offset to the right of x, so x lies inside character i -
    // 1, before the line, or after it.
    const int32_t i = lo;
    if (i == 0) return 0;
    if (i > count) return count;
    const double e = AlignedX(line, box, i, nullptr, false);
    const int32_t w = xs[size_t(i)] - xs[size_t(i - 1)];
    // The nearer edge wins. For a character from 100 to 200, x = 140 is 60 from the right edge,
    // more than half the width of 100, and gives i - 1; x = 150 gives i.
    return e - x > w / 2 ? i - 1 : i;
}

namespace {

// The length of a line without its closing 13 or 10.
int32_t LengthWithoutBreak(const EditText& f, int32_t line) {
    const int32_t n = f.GetLineLength(line);
    if (n > 0 && IsLineBreak(f.Line(line).chars.back().code)) return n - 1;
    return n;
}

}  // namespace

// On the first line going up, or the last going down, the position stays as it is, but
// SetSelection still runs, so a move without extend collapses the selection at the caret.
void EditText::MoveVertically(int32_t direction, bool extend) {
    if (!IsSelectable()) return;
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    const int32_t target = line + direction;
    int32_t p = caretIndex;
    if ((direction < 0 && line > 0) || (direction > 0 && line < LineCount() - 1)) {
        caretXValid = true;
        // The place is sought by caretX and not by the character offset, as lines differ in their
        // character widths. The limit keeps the caret before the target's line break; one place
        // further would belong to the next line.
        const int32_t o = std::min(OffsetAtX(target, caretX), LengthWithoutBreak(*this, target));
        p = PositionOfLine(target, 0) + o;
    }
    if (IsPairAt(p)) ++p;
    SetSelection(extend || textInteractionMode == 1 ? selectionStart : p, p);
    caretXValid = false;
    ScrollCaretIntoView();
}

void EditText::MoveUp(bool extend) { MoveVertically(-1, extend); }

void EditText::MoveDown(bool extend) { MoveVertically(1, extend); }

void EditText::MovePageUp(bool extend) {
    if (!IsSelectable()) return;
    // Counted before scrolling, because VisibleLineCount starts from scrollV and another first
    // line may give another count.
    const int32_t n = VisibleLineCount();
    SetScrollV(std::clamp(scrollV - n, 0, GetMaxScrollV()));
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    line -= n;
    if (line < 0) line = 0, offset = 0;
    offset = std::min(offset, LengthWithoutBreak(*this, line));
    const int32_t p = PositionOfLine(line, 0) + offset;
    SetSelection(extend ? selectionStart : p, p);
    ScrollCaretIntoView();
}

void EditText::MovePageDown(bool extend) {
    if (!IsSelectable() || LineCount() == 0) return;
    const int32_t n = VisibleLineCount();
    // A first line of 0 would stay 0; the page still moves.
    const int32_t v = std::clamp(scrollV + n, 0, GetMaxScrollV());
    if (v != scrollV) {
        scrollV = v;
        Redraw();
    }
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    line += n;
    const int32_t last = LineCount() - 1;
    if (line == last)
        offset = std::min(offset, GetLineLength(last));
    else if (line > last)
        line = last, offset = GetLineLength(last);
    offset = std::min(offset, LengthWithoutBreak(*this, line));
    const int32_t p = PositionOfLine(line, 0) + offset;
    SetSelection(extend ? selectionStart : p, p);
    ScrollCaretIntoView();
}

void EditText::MoveToLineStart(bool extend) {
    if (!IsSelectable()) return;
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    const int32_t p = line >= LineCount() ? textLength_ : PositionOfLine(line, 0);
    SetSelection(extend ? selectionStart : p, p);
}

void EditText::MoveToLineEnd(bool extend) {
    if (!IsSelectable()) return;
    int32_t line = 0, offset = 0;
    LineOfPosition(caretIndex, &line, &offset);
    // The end lies before the closing break, since the position after the break is the start of
    // the next line.
    const int32_t p = line >= LineCount() ? textLength_ : PositionOfLine(line, 0) + LengthWithoutBreak(*this, line);
    SetSelection(extend ? selectionStart : p, p);
}

void EditText::DeleteSelection() {
    // Both ends are read before the text changes, and the caret is left at the lower one, where
    // the removed text began.
    const int32_t low = SelectionMin(), high = SelectionMax();
    DeleteText(low, high);
    SetSelection(low, low);
    ScrollCaretIntoView();
}

void EditText::DeleteForward() {
    if (!IsEditable()) return;
    if (selectionStart != caretIndex) {
        DeleteSelection();
        return;
    }
    const int32_t s = selectionStart;
    // Both halves of a surrogate pair go together, so no half is left behind. The caret needs no
    // new position because the text removed lies after it.
    DeleteText(s, IsPairAt(s + 1) ? s + 2 : s + 1);
    ScrollCaretIntoView();
}

void EditText::DeleteBackward() {
    if (!IsEditable()) return;
    if (selectionStart != caretIndex) {
        DeleteSelection();
        return;
    }
    const int32_t c = caretIndex;
    if (c > 0) {
        // For a surrogate pair at 3 and 4 with the caret at 5, position 4 is inside the pair, so h
        // is 3 and both units are deleted.
        const int32_t h = IsPairAt(c - 1) ? c - 2 : c - 1;
        DeleteText(h, c);
        SetSelection(h, h);
    }
    ScrollCaretIntoView();
}
