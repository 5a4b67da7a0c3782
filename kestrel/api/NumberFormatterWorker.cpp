/*
 * Formats and parses numbers and currency amounts for scripts through a NumberFormatEngine that
 * either constructor opens for one locale and one kind. Text crosses to the engine as UTF-16, and
 * setting, formatting and parsing leave the engine's status in lastOperationStatus, where a value
 * above zero means failure and zero or less means a usable result. With no engine, the members
 * return a fallback or do nothing. A formatting failure is carried back as a Raise value and
 * thrown only after the text buffers are gone. Parsing with positions or a currency hands its
 * outcome to script in the small result objects defined at the end.
 */
#include "kestrel/api/NumberFormatterWorker.h"

#include <cmath>
#include <utility>

#include "kestrel/api/NativeEnv.h"
#include "gc/GC.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/String.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Failures that the members raise after the engine answered.
enum class Raise { kNone, kFormatNumber, kTextAttribute, kMemory };

// Script errors unwind without running destructors, so callers record what to raise and come here
// once no std::u16string of theirs is alive. kNone returns normally. The two illegal-operation
// cases differ only in the member name put into the message.
void RaiseIf(MethodEnv* env, Raise raise)
{
    switch (raise) {
    case Raise::kNone: return;
    case Raise::kFormatNumber:
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kNativeMethodHasBody,
                                         env->core()->internConstantStringLatin1("NumberFormatterWorker:formatNumber"));
    case Raise::kTextAttribute:
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kNativeMethodHasBody,
                                         env->core()->internConstantStringLatin1("getTextAttributeOrSymbol"));
    case Raise::kMemory: CallerTop(env)->throwMemoryError(ErrorId::kOutOfMemory);
    }
}

void Open(MethodEnv* env, NumberFormatterWorker* self, String* name, int32_t kind)
{
    glob::CheckNonNull(env, name, "requestedLocaleIDName");
    GlobalizationStatus status;
    LocaleRecord* request = glob::RecordOf(name, &status);
    // The constructor may run again: the new engine replaces the old one.
    NumberFormatEngine::Close(std::exchange(self->engine, nullptr));
    // The open status lands in lastOperationStatus even when no engine comes back.
    self->engine = NumberFormatEngine::Open(kind, request, &self->lastOperationStatus);
    // The locale record is released before the throw below, which would otherwise leak it.
    LocaleRecord::Destroy(request);
    if (!self->engine)
        CallerTop(env)->throwNullArgumentError("Constructor Failed");
}

// Formats through a 1024-unit buffer with the retry; the result string, or null with the
// failure to raise.
String* FormatWith(MethodEnv* env, NumberFormatterWorker* self, double value, bool integer, int32_t mode, Raise onFailure,
                   Raise* raise)
{
    bool queryFailed = false;
    // The lambda may run more than once, since the fetch retries when the first buffer is too
    // small, so it must do nothing but format. queryFailed, not the status, decides between a
    // string and a failure.
    const std::u16string text = glob::FetchText(
        [&](char16_t* buffer, int32_t capacity, GlobalizationStatus* status) {
            return self->engine->Format(value, integer, mode, buffer, capacity, status);
        },
        1024, &self->lastOperationStatus, &queryFailed);
    if (queryFailed) {
        *raise = onFailure;
        return nullptr;
    }
    return glob::NewString(env, text);
}

// Shared by all the formatting members. Without an engine the result is an empty string and
// lastOperationStatus keeps its old value. The fetched text lives and dies inside FormatWith,
// which is why the raise happens here and not there.
String* FormatValue(MethodEnv* env, NumberFormatterWorker* self, double value, bool integer, int32_t mode, Raise onFailure)
{
    if (!self->engine)
        return env->core()->internConstantStringLatin1("");
    Raise raise = Raise::kNone;
    String* s = FormatWith(env, self, value, integer, mode, onFailure, &raise);
    RaiseIf(env, raise);
    return s;
}

// Builds a script object of the named class. argv[0] is the receiver's slot and is not counted in
// argc: three arguments mean an array of four atoms with argc 3. Null comes back when the class is
// not found or the construction yields no object.
ScriptObject* NewResult(MethodEnv* env, const char* className, int32_t argc, Atom* argv)
{
    ClassClosure* cls = Top(env)->findClassByName(className);
    if (!cls)
        return nullptr;
    const Atom made = cls->construct(argc, argv);
    return isObjectAtom(made) ? static_cast<ScriptObject*>(atomPtr(made)) : nullptr;
}

} // namespace

void NumberFormatterWorker::ctorNumber(MethodEnv* env, NumberFormatterWorker* self, String* name)
{
    Open(env, self, name, kNumberKind);
}

void NumberFormatterWorker::ctorCurrency(MethodEnv* env, NumberFormatterWorker* self, String* name)
{
    Open(env, self, name, kCurrencyKind);
}

int32_t NumberFormatterWorker::getInt(MethodEnv*, NumberFormatterWorker* self, int32_t id)
{
    // A local status takes the engine's answer, so reading a property does not disturb
    // lastOperationStatus.
    GlobalizationStatus status;
    return self->engine ? self->engine->GetIntProperty(id, &status) : 0;
}

