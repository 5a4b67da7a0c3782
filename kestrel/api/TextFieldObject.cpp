/*
 * Gives script its TextField: each property or method gets the EditText behind the display object
 * through field() or measuredField(), works on it, and turns pixels, names and colours to and from
 * the field's twips, numbers and flag bits. The EditText is made on first use, and measuredField()
 * also readies the line measures that line and point queries need. Setters that alter what is
 * drawn finish in changed(), which marks the node and may run "scroll" listeners at once. Errors
 * are thrown as script exceptions, so code after a throw call is not reached.
 */
#include "kestrel/api/TextFieldObject.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/ImeClientBridge.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/StyleSheetObject.h"
#include "kestrel/api/TextFieldEvents.h"
#include "kestrel/api/TextFormatObject.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Twips to a pixel: the 100-pixel side of a new field is 2000 twips.
constexpr int32_t kTwips = 20;
// A field made by script: 100 by 100 pixels, 12-point Times New Roman in black.
constexpr int32_t kScriptFieldSide = 100 * kTwips;
// 240 twips, which field() stores as -240.
constexpr int32_t kScriptFieldSize = 12 * kTwips;

// A null name ends each table. Here 1 is "input", while the field's flag kReadOnly stands for
// "dynamic", so get_type and set_type turn the sense round.
const PlayerToplevel::EnumRow kTypes[] = {{"dynamic", 0}, {"input", 1}, {nullptr, 0}};
const PlayerToplevel::EnumRow kAntiAliasTypes[] = {{"normal", 0}, {"advanced", 1}, {nullptr, 0}};
const PlayerToplevel::EnumRow kGridFitTypes[] = {{"none", 0}, {"pixel", 1}, {"subpixel", 2}, {nullptr, 0}};
const PlayerToplevel::EnumRow kInteractionModes[] = {{"normal", 0}, {"selection", 1}, {nullptr, 0}};
const PlayerToplevel::EnumRow kAutoSizes[] = {{"none", 0}, {"left", 1}, {"center", 2}, {"right", 3}, {nullptr, 0}};

}  // namespace

TextFieldObject::TextFieldObject(VTable* vtable, ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}

// Null when no node can be had or the node holds no text field; callers must test for it. Work
// left pending by earlier changes is laid out first unless `layOut` is false, which suits setters
// that would only make that layout stale.
EditText* TextFieldObject::field(bool layOut) {
    if (!ensureNode()) return nullptr;
    // The field takes the fonts and version of the movie that runs the scripts.
    if (!node->TextField() && node->AttachScriptTextField(static_cast<PlayerAvmCore*>(core())->rootMovie())) {
        // Reached once for a field: later calls find TextField() set and skip these defaults, so
        // they never overwrite what script has chosen since.
        EditText* made = node->TextField();
        made->flags |= EditText::kHasFont | EditText::kReadOnly;
        made->caretCharFormat.font = "Times New Roman";
        // The formats keep heights negated.
        made->caretCharFormat.size = -kScriptFieldSize;
        made->caretCharFormat.color = 0xFF000000;
        made->SetDefinedBounds(SRECT::Make(0, kScriptFieldSide, 0, kScriptFieldSide));
    }
    // Every member reaches the field through here: the calling code decides how large its
    // text may be.
    EditText* f = node->TextField();
    // Set on each access, not once at creation, because the same field can be used by callers for
    // whom these fixes differ.
    if (f) {
        f->largeSizesAllowed = fixes::FixOn(core(), fixes::kLargeTextSizes);
        f->unfocusedSelectionHidden = fixes::FixOn(core(), fixes::kSelectionOfHiddenFields);
    }
    // Deferred layout is done here, so a getter after several setters pays for one layout and
    // reads its result.
    if (f && layOut) f->LayOutIfPending();
    return f;
}

// For queries that depend on lines and glyph positions. `node` needs no test of its own: field()
// answers null when there is no node.
EditText* TextFieldObject::measuredField() {
    EditText* f = field();
    if (f) node->PrepareFieldMeasures();
    return f;
}

// Listeners of "scroll" can run inside this call and change the field again, so a setter should
// finish its own work on the field first.
void TextFieldObject::changed() {
    if (node) node->Modify(SObject::kChanged);
    // Every caller is a member that script called, with nothing of its own left to destroy.
    DispatchTextScroll(static_cast<PlayerAvmCore*>(core()), this, true);
}

// A field without a node (the node limit reached) reads as empty and ignores what is set.
#define KESTREL_FIELD_OR(fallback) \
    EditText* f = self->field();   \
    if (!f) return fallback
