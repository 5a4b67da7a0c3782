// The scrolling, selection, replacement and restrict members of TextField. The field measures
// in twips; scripts see pixels.
#include <algorithm>
#include <cstdlib>

#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextFieldObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Twips per pixel: 45 twips read as 2 pixels, since the integer division drops the rest.
constexpr int32_t kFieldTwips = 20;

// The string is dereferenced at once, so callers deal with null first. Unlike TextUnitsOf, the
// copied units also pass through EditText::ScriptInsertion before they reach the field.
std::u16string FieldTextOf(const String* s) {
    std::u16string out(size_t(s->length()), u'\0');
    for (int32_t i = 0; i < s->length(); ++i) out[size_t(i)] = char16_t(s->charAt(i));
    return EditText::ScriptInsertion(std::move(out));
}

// The selection scripts see: the live one while the field has the focus, else the one it
// remembers (nothing remembered reads as the start).
void ScriptSelection(const EditText& f, int32_t* anchor, int32_t* caret) {
    // The remembered pair is clamped because the text may have become shorter since: in a text of
    // 5 characters a saved 8 reads as 5 and a saved -1 as 0. The live pair is handed on as it is,
    // and the anchor may lie after the caret.
    if (f.HasFocus()) {
        *anchor = f.selectionStart;
        *caret = f.caretIndex;
        return;
    }
    *anchor = std::clamp(f.savedSelectionStart, 0, f.TextLength());
    *caret = std::clamp(f.savedCaretIndex, 0, f.TextLength());
}

}  // namespace

// Declares `f` in the calling function and returns `fallback` from it when there is no field, so
// it has to stand before the first use of `f`. Void members leave the argument empty.
#define KESTREL_SELECTION_FIELD_OR(fallback) \
    EditText* f = self->field();             \
    if (!f) return fallback
// The same guard through measuredField(), for members that depend on scroll limits or horizontal
// positions.
#define KESTREL_MEASURED_FIELD_OR(fallback) \
    EditText* f = self->measuredField();    \
    if (!f) return fallback

int32_t TextFieldObject::get_scrollV(MethodEnv*, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(1);
    // The field counts lines from 0 and scripts from 1, so a stored 0 reads as 1, the same as with
    // no field.
    return f->scrollV + 1;
}

void TextFieldObject::set_scrollV(MethodEnv*, TextFieldObject* self, int32_t value) {
    // Held to the limits of the path the field is drawn on.
    KESTREL_MEASURED_FIELD_OR();
    // Subtracting in 64 bits keeps INT32_MIN - 1 from overflowing; the result is held at
    // INT32_MIN. A script's 1 becomes 0, and 0 becomes -1, which is left to SetScrollV.
    f->SetScrollV(int32_t(std::max<int64_t>(int64_t(value) - 1, INT32_MIN)));
    self->changed();
}

int32_t TextFieldObject::get_maxScrollV(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(1);
    // Shifted by one like get_scrollV, so assigning maxScrollV to scrollV hands SetScrollV exactly
    // the field's own maximum.
    return f->GetMaxScrollV() + 1;
}

int32_t TextFieldObject::get_bottomScrollV(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(1);
    // No shift here, unlike the two getters above: the field's number goes out as it is.
    return f->BottomScrollV();
}

int32_t TextFieldObject::get_scrollH(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(0);
    // Converted from layout to field units first, then cut to whole pixels: 59 twips read as 2.
    return int32_t(f->LayoutToFieldX(f->scrollH)) / kFieldTwips;
}

void TextFieldObject::set_scrollH(MethodEnv*, TextFieldObject* self, int32_t value) {
    KESTREL_MEASURED_FIELD_OR();
    f->flags |= EditText::kScrollHSet;
    // Device text takes the scroll as a distance in device space, which keeps no sign.
    int64_t twips = int64_t(value) * kFieldTwips;
    // With -3 the distance is -60 twips. Without kUseOutlines it turns into 60 and scrolls by 3
    // pixels; with the flag it stays negative and the clamp below makes it 0.
    if (!(f->flags & EditText::kUseOutlines)) twips = std::abs(twips);
    // The clamp comes before the conversion to layout units, so FieldToLayoutX never gets a
    // negative or a huge distance. The field's own maximum is not applied here.
    f->SetScrollH(f->FieldToLayoutX(std::clamp<int64_t>(twips, 0, INT32_MAX / 2)));
    self->changed();
}

int32_t TextFieldObject::get_maxScrollH(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(0);
    return int32_t(f->LayoutToFieldX(f->GetMaxScrollH())) / kFieldTwips;
}

int32_t TextFieldObject::get_selectionBeginIndex(MethodEnv*, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(0);
    int32_t a = 0, b = 0;
    ScriptSelection(*f, &a, &b);
    // A selection dragged backwards has its anchor after its caret: anchor 7 and caret 3 give
    // begin 3 and end 7.
    return std::min(a, b);
}

int32_t TextFieldObject::get_selectionEndIndex(MethodEnv*, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(0);
    int32_t a = 0, b = 0;
    ScriptSelection(*f, &a, &b);
    return std::max(a, b);
}

