// The pool's checked resolutions: their faults are VerifyErrors through the toplevel.
#include <cmath>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

void PoolObject::resolveQName(uint32_t index, Multiname& m, Toplevel* toplevel) {
    if (index == 0 || index >= uint32_t(multinameCount))
        abcVerifyFailed(toplevel, 1032, core->uintToString(index), core->intToString(multinameCount));
    parseMultiname(m, index);
    const bool qualified = (m.flags & Multiname::QNAME) || isBuiltin;
    if ((m.flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)) || !m.name || !m.ns || !qualified)
        abcVerifyFailed(toplevel, 1033, core->uintToString(index));
}

Atom PoolObject::getDefaultValueForBuiltinType(Toplevel* toplevel, uint32_t index, uint32_t kind, int32_t type,
                                               String* typeName) {
    if (index == 0) {
        switch (type) {
            case BUILTIN_any:
                return undefinedAtom;
            case BUILTIN_boolean:
                return falseAtom;
            case BUILTIN_int:
            case BUILTIN_uint:
                return zeroIntAtom;
            case BUILTIN_namespace:
                return nullNsAtom;
            case BUILTIN_number:
                return core->nanAtom();
            case BUILTIN_string:
                return nullStringAtom;
            default:
                return nullObjectAtom;
        }
    }
    auto checkIndex = [&](int32_t count) {
        if (index >= uint32_t(count)) abcVerifyFailed(toplevel, 1032, core->uintToString(index), core->intToString(count));
    };
    Atom value = undefinedAtom;
    bool legal = true;
    switch (kind) {
        case CONSTANT_Utf8:
            checkIndex(stringCount);
            value = getString(int32_t(index))->toAtom();
            break;
        case CONSTANT_Int:
            checkIndex(intCount);
            value = core->intToAtom(ints.get(index));
            break;
        case CONSTANT_UInt:
            checkIndex(uintCount);
            value = core->uintToAtom(uints.get(index));
            break;
        case CONSTANT_Double:
            checkIndex(doubleCount);
            value = Atom(reinterpret_cast<uintptr_t>(doubles.get(index))) | kDoubleType;
            break;
        case CONSTANT_PrivateNs:
        case CONSTANT_Namespace:
        case CONSTANT_PackageNamespace:
        case CONSTANT_PackageInternalNs:
        case CONSTANT_ProtectedNamespace:
        case CONSTANT_ExplicitNamespace:
        case CONSTANT_StaticProtectedNs:
            checkIndex(namespaceCount);
            value = namespaces.get(index)->toAtom();
            break;
        case CONSTANT_False:
            value = falseAtom;
            break;
        case CONSTANT_True:
            value = trueAtom;
            break;
        case CONSTANT_Null:
            value = nullObjectAtom;
            break;
        default:
            legal = false;
            break;
    }
    if (legal) {
        const bool integer = atomIsIntptr(value);
        const bool dbl = atomIsDouble(value) && !isNull(value);
        const double d = dbl ? atomGetDouble(value) : 0.0;
        switch (type) {
            case BUILTIN_any:
                return value;
            case BUILTIN_boolean:
                if (atomKind(value) == kBooleanType) return value;
                break;
            case BUILTIN_int:
                if (integer && atomGetIntptr(value) == int64_t(int32_t(atomGetIntptr(value)))) return value;
                if (dbl && std::isfinite(d) && d == std::trunc(d)) return value;
                break;
            case BUILTIN_uint:
                if (integer && atomGetIntptr(value) >= 0 && atomGetIntptr(value) <= int64_t(0xFFFFFFFFu)) return value;
                if (dbl && d >= 0 && d <= 4294967295.0 && d == std::trunc(d)) return value;
                break;
            case BUILTIN_number:
                if (integer || dbl) return value;
                break;
            case BUILTIN_string:
                if (isNull(value) || atomKind(value) == kStringType) return value;
                break;
            case BUILTIN_namespace:
                if (isNull(value) || atomKind(value) == kNamespaceType) return value;
                break;
            case BUILTIN_object:
                if (value != undefinedAtom) return value;
                break;
            default:
                if (isNull(value)) return value;
                break;
        }
    }
    if (type == BUILTIN_any || !typeName) abcVerifyFailed(toplevel, 1107);
    abcVerifyFailed(toplevel, 1102, typeName);
}

}  // namespace corvex
