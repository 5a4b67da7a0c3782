#include "vm/exec/OpcodeInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace corvex {
namespace {

struct Row {
    int code;
    int operandCount;
    int canThrow;
    int stackEffect;
    const char* name;
};

// Representatives of each rule: refused codes, the operand-count groups, the codes that
// cannot throw and the stack-effect groups.
const Row kRows[] = {
    // refused in input code
    {0x00, -1, 0, 0, "0x00"},
    {0x0A, -1, 0, 0, "DISABLED_lf32x4"},
    {0x0B, -1, 0, 0, "DISABLED_sf32x4"},
    {0x22, -1, 0, 0, "DISABLED_pushfloat"},
    {0x54, -1, 0, 0, "DISABLED_pushfloat4"},
    {0x79, -1, 0, 0, "DISABLED_convert_f"},
    {0x7A, -1, 0, 0, "DISABLED_unplus"},
    {0x7B, -1, 0, 0, "DISABLED_convert_f4"},
    // refused, yet marked as throwing
    {0x33, -1, 1, 0, "lix8"},
    {0x34, -1, 1, 0, "lix16"},
    {0x4B, -1, 1, 0, "callsuperid"},
    {0x4D, -1, 1, 0, "callinterface"},
    {0x5B, -1, 1, 1, "findpropglobalstrict"},
    {0x5C, -1, 1, 1, "findpropglobal"},
    {0xF4, -1, 1, 0, "restargc"},
    {0xF5, -1, 1, 0, "restarg"},
    // two operands
    {0x1B, 2, 0, -1, "lookupswitch"},
    {0x32, 2, 1, 1, "hasnext2"},
    {0x43, 2, 1, 0, "callmethod"},
    {0x44, 2, 1, 0, "callstatic"},
    {0x45, 2, 1, 0, "callsuper"},
    {0x46, 2, 1, 0, "callproperty"},
    {0x4A, 2, 1, 0, "constructprop"},
    {0x4C, 2, 1, 0, "callproplex"},
    {0x4E, 2, 1, -1, "callsupervoid"},
    {0x4F, 2, 1, -1, "callpropvoid"},
    // four
    {0xEF, 4, 1, 0, "debug"},
    // one: the branches
    {0x0C, 1, 1, -2, "ifnlt"},
    {0x0F, 1, 1, -2, "ifnge"},
    {0x10, 1, 0, 0, "jump"},
    {0x11, 1, 0, -1, "iftrue"},
    {0x12, 1, 0, -1, "iffalse"},
    {0x13, 1, 1, -2, "ifeq"},
    {0x18, 1, 1, -2, "ifge"},
    {0x19, 1, 0, -2, "ifstricteq"},
    {0x1A, 1, 0, -2, "ifstrictne"},
    // one: the rest
    {0x04, 1, 1, 0, "getsuper"},
    {0x05, 1, 1, -2, "setsuper"},
    {0x06, 1, 1, 0, "dxns"},
    {0x08, 1, 0, 0, "kill"},
    {0x24, 1, 0, 1, "pushbyte"},
    {0x25, 1, 0, 1, "pushshort"},
    {0x2C, 1, 0, 1, "pushstring"},
    {0x2F, 1, 0, 1, "pushdouble"},
    {0x31, 1, 0, 1, "pushnamespace"},
    {0x40, 1, 1, 1, "newfunction"},
    {0x41, 1, 1, -1, "call"},
    {0x42, 1, 1, 0, "construct"},
    {0x49, 1, 1, -1, "constructsuper"},
    {0x53, 1, 1, 0, "applytype"},
    {0x55, 1, 1, 1, "newobject"},
    {0x58, 1, 1, 0, "newclass"},
    {0x59, 1, 1, 0, "getdescendants"},
    {0x5A, 1, 1, 1, "newcatch"},
    {0x5D, 1, 1, 1, "findpropstrict"},
    {0x60, 1, 1, 1, "getlex"},
    {0x61, 1, 1, -2, "setproperty"},
    {0x62, 1, 0, 1, "getlocal"},
    {0x63, 1, 0, -1, "setlocal"},
    {0x65, 1, 0, 1, "getscopeobject"},
    {0x66, 1, 1, 0, "getproperty"},
    {0x67, 1, 0, 1, "getouterscope"},
    {0x68, 1, 1, -2, "initproperty"},
    {0x6A, 1, 1, 0, "deleteproperty"},
    {0x6C, 1, 1, 0, "getslot"},
    {0x6D, 1, 1, -2, "setslot"},
    {0x6E, 1, 0, 1, "getglobalslot"},
    {0x6F, 1, 1, -1, "setglobalslot"},
    {0x80, 1, 1, 0, "coerce"},
    {0x86, 1, 1, 0, "astype"},
    {0x92, 1, 1, 0, "inclocal"},
    {0xB2, 1, 1, 0, "istype"},
    {0xC3, 1, 1, 0, "declocal_i"},
    {0xF0, 1, 1, 0, "debugline"},
    {0xF1, 1, 1, 0, "debugfile"},
    {0xF2, 1, 0, 0, "bkptline"},
    // none
    {0x01, 0, 0, 0, "bkpt"},
    {0x03, 0, 1, -1, "throw"},
    {0x07, 0, 1, -1, "dxnslate"},
    {0x09, 0, 0, 0, "label"},
    {0x1C, 0, 1, -1, "pushwith"},
    {0x1D, 0, 0, 0, "popscope"},
    {0x1E, 0, 1, -1, "nextname"},
    {0x1F, 0, 1, -1, "hasnext"},
    {0x20, 0, 0, 1, "pushnull"},
    {0x23, 0, 1, -1, "nextvalue"},
    {0x28, 0, 0, 1, "pushnan"},
    {0x29, 0, 0, -1, "pop"},
    {0x2A, 0, 0, 1, "dup"},
    {0x2B, 0, 0, 0, "swap"},
    {0x30, 0, 1, -1, "pushscope"},
    {0x35, 0, 1, 0, "li8"},
    {0x39, 0, 1, 0, "lf64"},
    {0x3A, 0, 1, -2, "si8"},
    {0x3E, 0, 1, -2, "sf64"},
    {0x47, 0, 0, 0, "returnvoid"},
    {0x48, 0, 1, -1, "returnvalue"},
    {0x50, 0, 1, 0, "sxi1"},
    {0x57, 0, 1, 1, "newactivation"},
    {0x64, 0, 0, 1, "getglobalscope"},
    {0x70, 0, 1, 0, "convert_s"},
    {0x78, 0, 1, 0, "checkfilter"},
    {0x82, 0, 1, 0, "coerce_a"},
    {0x87, 0, 1, -1, "astypelate"},
    {0x89, 0, 1, 0, "coerce_o"},
    {0x95, 0, 0, 0, "typeof"},
    {0x96, 0, 0, 0, "not"},
    {0x97, 0, 1, 0, "bitnot"},
    {0xA0, 0, 1, -1, "add"},
    {0xA7, 0, 1, -1, "urshift"},
    {0xB1, 0, 1, -1, "instanceof"},
    {0xB3, 0, 1, -1, "istypelate"},
    {0xB4, 0, 1, -1, "in"},
    {0xC0, 0, 1, 0, "increment_i"},
    {0xC4, 0, 1, 0, "negate_i"},
    {0xC5, 0, 1, -1, "add_i"},
    {0xC7, 0, 1, -1, "multiply_i"},
    {0xD0, 0, 0, 1, "getlocal0"},
    {0xD3, 0, 0, 1, "getlocal3"},
    {0xD4, 0, 0, -1, "setlocal0"},
    {0xD7, 0, 0, -1, "setlocal3"},
    {0xF3, 0, 0, 0, "timestamp"},
};

TEST(OpcodeInfoTest, RepresentativeEntries) {
    for (const Row& r : kRows) {
        const OpcodeInfo& info = opcodeInfo[r.code];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(info.operandCount, r.operandCount);
        EXPECT_EQ(info.canThrow, r.canThrow);
        EXPECT_EQ(info.stackEffect, r.stackEffect);
        EXPECT_STREQ(info.name, r.name);
    }
}

bool unassigned(int code) {
    struct Range {
        int first, last;
    };
    static const Range kFree[] = {{0x00, 0x00}, {0x3F, 0x3F}, {0x69, 0x69}, {0x6B, 0x6B},
                                  {0x7C, 0x7F}, {0x8A, 0x8F}, {0x98, 0x9F}, {0xB5, 0xBF},
                                  {0xC8, 0xCF}, {0xD8, 0xEE}, {0xF6, 0xFF}};
    for (const Range& r : kFree)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

TEST(OpcodeInfoTest, UnassignedCodesAreRefusedAndNamedByValue) {
    std::set<std::string> names;
    int refused = 0;
    for (int code = 0; code < 256; code++) {
        const OpcodeInfo& info = opcodeInfo[code];
        ASSERT_NE(info.name, nullptr) << code;
        EXPECT_TRUE(names.insert(info.name).second) << "duplicate name " << info.name;
        if (info.operandCount < 0) refused++;
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02X", code);
        if (unassigned(code)) {
            EXPECT_EQ(info.operandCount, -1) << hex;
            EXPECT_EQ(info.canThrow, 0) << hex;
            EXPECT_EQ(info.stackEffect, 0) << hex;
            EXPECT_STREQ(info.name, hex);
        } else {
            EXPECT_STRNE(info.name, hex);
            EXPECT_TRUE(info.operandCount >= -1 && info.operandCount <= 4) << hex;
        }
    }
    // 167 codes are accepted: 182 assigned, less the 7 float codes and 8 refused ones.
    EXPECT_EQ(refused, 256 - 167);
}

TEST(OpcodeInfoTest, EnumeratorsMatchTheTable) {
    EXPECT_STREQ(opcodeInfo[OP_pushbyte].name, "pushbyte");
    EXPECT_STREQ(opcodeInfo[OP_lookupswitch].name, "lookupswitch");
    EXPECT_STREQ(opcodeInfo[OP_debugfile].name, "debugfile");
    EXPECT_STREQ(opcodeInfo[OP_setlocal3].name, "setlocal3");
    EXPECT_STREQ(opcodeInfo[OP_restarg].name, "restarg");
    EXPECT_TRUE(isBranchOpcode(OP_ifnlt) && isBranchOpcode(OP_jump) && isBranchOpcode(OP_lookupswitch));
    EXPECT_FALSE(isBranchOpcode(OP_pushwith) || isBranchOpcode(OP_label));
}

}  // namespace
}  // namespace corvex
