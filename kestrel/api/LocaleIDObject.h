// kestrel.globalization.LocaleID: one parsed locale identifier, its subtags and keywords, and
// the ordering of available locales by preferred ones.
#pragma once

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/platform/host/LocaleRecord.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

// Natives are static and receive the object as self. Script-visible state is limited to the record
// and the status of the latest operation.
class LocaleIDObject : public corvex::ScriptObject {
public:
    LocaleIDObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    // Runs when the collector finalizes the object; the record is not collector memory, so it has
    // to be released here.
    ~LocaleIDObject() override { LocaleRecord::Destroy(record); }

    // Owned by this object alone. It is null until ctor has run, and ctor replaces it after
    // destroying the old one.
    LocaleRecord* record = nullptr;
    // Overwritten by the getters, so script must read it straight after the call it is interested
    // in.
    GlobalizationStatus lastOperationStatus = 0;

    // Separate from the C++ constructor, which only sets up an object without a record.
    static void ctor(corvex::MethodEnv* env, LocaleIDObject* self, corvex::String* name);
    static corvex::String* getLanguage(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::String* getScript(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::String* getRegion(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::String* getVariant(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::String* get_name(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::Atom getKeysAndValues(corvex::MethodEnv* env, LocaleIDObject* self);
    static bool isRightToLeft(corvex::MethodEnv* env, LocaleIDObject* self);
    static corvex::String* get_lastOperationStatus(corvex::MethodEnv* env, LocaleIDObject* self);
    // Called on the class, so it takes the class closure in place of self and leaves every
    // instance's status unchanged.
    static corvex::ScriptObject* determinePreferredLocales(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                           corvex::ScriptObject* want, corvex::ScriptObject* have,
                                                           corvex::String* keyword);
};

using LocaleIDClass = NativeClassOf<LocaleIDObject>;

} // namespace kestrel_api
