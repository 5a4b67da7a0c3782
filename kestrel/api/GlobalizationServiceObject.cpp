/*
 * Gives scripts the locale side of the globalization classes: the last status, the actual and
 * requested locale names, and the lists of available locales. The name getters reach their locales
 * through the virtual serviceLocales(), so a subclass decides where the pair lives. The list
 * functions share one enumeration loop and differ in service and error label only. Helpers in glob
 * carry text between script strings and native buffers. A status above zero counts as failure
 * throughout, and records and enumerators are released by hand.
 */
#include "kestrel/api/GlobalizationServiceObject.h"

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The names of the locales that resolve to themselves for a service; errors as scripts see
// them under `label`.
ScriptObject* LocaleNamesOf(MethodEnv* env, const char* service, const char* label)
{
    ScriptObject* names = glob::NewStringVector(env);
    GlobalizationStatus status;
    AvailableLocaleEnumerator* e = AvailableLocaleEnumerator::Open(service, &status);
    // The code below uses the enumerator with no else branch, so it relies on throwPlayerError not
    // returning.
    if (!e)
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kNativeMethodHasBody,
                                         env->core()->internConstantStringLatin1(label));
    while (e->Next(&status)) {
        LocaleRecord* current = e->Current(&status);
        if (!current) {
            // Closed before the throw, because a script error leaves the native frame without
            // running destructors or anything after it. Each error exit in this loop does the
            // same.
            AvailableLocaleEnumerator::Close(e);
            CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kNativeMethodHasBody,
                                             env->core()->internConstantStringLatin1(label));
        }
        // This buffer is 32 bytes while RecordName uses 256, so a 40-character name ends the whole
        // list with an error here, though RecordName could still return it.
        char name[32];
        LocaleRecord::GetName(current, name, sizeof name, &status);
        // Released as soon as the name is copied out, which leaves the enumerator as the one thing
        // the error paths below must close.
        LocaleRecord::Destroy(current);
        // A name too long for its record reads as memory running out, raised as these
        // classes raise their other failures: an IllegalOperationError.
        if (status == kGlobBufferOverflow || status == kGlobMemoryAllocation) {
            AvailableLocaleEnumerator::Close(e);
            CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kOutOfMemory);
        }
        // Takes the failures left over from the test above. That test has to come first, or its
        // two statuses would be reported with this error instead.
        if (status > 0) {
            AvailableLocaleEnumerator::Close(e);
            CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, ErrorId::kNativeMethodHasBody,
                                             env->core()->internConstantStringLatin1(label));
        }
        glob::AppendString(env, names, env->core()->newStringUTF8(name));
    }
    AvailableLocaleEnumerator::Close(e);
    return names;
}

// `which` picks the locale from the pair: 1 is the actual one, 2 the requested one. The result is
// null when there is no pair or no record.
String* LocaleNameOf(MethodEnv* env, GlobalizationServiceObject* self, int32_t which)
{
    const ServiceLocales* pair = self->serviceLocales();
    if (!pair)
        return nullptr;
    GlobalizationStatus status;
    LocaleRecord* copy = ServiceLocales::Get(pair, which, &status);
    if (!copy)
        return nullptr;
    // The name is copied out before the record is destroyed. If reading it fails, RecordName gives
    // an empty string, so the script sees "" here and null in the two cases above.
    const std::string name = glob::RecordName(copy, &status);
    LocaleRecord::Destroy(copy);
    return env->core()->newStringUTF8(name.c_str(), int32_t(name.size()));
}

} // namespace

namespace glob {

// Comes back only when the value is non-null, so a caller may use the pointer right after it.
void CheckNonNull(MethodEnv* env, const void* value, const char* name)
{
    if (!value)
        CallerTop(env)->throwNullArgumentError(name);
}

// Null and "" both give an empty result; a caller that must tell them apart has to test for null
// beforehand.
std::u16string Utf16(const String* s)
{
    if (!s)
        return std::u16string();
    // The buffer ends with this function, so the text is copied. Passing the length keeps any zero
    // unit inside the string from cutting it short.
    StringUTF16Buffer text(s);
    return std::u16string(reinterpret_cast<const char16_t*>(text.c_str()), size_t(text.length()));
}

String* NewString(MethodEnv* env, const std::u16string& text)
{
    return env->core()->newStringUTF16(reinterpret_cast<const wchar16*>(text.data()), int32_t(text.size()));
}

String* StatusString(MethodEnv* env, GlobalizationStatus status)
{
    return env->core()->internConstantStringLatin1(LastOperationStatusName(status));
}

// The status decides, not the buffer: after a failure the characters in it are never looked at.
std::string RecordName(const LocaleRecord* record, GlobalizationStatus* status)
{
    char name[256];
    LocaleRecord::GetName(record, name, sizeof name, status);
    return *status > 0 ? std::string() : std::string(name);
}

LocaleRecord* RecordOf(const String* name, GlobalizationStatus* status)
{
    // A named string, so that the UTF-8 bytes stay alive until Create has returned.
    const std::string text = Utf8Text(name);
    return LocaleRecord::Create(text.c_str(), status);
}

ScriptObject* NewStringVector(MethodEnv* env)
{
    Toplevel* top = env->toplevel();
    auto* vectors = static_cast<VectorClass*>(top->builtinClass(Toplevel::kVectorClass));
    return vectors->newVector(top->builtinClass(Toplevel::kStringClass), 0);
}

// Writing at the index equal to the length grows the vector by one: with three names in it, the
// new one goes to index 3.
void AppendString(MethodEnv*, ScriptObject* vector, String* s)
{
    vector->setUintProperty(vector->getLengthProperty(), s->toAtom());
}

} // namespace glob

String* GlobalizationServiceObject::get_lastOperationStatus(MethodEnv* env, GlobalizationServiceObject* self)
{
    return glob::StatusString(env, self->lastOperationStatus);
}

String* GlobalizationServiceObject::get_actualLocaleIDName(MethodEnv* env, GlobalizationServiceObject* self)
{
    return LocaleNameOf(env, self, 1);
}

String* GlobalizationServiceObject::get_requestedLocaleIDName(MethodEnv* env, GlobalizationServiceObject* self)
{
    return LocaleNameOf(env, self, 2);
}

ScriptObject* GlobalizationServiceObject::collatorLocaleNames(MethodEnv* env, ClassClosure*)
{
    return LocaleNamesOf(env, kCollationService, "Collator.getAvailableLocaleIDNames");
}

ScriptObject* GlobalizationServiceObject::stringToolsLocaleNames(MethodEnv* env, ClassClosure*)
{
    // Asks for the same service as the Collator list; just the error label differs.
    return LocaleNamesOf(env, kCollationService, "StringTools.getAvailableLocaleIDNames");
}

ScriptObject* GlobalizationServiceObject::numberFormatterLocaleNames(MethodEnv* env, ClassClosure*)
{
    return LocaleNamesOf(env, kNumberFormatService, " NumberFormatter.getAvailableLocaleIDNames");
}

ScriptObject* GlobalizationServiceObject::currencyFormatterLocaleNames(MethodEnv* env, ClassClosure*)
{
    // Currency formatting has no service of its own here and lists the locales of number
    // formatting.
    return LocaleNamesOf(env, kNumberFormatService, " CurrencyFormatter.getAvailableLocaleIDNames");
}

ScriptObject* GlobalizationServiceObject::dateTimeFormatterLocaleNames(MethodEnv* env, ClassClosure*)
{
    return LocaleNamesOf(env, kCalendarService, "DateTimeFormatter.getAvailableLocaleIDNames");
}

} // namespace kestrel_api
