// The natives that the builtin block binds to the script members of Date: the AS3
// methods and accessors receive the date itself; the prototype functions take any
// receiver and refuse one that is not a date (TypeError 1034).
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

// Only pointers to these types appear in the declarations below, so naming them is enough here;
// code that reaches into a DateObject has to include its header itself.
class DateClass;
class DateObject;
class MethodEnv;
class String;

// A stateless set of static functions: what a call needs arrives as the MethodEnv, the receiver
// and the arguments, with script values as Atoms. Where a member has both forms, the typed one
// takes a DateObject* and its proto twin an Atom, and the other parameters agree, so a change to
// one signature belongs in both.
class DateNatives {
public:
    // ---- the class
    static double parse(MethodEnv* env, DateClass* cls, Atom s);
    // The seven components are separate Atoms instead of an argc and argv pair, so this native is
    // not told how many the script passed; its caller has to supply a value for each.
    static double UTC(MethodEnv* env, DateClass* cls, Atom year, Atom month, Atom date, Atom hours, Atom minutes,
                      Atom seconds, Atom ms);

    // ---- members of instances and, with the proto prefix, of the prototype
    static double valueOf(MethodEnv* env, DateObject* self);
    static double protoValueOf(MethodEnv* env, Atom self);
    // DateObject::_setTime takes a double, so the Atom has to be converted to a number first,
    // which can run script when t is an object. The stored time can differ from t because of
    // TimeClip: 1.9 is stored as 1, and a value beyond 8.64e15 as NaN.
    static double setTime(MethodEnv* env, DateObject* self, Atom t);
    static double protoSetTime(MethodEnv* env, Atom self, Atom t);
    // The component getters, getUTCFullYear to getTime.
    static double getUTCFullYear(MethodEnv* env, DateObject* self);
    // A component is a double and not an integer because DateObject::_get answers NaN for an
    // invalid date, which an int32_t could not carry.
    static double protoGetUTCFullYear(MethodEnv* env, Atom self);
    // Months count from 0 but days of the month from 1, as in ECMAScript: 5 January has month 0
    // and date 5. Date::format relies on the same base when it indexes its month names.
    static double getUTCMonth(MethodEnv* env, DateObject* self);
    static double protoGetUTCMonth(MethodEnv* env, Atom self);
    static double getUTCDate(MethodEnv* env, DateObject* self);
    static double protoGetUTCDate(MethodEnv* env, Atom self);
    // Weekdays run from 0 for Sunday to 6 for Saturday, the order of the day names that
    // Date::format indexes.
    static double getUTCDay(MethodEnv* env, DateObject* self);
    static double protoGetUTCDay(MethodEnv* env, Atom self);
    static double getUTCHours(MethodEnv* env, DateObject* self);
    static double protoGetUTCHours(MethodEnv* env, Atom self);
    static double getUTCMinutes(MethodEnv* env, DateObject* self);
    static double protoGetUTCMinutes(MethodEnv* env, Atom self);
    static double getUTCSeconds(MethodEnv* env, DateObject* self);
    static double protoGetUTCSeconds(MethodEnv* env, Atom self);
    static double getUTCMilliseconds(MethodEnv* env, DateObject* self);
    static double protoGetUTCMilliseconds(MethodEnv* env, Atom self);
    // From here on the components are those of local time and can differ from the UTC ones right
    // up to the year: at an offset of +0200, 23:30 UTC on 31 December 2002 is 01:30 on 1 January
    // 2003.
    static double getFullYear(MethodEnv* env, DateObject* self);
    static double protoGetFullYear(MethodEnv* env, Atom self);
    static double getMonth(MethodEnv* env, DateObject* self);
    static double protoGetMonth(MethodEnv* env, Atom self);
    static double getDate(MethodEnv* env, DateObject* self);
    static double protoGetDate(MethodEnv* env, Atom self);
    static double getDay(MethodEnv* env, DateObject* self);
    static double protoGetDay(MethodEnv* env, Atom self);
    static double getHours(MethodEnv* env, DateObject* self);
    static double protoGetHours(MethodEnv* env, Atom self);
    static double getMinutes(MethodEnv* env, DateObject* self);
    static double protoGetMinutes(MethodEnv* env, Atom self);
    static double getSeconds(MethodEnv* env, DateObject* self);
    static double protoGetSeconds(MethodEnv* env, Atom self);
    static double getMilliseconds(MethodEnv* env, DateObject* self);
    static double protoGetMilliseconds(MethodEnv* env, Atom self);
    // By the ECMAScript convention this is UTC minus local time in minutes, so its sign is the
    // reverse of the one in the text forms: a date printed with GMT+0200 has the offset -120.
    static double getTimezoneOffset(MethodEnv* env, DateObject* self);
    static double protoGetTimezoneOffset(MethodEnv* env, Atom self);
    static double getTime(MethodEnv* env, DateObject* self);
    static double protoGetTime(MethodEnv* env, Atom self);
    // The setters, each given the components from its own on.
    static double setFullYear(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    // argc tells an omitted component from one passed as undefined, which converts to NaN.
    static double protoSetFullYear(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setMonth(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetMonth(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setDate(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetDate(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    // DateObject::_set converts no more arguments than there are fields from its own to the last:
    // for field 4, first is 3 and room is 4, so a fifth argument is ignored unconverted.
    static double setHours(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetHours(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setMinutes(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetMinutes(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setSeconds(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetSeconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setMilliseconds(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetMilliseconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    // In DateObject::_set a UTC setter differs from its local twin by the sign of field: -4 and 4
    // both give first 3 and accept the same arguments, and the sign goes on to Date::set.
    static double setUTCFullYear(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCFullYear(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCMonth(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCMonth(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCDate(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCDate(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCHours(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCHours(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCMinutes(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCMinutes(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCSeconds(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCSeconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    static double setUTCMilliseconds(MethodEnv* env, DateObject* self, int32_t argc, const Atom* argv);
    static double protoSetUTCMilliseconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv);
    // The accessors' setters take one component.
    static void set_fullYear(MethodEnv* env, DateObject* self, Atom value);
    // Nothing is returned because an assignment expression in script has the assigned value as its
    // result, not the new time.
    static void set_month(MethodEnv* env, DateObject* self, Atom value);
    static void set_date(MethodEnv* env, DateObject* self, Atom value);
    static void set_hours(MethodEnv* env, DateObject* self, Atom value);
    static void set_minutes(MethodEnv* env, DateObject* self, Atom value);
    static void set_seconds(MethodEnv* env, DateObject* self, Atom value);
    static void set_milliseconds(MethodEnv* env, DateObject* self, Atom value);
    static void set_fullYearUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_monthUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_dateUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_hoursUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_minutesUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_secondsUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_millisecondsUTC(MethodEnv* env, DateObject* self, Atom value);
    static void set_time(MethodEnv* env, DateObject* self, Atom value);
    // The text forms.
    static String* toString(MethodEnv* env, DateObject* self);
    static String* protoToString(MethodEnv* env, Atom self);
    static String* toDateString(MethodEnv* env, DateObject* self);
    static String* protoToDateString(MethodEnv* env, Atom self);
    static String* toTimeString(MethodEnv* env, DateObject* self);
    static String* protoToTimeString(MethodEnv* env, Atom self);
    static String* toLocaleString(MethodEnv* env, DateObject* self);
    static String* protoToLocaleString(MethodEnv* env, Atom self);
    static String* toLocaleDateString(MethodEnv* env, DateObject* self);
    static String* protoToLocaleDateString(MethodEnv* env, Atom self);
    // Date::format writes this form with the 12-hour clock and without a zone: 13:05:09 becomes
    // "01:05:09 PM".
    static String* toLocaleTimeString(MethodEnv* env, DateObject* self);
    static String* protoToLocaleTimeString(MethodEnv* env, Atom self);
    static String* toUTCString(MethodEnv* env, DateObject* self);
    static String* protoToUTCString(MethodEnv* env, Atom self);

private:
    // Belongs before any use of an untyped receiver, since a DateObject method run on another kind
    // of object would read memory that is not an m_date.
    static DateObject* asDate(MethodEnv* env, Atom self);
};

}  // namespace corvex
