// The class object of Date: new Date() reads the clock, new Date(text or number) parses
// or clips one value, new Date(year, month, ...) composes a local time; Date called as
// a function gives the text of now.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class DateObject;

class DateClass : public ClassClosure {
public:
    // The builtin class number of Date.
    static constexpr int32_t kClassNumber = 33;

    // Its prototype is itself an invalid date.
    explicit DateClass(VTable* cvtable);
    // The class-object creator that the builtin block names.
    static ClassClosure* create(VTable* cvtable);
    static ScriptObject* createInstance(ClassClosure* cls);

    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override;

    // The parser applied to the value's text; NaN when it is not a date.
    double parse(Atom s);
    // A UTC time from its components (years 0-99 and below mean 19xx); no clipping.
    double UTC(Atom year, Atom month, Atom date, Atom hours, Atom minutes, Atom seconds, Atom ms);

    DateObject* newDate(double time);
    // The clock in whole milliseconds, spun around by the core's date jitter.
    double now();
};

}  // namespace corvex
