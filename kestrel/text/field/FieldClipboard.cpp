// A field and the world around its keyboard: copying and pasting through the desktop's
// clipboard, the Edit menu's items, the input method's composition, and gaining and losing the
// keyboard focus.
#include <algorithm>

#include "kestrel/text/field/EditText.h"

namespace {

// Without a desktop's clipboard (the shell installs one) a field copies into nothing.
FieldClipboard noFieldClipboard;
// Null until Set installs a clipboard. Current() then gives out noFieldClipboard, so callers use
// its result without a null test.
FieldClipboard* currentFieldClipboard = nullptr;

}  // namespace

bool FieldClipboard::HasText() { return false; }

std::optional<std::string> FieldClipboard::GetText(int32_t) { return std::nullopt; }

void FieldClipboard::SetText(const std::string&, int32_t) {}

// A clipboard that overrides SetText alone still receives the copy: the rich form is dropped and
// the plain text passed on.
void FieldClipboard::SetRichText(const std::string&, const std::string& plainText, int32_t movieVersion) {
    SetText(plainText, movieVersion);
}

std::optional<std::string> FieldClipboard::GetRichText() { return std::nullopt; }

FieldClipboard* FieldClipboard::Current() { return currentFieldClipboard ? currentFieldClipboard : &noFieldClipboard; }

// The pointer is kept but not owned, so the clipboard must outlive its stay here. The result can
// be handed back later to restore the earlier one; null, which the first call returns, brings back
// the empty clipboard.
FieldClipboard* FieldClipboard::Set(FieldClipboard* clipboard) {
    FieldClipboard* previous = currentFieldClipboard;
    currentFieldClipboard = clipboard;
    return previous;
}

void EditText::CopySelection() {
    const int32_t s = SelectionMin(), e = SelectionMax();
    if (s == e) return;
    const std::string text = GetTextBytes(s, e);
    // The plain text goes along with the rich one. When the client has no rich text to give, the
    // copy falls through to plain text.
    if (client && client->HasScriptObject() && (flags & kRichClipboard)) {
        if (const std::optional<std::string> rich = client->CopyRichText()) {
            FieldClipboard::Current()->SetRichText(*rich, text, movieVersion_);
            return;
        }
    }
    FieldClipboard::Current()->SetText(text, movieVersion_);
}

// False means that the client refused the text. A field that can't be edited and a clipboard
// without text both count as handled and give true.
bool EditText::Paste() {
    if (!IsEditable()) return true;
    const std::optional<std::string> bytes = FieldClipboard::Current()->GetText(movieVersion_);
    if (!bytes) return true;
    const std::u16string raw = DecodeMovieText(bytes->data(), bytes->size());
    std::u16string text;
    text.reserve(raw.size());
    const bool multiline = flags & kMultiline;
    // From version 13 on a lone CR becomes LF, while the CR of a CR LF pair stays: "a\r\nb\rc" is
    // pasted as "a\r\nb\nc" into a multiline field and as "abc" into a single line.
    for (size_t i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i];
        if (!multiline) {
            // A single line takes the lines joined.
            if (c != u'\r' && c != u'\n') text.push_back(c);
        } else if (movieVersion_ >= 13 && c == u'\r' && (i + 1 >= raw.size() || raw[i + 1] != u'\n')) {
            text.push_back(u'\n');
        } else {
            text.push_back(c);
        }
    }
    if (client && client->HasScriptObject()) {
        // The client is asked before anything changes, and with the plain text even when the rich
        // form is what gets pasted.
        if (!client->TextInput(text)) return false;
        if (flags & kRichClipboard) {
            const std::optional<std::string> rich = FieldClipboard::Current()->GetRichText();
            if (rich && client->PasteRichText(*rich)) {
                ScrollCaretIntoView();
                return true;
            }
        }
    }
    ReplaceSelection(text, true, true);
    ScrollCaretIntoView();
    return true;
}

int32_t EditText::GetEditMenuState() {
    if (!IsSelectable()) return 0;
    int32_t state = kMenuSelectAll;
    const bool selected = selectionStart != caretIndex;
    // Cut below hangs on the copy bit, so a password field offers neither, though its selection
    // can still be cleared.
    if (selected && IsNotPassword()) state |= kMenuCopy;
    if (IsEditable()) {
        if (state & kMenuCopy) state |= kMenuCut;
        if (selected) state |= kMenuClear;
        if (FieldClipboard::Current()->HasText()) state |= kMenuPaste;
    }
    return state;
}

void EditText::SetComposition(const std::u16string& text, int32_t selStart, int32_t selEnd) {
    if (!IsEditable()) return;
    compositionActive = true;
    // Selecting the text composed so far makes the replacement below overwrite it. In the first
    // update the range is empty, and the new text replaces the user's own selection.
    if (compositionStart < compositionEnd) SetSelection(compositionStart, compositionEnd, true, false, true, false);
    ReplaceSelection(text, false, true);
    compositionEnd = caretIndex;
    // The caret stands after the inserted text, so its start is found by counting back: two units
    // that leave the caret at 7 give the range 5 to 7, and a selStart of 1 puts the selection at
    // 6.
    compositionStart = std::max(caretIndex - int32_t(text.size()), 0);
    // The input method's caret is scrolled into view, as a typed one is.
    SetSelection(compositionStart + std::max(selStart, 0), compositionStart + std::max(selEnd, 0), false, false, true,
                 true);
    compositionActive = false;
}

void EditText::CommitComposition(const std::u16string& text) {
    compositionActive = true;
    if (compositionStart < compositionEnd) SetSelection(compositionStart, compositionEnd, true, false, true, false);
    ReplaceSelection(text, true, true);
    textEdited = true;
    compositionStart = compositionEnd = 0;
    compositionRuns.clear();
    SetSelection(selectionStart, caretIndex, false, false, true, true);
    compositionActive = false;
}

// False tells the caller that no composition was open and nothing was done. A text refused by the
// client takes the composed text away with it and still returns true.
bool EditText::CommitInputMethodText(const std::u16string& text) {
    if (!IsEditable() || compositionStart >= compositionEnd) return false;
    if (client && client->HasScriptObject() && !client->TextInput(text)) {
        CancelComposition();
        return true;
    }
    CommitComposition(text);
    return true;
}

void EditText::CancelComposition() {
    if (compositionStart < compositionEnd) {
        // Kept because the caret has to go back to where the composed text began once that text is
        // deleted.
        const int32_t start = compositionStart;
        compositionActive = true;
        DeleteText(compositionStart, compositionEnd);
        SetSelection(start, start, false, false, true, true);
        compositionActive = false;
    }
    compositionStart = compositionEnd = 0;
    compositionRuns.clear();
}

void EditText::OnFocusChanged(bool gained) {
    hasFocus_ = gained;
    if (gained) {
        caretPhase_ = true;
    } else {
        // The selection is saved first, because the next line may collapse it to the start of the
        // text.
        if (client && client->HasScriptObject()) SaveSelection();
        if (!alwaysShowSelection) SetSelection(0, 0, true, false, true, true);
        dragSelecting = false;
        pressed = false;
        mouseButtonDown = false;
    }
    if (client && client->HasScriptObject() && textInteractionMode != 0) {
        textInteractionMode = 0;
        dragSelecting = false;
    }
    Redraw();
}
