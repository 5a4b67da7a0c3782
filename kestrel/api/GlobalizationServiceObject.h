// What the kestrel.globalization classes share: the last operation's status as scripts read
// it, the requested and actual locale names, the per-service lists of available locales, and
// the text round trips between script strings and the engines' buffers.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/platform/host/LocaleResolution.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class GlobalizationServiceObject : public corvex::ScriptObject {
public:
    GlobalizationServiceObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    GlobalizationStatus lastOperationStatus = 0;
    // The engine's pair of locales; null while there is no engine.
    virtual const ServiceLocales* serviceLocales() const = 0;

    static corvex::String* get_lastOperationStatus(corvex::MethodEnv* env, GlobalizationServiceObject* self);
    static corvex::String* get_actualLocaleIDName(corvex::MethodEnv* env, GlobalizationServiceObject* self);
    static corvex::String* get_requestedLocaleIDName(corvex::MethodEnv* env, GlobalizationServiceObject* self);
    static corvex::ScriptObject* collatorLocaleNames(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::ScriptObject* stringToolsLocaleNames(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::ScriptObject* numberFormatterLocaleNames(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::ScriptObject* currencyFormatterLocaleNames(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::ScriptObject* dateTimeFormatterLocaleNames(corvex::MethodEnv* env, corvex::ClassClosure* cls);
};

namespace glob {

// TypeError 2007 naming `name` when `value` is null.
void CheckNonNull(corvex::MethodEnv* env, const void* value, const char* name);
std::u16string Utf16(const corvex::String* s);
corvex::String* NewString(corvex::MethodEnv* env, const std::u16string& text);
corvex::String* StatusString(corvex::MethodEnv* env, GlobalizationStatus status);
// A record's canonical name read through a 256-byte buffer (empty with 13 when longer).
std::string RecordName(const LocaleRecord* record, GlobalizationStatus* status);
// A parsed record of a script name (UTF-8).
LocaleRecord* RecordOf(const corvex::String* name, GlobalizationStatus* status);
// A new Vector.<String>.
corvex::ScriptObject* NewStringVector(corvex::MethodEnv* env);
void AppendString(corvex::MethodEnv* env, corvex::ScriptObject* vector, corvex::String* s);

// Reads an engine's text: first into a stack buffer of `stackUnits`; on 13 a size query, an
// exact buffer and a second call. `fetch(buffer, capacity, status)` returns the size. When the
// size query fails, the stack buffer's (empty) text stands with that status; `*queryFailed`
// tells the caller so.
template <typename Fetch>
std::u16string FetchText(Fetch fetch, int32_t stackUnits, GlobalizationStatus* status, bool* queryFailed = nullptr)
{
    char16_t stack[1024];
    if (stackUnits > 1024)
        stackUnits = 1024;
    stack[0] = 0;
    if (queryFailed)
        *queryFailed = false;
    const int32_t size = fetch(stack, stackUnits, status);
    if (*status != kGlobBufferOverflow)
        return *status > 0 ? std::u16string() : std::u16string(stack, size_t(size > 0 ? size - 1 : 0));
    GlobalizationStatus sizeStatus = 0;
    const int32_t needed = fetch(nullptr, 0, &sizeStatus);
    if (sizeStatus > 0 || needed <= 0) {
        *status = sizeStatus > 0 ? sizeStatus : *status;
        if (queryFailed)
            *queryFailed = true;
        return std::u16string();
    }
    std::u16string exact(size_t(needed), u'\0');
    const int32_t got = fetch(exact.data(), needed, status);
    exact.resize(size_t(got > 0 && *status <= 0 ? got - 1 : 0));
    return exact;
}

} // namespace glob

} // namespace kestrel_api
