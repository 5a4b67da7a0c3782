// The tagged 64-bit value of every script value, and the inline tests on it.
#pragma once

#include <cstdint>

namespace corvex {

typedef uintptr_t Atom;

enum AtomTag : uintptr_t {
    kEmptyTag = 0,
    kObjectType = 1,
    kStringType = 2,
    kNamespaceType = 3,
    kSpecialType = 4,
    kBooleanType = 5,
    kIntptrType = 6,
    kDoubleType = 7,
};

constexpr uintptr_t kAtomTagMask = 7;

// Well-known words. Every word below 4 is a null.
constexpr Atom nullObjectAtom = 1;
constexpr Atom nullStringAtom = 2;
constexpr Atom nullNsAtom = 3;
constexpr Atom undefinedAtom = 4;
constexpr Atom falseAtom = 5;
constexpr Atom trueAtom = 13;
constexpr Atom zeroIntAtom = 6;
constexpr Atom oneIntAtom = 14;

// Integer atoms carry 54 significant bits.
constexpr int64_t kAtomMaxInt = (int64_t(1) << 53) - 1;
constexpr int64_t kAtomMinInt = -(int64_t(1) << 53);

inline uintptr_t atomKind(Atom a) { return a & kAtomTagMask; }
inline bool isNull(Atom a) { return a < 4; }
inline bool isNullOrUndefined(Atom a) { return a <= 4; }
// A non-null object value.
inline bool isObjectAtom(Atom a) { return atomKind(a) == kObjectType && !isNull(a); }
inline void* atomPtr(Atom a) { return reinterpret_cast<void*>(a & ~kAtomTagMask); }
inline int64_t atomGetIntptr(Atom a) { return int64_t(a) >> 3; }
inline bool atomIsIntptr(Atom a) { return atomKind(a) == kIntptrType; }
inline bool atomIsDouble(Atom a) { return atomKind(a) == kDoubleType; }
inline bool atomIsNumber(Atom a) { return atomKind(a) == kIntptrType || atomKind(a) == kDoubleType; }
inline double atomGetDouble(Atom a) { return *static_cast<const double*>(atomPtr(a)); }
inline bool atomIsCounted(Atom a) {
    uintptr_t k = atomKind(a);
    return k >= kObjectType && k <= kNamespaceType && a >= 8;
}
// Whether a is undefined, a Boolean or an integer: a word that holds no reference, so that
// storing it, or storing over it, needs neither the write barrier nor a count.
inline bool atomHoldsNoReference(Atom a) { return atomKind(a) - kSpecialType <= kIntptrType - kSpecialType; }
// Whether an integer fits the 54-bit payload.
inline bool atomIsValidIntptrValue(int64_t i) { return ((i << 10) >> 10) == i; }
inline Atom atomFromIntptr(int64_t i) { return Atom(uint64_t(i) << 3) | kIntptrType; }

}  // namespace corvex
