// LIR: the JIT's intermediate code. An instruction is a run of 8-byte words ending in a
// header word; it is referenced by the header's address and operand word i lies 8 * i bytes
// below it. Knows nothing of the VM.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "vm/jit/lir/LirOpcodes.h"

namespace corvex {

enum LirOpcode : uint8_t {
#define LIR_OP(name, kind, size, result, cse) LIR_##name,
    LIR_OPCODE_LIST
#undef LIR_OP
    LIR_opcodeCount
};
static_assert(LIR_opcodeCount == 200, "the LIR has 200 opcode numbers");

enum class LirType : uint32_t { Void = 0, Int32 = 1, Int64 = 2, Double = 3, Float = 4, Float4 = 5 };

enum class LirOperandKind : uint8_t {
    Op0 = 0, Op1, Swizzle, Op2, Op3, Op4, Load, Store, Skip, Call, Param, Imm32, Imm64, Imm128, JumpTable, Region,
    Placeholder
};

enum LirCseClass : uint8_t { kCseNever = 0, kCseAlways = 1, kCsePerInstruction = 255 };

// A set of memory regions (bit i = region i) that a load, store or call may touch.
using AccessSet = uint32_t;
constexpr AccessSet kAccessNone = 0;
constexpr AccessSet kAccessAll = 0xFFFFFFFFu;
// Compact form kept in loads and stores: the single member's number, or this for several.
constexpr uint8_t kCompactAccessMultiple = 99;
constexpr int kJitAccessRegions = 3;
uint8_t compactAccessSet(AccessSet set);

enum class LoadQualifier : uint8_t { Const = 0, Normal = 1, Volatile = 2 };

// Argument and result codes of a call signature (3 bits each).
enum CallTypeCode : uint32_t {
    kCallNone = 0, kCallInt32 = 1, kCallUint32 = 2, kCallQuad = 3, kCallDouble = 4, kCallFloat = 5, kCallFloat4 = 6,
    kCallQuadResult = 7
};

struct CallDescriptor {
    static constexpr uint32_t kPureBit = 1u << 30;
    // Bits 27-29: the calling convention. Both kinds pass arguments alike on x86-64; the
    // field is kept so that a word reads the same on every target.
    static constexpr int kConventionShift = 27;
    static constexpr uint32_t kConventionMask = 7u << kConventionShift;
    static constexpr uint32_t kOrdinaryConvention = 3, kFastConvention = 0;
    // A call on a path that seldom runs: the registers it clobbers are saved right before it
    // and loaded right after it, so that the values they hold need no stack copy (and no
    // store where they are made) on the paths that do not call.
    static constexpr uint32_t kColdBit = 1u << 31;
    // Addresses below this mark an indirect call whose target is the last argument element.
    static constexpr uint64_t kIndirectLimit = 256;

    uint64_t address;
    uint32_t signature;
    AccessSet storeSet;
    const char* name;