void NumberFormatterWorker::setInt(MethodEnv*, NumberFormatterWorker* self, int32_t id, int32_t value)
{
    if (self->engine)
        self->engine->SetIntProperty(id, value, &self->lastOperationStatus);
}

String* NumberFormatterWorker::getTextAttributeOrSymbol(MethodEnv* env, NumberFormatterWorker* self, int32_t id)
{
    if (!self->engine)
        return nullptr;
    Raise raise = Raise::kNone;
    // The inner block ends the life of the fetched text before RaiseIf can throw. The result
    // pointer is declared outside so that it outlives the block.
    String* result = nullptr;
    {
        GlobalizationStatus status = 0;
        bool queryFailed = false;
        const std::u16string text = glob::FetchText(
            [&](char16_t* buffer, int32_t capacity, GlobalizationStatus* s) {
                return self->engine->GetTextProperty(id, buffer, capacity, s);
            },
            32, &status, &queryFailed);
        if (queryFailed) {
            // Only a failed read is published; a successful one leaves lastOperationStatus from
            // the previous operation as it was.
            self->lastOperationStatus = status;
            raise = Raise::kTextAttribute;
        } else {
            result = glob::NewString(env, text);
        }
    }
    RaiseIf(env, raise);
    return result;
}

void NumberFormatterWorker::setText(MethodEnv* env, NumberFormatterWorker* self, int32_t id, String* value)
{
    glob::CheckNonNull(env, value, "value");
    if (!self->engine)
        return;
    const std::u16string text = glob::Utf16(value);
    self->engine->SetTextProperty(id, text.data(), int32_t(text.size()), &self->lastOperationStatus);
}

String* NumberFormatterWorker::formatInt(MethodEnv* env, NumberFormatterWorker* self, int32_t value)
{
    // A double holds every 32-bit integer exactly, so signed and unsigned values share one path:
    // 4294967295 arrives unchanged. The integer flag tells the engine which sort it got, and a
    // failure is raised as a memory error.
    return FormatValue(env, self, double(value), true, 0, Raise::kMemory);
}

String* NumberFormatterWorker::formatUint(MethodEnv* env, NumberFormatterWorker* self, uint32_t value)
{
    return FormatValue(env, self, double(value), true, 0, Raise::kMemory);
}

String* NumberFormatterWorker::formatNumber(MethodEnv* env, NumberFormatterWorker* self, double value)
{
    // NaN is answered before the engine is asked, so it reads "NaN" in every locale and leaves
    // lastOperationStatus alone.
    if (std::isnan(value))
        return env->core()->internConstantStringLatin1("NaN");
    return FormatValue(env, self, value, false, 0, Raise::kFormatNumber);
}

String* NumberFormatterWorker::formatImplementation(MethodEnv* env, NumberFormatterWorker* self, double value,
                                                    bool withCurrencySymbol)
{
    if (std::isnan(value))
        return env->core()->internConstantStringLatin1("NaN");
    // Mode 0 formats with the currency symbol and mode 1 without it; the plain number members pass
    // 0 as well.
    return FormatValue(env, self, value, false, withCurrencySymbol ? 0 : 1, Raise::kFormatNumber);
}

ScriptObject* NumberFormatterWorker::parse(MethodEnv* env, NumberFormatterWorker* self, String* parseString)
{
    glob::CheckNonNull(env, parseString, "parseString");
    double value = NAN;
    // These values and NaN reach the script when there is no engine or the scan fails, so
    // 0x7FFFFFFF in both indices marks "nothing found".
    int32_t start = 0x7FFFFFFF, end = 0x7FFFFFFF;
    if (self->engine) {
        const std::u16string text = glob::Utf16(parseString);
        // The range goes in as the whole text and comes back as the part that held the number. It
        // is copied to start and end only on success, so a failed scan cannot leak a half-changed
        // range.
        int32_t from = 0, to = int32_t(text.size());
        const double v = self->engine->ScanNumber(text.data(), &from, &to, kScanSearch, &self->lastOperationStatus);
        if (self->lastOperationStatus <= 0) {
            value = v;
            start = from;
            end = to;
        }
    }
    // The UTF-16 copy is already destroyed here, before the constructor runs and could raise a
    // script error.
    Atom args[4] = {nullObjectAtom, env->core()->doubleToAtom(value), env->core()->intToAtom(start),
                    env->core()->intToAtom(end)};
    ScriptObject* result = NewResult(env, "kestrel.globalization.NumberParseResult", 3, args);
    if (!result)
        self->lastOperationStatus = kGlobParseError;
    return result;
}

