/*
 * Wraps the math and string routines in plain noexcept functions and publishes each as a call
 * descriptor for compiled code. describe turns a wrapper's address and operand codes into a
 * descriptor, and builtinHelpers keeps the descriptors in one table that lasts for the whole run.
 * intTwinOf recognises a descriptor by its address in that table, so a caller must hand back a
 * pointer to the entry and not to a copy.
 */
#include "vm/jit/codegen/BuiltinHelpers.h"

#include <cmath>

#include "core/MathUtils.h"
#include "vm/builtins/MathClass.h"
#include "vm/builtins/String.h"
#include "vm/builtins/StringMethods.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

// The same functions the Math natives call.
double mathAbs(double x) noexcept { return MathClass::abs(x); }
// The standard library's functions are overloaded for several types, so each gets a wrapper with
// one fixed signature and the noexcept that describe asks for.
double mathAcos(double x) noexcept { return std::acos(x); }
double mathAsin(double x) noexcept { return std::asin(x); }
double mathAtan(double x) noexcept { return std::atan(x); }
double mathCeil(double x) noexcept { return MathClass::ceil(x); }
double mathCos(double x) noexcept { return std::cos(x); }
double mathExp(double x) noexcept { return std::exp(x); }
double mathFloor(double x) noexcept { return MathClass::floor(x); }
double mathLog(double x) noexcept { return std::log(x); }
double mathRound(double x) noexcept { return MathClass::round(x); }
double mathSin(double x) noexcept { return std::sin(x); }
double mathSqrt(double x) noexcept { return std::sqrt(x); }
double mathTan(double x) noexcept { return std::tan(x); }
double mathAtan2(double y, double x) noexcept { return std::atan2(y, x); }
double mathPow(double x, double y) noexcept { return Math_pow(x, y); }

// One wrapper for each index type, uint, int and double, so that compiled code can pass the index
// as it holds it, without converting it first.
double charCodeAtU(const String* s, uint32_t i) noexcept { return String_charCodeAtDU(s, i); }
double charCodeAtI(const String* s, int32_t i) noexcept { return String_charCodeAtDI(s, i); }
double charCodeAtD(const String* s, double i) noexcept { return String_charCodeAtDD(s, i); }
int32_t charCodeIntAtU(const String* s, uint32_t i) noexcept { return String_charCodeAtIU(s, i); }
int32_t charCodeIntAtI(const String* s, int32_t i) noexcept { return String_charCodeAtII(s, i); }
int32_t charCodeIntAtD(const String* s, double i) noexcept { return String_charCodeAtID(s, i); }
// The routine answers a String, but compiled code takes the result as an atom, so the conversion
// happens here.
Atom charAtU(String* s, uint32_t i) noexcept { return String_charAtU(s, i)->toAtom(); }
Atom charAtI(String* s, int32_t i) noexcept { return String_charAtI(s, i)->toAtom(); }
Atom charAtD(String* s, double i) noexcept { return String_charAtD(s, i)->toAtom(); }

// Only noexcept routines: compiled frames have no unwind tables. Codes in call order.
template <class R, class... A>
CallDescriptor describe(R (*fn)(A...) noexcept, uint32_t result, uint32_t first, uint32_t second, bool pure,
                        const char* name) {
    // callSignature is given the codes last argument first: String_charCodeAtDI, with first Q and
    // second I, passes {I, Q}. With one parameter second is ignored, so the one-argument rows pass
    // 0.
    const uint32_t signature = sizeof...(A) == 1 ? callSignature(result, {first}, pure)
                                                 : callSignature(result, {second, first}, pure);
    // pure goes into both the signature and the access set. A routine that may throw must not be
    // marked pure: the dead store pass takes a pure call to have no way to the catch entry and
    // could remove stores the handler reads.
    return CallDescriptor{reinterpret_cast<uint64_t>(fn), signature, pure ? kAccessNone : kAccessAll, name};
}

using namespace call_codes;

}  // namespace

// Built on the first call and never moved, so an entry's address can serve as its identity.
// Designated initialisers must follow the order of the struct's members, so a new entry goes at
// the matching place in both.
const BuiltinHelperTable& builtinHelpers() {
    // The Math functions and char codes read nothing that changes and cannot throw; a
    // one-character string may be made, so charAt is not pure.
    static const BuiltinHelperTable table{
        .Math_abs = describe(&mathAbs, D, D, 0, true, "Math_abs"),
        .Math_acos = describe(&mathAcos, D, D, 0, true, "Math_acos"),
        .Math_asin = describe(&mathAsin, D, D, 0, true, "Math_asin"),
        .Math_atan = describe(&mathAtan, D, D, 0, true, "Math_atan"),
        .Math_ceil = describe(&mathCeil, D, D, 0, true, "Math_ceil"),
        .Math_cos = describe(&mathCos, D, D, 0, true, "Math_cos"),
        .Math_exp = describe(&mathExp, D, D, 0, true, "Math_exp"),
        .Math_floor = describe(&mathFloor, D, D, 0, true, "Math_floor"),
        .Math_log = describe(&mathLog, D, D, 0, true, "Math_log"),
        .Math_round = describe(&mathRound, D, D, 0, true, "Math_round"),
        .Math_sin = describe(&mathSin, D, D, 0, true, "Math_sin"),
        .Math_sqrt = describe(&mathSqrt, D, D, 0, true, "Math_sqrt"),
        .Math_tan = describe(&mathTan, D, D, 0, true, "Math_tan"),
        .Math_atan2 = describe(&mathAtan2, D, D, D, true, "Math_atan2"),
        .Math_pow = describe(&mathPow, D, D, D, true, "Math_pow"),
        .String_charCodeAtDU = describe(&charCodeAtU, D, Q, U, true, "String_charCodeAtDU"),
        .String_charCodeAtDI = describe(&charCodeAtI, D, Q, I, true, "String_charCodeAtDI"),
        .String_charCodeAtDD = describe(&charCodeAtD, D, Q, D, true, "String_charCodeAtDD"),
        .String_charAtU = describe(&charAtU, Q, Q, U, false, "String_charAtU"),
        .String_charAtI = describe(&charAtI, Q, Q, I, false, "String_charAtI"),
        .String_charAtD = describe(&charAtD, Q, Q, D, false, "String_charAtD"),
        .String_charCodeAtII = describe(&charCodeIntAtI, I, Q, I, true, "String_charCodeAtII"),
        .String_charCodeAtIU = describe(&charCodeIntAtU, I, Q, U, true, "String_charCodeAtIU"),
        .String_charCodeAtID = describe(&charCodeIntAtD, I, Q, D, true, "String_charCodeAtID"),
    };
    return table;
}

const CallDescriptor* intTwinOf(const CallDescriptor* d) {
    // A char at an int index is the one at the same bits as a uint.
    const BuiltinHelperTable& t = builtinHelpers();
    // The int-index form shares the uint twin because the argument word needs no change: index -1
    // simply arrives as 4294967295.
    if (d == &t.String_charCodeAtDI || d == &t.String_charCodeAtDU || d == &t.String_charAtU)
        return &t.String_charCodeAtIU;
    if (d == &t.String_charCodeAtDD || d == &t.String_charAtD) return &t.String_charCodeAtID;
    if (d == &t.String_charAtI) return &t.String_charCodeAtII;
    // Math helpers, the int twins themselves and descriptors from outside the table end here.
    return nullptr;
}

}  // namespace corvex::jit
