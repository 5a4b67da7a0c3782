// kestrel.globalization.NumberFormatter and CurrencyFormatter: both are this worker over a
// number format engine of their kind, with its properties, formatting and parsing.
#pragma once

#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/platform/host/NumberFormatEngine.h"

namespace kestrel_api {

class NumberFormatterWorker : public GlobalizationServiceObject {
public:
    NumberFormatterWorker(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : GlobalizationServiceObject(vtable, delegate) {}
    ~NumberFormatterWorker() override { NumberFormatEngine::Close(engine); }
    const ServiceLocales* serviceLocales() const override { return engine ? &engine->locales : nullptr; }

    NumberFormatEngine* engine = nullptr;

    static void ctorNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* requestedLocaleIDName);
    static void ctorCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* requestedLocaleIDName);
    static int32_t getInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id);
    static void setInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id, int32_t value);
    static corvex::String* getText(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id);
    static void setText(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t id, corvex::String* value);
    static corvex::String* formatInt(corvex::MethodEnv* env, NumberFormatterWorker* self, int32_t value);
    static corvex::String* formatUint(corvex::MethodEnv* env, NumberFormatterWorker* self, uint32_t value);
    static corvex::String* formatNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, double value);
    static corvex::String* formatImplementation(corvex::MethodEnv* env, NumberFormatterWorker* self, double value,
                                                bool withCurrencySymbol);
    static corvex::ScriptObject* parse(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* parseString);
    static double parseNumber(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* parseString);
    static corvex::ScriptObject* parseCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* value);
    static void setCurrency(corvex::MethodEnv* env, NumberFormatterWorker* self, corvex::String* currencyISOCode,
                            corvex::String* currencySymbol);
    static bool formattingWithCurrencySymbolIsSafe(corvex::MethodEnv* env, NumberFormatterWorker* self,
                                                   corvex::String* requestedISOCode);
};

using NumberFormatterClass = NativeClassOf<NumberFormatterWorker>;
using CurrencyFormatterClass = NativeClassOf<NumberFormatterWorker>;

} // namespace kestrel_api
