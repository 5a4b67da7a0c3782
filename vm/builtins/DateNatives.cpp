/*
 * Connects the script methods of Date to DateObject. Most operations come in two forms: one takes
 * a DateObject directly, and the proto form takes any atom and resolves it through asDate first.
 * Forms named set_ serve assignments of a single value and return nothing. Apart from parse, UTC,
 * valueOf and the whole-time setters, the work is chosen by a number passed to _get, _set or
 * _toString, whose meaning Date defines.
 */
#include "vm/builtins/DateNatives.h"

#include "vm/builtins/Date.h"
#include "vm/builtins/DateClass.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/PrototypeFunctions.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

namespace corvex {

// Looks the Date class up in the toplevel of the calling environment, so the receiver is matched
// against that toplevel's class. The cast relies on receiverOf returning an instance of the class
// it was given.
DateObject* DateNatives::asDate(MethodEnv* env, Atom self) {
    ClassClosure* cls = env->toplevel()->builtinClass(DateClass::kClassNumber);
    return static_cast<DateObject*>(PrototypeFunctions::receiverOf(env, self, cls));
}

// The receiver is the class object, so no date is read or made; the result is a bare time value.
double DateNatives::parse(MethodEnv*, DateClass* cls, Atom s) { return cls->parse(s); }
// DateClass::UTC converts all seven components, so the caller must supply values for those the
// script left out.
double DateNatives::UTC(MethodEnv*, DateClass* cls, Atom year, Atom month, Atom date, Atom hours, Atom minutes,
                        Atom seconds, Atom ms) {
    return cls->UTC(year, month, date, hours, minutes, seconds, ms);
}

double DateNatives::valueOf(MethodEnv*, DateObject* self) { return self->valueOf(); }
double DateNatives::protoValueOf(MethodEnv* env, Atom self) { return asDate(env, self)->valueOf(); }
// The argument is converted to a number here, before the object sees it.
double DateNatives::setTime(MethodEnv*, DateObject* self, Atom t) { return self->_setTime(AvmCore::number(t)); }
double DateNatives::protoSetTime(MethodEnv* env, Atom self, Atom t) {
    // The receiver is resolved before t is converted, so any effects of the conversion come after
    // that check.
    return asDate(env, self)->_setTime(AvmCore::number(t));
}
void DateNatives::set_time(MethodEnv*, DateObject* self, Atom value) { self->_setTime(AvmCore::number(value)); }

// The UTC getters split the stored time without any zone shift: a time of -1 is in 1969.
double DateNatives::getUTCFullYear(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCFullYear); }
double DateNatives::protoGetUTCFullYear(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCFullYear); }
// Months count from 0, so a time of 0 gives 0 for January.
double DateNatives::getUTCMonth(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCMonth); }
double DateNatives::protoGetUTCMonth(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCMonth); }
// Unlike months, days of the month count from 1.
double DateNatives::getUTCDate(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCDate); }
double DateNatives::protoGetUTCDate(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCDate); }
// Sunday is 0, and a time of 0 gives 4. The weekday follows from the date, so it has no setter.
double DateNatives::getUTCDay(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCDay); }
double DateNatives::protoGetUTCDay(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCDay); }
// Times before 1970 still give 0-23: a time of -1 gives 23.
double DateNatives::getUTCHours(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCHours); }
double DateNatives::protoGetUTCHours(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCHours); }
double DateNatives::getUTCMinutes(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCMinutes); }
double DateNatives::protoGetUTCMinutes(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCMinutes); }
double DateNatives::getUTCSeconds(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCSeconds); }
double DateNatives::protoGetUTCSeconds(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCSeconds); }
double DateNatives::getUTCMilliseconds(MethodEnv*, DateObject* self) { return self->_get(Date::kUTCMilliseconds); }
double DateNatives::protoGetUTCMilliseconds(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kUTCMilliseconds); }
// From here the indices are the local ones, for which the time is shifted first. At time 0 in a
// zone five hours behind UTC the year is 1969, not 1970.
double DateNatives::getFullYear(MethodEnv*, DateObject* self) { return self->_get(Date::kFullYearIndex); }
double DateNatives::protoGetFullYear(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kFullYearIndex); }
double DateNatives::getMonth(MethodEnv*, DateObject* self) { return self->_get(Date::kMonthIndex); }
double DateNatives::protoGetMonth(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kMonthIndex); }
// In that same zone, time 0 gives day 31, of December.
double DateNatives::getDate(MethodEnv*, DateObject* self) { return self->_get(Date::kDateIndex); }
double DateNatives::protoGetDate(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kDateIndex); }
double DateNatives::getDay(MethodEnv*, DateObject* self) { return self->_get(Date::kDayIndex); }
double DateNatives::protoGetDay(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kDayIndex); }
// Time 0 gives 19 there, the evening before.
double DateNatives::getHours(MethodEnv*, DateObject* self) { return self->_get(Date::kHoursIndex); }
double DateNatives::protoGetHours(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kHoursIndex); }
// Differs from the UTC minutes where the zone is not a whole number of hours away: 5:30 ahead
// gives 30 at time 0.
double DateNatives::getMinutes(MethodEnv*, DateObject* self) { return self->_get(Date::kMinutesIndex); }
double DateNatives::protoGetMinutes(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kMinutesIndex); }
double DateNatives::getSeconds(MethodEnv*, DateObject* self) { return self->_get(Date::kSecondsIndex); }
double DateNatives::protoGetSeconds(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kSecondsIndex); }
double DateNatives::getMilliseconds(MethodEnv*, DateObject* self) { return self->_get(Date::kMillisecondsIndex); }
double DateNatives::protoGetMilliseconds(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kMillisecondsIndex); }
// Includes daylight saving in force at the date's own time, so two dates in one zone can give
// different offsets.
double DateNatives::getTimezoneOffset(MethodEnv*, DateObject* self) { return self->_get(Date::kTimezoneOffset); }
double DateNatives::protoGetTimezoneOffset(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kTimezoneOffset); }
// Reads the stored time itself, with no zone shift; an invalid date gives NaN.
double DateNatives::getTime(MethodEnv*, DateObject* self) { return self->_get(Date::kTime); }
double DateNatives::protoGetTime(MethodEnv* env, Atom self) { return asDate(env, self)->_get(Date::kTime); }
// Field 1 accepts year, month and day. The year is taken as it is, without the 1900 that composing
// adds, so 99 means the year 99.
double DateNatives::setFullYear(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(1, argc, argv);
}
double DateNatives::protoSetFullYear(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(1, argc, argv);
}
// The address of the parameter serves as a list of one value, so month and day keep what they
// were.
void DateNatives::set_fullYear(MethodEnv*, DateObject* self, Atom value) { self->_set(1, 1, &value); }
// Field 2 accepts month and day. Month 12 moves on to January of the next year.
double DateNatives::setMonth(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(2, argc, argv);
}
double DateNatives::protoSetMonth(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(2, argc, argv);
}
void DateNatives::set_month(MethodEnv*, DateObject* self, Atom value) { self->_set(2, 1, &value); }
// Field 3 uses one value. Day 0 is the last day of the month before.
double DateNatives::setDate(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(3, argc, argv);
}
double DateNatives::protoSetDate(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(3, argc, argv);
}
void DateNatives::set_date(MethodEnv*, DateObject* self, Atom value) { self->_set(3, 1, &value); }
// Field 4 accepts hours, minutes, seconds and milliseconds. Hour 24 is midnight of the next day.
double DateNatives::setHours(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(4, argc, argv);
}
// Setting a clock field cannot revive an invalid date; of the numbered fields, only the year can.
double DateNatives::protoSetHours(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(4, argc, argv);
}
void DateNatives::set_hours(MethodEnv*, DateObject* self, Atom value) { self->_set(4, 1, &value); }
// Field 5 accepts minutes, seconds and milliseconds. At 10:05, minute -1 gives 9:59.
double DateNatives::setMinutes(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(5, argc, argv);
}
double DateNatives::protoSetMinutes(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(5, argc, argv);
}
void DateNatives::set_minutes(MethodEnv*, DateObject* self, Atom value) { self->_set(5, 1, &value); }
// Field 6 accepts seconds and milliseconds. At 10:00, second 90 gives 10:01:30.
double DateNatives::setSeconds(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(6, argc, argv);
}
double DateNatives::protoSetSeconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(6, argc, argv);
}
void DateNatives::set_seconds(MethodEnv*, DateObject* self, Atom value) { self->_set(6, 1, &value); }
// Field 7 is the last slot, so one value is used. A value of 1500 adds a second and leaves 500.
double DateNatives::setMilliseconds(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(7, argc, argv);
}
double DateNatives::protoSetMilliseconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(7, argc, argv);
}
void DateNatives::set_milliseconds(MethodEnv*, DateObject* self, Atom value) { self->_set(7, 1, &value); }
// A negative number selects the same field in UTC: the stored time is split and joined again with
// no zone shift on either side.
double DateNatives::setUTCFullYear(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-1, argc, argv);
}
double DateNatives::protoSetUTCFullYear(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-1, argc, argv);
}
void DateNatives::set_fullYearUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-1, 1, &value); }
// Month and day are both read against the UTC calendar, so near midnight the day that is kept can
// differ from the local one.
double DateNatives::setUTCMonth(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-2, argc, argv);
}
double DateNatives::protoSetUTCMonth(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-2, argc, argv);
}
void DateNatives::set_monthUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-2, 1, &value); }
double DateNatives::setUTCDate(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-3, argc, argv);
}
double DateNatives::protoSetUTCDate(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-3, argc, argv);
}
void DateNatives::set_dateUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-3, 1, &value); }
// No hour is skipped in UTC, so the hour given is the hour stored, whereas the local setter can
// land one hour later.
double DateNatives::setUTCHours(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-4, argc, argv);
}
double DateNatives::protoSetUTCHours(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-4, argc, argv);
}
void DateNatives::set_hoursUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-4, 1, &value); }
double DateNatives::setUTCMinutes(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-5, argc, argv);
}
double DateNatives::protoSetUTCMinutes(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-5, argc, argv);
}
void DateNatives::set_minutesUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-5, 1, &value); }
double DateNatives::setUTCSeconds(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-6, argc, argv);
}
double DateNatives::protoSetUTCSeconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-6, argc, argv);
}
void DateNatives::set_secondsUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-6, 1, &value); }
// -7 is negated and reduced to slot 6, the same slot that 7 reaches.
double DateNatives::setUTCMilliseconds(MethodEnv*, DateObject* self, int32_t argc, const Atom* argv) {
    return self->_set(-7, argc, argv);
}
double DateNatives::protoSetUTCMilliseconds(MethodEnv* env, Atom self, int32_t argc, const Atom* argv) {
    return asDate(env, self)->_set(-7, argc, argv);
}
void DateNatives::set_millisecondsUTC(MethodEnv*, DateObject* self, Atom value) { self->_set(-7, 1, &value); }
// The numbers 0-6 passed to _toString from here on are the values of Date::Format written out.
// They must stay in step with that enum: reordering it would change which text each method
// returns.
String* DateNatives::toString(MethodEnv*, DateObject* self) { return self->_toString(0); }
String* DateNatives::protoToString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(0); }
String* DateNatives::toDateString(MethodEnv*, DateObject* self) { return self->_toString(1); }
String* DateNatives::protoToDateString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(1); }
String* DateNatives::toTimeString(MethodEnv*, DateObject* self) { return self->_toString(2); }
String* DateNatives::protoToTimeString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(2); }
// Formats 3 to 5 are the locale forms, in the same order as 0 to 2: full text, date, time.
String* DateNatives::toLocaleString(MethodEnv*, DateObject* self) { return self->_toString(3); }
String* DateNatives::protoToLocaleString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(3); }
String* DateNatives::toLocaleDateString(MethodEnv*, DateObject* self) { return self->_toString(4); }
String* DateNatives::protoToLocaleDateString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(4); }
String* DateNatives::toLocaleTimeString(MethodEnv*, DateObject* self) { return self->_toString(5); }
String* DateNatives::protoToLocaleTimeString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(5); }
// Format 6 is the last one defined; Date::format gives the empty text for numbers it does not
// know.
String* DateNatives::toUTCString(MethodEnv*, DateObject* self) { return self->_toString(6); }
String* DateNatives::protoToUTCString(MethodEnv* env, Atom self) { return asDate(env, self)->_toString(6); }

}  // namespace corvex