double NumberFormatterWorker::parseNumber(MethodEnv* env, NumberFormatterWorker* self, String* parseString)
{
    glob::CheckNonNull(env, parseString, "parseString");
    if (!self->engine)
        return NAN;
    const std::u16string text = glob::Utf16(parseString);
    int32_t from = 0, to = int32_t(text.size());
    const double v = self->engine->ScanNumber(text.data(), &from, &to, kScanWhole, &self->lastOperationStatus);
    if (self->lastOperationStatus > 0)
        return NAN;
    // The number must cover the whole string. If the engine reports the range 0 to 2 in a string
    // of 5 units, the rest is left over, so the result is NaN with a parse error even though the
    // scan itself succeeded.
    if (from != 0 || to != int32_t(text.size())) {
        self->lastOperationStatus = kGlobParseError;
        return NAN;
    }
    return v;
}

ScriptObject* NumberFormatterWorker::parseCurrency(MethodEnv* env, NumberFormatterWorker* self, String* value)
{
    glob::CheckNonNull(env, value, "value");
    double amount = NAN;
    String* currency = env->core()->internConstantStringLatin1("");
    if (self->engine) {
        const std::u16string text = glob::Utf16(value);
        // One unit longer than the input and filled with zeros: for 5 units of text there are 6,
        // enough for a currency string as long as the input plus its terminator.
        std::u16string found(text.size() + 1, u'\0');
        const double v = self->engine->ParseCurrency(text.data(), int32_t(text.size()), found.data(),
                                                     int32_t(found.size()), &self->lastOperationStatus);
        if (self->lastOperationStatus <= 0) {
            amount = v;
            // Cuts the buffer at its first zero, so the padding does not become part of the script
            // string.
            found.resize(std::char_traits<char16_t>::length(found.data()));
            currency = glob::NewString(env, found);
        }
    }
    Atom args[3] = {nullObjectAtom, env->core()->doubleToAtom(amount), currency->toAtom()};
    ScriptObject* result = NewResult(env, "kestrel.globalization.CurrencyParseResult", 2, args);
    if (!result)
        self->lastOperationStatus = kGlobParseError;
    return result;
}

void NumberFormatterWorker::setCurrency(MethodEnv* env, NumberFormatterWorker* self, String* currencyISOCode,
                                        String* currencySymbol)
{
    glob::CheckNonNull(env, currencyISOCode, "currencyISOCode");
    glob::CheckNonNull(env, currencySymbol, "currencySymbol");
    if (!self->engine)
        return;
    const std::u16string code = glob::Utf16(currencyISOCode), symbol = glob::Utf16(currencySymbol);
    self->engine->SetTextProperty(kTextCurrencyISOCode, code.data(), int32_t(code.size()), &self->lastOperationStatus);
    // The symbol is set only after the code was accepted. A rejected code therefore leaves the old
    // symbol in place and its own failure in lastOperationStatus; a rejected symbol leaves the new
    // code set.
    if (self->lastOperationStatus <= 0)
        self->engine->SetTextProperty(kTextCurrencySymbol, symbol.data(), int32_t(symbol.size()), &self->lastOperationStatus);
}

bool NumberFormatterWorker::formattingWithCurrencySymbolIsSafe(MethodEnv* env, NumberFormatterWorker* self,
                                                               String* requestedISOCode)
{
    glob::CheckNonNull(env, requestedISOCode, "requestedISOCode");
    self->lastOperationStatus = 0;
    if (!self->engine)
        return false;
    GlobalizationStatus status;
    // The match is exact, unit by unit, so a code in another letter case than the engine's gives
    // false.
    return self->engine->TextProperty(kTextCurrencyISOCode, &status) == glob::Utf16(requestedISOCode);
}

void NumberParseResultObject::ctor(MethodEnv*, NumberParseResultObject* self, double value, int32_t startIndex,
                                   int32_t endIndex)
{
    self->value = value;
    self->startIndex = startIndex;
    self->endIndex = endIndex;
}

double NumberParseResultObject::get_value(MethodEnv*, NumberParseResultObject* self) { return self->value; }
int32_t NumberParseResultObject::get_startIndex(MethodEnv*, NumberParseResultObject* self) { return self->startIndex; }
int32_t NumberParseResultObject::get_endIndex(MethodEnv*, NumberParseResultObject* self) { return self->endIndex; }

bool CurrencyParseResultObject::gcTrace(GC* gc, size_t cursor)
{
    // The string is marked once, on the first call, because tracing a large object can take
    // several calls with rising cursors. Without the mark the collector could free it while the
    // result still points to it.
    if (cursor == 0)
        gc->markItem(currencyString);
    return ScriptObject::gcTrace(gc, cursor);
}

void CurrencyParseResultObject::ctor(MethodEnv* env, CurrencyParseResultObject* self, double value, String* symbol)
{
    glob::CheckNonNull(env, symbol, "symbol");
    self->value = value;
    // The barrier keeps the string's reference count and the collector's marking right; a plain
    // assignment would bypass both.
    GC::writeBarrierRC(&self->currencyString, symbol);
}

double CurrencyParseResultObject::get_value(MethodEnv*, CurrencyParseResultObject* self) { return self->value; }
String* CurrencyParseResultObject::get_currencyString(MethodEnv*, CurrencyParseResultObject* self)
{
    return self->currencyString;
}

} // namespace kestrel_api