    uint32_t resultCode() const { return signature & 7; }
    uint32_t argCode(int i) const { return (signature >> (3 + 3 * i)) & 7; }
    int argCount() const;
    // The argument codes, element 0 (the call's last argument) first; returns argCount().
    int getArgTypes(uint32_t out[8]) const;
    uint32_t convention() const { return (signature & kConventionMask) >> kConventionShift; }
    bool isPure() const { return (signature & kPureBit) != 0; }
    bool isCold() const { return (signature & kColdBit) != 0; }
    bool isIndirect() const { return address < kIndirectLimit; }
    // Elements of the argument array: the arguments, plus the target for an indirect call.
    int argArrayLength() const { return argCount(); }
};

// Builds a signature word: result code, then argument codes in array order (element 0, the
// last argument of the call, in bits 3-5), the convention and the pure flag.
uint32_t callSignature(uint32_t result, std::initializer_list<uint32_t> args, bool pure,
                       uint32_t convention = CallDescriptor::kOrdinaryConvention);

struct GuardRecord;  // owned by the code generator; the LIR only stores the pointer

// Per-opcode tables.
const char* lirName(LirOpcode op);
uint8_t lirSize(LirOpcode op);
LirType lirResultType(LirOpcode op);
uint8_t lirCseClass(LirOpcode op);
LirOperandKind lirOperandKind(LirOpcode op);

inline bool isPlaceholderOpcode(LirOpcode op) { return lirOperandKind(op) == LirOperandKind::Placeholder; }
bool isCompareOpcode(LirOpcode op);
inline bool isOrderedCompare(LirOpcode op) {
    return isCompareOpcode(op) && op != LIR_eqi && op != LIR_eqq && op != LIR_eqd && op != LIR_eqf && op != LIR_eqf4;
}
inline bool isImmOpcode(LirOpcode op) { return op >= LIR_immi && op <= LIR_immf4; }
inline bool isLoadOpcode(LirOpcode op) { return op >= LIR_ldc2i && op <= LIR_ldf4; }
inline bool isStoreOpcode(LirOpcode op) { return op >= LIR_sti2c && op <= LIR_stf4; }
inline bool isCallOpcode(LirOpcode op) { return op >= LIR_callv && op <= LIR_callf4; }
inline bool isRetOpcode(LirOpcode op) { return op >= LIR_reti && op <= LIR_retf4; }
inline bool isCmovOpcode(LirOpcode op) { return op >= LIR_cmovi && op <= LIR_cmovf4; }
inline bool isGuardOpcode(LirOpcode op) { return op >= LIR_x && op <= LIR_xbarrier; }
inline bool isOverflowGuardOpcode(LirOpcode op) { return op >= LIR_addxovi && op <= LIR_mulxovi; }
inline bool isOverflowBranchOpcode(LirOpcode op) { return op >= LIR_addjovi && op <= LIR_subjovq; }
// Flips lt/gt and le/ge (operands exchanged); only for ordered comparisons.
inline LirOpcode swapCompareOperands(LirOpcode op) { return LirOpcode(op ^ 1); }

class LirIns {
public:
    // Header bits (low 32 bits of the header word).
    static constexpr uint32_t kInRegBit = 1u << 0;
    static constexpr int kRegShift = 1;
    static constexpr uint32_t kRegMask = 0x7Fu << kRegShift;
    static constexpr uint32_t kInSlotBit = 1u << 8;
    static constexpr uint32_t kResultLiveBit = 1u << 9;
    static constexpr uint32_t kBlindBit = 1u << 10;
    static constexpr int kSlotShift = 11;
    static constexpr uint32_t kSlotMask = 0x1FFFu << kSlotShift;
    static constexpr int kOpcodeShift = 24;

    LirOpcode opcode() const { return LirOpcode(m_header >> kOpcodeShift); }
    void initHeader(LirOpcode op) { m_header = uint64_t(op) << kOpcodeShift; }
    uint32_t headerBits() const { return uint32_t(m_header); }
    bool flag(uint32_t bit) const { return (m_header & bit) != 0; }
    void setFlag(uint32_t bit, bool on) { m_header = on ? (m_header | bit) : (m_header & ~uint64_t(bit)); }
    bool isBlind() const { return flag(kBlindBit); }
    bool isResultLive() const { return flag(kResultLiveBit); }
    bool inReg() const { return flag(kInRegBit); }
    int reg() const { return int((m_header & kRegMask) >> kRegShift); }
    void setReg(int r) {
        m_header = (m_header & ~uint64_t(kRegMask | kInRegBit)) | (uint64_t(r) << kRegShift) | kInRegBit;
    }
    void clearReg() { m_header &= ~uint64_t(kRegMask | kInRegBit); }
    bool inSlot() const { return flag(kInSlotBit); }
    int slotIndex() const { return int((m_header & kSlotMask) >> kSlotShift); }
    void setSlotIndex(int s) {
        m_header = (m_header & ~uint64_t(kSlotMask)) | (uint64_t(s) << kSlotShift) | kInSlotBit;
    }

    // A floating argument parameter is the one paramq whose value is a double.
    LirType type() const {
        return isop(LIR_paramq) && paramKind() == kParamFloatArgument ? LirType::Double : lirResultType(opcode());
    }
    bool isImm() const { return isImmOpcode(opcode()); }
    bool isCompare() const { return isCompareOpcode(opcode()); }
    bool isop(LirOpcode op) const { return opcode() == op; }

