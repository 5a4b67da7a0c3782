/*
 * Checks the lowest layer of the JIT's instruction representation: the opcode table, packed call
 * signatures and the helper table, the chunked buffer that instructions are written into, and two
 * operations built on the writer. The buffer tests emit through the kit's writer and then inspect
 * the returned instruction pointers, or walk back from the newest one with readAll, because a
 * buffer is read in the reverse of its writing order. Argument order matters throughout the call
 * tests: callSignature and the arrays given to emitCall start with the last argument, while
 * routineCall takes its codes in call order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/RoutineCall.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::LirKit;

using testing::readAll;

TEST(LirOpcodeTest, TableMatchesTheInstructionFormat) {
    struct Case {
        LirOpcode op;
        uint8_t size;
        LirType result;
        LirOperandKind kind;
    };
    // A sample of the opcode table with one or two rows per operand layout. The sizes are in
    // bytes, and the placeholder opcodes have size 1, which is no multiple of the 8-byte words
    // that real instructions are built from.
    const Case cases[] = {
        {LIR_start, 0, LirType::Void, LirOperandKind::Op0},
        {LIR_skip, 16, LirType::Void, LirOperandKind::Skip},
        {LIR___parami, 1, LirType::Void, LirOperandKind::Placeholder},
        {LIR_ldf4, 24, LirType::Float4, LirOperandKind::Load},
        {LIR_stf4, 32, LirType::Void, LirOperandKind::Store},
        {LIR_callq, 24, LirType::Int64, LirOperandKind::Call},
        {LIR_jtbl, 32, LirType::Void, LirOperandKind::JumpTable},
        {LIR_immf4, 24, LirType::Float4, LirOperandKind::Imm128},
        {LIR_eqf4, 24, LirType::Int32, LirOperandKind::Op2},
        {LIR_ffff2f4, 40, LirType::Float4, LirOperandKind::Op4},
        {LIR_swzf4, 24, LirType::Float4, LirOperandKind::Swizzle},
        {LIR_subjovq, 32, LirType::Int64, LirOperandKind::Op3},
        {LIR___hcalli, 1, LirType::Void, LirOperandKind::Placeholder},
        {LIR_specmask, 24, LirType::Int32, LirOperandKind::Op2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        EXPECT_EQ(lirSize(c.op), c.size);
        EXPECT_EQ(lirResultType(c.op), c.result);
        EXPECT_EQ(lirOperandKind(c.op), c.kind);
    }
    // These pin the numeric values of the opcodes. Adding or removing an opcode ahead of one of
    // them shifts its number and fails here, even when the table itself stays consistent.
    EXPECT_EQ(int(LIR_specmask), 199);
    EXPECT_EQ(int(LIR_eqi), 63);
    EXPECT_EQ(int(LIR_immi), 57);
    EXPECT_STREQ(lirName(LIR_std), "std");
    for (LirOpcode p : {LIR___parami, LIR___align_guards, LIR___align_eqi, LIR___align_eqq, LIR___align_eqd,
                        LIR___align_eqf, LIR___dlo2i, LIR___dhi2i, LIR___ii2d, LIR___hcalli})
        EXPECT_TRUE(isPlaceholderOpcode(p)) << lirName(p);
}

// Swapping operands mirrors a comparison and does not negate it: a < b becomes b > a, so lti pairs
// with gti, not with gei. Both directions are checked because flipping one bit has to be its own
// inverse.
TEST(LirOpcodeTest, OrderedComparisonsSwapByTheLowBit) {
    const std::pair<LirOpcode, LirOpcode> pairs[] = {{LIR_lti, LIR_gti}, {LIR_lei, LIR_gei}, {LIR_ltui, LIR_gtui},
                                                     {LIR_leuq, LIR_geuq}, {LIR_ltd, LIR_gtd}, {LIR_lef, LIR_gef}};
    for (auto [a, b] : pairs) {
        EXPECT_EQ(swapCompareOperands(a), b) << lirName(a);
        EXPECT_EQ(swapCompareOperands(b), a) << lirName(b);
    }
    // LIR_skip is the answer for "no counterpart". geui has a quad form, but eqq is already a quad
    // comparison and so maps to nothing; in the same way muld has an integer form and sqrtd has
    // none. Callers have to test for LIR_skip before emitting the result.
    EXPECT_EQ(cmpOpcodeIntToQuad(LIR_geui), LIR_geuq);
    EXPECT_EQ(cmpOpcodeIntToQuad(LIR_eqq), LIR_skip);
    EXPECT_EQ(arithOpcodeDoubleToInt(LIR_muld), LIR_muli);
    EXPECT_EQ(arithOpcodeDoubleToInt(LIR_sqrtd), LIR_skip);
}

// A set with one region is compacted to the index of its bit, so 4 (bit 2) gives 2, and a set with
// several regions, such as 6, collapses to one shared marker. The empty set gives 0, the same as
// region 0, so the compact form cannot tell those two apart.
TEST(LirOpcodeTest, CompactAccessSet) {
    EXPECT_EQ(compactAccessSet(0), 0);
    EXPECT_EQ(compactAccessSet(1), 0);
    EXPECT_EQ(compactAccessSet(4), 2);
    EXPECT_EQ(compactAccessSet(6), kCompactAccessMultiple);
    EXPECT_EQ(compactAccessSet(kAccessAll), kCompactAccessMultiple);
}

// Supplies an address of a suitable type to routineCall. The tests here compare descriptors and
// never call it.
void anyRoutine() noexcept {}

// Words of descriptors made from their codes in call order: the last argument sits lowest,
// the convention in bits 27-29; the fields read back whatever bit 31 holds.
TEST(LirOpcodeTest, SignatureWordsPlaceTheLastArgumentLowest) {
    using namespace jit::call_codes;
    using jit::routineCall;
    constexpr uint32_t kFast = CallDescriptor::kFastConvention;
    constexpr uint32_t kOrdinary = CallDescriptor::kOrdinaryConvention;
    struct Case {
        CallDescriptor d;
        std::vector<uint32_t> args;  // call order
        uint32_t convention;
        uint32_t word;
    };
    // Each kind takes three bits, with the result in bits 0-2 and the last argument in bits 3-5.
    // For "pd", the result Q is 3, the last argument D is 4 and the first argument Q is 3, so 3 +
    // (4 << 3) + (3 << 6) = 0xe3. The ordinary convention adds 0x18000000 and the fast one adds
    // nothing. A pure routine also sets bit 30, which is how "mod" comes to start with 0x58.
    const Case cases[] = {
        {routineCall(&anyRoutine, D, {D, D}, true, "mod"), {D, D}, kOrdinary, 0x58000124u},
        {routineCall(&anyRoutine, U, {Q, Q, I, Q}, false, "icalli"), {Q, Q, I, Q}, kOrdinary, 0x1800365au},
        {routineCall(&anyRoutine, Q, {Q, D}, false, "pd"), {Q, D}, kOrdinary, 0x180000e3u},
        {routineCall(&anyRoutine, Q, {Q, Q}, true, "stricteq", kFast), {Q, Q}, kFast, 0x400000dbu},
        {routineCall(&anyRoutine, V, {Q}, false, "takeSampleWrapper", kFast), {Q}, kFast, 0x18u},
        {routineCall(&anyRoutine, Q, {Q, Q, Q, I, Q, I, Q}, false, "findproperty"), {Q, Q, Q, I, Q, I, Q}, kOrdinary,
         0x186d965bu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d.name);
        EXPECT_EQ(c.d.signature, c.word);
        // Runs every check with the cold bit clear and then set, on a copy of the descriptor, so
        // that a field whose mask reaches into bit 31 is caught.
        for (uint32_t cold : {0u, CallDescriptor::kColdBit}) {
            CallDescriptor d = c.d;
            d.signature |= cold;
            const int n = int(c.args.size());
            EXPECT_EQ(d.argCount(), n);
            // argCode counts from the lowest argument group, so index 0 is the last argument. For
            // "pd", argCode(0) is D and argCode(1) is Q, the reverse of the call order in `args`.
            for (int i = 0; i < n; i++) EXPECT_EQ(d.argCode(n - 1 - i), c.args[size_t(i)]);
            // Eight slots are enough for the longest row, which has seven arguments. getArgTypes
            // fills them in the same last-first order as argCode.
            uint32_t types[8] = {};
            ASSERT_EQ(d.getArgTypes(types), n);
            for (int i = 0; i < n; i++) EXPECT_EQ(types[n - 1 - i], c.args[size_t(i)]);
            EXPECT_EQ(d.convention(), c.convention);
            EXPECT_EQ(d.isPure(), (c.word & CallDescriptor::kPureBit) != 0);
        }
    }
    // The count runs to the highest group in use, past a group without a kind.
    const CallDescriptor gap{0x1000, callSignature(Q, {Q, V, Q}, false), kAccessAll, "gap"};
    // V has code 0, so the middle group is empty: the groups from bit 3 upwards hold 3, 0, 3.
    // Counting until the first zero group would stop at 1 and lose the argument above the gap.
    EXPECT_EQ(gap.argCount(), 3);
    uint32_t gapTypes[8] = {};
    EXPECT_EQ(gap.getArgTypes(gapTypes), 3);
    EXPECT_EQ(gapTypes[1], uint32_t(V));
    // The LIR's builder takes the codes in array order (last argument first).
    EXPECT_EQ(callSignature(D, {D, D}, true), 0x58000124u);
    // The array {D, Q} stands for the call order Q, D, so the word equals that of the "pd" row
    // above. Leaving out the convention, as here, gives the ordinary one.
    EXPECT_EQ(callSignature(Q, {D, Q}, false), 0x180000e3u);
    EXPECT_EQ(callSignature(V, {Q}, false, kFast), 0x18u);
}

// The VM's conversions, type tests and operations that compiled code calls are listed by the
// names of the helper table, with the table's kinds (call order) and purity.
TEST(LirOpcodeTest, HelpersCarryTheTablesNamesAndKinds) {
    using namespace jit::call_codes;
    const jit::HelperTable& h = jit::helpers();
    struct Case {
        const CallDescriptor& d;
        const char* name;
        uint32_t word;
    };
    // The lists passed to callSignature run from the last argument to the first, as in the builder
    // checks above. {I, Q, Q} for "hasnext" therefore means the call order Q, Q, I, and a row
    // copied in call order fails unless its kinds read the same both ways. The omitted convention
    // also requires these helpers to use the ordinary one.
    const Case cases[] = {
        {h.numberOfAtom, "number", callSignature(D, {Q}, false)},
        {h.integerOfAtom, "integer", callSignature(I, {Q}, false)},
        {h.booleanOfAtom, "boolean", callSignature(I, {Q}, false)},
        {h.isType, "istype", callSignature(I, {Q, Q}, false)},
        {h.unboxNumber, "number_d", callSignature(D, {Q}, true)},
        {h.unboxInteger, "integer_i", callSignature(I, {Q}, true)},
        {h.coerceAtom, "coerce", callSignature(Q, {Q, Q, Q}, false)},
        {h.getIndexed, "getprop_index", callSignature(Q, {Q, Q, Q, Q}, false)},
        {h.hasNext, "hasnext", callSignature(I, {I, Q, Q}, false)},
        {h.nextName, "nextname", callSignature(Q, {I, Q, Q}, false)},
        {h.instanceOf, "instanceof", callSignature(Q, {Q, Q, Q}, false)},
        {h.isTypeLate, "istypelate", callSignature(I, {Q, Q, Q}, false)},
        {h.asType, "astype", callSignature(Q, {Q, Q}, false)},
        {h.asTypeLate, "astype_late", callSignature(Q, {Q, Q, Q}, false)},
        {h.getDescendants, "getdescendants", callSignature(Q, {Q, Q, Q}, false)},
        {h.deleteProperty, "delproperty", callSignature(Q, {Q, Q, Q}, false)},
        {h.checkFilter, "checkfilter", callSignature(V, {Q, Q}, false)},
        {h.throwValue, "throwAtom", callSignature(V, {Q, Q}, false)},
        {h.domainAccessFailed, "mop_rangeCheckFailed", callSignature(V, {Q}, false)},
        {h.modulo, "mod", callSignature(D, {D, D}, true)},
        {h.interrupt, "handleInterruptMethodEnv", callSignature(V, {Q}, false)},
        {h.stackLimitReached, "handleStackOverflowMethodEnv", callSignature(V, {Q}, false)},
        {h.takeSample, "takeSampleWrapper", callSignature(V, {Q}, false)},
        {h.findProperty, "findproperty", callSignature(Q, {Q, I, Q, I, Q, Q}, false)},
        {h.getProperty, "getprop_late", callSignature(Q, {Q, Q, Q}, false)},
        {h.setProperty, "setprop_late", callSignature(V, {Q, Q, Q, Q}, false)},
        {h.initProperty, "initprop_late", callSignature(V, {Q, Q, Q, Q}, false)},
        {h.setIndexed, "setprop_index", callSignature(V, {Q, Q, Q, Q, Q}, false)},
        {h.callProperty, "callprop_late", callSignature(Q, {I, Q, I, Q, Q}, false)},
        {h.constructProperty, "construct_late", callSignature(Q, {Q, I, Q, Q}, false)},
        {h.newArray, "newarray", callSignature(Q, {I, Q, Q}, false)},
        {h.convertToString, "string", callSignature(Q, {Q, Q}, false)},
        {h.coerceToString, "coerce_s", callSignature(Q, {Q, Q}, false)},
        {h.callValue, "op_call_atom", callSignature(Q, {Q, I, Q}, false)},
        {h.constructValue, "op_construct", callSignature(Q, {Q, I, Q}, false)},
        {h.hasProperty, "op_in", callSignature(Q, {Q, Q, Q}, false)},
        {h.typeOf, "typeof", callSignature(Q, {Q, Q}, false)},
        {h.nextValue, "nextvalue", callSignature(Q, {I, Q, Q}, false)},
        {h.hasNext2, "hasnextproto", callSignature(I, {Q, Q, Q}, false)},
        {h.escapeElement, "ToXMLString", callSignature(Q, {Q, Q}, false)},
        {h.escapeAttribute, "EscapeAttributeValue", callSignature(Q, {Q, Q}, false)},
        {h.getSuper, "getsuper", callSignature(Q, {Q, Q, Q}, false)},
        {h.setSuper, "setsuper", callSignature(V, {Q, Q, Q, Q}, false)},
        {h.callSuper, "callsuper", callSignature(Q, {Q, I, Q, Q}, false)},
        {h.applyType, "op_applytype", callSignature(Q, {Q, I, Q}, false)},
        {h.loadFloat32, "mop_lf32", callSignature(D, {Q}, false)},
        {h.storeFloat32, "mop_sf32", callSignature(V, {D, Q}, false)},
        {h.deleteIndexed, "delpropertyHelper", callSignature(Q, {Q, Q, Q, Q}, false)},
        {h.writeAtomSlot, "atomWriteBarrier", callSignature(V, {Q, Q, Q}, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.d.name, c.name);
        EXPECT_EQ(c.d.signature, c.word);
        // A pure record modifies no memory, every other any.
        EXPECT_EQ(c.d.storeSet, c.d.isPure() ? kAccessNone : kAccessAll);
    }
}

TEST(LirBufferTest, ReadingABufferWithOnlyStartReturnsStartForever) {
    LirKit k;
    LirBufferReader reader(k.startIns);
    EXPECT_TRUE(k.startIns->isop(LIR_start));
    // Reading on from the start yields the start again and not null. A loop over a reader
    // therefore has to stop when it sees LIR_start, or it never ends.
    EXPECT_EQ(reader.read(), k.startIns);
    EXPECT_EQ(reader.read(), k.startIns);
}

// Fills the first chunk with labels (8 bytes) up to `room` bytes before its end.
void fillChunkLeaving(LirKit& k, size_t room) {
    // The first chunk holds start (8 bytes) at its beginning.
    size_t used = 8;
    // Labels come in steps of 8 bytes, so `room` should be a multiple of 8; with another value the
    // loop ends with less space than asked for. The count assumes a fresh kit that holds nothing
    // but the start instruction.
    while (LirBuffer::kChunkBytes - used > room) {
        k.w->emit0(LIR_label);
        used += 8;
    }
}

TEST(LirBufferTest, AnInstructionEndingAtTheChunkLimitStartsTheNextChunkAtOnce) {
    LirKit k(0, false);
    fillChunkLeaving(k, 24);
    // insCount includes the skips that link chunks, so the differences below are one larger than
    // the number of emit calls.
    uint32_t before = k.buffer->insCount;
    LirIns* a = k.w->emitImmInt(1, false);
    LirIns* last = k.w->emit2(LIR_addi, a, a);  // exactly the 24 bytes left
    EXPECT_EQ(k.buffer->insCount, before + 3);  // immi, then addi and the new chunk's skip
    LirIns* next = k.w->emitImmInt(2, false);
    EXPECT_EQ(k.buffer->insCount, before + 4);
    // readAll leaves out the skip that joins the two chunks, so the three instructions appear next
    // to each other, newest first, although they lie in different chunks.
    std::vector<LirIns*> seen = readAll(next);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], next);
    EXPECT_EQ(seen[1], last);
    EXPECT_EQ(seen[2], a);
}

TEST(LirBufferTest, AnInstructionThatDoesNotFitMovesToANewChunk) {
    LirKit k(0, false);
    fillChunkLeaving(k, 16);
    LirIns* before = k.w->emit0(LIR_label);  // leaves 8 bytes
    LirIns* big = k.w->emit3(LIR_cmovi, before, before, before);
    std::vector<LirIns*> seen = readAll(big);
    EXPECT_EQ(seen[1], before);
    // The new chunk starts with the 16-byte skip, then the instruction.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 8, 0u);
    // Plain address arithmetic is used because readAll does not show skips. Stepping back from an
    // instruction by its own size reaches its predecessor; 32 bytes is the size that the opcode
    // table gives for LIR_subjovq, which also has three operands.
    EXPECT_TRUE(reinterpret_cast<LirIns*>(reinterpret_cast<char*>(big) - 32)->isop(LIR_skip));
}

TEST(LirBufferTest, LargeDisplacementsBecomeAnAddedConstant) {
    struct Case {
        int32_t disp;
        bool split;
        bool blind;
    };
    // A displacement is held as a signed 16-bit value, so the rows sit on both sides of each
    // limit: 32767 and -32768 are kept in the instruction, and one step further forces the split.
    const Case cases[] = {{32767, false, false}, {-32768, false, false}, {32768, true, true}, {-32769, true, true}};
    for (uint32_t config : {0u, LirBufferWriter::kBlindingBit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.disp);
            LirKit k(config, false);
            LirIns* base = k.param(0);
            LirIns* ld = k.w->emitLoad(LIR_ldi, base, c.disp, 1, LoadQualifier::Normal);
            LirIns* st = k.w->emitStore(LIR_sti, ld, base, c.disp, 2);
            for (LirIns* access : {ld, st}) {
                // Loads and stores keep their base in different operands, so each needs its own
                // accessor. Everything checked after that is the same for both.
                LirIns* b = isStoreOpcode(access->opcode()) ? access->storeBase() : access->loadBase();
                if (!c.split) {
                    EXPECT_EQ(b, base);
                    EXPECT_EQ(access->disp(), c.disp);
                    continue;
                }
                ASSERT_TRUE(b->isop(LIR_addq));
                EXPECT_EQ(b->oprnd1(), base);
                // The constant has to be sign-extended to 64 bits. With zero extension, -32769
                // would turn into 4294934527 and the address would point far above the base.
                EXPECT_EQ(int64_t(b->oprnd2()->immQ()), c.disp);
                // The writer asks for blinding of this constant, but the mark appears only when
                // the configuration has the blinding bit set.
                EXPECT_EQ(b->oprnd2()->isBlind(), c.blind && config != 0);
                // The whole offset has moved into the new base, so the access itself must use 0;
                // keeping the old displacement would count it twice.
                EXPECT_EQ(access->disp(), 0);
            }
        }
    }
}

TEST(LirBufferTest, WritersStoreTheirFields) {
    LirKit k(0, false);
    struct Alloc {
        int32_t bytes;
        int32_t words;
    };
    // Sizes are given in bytes and stored in 4-byte words, rounded up: 4 bytes still fit one word
    // and 5 need two.
    for (Alloc a : {Alloc{1, 1}, Alloc{4, 1}, Alloc{5, 2}}) EXPECT_EQ(k.w->emitAlloc(a.bytes)->allocWords(), a.words);

    LirIns* p0 = k.w->emitParam(2, 0);
    // Only a parameter of kind 1 is entered in savedParams, under its index. The ordinary
    // parameter with the same index 2 must leave that slot null.
    EXPECT_EQ(k.buffer->savedParams[2], nullptr);
    LirIns* s2 = k.w->emitParam(2, 1);
    EXPECT_EQ(k.buffer->savedParams[2], s2);
    EXPECT_EQ(p0->paramIndex(), 2);
    EXPECT_EQ(s2->paramKind(), 1);

    std::string text = "temporary";
    LirIns* c = k.w->emitComment(text.c_str());
    // Changing the string after the call shows that the instruction has its own copy of the text.
    // A stored pointer would not read "temporary" any more.
    text = "overwritten";
    EXPECT_STREQ(c->commentText(), "temporary");

    LirIns* load = k.w->emitLoad(LIR_ldq, p0, -8, 6, LoadQualifier::Volatile);
    EXPECT_EQ(load->disp(), -8);
    // Access set 6 names two regions, so only the marker for several regions survives in the
    // instruction and the exact set cannot be recovered from it.
    EXPECT_EQ(load->compactAccess(), kCompactAccessMultiple);
    EXPECT_EQ(load->loadQualifier(), LoadQualifier::Volatile);

    LirIns* tbl = k.w->emitJumpTable(p0, 3);
    EXPECT_EQ(tbl->jumpTableSize(), 3u);
    // The targets have to start as null, because the table is emitted before the labels it jumps
    // to need exist; they are filled in later.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tbl->jumpTargets()[i], nullptr);

    const float lanes[4] = {1, 2, 3, 4};
    LirIns* f4 = k.w->emitImmFloat4(lanes, false);
    EXPECT_EQ(f4->immF4Lane(0), 1.0f);
    EXPECT_EQ(f4->immF4Lane(3), 4.0f);
    EXPECT_EQ(k.w->emitSwizzle(f4, 0xE4)->swizzle(), 0xE4);
}

TEST(LirBufferTest, CallsCopyTheirArgumentsAndPickTheOpcodeFromTheResult) {
    LirKit k(0, false);
    static const CallDescriptor direct{0x1000, callSignature(kCallDouble, {kCallInt32, kCallQuad}, false), kAccessAll,
                                       "f"};
    // The signature counts the call target as an argument: the two quads are one real argument and
    // the address to call. The descriptor's own address is 0, since the routine is known only at
    // run time.
    static const CallDescriptor indirect{0, callSignature(kCallInt32, {kCallQuad, kCallQuad}, false), 0, "icalli"};
    LirIns* a = k.param(0);
    LirIns* b = k.param(1);
    LirIns* args[2] = {b, a};  // last argument first
    LirIns* call = k.w->emitCall(&direct, args);
    // Clearing the caller's array after the call proves that emitCall copied the operands, so
    // callers may use a temporary array.
    args[0] = nullptr;
    EXPECT_TRUE(call->isop(LIR_calld));
    EXPECT_EQ(call->callArg(0), a);
    EXPECT_EQ(call->callArg(1), b);
    LirIns* iargs[2] = {a, b};  // one argument a, target b stored last
    LirIns* icall = k.w->emitCall(&indirect, iargs);
    EXPECT_TRUE(icall->isop(LIR_calli));
    // The target is not reversed along with the arguments. It is last in the array and also has
    // the highest callArg index, so the real argument is still callArg(0).
    EXPECT_EQ(icall->callArg(0), a);
    EXPECT_EQ(icall->callArg(1), b);
    EXPECT_EQ(direct.argCount(), 2);
}

TEST(LirBufferTest, ConvertToSkipHidesEverythingBackToTheResumePoint) {
    LirKit k(0, false);
    LirIns* keep = k.param(0);
    LirIns* reserved = k.w->emit1(LIR_negi, keep);
    // Stays visible to the reader, because it was written after `reserved`. The skip that replaces
    // `reserved` only affects what lies between that point and `keep`.
    LirIns* hidden = k.w->emit1(LIR_noti, keep);
    LirIns* last = k.w->emit1(LIR_reti, hidden);
    convertToSkip(reserved, keep);
    std::vector<LirIns*> seen = readAll(last);
    ASSERT_EQ(seen.size(), 4u);  // reti, noti, paramq, start
    EXPECT_EQ(seen[1], hidden);
    EXPECT_EQ(seen[2], keep);
}

TEST(LirSharedOpsTest, ChooseBuildsTheConditionalValue) {
    struct Case {
        bool useCmov;
        bool compareCondition;
    };
    // Covers a conditional move and the form without one, each with a comparison and with a plain
    // integer as the condition. The chosen value must be the same in both forms.
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        for (int32_t x : {-3, 0, 5}) {
            LirKit k(0, false);
            LirIns* p = k.param(0);
            LirIns* xi = k.w->emit1(LIR_q2i, p);
            LirIns* cond = c.compareCondition ? k.w->emit2(LIR_gti, xi, k.w->emitImmInt(0, false))
                                              : k.w->emit2(LIR_andi, xi, k.w->emitImmInt(1, false));
            LirIns* r = emitChoose(k.w, cond, k.w->emitImmInt(111, false), k.w->emitImmInt(222, false), c.useCmov);
            if (c.useCmov) {
                EXPECT_TRUE(r->isop(LIR_cmovi));
            }
            testing::LirEvaluator ev({{0, uint64_t(int64_t(x))}});
            // -3 separates the two conditions: it is not greater than 0, which selects 222, but
            // its low bit is set, which selects 111. The other inputs give the same answer for
            // both, 222 for 0 and 111 for 5.
            bool holds = c.compareCondition ? x > 0 : (x & 1) != 0;
            EXPECT_EQ(int32_t(ev.eval(r)), holds ? 111 : 222) << x << " cmov " << c.useCmov;
        }
    }
}

// The test accepts a value only when its range is known from the instruction itself: a constant
// within the limits, or a comparison, which yields 0 or 1. A conditional move qualifies when both
// of its arms do, so 70000 in one arm rules it out. Its condition does not count, as the last case
// passes with `p`, which does not qualify by itself.
TEST(LirSharedOpsTest, Int16ValueTest) {
    LirKit k(0, false);
    LirIns* p = k.w->emit1(LIR_q2i, k.param(0));
    LirIns* cmp = k.w->emit2(LIR_eqi, p, p);
    EXPECT_TRUE(isInt16Value(k.w->emitImmInt(32767, false)));
    EXPECT_TRUE(isInt16Value(k.w->emitImmInt(-32768, false)));
    EXPECT_FALSE(isInt16Value(k.w->emitImmInt(32768, false)));
    EXPECT_TRUE(isInt16Value(cmp));
    EXPECT_FALSE(isInt16Value(p));
    EXPECT_FALSE(isInt16Value(k.w->emit3(LIR_cmovi, p, cmp, k.w->emitImmInt(70000, false))));
    EXPECT_TRUE(isInt16Value(k.w->emit3(LIR_cmovi, p, cmp, k.w->emitImmInt(-7, false))));
}

}  // namespace
}  // namespace corvex
