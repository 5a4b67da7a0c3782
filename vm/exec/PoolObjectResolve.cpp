// The pool's checked resolutions: their faults are VerifyErrors through the toplevel.
#include <cmath>

#include "gc/GCHeap.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// Turns constant-pool indices into names, types and default values, checking them as it goes and
// leaving through a thrown error when one does not fit. Type names go through a depth-counted
// recursion that resolves the base name first and then the element type. A vector type that does
// not exist yet is created and registered with the domain manager, so a later request for the same
// element type finds it instead of making another. Default values are first fetched as atoms by
// constant kind and then tested against the declared type. The code relies on abcVerifyFailed not
// returning.
void PoolObject::resolveQName(uint32_t index, Multiname& m, Toplevel* toplevel) {
    // Slot 0 is reserved, so with a multinameCount of 10 the accepted indices are 1 to 9.
    if (index == 0 || index >= uint32_t(multinameCount))
        abcVerifyFailed(toplevel, 1032, core->uintToString(index), core->intToString(multinameCount));
    parseMultiname(m, index);
    // The program's own pool may use names that lack the QNAME flag; they must still carry one
    // name and one namespace.
    const bool qualified = (m.flags & Multiname::QNAME) || isBuiltin;
    // Parts supplied at run time cannot be used here, because both the name and the namespace must
    // be known from the pool alone.
    if ((m.flags & (Multiname::ATTR | Multiname::RTNS | Multiname::RTNAME)) || !m.name || !m.ns || !qualified)
        abcVerifyFailed(toplevel, 1033, core->uintToString(index));
}

namespace {

// Each level of Vector.<Vector.<...>> is named by the whole text of the level below it, so
// resolving a chain costs the square of its depth in text built and looked up, every time
// it is resolved: a few kilobytes of type names could keep the machine busy for minutes
// where no script limit is looked at. No program nests element types anywhere near this.
constexpr int32_t kMaxTypeParameterDepth = 32;

}  // namespace

Traits* PoolObject::resolveTypeName(uint32_t index, Toplevel* toplevel, bool allowVoid) {
    return resolveTypeNameAtDepth(index, toplevel, allowVoid, 0);
}

// Index 0 gives null, which stands for the untyped "*" and is not an error. For a nonzero index
// the result is a real type or the call throws.
Traits* PoolObject::resolveTypeNameAtDepth(uint32_t index, Toplevel* toplevel, bool allowVoid, int32_t depth) {
    if (index == 0) return nullptr;
    if (index >= uint32_t(multinameCount))
        abcVerifyFailed(toplevel, 1032, core->uintToString(index), core->intToString(multinameCount));
    Multiname m;
    parseMultiname(m, index);
    Traits* t = core->domainMgr()->findTraitsInPoolByMultiname(this, m);
    // The ambiguous result is a marker and not a usable type, so it has to be caught before
    // anything below treats t as one.
    if (t == DomainMgr::ambiguousTraits()) {
        if (!toplevel) GCHeap::abortInconsistentState("an ambiguous type name in the program's own block");
        toplevel->throwReferenceError(ErrorId::kAmbiguousName, &m);
    }
    if (m.flags & Multiname::TYPEPARAM) {
        // The outermost name has depth 0, so 32 nested parameterized levels (depths 0 to 31) pass
        // and one at depth 32 is refused. This also ends a name whose type parameter leads back to
        // itself.
        if (depth >= kMaxTypeParameterDepth) abcVerifyFailed(toplevel, 1107);
        core->stackCheck(toplevel);
        // The element type never inherits allowVoid: Vector.<void> is refused even where void
        // itself would be accepted. It is resolved even if the base was not found, so an error in
        // the element type is reported first.
        Traits* parameter = resolveTypeNameAtDepth(m.typeParameter, toplevel, false, depth + 1);
        // A null here, from an unknown base or from a base that is not Vector, falls through to
        // the error below.
        t = t ? resolveParameterizedType(toplevel, t, parameter) : nullptr;
    }
    if (!t) abcVerifyFailed(toplevel, 1014, core->multinameToString(&m));
    if (t == core->builtinTraits(BUILTIN_void) && !allowVoid) abcVerifyFailed(toplevel, 1022);
    return t;
}

String* PoolObject::specializedVectorName(Traits* parameter) {
    // The element type's qualified name ("uri::name" outside the public namespace), a
    // class's trailing "$" dropped: the display name is already that form.
    String* name = parameter->getDisplayName();
    String* text = String::concat(core, core->newConstantStringLatin1("Vector.<"), name);
    // Interning gives one String per text, so equal element names produce the same key. An element
    // type displayed as Vector.<String> yields "Vector.<Vector.<String>>".
    return core->internString(String::concat(core, text, core->newConstantStringLatin1(">")));
}