// Both macros declare `f` and return from the enclosing method, so they fit once in a scope that
// has a `self`. Methods that return nothing pass an empty fallback.
#define KESTREL_MEASURED_FIELD_OR(fallback) \
    EditText* f = self->measuredField();    \
    if (!f) return fallback

// The checks come before field(), so neither a halted player nor a wrongly linked class gets as
// far as making the EditText here.
void TextFieldObject::initField(MethodEnv* env, TextFieldObject* self) {
    PlayerToplevel* top = Top(env);
    // A player halted on broken data makes no more fields.
    if (static_cast<PlayerAvmCore*>(self->core())->halted())
        top->throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                              top->urlOf(top->currentSecurityContext()));
    // A field class linked to a symbol of another kind: the movie is broken (this halts it).
    PlayerAvmCore::characterForObject(self, kCharEditText);
    // Every field of this class reads and writes HTML through htmlText.
    if (EditText* f = self->field()) f->flags |= EditText::kHtml;
}

// The text is asked for as script sees it, through ScriptText, and not taken from the HTML form
// that get_htmlText reads.
String* TextFieldObject::get_text(MethodEnv* env, TextFieldObject* self) {
    KESTREL_FIELD_OR(env->core()->internConstantStringLatin1(""));
    return StringOfTextUnits(env, f->ScriptText());
}

// Null is refused before the field is touched. The false given to SetText marks the value as plain
// text, so tags in it stay characters; the node is marked only if SetText answers true.
void TextFieldObject::set_text(MethodEnv* env, TextFieldObject* self, String* value) {
    Top(env)->checkNull(value, "text");
    // New text is laid out whole, what a change left pending with it.
    EditText* f = self->field(false);
    if (!f) return;
    if (f->SetText(TextUnitsOf(value), false)) self->changed();
}

String* TextFieldObject::get_htmlText(MethodEnv* env, TextFieldObject* self) {
    KESTREL_FIELD_OR(env->core()->internConstantStringLatin1(""));
    // The HTML flag is always set on these fields, so the text reads back as HTML; plain text
    // keeps CR line ends.
    return StringOfTextUnits(env, f->GetHtmlText());
}

// The flag is set before SetText, whose true argument has the value read as HTML. A null value
// throws and leaves the old text.
void TextFieldObject::set_htmlText(MethodEnv* env, TextFieldObject* self, String* value) {
    Top(env)->checkNull(value, "text");
    EditText* f = self->field(false);
    if (!f) return;
    f->flags |= EditText::kHtml;
    if (f->SetText(TextUnitsOf(value), true)) self->changed();
}

// The field knows its sheet through the general interface; only a StyleSheetLink leads back to a
// script object, and any other kind of sheet, or none, reads as null.
StyleSheetObject* TextFieldObject::get_styleSheet(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(nullptr);
    auto* link = dynamic_cast<StyleSheetLink*>(f->GetStyleSheet());
    return link ? link->Sheet() : nullptr;
}

// The object holds two ties to the sheet: m_styleSheet, which the collector sees, and the link
// given to the EditText, which the collector does not. Both must change together.
void TextFieldObject::set_styleSheet(MethodEnv*, TextFieldObject* self, StyleSheetObject* sheet) {
    KESTREL_FIELD_OR();
    // The field's object keeps the sheet alive for the field, which is not a collected object.
    GC::writeBarrierRC(&self->m_styleSheet, sheet);
    // Null leaves the styled formats in place; a sheet reads the field's HTML again through it.
    f->SetStyleSheet(sheet ? std::make_shared<StyleSheetLink>(sheet) : nullptr);
    self->changed();
}

// Throws when a style sheet governs the field. Setters of formats call it before they look at a
// range, so this error comes ahead of a range error.
void TextFieldObject::refuseWithStyleSheet(MethodEnv* env, const EditText* f) {
    if (f->HasStyleSheet())
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, PlayerErrorId::kStyleSheetField);
}

// The sheet is marked on the first step alone; the base class gets every step, as its own tracing
// may take several.
bool TextFieldObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_styleSheet);
    return DisplayObjectObject::gcTrace(gc, cursor);
}

void TextFieldObject::appendText(MethodEnv* env, TextFieldObject* self, String* value) {
    // The empty range at the end replaced: the formats and breaks already there stay, and the
    // new text takes the format of the character before it.
    EditText* f = value ? self->field() : nullptr;
    // A text of 5 characters gives the range 5 to 5, which removes nothing. A null value is passed
    // on as null with the range 0 to 0, for replaceText to deal with.
    replaceText(env, self, f ? f->TextLength() : 0, f ? f->TextLength() : 0, value);
}

