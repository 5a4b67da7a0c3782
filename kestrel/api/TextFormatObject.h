// The text format of classic text fields as scripts hold it: a shell round one text-format
// record of the field engine (kestrel/text/field/TextFormatRecord.h), whose attributes read
// as null while they are unset.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/text/field/TextFormatRecord.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
// Forward declarations are enough, since this header uses both types through pointers alone.
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

// A script string's UTF-16 units, and a script string of them: text as fields keep it.
std::u16string TextUnitsOf(const corvex::String* s);
// The rich-text members of TextField also use this pair, for the raw text and for the markup they
// build.
corvex::String* StringOfTextUnits(corvex::MethodEnv* env, const std::u16string& units);

// Numbers and switches travel as Atom because a plain int or bool could not carry null; strings
// and the tab-stop list are pointers and use nullptr for "unset".
class TextFormatObject : public corvex::ScriptObject {
public:
    // Leaves `record` default-constructed; make() fills it afterwards.
    TextFormatObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    // Held by value, so each script object owns its attributes, and changing them does not reach
    // back to the record given to make().
    TextFormatRecord record;

    // A new script format holding `record`.
    static TextFormatObject* make(corvex::MethodEnv* env, const TextFormatRecord& record);

    using Env = corvex::MethodEnv;
    using Self = TextFormatObject;
    using Atom = corvex::Atom;
    static corvex::String* get_font(Env* env, Self* self);
    static void set_font(Env* env, Self* self, corvex::String* value);
    static Atom get_size(Env* env, Self* self);
    // Takes text as well: a rich-text document's size="12" arrives as a string and is converted to
    // 12.
    static void set_size(Env* env, Self* self, Atom value);
    static Atom get_color(Env* env, Self* self);
    static void set_color(Env* env, Self* self, Atom value);
    static Atom get_bold(Env* env, Self* self);
    static void set_bold(Env* env, Self* self, Atom value);
    static Atom get_italic(Env* env, Self* self);
    static void set_italic(Env* env, Self* self, Atom value);
    static Atom get_underline(Env* env, Self* self);
    static void set_underline(Env* env, Self* self, Atom value);
    // Missing from kRichTextFields, as tabStops is, so getXMLText does not write either of them.
    static Atom get_bullet(Env* env, Self* self);
    static void set_bullet(Env* env, Self* self, Atom value);
    static Atom get_kerning(Env* env, Self* self);
    static void set_kerning(Env* env, Self* self, Atom value);
    static corvex::String* get_url(Env* env, Self* self);
    static void set_url(Env* env, Self* self, corvex::String* value);
    static corvex::String* get_target(Env* env, Self* self);
    static void set_target(Env* env, Self* self, corvex::String* value);
    static corvex::String* get_align(Env* env, Self* self);
    // Accepts left, right, center and justify; null unsets it.
    static void set_align(Env* env, Self* self, corvex::String* value);
    static Atom get_leftMargin(Env* env, Self* self);
    static void set_leftMargin(Env* env, Self* self, Atom value);
    static Atom get_rightMargin(Env* env, Self* self);
    static void set_rightMargin(Env* env, Self* self, Atom value);
    static Atom get_indent(Env* env, Self* self);
    static void set_indent(Env* env, Self* self, Atom value);
    static Atom get_blockIndent(Env* env, Self* self);
    static void set_blockIndent(Env* env, Self* self, Atom value);
    static Atom get_leading(Env* env, Self* self);
    static void set_leading(Env* env, Self* self, Atom value);
    static Atom get_letterSpacing(Env* env, Self* self);
    static void set_letterSpacing(Env* env, Self* self, Atom value);
    static corvex::ScriptObject* get_tabStops(Env* env, Self* self);
    // Takes any script object with a length and indexed elements. An empty one clears the stops
    // but leaves the presence bit alone; null clears the bit but leaves the stops.
    static void set_tabStops(Env* env, Self* self, corvex::ScriptObject* value);
    static corvex::String* get_display(Env* env, Self* self);
    // The one setter here that does not accept null.
    static void set_display(Env* env, Self* self, corvex::String* value);
};

using TextFormatClass = NativeClassOf<TextFormatObject>;

}  // namespace kestrel_api
