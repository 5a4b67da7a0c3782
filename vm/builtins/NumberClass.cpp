/*
 * Converts script values to Number, int and uint, and formats doubles as text. Each call method
 * takes its argument from argv[1] and answers zero when argc is 0. The formatting natives check
 * their radix or precision and leave the digits to MathUtils.
 */
#include "vm/builtins/NumberClass.h"

#include <cstring>
#include <new>

#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

NumberClass::NumberClass(VTable* cvtable) : ClassClosure(cvtable) {
    if (ClassManifest* classes = toplevel()->builtinClasses()) classes->setClass(Toplevel::kNumberClass, this);
    createDefaultPrototype();
}

ClassClosure* NumberClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(NumberClass))) NumberClass(cvtable);
}

Atom NumberClass::call(int32_t argc, Atom* argv) {
    // Without an argument the zero is made directly as an int atom, not through numberAtom.
    return argc > 0 ? core()->numberAtom(argv[1]) : core()->intToAtom(0);
}

String* NumberClass::_numberToString(double value, uint32_t radix) {
    AvmCore* c = core();
    // NaN and the infinities leave before the radix is checked, so radix 99 raises no error for
    // them.
    if (radix == 10 || MathUtils::isNaN(value) || MathUtils::isInfinite(value)) return c->doubleToString(value);
    // A null text marks a radix out of range: 1 and 37 both give null and so reach the RangeError.
    String* text = radix >= 2 && radix <= 36 ? MathUtils::doubleToStringRadix(c, int32_t(radix), value) : nullptr;
    if (!text) toplevel()->throwRangeError1(ErrorId::kRadixRange, c->uintToString(radix));
    return text;
}

String* NumberClass::_convert(double value, uint32_t precision, uint32_t mode) {
    AvmCore* c = core();
    // Significant digits start at 1, fraction digits at 0: precision 0 passes for kFixed and
    // throws for kPrecision. The value is unsigned, so a -1 converted to it becomes 4294967295 and
    // fails the upper bound.
    const uint32_t low = mode == kPrecision ? 1 : 0;
    const uint32_t high = mode == kPrecision ? 21 : 20;
    if (precision < low || precision > high)
        toplevel()->throwRangeError3(ErrorId::kNumberPrecisionRange, c->uintToString(precision), c->intToString(int32_t(low)),
                                     c->intToString(int32_t(high)));
    // The builtin code passes only the three modes; anything else formats as toFixed.
    const int32_t m = mode == kPrecision || mode == kExponential ? int32_t(mode) : int32_t(kFixed);
    return MathUtils::convertDoubleToString(c, value, m, int32_t(precision));
}

double NumberClass::_minValue() {
    // Read through memory so that a platform flushing subnormals shows it here.
    volatile uint64_t bits = 1;
    // The bit pattern 1 is the smallest subnormal double, about 4.9e-324.
    const uint64_t b = bits;
    double smallest;
    std::memcpy(&smallest, &b, sizeof smallest);
    volatile double probe = smallest;
    // The multiplication makes the processor use the value as an operand; where subnormals are
    // flushed the product is 0 and the normal number below is answered.
    if (probe * 1.0 != 0) return smallest;
    // Exponent field 1 with an empty fraction: 2 to the power -1022, about 2.2e-308.
    const uint64_t normalBits = 0x0010000000000000ull;
    std::memcpy(&smallest, &normalBits, sizeof smallest);
    return smallest;
}

IntClass::IntClass(VTable* cvtable) : ClassClosure(cvtable) { createDefaultPrototype(); }

ClassClosure* IntClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(IntClass))) IntClass(cvtable);
}

Atom IntClass::call(int32_t argc, Atom* argv) {
    return core()->intToAtom(argc > 0 ? AvmCore::integer(argv[1]) : 0);
}

UIntClass::UIntClass(VTable* cvtable) : ClassClosure(cvtable) { createDefaultPrototype(); }

ClassClosure* UIntClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(UIntClass))) UIntClass(cvtable);
}

Atom UIntClass::call(int32_t argc, Atom* argv) {
    // The conversion wraps modulo 2 to the power 32: -1 becomes 4294967295.
    return core()->uintToAtom(argc > 0 ? AvmCore::toUInt32(argv[1]) : 0);
}

}  // namespace corvex
