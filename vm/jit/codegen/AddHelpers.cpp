/*
 * Adapts the VM's add and string-join routines to fixed signatures and describes them in one
 * table, through which compiled code can call them.
 */
#include "vm/jit/codegen/AddHelpers.h"

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

// Only null is tested: any other atom is taken for a String unchecked, so callers must have
// settled the type.
String* stringOrNull(Atom a) { return isNull(a) ? nullptr : static_cast<String*>(atomPtr(a)); }

}  // namespace

Atom addIntAtom(AvmCore* core, int32_t a, Atom b) noexcept { return op_add_a_ia(core, a, b); }
Atom addAtomInt(AvmCore* core, Atom a, int32_t b) noexcept { return op_add_a_ai(core, a, b); }
// The VM's routine takes the atom first either way; the double is its left operand here.
Atom addDoubleAtom(AvmCore* core, double a, Atom b) noexcept { return op_add_a_da(core, b, a); }
Atom addAtomDouble(AvmCore* core, Atom a, double b) noexcept { return op_add_a_ad(core, a, b); }

Atom concatStrings(AvmCore* core, Atom a, Atom b) noexcept {
    // The joined String is boxed without a null test, even when both sides are null.
    return core->concatStrings(stringOrNull(a), stringOrNull(b))->toAtom();
}

const AddHelperTable& addHelpers() {
    using namespace call_codes;
    // Built once, on the first call. The codes in braces follow the parameters from first to last:
    // core, atom and int of addAtomInt give Q, Q, I.
    static const AddHelperTable table{
        .addIntAtom = routineCall(&addIntAtom, Q, {Q, I, Q}, false, "op_add_a_ia"),
        .addAtomInt = routineCall(&addAtomInt, Q, {Q, Q, I}, false, "op_add_a_ai"),
        .addDoubleAtom = routineCall(&addDoubleAtom, Q, {Q, D, Q}, false, "op_add_a_da"),
        .addAtomDouble = routineCall(&addAtomDouble, Q, {Q, Q, D}, false, "op_add_a_ad"),
        .concatStrings = routineCall(&concatStrings, Q, {Q, Q, Q}, false, "concatStrings"),
    };
    return table;
}

}  // namespace corvex::jit