int32_t TextFieldObject::get_caretIndex(MethodEnv*, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(0);
    int32_t a = 0, b = 0;
    ScriptSelection(*f, &a, &b);
    // Not sorted, so the caret can equal either end of the selection.
    return b;
}

void TextFieldObject::setSelection(MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex) {
    KESTREL_SELECTION_FIELD_OR();
    const bool shown = f->HasFocus() || f->alwaysShowSelection;
    if (fixes::FixOn(env->core(), fixes::kSelectionOfHiddenFields)) {
        // Newer content selects at once; a field that does not show it remembers it even empty.
        f->SetSelection(beginIndex, endIndex, false, !shown);
    } else if (shown) {
        f->SetSelection(beginIndex, endIndex);
    } else {
        // An unfocused field remembers the selection for when it gets the focus; what shows stays.
        const int32_t low = f->SelectionMin(), high = f->SelectionMax();
        // The live selection serves as scratch space: the new range is set, what SetSelection made
        // of it is read back, and the earlier range is put back. The reading has to come before
        // the second SetSelection.
        f->SetSelection(beginIndex, endIndex, true);
        const int32_t start = f->selectionStart, caret = f->caretIndex;
        f->SetSelection(low, high, true);
        f->savedSelectionStart = start;
        f->savedCaretIndex = caret;
    }
    self->changed();
}

bool TextFieldObject::get_alwaysShowSelection(MethodEnv*, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(false);
    return f->alwaysShowSelection;
}

void TextFieldObject::set_alwaysShowSelection(MethodEnv*, TextFieldObject* self, bool value) {
    KESTREL_SELECTION_FIELD_OR();
    // Needed for more than speed: a second false on an unfocused field would save the already
    // collapsed selection over the remembered one.
    if (f->alwaysShowSelection == value) return;
    f->alwaysShowSelection = value;
    // An unfocused field shows (or stops showing) what it remembers.
    if (!f->HasFocus()) {
        if (value) {
            f->RestoreSelection();
        } else {
            // Saving comes before the collapse to 0, 0, or the empty selection would be what is
            // remembered.
            f->SaveSelection();
            f->SetSelection(0, 0, true, false, true, true);
        }
    }
    self->changed();
}

void TextFieldObject::replaceSelectedText(MethodEnv* env, TextFieldObject* self, String* value) {
    PlayerToplevel::checkNullArgumentOf(self, value, "text");
    KESTREL_SELECTION_FIELD_OR();
    // Runs before anything is touched, so a refusal leaves text and selection as they were.
    refuseWithStyleSheet(env, f);
    // If either remembered index is negative there is nothing to replace, and the live selection
    // is used instead.
    if (fixes::FixOn(env->core(), fixes::kReplaceRememberedSelection) && !f->HasFocus() &&
        f->savedSelectionStart >= 0 && f->savedCaretIndex >= 0) {
        // Newer content replaces what an unfocused field remembers, not what it shows.
        const int32_t low = f->SelectionMin(), high = f->SelectionMax();
        const int32_t start = f->savedSelectionStart, caret = f->savedCaretIndex;
        f->SetSelection(start, caret, true);
        f->ReplaceSelection(FieldTextOf(value), false, true);
        // The same indexes are selected again in the changed text and read back, so the remembered
        // pair is what SetSelection accepts for the new length. Replacing 6..10 of 10 characters
        // with one character leaves 7, and the old end 10 no longer fits.
        f->SetSelection(start, caret, true);
        const int32_t keptStart = f->selectionStart, keptCaret = f->caretIndex;
        f->SetSelection(low, high, true);
        f->savedSelectionStart = keptStart;
        f->savedCaretIndex = keptCaret;
    } else {
        f->ReplaceSelection(FieldTextOf(value), false, true);
    }
    self->changed();
}

// RichTextInsertion::Insert calls this once per run and then moves on by the length of `newText`,
// not by a count the field reports.
void TextFieldObject::replaceText(MethodEnv* env, TextFieldObject* self, int32_t beginIndex, int32_t endIndex,
                                  String* newText) {
    PlayerToplevel::checkNullArgumentOf(self, newText, "text");
    KESTREL_SELECTION_FIELD_OR();
    refuseWithStyleSheet(env, f);
    // Out-of-range indexes change nothing, silently.
    if (f->ReplaceRange(beginIndex, endIndex, FieldTextOf(newText))) self->changed();
}

String* TextFieldObject::get_restrict(MethodEnv* env, TextFieldObject* self) {
    KESTREL_SELECTION_FIELD_OR(nullptr);
    const std::optional<std::u16string> r = f->GetRestrict();
    // No restriction reads as null and an empty one as an empty string, so scripts can tell them
    // apart.
    if (!r) return nullptr;
    return env->core()->newStringUTF16(reinterpret_cast<const wchar16*>(r->data()), int32_t(r->size()));
}

void TextFieldObject::set_restrict(MethodEnv*, TextFieldObject* self, String* value) {
    KESTREL_SELECTION_FIELD_OR();
    // Null lifts the restriction, while an empty string is stored as one. Neither branch calls
    // changed(), unlike the other setters here.
    if (!value)
        f->SetRestrict(std::nullopt);
    else
        f->SetRestrict(FieldTextOf(value));
}

#undef KESTREL_MEASURED_FIELD_OR

}  // namespace kestrel_api