int32_t TextFieldObject::get_length(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(0);
    return f->TextLength();
}

// The layout's width is converted to the field's coordinates, then from twips to pixels: 240 twips
// read as 12.
double TextFieldObject::get_textWidth(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(0);
    return f->LayoutToFieldX(f->GetTextWidth()) / kTwips;
}

// Worked out as the width is, but with the vertical conversion.
double TextFieldObject::get_textHeight(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(0);
    return f->LayoutToFieldY(f->GetTextHeight()) / kTwips;
}

// Wrapping decides the count, so the measures have to be ready first.
int32_t TextFieldObject::get_numLines(MethodEnv*, TextFieldObject* self) {
    KESTREL_MEASURED_FIELD_OR(0);
    return f->LineCount();
}

// GetLineText gives no value for a line that does not exist, which becomes a RangeError. An empty
// line has a value, the empty string, and does not throw.
String* TextFieldObject::getLineText(MethodEnv* env, TextFieldObject* self, int32_t line) {
    KESTREL_MEASURED_FIELD_OR(env->core()->internConstantStringLatin1(""));
    std::optional<std::u16string> text = f->GetLineText(line);
    if (!text) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    return StringOfTextUnits(env, *text);
}

// Lines count from 0: in a field of 3 lines, 2 is the last one accepted and 3 throws.
int32_t TextFieldObject::getLineLength(MethodEnv* env, TextFieldObject* self, int32_t line) {
    KESTREL_MEASURED_FIELD_OR(0);
    if (line < 0 || line >= f->LineCount()) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    return f->GetLineLength(line);
}

// A negative offset is how GetLineOffset reports a missing line; it is turned into a RangeError
// and never reaches script.
int32_t TextFieldObject::getLineOffset(MethodEnv* env, TextFieldObject* self, int32_t line) {
    KESTREL_MEASURED_FIELD_OR(0);
    const int32_t offset = f->GetLineOffset(line);
    if (offset < 0) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    return offset;
}

// Answers a new TextLineMetrics object, or null when there is no field. A line in range can still
// have no metrics, so the result is tested as well.
ScriptObject* TextFieldObject::getLineMetrics(MethodEnv* env, TextFieldObject* self, int32_t line) {
    KESTREL_MEASURED_FIELD_OR(nullptr);
    if (line < 0 || line >= f->LineCount()) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    const std::optional<ScriptLineMetrics> m = f->GetLineMetricsForScript(line);
    if (!m) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    // The order is that of the constructor's arguments. The divisor is written as a double to keep
    // fractions: 250 twips give 12.5 pixels.
    const double values[6] = {m->x / 20.0,      m->width / 20.0,   m->height / 20.0,
                              m->ascent / 20.0, m->descent / 20.0, m->leading / 20.0};
    AvmCore* core = env->core();
    // Slot 0 is the receiver's place, so the six values start at 1 while construct is told of 6
    // arguments.
    Atom argv[7] = {nullObjectAtom};
    for (int i = 0; i < 6; ++i) argv[i + 1] = core->doubleToAtom(values[i]);
    ClassClosure* cls = Top(env)->findClassByName("kestrel.text.TextLineMetrics");
    return static_cast<ScriptObject*>(atomPtr(cls->construct(6, argv)));
}

// Unlike the methods that take a line number, this one does no range check of its own: EditText's
// answer goes to script as it is.
int32_t TextFieldObject::getLineIndexOfChar(MethodEnv*, TextFieldObject* self, int32_t index) {
    KESTREL_MEASURED_FIELD_OR(-1);
    return f->GetLineOfChar(index);
}

// Paragraphs are asked of the text and not of its wrapped lines, so field() is enough and no
// measures are prepared.
int32_t TextFieldObject::getFirstCharInParagraph(MethodEnv*, TextFieldObject* self, int32_t index) {
    KESTREL_FIELD_OR(-1);
    return f->ParagraphStart(index);
}

int32_t TextFieldObject::getParagraphLength(MethodEnv*, TextFieldObject* self, int32_t index) {
    KESTREL_FIELD_OR(-1);
    return f->GetParagraphLength(index);
}

