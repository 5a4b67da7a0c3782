// Style sheets of ActionScript 3 text fields: the script class keeps each style as an object of
// CSS members and as the TextFormat made of it (the `_styles` table, which this native object
// holds); text fields find those formats through a link the field keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/text/field/StyleSheetRef.h"

struct TextFormatRecord;

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class StyleSheetObject : public EventDispatcherObject {
public:
    StyleSheetObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : EventDispatcherObject(vtable, delegate) {}
    ~StyleSheetObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The format stored under `name` (any case), or null. A script error on the way is
    // reported as uncaught and the style counts as absent.
    const TextFormatRecord* FindStyle(const std::string& name);
    // Cleared when the sheet dies: what a field's link reads the sheet through.
    std::shared_ptr<StyleSheetObject*> Handle();

    using Env = corvex::MethodEnv;
    using Self = StyleSheetObject;
    static corvex::Atom get__styles(Env* env, Self* self);
    static void set__styles(Env* env, Self* self, corvex::Atom value);
    static void _update(Env* env, Self* self);
    static corvex::Atom _parseCSSInternal(Env* env, Self* self, corvex::String* text);
    static corvex::String* _parseCSSFontFamily(Env* env, Self* self, corvex::String* text);
    static uint32_t _parseColor(Env* env, Self* self, corvex::String* text);

private:
    corvex::ScriptObject* m_styles = nullptr;
    std::shared_ptr<StyleSheetObject*> m_handle;
};

using StyleSheetClass = NativeClassOf<StyleSheetObject>;

// What a text field keeps of its ActionScript 3 sheet. The field's script object keeps the
// sheet alive; a sheet that died anyway finds no styles.
class StyleSheetLink : public StyleSheetRef {
public:
    explicit StyleSheetLink(StyleSheetObject* sheet) : m_sheet(sheet->Handle()) {}
    const TextFormatRecord* FindStyle(const std::string& selector) const override
    {
        return *m_sheet ? (*m_sheet)->FindStyle(selector) : nullptr;
    }
    bool StandsFor(const void* sheet) const override { return sheet && *m_sheet == sheet; }
    StyleSheetObject* Sheet() const { return *m_sheet; }

private:
    std::shared_ptr<StyleSheetObject*> m_sheet;
};

}  // namespace kestrel_api
