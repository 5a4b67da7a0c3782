// Reading and writing a slot at its byte offset, boxed as the interpreter boxes it; the
// compiled code's binding caches take the same routines so that both give one answer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vm/core/Atom.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"

namespace corvex {

// The stored value at a slot's byte offset as it lies (offsets count from the object's
// start), for readers that box it themselves, and its store for writers that converted
// it already (no write barrier: a reference kind only where storesWithoutBarrier holds).
template <class T>
inline T slotWord(const ScriptObject* o, uint32_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(o) + offset, sizeof v);
    return v;
}
template <class T>
inline void setSlotWord(ScriptObject* o, uint32_t offset, T v) {
    std::memcpy(reinterpret_cast<uint8_t*>(o) + offset, &v, sizeof v);
}

// The integer atom of a Number that is integral within the integer atom's range (not
// -0), as the arithmetic makes them rather than a new cell; false for the others.
[[gnu::always_inline]] inline bool integralNumberAtom(double d, Atom* value) {
#if defined(__x86_64__)
    // The processor's truncation gives -2^63 for NaN and for values out of its range; d is
    // integral and not -0 exactly when the truncation converts back to d's own bits.
    int64_t i;
    asm("cvttsd2si %1, %0" : "=r"(i) : "x"(d));
    const double back = double(i);
    uint64_t backBits, bits;
    std::memcpy(&backBits, &back, sizeof backBits);
    std::memcpy(&bits, &d, sizeof bits);
    // Within the atom's 54 bits: unchanged by a shift to the top and back.
    static_assert(kAtomMaxInt == (int64_t(1) << 53) - 1 && kAtomMinInt == -(int64_t(1) << 53));
    if (backBits != bits || int64_t(uint64_t(i) << 10) >> 10 != i) [[unlikely]]
        return false;
#else
    if (!(d >= double(kAtomMinInt) && d <= double(kAtomMaxInt))) return false;
    const int64_t i = int64_t(d);
    if (double(i) != d || (i == 0 && std::signbit(d))) return false;
#endif
    *value = atomFromIntptr(i);
    return true;
}

// A slot read, every kind inline; only a Number may take a call, for its cell. A Number
// that is integral within the integer atom's range reads as an integer atom, as the
// arithmetic makes them, rather than as a new cell.
[[gnu::always_inline]] inline Atom slotValue(ScriptObject* o, uint32_t offset, int32_t kind, AvmCore* core) {
    switch (kind) {
        case SLOT_atom:
            return slotWord<Atom>(o, offset);
        case SLOT_int:
            return atomFromIntptr(slotWord<int32_t>(o, offset));
        case SLOT_uint:
            return atomFromIntptr(int64_t(slotWord<uint32_t>(o, offset)));
        case SLOT_boolean:
            // Any non-zero word is true: native code may have stored more than the low bit.
            return Atom(slotWord<uint32_t>(o, offset) != 0) << 3 | kBooleanType;
        case SLOT_number: {
            const double d = slotWord<double>(o, offset);
            Atom integral;
            return integralNumberAtom(d, &integral) ? integral : core->doubleToAtom(d);
        }
        case SLOT_string:
            return slotWord<uintptr_t>(o, offset) | kStringType;
        case SLOT_namespace:
            return slotWord<uintptr_t>(o, offset) | kNamespaceType;
        default:
            // SLOT_object, and the kinds with bit 8 (class-typed slots): null included.
            return slotWord<uintptr_t>(o, offset) | kObjectType;
    }
}

// slotValue for the reads that need no call (an untyped or int slot, a Number slot
// holding an integral value), tested in that order: the commonest kinds of variables
// come first, without a table jump. False leaves the others to slotValue, for callers
// that publish their position only before a call.
[[gnu::always_inline]] inline bool slotValueWithoutCall(ScriptObject* o, uint32_t offset, int32_t kind, Atom* value) {
    if (kind == SLOT_atom) {
        *value = slotWord<Atom>(o, offset);
        return true;
    }
    if (kind == SLOT_int) {
        *value = atomFromIntptr(slotWord<int32_t>(o, offset));
        return true;
    }
    return kind == SLOT_number && integralNumberAtom(slotWord<double>(o, offset), value);
}

