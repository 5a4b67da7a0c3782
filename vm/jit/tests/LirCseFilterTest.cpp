/*
 * Tests the filter that returns an earlier instruction when the same value is asked for again. A
 * test enables it with kCseBit, emits through the kit's writer and compares instruction pointers:
 * equal pointers mean reuse, different ones mean a new instruction. What the filter remembers
 * depends on the order of emission, since stores and calls drop loads of the regions they write, a
 * label drops what was known before it, and a nonzero suspendDepth stops recording. Tests
 * therefore take a fresh kit wherever earlier state would disturb a case.
 */
#include <gtest/gtest.h>

#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::kCseBit;
using testing::LirKit;

// Each constant is a set with a single region bit. The cases below use region 3 for memory beyond
// the regions that the filter tracks one by one.
constexpr AccessSet kRegion0 = 1, kRegion1 = 2, kRegion2 = 4, kRegion3 = 8;

TEST(LirCseFilterTest, ImmediatesAreSharedByValueAndEffectiveBlindness) {
    for (uint32_t blinding : {0u, LirBufferWriter::kBlindingBit}) {
        // The values lie on both sides of the limit between the direct table for small integers
        // and the hashed one, so both kinds of lookup are covered.
        for (int32_t v : {0, 5, 16, 17, -1, 123456}) {
            LirKit k(kCseBit | blinding);
            LirIns* a = k.w->emitImmInt(v, false);
            EXPECT_EQ(k.w->emitImmInt(v, false), a) << v;
            LirIns* blind = k.w->emitImmInt(v, true);
            // A blind constant is a separate value only while blinding is enabled. With it off,
            // the request has no effect and has to find the plain constant.
            EXPECT_EQ(blind == a, blinding == 0) << v;
        }
        LirKit k(kCseBit | blinding);
        EXPECT_EQ(k.w->emitImmQuad(7, false), k.w->emitImmQuad(7, false));
        EXPECT_EQ(k.w->emitImmDouble(2.5, false), k.w->emitImmDouble(2.5, false));
        // The two zeros compare equal as doubles but differ in their sign bit. Merging them would
        // change results such as 1 / x, so the lookup has to go by the bits.
        EXPECT_NE(k.w->emitImmDouble(0.0, false), k.w->emitImmDouble(-0.0, false));
        EXPECT_EQ(k.w->emitImmFloat(1.5f, false), k.w->emitImmFloat(1.5f, false));
        const float lanes[4] = {1, 2, 3, 4};
        EXPECT_EQ(k.w->emitImmFloat4(lanes, false), k.w->emitImmFloat4(lanes, false));
    }
}

TEST(LirCseFilterTest, SmallIntegersUseTheDirectTable) {
    LirKit k(kCseBit, false);
    k.w->emitImmInt(16, false);
    // 16 is found without the hashed table, so its count stays 0. 17 and -1 fall outside the
    // direct range on either side and are the two entries counted below.
    EXPECT_EQ(k.cse->valueCount(LirCseFilter::kImmI), 0u);
    k.w->emitImmInt(17, false);
    k.w->emitImmInt(-1, false);
    EXPECT_EQ(k.cse->valueCount(LirCseFilter::kImmI), 2u);
}

TEST(LirCseFilterTest, OperationsAreReusedWithTheSameOperandsInTheSameOrder) {
    LirKit k(kCseBit);
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    LirIns* y = k.w->emit1(LIR_q2i, k.param(1));
    LirIns* add = k.w->emit2(LIR_addi, x, y);
    EXPECT_EQ(k.w->emit2(LIR_addi, x, y), add);
    // Operands are matched by position, even for an addition, so y + x does not find x + y.
    EXPECT_NE(k.w->emit2(LIR_addi, y, x), add);
    EXPECT_EQ(k.w->emit1(LIR_q2i, k.param(0)) == x, false);  // a new parameter is a new value
    LirIns* cm = k.w->emit3(LIR_cmovi, x, y, add);
    EXPECT_EQ(k.w->emit3(LIR_cmovi, x, y, add), cm);
    // A label starts a new block: nothing earlier is reused.
    k.w->emit0(LIR_label);
    EXPECT_NE(k.w->emit2(LIR_addi, x, y), add);
}

