/*
 * Translates between script values and the attributes of the text-format record that each script
 * format object holds. Apart from display, an attribute is a value plus a presence bit: getters
 * answer null while the bit is off, and setters given null turn it off. Numbers and switches share
 * SetOrClear through two macros, while strings, alignment and tab stops have accessors of their
 * own. make() goes the other way and puts a whole record into a new script object, which is how
 * getTextRuns hands out the format of a run. No text field is touched here, so editing a format
 * changes no text by itself.
 */
#include "kestrel/api/TextFormatObject.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

using Record = TextFormatRecord;

// Number conversion, rounded to the nearest integer (ties to even); NaN is 0.
int32_t FormatRounded(Atom value) {
    // Examples: 1.5 and 2.5 both give 2, and 1e12 gives INT32_MAX. NaN is sorted out before the
    // clamp because it would pass through it, and casting NaN to an integer is undefined.
    const double d = AvmCore::number(value);
    if (std::isnan(d)) return 0;
    return int32_t(std::clamp(std::nearbyint(d), double(INT32_MIN), double(INT32_MAX)));
}

// An unset attribute reads as null.
Atom IntOrNull(MethodEnv* env, const Record& r, uint32_t bit, int32_t v) {
    return r.Has(bit) ? env->core()->intToAtom(v) : nullObjectAtom;
}

// Three answers are possible, so a format that says "not bold" stays distinct from one that says
// nothing about bold.
Atom BoolOrNull(const Record& r, uint32_t bit, bool v) {
    return r.Has(bit) ? (v ? trueAtom : falseAtom) : nullObjectAtom;
}

// Null or undefined unsets the attribute; anything else is stored by `store` and sets it.
template <class Store>
void SetOrClear(Record& r, uint32_t bit, Atom value, Store store) {
    // Just the bit is cleared; the old value stays in the record, so code reading the record has
    // to ask Has() first.
    if (isNullOrUndefined(value)) {
        r.Set(bit, false);
        return;
    }
    // The conversion comes before the bit: if it ends in a script error, an unset attribute does
    // not become set.
    store(value);
    r.Set(bit, true);
}

// An attribute set to an empty string reads as an empty string, not as null.
String* TextOrNull(MethodEnv* env, const Record& r, uint32_t bit, const std::u16string& v) {
    return r.Has(bit) ? StringOfTextUnits(env, v) : nullptr;
}

// The numbers are indexes into kFormatAlignNames, so both tables have to change together: "center"
// is stored as 2 and read back from entry 2. The null row ends the table.
const PlayerToplevel::EnumRow kFormatAligns[] = {
    {"left", 0}, {"right", 1}, {"center", 2}, {"justify", 3}, {nullptr, 0}};
constexpr const char* kFormatAlignNames[] = {"left", "right", "center", "justify"};
// Indexed by the numbers set_display stores: 0, 1 and 2. Its fourth number, 3, has no name here.
constexpr const char* kFormatDisplayNames[] = {"block", "inline", "none"};

}  // namespace

// `s` must not be null; RichUnitsOf wraps this for callers that may have none.
std::u16string TextUnitsOf(const String* s) {
    std::u16string out(size_t(s->length()), u'\0');
    for (int32_t i = 0; i < s->length(); ++i) out[size_t(i)] = char16_t(s->charAt(i));
    return out;
}

// The length is passed along, so zero units inside the text do not end it. The cast relies on
// wchar16 being as wide as char16_t.
String* StringOfTextUnits(MethodEnv* env, const std::u16string& s) {
    return env->core()->newStringUTF16(reinterpret_cast<const wchar16*>(s.data()), int32_t(s.size()));
}

