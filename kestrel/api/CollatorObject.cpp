/*
 * Runs locale-sensitive comparison and case conversion for scripts on native engines. Each
 * constructor turns the requested locale name into a temporary record, opens an engine from it and
 * stores the engine in the object; the methods then work through that engine. Apart from
 * getOption, operations leave their outcome in lastOperationStatus, which is how a script learns
 * of a problem that did not throw.
 */
#include "kestrel/api/CollatorObject.h"

#include <utility>

#include "kestrel/api/NativeEnv.h"
#include "vm/builtins/String.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Shared by compare and equals, which must have checked the strings and the engine; the engine is
// dereferenced unchecked here.
int32_t CompareStrings(CollatorObject* self, String* a, String* b)
{
    const std::u16string ta = glob::Utf16(a), tb = glob::Utf16(b);
    return self->engine->Compare(ta.data(), int32_t(ta.size()), tb.data(), int32_t(tb.size()), &self->lastOperationStatus);
}

std::u16string Convert(StringToolsObject* self, String* s, bool upper)
{
    const std::u16string text = glob::Utf16(s);
    GlobalizationStatus status;
    // The first call has no buffer and only asks for the size; the second fills a buffer of that
    // size.
    const int32_t size = CaseConverter::Convert(self->converter, nullptr, 0, text.data(), int32_t(text.size()), upper, &status);
    if (status != 0) {
        self->lastOperationStatus = status;
        return std::u16string();
    }
    std::u16string out(size_t(size), u'\0');
    CaseConverter::Convert(self->converter, out.data(), size, text.data(), int32_t(text.size()), upper,
                           &self->lastOperationStatus);
    // The size counts one closing unit that is not part of the text: a size of 8 means a buffer of
    // 8 units and a string of 7. A positive status empties the result, while zero or a negative
    // one keeps it.
    out.resize(self->lastOperationStatus > 0 ? 0 : size_t(size - 1));
    return out;
}

} // namespace

void CollatorObject::ctor(MethodEnv* env, CollatorObject* self, String* requestedLocaleIDName, String* initialMode)
{
    glob::CheckNonNull(env, requestedLocaleIDName, "requestedLocaleIDName");
    glob::CheckNonNull(env, initialMode, "initialMode");
    GlobalizationStatus status;
    LocaleRecord* request = glob::RecordOf(requestedLocaleIDName, &status);
    // The constructor may run again: the new engine replaces the old one.
    CollatorEngine::Close(std::exchange(self->engine, nullptr));
    self->engine = CollatorEngine::Open(request, &self->lastOperationStatus);
    // The record is needed only for opening, and is released before the check below can throw.
    LocaleRecord::Destroy(request);
    if (!self->engine)
        CallerTop(env)->throwNullArgumentError("Constructor Failed");
    int32_t mode = -1;
    if (initialMode->equalsLatin1("sorting"))
        mode = kCollatorSorting;
    else if (initialMode->equalsLatin1("matching"))
        mode = kCollatorMatching;
    else
        CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "initialMode");
    self->engine->ApplyInitialMode(mode, &status);
    // Merged and not assigned, so that what opening the engine reported is taken into account too.
    MergeStatus(&self->lastOperationStatus, status);
}

bool CollatorObject::getOption(MethodEnv*, CollatorObject* self, int32_t bit)
{
    // The status stays local: reading an option does not disturb the one the script sees.
    GlobalizationStatus status;
    return self->engine && self->engine->GetOption(uint32_t(bit), &status) == 1;
}

void CollatorObject::setOption(MethodEnv*, CollatorObject* self, int32_t bit, int32_t on)
{
    if (self->engine)
        self->engine->SetOption(uint32_t(bit), on != 0, &self->lastOperationStatus);
}

int32_t CollatorObject::compare(MethodEnv* env, CollatorObject* self, String* string1, String* string2)
{
    glob::CheckNonNull(env, string1, "string1");
    glob::CheckNonNull(env, string2, "string2");
    // Without an engine this gives 0, the value for equal strings, whereas equals gives false.
    return self->engine ? CompareStrings(self, string1, string2) : 0;
}

bool CollatorObject::equals(MethodEnv* env, CollatorObject* self, String* string1, String* string2)
{
    glob::CheckNonNull(env, string1, "string1");
    glob::CheckNonNull(env, string2, "string2");
    return self->engine && CompareStrings(self, string1, string2) == 0;
}

void StringToolsObject::ctor(MethodEnv* env, StringToolsObject* self, String* requestedLocaleIDName)
{
    glob::CheckNonNull(env, requestedLocaleIDName, "requestedLocaleIDName");
    GlobalizationStatus status;
    LocaleRecord* request = glob::RecordOf(requestedLocaleIDName, &status);
    // The field is nulled before the old converter is closed, so a failed opening cannot leave a
    // pointer that the destructor would close again.
    CaseConverter::Close(std::exchange(self->converter, nullptr));
    self->converter = CaseConverter::Open(request, &self->lastOperationStatus);
    LocaleRecord::Destroy(request);
    if (!self->converter)
        CallerTop(env)->throwNullArgumentError("Constructor Failed");
}

String* StringToolsObject::toUpperCase(MethodEnv* env, StringToolsObject* self, String* s)
{
    glob::CheckNonNull(env, s, "s");
    return glob::NewString(env, Convert(self, s, true));
}

String* StringToolsObject::toLowerCase(MethodEnv* env, StringToolsObject* self, String* s)
{
    glob::CheckNonNull(env, s, "s");
    return glob::NewString(env, Convert(self, s, false));
}

} // namespace kestrel_api
