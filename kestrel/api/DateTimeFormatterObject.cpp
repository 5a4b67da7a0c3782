/*
 * Implements the script methods of the formatter by checking arguments, turning style and context
 * strings into engine codes, and passing the work to the engine that the object owns. ctor opens
 * that engine and must succeed before the other methods give real results; without one, they fall
 * back to an empty string, an empty vector, -1 or an argument error. Engine calls write their
 * outcome to lastOperationStatus, so it tells of the latest operation. Argument checks come before
 * the engine test, so bad arguments throw even on an object without an engine.
 */
#include "kestrel/api/DateTimeFormatterObject.h"

#include <cmath>
#include <utility>

#include "kestrel/api/NativeEnv.h"
#include "vm/builtins/Date.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Style strings and engine codes.
constexpr const char* kStyleNames[] = {"custom", "long", "short", "none", "medium"};

// The position in kStyleNames is the engine's code, so the order of that table must match the
// engine: "short" gives 2 and "medium" gives 4. A name outside the table gives -1.
int32_t StyleCode(String* s)
{
    for (int32_t i = 0; i < 5; ++i) {
        if (s->equalsLatin1(kStyleNames[i]))
            return i;
    }
    return -1;
}

// Both names are checked for null before either is converted, and one unknown name rejects the
// pair. Callers run this before they touch the engine, so a rejected call leaves the existing
// engine and its styles as they were.
void CheckStyles(MethodEnv* env, String* dateStyle, String* timeStyle, int32_t* date, int32_t* time)
{
    glob::CheckNonNull(env, dateStyle, "dateStyle");
    glob::CheckNonNull(env, timeStyle, "timeStyle");
    *date = StyleCode(dateStyle);
    *time = StyleCode(timeStyle);
    if (*date < 0 || *time < 0)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "DateTimeFormatterStyle");
}

// `which` picks the engine value: 1 for the date style, 2 for the time style. `label` is the text
// put into the error.
String* StyleString(MethodEnv* env, DateTimeFormatterObject* self, int32_t which, const char* label)
{
    // An object whose constructor never ran has no style to name.
    const int32_t code = self->engine ? self->engine->GetStyle(which, &self->lastOperationStatus) : -1;
    // The range test also guards the table lookup below, which has entries 0 to 4 only.
    if (code < 0 || code > 4)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, label);
    return env->core()->internConstantStringLatin1(kStyleNames[code]);
}

// The list a name style and context select; 0 for a combination that selects none.
int32_t NameList(String* nameStyle, String* context, bool months)
{
    const bool standalone = context->equalsLatin1("standalone");
    if (!standalone && !context->equalsLatin1("format"))
        return 0;
    // Only full month names differ by context: "full" with "standalone" selects
    // kStandaloneMonthNames, with "format" kMonthNames. Weekdays use one list for both contexts.
    if (nameStyle->equalsLatin1("full"))
        return months ? (standalone ? kStandaloneMonthNames : kMonthNames) : kWeekdayNames;
    if (nameStyle->equalsLatin1("longAbbreviation"))
        return months ? kShortMonthNames : kShortWeekdayNames;
    // Months have no shorter list, so both abbreviations give kShortMonthNames; weekdays do get a
    // separate one.
    if (nameStyle->equalsLatin1("shortAbbreviation"))
        return months ? kShortMonthNames : kVeryShortStandaloneWeekdayNames;
    return 0;
}

ScriptObject* Names(MethodEnv* env, DateTimeFormatterObject* self, String* nameStyle, String* context, bool months)
{
    glob::CheckNonNull(env, nameStyle, "nameStyle");
    glob::CheckNonNull(env, context, "context");
    const int32_t list = NameList(nameStyle, context, months);
    // Zero is reserved for "no list", so no list constant may have that value.
    if (list == 0)
        CallerTop(env)->throwArgumentErrorName(ErrorId::kParameterNotAccepted, "invalid style or context");
    // Made before the engine is asked, so that a missing engine or a failed count gives an empty
    // vector and not null.
    ScriptObject* names = glob::NewStringVector(env);
    if (!self->engine)
        return names;
    const int32_t count = self->engine->CountNames(list, &self->lastOperationStatus);
    // Only a positive status counts as failure here; zero and negative values let the names be
    // read.
    if (self->lastOperationStatus > 0)
        return names;
    // Names are appended in the engine's index order, so a script can use a position in the vector
    // as the month or weekday index.
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string name = glob::FetchText(
            [&](char16_t* buffer, int32_t capacity, GlobalizationStatus* status) {
                return self->engine->GetName(list, i, buffer, capacity, status);
            },
            64, &self->lastOperationStatus);
        glob::AppendString(env, names, glob::NewString(env, name));
    }
    return names;
}

} // namespace