Traits* PoolObject::resolveParameterizedType(Toplevel* toplevel, Traits* base, Traits* parameter) {
    (void)toplevel;
    Traits* vector = core->builtinTraits(BUILTIN_vector);
    // Vector is the one base that takes a type parameter; for any other the null makes the caller
    // report the name as unresolved.
    if (!vector || base != vector) return nullptr;
    if (!parameter) return core->builtinTraits(BUILTIN_vectorObject);
    // These three element types have builtin vector types of their own. The remaining ones get a
    // type derived from the object vector.
    switch (parameter->builtinType) {
        case BUILTIN_int:
            return core->builtinTraits(BUILTIN_vectorInt);
        case BUILTIN_number:
            return core->builtinTraits(BUILTIN_vectorDouble);
        case BUILTIN_uint:
            return core->builtinTraits(BUILTIN_vectorUint);
        default:
            break;
    }
    Traits* objectVector = core->builtinTraits(BUILTIN_vectorObject);
    if (!objectVector) return nullptr;
    // The vector is filed under its element type's pool and not under the pool that asks, so
    // requests from different pools search the same place. This pool serves only when the element
    // type has none.
    PoolObject* home = parameter->pool() ? parameter->pool() : this;
    String* name = specializedVectorName(parameter);
    Namespace* ns = vector->ns();
    DomainMgr* domains = core->domainMgr();
    // The lookup must come before the creation, or two requests for one element type would end up
    // with two distinct types.
    if (Traits* found = domains->findTraitsInPoolByNameAndNS(home, name, ns)) return found;
    // Derived from Vector.<*>: its methods and accessors serve every element type.
    Traits* t = Traits::newRuntimeTraits(objectVector, name, ns, objectVector, parameter);
    domains->addNamedTraits(home, name, ns, t);
    return t;
}

// A missing type is treated as "any", and no type name is passed along for the error text.
Atom PoolObject::getDefaultValue(Toplevel* toplevel, uint32_t index, uint32_t kind, Traits* type) {
    const int32_t code = type ? int32_t(type->builtinType) : int32_t(BUILTIN_any);
    return getDefaultValueForBuiltinType(toplevel, index, kind, code, type ? core->traitsToString(type) : nullptr);
}

Atom PoolObject::getDefaultValueForBuiltinType(Toplevel* toplevel, uint32_t index, uint32_t kind, int32_t type,
                                               String* typeName) {
    // Index 0 means that no default was given. The kind is then ignored and the type's own initial
    // value is returned, such as NaN for Number and 0 for int.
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
        // Index 0 has been handled above, so only the upper bound is left to test.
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
            // The atom is the address of the pool's double with the type tag in its low bits; no
            // new number is allocated.
            value = Atom(reinterpret_cast<uintptr_t>(doubles.get(index))) | kDoubleType;
            break;
        case CONSTANT_PrivateNs:
        case CONSTANT_Namespace:
        case CONSTANT_PackageNamespace:
        case CONSTANT_PackageInternalNs:
        case CONSTANT_ProtectedNamespace:
        case CONSTANT_ExplicitNamespace:
        case CONSTANT_StaticProtectedNs:
            // The namespace kinds share one table, so the kind makes no difference to the lookup.
            checkIndex(namespaceCount);
            value = namespaces.get(index)->toAtom();
            break;
        // False, True and Null carry their value in the kind; the index only had to be nonzero to
        // get here.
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
        // A null atom must be ruled out before the double behind it is read.
        const bool dbl = atomIsDouble(value) && !isNull(value);
        const double d = dbl ? atomGetDouble(value) : 0.0;
        switch (type) {
            case BUILTIN_any:
                return value;
            case BUILTIN_boolean:
                if (atomKind(value) == kBooleanType) return value;
                break;
            case BUILTIN_int:
                // The value must survive the trip through 32 bits: 2147483648 comes back as
                // -2147483648 and does not match.
                if (integer && atomGetIntptr(value) == int64_t(int32_t(atomGetIntptr(value)))) return value;
                if (dbl && std::isfinite(d) && d == std::trunc(d)) return value;
                break;
            case BUILTIN_uint:
                if (integer && atomGetIntptr(value) >= 0 && atomGetIntptr(value) <= int64_t(0xFFFFFFFFu)) return value;
                // NaN fails the first comparison, so no separate test for finite values is needed.
                // 4294967295.0 passes, 1.5 and -1.0 do not.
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
                // Types without a case of their own accept null as their only explicit default.
                if (isNull(value)) return value;
                break;
        }
    }
    // Every legal constant suits "any" and has returned by now, so for that type only an unknown
    // kind gets here. The other error needs a type name to print.
    if (type == BUILTIN_any || !typeName) abcVerifyFailed(toplevel, 1107);
    abcVerifyFailed(toplevel, 1102, typeName);
}

}  // namespace corvex
