/*
 * Backs the Math class object: it owns a random generator seeded at construction, while the
 * numeric functions are stateless statics. The variadic min and max share one scan that orders
 * zeros by sign and stops at the first NaN. The two-argument forms take a separate path, where the
 * running code's compatibility record decides which zero is returned.
 */
#include "vm/builtins/MathClass.h"

#include <cmath>
#include <limits>
#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The compatibility flag under which a zero first argument wins over the other zero.
constexpr uint32_t kZeroOrderCompat = 0x400;

// No current record counts as the flag being unset.
bool zeroOrderCompat(AvmCore* core) {
    BugCompatibility* bugs = core->currentBugCompatibility();
    return bugs && bugs->isSet(kZeroOrderCompat);
}

// Whether v replaces the running value r of a minimum (or, with max, of a maximum).
bool replaces(double r, double v, bool max) {
    // Comparison operators treat both zeros as equal, so the sign bits decide: for a minimum, r =
    // +0 and v = -0 replaces, while the reverse keeps r.
    if (r == 0 && v == 0) return max ? !std::signbit(v) && std::signbit(r) : std::signbit(v) && !std::signbit(r);
    return max ? r < v : r > v;
}

double extreme(Toplevel* toplevel, double x, double y, int32_t restc, const Atom* restv, bool max) {
    if (std::isnan(x)) return x;
    double r = x;
    // Index -1 stands for y, so y is compared before the rest values are converted, and a restc of
    // 0 still compares x with y.
    for (int32_t i = -1; i < restc; i++) {
        const double v = i < 0 ? y : toplevel->core()->number(restv[i]);
        if (std::isnan(v)) return v;
        if (replaces(r, v, max)) r = v;
    }
    return r;
}

}  // namespace

MathClass::MathClass(VTable* cvtable) : ClassClosure(cvtable) {
    createDefaultPrototype();
    MathUtils::initRandom(&m_random);
}

ClassClosure* MathClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(MathClass))) MathClass(cvtable);
}

Atom MathClass::call(int32_t, Atom*) { toplevel()->throwTypeError(ErrorId::kMathNotAFunction); }

Atom MathClass::construct(int32_t, Atom*) { toplevel()->throwTypeError(ErrorId::kMathNotAConstructor); }

double MathClass::random() { return MathUtils::random(&m_random); }

double MathClass::abs(double x) { return std::fabs(x); }

double MathClass::ceil(double x) {
    if (x > -1 && x < 0) return -0.0;
    return std::ceil(x);
}

double MathClass::floor(double x) { return std::floor(x); }

double MathClass::round(double x) { return std::floor(x + 0.5); }

double MathClass::min(Toplevel* toplevel, double x, double y, int32_t restc, const Atom* restv) {
    return extreme(toplevel, x, y, restc, restv, false);
}

double MathClass::max(Toplevel* toplevel, double x, double y, int32_t restc, const Atom* restv) {
    return extreme(toplevel, x, y, restc, restv, true);
}

double MathClass::min2(AvmCore* core, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    // Without the flag, equal operands fall through to b, so min2(-0, +0) gives +0; with it the
    // result is -0.
    if (a == 0 && b == 0 && std::signbit(a) && zeroOrderCompat(core)) return a;
    return a < b ? a : b;
}

double MathClass::max2(AvmCore* core, double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (a == 0 && b == 0 && !std::signbit(a) && zeroOrderCompat(core)) return a;
    return a > b ? a : b;
}

}  // namespace corvex
