/*
 * Makes Date instances and their prototype from times that Date computes. Script arguments are
 * converted to numbers or text here, and DateObject::create wraps the resulting time. A single
 * argument is clipped, whereas several are composed as local time and kept unclipped.
 */
#include "vm/builtins/DateClass.h"

#include <new>

#include "vm/builtins/Date.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"

namespace corvex {

DateClass::DateClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) {
    // The toplevel may be null here; the prototype is then created with a null parent.
    ClassClosure* object = toplevel() ? toplevel()->objectClass() : nullptr;
    setPrototype(DateObject::create(cvtable->ivtable, object ? object->prototypePtr() : nullptr, Date().getTime()));
}

ClassClosure* DateClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(DateClass))) DateClass(cvtable);
}

// Starts as an invalid date, since a default Date holds NaN.
ScriptObject* DateClass::createInstance(ClassClosure* cls) {
    return DateObject::create(cls->ivtable(), cls->prototypePtr(), Date().getTime());
}

DateObject* DateClass::newDate(double time) { return DateObject::create(ivtable(), prototypePtr(), time); }

Atom DateClass::construct(int32_t argc, Atom* argv) {
    double time;
    if (argc <= 0) {
        time = now();
    } else if (argc == 1) {
        // Arguments start at argv[1]; slot 0 is not one of them.
        const Atom a = argv[1];
        // A null string atom is converted as a number, not parsed.
        time = Date::timeClip(atomKind(a) == kStringType && !isNull(a) ? parse(a) : AvmCore::number(a));
    } else {
        double values[7];
        // Arguments after the seventh are ignored and never converted.
        const int32_t count = argc < 7 ? argc : 7;
        for (int32_t i = 0; i < count; i++) values[i] = AvmCore::number(argv[i + 1]);
        // Composed without clipping.
        time = Date::composeLocal(values, count);
    }
    return newDate(time)->toAtom();
}

// The arguments are ignored, and the result is text, not a date object.
Atom DateClass::call(int32_t, Atom*) { return newDate(now())->_toString(Date::kToString)->toAtom(); }

double DateClass::now() { return Date::currentTime(core()->dateJitterMicros); }

double DateClass::parse(Atom s) {
    StringUTF16Buffer text(core()->string(s));
    return Date::parse(text.c_str(), text.length());
}

double DateClass::UTC(Atom year, Atom month, Atom date, Atom hours, Atom minutes, Atom seconds, Atom ms) {
    const double values[7] = {AvmCore::number(year),  AvmCore::number(month),   AvmCore::number(date),
                              AvmCore::number(hours), AvmCore::number(minutes), AvmCore::number(seconds),
                              AvmCore::number(ms)};
    // All seven values are passed, so compose's defaults are never used and one NaN component
    // makes the result NaN.
    return Date::composeUTC(values, 7);
}

}  // namespace corvex
