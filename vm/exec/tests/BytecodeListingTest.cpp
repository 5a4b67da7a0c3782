/*
 * Feeds hand-written byte sequences to the operand decoder and the instruction printer and
 * compares exact values and text. The decoding tests hold their bytes in a Code block and go
 * through the free decode function, with or without an end pointer. The listing tests turn one
 * instruction, or a whole body walked with the bounded readOperands, into a string. A derived
 * fixture first parses a small constant pool, so that operand indexes print as the constants they
 * name; those tests depend on the order in which the pool is filled.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {
namespace {

// Code in a heap block of exactly its size, so a read past its end is caught.
struct Code {
    // The bytes are copied out because a vector may own more capacity than its size, which would
    // hide a read just past the end. Pointers from begin and end hold while the Code lives.
    explicit Code(std::vector<uint8_t> bytes) : size(bytes.size()), data(new uint8_t[bytes.size()]) {
        memcpy(data.get(), bytes.data(), size);
    }
    const uint8_t* begin() const { return data.get(); }
    const uint8_t* end() const { return data.get() + size; }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// The fields start at odd values so that a test can see which operands an instruction left alone:
// after a jump imm30 must still be 0xDEAD. The exception is imm8, which receives the byte after
// the opcode even when that byte is no operand.
struct Decoded {
    uint32_t imm30 = 0xDEAD;
    int32_t imm24 = 0xBEEF;
    uint32_t imm30b = 0xCAFE;
    int32_t imm8 = -99;
    size_t length = 0;
};

Decoded decode(const Code& code, bool bounded) {
    Decoded d;
    const uint8_t* pc = code.begin();
    if (bounded)
        AvmCore::readOperands(&pc, code.end(), &d.imm30, &d.imm24, &d.imm30b, &d.imm8);
    else
        AvmCore::readOperands(&pc, &d.imm30, &d.imm24, &d.imm30b, &d.imm8);
    d.length = size_t(pc - code.begin());
    return d;
}

TEST(ReadOperandsTest, OperandLayouts) {
    // Both overloads must agree on complete instructions. The unbounded one knows no end, so the
    // cases without operands carry a spare byte for imm8 to pick up.
    for (bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded" : "unbounded");
        // pushbyte: the byte is the operand, as unsigned; imm30 untouched.
        Decoded d = decode(Code({OP_pushbyte, 0xFF}), bounded);
        EXPECT_EQ(d.imm8, 255);
        EXPECT_EQ(d.imm30, 0xDEADu);
        EXPECT_EQ(d.length, 2u);
        // A branch offset, sign-extended from bit 23.
        d = decode(Code({OP_jump, 0xFE, 0xFF, 0xFF}), bounded);
        // The bytes are little-endian: FE FF FF is 0xFFFFFE, and with bit 23 set the value is
        // 0xFFFFFE - 0x1000000 = -2.
        EXPECT_EQ(d.imm24, -2);
        EXPECT_EQ(d.imm30, 0xDEADu);
        EXPECT_EQ(d.imm8, 0xFE);
        EXPECT_EQ(d.length, 4u);
        d = decode(Code({OP_iftrue, 0x00, 0x00, 0x80}), bounded);
        EXPECT_EQ(d.imm24, -8388608);
        // Five-byte u30: the fifth byte lands at bit 28, so 0x0F fills bits 28-31.
        d = decode(Code({OP_getlocal, 0x80, 0x80, 0x80, 0x80, 0x0F}), bounded);
        EXPECT_EQ(d.imm30, 0xF0000000u);
        EXPECT_EQ(d.length, 6u);
        // The fifth byte ends the number even with its top bit set; bits past 31 are lost.
        d = decode(Code({OP_getlocal, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, OP_nop}), bounded);
        EXPECT_EQ(d.imm30, 0xFFFFFFFFu);
        EXPECT_EQ(d.length, 6u);
        // Two u30s.
        d = decode(Code({OP_callproperty, 0xAC, 0x02, 0x03}), bounded);
        // Seven bits come from each byte, low group first: 0x2C + (0x02 << 7) = 44 + 256 = 300.
        EXPECT_EQ(d.imm30, 300u);
        EXPECT_EQ(d.imm30b, 3u);
        EXPECT_EQ(d.length, 4u);
        d = decode(Code({OP_hasnext2, 0x05, 0x06}), bounded);
        EXPECT_EQ(d.imm30, 5u);
        EXPECT_EQ(d.imm30b, 6u);
        // debug: type byte, name index, register byte, one more u30 skipped.
        d = decode(Code({OP_debug, 0x01, 0x85, 0x01, 0x03, 0x80, 0x01}), bounded);
        EXPECT_EQ(d.imm8, 1);
        // 0x85 0x01 is 5 + (1 << 7) = 133. The skipped u30, 0x80 0x01, still counts in the length:
        // 1 + 1 + 2 + 1 + 2 = 7.
        EXPECT_EQ(d.imm30, 133u);
        EXPECT_EQ(d.imm30b, 3u);
        EXPECT_EQ(d.length, 7u);
        // lookupswitch: only the default offset; the case table is the caller's.
        d = decode(Code({OP_lookupswitch, 0x10, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0}), bounded);
        EXPECT_EQ(d.imm24, 16);
        EXPECT_EQ(d.imm30b, 0xCAFEu);
        // The cursor stops on the case count, which is where ListingTest::list goes on reading.
        EXPECT_EQ(d.length, 4u);
        // No operands, and a refused code: the next byte still reaches imm8.
        d = decode(Code({OP_add, 0x42}), bounded);
        EXPECT_EQ(d.length, 1u);
        EXPECT_EQ(d.imm8, 0x42);
        d = decode(Code({0xFF, 0x07}), bounded);
        EXPECT_EQ(d.length, 1u);
        EXPECT_EQ(d.imm8, 7);
        EXPECT_EQ(d.imm30, 0xDEADu);
    }
}

TEST(ReadOperandsTest, BoundedReadStopsAtTheEnd) {
    // Each instruction is cut short; nothing past the block is read and the cursor
    // ends past the end, which is how the caller sees the cut.
    const std::vector<std::vector<uint8_t>> cut = {
        {OP_jump, 0xFE},
        {OP_getlocal, 0x80, 0x80},
        {OP_callproperty, 0x01},
        {OP_debug, 0x01, 0x02, 0x03},
        {OP_pushbyte},
        {OP_lookupswitch, 0x01, 0x00},
    };
    // For {OP_jump, 0xFE} the size is 2, so the length must be at least 3; a length equal to the
    // size would look like a complete instruction.
    for (const auto& bytes : cut) {
        Code code(bytes);
        Decoded d = decode(code, true);
        EXPECT_GT(d.length, code.size) << opcodeInfo[bytes[0]].name;
    }
    Decoded d = decode(Code({OP_getlocal, 0x85}), true);  // continuation bit, then the end
    // The seven bits already read are kept and the missing byte adds nothing: 0x85 & 0x7F = 5. The
    // cursor still steps over it, giving 3 for a block of 2.
    EXPECT_EQ(d.imm30, 5u);
    EXPECT_EQ(d.length, 3u);
    d = decode(Code({OP_returnvoid}), true);  // the byte after the opcode is past the end
    // The missing byte reads as 0 and replaces the initial -99. The length equals the size, so an
    // instruction without operands at the very end does not count as cut.
    EXPECT_EQ(d.imm8, 0);
    EXPECT_EQ(d.length, 1u);
}

TEST(ReadOperandsTest, BranchOffsets) {
    const uint8_t bytes[][3] = {{0x01, 0x00, 0xFF}, {0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x80}};
    EXPECT_EQ(readS24(bytes[0]), -65535);
    EXPECT_EQ(readS24(bytes[1]), 8388607);
    EXPECT_EQ(readS24(bytes[2]), -8388608);
}

class ListingTest : public VMTest {
protected:
    // The offset is passed apart from the code, so an instruction can be printed as if it stood
    // anywhere in a body. The text is copied into a std::string before the local builder is
    // destroyed.
    std::string print(const Code& code, int32_t offset = 0, PoolObject* pool = nullptr) {
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        core->printInstruction(w, code.begin(), code.end(), code.begin()[0], offset, pool);
        return sb.c_str();
    }
    // Lists a whole body the way the verbose traces walk it, one line per instruction.
    std::string list(const Code& code, PoolObject* pool = nullptr) {
        StringBuilder sb(gc.get());
        TextWriter w(core);
        w.setSink(&sb);
        const uint8_t* pc = code.begin();
        while (pc < code.end()) {
            int32_t offset = int32_t(pc - code.begin());
            const uint8_t* next = pc;
            uint32_t imm30 = 0, imm30b = 0;
            int32_t imm24 = 0, imm8 = 0;
            AvmCore::readOperands(&next, code.end(), &imm30, &imm24, &imm30b, &imm8);
            if (*pc == OP_lookupswitch) {
                // The count is the highest case index, so count + 1 offsets of three bytes follow
                // it. With count 0 the whole switch takes 1 + 3 + 1 + 3 = 8 bytes.
                uint32_t cases = readU32(next);
                next += 3 * (size_t(cases) + 1);
            }
            w.writeInt(offset).write(": ");
            core->printInstruction(w, pc, code.end(), *pc, offset, pool);
            w.writeChar('\n');
            // A cut instruction leaves the cursor past the end. It has been printed by now, so it
            // is the last line of the listing.
            if (next > code.end()) break;
            pc = next;
        }
        return sb.c_str();
    }
    // Inside the fixtures this name hides the free decode above. The caller has to keep the
    // returned pool reachable for the collector, as PoolRoot does.
    PoolObject* decode(const std::vector<uint8_t>& bytes) {
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        return AbcParser::decodeAbc(core, code, nullptr, nullptr, nullptr, 0);
    }
};

TEST_F(ListingTest, OpcodeOnlyForms) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t offset;
        const char* text;
    };
    // Branch targets print as absolute positions, counted from the end of the four-byte
    // instruction: 10 + 4 - 2 = 12 for the jump, 100 + 4 - 16 = 88 for ifstrictne. For pushbyte
    // the printer shows the byte signed, although readOperands delivers it unsigned, so 0xFF
    // prints as -1.
    const Case cases[] = {
        {{OP_jump, 0xFE, 0xFF, 0xFF}, 10, "jump 12"},
        {{OP_iftrue, 0x05, 0x00, 0x00}, 0, "iftrue 9"},
        {{OP_ifstrictne, 0xF0, 0xFF, 0xFF}, 100, "ifstrictne 88"},
        {{OP_pushbyte, 0xFF}, 0, "pushbyte -1"},
        {{OP_pushbyte, 0x7F}, 0, "pushbyte 127"},
        {{OP_pushshort, 0xFF, 0xFF, 0x03}, 0, "pushshort 65535"},
        {{OP_getlocal, 0x05}, 0, "getlocal 5"},
        {{OP_getlocal, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, "getlocal -1"},  // printed signed
        {{OP_hasnext2, 0x01, 0x02}, 0, "hasnext2 1 2"},
        {{OP_callmethod, 0x07, 0x02}, 0, "callmethod 7 2"},
        {{OP_debug, 0x01, 0x05, 0x02, 0x00}, 0, "debug"},
        {{OP_add}, 0, "add"},
        {{0xFF}, 0, "0xFF"},
        {{0x0A}, 0, "DISABLED_lf32x4"},
        {{OP_restarg, 0x01}, 0, "restarg"},
        // Offsets relative to the switch itself.
        {{OP_lookupswitch, 0xEC, 0xFF, 0xFF, 0x01, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00}, 20,
         "lookupswitch default:0 maxcase:1 24 28"},
        // A case table that runs past the end of the code.
        {{OP_lookupswitch, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, 0x0C}, 0,
         "lookupswitch default:0 maxcase:2 4 8 invalid"},
        {{OP_lookupswitch, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 0x00, 0x00}, 0,
         "lookupswitch default:0 maxcase:134217727 1 invalid"},
        // Cut instructions say so rather than reading past the code.
        {{OP_lookupswitch, 0x00, 0x00}, 0, "lookupswitch invalid"},
        {{OP_lookupswitch, 0x00, 0x00, 0x00}, 0, "lookupswitch invalid"},
        {{OP_jump, 0xFE}, 0, "jump invalid"},
        {{OP_pushbyte}, 0, "pushbyte invalid"},
        {{OP_callmethod, 0x07}, 0, "callmethod invalid"},
        {{OP_getlocal, 0x80}, 0, "getlocal invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(print(Code(c.bytes), c.offset), c.text);
}

TEST_F(ListingTest, ListsABody) {
    // A wrong length for one instruction would shift the lines after it. The forward jump goes to
    // 5 + 4 + 2 = 11, the backward branch to 12 + 4 - 5 = 11, and the switch counts from its own
    // start: 17 + 3 = 20 and 17 - 3 = 14. Neither 20 nor 14 begins an instruction; targets are
    // printed without a check for that.
    Code body({
        OP_getlocal0,                      // 0
        OP_pushscope,                      // 1
        OP_pushbyte, 0x07,                 // 2
        OP_setlocal1,                      // 4
        OP_jump, 0x02, 0x00, 0x00,         // 5 -> 11
        OP_label,                          // 9
        OP_nop,                            // 10
        OP_getlocal1,                      // 11
        OP_iftrue, 0xFB, 0xFF, 0xFF,       // 12 -> 11
        OP_getlocal1,                      // 16
        OP_lookupswitch, 0x03, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF,  // 17: default 20, case 14
        OP_returnvoid,                     // 25
        OP_kill, 0x01,                     // 26
        OP_callmethod, 0x02                // 28, cut short
    });
    EXPECT_EQ(list(body),
              "0: getlocal0\n"
              "1: pushscope\n"
              "2: pushbyte 7\n"
              "4: setlocal1\n"
              "5: jump 11\n"
              "9: label\n"
              "10: nop\n"
              "11: getlocal1\n"
              "12: iftrue 11\n"
              "16: getlocal1\n"
              "17: lookupswitch default:20 maxcase:0 14\n"
              "25: returnvoid\n"
              "26: kill 1\n"
              "28: callmethod invalid\n");
}

// Keeps the test's pool alive whatever the collector does meanwhile.
class PoolRoot : public GCRoot {
public:
    explicit PoolRoot(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(pool);
        return false;
    }
    PoolObject* pool = nullptr;
};

// A pool with one constant of each kind and one class; every index is 1 unless noted.
class PoolListingTest : public ListingTest {
protected:
    // The root was made on the fixture's collector, so it is released before the base class tears
    // down.
    void TearDown() override {
        root.reset();
        ListingTest::TearDown();
    }
    void SetUp() override {
        ListingTest::SetUp();
        root.reset(new PoolRoot(gc.get()));
        test::AbcWriter a;
        a.addInt(-42);
        a.addUint(4000000000u);
        a.addDouble(2.5);
        // Strings are numbered from 1 in the order they are added, so "kestrel.geom" is 2, the
        // index the debugfile case uses. The tests write such indexes as literal bytes, so a
        // string added earlier would break them.
        uint32_t text = a.addString("hello");
        uint32_t uri = a.addString("kestrel.geom");
        uint32_t point = a.addString("Point");
        uint32_t run = a.addString("run");
        uint32_t pkg = a.addNamespace(CONSTANT_PackageNamespace, uri);
        EXPECT_EQ(text, 1u);
        EXPECT_EQ(pkg, 1u);
        EXPECT_EQ(a.qname(pkg, point), 1u);
        test::AbcWriter::Method named;
        named.name = run;
        a.addMethod(named);
        // Methods count from 0, unlike the constants: index 0 is run, and index 1 has no name and
        // prints as MethodInfo-1.
        a.addMethod(test::AbcWriter::Method());
        pool = decode(a.finish());
        root->pool = pool;
        // The block declares no class, so these traits are made by hand and become class index 0
        // for newclass. The $ is part of the name given here.
        Traits* klass = Traits::newTraits(core, pool, nullptr, Traits::kPlainObjectSize, 0, nullptr, TRAITSTYPE_CLASS);
        klass->setName(core->internStringLatin1("Point$"), pool->namespaces.get(pkg));
        pool->classes.add(klass);
    }
    std::unique_ptr<PoolRoot> root;
    PoolObject* pool = nullptr;
};

TEST_F(PoolListingTest, ConstantsAndNames) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Constant index 0 is refused, so where a kind has a single entry, 0 and 2 lie on either side
    // of the valid range; method and class indexes start at 0. Texts are matched exactly, down to
    // the underscore in invalid_index for doubles. In the last row the low bits of 0x81 would give
    // index 1, a real string, but its continuation bit asks for a byte that is not there.
    const Case cases[] = {
        {{OP_pushstring, 1}, "pushstring \"hello\""},
        {{OP_debugfile, 2}, "debugfile \"kestrel.geom\""},
        {{OP_pushstring, 0}, "pushstring invalid string index=0"},
        {{OP_debugfile, 5}, "debugfile invalid string index=5"},
        {{OP_pushint, 1}, "pushint -42"},
        {{OP_pushint, 0}, "pushint invalid index=0"},
        {{OP_pushint, 2}, "pushint invalid index=2"},
        {{OP_pushuint, 1}, "pushuint 4000000000"},
        {{OP_pushuint, 2}, "pushuint invalid index=2"},
        {{OP_pushdouble, 1}, "pushdouble 2.5"},
        {{OP_pushdouble, 0}, "pushdouble invalid_index=0"},
        {{OP_pushnamespace, 1}, "pushnamespace kestrel.geom"},
        {{OP_pushnamespace, 0}, "pushnamespace invalid index=0"},
        {{OP_getproperty, 1}, "getproperty kestrel.geom::Point"},
        {{OP_coerce, 1}, "coerce kestrel.geom::Point"},
        {{OP_getproperty, 0}, "getproperty invalid multiname index 0"},
        {{OP_setproperty, 2}, "setproperty invalid multiname index 2"},
        {{OP_callproperty, 1, 3}, "callproperty kestrel.geom::Point 3"},
        {{OP_callpropvoid, 7, 0}, "callpropvoid invalid multiname index 7 0"},
        {{OP_newfunction, 0}, "newfunction method_id=0 run"},
        {{OP_newfunction, 1}, "newfunction method_id=1 MethodInfo-1"},
        {{OP_newfunction, 2}, "newfunction invalid method_id=2"},
        {{OP_callstatic, 0, 2}, "callstatic method_id=0 argc=2 run"},
        {{OP_callstatic, 9, 1}, "callstatic invalid method_id=9 argc=1"},
        {{OP_newclass, 0}, "newclass kestrel.geom::Point$"},
        {{OP_newclass, 1}, ""},  // no such class: nothing at all
        {{OP_newclass, 0x81}, "newclass invalid"},
        // Opcodes that name nothing in the pool print as without one.
        {{OP_pushbyte, 0x80}, "pushbyte -128"},
        {{OP_getlocal, 3}, "getlocal 3"},
        {{OP_callmethod, 4, 1}, "callmethod 4 1"},
        // A cut operand is never looked up.
        {{OP_pushstring, 0x81}, "pushstring invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(print(Code(c.bytes), 0, pool), c.text);
    // With no pool at hand the indexes themselves are printed.
    EXPECT_EQ(print(Code({OP_pushstring, 1})), "pushstring 1");
    EXPECT_EQ(print(Code({OP_callproperty, 1, 3})), "callproperty 1 3");
    // With the pool the same bytes printed an empty string, since it holds no class 1.
    EXPECT_EQ(print(Code({OP_newclass, 1})), "newclass 1");
}

TEST_F(PoolListingTest, ListsABodyWithConstants) {
    // The index 1 names a multiname, a string or a double, depending on the opcode. The branch
    // goes to 11 + 4 + 1 = 16. The body is 17 bytes long, so the walk ends with the cursor exactly
    // at the end.
    Code body({
        OP_getlocal0,                 // 0
        OP_pushscope,                 // 1
        OP_findpropstrict, 1,         // 2
        OP_pushstring, 1,             // 4
        OP_pushdouble, 1,             // 6
        OP_callproperty, 1, 2,        // 8
        OP_iffalse, 0x01, 0x00, 0x00, // 11 -> 16
        OP_pop,                       // 15
        OP_returnvoid,                // 16
    });
    EXPECT_EQ(list(body, pool),
              "0: getlocal0\n"
              "1: pushscope\n"
              "2: findpropstrict kestrel.geom::Point\n"
              "4: pushstring \"hello\"\n"
              "6: pushdouble 2.5\n"
              "8: callproperty kestrel.geom::Point 2\n"
              "11: iffalse 16\n"
              "15: pop\n"
              "16: returnvoid\n");
}

}  // namespace
}  // namespace corvex
