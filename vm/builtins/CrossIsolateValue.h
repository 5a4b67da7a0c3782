// Values that one worker hands to another. They live outside both collectors, have
// exactly one owner at a time, and become a script value of the receiving worker again.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class Toplevel;

class CrossIsolateValue {
public:
    virtual ~CrossIsolateValue() = default;
    // A script value of the toplevel's worker.
    virtual Atom toAtom(Toplevel* t) = 0;

    // The kinds every value of these tags becomes; null for undefined and for tags that
    // need a kind of their own.
    static CrossIsolateValue* fromPrimitive(Atom a);
    // Any other value in the object encoding, read back as a new value by the
    // receiver. A value that cannot be written raises its script error before
    // anything is made.
    static CrossIsolateValue* serialized(Toplevel* t, Atom a);
    // Values are made with newFixed.
    static void operator delete(void* p);
};

}  // namespace corvex
