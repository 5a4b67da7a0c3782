// The class object of Math: a holder of the math functions and of the random state
// that Math.random draws from. It can be neither called nor constructed.
#pragma once

#include <cstdint>

#include "core/MathUtils.h"
#include "vm/core/ClassClosure.h"

namespace corvex {

class MathClass : public ClassClosure {
public:
    // Seeds its random state from the clock.
    explicit MathClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);

    // TypeError 1075 and 1076.
    Atom call(int32_t argc, Atom* argv) override;
    Atom construct(int32_t argc, Atom* argv) override;

    // In [0, 1), from this class object's generator.
    double random();

    // ---- the functions of Math (and of the matching statics of Number)
    static double abs(double x);
    // -0 for arguments in (-1, 0).
    static double ceil(double x);
    static double floor(double x);
    // floor(x + 0.5), so -0.5 gives +0 and 2.5 gives 3.
    static double round(double x);
    // The running value starts at x; NaN ends the scan at once, so later rest values
    // are not converted. -0 counts as smaller than +0.
    static double min(Toplevel* toplevel, double x, double y, int32_t restc, const Atom* restv);
    static double max(Toplevel* toplevel, double x, double y, int32_t restc, const Atom* restv);
    // The two-argument forms; the order of zeros follows the running code's
    // compatibility record.
    static double min2(AvmCore* core, double a, double b);
    static double max2(AvmCore* core, double a, double b);

private:
    MathUtils::RandomState m_random;
};

}  // namespace corvex