// The point is handed on in the units script gave, with no conversion to twips here; -1 stands for
// a missing field.
int32_t TextFieldObject::getCharIndexAtPoint(MethodEnv*, TextFieldObject* self, double x, double y) {
    KESTREL_MEASURED_FIELD_OR(-1);
    return f->CharIndexAtPoint(x, y);
}

int32_t TextFieldObject::getCharIndexNearestPoint(MethodEnv*, TextFieldObject* self, double x, double y) {
    KESTREL_MEASURED_FIELD_OR(-1);
    return f->CharIndexNearestPoint(x, y);
}

int32_t TextFieldObject::getLineIndexAtPoint(MethodEnv*, TextFieldObject* self, double x, double y) {
    KESTREL_MEASURED_FIELD_OR(-1);
    return f->LineIndexAtPoint(x, y);
}

// The answer is true if any bit of the mask is set; callers here pass one bit each.
bool TextFieldObject::getFlag(MethodEnv*, TextFieldObject* self, uint32_t bit) {
    KESTREL_FIELD_OR(false);
    return (f->flags & bit) != 0;
}

// The shared path of the on/off properties. A value the field already has returns early, with no
// layout, no redraw and no "scroll" event, which is why set_embedFonts must handle that case
// itself.
void TextFieldObject::setFlag(MethodEnv*, TextFieldObject* self, uint32_t bit, bool on) {
    EditText* f = self->field(false);
    if (!f) return;
    // Computed apart from the field so that the old word is still there to compare and to give to
    // FlagsChanged.
    const uint32_t flags = on ? f->flags | bit : f->flags & ~bit;
    if (flags == f->flags) return;
    const uint32_t old = f->flags;
    f->flags = flags;
    // A switch that moves characters between lines lays the text out before the next query or
    // drawing, once for any number of switches set in a row.
    f->FlagsChanged(old);
    self->changed();
}

bool TextFieldObject::get_multiline(MethodEnv* e, TextFieldObject* s) { return getFlag(e, s, EditText::kMultiline); }
void TextFieldObject::set_multiline(MethodEnv* e, TextFieldObject* s, bool v) {
    setFlag(e, s, EditText::kMultiline, v);
}
bool TextFieldObject::get_wordWrap(MethodEnv* e, TextFieldObject* s) { return getFlag(e, s, EditText::kWordWrap); }
void TextFieldObject::set_wordWrap(MethodEnv* e, TextFieldObject* s, bool v) { setFlag(e, s, EditText::kWordWrap, v); }
bool TextFieldObject::get_border(MethodEnv* e, TextFieldObject* s) { return getFlag(e, s, EditText::kBorder); }
void TextFieldObject::set_border(MethodEnv* e, TextFieldObject* s, bool v) { setFlag(e, s, EditText::kBorder, v); }
bool TextFieldObject::get_background(MethodEnv* e, TextFieldObject* s) { return getFlag(e, s, EditText::kBackground); }
void TextFieldObject::set_background(MethodEnv* e, TextFieldObject* s, bool v) {
    setFlag(e, s, EditText::kBackground, v);
}
// The field stores the opposite, kNoSelect, so both the getter and the setter negate.
bool TextFieldObject::get_selectable(MethodEnv* e, TextFieldObject* s) { return !getFlag(e, s, EditText::kNoSelect); }
void TextFieldObject::set_selectable(MethodEnv* e, TextFieldObject* s, bool v) {
    setFlag(e, s, EditText::kNoSelect, !v);
}
bool TextFieldObject::get_displayAsPassword(MethodEnv* e, TextFieldObject* s) {
    return getFlag(e, s, EditText::kPassword);
}
void TextFieldObject::set_displayAsPassword(MethodEnv* e, TextFieldObject* s, bool v) {
    setFlag(e, s, EditText::kPassword, v);
}
bool TextFieldObject::get_embedFonts(MethodEnv* e, TextFieldObject* s) { return getFlag(e, s, EditText::kUseOutlines); }
void TextFieldObject::set_embedFonts(MethodEnv* env, TextFieldObject* self, bool v) {
    EditText* f = self->field(false);
    if (!f) return;
    // Compared before setFlag, after which the flag would equal `v` in each case.
    const bool same = ((f->flags & EditText::kUseOutlines) != 0) == v;
    setFlag(env, self, EditText::kUseOutlines, v);
    // A real change has been laid out and reported by setFlag, whose listeners may have run.
    // Returning here means `f` is not used after them.
    if (!same) return;
    // Set again as it was: newer movies lay the text out again on outlines, and going back to
    // device text draws the whole list again, its glyphs being the system's.
    ScriptPlayer* movie = Top(env)->callerMovie();
    if (v) {
        // With true set again, a movie of version 18 or later asks for a new layout; at 17, or
        // with no calling movie, nothing more happens.
        if (movie && movie->GetMovieVersion() >= 18) f->RequestRelayout();
        return;
    }
    // The display list may be missing when the field is not on one; the layout is requested all
    // the same.
    if (DisplayList* list = self->node ? self->node->GetDisplayList() : nullptr) list->InvalidateAll();
    f->RequestRelayout();
    self->changed();
}