TextFormatObject* TextFormatObject::make(MethodEnv* env, const TextFormatRecord& record) {
    ClassClosure* cls = static_cast<PlayerToplevel*>(env->toplevel())->findClassByName("kestrel.text.TextFormat");
    // Slot 0 is the receiver and is not counted, hence one slot with an argument count of 0.
    Atom argv[1] = {nullObjectAtom};
    auto* made = static_cast<TextFormatObject*>(atomPtr(cls->construct(0, argv)));
    // Assigned after construction, so it replaces whatever the constructor left in the record.
    made->record = record;
    return made;
}

String* TextFormatObject::get_font(Env* env, Self* self) {
    return TextOrNull(env, self->record, Record::kFont, self->record.font);
}

void TextFormatObject::set_font(Env*, Self* self, String* value) {
    // No bit is set here for a real name: that is left to SetFont, unlike url and target below,
    // which set theirs themselves.
    if (!value)
        self->record.Set(Record::kFont, false);
    else
        self->record.SetFont(TextUnitsOf(value));
}

// `prop` names both the accessor pair and the record's field, so the two must be spelled alike.
// Values are rounded but not checked for range: a size of 12.5 is stored as 12, and a negative
// size is stored too.
#define KESTREL_FORMAT_NUMBER(prop, bit)                                                                     \
    Atom TextFormatObject::get_##prop(Env* env, Self* self) {                                                \
        return IntOrNull(env, self->record, Record::bit, self->record.prop);                                 \
    }                                                                                                        \
    void TextFormatObject::set_##prop(Env*, Self* self, Atom value) {                                        \
        SetOrClear(self->record, Record::bit, value, [&](Atom v) { self->record.prop = FormatRounded(v); }); \
    }

KESTREL_FORMAT_NUMBER(size, kSize)
KESTREL_FORMAT_NUMBER(leftMargin, kLeftMargin)
KESTREL_FORMAT_NUMBER(rightMargin, kRightMargin)
KESTREL_FORMAT_NUMBER(indent, kIndent)
KESTREL_FORMAT_NUMBER(blockIndent, kBlockIndent)
KESTREL_FORMAT_NUMBER(leading, kLeading)
#undef KESTREL_FORMAT_NUMBER

#define KESTREL_FORMAT_SWITCH(prop, bit)                                                                        \
    Atom TextFormatObject::get_##prop(Env*, Self* self) {                                                       \
        return BoolOrNull(self->record, Record::bit, self->record.prop);                                        \
    }                                                                                                           \
    void TextFormatObject::set_##prop(Env*, Self* self, Atom value) {                                           \
        SetOrClear(self->record, Record::bit, value, [&](Atom v) { self->record.prop = AvmCore::boolean(v); }); \
    }

KESTREL_FORMAT_SWITCH(bold, kBold)
KESTREL_FORMAT_SWITCH(italic, kItalic)
KESTREL_FORMAT_SWITCH(underline, kUnderline)
KESTREL_FORMAT_SWITCH(bullet, kBullet)
KESTREL_FORMAT_SWITCH(kerning, kKerning)
#undef KESTREL_FORMAT_SWITCH

Atom TextFormatObject::get_color(Env* env, Self* self) {
    // The unsigned color goes out as a signed integer, so 0xFFFFFFFF reads as -1, while 0xFF0000
    // reads as 16711680.
    return IntOrNull(env, self->record, Record::kColor, int32_t(self->record.color));
}

void TextFormatObject::set_color(Env*, Self* self, Atom value) {
    // Converted with AvmCore::integer, not FormatRounded, and no bits are masked off.
    SetOrClear(self->record, Record::kColor, value,
               [&](Atom v) { self->record.color = uint32_t(AvmCore::integer(v)); });
}

String* TextFormatObject::get_url(Env* env, Self* self) {
    return TextOrNull(env, self->record, Record::kUrl, self->record.url);
}

void TextFormatObject::set_url(Env*, Self* self, String* value) {
    // With null the old text stays in the record behind a cleared bit. An empty string is not null
    // and counts as set.
    if (value) self->record.url = TextUnitsOf(value);
    self->record.Set(Record::kUrl, value != nullptr);
}

