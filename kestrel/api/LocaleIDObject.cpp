/*
 * Exposes one parsed locale record to script. The constructor parses the name into a record that
 * the object owns, and the getters read from it through a shared helper that turns a buffer into a
 * string. These operations leave their status in the object, where script can ask for it
 * afterwards, so each one replaces the status of the one before. Ordering preferred locales stands
 * apart: it works on lists and uses no instance.
 */
#include "kestrel/api/LocaleIDObject.h"

#include <string>
#include <vector>

#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/platform/host/LocaleResolution.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

using Accessor = int32_t (*)(const LocaleRecord*, char*, int32_t, GlobalizationStatus*);

// One accessor through a 256-byte buffer, without retry; its status is stored.
String* Read(MethodEnv* env, LocaleIDObject* self, Accessor accessor)
{
    char text[256];
    // Terminated up front so that an accessor that writes nothing yields an empty string instead
    // of stack contents.
    text[0] = 0;
    accessor(self->record, text, sizeof text, &self->lastOperationStatus);
    return env->core()->newStringUTF8(text);
}

} // namespace

void LocaleIDObject::ctor(MethodEnv* env, LocaleIDObject* self, String* name)
{
    glob::CheckNonNull(env, name, "name");
    // The constructor can run again on the same object, so the previous record is released before
    // its pointer is overwritten. The null check comes first, while the old record is still
    // intact.
    LocaleRecord::Destroy(self->record);
    self->record = glob::RecordOf(name, &self->lastOperationStatus);
}

String* LocaleIDObject::getLanguage(MethodEnv* env, LocaleIDObject* self) { return Read(env, self, LocaleRecord::GetLanguage); }
String* LocaleIDObject::getScript(MethodEnv* env, LocaleIDObject* self) { return Read(env, self, LocaleRecord::GetScript); }
String* LocaleIDObject::getRegion(MethodEnv* env, LocaleIDObject* self) { return Read(env, self, LocaleRecord::GetRegion); }
String* LocaleIDObject::getVariant(MethodEnv* env, LocaleIDObject* self) { return Read(env, self, LocaleRecord::GetVariant); }
String* LocaleIDObject::get_name(MethodEnv* env, LocaleIDObject* self) { return Read(env, self, LocaleRecord::GetName); }

Atom LocaleIDObject::getKeysAndValues(MethodEnv* env, LocaleIDObject* self)
{
    ScriptObject* result = env->toplevel()->objectClass()->constructObject();
    GlobalizationStatus status;
    const int32_t n = LocaleRecord::CountKeywords(self->record, &status);
    for (int32_t i = 0; i < n; ++i) {
        char key[256], value[256];
        key[0] = value[0] = 0;
        LocaleRecord::GetKeywordName(self->record, i, key, sizeof key, &status);
        // A status of zero or below counts as success. On a positive one the value lookup is
        // skipped and the property gets an empty value.
        if (status <= 0)
            LocaleRecord::GetKeywordValue(self->record, key, value, sizeof value, &status);
        // The key is interned because it serves as a property name; the value is an ordinary
        // string.
        result->setAtomProperty(env->core()->internStringLatin1(key)->toAtom(), env->core()->newStringUTF8(value)->toAtom());
    }
    // Only the final status is kept: with several keywords, an earlier error can be replaced by a
    // later lookup.
    self->lastOperationStatus = status;
    return result->toAtom();
}

bool LocaleIDObject::isRightToLeft(MethodEnv*, LocaleIDObject* self)
{
    // The query reports no status of its own, so the stored one is reset to keep an older error
    // from being read as its result.
    self->lastOperationStatus = 0;
    return LocaleRecord::IsRightToLeft(self->record);
}

String* LocaleIDObject::get_lastOperationStatus(MethodEnv* env, LocaleIDObject* self)
{
    return glob::StatusString(env, self->lastOperationStatus);
}

ScriptObject* LocaleIDObject::determinePreferredLocales(MethodEnv* env, ClassClosure*, ScriptObject* want,
                                                        ScriptObject* have, String* keyword)
{
    glob::CheckNonNull(env, want, "want");
    glob::CheckNonNull(env, have, "have");
    glob::CheckNonNull(env, keyword, "keyword");
    ScriptObject* result = glob::NewStringVector(env);
    // A copy of the script's list, which the ordering may rearrange without changing the caller's
    // object.
    std::vector<std::string> available = Utf8List(have);
    GlobalizationStatus status;
    const std::string key = Utf8Text(keyword);
    // The ordering works in place: its results are the first count entries of available, and the
    // loop below ignores the rest. The status stays local, as a static call has no object to store
    // it in.
    const int32_t count = OrderPreferredLocales(Utf8List(want), &available, key.c_str(), &status);
    for (int32_t i = 0; i < count; ++i)
        glob::AppendString(env, result, env->core()->newStringUTF8(available[size_t(i)].c_str(), int32_t(available[size_t(i)].size())));
    return result;
}

} // namespace kestrel_api
