/*
 * Describes fonts to scripts as Font objects and tells whether a font has the glyphs of a text.
 * Name, style and type come from a font character's definition or from a desktop family name; an
 * instance of a linked class fills them in when a getter first finds one missing. enumerateFonts
 * gathers fonts from the calling movie, the core's registered fonts and the desktop, then sorts
 * them. The key it gives a movie font is what later leads hasGlyphs back to the definition.
 */
#include "kestrel/api/FontObject.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/avm1/interp/BodyReader.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/text/render/EngineFonts.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr const char* kFontStyles[] = {"regular", "bold", "italic", "boldItalic"};
// What the engine's character map gives for a character it does not map.
constexpr uint16_t kNoEngineGlyph = 0xFFFF;

// The index of `code` in a classic font's code table, or -1.
int32_t FindGlyphIndex(const CharacterDef* def, int64_t tableOffset, uint16_t code)
{
    // A binary search, so the codes must be stored in ascending order. In a table of one-byte
    // codes, a code above 255 is never found.
    const bool wide = def->font.flags & CharacterDef::Font::kWideCodes;
    const uint8_t* base = def->Data();
    const int64_t entry = wide ? 2 : 1;
    const int32_t count = def->font.glyphCount;
    // Checks the whole table once, so the loop can read entries unchecked. Three wide codes at
    // offset 100 take bytes 100 to 105 and need a dataLength of at least 106.
    if (!base || tableOffset < 0 || tableOffset + entry * count > def->dataLength)
        return -1;
    // With no glyphs `hi` starts at -1, the loop is skipped and the answer is -1.
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const uint8_t* e = base + tableOffset + entry * mid;
        // Wide codes are stored low byte first: bytes 0x41 0x01 give 0x0141.
        const uint16_t value = wide ? uint16_t(e[0] | (e[1] << 8)) : e[0];
        if (value == code)
            return mid;
        if (code >= value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Whether a DefineFont4 font's character map, read by the text engine, maps every unit of
// `text`; a font program the engine cannot open has none.
bool HasEngineGlyphs(CharacterDef* def, const String* text)
{
    // Held over the whole loop and released on either return. An empty text needs no lookup and
    // gives true.
    TextEngineLock::Scope engine;
    for (int32_t i = 0; i < text->length(); ++i)
        if (render::GetEngineGlyphIndex(def, uint16_t(text->charAt(i))) == kNoEngineGlyph)
            return false;
    return true;
}

FontObject* NewFont(MethodEnv* env)
{
    ClassClosure* cls = Top(env)->findClassByName("kestrel.text.Font");
    return static_cast<FontObject*>(cls->constructObject());
}

} // namespace

// Reads the type, so it is false until the object has been filled. Fill first, then use it to
// choose a table.
bool FontObject::isCompact() const { return m_type && Utf8Text(m_type) == "embeddedCFF"; }

// String fields are written through here so that the collector learns of the new reference; a
// plain assignment would bypass its write barrier. `field` must be a member of this object.
void FontObject::store(String** field, String* value) { GC::writeBarrier(gc(), this, field, value); }

void FontObject::setKey(String* key) { store(&m_key, key); }

// Sets no key, so hasGlyphs answers false for such a font unless its object is linked to a font
// character.
void FontObject::setDeviceFont(String* name)
{
    AvmCore* vm = core();
    store(&m_name, name);
    store(&m_style, vm->internConstantStringLatin1("regular"));
    store(&m_type, vm->internConstantStringLatin1("device"));
}

void FontObject::fillFromDefinition(CharacterDef* def)
{
    if (!def || def->type != kCharFont)
        return;
    AvmCore* vm = core();
    const CharacterDef::Font& f = def->font;
    // Compact fonts without their data, and classic ones without layout, are left unfilled.
    if (!(f.flags & (def->tagCode == stagDefineFont4 ? CharacterDef::Font::kHasFontData : CharacterDef::Font::kHasLayout)))
        return;
    std::string name;
    const bool named = def->FontName(&name);
    if (named) {
        // A name that is not UTF-8 leaves the font unnamed.
        String* s = vm->newStringUTF8(name.data(), int32_t(name.size()), true);
        // A null here also means that no key is built below, while style and type are still set.
        store(&m_name, s ? vm->internString(s) : nullptr);
    }
    // The low two flag bits index the table: 0 is regular, 1 bold, 2 italic and 3 boldItalic.
    store(&m_style, vm->internConstantStringLatin1(kFontStyles[f.flags & 3]));
    // A font named "Foo" with flag bits 1 gets the key "Foo bold". enumerateFonts replaces this
    // with the movie table's own key.
    if (m_name)
        store(&m_key, String::concat(vm, String::concat(vm, m_name, vm->internConstantStringLatin1(" ")), m_style));
    store(&m_type, vm->internConstantStringLatin1(def->tagCode == stagDefineFont4 ? "embeddedCFF" : "embedded"));
}

// Leaves the fields as they are when no font character is linked, so a getter may still return
// null and will look again on its next call.
void FontObject::fillFromLinkedCharacter()
{
    if (CharacterDef* def = PlayerAvmCore::characterForObject(this, kCharFont))
        fillFromDefinition(def);
}

String* FontObject::get_fontName(MethodEnv*, FontObject* self)
{
    // One successful fill sets style and type along with the name, sparing the other getters the
    // lookup.
    if (!self->m_name)
        self->fillFromLinkedCharacter();
    return self->m_name;
}

String* FontObject::get_fontStyle(MethodEnv*, FontObject* self)
{
    if (!self->m_style)
        self->fillFromLinkedCharacter();
    return self->m_style;
}

String* FontObject::get_fontType(MethodEnv*, FontObject* self)
{
    if (!self->m_type)
        self->fillFromLinkedCharacter();
    return self->m_type;
}

bool FontObject::hasGlyphs(MethodEnv* env, FontObject* self, String* text)
{
    // The text is dereferenced further down without another test, so null has to be turned away
    // here.
    Top(env)->checkNull(text, "string");
    CharacterDef* def = PlayerAvmCore::characterForObject(self, kCharFont);
    if (!def) {
        if (!self->m_key)
            return false;
        // A font of the calling movie's tables, found under the key it was listed with.
        ScriptPlayer* movie = CallerTop(env)->currentScriptPlayer();
        if (!movie)
            return false;
        // The table is that of the movie now calling, so the same object can get another answer
        // when a different movie asks.
        const auto& table = movie->FontTable(self->isCompact());
        auto it = table.find(Utf8Text(self->m_key));
        if (it == table.end())
            return false;
        def = it->second;
    }
    if (!def || def->type != kCharFont)
        return false;
    if (def->tagCode == stagDefineFont4)
        return HasEngineGlyphs(def, text);
    // Without glyphs even an empty text gives false, whereas a font that has some answers true for
    // it.
    if (def->font.glyphCount == 0)
        return false;
    const int64_t table = def->FontCodeTableOffset();
    if (table < 0 || table > def->dataLength)
        return false;
    for (int32_t i = 0; i < text->length(); ++i)
        if (FindGlyphIndex(def, table, uint16_t(text->charAt(i))) < 0)
            return false;
    return true;
}

bool FontObject::gcTrace(GC* gc, size_t cursor)
{
    // The strings are marked on the first step only; later cursor values just continue the base
    // class's work. A new collected field must be marked here too.
    if (cursor == 0) {
        gc->markItem(m_key);
        gc->markItem(m_name);
        gc->markItem(m_type);
        gc->markItem(m_style);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

ArrayObject* FontClass::enumerateFonts(MethodEnv* env, FontClass*, bool deviceFonts)
{
    PlayerAvmCore* vm = Core(env);
    // The fonts of the movie whose code asks.
    ScriptPlayer* movie = CallerTop(env)->currentScriptPlayer();
    auto* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    // Gathered in a collected array first: constructing may run script.
    ArrayObject* found = arrays->newArray(0);
    // Without a calling movie this part adds nothing, but registered and desktop fonts are still
    // listed.
    for (bool compact : {false, true}) {
        if (!movie)
            break;
        for (const auto& [key, def] : movie->FontTable(compact)) {
            FontObject* font = NewFont(env);
            font->fillFromDefinition(def);
            // The definition was refused or gave no usable name, so the font is left out.
            if (!font->name())
                continue;
            font->setKey(vm->internStringUTF8(key.data(), int32_t(key.size())));
            Atom a = font->toAtom();
            found->push(&a, 1);
        }
    }
    for (bool compact : {false, true})
        for (ScriptObject* font : vm->registeredFonts(compact)) {
            Atom a = font->toAtom();
            found->push(&a, 1);
        }
    // The administrator may keep the desktop's fonts from scripts.
    CorePlayer* player = vm->streamPlayer();
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    // With no player or no globals at hand, the desktop's fonts are listed as asked.
    if (deviceFonts && !(globals && globals->deviceFontEnumerationDisabled)) {
        for (const std::string& family : DeviceFace::ListFamilies()) {
            FontObject* font = NewFont(env);
            font->setDeviceFont(vm->internStringUTF8(family.data(), int32_t(family.size())));
            Atom a = font->toAtom();
            found->push(&a, 1);
        }
    }
    // By name, letter case ignored; equal names keep their order.
    const uint32_t n = found->getLength();
    // Pairs the lowercased name with its place in `found`. The names "beta", "Alpha", "alpha" sort
    // to places 1, 2, 0. Keeping indices leaves the collected array as the holder of the fonts.
    std::vector<std::pair<std::string, uint32_t>> order;
    for (uint32_t i = 0; i < n; ++i) {
        auto* font = static_cast<FontObject*>(atomPtr(found->getUintProperty(i)));
        String* name = font->name();
        order.emplace_back(name ? avm1::LowerAscii(Utf8Text(name)) : std::string(), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ArrayObject* out = arrays->newArray(n);
    for (uint32_t i = 0; i < n; ++i)
        out->setUintProperty(i, found->getUintProperty(order[i].second));
    return out;
}

void FontClass::registerFont(MethodEnv* env, FontClass*, ScriptObject* fontClass)
{
    Top(env)->checkNull(fontClass, "font");
    // The parameter is typed Class: the machine passed a class object.
    auto* font = static_cast<ClassClosure*>(fontClass);
    PlayerAvmCore* vm = Core(env);
    CharacterDef* def = PlayerAvmCore::characterForClass(font, kCharFont);
    // Only a class linked to a font character can be registered.
    if (!def) CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "font");
    ClassClosure* fonts = vm->findClassByName("kestrel.text.Font");
    Atom receiver[1] = {nullObjectAtom};
    Atom made = font->construct(0, receiver);
    // A class linked to a font need not derive from Font, so the result is tested before the cast
    // below relies on it.
    if (!isObjectAtom(made) || !static_cast<ScriptObject*>(atomPtr(made))->traits()->isSubtypeOf(fonts->ivtable()->traits))
        CallerTop(env)->throwTypeError(ErrorId::kTypeCoercionFailed);
    auto* object = static_cast<FontObject*>(atomPtr(made));
    // Must come before the key is tested and isCompact is read, since it sets the fields behind
    // both.
    object->fillFromDefinition(def);
    // A font without a usable name has no key to be stored under and is passed over without an
    // error.
    if (!object->key())
        return;
    vm->registerFont(object->isCompact(), Utf8Text(object->key()), object);
}

}  // namespace kestrel_api
