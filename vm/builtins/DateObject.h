// The instance type of Date: one time value (milliseconds since 1970 UTC, NaN for an
// invalid date) and the natives that read, set and print it through the calendar.
#pragma once

#include <cstdint>

#include "vm/builtins/Date.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class DateObject : public ScriptObject {
public:
    // An invalid date; its creators store the time afterwards.
    DateObject(VTable* vtable, ScriptObject* delegate);
    static DateObject* create(VTable* vtable, ScriptObject* delegate, double time);

    double valueOf() const { return m_date.getTime(); }
    // Stores TimeClip(t); answers the new time.
    double _setTime(double t) { return m_date.setTime(t); }
    // The component of a getter index (Date::GetIndex); NaN for an invalid date.
    double _get(int32_t index) const { return m_date.get(index); }
    // The text form number format; the empty string for an unknown one.
    String* _toString(int32_t format) const;
    // The setter family: field 1-7 (negative for UTC) with the arguments converted by
    // ToNumber; answers the new time.
    double _set(int32_t field, int32_t argc, const Atom* argv);

    void print(TextWriter& writer) const override;

private:
    Date m_date;
};

}  // namespace corvex