// Whether a is an integer atom of a value in the int range, in one test: a - tag +
// 2^31 * 8 is below 2^35 with its low three bits clear exactly for those.
[[gnu::always_inline]] inline bool isInt32Atom(Atom a) {
    constexpr uint64_t kBias = (uint64_t(1) << 34) - kIntptrType;
    constexpr uint64_t kOutside = ~((uint64_t(1) << 35) - 8);
    return ((uint64_t(a) + kBias) & kOutside) == 0;
}

// Whether storing value over the untyped slot value old needs no barrier: value is an
// integer or a Boolean (no pointer, kept by every untyped or Object slot as it is) and
// old holds no count to release.
[[gnu::always_inline]] inline bool storesWithoutBarrier(Atom old, Atom value) {
    static_assert(kIntptrType == kBooleanType + 1);
    return atomKind(value) - kBooleanType <= 1 && !atomIsCounted(old);
}

// The writes of setSlotValue that need no call (a number into a Number slot, an int
// that fits into an int slot, an integer or a Boolean into an untyped slot that holds
// no counted value); false when the value needs converting or a barrier.
[[gnu::always_inline]] inline bool setSlotValueWithoutCall(ScriptObject* o, uint32_t offset, int32_t kind, Atom value) {
    if (kind == SLOT_number) {
        if (atomKind(value) == kIntptrType) {
            setSlotWord<double>(o, offset, double(atomGetIntptr(value)));
            return true;
        }
        if (atomKind(value) != kDoubleType) return false;
        setSlotWord<double>(o, offset, atomGetDouble(value));
        return true;
    }
    if (kind == SLOT_int) {
        if (!isInt32Atom(value)) return false;
        setSlotWord<int32_t>(o, offset, int32_t(atomGetIntptr(value)));
        return true;
    }
    if (kind != SLOT_atom || !storesWithoutBarrier(slotWord<Atom>(o, offset), value)) return false;
    setSlotWord<Atom>(o, offset, value);
    return true;
}

// Adds step, 1 or -1, to the int slot (wrapping), the Number slot or the untyped slot
// at offset, as increment and decrement do (increment_i and decrement_i where wraps is
// set) before the result is written back; false, with nothing written, for an untyped
// slot whose value is no integer or whose result would be no integer atom.
[[gnu::always_inline]] inline bool stepSlotValue(ScriptObject* o, uint32_t offset, int32_t kind, int32_t step,
                                                 bool wraps) {
    if (kind == SLOT_int) {
        setSlotWord<int32_t>(o, offset, int32_t(uint32_t(slotWord<int32_t>(o, offset)) + uint32_t(step)));
        return true;
    }
    if (kind == SLOT_number) {
        setSlotWord<double>(o, offset, slotWord<double>(o, offset) + double(step));
        return true;
    }
    const Atom v = slotWord<Atom>(o, offset);
    if (atomKind(v) != kIntptrType) return false;
    int64_t r;
    if (wraps) {
        r = int32_t(uint32_t(uint64_t(atomGetIntptr(v))) + uint32_t(step));
    } else {
        r = atomGetIntptr(v) + step;
        if (r > kAtomMaxInt || r < kAtomMinInt) return false;
    }
    setSlotWord<Atom>(o, offset, atomFromIntptr(r));
    return true;
}

// A slot write; a number into a Number or int slot is stored inline.
[[gnu::always_inline]] inline void setSlotValue(ScriptObject* o, uint32_t offset, int32_t kind, Traits* type, Atom value) {
    if (!setSlotValueWithoutCall(o, offset, kind, value)) o->coerceAndSetSlotAt(offset, kind, type, value);
}

}  // namespace corvex
