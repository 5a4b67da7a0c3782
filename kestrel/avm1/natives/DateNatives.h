#pragma once
// The Date class's time arithmetic, as others need it (the AMF0 writer of dates, tests).
#include <string>

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace date {

// The negated local offset from GMT in minutes at the instant `t` (ms since 1970 UTC).
double TimezoneOffset(double t);
// The text form of `toString`: "Tue Feb 3 14:05:09 GMT+0100 2004", or "Invalid Date".
std::string ToText(double t);
// Makes `o` a Date of the time value `t` (ms since 1970 UTC, kept as given).
void MakeDate(ScriptObject* o, double t);
// The time value of a Date object; false for any other object.
bool TimeOf(const ScriptObject* o, double* t);

}  // namespace date

namespace natives {
void InstallDate(Interpreter& in);
}  // namespace natives

}  // namespace avm1
