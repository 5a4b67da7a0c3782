// The class objects of the numeric types: Number (instances are doubles), int and
// uint. Called or constructed, each converts its argument to its type (0 without one).
// Number's natives do the text formatting that int and uint share.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class NumberClass : public ClassClosure {
public:
    // Formatting modes of _convert.
    enum Mode : uint32_t { kFixed = 1, kPrecision = 2, kExponential = 3 };

    // Registers itself as the toplevel's Number class.
    explicit NumberClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    Atom call(int32_t argc, Atom* argv) override;
    Atom construct(int32_t argc, Atom* argv) override { return call(argc, argv); }

    // ---- natives
    // Radix 10, NaN and infinities: the plain text; radix 2-36: the integral part in
    // that radix; other radixes RangeError 1003.
    String* _numberToString(double value, uint32_t radix);
    // Precision 1-21 for kPrecision, 0-20 for the others (RangeError 1002 outside).
    String* _convert(double value, uint32_t precision, uint32_t mode);
    // The smallest positive double, or the smallest normal one where subnormals read as 0.
    double _minValue();
};

class IntClass : public ClassClosure {
public:
    explicit IntClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    // ToInt32 of the argument.
    Atom call(int32_t argc, Atom* argv) override;
    Atom construct(int32_t argc, Atom* argv) override { return call(argc, argv); }
};

class UIntClass : public ClassClosure {
public:
    explicit UIntClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    // ToUint32 of the argument.
    Atom call(int32_t argc, Atom* argv) override;
    Atom construct(int32_t argc, Atom* argv) override { return call(argc, argv); }
};

}  // namespace corvex