    // Raw operand word i (1 = the word directly below the header).
    uint64_t word(int i) const {
        uint64_t w;
        std::memcpy(&w, reinterpret_cast<const char*>(this) - 8 * i, 8);
        return w;
    }
    void setWord(int i, uint64_t w) { std::memcpy(reinterpret_cast<char*>(this) - 8 * i, &w, 8); }
    LirIns* oprnd(int i) const { return reinterpret_cast<LirIns*>(word(i)); }
    void setOprnd(int i, const void* p) { setWord(i, reinterpret_cast<uint64_t>(p)); }
    LirIns* oprnd1() const { return oprnd(1); }
    LirIns* oprnd2() const { return oprnd(2); }
    LirIns* oprnd3() const { return oprnd(3); }

    // Immediates.
    int32_t immI() const { return int32_t(uint32_t(word(1))); }
    uint64_t immQ() const { return word(1); }
    double immD() const;
    float immF() const;
    // Lane 0-3 (x, y, z, w) of an immf4.
    float immF4Lane(int lane) const;
    void immF4(float out[4]) const;

    // Loads and stores.
    int32_t disp() const;
    uint8_t compactAccess() const;
    LoadQualifier loadQualifier() const { return LoadQualifier((word(2) >> 24) & 3); }
    LirIns* loadBase() const { return oprnd1(); }
    LirIns* storeValue() const { return oprnd1(); }
    LirIns* storeBase() const { return oprnd2(); }

    // Calls.
    const CallDescriptor* callInfo() const { return reinterpret_cast<const CallDescriptor*>(word(1)); }
    LirIns** callArgs() const { return reinterpret_cast<LirIns**>(word(2)); }
    // Argument i in source order (0 = first); for an indirect call the target comes last.
    LirIns* callArg(int i) const;

    // Parameters. Kinds: an incoming integer argument (index: its argument register or
    // stack place), a callee-saved register, an incoming floating argument (index: xmm0-7).
    static constexpr int kParamArgument = 0;
    static constexpr int kParamSaved = 1;
    static constexpr int kParamFloatArgument = 2;
    int paramIndex() const { return int(word(1) & 0xFF); }
    int paramKind() const { return int((word(1) >> 8) & 0xFF); }

    // allocp: size in 4-byte words. One of no words owns no room: it is the frame's floor,
    // the lowest address of the frame whatever the areas and spills above it take.
    int32_t allocWords() const { return immI(); }
    bool isFrameFloor() const { return isop(LIR_allocp) && allocWords() == 0; }

    // Branches and guards.
    LirIns* condition() const { return oprnd1(); }
    LirIns* branchTarget() const { return isOverflowBranchOpcode(opcode()) ? oprnd3() : oprnd2(); }
    void setBranchTarget(LirIns* label) { setOprnd(isOverflowBranchOpcode(opcode()) ? 3 : 2, label); }
    GuardRecord* guardRecord() const {
        return reinterpret_cast<GuardRecord*>(isOverflowGuardOpcode(opcode()) ? word(3) : word(2));
    }

    // Jump tables.
    LirIns** jumpTargets() const { return reinterpret_cast<LirIns**>(word(2)); }
    uint32_t jumpTableSize() const { return uint32_t(word(3)); }

    // skip: where a backward reader resumes.
    LirIns* skipLink() const { return oprnd1(); }
    // swzf4: lane selector.
    uint8_t swizzle() const { return uint8_t(word(2)); }
    const char* commentText() const { return reinterpret_cast<const char*>(word(1)); }

    // The previous instruction by size alone (skips not followed).
    LirIns* rawPrevious() const {
        return reinterpret_cast<LirIns*>(const_cast<char*>(reinterpret_cast<const char*>(this)) - lirSize(opcode()));
    }

private:
    uint64_t m_header;
};
static_assert(sizeof(LirIns) == 8);

class LirWriter;

// Shared operations of the LIR layer.
void convertToSkip(LirIns* ins, LirIns* resume);
LirIns* emitStoreByType(LirWriter* writer, LirIns* value, LirIns* base, int32_t disp, AccessSet set);
LirIns* emitChoose(LirWriter* writer, LirIns* cond, LirIns* ifTrue, LirIns* ifFalse, bool useCmov);
LirOpcode arithOpcodeDoubleToInt(LirOpcode op);
LirOpcode cmpOpcodeIntToQuad(LirOpcode op);
bool isInt16Value(const LirIns* ins);
// The call opcode a result code selects.
LirOpcode callOpcodeFor(uint32_t resultCode);

extern const char* const kRegisterNames[32];

}  // namespace corvex
