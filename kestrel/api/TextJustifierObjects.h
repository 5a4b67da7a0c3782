// kestrel.text.engine.TextJustifier with SpaceJustifier and EastAsianJustifier, and TabStop:
// how a text block justifies its lines and which break and spacing rules the layout engine
// applies, and where its tabs align. The engine's rules object is made from a justifier on its
// first use and never changed after (blocks keep private clones).
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace fontengine {
struct LineBreakRules;
}

namespace kestrel_api {

class TextJustifierObject : public corvex::ScriptObject {
public:
    TextJustifierObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~TextJustifierObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    enum LineJustification : int32_t { kUnjustified = 0, kAllButLast = 1, kAllIncludingLast = 2, kAllButMandatoryBreak = 3 };

    corvex::String* locale = nullptr;
    int32_t lineJustification = kUnjustified;
    fontengine::LineBreakRules* engineJustifier = nullptr;  // owned

    // The layout engine's rules for this justifier, made on first use; null for the base class.
    // An engine failure throws Error 1000 or 2161.
    virtual fontengine::LineBreakRules* GetEngineJustifier(corvex::MethodEnv* env);

    using Env = corvex::MethodEnv;
    using Self = TextJustifierObject;
    using String = corvex::String;
    static String* get_locale(Env* env, Self* self);
    static void setLocale(Env* env, Self* self, String* value);
    static String* get_lineJustification(Env* env, Self* self);
    static void set_lineJustification(Env* env, Self* self, String* value);

protected:
    // The locale's canonical record and the engine's allocator; stores the made rules.
    fontengine::LineBreakRules* Keep(corvex::MethodEnv* env, fontengine::LineBreakRules* rules, int32_t status);
};

class SpaceJustifierObject : public TextJustifierObject {
public:
    using TextJustifierObject::TextJustifierObject;
    bool letterSpacing = false;
    double minimumSpacing = 0.5;
    double optimumSpacing = 1.0;
    double maximumSpacing = 1.5;

    fontengine::LineBreakRules* GetEngineJustifier(corvex::MethodEnv* env) override;

    using Self = SpaceJustifierObject;
    static bool get_letterSpacing(Env* env, Self* self);
    static void set_letterSpacing(Env* env, Self* self, bool value);
    static double get_minimumSpacing(Env* env, Self* self);
    static void set_minimumSpacing(Env* env, Self* self, double value);
    static double get_optimumSpacing(Env* env, Self* self);
    static void set_optimumSpacing(Env* env, Self* self, double value);
    static double get_maximumSpacing(Env* env, Self* self);
    static void set_maximumSpacing(Env* env, Self* self, double value);
    static void cloneSpacing(Env* env, Self* self, corvex::ScriptObject* from);
};

class EastAsianJustifierObject : public TextJustifierObject {
public:
    using TextJustifierObject::TextJustifierObject;
    enum Style : int32_t { kPushInKinsoku = 0, kPushOutOnly = 1, kPrioritizeLeastAdjustment = 2 };
    int32_t justificationStyle = kPushInKinsoku;
    bool composeTrailingIdeographicSpaces = false;

    fontengine::LineBreakRules* GetEngineJustifier(corvex::MethodEnv* env) override;

    using Self = EastAsianJustifierObject;
    static String* get_justificationStyle(Env* env, Self* self);
    static void set_justificationStyle(Env* env, Self* self, String* value);
    static bool get_composeTrailingIdeographicSpaces(Env* env, Self* self);
    static void set_composeTrailingIdeographicSpaces(Env* env, Self* self, bool value);
};

class TabStopObject : public corvex::ScriptObject {
public:
    TabStopObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    enum Alignment : int32_t { kStart = 0, kCenter = 1, kEnd = 2, kDecimal = 3 };
    int32_t alignment = kStart;
    double position = 0;
    corvex::String* decimalAlignmentToken = nullptr;

    using Env = corvex::MethodEnv;
    using Self = TabStopObject;
    using String = corvex::String;
    static String* get_alignment(Env* env, Self* self);
    static void set_alignment(Env* env, Self* self, String* value);
    static double get_position(Env* env, Self* self);
    static void set_position(Env* env, Self* self, double value);
    static String* get_decimalAlignmentToken(Env* env, Self* self);
    static void set_decimalAlignmentToken(Env* env, Self* self, String* value);
};

// TextJustifier itself cannot be made: only its subclasses stand alone.
class TextJustifierClass : public corvex::ClassClosure {
public:
    explicit TextJustifierClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
    // An EastAsianJustifier for "zh", "ja" and "ko" tags, a SpaceJustifier for any other.
    static corvex::ScriptObject* getJustifierForLocale(corvex::MethodEnv* env, TextJustifierClass* self,
                                                       corvex::String* locale);
};

using SpaceJustifierClass = NativeClassOf<SpaceJustifierObject>;
using EastAsianJustifierClass = NativeClassOf<EastAsianJustifierObject>;
using TabStopClass = NativeClassOf<TabStopObject>;

}  // namespace kestrel_api