void DateTimeFormatterObject::ctor(MethodEnv* env, DateTimeFormatterObject* self, String* requestedLocaleIDName,
                                   String* dateStyle, String* timeStyle)
{
    glob::CheckNonNull(env, requestedLocaleIDName, "requestedLocaleIDName");
    int32_t date, time;
    CheckStyles(env, dateStyle, timeStyle, &date, &time);
    GlobalizationStatus status;
    // The record serves only to open the engine. It is destroyed straight after Open, before the
    // result is tested, so the throwing path does not leak it.
    LocaleRecord* request = glob::RecordOf(requestedLocaleIDName, &status);
    // The constructor may run again: the new engine replaces the old one.
    DateFormatEngine::Close(std::exchange(self->engine, nullptr));
    // The field is already null at this point, so a failed Open leaves the object without an
    // engine and not with a pointer to the closed one.
    self->engine = DateFormatEngine::Open(date, time, request, &self->lastOperationStatus);
    LocaleRecord::Destroy(request);
    if (!self->engine)
        CallerTop(env)->throwNullArgumentError("Constructor Failed");
}

void DateTimeFormatterObject::setDateTimeStyles(MethodEnv* env, DateTimeFormatterObject* self, String* dateStyle,
                                                String* timeStyle)
{
    int32_t date, time;
    CheckStyles(env, dateStyle, timeStyle, &date, &time);
    if (self->engine)
        self->engine->SetStyles(date, time, &self->lastOperationStatus);
}

String* DateTimeFormatterObject::getDateStyle(MethodEnv* env, DateTimeFormatterObject* self)
{
    return StyleString(env, self, 1, "getDateStyle");
}

String* DateTimeFormatterObject::getTimeStyle(MethodEnv* env, DateTimeFormatterObject* self)
{
    return StyleString(env, self, 2, "getTimeStyle");
}

void DateTimeFormatterObject::setDateTimePattern(MethodEnv* env, DateTimeFormatterObject* self, String* pattern)
{
    glob::CheckNonNull(env, pattern, "pattern");
    if (!self->engine)
        return;
    const std::u16string text = glob::Utf16(pattern);
    // The length is passed along with the text, in UTF-16 units, so a character outside the basic
    // plane counts as two.
    self->engine->SetPattern(text.data(), int32_t(text.size()), &self->lastOperationStatus);
}

String* DateTimeFormatterObject::getDateTimePattern(MethodEnv* env, DateTimeFormatterObject* self)
{
    if (!self->engine)
        return env->core()->internConstantStringLatin1("");
    const std::u16string text = glob::FetchText(
        [&](char16_t* buffer, int32_t capacity, GlobalizationStatus* status) {
            return self->engine->GetPattern(buffer, capacity, status);
        },
        128, &self->lastOperationStatus);
    return glob::NewString(env, text);
}

// Splits the date into calendar fields, in UTC or local time as `utc` asks, and lets the engine
// write them with its current styles or pattern.
String* DateTimeFormatterObject::formatImplementation(MethodEnv* env, DateTimeFormatterObject* self,
                                                      ScriptObject* dateTime, bool utc)
{
    glob::CheckNonNull(env, dateTime, "dateTime");
    if (!self->engine)
        return env->core()->internConstantStringLatin1("");
    auto* date = static_cast<DateObject*>(dateTime);
    // The kUTC constants below are used as offsets from this base, so the local fields must lie in
    // the same order after kFullYearIndex as the UTC ones do after kUTCFullYear.
    const int32_t base = utc ? Date::kUTCFullYear : Date::kFullYearIndex;
    auto field = [&](int32_t offset) {
        // An invalid date reads as NaN, whose conversion to an integer is undefined in C++; such a
        // field becomes 0 instead.
        const double v = date->_get(base + offset);
        return std::isfinite(v) ? int32_t(v) : 0;
    };
    DateTimeFields fields;
    // An invalid date gives a year that fails the range check.
    fields.year = std::isfinite(date->_get(base)) ? field(0) : 0;
    // Script months count from 0 and the engine's from 1: January is read as 0 and passed as 1.
    fields.month = field(Date::kUTCMonth) + 1;
    fields.day = field(Date::kUTCDate);
    fields.hour = field(Date::kUTCHours);
    fields.minute = field(Date::kUTCMinutes);
    fields.second = field(Date::kUTCSeconds);
    fields.utc = utc;
    const std::u16string text = glob::FetchText(
        [&](char16_t* buffer, int32_t capacity, GlobalizationStatus* status) {
            return self->engine->Format(fields, buffer, capacity, status);
        },
        128, &self->lastOperationStatus);
    return glob::NewString(env, text);
}

ScriptObject* DateTimeFormatterObject::getMonthNames(MethodEnv* env, DateTimeFormatterObject* self, String* nameStyle,
                                                     String* context)
{
    return Names(env, self, nameStyle, context, true);
}

ScriptObject* DateTimeFormatterObject::getWeekdayNames(MethodEnv* env, DateTimeFormatterObject* self, String* nameStyle,
                                                       String* context)
{
    return Names(env, self, nameStyle, context, false);
}

int32_t DateTimeFormatterObject::getFirstWeekday(MethodEnv*, DateTimeFormatterObject* self)
{
    // Selector 0 of GetStyle is the first weekday, next to 1 and 2 for the styles. Without an
    // engine the answer is -1 and lastOperationStatus keeps its earlier value.
    return self->engine ? self->engine->GetStyle(0, &self->lastOperationStatus) : -1;
}

} // namespace kestrel_api