String* TextFormatObject::get_target(Env* env, Self* self) {
    return TextOrNull(env, self->record, Record::kTarget, self->record.target);
}

void TextFormatObject::set_target(Env*, Self* self, String* value) {
    if (value) self->record.target = TextUnitsOf(value);
    self->record.Set(Record::kTarget, value != nullptr);
}

String* TextFormatObject::get_align(Env* env, Self* self) {
    const int32_t a = self->record.align;
    // The range is tested as well as the bit because the number indexes a table of four, and
    // make() takes records whose align did not come through set_align.
    if (!self->record.Has(Record::kAlign) || a < 0 || a > 3) return nullptr;
    return env->core()->newStringUTF8(kFormatAlignNames[a]);
}

void TextFormatObject::set_align(Env* env, Self* self, String* value) {
    if (!value) {
        self->record.Set(Record::kAlign, false);
        return;
    }
    // The bit is set after the name has been looked up, so a name refused with an error leaves the
    // attribute as it was.
    self->record.align =
        static_cast<PlayerToplevel*>(env->toplevel())->checkEnumArgument(kFormatAligns, "align", value);
    self->record.Set(Record::kAlign, true);
}

Atom TextFormatObject::get_letterSpacing(Env* env, Self* self) {
    // Goes out as a double, without the rounding the other measures get.
    return self->record.Has(Record::kLetterSpacing) ? env->core()->doubleToAtom(self->record.letterSpacing)
                                                    : nullObjectAtom;
}

void TextFormatObject::set_letterSpacing(Env*, Self* self, Atom value) {
    SetOrClear(self->record, Record::kLetterSpacing, value,
               [&](Atom v) { self->record.letterSpacing = AvmCore::number(v); });
}

ScriptObject* TextFormatObject::get_tabStops(Env* env, Self* self) {
    if (!self->record.Has(Record::kTabStops)) return nullptr;
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    // The array is built anew on every read: pushing to it does not alter the format until a
    // script assigns it back.
    for (int32_t stop : self->record.tabStops) {
        Atom a = env->core()->intToAtom(stop);
        out->push(&a, 1);
    }
    return out;
}

void TextFormatObject::set_tabStops(Env*, Self* self, ScriptObject* value) {
    if (!value) {
        self->record.Set(Record::kTabStops, false);
        return;
    }
    const uint32_t n = value->getLengthProperty();
    if (n == 0) {
        // Emptied; whether the stops read as present stays as it was.
        self->record.tabStops.clear();
        return;
    }
    // A list longer than memory can hold fails as its allocation would: nothing changes.
    constexpr uint32_t kMaxStops = 1u << 24;
    if (n > kMaxStops) return;
    std::vector<int32_t> stops;
    stops.reserve(n);
    for (uint32_t i = 0; i < n; ++i) stops.push_back(FormatRounded(value->getUintProperty(i)));
    // The stops are converted into a list of their own first and handed over in one go, in the
    // script's order. The presence bit is left to SetTabStops.
    self->record.SetTabStops(stops.data(), int32_t(stops.size()));
}

String* TextFormatObject::get_display(Env* env, Self* self) {
    // No presence bit is asked here; a number outside the three names is what reads as null.
    const int32_t d = self->record.display;
    return d >= 0 && d <= 2 ? env->core()->newStringUTF8(kFormatDisplayNames[d]) : nullptr;
}

void TextFormatObject::set_display(Env*, Self* self, String* value) {
    // Null is reported as an argument error here, where the other setters take it as "unset".
    PlayerToplevel::checkNullArgumentOf(self, value, "display");
    // An unknown name raises no error, unlike in set_align: it is stored as 3, which get_display
    // reads as null.
    self->record.display = value->equalsLatin1("inline")  ? 1
                           : value->equalsLatin1("block") ? 0
                           : value->equalsLatin1("none")  ? 2
                                                          : 3;
}

}  // namespace kestrel_api