// The border and background colours: opaque, read and set without their alpha.
uint32_t TextFieldObject::getColor(TextFieldObject* self, uint32_t EditText::*member) {
    // The member pointer picks which colour is read. A stored 0xFF336699 reads as 0x336699.
    KESTREL_FIELD_OR(0);
    return f->*member & 0xFFFFFF;
}

void TextFieldObject::setColor(TextFieldObject* self, uint32_t EditText::*member, uint32_t value) {
    KESTREL_FIELD_OR();
    // Whatever script puts in the top byte is replaced: 0x12336699 is stored as 0xFF336699, fully
    // opaque.
    f->*member = 0xFF000000 | (value & 0xFFFFFF);
    f->Relayout();
    self->changed();
}

uint32_t TextFieldObject::get_borderColor(MethodEnv*, TextFieldObject* s) {
    return getColor(s, &EditText::borderColor);
}
void TextFieldObject::set_borderColor(MethodEnv*, TextFieldObject* s, uint32_t v) {
    setColor(s, &EditText::borderColor, v);
}
uint32_t TextFieldObject::get_backgroundColor(MethodEnv*, TextFieldObject* s) {
    return getColor(s, &EditText::backgroundColor);
}
void TextFieldObject::set_backgroundColor(MethodEnv*, TextFieldObject* s, uint32_t v) {
    setColor(s, &EditText::backgroundColor, v);
}

uint32_t TextFieldObject::get_textColor(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(0);
    return f->TextColor() & 0xFFFFFF;
}

// Handled like the other colours, but through SetTextColor, since the text's colour belongs to
// character formats and not to a member of the field.
void TextFieldObject::set_textColor(MethodEnv*, TextFieldObject* self, uint32_t value) {
    KESTREL_FIELD_OR();
    f->SetTextColor(0xFF000000 | (value & 0xFFFFFF));
    self->changed();
}

int32_t TextFieldObject::get_maxChars(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(0);
    return f->maxChars;
}

void TextFieldObject::set_maxChars(MethodEnv*, TextFieldObject* self, int32_t value) {
    KESTREL_FIELD_OR();
    // Stored as given: a negative count limits nothing, as 0 does.
    f->maxChars = value;
}

// kReadOnly set is row 0, "dynamic"; clear is row 1, "input". Without a field getFlag answers
// false, so the type reads as "input".
String* TextFieldObject::get_type(MethodEnv* env, TextFieldObject* self) {
    return Top(env)->enumToString(kTypes, "type", getFlag(env, self, EditText::kReadOnly) ? 0 : 1);
}

void TextFieldObject::set_type(MethodEnv* env, TextFieldObject* self, String* value) {
    const int32_t type = Top(env)->checkEnumArgument(kTypes, "type", value);
    const bool input = type == 1;
    // The focused field's input method follows: on for input text, off for dynamic text.
    EditText* f = self->field();
    DisplayNodeHost* host = static_cast<PlayerAvmCore*>(self->core())->nodeHost();
    // Password fields are left out, so changing their type does not switch the input method. A
    // field that is not focused does not touch it either.
    if (f && host && !(f->flags & EditText::kPassword) && host->FocusObject() == self) {
        // The window is told only if its state would differ.
        if (ImeWindow* ime = host->InputMethod(); ime && ime->ImeEnabled() != input) ime->SetImeEnabled(input);
    }
    // Last, because setFlag can end in changed() and run listeners. "input" clears kReadOnly and
    // "dynamic" sets it.
    setFlag(env, self, EditText::kReadOnly, !input);
}

// ---- formats

ScriptObject* TextFieldObject::get_defaultTextFormat(MethodEnv* env, TextFieldObject* self) {
    // Without a field script still gets a TextFormat object, made from an empty record.
    EditText* f = self->field();
    return TextFormatObject::make(env, f ? TextFormatRecord::FromNewTextFormat(*f) : TextFormatRecord());
}

