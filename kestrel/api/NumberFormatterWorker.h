// kestrel.globalization.NumberFormatter and CurrencyFormatter: both are this worker over a
// number format engine of their kind, with its properties, formatting and parsing.
#pragma once

#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/platform/host/NumberFormatEngine.h"

namespace kestrel_api {

// The two script classes share every native here; what sets them apart is which of ctorNumber and
// ctorCurrency ran. The natives are static because the call hands them the method environment and
// the object explicitly, and a NumberFormatterWorker pointer fits an object of either class.
class NumberFormatterWorker : public GlobalizationServiceObject {
public:
    NumberFormatterWorker(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : GlobalizationServiceObject(vtable, delegate) {}
    // The worker owns its engine and gives it up here, when the object itself is destroyed. Close
    // is called with whatever the field holds, which is null if no engine was ever set.
    ~NumberFormatterWorker() override { NumberFormatEngine::Close(engine); }
    // The pointer leads into the engine itself, so it must not be kept longer than the engine.
    // Null means there is no engine yet.
    const ServiceLocales* serviceLocales() const override { return engine ? &engine->locales : nullptr; }

    // Owned, and a plain pointer: assigning a new engine does not close the old one.
    NumberFormatEngine* engine = nullptr;

    static void ctorNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* requestedLocaleIDName);
    static void ctorCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* requestedLocaleIDName);
    // The id picks the property, so one native can serve many integer properties.
    static int32_t getInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id);
    static void setInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id, int32_t value);
    // The text getter of every text property of both classes.
    static corvex::String* getTextAttributeOrSymbol(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id);
    static void setText(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id, corvex::String* value);
    static corvex::String* formatInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t value);
    // Kept apart from formatInt because the same 32 bits read differently: 4294967295 passed as an
    // int32_t would come out as -1.
    static corvex::String* formatUint(corvex::MethodEnv* env, NumberFormatterWorker* self, uint32_t value);
    static corvex::String* formatNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, double value);
    static corvex::String* formatImplementation(corvex::MethodEnv* env, NumberFormatterWorker* self, double value,
                                                bool withCurrencySymbol);
    static corvex::ScriptObject* parse(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* parseString);
    // Gives back a bare double, so the position of the number in the text is available through
    // parse alone.
    static double parseNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* parseString);
    static corvex::ScriptObject* parseCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* value);
    static void setCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* currencyISOCode,
                            corvex::String* currencySymbol);
    static bool formattingWithCurrencySymbolIsSafe(corvex::MethodEnv* env, NumberFormatterWorker* self,
                                                   corvex::String* requestedISOCode);
};

// The instance types of the two classes; all they hold is the worker.
class NumberFormatterObject final : public NumberFormatterWorker {
public:
    using NumberFormatterWorker::NumberFormatterWorker;
};

// Adds no state, but has to be a type of its own so that NativeClassOf yields a separate class for
// it.
class CurrencyFormatterObject final : public NumberFormatterWorker {
public:
    using NumberFormatterWorker::NumberFormatterWorker;
};

using NumberFormatterClass = NativeClassOf<NumberFormatterObject>;
using CurrencyFormatterClass = NativeClassOf<CurrencyFormatterObject>;

// What `parse` of NumberFormatter answers: the number and where it stood in the text.
class NumberParseResultObject : public corvex::ScriptObject {
public:
    NumberParseResultObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    double value = 0;
    // Both indexes start at the largest int32_t, 2147483647, so an object whose ctor has not run
    // does not look like a match at index 0.
    int32_t startIndex = 0x7FFFFFFF;
    int32_t endIndex = 0x7FFFFFFF;

    static void ctor(corvex::MethodEnv* env, NumberParseResultObject* self, double value, int32_t startIndex,
                     int32_t endIndex);
    static double get_value(corvex::MethodEnv* env, NumberParseResultObject* self);
    static int32_t get_startIndex(corvex::MethodEnv* env, NumberParseResultObject* self);
    static int32_t get_endIndex(corvex::MethodEnv* env, NumberParseResultObject* self);
};

// What `parse` of CurrencyFormatter answers: the amount and the currency text found with it.
class CurrencyParseResultObject : public corvex::ScriptObject {
public:
    CurrencyParseResultObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    // Needed because currencyString points to a collected string; the number result holds plain
    // numbers and has no override.
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    double value = 0;
    corvex::String* currencyString = nullptr;  // counted; may be null

    static void ctor(corvex::MethodEnv* env, CurrencyParseResultObject* self, double value, corvex::String* symbol);
    static double get_value(corvex::MethodEnv* env, CurrencyParseResultObject* self);
    // The result can be null, as the field can.
    static corvex::String* get_currencyString(corvex::MethodEnv* env, CurrencyParseResultObject* self);
};

using NumberParseResultClass = NativeClassOf<NumberParseResultObject>;
using CurrencyParseResultClass = NativeClassOf<CurrencyParseResultObject>;

} // namespace kestrel_api
