// The slot reads that make an integer atom of an integral Number: exactly the values
// within the integer atom's range, never -0, NaN, infinities or fractions; the untyped
// slot writes that need no barrier.
#include "vm/exec/SlotAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvex {
namespace {

struct IntegralNumberCase {
    double value;
    bool integral;
    int64_t expected;
};

TEST(SlotAccessTest, AnIntegralNumberReadsAsAnIntegerAtomExactlyWithinTheAtomsRange) {
    const double two53 = 9007199254740992.0;
    const IntegralNumberCase cases[] = {
        {0.0, true, 0},
        {-0.0, false, 0},
        {1.0, true, 1},
        {-7.0, true, -7},
        {1.5, false, 0},
        {-0.5, false, 0},
        {1e-300, false, 0},
        {2147483648.0, true, int64_t(1) << 31},
        {two53 - 1, true, kAtomMaxInt},
        {-two53, true, kAtomMinInt},
        {two53, false, 0},
        {-two53 - 2, false, 0},
        {9223372036854775808.0, false, 0},
        {-9223372036854775808.0, false, 0},
        {1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const IntegralNumberCase& c : cases) {
        Atom value = 0;
        EXPECT_EQ(integralNumberAtom(c.value, &value), c.integral) << c.value;
        if (c.integral) {
            EXPECT_EQ(value, atomFromIntptr(c.expected)) << c.value;
        }
    }
}

struct UntypedStoreCase {
    const char* what;
    Atom old;
    Atom value;
    bool withoutBarrier;
};

// Only the atoms' tags and words are looked at: the pointers below are never followed.
TEST(SlotAccessTest, AnUntypedSlotTakesIntegersAndBooleansOverUncountedValuesWithoutABarrier) {
    const Atom cell = 0x1000;
    const UntypedStoreCase cases[] = {
        {"an integer over an integer", atomFromIntptr(5), atomFromIntptr(-7), true},
        {"true over undefined", undefinedAtom, trueAtom, true},
        {"false over null", nullObjectAtom, falseAtom, true},
        {"an integer over a double", cell | kDoubleType, atomFromIntptr(kAtomMaxInt), true},
        {"an integer over a string", cell | kStringType, atomFromIntptr(1), false},
        {"an integer over an object", cell | kObjectType, atomFromIntptr(1), false},
        {"an integer over a namespace", cell | kNamespaceType, atomFromIntptr(1), false},
        {"undefined, which a typed slot turns into null", atomFromIntptr(1), undefinedAtom, false},
        {"null", atomFromIntptr(1), nullObjectAtom, false},
        {"a double", atomFromIntptr(1), cell | kDoubleType, false},
        {"a string", atomFromIntptr(1), cell | kStringType, false},
        {"an object", atomFromIntptr(1), cell | kObjectType, false},
    };
    for (const UntypedStoreCase& c : cases) EXPECT_EQ(storesWithoutBarrier(c.old, c.value), c.withoutBarrier) << c.what;
}

// The reference kinds read as their pointer tagged by the kind, null included, inline in
// slotValue (the core is never asked); slotValueWithoutCall leaves them to it.
TEST(SlotAccessTest, ReferenceSlotsReadAsTaggedPointers) {
    alignas(16) uint8_t block[64] = {};
    ScriptObject* o = reinterpret_cast<ScriptObject*>(block);
    const uintptr_t pointer = 0x12340;
    std::memcpy(block + 16, &pointer, sizeof pointer);
    struct Case {
        int32_t kind;
        uint32_t offset;
        Atom value;
    };
    const Case cases[] = {
        {SLOT_object, 16, pointer | kObjectType},     {SLOT_object, 24, nullObjectAtom},
        {SLOT_object | 8, 16, pointer | kObjectType}, {SLOT_string, 16, pointer | kStringType},
        {SLOT_string, 24, nullStringAtom},            {SLOT_namespace, 16, pointer | kNamespaceType},
    };
    for (const Case& c : cases) {
        Atom value = 0;
        EXPECT_FALSE(slotValueWithoutCall(o, c.offset, c.kind, &value)) << c.kind;
        EXPECT_EQ(slotValue(o, c.offset, c.kind, nullptr), c.value) << c.kind;
    }
}

// A Boolean slot reads true for any non-zero 32-bit word, false only for zero.
TEST(SlotAccessTest, ABooleanSlotReadsTrueForAnyNonZeroWord) {
    alignas(16) uint8_t block[32] = {};
    ScriptObject* o = reinterpret_cast<ScriptObject*>(block);
    const struct {
        uint32_t word;
        Atom value;
    } cases[] = {{0, falseAtom}, {1, trueAtom}, {2, trueAtom}, {0x100, trueAtom}, {0x80000000u, trueAtom}};
    for (const auto& c : cases) {
        std::memcpy(block + 16, &c.word, sizeof c.word);
        EXPECT_EQ(slotValue(o, 16, SLOT_boolean, nullptr), c.value) << c.word;
    }
}

}  // namespace
}  // namespace corvex