// Only the format for new text is altered, so there is no call of changed(). The null check comes
// first, then the style sheet's refusal.
void TextFieldObject::set_defaultTextFormat(MethodEnv* env, TextFieldObject* self, ScriptObject* format) {
    Top(env)->checkNull(format, "format");
    KESTREL_FIELD_OR();
    refuseWithStyleSheet(env, f);
    static_cast<TextFormatObject*>(format)->record.ApplyToNewTextFormat(*f);
}

// Resolves the -1 defaults in place. In a text of 10 characters, -1, -1 becomes 0, 10 (the whole
// text), 3, -1 becomes 3, 4 (one character), and 2, 5 stays; a begin of 10 or an end of 11 throws.
void TextFieldObject::formatRange(MethodEnv* env, EditText* f, int32_t* begin, int32_t* end) {
    const int32_t length = f->TextLength();
    if (!(*begin >= -1 && *begin < length && (*end == -1 || (*end >= 1 && *end <= length))))
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    // On an empty text this is the one pair the check lets through, and it gives the empty range
    // 0, 0.
    if (*begin == -1 && *end == -1) {
        *begin = 0, *end = length;
    } else if (*end == -1) {
        *end = *begin + 1;
    }
}

ScriptObject* TextFieldObject::getTextFormat(MethodEnv* env, TextFieldObject* self, int32_t beginIndex,
                                             int32_t endIndex) {
    EditText* f = self->field();
    // Returns before the range is checked, so without a field no index can throw.
    if (!f) return TextFormatObject::make(env, TextFormatRecord());
    formatRange(env, f, &beginIndex, &endIndex);
    return TextFormatObject::make(env, TextFormatRecord::FromRange(*f, beginIndex, endIndex));
}

void TextFieldObject::setTextFormat(MethodEnv* env, TextFieldObject* self, ScriptObject* format, int32_t beginIndex,
                                    int32_t endIndex) {
    Top(env)->checkNull(format, "format");
    KESTREL_FIELD_OR();
    // Nothing is applied until both checks have passed, so a refused call leaves the formats as
    // they were.
    refuseWithStyleSheet(env, f);
    formatRange(env, f, &beginIndex, &endIndex);
    // The range has been resolved by formatRange and holds real positions, no longer the -1 that
    // script may have passed.
    static_cast<TextFormatObject*>(format)->record.ApplyToRange(*f, beginIndex, endIndex);
    // New sizes can leave the field scrolled past its last line.
    if (f->scrollV != 0) f->SetScrollV(f->scrollV);
    self->changed();
}

String* TextFieldObject::get_autoSize(MethodEnv* env, TextFieldObject* self) {
    EditText* f = self->field();
    // A stored mode outside 1 to 3 reads as "none", so enumToString gets a number its table has.
    const int32_t mode = f && f->autoSize >= 1 && f->autoSize <= 3 ? f->autoSize : 0;
    return Top(env)->enumToString(kAutoSizes, "autoSize", mode);
}

// Setting the mode already in force does nothing. Otherwise autoSized is cleared before
// ApplyAutoSize, so the new mode starts without the mark of the old one.
void TextFieldObject::set_autoSize(MethodEnv* env, TextFieldObject* self, String* value) {
    const int32_t mode = Top(env)->checkEnumArgument(kAutoSizes, "autoSize", value);
    KESTREL_FIELD_OR();
    if (mode == f->autoSize) return;
    f->autoSize = mode;
    f->autoSized = false;
    f->ApplyAutoSize();
    self->changed();
}

ScriptObject* TextFieldObject::getCharBoundaries(MethodEnv* env, TextFieldObject* self, int32_t charIndex) {
    KESTREL_MEASURED_FIELD_OR(nullptr);
    SRECT box;
    // An index without a box gives null to script, not an error.
    if (!f->GetCharBoundaries(charIndex, &box, false)) return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.geom.Rectangle");
    AvmCore* core = env->core();
    // The box holds edges in twips and Rectangle takes a corner and a size in pixels: xmin 40 and
    // xmax 100 give x 2 and width 3. The edges are subtracted as doubles, so far-apart edges
    // cannot overflow.
    Atom argv[5] = {nullObjectAtom, core->doubleToAtom(box.xmin / double(kTwips)),
                    core->doubleToAtom(box.ymin / double(kTwips)),
                    core->doubleToAtom((double(box.xmax) - box.xmin) / kTwips),
                    core->doubleToAtom((double(box.ymax) - box.ymin) / kTwips)};
    return static_cast<ScriptObject*>(atomPtr(cls->construct(4, argv)));
}

