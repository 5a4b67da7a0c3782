// kestrel.globalization.DateTimeFormatter: date and time styles or a custom pattern, month and
// weekday names and the first weekday, over its date format engine.
#pragma once

#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/platform/host/DateFormatEngine.h"

namespace kestrel_api {

// The native side of the script object. Its life has two steps: the C++ constructor makes it with
// no engine, then the static ctor, run for the script constructor, opens one. Methods must
// therefore cope with a null engine.
class DateTimeFormatterObject : public GlobalizationServiceObject {
public:
    DateTimeFormatterObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : GlobalizationServiceObject(vtable, delegate) {}
    // Close must accept null, since an object may die before ctor ran or after it failed.
    ~DateTimeFormatterObject() override { DateFormatEngine::Close(engine); }
    // Points into the engine, so the result is valid only until ctor replaces the engine or the
    // object is destroyed.
    const ServiceLocales* serviceLocales() const override { return engine ? &engine->locales : nullptr; }

    // Owned by this object alone: ctor closes the old one before opening the next, and the
    // destructor closes the last.
    DateFormatEngine* engine = nullptr;

    static void ctor(corvex::MethodEnv* env, DateTimeFormatterObject* self, corvex::String* requestedLocaleIDName,
                     corvex::String* dateStyle, corvex::String* timeStyle);
    // Changes the open engine in place, whereas a second ctor call replaces it.
    static void setDateTimeStyles(corvex::MethodEnv* env, DateTimeFormatterObject* self, corvex::String* dateStyle,
                                  corvex::String* timeStyle);
    static corvex::String* getDateStyle(corvex::MethodEnv* env, DateTimeFormatterObject* self);
    static corvex::String* getTimeStyle(corvex::MethodEnv* env, DateTimeFormatterObject* self);
    static void setDateTimePattern(corvex::MethodEnv* env, DateTimeFormatterObject* self, corvex::String* pattern);
    static corvex::String* getDateTimePattern(corvex::MethodEnv* env, DateTimeFormatterObject* self);
    static corvex::String* formatImplementation(corvex::MethodEnv* env, DateTimeFormatterObject* self,
                                                corvex::ScriptObject* dateTime, bool utc);
    // Builds a new vector on each call, so a script may change the result without affecting later
    // calls.
    static corvex::ScriptObject* getMonthNames(corvex::MethodEnv* env, DateTimeFormatterObject* self,
                                               corvex::String* nameStyle, corvex::String* context);
    static corvex::ScriptObject* getWeekdayNames(corvex::MethodEnv* env, DateTimeFormatterObject* self,
                                                 corvex::String* nameStyle, corvex::String* context);
    static int32_t getFirstWeekday(corvex::MethodEnv* env, DateTimeFormatterObject* self);
};

using DateTimeFormatterClass = NativeClassOf<DateTimeFormatterObject>;

} // namespace kestrel_api
