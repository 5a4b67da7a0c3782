// kestrel.globalization.Collator and StringTools: locale-sensitive comparison and case
// conversion over their engines.
#pragma once

#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/platform/host/CaseConverter.h"
#include "kestrel/platform/host/CollatorEngine.h"

namespace kestrel_api {

// Script object that owns one collator engine. The engine is null until the constructor has run
// and after a constructor that could not open one, so its users test it first.
class CollatorObject : public GlobalizationServiceObject {
public:
    CollatorObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : GlobalizationServiceObject(vtable, delegate) {}
    ~CollatorObject() override { CollatorEngine::Close(engine); }
    // The locales belong to the current engine. A constructor that runs again closes that engine,
    // so the pointer must not be kept across it.
    const ServiceLocales* serviceLocales() const override { return engine ? &engine->locales : nullptr; }

    // Owned by this object: replaced in ctor and closed in the destructor.
    CollatorEngine* engine = nullptr;

    static void ctor(corvex::MethodEnv* env, CollatorObject* self, corvex::String* requestedLocaleIDName,
                     corvex::String* initialMode);
    // False stands for an option that is off, a failed query and a missing engine alike.
    static bool getOption(corvex::MethodEnv* env, CollatorObject* self, int32_t bit);
    // Any nonzero `on` switches the option on; without an engine the call does nothing.
    static void setOption(corvex::MethodEnv* env, CollatorObject* self, int32_t bit, int32_t on);
    static int32_t compare(corvex::MethodEnv* env, CollatorObject* self, corvex::String* string1, corvex::String* string2);
    static bool equals(corvex::MethodEnv* env, CollatorObject* self, corvex::String* string1, corvex::String* string2);
};

using CollatorClass = NativeClassOf<CollatorObject>;

// The same ownership pattern around a case converter; both conversions differ only in the
// direction they ask of it.
class StringToolsObject : public GlobalizationServiceObject {
public:
    StringToolsObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : GlobalizationServiceObject(vtable, delegate) {}
    ~StringToolsObject() override { CaseConverter::Close(converter); }
    const ServiceLocales* serviceLocales() const override { return converter ? &converter->locales : nullptr; }

    // Owned by this object and open from a successful ctor until the next ctor or the destructor.
    CaseConverter* converter = nullptr;

    static void ctor(corvex::MethodEnv* env, StringToolsObject* self, corvex::String* requestedLocaleIDName);
    static corvex::String* toUpperCase(corvex::MethodEnv* env, StringToolsObject* self, corvex::String* s);
    static corvex::String* toLowerCase(corvex::MethodEnv* env, StringToolsObject* self, corvex::String* s);
};

using StringToolsClass = NativeClassOf<StringToolsObject>;

} // namespace kestrel_api