// A field is sized by its rectangle, not scaled: the rectangle's far edge moves.
void TextFieldObject::setExtent(TextFieldObject* self, double pixels, bool horizontal) {
    // Written as a negation so that NaN is ignored along with negative sizes.
    if (!(pixels >= 0)) return;
    KESTREL_FIELD_OR();
    SRECT r = f->definedBounds;
    // Capped while still a double, because converting an out-of-range double to an integer is
    // undefined. 12.34 pixels are 246.8 twips and become 246.
    const int32_t twips = int32_t(std::min(pixels * kTwips, double(INT32_MAX / 2)));
    // The sum is made in 64 bits and stopped at INT32_MAX, so a large xmin or ymin cannot make it
    // wrap.
    if (horizontal)
        r.xmax = int32_t(std::min<int64_t>(int64_t(r.xmin) + twips, INT32_MAX));
    else
        r.ymax = int32_t(std::min<int64_t>(int64_t(r.ymin) + twips, INT32_MAX));
    // Sizes that round to the same twips end here: with xmin 0 and xmax 246, a width of 12.34
    // changes nothing.
    if (r == f->definedBounds) return;
    f->SetDefinedBounds(r);
    self->changed();
}

// The other edge and the field's position stay; script's value is in pixels and includes no scale.
void TextFieldObject::set_width(MethodEnv*, TextFieldObject* self, double value) { setExtent(self, value, true); }
void TextFieldObject::set_height(MethodEnv*, TextFieldObject* self, double value) { setExtent(self, value, false); }

// ---- render settings and the smaller switches

bool TextFieldObject::get_condenseWhite(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(false);
    return f->condenseWhite;
}

void TextFieldObject::set_condenseWhite(MethodEnv*, TextFieldObject* self, bool value) {
    KESTREL_FIELD_OR();
    // Counts from the next HTML text on: nothing to draw anew.
    f->condenseWhite = value;
}

bool TextFieldObject::get_useRichTextClipboard(MethodEnv* e, TextFieldObject* s) {
    return getFlag(e, s, EditText::kRichClipboard);
}

void TextFieldObject::set_useRichTextClipboard(MethodEnv*, TextFieldObject* self, bool value) {
    KESTREL_FIELD_OR();
    // Written straight to the flags and not through setFlag: the switch concerns the clipboard, so
    // no layout, redraw or "scroll" event follows.
    f->flags = value ? f->flags | EditText::kRichClipboard : f->flags & ~uint32_t(EditText::kRichClipboard);
}

String* TextFieldObject::get_antiAliasType(MethodEnv* env, TextFieldObject* self) {
    EditText* f = self->field();
    return Top(env)->enumToString(kAntiAliasTypes, "antiAliasType", f ? f->AntiAliasType() : 0);
}

// A mode word of the render settings from its name: an unknown name is the first mode.
static int32_t RenderMode(MethodEnv* env, const PlayerToplevel::EnumRow* rows, const char* name, String* value) {
    // Null throws even though an unknown name is accepted; `name` is the argument named in that
    // error.
    Top(env)->checkNull(value, name);
    for (const PlayerToplevel::EnumRow* r = rows; r->name; ++r)
        if (value->equalsLatin1(r->name)) return r->value;
    return 0;
}

// A render setting changed by script, the glyphs laid out again when their modes changed; false
// without a field.
static bool ChangeRenderSettings(EditText* f, bool relayout, const std::function<void(EditText::RenderSettings&)>& change) {
    if (!f) return false;
    // The caller's function edits the settings in place, before the layout that reads them.
    // Thickness and sharpness pass false for `relayout` and are followed by a redraw alone.
    change(f->renderSettings);
    if (relayout) f->Relayout();
    return true;
}

void TextFieldObject::set_antiAliasType(MethodEnv* env, TextFieldObject* self, String* value) {
    const int32_t mode = RenderMode(env, kAntiAliasTypes, "antiAliasType", value);
    // The name is turned into a mode before the field is fetched, so a null value throws even when
    // there is no field.
    if (ChangeRenderSettings(self->field(), true, [&](EditText::RenderSettings& r) { r.antiAliasType = mode; }))
        self->changed();
}

String* TextFieldObject::get_gridFitType(MethodEnv* env, TextFieldObject* self) {
    EditText* f = self->field();
    // 0 is "none", the answer for a missing field.
    const int32_t mode = f ? f->GridFitType() : 0;
    return Top(env)->enumToString(kGridFitTypes, "gridFitType", mode);
}

