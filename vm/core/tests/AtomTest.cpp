/*
 * Checks the tagged value words of the VM: how they are built, how they convert to booleans,
 * numbers, integers and strings, and how the write barrier counts and protects what they point to.
 * An atom keeps its kind in the low three bits, with an integer payload or a pointer above them.
 * The first tests work on single atoms. The last two store atoms in a traced container, Slots,
 * first to follow reference counts step by step and then to run random stores against an
 * incremental collector.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vm/core/tests/ProbeObject.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class AtomTest : public VMTest {};

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST_F(AtomTest, TagLayoutAndCreation) {
    EXPECT_EQ(core->intToAtom(0), zeroIntAtom);
    EXPECT_EQ(core->intToAtom(1), oneIntAtom);
    // The payload sits above three tag bits, so -1 becomes -1 x 8 = -8 with the tag added.
    EXPECT_EQ(core->intToAtom(-1), Atom(-8) | kIntptrType);
    EXPECT_EQ(atomGetIntptr(core->intToAtom(-5)), -5);
    // 2^31 does not fit a signed 32-bit int, yet it remains an integer atom and does not turn
    // negative.
    EXPECT_EQ(atomGetIntptr(core->uintToAtom(2147483648u)), 2147483648);
    // The int range's ends and the values next to them.
    for (double d : {5.0, 0.0, -1.0, 2147483647.0, -2147483648.0}) {
        Atom a = core->doubleToAtom(d);
        EXPECT_EQ(atomKind(a), kIntptrType) << d;
        EXPECT_EQ(atomGetIntptr(a), int64_t(d)) << d;
    }
    // These stay boxed: fractions, values outside the 32-bit int range, NaN, the infinities, and
    // -0.0, whose sign an integer atom would lose. The bit comparison also covers the sign of a
    // NaN.
    for (double d : {-0.0, 0.5, -0.5, 2147483647.5, -2147483648.5, 2147483648.0, -2147483649.0, 4294967296.0, 1e300,
                     std::nan(""), -std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Atom a = core->doubleToAtom(d);
        EXPECT_EQ(atomKind(a), kDoubleType) << d;
        EXPECT_EQ(bitsOf(AvmCore::number(a)), bitsOf(d));
    }
    // Every boxing makes a cell of its own.
    EXPECT_NE(core->doubleToAtom(0.5), core->doubleToAtom(0.5));
    String* s = str("text");
    EXPECT_EQ(s->toAtom(), reinterpret_cast<Atom>(s) | 2);
    Namespace* ns = core->getPublicNamespace();
    EXPECT_EQ(ns->toAtom() & 7, 3u);
    Probe* o = newProbe(gc.get(), undefinedAtom, s);
    EXPECT_EQ(o->toAtom() & 7, 1u);
    // Each pointer kind has its own null word, and a plain 0 counts as null too.
    EXPECT_TRUE(isNull(nullObjectAtom) && isNull(nullStringAtom) && isNull(nullNsAtom) && isNull(0));
    EXPECT_FALSE(isNull(core->intToAtom(-1)));
}

TEST_F(AtomTest, ConversionsBetweenKinds) {
    String* five = str("5");
    // The default value and the text differ on purpose: number conversion has to give 5 from the
    // first, string conversion "obj" from the second.
    Probe* toFive = newProbe(gc.get(), five->toAtom(), str("obj"));
    Namespace* ns = core->internNamespace(core->newPublicNamespace(str("12")));
    // Each row lists the expected boolean, number, 32-bit integer and string. Integers wrap modulo
    // 2^32, so 4294967295 and 2^53 - 1 both give -1. A string is true unless it is empty, so "0"
    // is true while its number is 0. The namespace converts through its URI, "12".
    struct Case {
        Atom a;
        bool b;
        double n;
        int32_t i;
        const char* s;
    } cases[] = {
        {undefinedAtom, false, NAN, 0, "undefined"},
        {nullObjectAtom, false, 0, 0, "null"},
        {trueAtom, true, 1, 1, "true"},
        {falseAtom, false, 0, 0, "false"},
        {core->intToAtom(-1), true, -1, -1, "-1"},
        {core->uintToAtom(0xFFFFFFFFu), true, 4294967295.0, -1, "4294967295"},
        {atomFromIntptr(kAtomMaxInt), true, 9007199254740991.0, -1, "9007199254740991"},
        {core->doubleToAtom(0.5), true, 0.5, 0, "0.5"},
        {core->doubleToAtom(NAN), false, NAN, 0, "NaN"},
        {core->doubleToAtom(-0.0), false, -0.0, 0, "0"},
        {str("")->toAtom(), false, 0, 0, ""},
        {str("0")->toAtom(), true, 0, 0, "0"},
        {str(" 0x10 ")->toAtom(), true, 16, 16, " 0x10 "},
        {str("abc")->toAtom(), true, NAN, 0, "abc"},
        {ns->toAtom(), true, 12, 12, "12"},
        {toFive->toAtom(), true, 5, 5, "obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(AvmCore::boolean(c.a), c.b);
        EXPECT_EQ(AvmCore::booleanAtom(c.a), c.b ? trueAtom : falseAtom);
        double n = AvmCore::number(c.a);
        // NaN rows check only that the result is some NaN; the other rows compare bits, so -0.0
        // must keep its sign.
        if (std::isnan(c.n)) {
            EXPECT_TRUE(std::isnan(n));
        } else {
            EXPECT_EQ(bitsOf(n), bitsOf(c.n));
        }
        EXPECT_EQ(AvmCore::integer(c.a), c.i);
        EXPECT_TRUE(core->string(c.a)->equalsLatin1(c.s));
        // The result must be a number atom for every row, strings, namespaces and objects
        // included.
        Atom na = core->numberAtom(c.a);
        ASSERT_TRUE(atomIsNumber(na));
        if (!std::isnan(c.n)) {
            EXPECT_EQ(bitsOf(AvmCore::number(na)), bitsOf(c.n));
        }
    }
    uint64_t undefBits = bitsOf(AvmCore::number(undefinedAtom));
    EXPECT_EQ(undefBits, 0x7FFFFFFFE0000000ull);
    // Undefined maps to the shared NaN atom itself, so the two words are equal although NaN
    // compares unequal to itself.
    EXPECT_EQ(core->numberAtom(undefinedAtom), core->nanAtom());
    // Unlike string(), which gives "undefined" and "null", this coercion turns both into a null
    // pointer.
    EXPECT_EQ(core->coerce_s(undefinedAtom), nullptr);
    EXPECT_EQ(core->coerce_s(nullObjectAtom), nullptr);
    // The object is not asked for its value or its text: the answer is "null", not "5" or "obj".
    EXPECT_TRUE(core->primitiveString(toFive->toAtom())->equalsLatin1("null"));
    // Interned strings are unique, so comparing pointers is enough here.
    EXPECT_EQ(core->intern(core->intToAtom(42)), core->internStringLatin1("42"));
    EXPECT_EQ(core->intern(core->doubleToAtom(0.25)), core->internStringLatin1("0.25"));
    EXPECT_EQ(core->intern(trueAtom), core->constantString(AvmCore::kTrueString));
    EXPECT_TRUE(core->formatAtom(str("q")->toAtom())->equalsLatin1("\"q\""));
    EXPECT_TRUE(core->formatAtom(core->intToAtom(-5))->equalsLatin1("-5"));
}

// Doubles are cut toward zero and then reduced modulo 2^32 into the signed range. 4294967301 is
// 2^32 + 5 and gives 5; -4294967295.5 is cut to -4294967295 and gives 1. In 2^60 + 7 x 2^10 only
// the low part survives, 7168. NaN and the infinities give 0.
TEST_F(AtomTest, IntegerConversionOfDoubles) {
    struct Case {
        double d;
        int32_t i;
    } cases[] = {{4294967301.0, 5},      {2147483648.0, -2147483647 - 1}, {-2147483649.0, 2147483647},
                 {NAN, 0},              {INFINITY, 0},                  {-INFINITY, 0},
                 {1e300, 0},            {-1.9, -1},                      {0x1p83 + 0x1p40, 0},
                 {0x1p60 + 7.0 * 0x1p10, 7 << 10}, {2147483648.5, -2147483647 - 1},
                 {-2147483649.5, 2147483647},  {4294967295.5, -1},             {-4294967295.5, 1}};
    for (const Case& c : cases) {
        // Both routines must agree on each value, so a change to one has to be matched in the
        // other.
        EXPECT_EQ(AvmCore::integer_d(c.d), c.i) << c.d;
        EXPECT_EQ(AvmCore::doubleToInt32(c.d), c.i) << c.d;
    }
    EXPECT_EQ(AvmCore::integer(atomFromIntptr((int64_t(1) << 32) + 5)), 5);
    EXPECT_EQ(AvmCore::toUInt32(core->intToAtom(-1)), 0xFFFFFFFFu);
}

TEST_F(AtomTest, IncrementsKeepTheRangeRules) {
    // The largest integer payload is 2^53 - 1; one more leaves the range and the sum comes back as
    // a double.
    Atom a = core->numberAtomAddInt(atomFromIntptr(kAtomMaxInt), 1);
    ASSERT_EQ(atomKind(a), kDoubleType);
    EXPECT_EQ(atomGetDouble(a), 9007199254740992.0);
    // The sum is integral, so it returns as an integer atom even though the operand was boxed.
    EXPECT_EQ(core->numberAtomAddInt(core->doubleToAtom(-1.0), 1), zeroIntAtom);
    // The integer form wraps at 32 bits where the number form above widens.
    EXPECT_EQ(atomGetIntptr(core->integerAtomAddInt(core->intToAtom(0x7FFFFFFF), 1)), -2147483648LL);
    // A double this large is not reduced modulo 2^32, which would give 1661992960; the result is
    // the lowest int.
    EXPECT_EQ(atomGetIntptr(core->integerAtomAddInt(core->doubleToAtom(1e20), 0)), -2147483648LL);
}

// A collected container of atom slots, traced exactly.
struct Slots : GCFinalizedObject {
    static constexpr int kCount = 64;
    Atom atoms[kCount];
    // Reports all slots in one step; false tells the collector that no further step is needed.
    bool gcTrace(GC* gc, size_t) override {
        for (Atom a : atoms) gc->markAtom(a);
        return false;
    }
    // Gives back the counts taken by barrier stores; otherwise strings held here would stay
    // counted after their container is gone.
    ~Slots() override { AvmCore::decrementAtomRegion(atoms, kCount); }
};

TEST_F(AtomTest, WriteBarrierCountsAndSameValueStores) {
    Slots* box = ::new (gc->alloc(sizeof(Slots), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                                    GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced)) Slots();
    String* s = str("counted");
    EXPECT_EQ(s->refCount(), 0u);
    AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[0], s->toAtom());
    EXPECT_EQ(s->refCount(), 1u);
    EXPECT_FALSE(s->inZCT());
    // Storing the value already present must leave the count at 1 and must not put the string in
    // the zero count table on the way.
    AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[0], s->toAtom());  // same atom again
    EXPECT_EQ(s->refCount(), 1u);
    EXPECT_FALSE(s->inZCT());
    AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[1], s->toAtom());
    EXPECT_EQ(s->refCount(), 2u);
    // An integer replaces the first reference and the clear drops the second, so the count reaches
    // 0 and the string enters the zero count table.
    AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[0], core->intToAtom(3));
    AvmCore::atomFieldClear(&box->atoms[1]);
    EXPECT_EQ(s->refCount(), 0u);
    EXPECT_TRUE(s->inZCT());
    // This variant also resets the slots, each to the null object word.
    AvmCore::decrementAtomRegion_null(box->atoms, 2);
    EXPECT_EQ(box->atoms[1], nullObjectAtom);
}

// Under the collector's stress setting, every store goes through the atom barrier while
// incremental marking runs; nothing reachable from the container may be lost.
TEST_F(AtomTest, BarrierKeepsStoredValuesAliveUnderStress) {
    GCConfig config;
    config.initialSize = 1;
    make(config);
    gc->policy.setStressStep(512);
    // The container is reachable through this registered heap array, so its survival does not
    // depend on a stack scan.
    Slots** holder = new Slots*[1];
    GCRoot* root = new GCRoot(gc.get(), holder, sizeof(Slots*));
    holder[0] = ::new (gc->alloc(sizeof(Slots), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                                   GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced)) Slots();
    Slots* box = holder[0];
    // These two arrays mirror the slots: a non-empty text means the slot holds that string, an
    // empty one that it holds the double in expectD.
    std::vector<std::string> expect(Slots::kCount);
    std::vector<double> expectD(Slots::kCount, 0);
    // The fixed seed makes each run perform the same sequence of stores.
    std::mt19937 rng(7);
    int markingSteps = 0;
    struct Counter : GCCallback {
        using GCCallback::GCCallback;
        void postsweep() override { sweeps++; }
        int sweeps = 0;
    } counter(gc.get());
    for (int step = 0; step < 60000; step++) {
        int i = int(rng() % Slots::kCount);
        switch (rng() % 3) {
            case 0: {
                std::string t = "v" + std::to_string(step);
                AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[i], str(t.c_str())->toAtom());
                expect[size_t(i)] = t;
                break;
            }
            case 1: {
                double d = step + 0.5;
                AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[i], core->doubleToAtom(d));
                expect[size_t(i)].clear();
                expectD[size_t(i)] = d;
                break;
            }
            default: {
                int j = int(rng() % Slots::kCount);
                // Copies one slot to another; j may equal i, which stores a value over itself, or
                // name a slot that was never written, which copies 0.
                AvmCore::atomWriteBarrier(gc.get(), box, &box->atoms[i], box->atoms[j]);
                expect[size_t(i)] = expect[size_t(j)];
                expectD[size_t(i)] = expectD[size_t(j)];
                break;
            }
        }
        // Garbage that keeps the collector busy.
        core->newStringLatin1("garbage garbage garbage garbage");
        markingSteps += gc->isMarking();
    }
    // These two checks show that the stores really overlapped with marking and that many sweeps
    // took place; without them the test could pass with an idle collector.
    EXPECT_GT(markingSteps, 1000);
    EXPECT_GT(counter.sweeps, 20);
    gc->collect(false);
    for (int i = 0; i < Slots::kCount; i++) {
        Atom a = box->atoms[i];
        // Zero means that nothing was stored here, or that an unwritten slot was copied in.
        if (a == 0) continue;
        if (!expect[size_t(i)].empty()) {
            ASSERT_EQ(atomKind(a), kStringType);
            EXPECT_EQ(text(static_cast<String*>(atomPtr(a))), expect[size_t(i)]);
        } else {
            ASSERT_EQ(atomKind(a), kDoubleType);
            EXPECT_EQ(atomGetDouble(a), expectD[size_t(i)]);
        }
    }
    // The root goes first, because it still refers to the array freed on the next line.
    delete root;
    delete[] holder;
}

}  // namespace
}  // namespace corvex
