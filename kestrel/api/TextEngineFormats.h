// kestrel.text.engine.FontDescription and ElementFormat: the two format records of the script
// text engine, every enumerated property kept as its small integer code, and the lock that a
// format takes once it is in use.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "modules/text/engine/EngineTypes.h"
#include "vm/core/ScriptObject.h"

class ScriptPlayer;
class TextEngineService;

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace fontengine {
struct FontFace;
struct LocaleLanguageEntry;
}  // namespace fontengine

namespace kestrel_api {

class FontDescriptionObject : public corvex::ScriptObject {
public:
    FontDescriptionObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    enum RenderingMode : int32_t { kRenderingCff = 0, kRenderingNormal = 1 };
    enum FontLookup : int32_t { kLookupDevice = 0, kLookupEmbeddedCff = 1 };

    int32_t renderingMode = kRenderingCff;
    int32_t fontLookup = kLookupDevice;
    corvex::String* fontName = nullptr;
    bool italic = false;
    bool bold = false;
    int32_t cffHinting = 1;
    bool locked = false;

    // The font the text engine lays this description's text out in: the first name of the
    // comma-separated list that an installed face carries (device lookup; the generic names
    // stand for the Debian fonts of their kind), or that a DefineFont4 font of the movie has in
    // the description's style (embedded CFF lookup; a program that is no font counts as
    // absent); null when none does.
    fontengine::FontFace* ResolveFont(fontengine::EngineStatus* status, ScriptPlayer* movie);

    using Env = corvex::MethodEnv;
    using Self = FontDescriptionObject;
    using String = corvex::String;
    static String* get_fontName(Env* env, Self* self);
    static void set_fontName(Env* env, Self* self, String* value);
    static String* get_fontWeight(Env* env, Self* self);
    static void set_fontWeight(Env* env, Self* self, String* value);
    static String* get_fontPosture(Env* env, Self* self);
    static void set_fontPosture(Env* env, Self* self, String* value);
    static String* get_fontLookup(Env* env, Self* self);
    static void set_fontLookup(Env* env, Self* self, String* value);
    static String* get_renderingMode(Env* env, Self* self);
    static void set_renderingMode(Env* env, Self* self, String* value);
    static String* get_cffHinting(Env* env, Self* self);
    static void set_cffHinting(Env* env, Self* self, String* value);
    static bool get_locked(Env* env, Self* self);
    static void set_locked(Env* env, Self* self, bool value);

private:
    void checkUnlocked(Env* env) const;
};

class FontDescriptionClass : public NativeClassOf<FontDescriptionObject> {
public:
    using NativeClassOf<FontDescriptionObject>::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(FontDescriptionClass))) FontDescriptionClass(cvtable);
    }
    // Whether the calling movie has a DefineFont4 font of the name in exactly that style that
    // the font engine can open; an empty name is false before the other arguments are checked.
    static bool isFontCompatible(corvex::MethodEnv* env, FontDescriptionClass* self, corvex::String* fontName,
                                 corvex::String* fontWeight, corvex::String* fontPosture);
    static bool isDeviceFontCompatible(corvex::MethodEnv* env, FontDescriptionClass* self, corvex::String* fontName,
                                       corvex::String* fontWeight, corvex::String* fontPosture);
};

class ElementFormatObject : public corvex::ScriptObject {
public:
    ElementFormatObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    int32_t alignmentBaseline = 6;
    double alpha = 1;
    double baselineShift = 0;
    uint32_t color = 0;
    int32_t dominantBaseline = 3;
    FontDescriptionObject* fontDescription = nullptr;
    double fontSize = 12;
    corvex::String* locale = nullptr;
    double trackingRight = 0;
    double trackingLeft = 0;
    int32_t typographicCase = 0;
    int32_t breakOpportunity = 0;
    int32_t digitCase = 0;
    int32_t digitWidth = 0;
    int32_t ligatureLevel = 3;
    int32_t kerning = 1;
    int32_t textRotation = 4;
    const fontengine::LocaleLanguageEntry* engineLocale = nullptr;
    bool locked = false;

    // The engine's locale record of the format's locale ("en" for an unknown one), looked up
    // once: a later change of the locale does not reach text already laid out.
    const fontengine::LocaleLanguageEntry* GetEngineLocale();

    using Env = corvex::MethodEnv;
    using Self = ElementFormatObject;
    using String = corvex::String;
    static String* get_alignmentBaseline(Env* env, Self* self);
    static void set_alignmentBaseline(Env* env, Self* self, String* value);
    static double get_alpha(Env* env, Self* self);
    static void set_alpha(Env* env, Self* self, double value);
    static double get_baselineShift(Env* env, Self* self);
    static void set_baselineShift(Env* env, Self* self, double value);
    static String* get_breakOpportunity(Env* env, Self* self);
    static void set_breakOpportunity(Env* env, Self* self, String* value);
    static uint32_t get_color(Env* env, Self* self);
    static void set_color(Env* env, Self* self, uint32_t value);
    static String* get_dominantBaseline(Env* env, Self* self);
    static void set_dominantBaseline(Env* env, Self* self, String* value);
    static corvex::ScriptObject* get_fontDescription(Env* env, Self* self);
    static void set_fontDescription(Env* env, Self* self, corvex::ScriptObject* value);
    static String* get_digitCase(Env* env, Self* self);
    static void set_digitCase(Env* env, Self* self, String* value);
    static String* get_digitWidth(Env* env, Self* self);
    static void set_digitWidth(Env* env, Self* self, String* value);
    static String* get_ligatureLevel(Env* env, Self* self);
    static void set_ligatureLevel(Env* env, Self* self, String* value);
    static double get_fontSize(Env* env, Self* self);
    static void set_fontSize(Env* env, Self* self, double value);
    static String* get_kerning(Env* env, Self* self);
    static void set_kerning(Env* env, Self* self, String* value);
    static String* get_locale(Env* env, Self* self);
    static void set_locale(Env* env, Self* self, String* value);
    static String* get_textRotation(Env* env, Self* self);
    static void set_textRotation(Env* env, Self* self, String* value);
    static double get_trackingRight(Env* env, Self* self);
    static void set_trackingRight(Env* env, Self* self, double value);
    static double get_trackingLeft(Env* env, Self* self);
    static void set_trackingLeft(Env* env, Self* self, double value);
    static String* get_typographicCase(Env* env, Self* self);
    static void set_typographicCase(Env* env, Self* self, String* value);
    static bool get_locked(Env* env, Self* self);
    static void set_locked(Env* env, Self* self, bool value);
    static corvex::ScriptObject* getFontMetrics(Env* env, Self* self);

private:
    void checkUnlocked(Env* env) const;
};

using ElementFormatClass = NativeClassOf<ElementFormatObject>;

// Throws the script error of a non-zero engine status: Error 1000 when memory ran out, Error
// 2161 for any other failure.
void ThrowEngineStatusError(fontengine::EngineStatus status, corvex::MethodEnv* env);
// The process's text engine service; a failure to make it throws as an engine status does.
TextEngineService* EngineService(corvex::MethodEnv* env);

}  // namespace kestrel_api