TEST(LirCseFilterTest, LoadsAreReusedUntilAStoreMayHaveChangedThem) {
    struct Case {
        const char* name;
        AccessSet loadSet;
        LoadQualifier qualifier;
        AccessSet storeSet;  // 0: no store between
        bool reused;
    };
    const Case cases[] = {
        {"no store", kRegion0, LoadQualifier::Normal, 0, true},
        {"store elsewhere", kRegion0, LoadQualifier::Normal, kRegion1, true},
        {"store to the region", kRegion0, LoadQualifier::Normal, kRegion0, false},
        {"const survives", kRegion0, LoadQualifier::Const, kAccessAll, true},
        {"volatile never reused", kRegion0, LoadQualifier::Volatile, 0, false},
        {"several regions, any store", kRegion0 | kRegion1, LoadQualifier::Normal, kRegion2, false},
        {"several regions, no store", kRegion0 | kRegion1, LoadQualifier::Normal, 0, true},
        // A region past those the filter tracks must still be forgotten when written.
        {"untracked region written", kRegion3, LoadQualifier::Normal, kRegion3, false},
        {"untracked region, no store", kRegion3, LoadQualifier::Normal, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirKit k(kCseBit);
        LirIns* p = k.param(0);
        LirIns* first = k.w->emitLoad(LIR_ldi, p, 8, c.loadSet, c.qualifier);
        // The store goes to displacement 16 and the load reads displacement 8, yet the load is
        // dropped if the regions match. Loads are invalidated by access set and not by address. A
        // load that names several regions is dropped by any store, even one into a region that it
        // does not name.
        if (c.storeSet) k.w->emitStore(LIR_sti, first, p, 16, c.storeSet);
        LirIns* second = k.w->emitLoad(LIR_ldi, p, 8, c.loadSet, c.qualifier);
        EXPECT_EQ(second == first, c.reused);
    }
}

TEST(LirCseFilterTest, ALoadOfTheWordTheLastStoreWroteIsTheStoredValue) {
    // The loads that follow these calls read region 0, so the first descriptor may overwrite their
    // word and the second, which writes only region 1, cannot.
    static const CallDescriptor storesAll{0x2000, callSignature(kCallNone, {kCallQuad}, false), kAccessAll, "all"};
    static const CallDescriptor storesOne{0x3000, callSignature(kCallNone, {kCallQuad}, false), kRegion1, "one"};
    enum Between { kNothing, kOtherWord, kOtherRegion, kOtherBase, kCall, kCallElsewhere, kLabel };
    struct Case {
        const char* name;
        LirOpcode store;
        LirOpcode load;
        AccessSet storeSet;
        AccessSet loadSet;
        LoadQualifier qualifier;
        Between between;
        bool suspended;
        bool forwarded;
    };
    const LoadQualifier normal = LoadQualifier::Normal;
    const Case cases[] = {
        {"an int word", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kNothing, false, true},
        {"a quad word", LIR_stq, LIR_ldq, kRegion2, kRegion2, normal, kNothing, false, true},
        {"a double", LIR_std, LIR_ldd, kRegion0, kRegion0, normal, kNothing, false, true},
        {"a store into another word of the region", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kOtherWord, false,
         false},
        {"a store into another region", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kOtherRegion, false, true},
        {"a store by another base", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kOtherBase, false, false},
        {"a call that may store", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kCall, false, false},
        {"a call that stores elsewhere", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kCallElsewhere, false, true},
        {"a label", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kLabel, false, false},
        {"a load of another width", LIR_sti, LIR_lduc2ui, kRegion0, kRegion0, normal, kNothing, false, false},
        {"a quad read as an int", LIR_stq, LIR_ldi, kRegion0, kRegion0, normal, kNothing, false, false},
        {"a volatile load", LIR_sti, LIR_ldi, kRegion0, kRegion0, LoadQualifier::Volatile, kNothing, false, false},
        {"a load of another region", LIR_sti, LIR_ldi, kRegion0, kRegion1, normal, kNothing, false, false},
        {"a store into several regions", LIR_sti, LIR_ldi, kRegion0 | kRegion1, kRegion0, normal, kNothing, false,
         false},
        {"a region past those told apart", LIR_sti, LIR_ldi, kRegion3, kRegion3, normal, kNothing, false, false},
        {"a store written while suspended", LIR_sti, LIR_ldi, kRegion0, kRegion0, normal, kNothing, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirKit k(kCseBit);
        LirIns* p = k.param(0);
        LirIns* q = k.param(1);
        // The stored value needs the type of the store: an int for sti, a double for std, and the
        // quad parameter itself for stq. Forwarding hands this very instruction back as the result
        // of the load.
        LirIns* v = c.store == LIR_sti   ? k.w->emit1(LIR_q2i, k.param(2))
                    : c.store == LIR_std ? k.w->emit1(LIR_q2d, k.param(2))
                                         : k.param(2);
        // Suspension covers just the store. It is lifted before the load, so a miss there comes
        // from the store not having been recorded and not from the state during the lookup.
        k.cse->suspendDepth = c.suspended ? 1 : 0;
        k.w->emitStore(c.store, v, p, 8, c.storeSet);
        k.cse->suspendDepth = 0;
        LirIns* args[1] = {p};
        switch (c.between) {
            case kNothing: break;
            // The int at 8 ends at byte 11, so a store at 12 does not overlap it. The filter still
            // forgets the earlier word, as only the last store into a region is remembered.
            case kOtherWord: k.w->emitStore(LIR_sti, k.w->emitImmInt(3, false), p, 12, c.storeSet); break;
            // Writes the same address under another region, and the first value is still
            // forwarded. Access sets decide what may overlap, so a wrong set on a store would lead
            // to stale values.
            case kOtherRegion: k.w->emitStore(LIR_sti, k.w->emitImmInt(3, false), p, 8, kRegion1); break;
            // Nothing is known about how `q` relates to `p`, so this store may hit the remembered
            // word.
            case kOtherBase: k.w->emitStore(LIR_sti, k.w->emitImmInt(3, false), q, 0, c.storeSet); break;
            case kCall: k.w->emitCall(&storesAll, args); break;
            case kCallElsewhere: k.w->emitCall(&storesOne, args); break;
            case kLabel: k.w->emit0(LIR_label); break;
        }
        LirIns* loaded = k.w->emitLoad(c.load, p, 8, c.loadSet, c.qualifier);
        EXPECT_EQ(loaded == v, c.forwarded) << k.text(loaded);
        // Without forwarding, the result must be a real load and not some other remembered value.
        if (!c.forwarded) {
            EXPECT_TRUE(isLoadOpcode(loaded->opcode())) << k.text(loaded);
        }
    }
}

TEST(LirCseFilterTest, PureCallsAreReusedAndImpureCallsForgetTheirStores) {
    static const CallDescriptor pure{0x1000, callSignature(kCallInt32, {kCallInt32}, true), kAccessAll, "pure"};
    static const CallDescriptor impure{0x2000, callSignature(kCallNone, {kCallQuad}, false), kRegion1, "impure"};
    LirKit k(kCseBit);
    LirIns* p = k.param(0);
    LirIns* x = k.w->emit1(LIR_q2i, p);
    LirIns* args[1] = {x};
    LirIns* c1 = k.w->emitCall(&pure, args);
    EXPECT_EQ(k.w->emitCall(&pure, args), c1);
    LirIns* l0 = k.w->emitLoad(LIR_ldi, p, 0, kRegion0, LoadQualifier::Normal);
    LirIns* l1 = k.w->emitLoad(LIR_ldi, p, 0, kRegion1, LoadQualifier::Normal);
    LirIns* pargs[1] = {p};
    LirIns* i1 = k.w->emitCall(&impure, pargs);
    // An impure call has to be emitted each time, even with the same arguments, because its
    // effects must happen again.
    EXPECT_NE(k.w->emitCall(&impure, pargs), i1);
    // The impure call writes region 1 only. The load from region 0 is still valid, while the one
    // from region 1 at the same address has to be read again.
    EXPECT_EQ(k.w->emitLoad(LIR_ldi, p, 0, kRegion0, LoadQualifier::Normal), l0);
    EXPECT_NE(k.w->emitLoad(LIR_ldi, p, 0, kRegion1, LoadQualifier::Normal), l1);
}

TEST(LirCseFilterTest, GuardedConditionsBecomeKnownUntilALabel) {
    struct Case {
        LirOpcode guard;
        int32_t known;
    };
    // Code after a guard runs only if the guard did not exit. xt exits when the condition is true,
    // so it is 0 from there on; xf exits when it is false, so it is 1.
    for (Case c : {Case{LIR_xt, 0}, Case{LIR_xf, 1}}) {
        LirKit k(kCseBit);
        LirIns* a = k.w->emit1(LIR_q2i, k.param(0));
        LirIns* b = k.w->emit1(LIR_q2i, k.param(1));
        LirIns* cond = k.w->emit2(LIR_lti, a, b);
        LirIns* g = k.w->emitGuard(c.guard, cond, nullptr);
        EXPECT_EQ(k.w->emitGuard(c.guard, cond, nullptr), g);
        LirIns* again = k.w->emit2(LIR_lti, a, b);
        ASSERT_TRUE(again->isop(LIR_immi));
        EXPECT_EQ(again->immI(), c.known);
        // Control can reach a label by a path that did not pass the guard, so the condition is
        // unknown again and the comparison has to be emitted.
        k.w->emit0(LIR_label);
        EXPECT_TRUE(k.w->emit2(LIR_lti, a, b)->isop(LIR_lti));
    }
}

TEST(LirCseFilterTest, NothingNewIsRecordedWhileSuspended) {
    LirKit k(kCseBit);
    k.cse->suspendDepth = 1;
    LirIns* first = k.w->emitImmInt(7, false);
    k.cse->suspendDepth = 0;
    LirIns* second = k.w->emitImmInt(7, false);
    // The first 7 was written but not recorded, so the second request creates a new instruction,
    // and that one is found from then on.
    EXPECT_NE(first, second);
    EXPECT_EQ(k.w->emitImmInt(7, false), second);
    // Lookups still hit while suspended.
    k.cse->suspendDepth = 1;
    EXPECT_EQ(k.w->emitImmInt(7, false), second);
}

TEST(LirCseFilterTest, TablesGrowAtThreeQuartersAndKeepTheirEntries) {
    LirKit k(kCseBit, false);
    LirIns* p = k.param(0);
    std::vector<LirIns*> made;
    // Each conversion gets its own sum as operand, which makes 191 distinct one-operand entries.
    // That is one short of 192, three quarters of 256, so the table keeps its size until the next
    // entry doubles it.
    for (int i = 0; i < 191; ++i) made.push_back(k.w->emit1(LIR_q2i, k.w->emit2(LIR_addq, p, k.w->emitImmQuad(i, false))));
    EXPECT_EQ(k.cse->valueCapacity(LirCseFilter::kOp1), 256u);
    made.push_back(k.w->emit1(LIR_q2i, k.w->emit2(LIR_addq, p, k.w->emitImmQuad(191, false))));
    EXPECT_EQ(k.cse->valueCount(LirCseFilter::kOp1), 192u);
    EXPECT_EQ(k.cse->valueCapacity(LirCseFilter::kOp1), 512u);
    // Rebuilding a chain finds the old conversion only if its constant and its sum are found
    // first, as operands are compared by pointer. The loop therefore checks the tables for those
    // as well.
    for (int i = 0; i < 192; ++i)
        EXPECT_EQ(k.w->emit1(LIR_q2i, k.w->emit2(LIR_addq, p, k.w->emitImmQuad(i, false))), made[size_t(i)]);
}

}  // namespace
}  // namespace corvex
