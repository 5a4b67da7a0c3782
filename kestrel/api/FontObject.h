// kestrel.text.Font: the embedded fonts of the movie, the fonts scripts register, and the
// desktop's fonts, each described by name, style and type.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

struct CharacterDef;

namespace corvex {
class ArrayObject;
class String;
}  // namespace corvex

namespace kestrel_api {

class FontObject : public corvex::ScriptObject {
public:
    FontObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    // Takes the name, style and type of a font character; nothing for any other character,
    // for a font without layout or for a name that is not UTF-8.
    void fillFromDefinition(CharacterDef* font);
    void setKey(corvex::String* key);
    void setDeviceFont(corvex::String* name);

    static corvex::String* get_fontName(corvex::MethodEnv* env, FontObject* self);
    static corvex::String* get_fontStyle(corvex::MethodEnv* env, FontObject* self);
    static corvex::String* get_fontType(corvex::MethodEnv* env, FontObject* self);
    static bool hasGlyphs(corvex::MethodEnv* env, FontObject* self, corvex::String* text);

    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    corvex::String* key() const { return m_key; }
    corvex::String* name() const { return m_name; }
    // The font belongs to the compact-font tables.
    bool isCompact() const;

private:
    // An instance of a class linked to a font character describes that font.
    void fillFromLinkedCharacter();
    void store(corvex::String** field, corvex::String* value);

    corvex::String* m_key = nullptr;
    corvex::String* m_name = nullptr;
    corvex::String* m_type = nullptr;
    corvex::String* m_style = nullptr;
};

class FontClass : public NativeClassOf<FontObject> {
public:
    using NativeClassOf<FontObject>::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(FontClass))) FontClass(cvtable);
    }
    static corvex::ArrayObject* enumerateFonts(corvex::MethodEnv* env, FontClass* self, bool deviceFonts);
    static void registerFont(corvex::MethodEnv* env, FontClass* self, corvex::ScriptObject* font);
};

}  // namespace kestrel_api