void TextFieldObject::set_gridFitType(MethodEnv* env, TextFieldObject* self, String* value) {
    const int32_t mode = RenderMode(env, kGridFitTypes, "gridFitType", value);
    // Relayout is asked for because the fit to the pixel grid is one of the modes glyphs are laid
    // out with.
    if (ChangeRenderSettings(self->field(), true, [&](EditText::RenderSettings& r) { r.gridFitType = mode; }))
        self->changed();
}

double TextFieldObject::get_thickness(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(0);
    // Kept as a float, so a value such as 0.1 comes back as the nearest float, not exactly as it
    // was set.
    return f->renderSettings.thickness;
}

// NaN passes the clamps unchanged and is kept.
void TextFieldObject::set_thickness(MethodEnv*, TextFieldObject* self, double value) {
    if (ChangeRenderSettings(self->field(), false,
                             [&](EditText::RenderSettings& r) { r.thickness = float(std::clamp(value, -200.0, 200.0)); }))
        self->changed();
}

double TextFieldObject::get_sharpness(MethodEnv*, TextFieldObject* self) {
    KESTREL_FIELD_OR(0);
    return f->renderSettings.sharpness;
}

// Values beyond 400 either way are held there: 500 is stored as 400. NaN is kept, as for
// thickness.
void TextFieldObject::set_sharpness(MethodEnv*, TextFieldObject* self, double value) {
    if (ChangeRenderSettings(self->field(), false,
                             [&](EditText::RenderSettings& r) { r.sharpness = float(std::clamp(value, -400.0, 400.0)); }))
        self->changed();
}

String* TextFieldObject::get_textInteractionMode(MethodEnv* env, TextFieldObject* self) {
    EditText* f = self->field();
    const int32_t mode = f ? f->textInteractionMode : 0;
    // A mode with no row in the table reads as null.
    if (mode != 0 && mode != 1) return nullptr;
    return Top(env)->enumToString(kInteractionModes, "textInteractionMode", mode);
}

// The desktop player gives no field control of the mouse wheel of its own: scripts read false
// and what they set is not kept.
bool TextFieldObject::get_mouseWheelEnabled(MethodEnv*, TextFieldObject*) { return false; }
void TextFieldObject::set_mouseWheelEnabled(MethodEnv*, TextFieldObject*, bool) {}

String* TextFieldObject::get_selectedText(MethodEnv* env, TextFieldObject* self) {
    String* text = get_text(env, self);
    // Both indexes count in the text that get_text returns, so the cut is made on that same
    // string. Without a field get_text gives an empty string, not null, and the call on it holds.
    return text->substring(env->core(), get_selectionBeginIndex(env, self), get_selectionEndIndex(env, self));
}

bool TextFieldObject::isFontCompatible(MethodEnv* env, ScriptObject*, String* fontName, String* fontStyle) {
    // A null or empty name matches no font, and no movie is searched.
    if (!fontName || fontName->length() == 0) return false;
    // Any other style name, or null, leaves 0, the regular face; it is not an error.
    int style = 0;
    if (fontStyle && fontStyle->equalsLatin1("bold"))
        style = ScriptPlayer::kFontBold;
    else if (fontStyle && fontStyle->equalsLatin1("italic"))
        style = ScriptPlayer::kFontItalic;
    else if (fontStyle && fontStyle->equalsLatin1("boldItalic"))
        style = ScriptPlayer::kFontBold | ScriptPlayer::kFontItalic;
    // Fonts are looked up from the movie whose code is calling, so the same name can be found for
    // one caller and not for another.
    ScriptPlayer* movie = Top(env)->callerMovie();
    if (!movie) return false;
    // The text engine's compact outlines (DefineFont4) are another table, not looked at here.
    return movie->FindFont(Utf8Text(fontName).c_str(), style, false, false) != nullptr;
}

DisplayObjectObject* TextFieldObject::getImageReference(MethodEnv* env, TextFieldObject* self, String* id) {
    Top(env)->checkNull(id, "name");
    // The search goes up from index 0, where addInlineChild puts each new child, so of two images
    // with the same id the newer one is found. Children without a name are passed over, and null
    // means no match.
    for (uint32_t i = 0; i < self->numChildren(); ++i) {
        DisplayObjectObject* c = self->childAt(i);
        if (c && c->name() && c->name()->equals(id)) return c;
    }
    return nullptr;
}

#undef KESTREL_FIELD_OR
#undef KESTREL_MEASURED_FIELD_OR

}  // namespace kestrel_api
