// Translation of verified instructions into LIR. The operand stack is addressed through
// the verifier's frame state: the state handed to each operation is the one before the
// instruction, so the top entry is state->sp() and a pushed value goes one above it.
#include "vm/jit/codegen/LirCodegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <limits>
#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/Sampler.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/OsrDescriptor.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/jit/JitCodeManager.h"
#include "vm/jit/codegen/BindingCache.h"
#include "vm/jit/codegen/DebugHelpers.h"
#include "vm/jit/codegen/ElementHelpers.h"
#include "vm/jit/codegen/EnvironmentHelpers.h"
#include "vm/jit/codegen/FrameValueTracker.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirVerboseWriter.h"
#include "vm/jit/codegen/MopRangeFilter.h"
#include "vm/jit/codegen/NativeWords.h"
#include "vm/jit/codegen/OsrEntry.h"
#include "vm/jit/codegen/PrologueWriter.h"
#include "vm/jit/lir/LirCseFilter.h"
#include "vm/jit/lir/LirFoldFilter.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {
namespace {

// Access regions: the frame's cells, and everything else.
using jit::kVars;
using jit::kOther;
// Displacements of loads and stores are 16-bit.
constexpr int32_t kMaxFrameBytes = 32000;
// The largest frame (cells and call area) of a method that makes no calls and so no checks;
// also how far past the limit a method with handlers may run its frame.
constexpr int64_t kLeafFrameBytes = 4096;
// The most calls of a method that links its record late that make the link inline.
constexpr int32_t kInlineLinks = 4;

const jit::HelperTable& H() { return jit::helpers(); }

int32_t operandU30(const uint8_t* pc) {
    const uint8_t* p = pc + 1;
    return int32_t(readU32(p));
}

bool isIntKind(LirCodegen::Kind k) {
    return k == LirCodegen::Kind::Int || k == LirCodegen::Kind::Uint || k == LirCodegen::Kind::Boolean;
}
bool isNumeric(LirCodegen::Kind k) {
    return k == LirCodegen::Kind::Int || k == LirCodegen::Kind::Uint || k == LirCodegen::Kind::Number;
}

// What a scan of the body finds (a scan that stops at a malformed instruction; what it
// misses is found per block instead): whether it has a domain memory instruction, and
// whether it has a call or a construction (which may run script).
struct BodyScan {
    bool domainMemory = false;
    bool calls = false;
    bool finddef = false;
    // A branch or a switch case to an instruction at or before its own; sure only when
    // the scan read the whole body (complete).
    bool backward = false;
    bool complete = false;
};

bool callsOut(uint8_t op) {
    switch (op) {
        case OP_call:
        case OP_construct:
        case OP_callmethod:
        case OP_callstatic:
        case OP_callsuper:
        case OP_callproperty:
        case OP_constructsuper:
        case OP_constructprop:
        case OP_callproplex:
        case OP_callsupervoid:
        case OP_callpropvoid:
        case OP_newclass:
            return true;
        default:
            return false;
    }
}

BodyScan scanBody(const MethodSignature* ms) {
    BodyScan scan;
    if (!ms->code) return scan;
    const uint8_t* p = ms->code;
    const uint8_t* const end = p + ms->codeLength;
    while (p < end) {
        const uint8_t op = *p;
        if (op >= OP_lix8 && op <= OP_sf64) scan.domainMemory = true;
        if (callsOut(op)) scan.calls = true;
        if (op == OP_finddef) scan.finddef = true;
        const uint8_t* const at = p;
        if (op == OP_lookupswitch) {
            // The default's offset, the case count, then a 24-bit offset per case and one
            // more, each from the instruction's start.
            if (end - p < 4) return scan;
            if (readS24(p + 1) <= 0) scan.backward = true;
            p += 4;
            uint64_t count = 0;
            for (int shift = 0; shift < 35; shift += 7) {
                if (p >= end) return scan;
                const uint8_t b = *p++;
                count |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            if (uint64_t(end - p) < (count + 1) * 3) return scan;
            for (uint64_t k = 0; k <= count; k++)
                if (readS24(p + 3 * k) <= 0) scan.backward = true;
            p += (count + 1) * 3;
            continue;
        }
        uint32_t imm30 = 0, imm30b = 0;
        int32_t imm24 = 0, imm8 = 0;
        AvmCore::readOperands(&p, end, &imm30, &imm24, &imm30b, &imm8);
        // A branch's offset is from the next instruction.
        if (isBranchOpcode(op) && (p - at) + int64_t(imm24) <= 0) scan.backward = true;
    }
    scan.complete = p == end;
    return scan;
}

// The most entries a jump table has: the table lies in the code, and the back end must
// find room for it and the code around it in one chunk of code memory. A larger switch
// picks one of several tables by compares.
constexpr uint32_t kMaxJumpTableEntries = 1024;

// Comparison kinds of the relational instructions and the conditional branches.
enum Cmp { kLt, kLe, kGt, kGe, kEq, kStrictEq };

}  // namespace

LirCodegen::Kind LirCodegen::kindOf(const Traits* t) {
    switch (t ? t->builtinType : uint8_t(BUILTIN_any)) {
        case BUILTIN_int: return Kind::Int;
        case BUILTIN_uint: return Kind::Uint;
        case BUILTIN_boolean: return Kind::Boolean;
        case BUILTIN_number: return Kind::Number;
        default: return Kind::Other;
    }
}

uint64_t LirCodegen::cellWord(Atom a, Kind k) {
    switch (k) {
        case Kind::Int:
        case Kind::Uint:
            return uint32_t(jit::unboxInteger(a));
        case Kind::Boolean:
            return a == trueAtom ? 1 : 0;
        case Kind::Number: {
            const double d = AvmCore::number_d(a);
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return bits;
        }
        case Kind::Other:
            break;
    }
    return a;
}

LirCodegen::LirCodegen(MethodInfo* method, MethodSignature* ms, Toplevel* toplevel, JitListener* lineInfoSink)
    : CodeWriterBase(method->pool(), lineInfoSink),
      CodeWriter(nullptr),
      m_method(method),
      m_ms(ms),
      m_toplevel(toplevel),
      m_buffer(m_codeArena.make<LirBuffer>(&m_codeArena)) {
    m_config = m_core->config.jitConfigWord();
    // Marks the buffer as a method's; the LIR layer itself never reads it.
    m_buffer->generatorCode = 3;
    // The chain's stages in the pipeline arena; the LIR and what it refers to in the code arena.
    Arena* const arena = &m_pipelineArena;
    LirWriter* bottom = arena->make<LirBufferWriter>(m_buffer, &m_config);
    if (m_core->isVerbose(kVerboseJit, method)) {
        m_verboseLog = &JitCodeManager::forPool(m_pool)->log();
        m_printer = m_codeArena.make<LirPrinter>(&m_codeArena);
        m_printer->addAddrRange(m_core, sizeof(AvmCore), 0, "core");
        // The live ranges and the native listing name values as these lines do.
        m_buffer->printer = m_printer;
        m_verbose = arena->make<LirVerboseWriter>(bottom, arena, m_printer, m_verboseLog, "PROLOG");
        bottom = m_verbose;
        String* name = method->getMethodName();
        m_core->console.write("codegen ")
            .writeString(name)
            .write(" required=")
            .writeInt(ms->paramCount - ms->optionalCount)
            .write(" optional=")
            .writeInt(ms->optionalCount)
            .write("\n");
    }
    // The entry goes into this buffer; the body into a second one (startBody).
    m_prologue = arena->make<PrologueWriter>(bottom);
    m_plain = m_prologue;
    m_redirect = arena->make<LirForwardingWriter>(m_prologue);
    LirWriter* below = m_redirect;
    // Within a block, a value computed again (a receiver's untagged pointer, a field read
    // twice, a constant) is the one computed first.
    if (m_config & AvmCore::Config::kJitCse) {
        m_cse = arena->make<LirCseFilter>(below, arena, kJitAccessRegions, &m_config);
        below = m_cse;
    }
    m_w = arena->make<LirFoldFilter>(below);
    // Put in front once the entry's start and saved registers are written (writePrologue).
    m_tracker = arena->make<FrameValueTracker>(m_w, arena, int32_t(ms->codeLength));
}

static_assert(AvmCore::Config::kJitBlinding == LirBufferWriter::kBlindingBit, "one blinding switch");

LirCodegen::~LirCodegen() { FrameState::destroy(m_shortJoinState); }

void LirCodegen::cleanup() {
    m_pipelineArena.reset();
    m_codeArena.reset();
}

void LirCodegen::instructionVerified(const FrameState*, const uint8_t*, uint32_t) {
    if (m_verbose) m_verbose->flush();
}

void LirCodegen::setOsrEntry(OsrDescriptor* osr) {
    m_osr = osr;
    m_osrPc = osr ? osr->pc() : nullptr;
}

void LirCodegen::nameLabel(LirIns* label, const char* name, int32_t number) {
    if (!m_printer || !label) return;
    if (number < 0) return m_printer->addName(label, name);
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", name, int(number));
    m_printer->addName(label, text);
}

void LirCodegen::decline(const char* why) {
    if (!m_declined) m_declined = why;
}

void LirCodegen::declineInstruction(uint32_t opcode) {
    if (m_declined) return;
    const char* name = opcode < 256 && opcodeInfo[opcode].name ? opcodeInfo[opcode].name : "?";
    const size_t n = std::strlen(name) + 48;
    char* text = static_cast<char*>(m_codeArena.allocate(n));
    std::snprintf(text, n, "an instruction not translated: %s", name);
    m_declined = text;
}

LirCodegen::Repr LirCodegen::formAt(const FrameState* s, int32_t i) {
    if (i >= s->scopeBase && i < s->stackBase) return Repr::Atom;
    return reprOf(kindOf(s->value(i).traits));
}

bool LirCodegen::isScopeCell(int32_t i) const { return i >= m_state->scopeBase && i < m_state->stackBase; }

LirCodegen::Kind LirCodegen::kindAt(int32_t i) const { return kindOf(m_state->value(i).traits); }

bool LirCodegen::mayBeNull(int32_t i) const {
    return m_mayBeNull == i || (!m_state->value(i).notNull && !knownNotNull(i));
}

bool LirCodegen::knownNotNull(int32_t i) const {
    if (kindAt(i) != Kind::Other || m_memory[size_t(i)] != Repr::Atom) return false;
    if (LirIns* v = m_tracker->cellValue(i)) return m_tracker->isNotNull(v);
    return m_tracker->cellNotNull(i);
}

void LirCodegen::takeFacts(const FrameState* state) {
    if (m_checked && !m_declined) m_tracker->addNotNull(m_checked);
    m_checked = nullptr;
    // The value the last instruction left on top, when the verifier knows it is not null
    // (a new object, a string constant), stays so wherever it is copied to.
    const int32_t sp = state->sp();
    if (state->stackDepth > 0 && state->value(sp).notNull && kindAt(sp) == Kind::Other &&
        m_memory[size_t(sp)] == Repr::Atom)
        if (LirIns* v = m_tracker->cellValue(sp)) m_tracker->addNotNull(v);
}

void LirCodegen::forget(int32_t i) {
    m_typed[size_t(i)] = nullptr;
    m_tracker->forgetCell(i);
}

void LirCodegen::takeBack(int32_t i, LirIns* v, Repr r) {
    m_typed[size_t(i)] = nullptr;
    m_memory[size_t(i)] = r;
    m_tracker->restoreCell(i, v);
}

LirIns* LirCodegen::loadCell(int32_t i, LirOpcode op) {
    // The tracker answers with the value the cell holds when it knows it.
    return m_w->emitLoad(op, m_vars, 8 * i, kVars, LoadQualifier::Normal);
}

LirIns* LirCodegen::load(int32_t i) {
    if (isScopeCell(i) && kindAt(i) != Kind::Other) return unboxTo(loadCell(i, LIR_ldq), kindAt(i));
    const Repr r = reprOf(kindAt(i));
    if (m_memory[size_t(i)] != r) {
        if (LirIns* v = m_typed[size_t(i)]) return v;
        // Never read a cell in a form it does not hold.
        decline("an entry's cell holds another form");
        return immq(undefinedAtom);
    }
    switch (r) {
        case Repr::Int: return loadCell(i, LIR_ldi);
        case Repr::Double: return wideCell(i) ? wideNumber(loadCell(i, LIR_ldq)) : loadCell(i, LIR_ldd);
        case Repr::Atom: break;
    }
    return loadCell(i, LIR_ldq);
}

void LirCodegen::store(int32_t i, LirIns* v) {
    LirOpcode op = v->type() == LirType::Double ? LIR_std : v->type() == LirType::Int32 ? LIR_sti : LIR_stq;
    const Repr form = op == LIR_std ? Repr::Double : op == LIR_sti ? Repr::Int : Repr::Atom;
    if (op == LIR_std && wideCell(i)) {
        v = wideWord(i, v);
        op = LIR_stq;
    }
    m_w->emitStore(op, v, m_vars, 8 * i, kVars);
    m_typed[size_t(i)] = nullptr;
    m_memory[size_t(i)] = form;
}

LirIns* LirCodegen::callOn(LirWriter* w, const CallDescriptor& d, std::initializer_list<LirIns*> args) {
    const size_t n = args.size();
    auto** array = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * (n ? n : 1)));
    size_t i = n;
    for (LirIns* a : args) array[--i] = a;  // the LIR keeps the last argument first
    return emitCallIn(w, d, array);
}

LirIns* LirCodegen::emitCallIn(LirWriter* w, const CallDescriptor& d, LirIns** array) {
    // The chain's own calls at a late link change no cell and nothing the stages know.
    if (m_writingChain) return w->emitCall(&d, array);
    // A pure helper neither throws nor reaches anything that reads the chain.
    if (m_lateRecord && !d.isPure()) {
        if (m_linkedForCall)
            m_linkedForCall = false;
        else if (w != m_w || d.isCold())
            linkOnColdPath();
        else
            linkBeforeCall();
    }
    if (!m_tagsLive || (w != m_w && w != m_plain)) {
        LirIns* r = w->emitCall(&d, array);
        if (!d.isPure()) forgetKeptPairs(w);
        return r;
    }
    // Whatever the call runs may stop in the debugger, which reads and may change this
    // frame's locals: their tags say how their cells hold them (each is written on every
    // path to a call; the tracker drops those it knows hold the kind already), and
    // no local is kept in a register across it.
    writeTags(w);
    LirIns* r = w->emitCall(&d, array);
    if (!d.isPure()) forgetKeptPairs(w);
    // The tracker forgets the cells' values at a call it sees; one written past it may stop
    // in the debugger as well.
    if (w != m_w) m_tracker->forgetValues();
    if (!d.isPure()) std::fill(m_typed.begin(), m_typed.end(), nullptr);
    return r;
}

uint8_t LirCodegen::tagOfKind(Kind k) {
    switch (k) {
        case Kind::Int: return SLOT_int;
        case Kind::Uint: return SLOT_uint;
        case Kind::Boolean: return SLOT_boolean;
        case Kind::Number: return SLOT_number;
        case Kind::Other: break;
    }
    return SLOT_atom;
}

uint8_t LirCodegen::tagOf(int32_t i) const {
    switch (m_memory[size_t(i)]) {
        case Repr::Double: return SLOT_number;
        // A cell of int form whose entry is of another type (until the verifier's state
        // catches up with a store) holds an int.
        case Repr::Int: return isIntKind(kindAt(i)) ? tagOfKind(kindAt(i)) : uint8_t(SLOT_int);
        case Repr::Atom: break;
    }
    return SLOT_atom;
}

void LirCodegen::writeTags(LirWriter* w) {
    for (int32_t i = 0; i < m_state->scopeBase; i++)
        w->emitStore(LIR_sti2c, w->emitImmInt(tagOf(i), false), m_tags, i, jit::kTags);
}

void LirCodegen::makeDebugAreas() {
    m_tags = m_w->emitAlloc(std::max(m_frameSize, 4));
    m_debugEntry = m_w->emitAlloc(int32_t(jit::callStackEntryBytes()));
    if (m_printer) {
        m_printer->addName(m_tags, "tags");
        m_printer->addName(m_debugEntry, "csn");
    }
}

LirIns* LirCodegen::siteCellAddress() { return m_saveEip ? m_saveEip : immq(0); }

void LirCodegen::emitDebugEnter() {
    // The debugger reads the frame through the call-stack entry: the cells, their tags and
    // the offset of the instruction that may throw next.
    // The scope entries hold no scope yet: the debugger finds them undefined, not stale.
    for (int32_t i = m_state->scopeBase; i < m_state->stackBase; i++) {
        store(i, immq(undefinedAtom));
        m_w->emitStore(LIR_sti2c, imm(SLOT_atom), m_tags, i, jit::kTags);
    }
    m_tagsLive = true;
    call(jit::debugHelpers().debugEnter, {m_env, m_debugEntry, m_vars, m_tags, siteCellAddress()});
    // Any call that may stop in the debugger may change the locals from there.
    m_tracker->setDebuggerMode(true);
}

const CallDescriptor& LirCodegen::cold(const CallDescriptor& d) {
    const CallDescriptor*& copy = m_coldCalls[&d];
    if (!copy) {
        auto* c = m_codeArena.make<CallDescriptor>(d);
        c->signature |= CallDescriptor::kColdBit;
        copy = c;
    }
    return *copy;
}

MopRangeFilter* LirCodegen::domainMemory() {
    if (!m_domainMemory) {
        // Above every other stage, so that it sees each label and call.
        m_domainMemory = m_codeArena.make<MopRangeFilter>(
            m_w, m_env, MopRangeFilter::NoScriptCalls{&H().loadFloat32, &H().storeFloat32},
            &cold(H().sampleOrInterrupt));
        m_w = m_domainMemory;
    }
    return m_domainMemory;
}

bool LirCodegen::domainMemoryAtEntryFailed() const { return m_domainMemory && m_domainMemory->entryMemoryBroken(); }

LirIns* LirCodegen::domainAddress(LirIns* index, int32_t width) {
    // A failed check goes to the block at the method's end, whose call cannot know the
    // tags of the place it came from: they are written here.
    if (m_tagsLive) writeTags(m_w);
    return domainMemory()->address(index, width, &m_domainFailures);
}

LirIns* LirCodegen::cellAddress(int32_t i) { return op2(LIR_addq, m_vars, immq(uint64_t(8 * i))); }

LirIns* LirCodegen::boxed(int32_t i) {
    if (isScopeCell(i)) return loadCell(i, LIR_ldq);
    LirIns* v = load(i);
    switch (kindAt(i)) {
        case Kind::Int: return op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_i2q, v), imm(3)), immq(kIntptrType));
        case Kind::Uint: return op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_ui2uq, v), imm(3)), immq(kIntptrType));
        // false is 5, true 13: the value shifted into bit 3 over the Boolean tag.
        case Kind::Boolean: return op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_ui2uq, v), imm(3)), immq(falseAtom));
        case Kind::Number: return numberToAtom(v);
        case Kind::Other: return v;
    }
    return v;
}

LirIns* LirCodegen::convert(LirIns* v, Kind from, Kind to, Traits* target, const Traits* source) {
    if (to == Kind::Other) {
        LirIns* a = v;
        switch (from) {
            case Kind::Int: a = op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_i2q, v), imm(3)), immq(kIntptrType)); break;
            case Kind::Uint:
                a = op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_ui2uq, v), imm(3)), immq(kIntptrType));
                break;
            case Kind::Boolean:
                a = op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_ui2uq, v), imm(3)), immq(falseAtom));
                break;
            case Kind::Number: a = numberToAtom(v); break;
            case Kind::Other: break;
        }
        // A number or Boolean needs no further coercion to the any type or Object.
        const int32_t bt = target ? target->builtinType : int32_t(BUILTIN_any);
        if (from != Kind::Other && (bt == BUILTIN_any || bt == BUILTIN_object)) return a;
        if (!target || bt == BUILTIN_any) return a;
        // Only undefined changes on the way to Object: it becomes null.
        if (bt == BUILTIN_object)
            return emitChoose(m_w, op2(LIR_eqq, a, immq(undefinedAtom)), immq(nullObjectAtom), a, m_useCmov);
        return call(H().coerceAtom, {m_env, a, immq(reinterpret_cast<uint64_t>(target))});
    }
    if (from == to) return v;
    switch (to) {
        case Kind::Int:
        case Kind::Uint:
            if (isIntKind(from)) return v;  // same bits: int, uint and Boolean are all 32-bit words
            if (from == Kind::Number) {
                // A char code out of range is NaN, whose int is the twin's 0.
                if (LirIns* t = replaceWithIntTwin(v)) return t;
                return doubleToInt(v);
            }
            return atomToInteger(v);
        case Kind::Boolean:
            if (from == Kind::Int || from == Kind::Uint) return op2(LIR_eqi, op2(LIR_eqi, v, imm(0)), imm(0));
            // NaN and both zeros are false.
            if (from == Kind::Number) return op2(LIR_andi, op2(LIR_eqd, v, v), op2(LIR_eqi, op2(LIR_eqd, v, immd(0)), imm(0)));
            // An object or a namespace is true, null false; above 4 only the pointer atoms lie.
            if (truthIsNotNull(source)) return op2(LIR_gtuq, v, immq(undefinedAtom));
            return call(H().booleanOfAtom, {v});
        case Kind::Number:
            if (from == Kind::Int) {
                LirIns* d = m_w->emit1(LIR_i2d, v);
                m_intMade.insert(d);
                return d;
            }
            if (from == Kind::Boolean) return m_w->emit1(LIR_i2d, v);
            if (from == Kind::Uint) return m_w->emit1(LIR_q2d, m_w->emit1(LIR_ui2uq, v));
            return atomToNumber(v);
        case Kind::Other:
            break;
    }
    return v;
}

LirIns* LirCodegen::asDouble(int32_t i) { return convert(load(i), kindAt(i), Kind::Number, nullptr); }

void LirCodegen::coerceEntry(int32_t index, Traits* t) {
    const Traits* from = m_state->value(index).traits;
    if (needsNoCoercion(from, t)) return;
    const uint8_t* pc = m_state->pc;
    if (pc && (*pc == OP_iftrue || *pc == OP_iffalse) && index == m_state->sp() && kindOf(from) == Kind::Other &&
        kindOf(t) == Kind::Boolean && !truthIsNotNull(from)) {
        // The branch tests the atom itself. The entry is popped by it; until then its cell
        // holds no Boolean, and a read of it declines the method.
        m_truthAtom = load(index);
        m_truthEntry = index;
        m_typed[size_t(index)] = nullptr;
        m_memory[size_t(index)] = Repr::Atom;
        return;
    }
    // Only undefined changes on the way to Object, and a value checked before is not undefined.
    if (t && t->builtinType == BUILTIN_object && kindOf(from) == Kind::Other && !jit::travelsAsPointer(from) &&
        !mayBeNull(index))
        return;
    store(index, convert(load(index), kindOf(from), kindOf(t), t, from));
}

LirIns* LirCodegen::unboxTo(LirIns* a, Kind k) {
    switch (k) {
        case Kind::Int:
        case Kind::Uint: return call(H().unboxInteger, {a});
        case Kind::Boolean: return op2(LIR_eqq, a, immq(trueAtom));
        case Kind::Number: return call(H().unboxNumber, {a});
        case Kind::Other: break;
    }
    return a;
}

void LirCodegen::settlePending() {
    if (m_pendingCell < 0) return;
    const int32_t i = m_pendingCell;
    m_pendingCell = -1;
    if (kindAt(i) != Kind::Other) store(i, unboxTo(loadCell(i, LIR_ldq), kindAt(i)));
}

// ---- blocks and branches

void LirCodegen::fitCell(int32_t i, Repr want) {
    if (m_memory[size_t(i)] == want) return;
    const Repr have = formAt(m_state, i);
    LirIns* v = nullptr;
    LirIns* typed = nullptr;
    if (want == Repr::Atom) {
        typed = load(i);
        v = boxed(i);
    } else if (want == have) {
        v = load(i);
    } else if (want == Repr::Double && have == Repr::Int) {
        // An int or uint where the paths join as a Number.
        typed = load(i);
        v = convert(typed, kindAt(i), Kind::Number, nullptr);
    } else {
        return decline("an entry is held in different forms where control flow joins");
    }
    LirOpcode op = want == Repr::Atom ? LIR_stq : want == Repr::Double ? LIR_std : LIR_sti;
    if (op == LIR_std && wideCell(i)) {
        v = wideWord(i, v);
        op = LIR_stq;
    }
    m_w->emitStore(op, v, m_vars, 8 * i, kVars);
    m_memory[size_t(i)] = want;
    // The entry's typed value stays at hand for the rest of this block.
    m_typed[size_t(i)] = want == have ? nullptr : typed;
}

void LirCodegen::prepareEdge(const FrameState* target) {
    if (!target) return decline("a branch to a block without a state");
    auto fit = [&](int32_t i) { fitCell(i, formAt(target, i)); };
    for (int32_t i = 0; i < target->scopeBase; i++) fit(i);
    for (int32_t i = 0; i < target->scopeDepth; i++) fit(target->scopeBase + i);
    for (int32_t i = 0; i < target->stackDepth; i++) fit(target->stackBase + i);
}

void LirCodegen::guardSite(const uint8_t* pc) {
    if (!m_saveEip || m_declined) return;
    const ExceptionHandlerTable* table = m_method->handlerTable();
    if (!table) return;
    const int32_t offset = int32_t(pc - m_ms->code);
    // A handler starts with the locals as they were where the exception was thrown: they
    // must be in memory, in the form of the handler's merged types.
    for (int32_t j = 0; j < table->exception_count; j++) {
        const ExceptionHandler& h = table->exceptions[j];
        if (offset < h.from || offset >= h.to) continue;
        const uint8_t* target = m_ms->code + h.target;
        if (!m_verifier->hasFrameState(target)) continue;
        const FrameState* hs = m_verifier->getFrameState(target);
        // The first handler's forms; a later one converts what it holds otherwise.
        for (int32_t i = 0; i < hs->scopeBase; i++) fitCell(i, formAt(hs, i));
        break;
    }
    // Blocks come in address order and a block's stores follow its label, so a word that
    // holds this site already holds it on every path here (a loop header's interrupt check
    // stores it before the header's own instruction does).
    if (pc == m_savedSite) return;
    m_savedSite = pc;
    m_w->emitStore(LIR_stq, immq(uint64_t(int64_t(offset))), m_saveEip, 0, kOther);
}

void LirCodegen::writeOsrEntry() {
    // Set only while the interpreter enters this code to go on with a call it was running.
    LirIns* word = immq(reinterpret_cast<uint64_t>(m_core->execMgr()->currentOsrAddress()));
    LirIns* pending = m_w->emitLoad(LIR_ldq, word, 0, kOther, LoadQualifier::Normal);
    LirIns* fresh = m_w->emitBranch(LIR_jt, op2(LIR_eqq, pending, immq(0)), nullptr);
    call(jit::osrAdjustFrame(),
         {m_frameRecord, m_debugEntry ? m_debugEntry : immq(0), m_vars, m_tags ? m_tags : immq(0)});
    // The call takes over the interpreter's call-stack entry.
    if (m_debugEntry) call(jit::debugHelpers().debugAdopt, {m_env, m_debugEntry, m_vars, m_tags, siteCellAddress()});
    LirIns* b = m_w->emitBranch(LIR_j, nullptr, nullptr);
    Label& loop = labelAt(m_osrPc);
    if (b) loop.pending.push_back(b);
    loop.resumed = true;
    LirIns* start = m_w->emit0(LIR_label);
    if (fresh) fresh->setBranchTarget(start);
    nameLabel(start, "no_osr");
    // What the entry stored on the way to the loop is not there on a call from the start.
    m_tracker->forgetValues();
    // Nor is what it reads from here on there on the way to the loop.
    m_entryTakesLinks = false;
}

void LirCodegen::makeTryAreas() {
    m_saveEip = m_w->emitAlloc(8);
    m_ef = m_w->emitAlloc(int32_t(sizeof(ExceptionFrame)));
    if (m_printer) {
        m_printer->addName(m_saveEip, "_save_eip");
        m_printer->addName(m_ef, "_ef");
    }
    // Filled in once the code is assembled; kept as long as the pool's code.
    Arena& arena = JitCodeManager::forPool(m_pool)->arena();
    m_compiledCatch = new (arena.allocate(sizeof(CompiledCatch))) CompiledCatch();
    // A handler is entered from the catch at the end, with every value in memory.
    const ExceptionHandlerTable* table = m_method->handlerTable();
    for (int32_t j = 0; table && j < table->exception_count; j++) {
        const uint8_t* target = m_ms->code + table->exceptions[j].target;
        if (m_verifier->hasFrameState(target)) labelAt(target).resumed = true;
    }
}

void LirCodegen::emitTrySetup() {
    // No handler covers -1: what is thrown before the body's first guarded instruction goes
    // on to the caller.
    m_w->emitStore(LIR_stq, immq(~uint64_t(0)), m_saveEip, 0, kOther);
    m_savedSite = nullptr;
    // The frame is linked by stores, as ExceptionFrame::beginTry links it: a throw reaches the
    // catch through compiledCatch, not through a jump buffer, so nothing is saved per entry.
    // The first frame of the core's stack is linked by beginTry, which also notes the base.
    LirIns* head = immq(reinterpret_cast<uint64_t>(&m_core->exceptionFrame));
    LirIns* prev = m_w->emitLoad(LIR_ldq, head, 0, kOther, LoadQualifier::Normal);
    LirIns* linked = m_w->emitBranch(LIR_jf, op2(LIR_eqq, prev, immq(0)), nullptr);
    call(cold(H().beginTry), {m_ef, immq(reinterpret_cast<uint64_t>(m_core))});
    LirIns* join = m_w->emit0(LIR_label);
    if (linked) linked->setBranchTarget(join);
    auto field = [&](LirOpcode op, LirIns* value, size_t offset) {
        m_w->emitStore(op, value, m_ef, int32_t(offset), kOther);
    };
    auto coreWord = [&](const void* at) {
        return m_w->emitLoad(LIR_ldq, immq(reinterpret_cast<uint64_t>(at)), 0, kOther, LoadQualifier::Normal);
    };
    field(LIR_stq, immq(reinterpret_cast<uint64_t>(m_core)), offsetof(ExceptionFrame, core));
    field(LIR_stq, prev, offsetof(ExceptionFrame, prevFrame));
    field(LIR_stq, coreWord(&m_core->currentMethodFrame), offsetof(ExceptionFrame, savedMethodFrame));
    field(LIR_stq, coreWord(m_core->getGC()->allocaTopCell()), offsetof(ExceptionFrame, savedAllocaTop));
    field(LIR_stq, coreWord(&m_core->callStack), offsetof(ExceptionFrame, savedCallStack));
    field(LIR_sti, imm(4), offsetof(ExceptionFrame, catchAction));
    field(LIR_stq, immq(reinterpret_cast<uint64_t>(m_compiledCatch)), offsetof(ExceptionFrame, compiledCatch));
    m_w->emitStore(LIR_stq, m_ef, head, 0, kOther);
    // What the entry reads from here on is not there on the way to the catch.
    m_entryTakesLinks = false;
}

void LirCodegen::endTry() {
    if (!m_ef) return;
    // As ExceptionFrame::endTry; the side stack's top is put back by the helper only when a
    // call left it elsewhere.
    LirIns* saved = m_w->emitLoad(LIR_ldq, m_ef, int32_t(offsetof(ExceptionFrame, savedAllocaTop)), kOther,
                                  LoadQualifier::Normal);
    LirIns* top = m_w->emitLoad(LIR_ldq, immq(reinterpret_cast<uint64_t>(m_core->getGC()->allocaTopCell())), 0,
                                kOther, LoadQualifier::Normal);
    LirIns* same = m_w->emitBranch(LIR_jt, op2(LIR_eqq, top, saved), nullptr);
    call(cold(H().endTry), {m_ef});
    LirIns* join = m_w->emit0(LIR_label);
    if (same) same->setBranchTarget(join);
    LirIns* prev =
        m_w->emitLoad(LIR_ldq, m_ef, int32_t(offsetof(ExceptionFrame, prevFrame)), kOther, LoadQualifier::Normal);
    m_w->emitStore(LIR_stq, prev, immq(reinterpret_cast<uint64_t>(&m_core->exceptionFrame)), 0, kOther);
    LirIns* record = m_w->emitLoad(LIR_ldq, m_ef, int32_t(offsetof(ExceptionFrame, savedMethodFrame)), kOther,
                                   LoadQualifier::Normal);
    m_w->emitStore(LIR_stq, record, immq(reinterpret_cast<uint64_t>(&m_core->currentMethodFrame)), 0, kOther);
}

void LirCodegen::writeCatchDispatch() {
    const ExceptionHandlerTable* table = m_method->handlerTable();
    const int32_t count = table ? table->exception_count : 0;
    // Past the last handler the verifier reached, none is reached.
    int32_t reached = 0;
    for (int32_t j = 0; j < count; j++)
        if (m_verifier->hasFrameState(m_ms->code + table->exceptions[j].target)) reached = j + 1;
    int32_t stackBase = 0;
    for (int32_t j = 0; j < reached; j++) {
        const ExceptionHandler& h = table->exceptions[j];
        const uint8_t* target = m_ms->code + h.target;
        if (!m_verifier->hasFrameState(target)) continue;
        const FrameState* hs = m_verifier->getFrameState(target);
        stackBase = hs->stackBase;
        // The helper stores the value in the form of the handler's type.
        if (hs->stackDepth < 1 || kindOf(hs->value(hs->stackBase).traits) != kindOf(h.traits))
            return decline("a handler's value is held in another form than its type");
        if (!labelAt(target).placed) return decline("a handler was never written");
    }
    // Nothing of the frame is known here, and nothing is in a register: a throw comes here
    // with the frame base and stack pointer alone (ExceptionFrame::throwException).
    m_tracker->forgetValues();
    const bool tagsLive = m_tagsLive;
    m_tagsLive = false;
    m_catchEntry = m_w->emit0(LIR_label);
    nameLabel(m_catchEntry, "catch", -1);
    // Ahead of the fence, so that the entry takes in the loads the fence puts there.
    m_w->emit1(LIR_pc, immq(reinterpret_cast<uint64_t>(&m_compiledCatch->entry)));
    m_w->emit0(LIR_regfence);
    LirIns* site = m_w->emitLoad(LIR_ldq, m_saveEip, 0, kOther, LoadQualifier::Normal);
    LirIns* value = cellAddress(stackBase);
    LirIns* kind = m_tags ? op2(LIR_addq, m_tags, immq(uint64_t(stackBase))) : immq(0);
    LirIns* handler = call(H().beginCatch, {immq(reinterpret_cast<uint64_t>(m_core)), m_ef,
                                            immq(reinterpret_cast<uint64_t>(m_method)), site, value, kind});
    // The call's entry is the debugger's innermost again (the throw unlinked it).
    if (m_debugEntry) call(jit::debugHelpers().debugResume, {m_env, m_debugEntry});
    for (int32_t j = 0; j < reached; j++) {
        const uint8_t* target = m_ms->code + table->exceptions[j].target;
        if (!m_verifier->hasFrameState(target)) continue;
        LirIns* placed = labelAt(target).placed;
        const bool last = j == reached - 1;
        if (!convertsForHandler(j)) {
            if (last) m_w->emitBranch(LIR_j, nullptr, placed);
            else m_w->emitBranch(LIR_jt, op2(LIR_eqi, handler, imm(j)), placed);
            continue;
        }
        LirIns* other = last ? nullptr : m_w->emitBranch(LIR_jf, op2(LIR_eqi, handler, imm(j)), nullptr);
        enterHandler(j, site);
        if (other) other->setBranchTarget(m_w->emit0(LIR_label));
        m_tracker->forgetValues();
    }
    m_w->emit1(LIR_liveq, m_ef);
    m_w->emit1(LIR_liveq, m_saveEip);
    m_tagsLive = tagsLive;
}

const FrameState* LirCodegen::overlappingHandler(int32_t k, int32_t j) const {
    const ExceptionHandlerTable* table = m_method->handlerTable();
    const ExceptionHandler& e = table->exceptions[k];
    const ExceptionHandler& h = table->exceptions[j];
    if (e.to <= h.from || h.to <= e.from) return nullptr;
    const uint8_t* t = m_ms->code + e.target;
    return m_verifier->hasFrameState(t) ? m_verifier->getFrameState(t) : nullptr;
}

bool LirCodegen::convertsForHandler(int32_t j) const {
    const FrameState* hs = m_verifier->getFrameState(m_ms->code + m_method->handlerTable()->exceptions[j].target);
    for (int32_t k = 0; k < j; k++)
        if (const FrameState* ks = overlappingHandler(k, j))
            for (int32_t i = 0; i < hs->scopeBase; i++)
                if (formAt(ks, i) != formAt(hs, i)) return true;
    return false;
}

void LirCodegen::enterHandler(int32_t j, LirIns* site) {
    const ExceptionHandlerTable* table = m_method->handlerTable();
    const ExceptionHandler& h = table->exceptions[j];
    const FrameState* hs = m_verifier->getFrameState(m_ms->code + h.target);
    LirIns* placed = labelAt(m_ms->code + h.target).placed;
    // The locals are in the forms of the first handler that covers the site (guardSite):
    // find it among the earlier ones, and convert what it holds in another form.
    for (int32_t k = 0; k < j; k++) {
        const FrameState* ks = overlappingHandler(k, j);
        if (!ks) continue;
        const ExceptionHandler& e = table->exceptions[k];
        LirIns* below = m_w->emitBranch(LIR_jt, op2(LIR_ltq, site, immq(uint64_t(int64_t(e.from)))), nullptr);
        LirIns* above = m_w->emitBranch(LIR_jt, op2(LIR_geq, site, immq(uint64_t(int64_t(e.to)))), nullptr);
        for (int32_t i = 0; i < hs->scopeBase; i++) {
            const Repr from = formAt(ks, i), to = formAt(hs, i);
            if (from == to) continue;
            const Kind fk = kindOf(ks->value(i).traits), tk = kindOf(hs->value(i).traits);
            LirIns* v = loadCell(i, from == Repr::Atom ? LIR_ldq : from == Repr::Double ? LIR_ldd : LIR_ldi);
            LirIns* c = convert(v, fk, tk, nullptr);
            m_w->emitStore(to == Repr::Atom ? LIR_stq : to == Repr::Double ? LIR_std : LIR_sti, c, m_vars, 8 * i, kVars);
            if (m_tags) m_w->emitStore(LIR_sti2c, imm(tagOfKind(tk)), m_tags, i, jit::kTags);
        }
        m_w->emitBranch(LIR_j, nullptr, placed);
        LirIns* next = m_w->emit0(LIR_label);
        if (below) below->setBranchTarget(next);
        if (above) above->setBranchTarget(next);
        m_tracker->forgetValues();
    }
    m_w->emitBranch(LIR_j, nullptr, placed);
}

void LirCodegen::branch(LirOpcode op, LirIns* cond, const uint8_t* target) {
    // A branch tests a comparison; any other value is compared with zero.
    if (op != LIR_j && !isCompareOpcode(cond->opcode())) {
        cond = op2(LIR_eqi, cond, imm(0));
        op = op == LIR_jt ? LIR_jf : LIR_jt;
    }
    if (labelAt(target).placed) sampleAtBackwardBranch();
    // The condition is computed before the edge's conversions, which may call out.
    prepareEdge(edgeState(target));
    if (m_declined) return;
    Label& l = labelAt(target);
    LirIns* b = m_w->emitBranch(op, op == LIR_j ? nullptr : cond, l.placed);
    if (b && !l.placed) {
        l.pending.push_back(b);
        mergeEdgeInto(l);
    }
    if (l.placed && op != LIR_j) {
        // Past a loop's back edge the code reads the cells again: a value it kept would have
        // to outlive every turn of the loop, and so go to memory in each.
        m_tracker->forgetValues();
    }
}

void LirCodegen::pollInterrupt() {
    // One test of the interrupt word and the sample check together.
    LirIns* word = m_w->emitLoad(LIR_ldq, immq(reinterpret_cast<uint64_t>(m_core->interruptOrSampleAddress())), 0,
                                 kOther, LoadQualifier::Volatile);
    LirIns* skip = m_w->emitBranch(LIR_jt, op2(LIR_eqq, word, immq(0)), nullptr);
    call(cold(H().sampleOrInterrupt), {m_env});
    LirIns* done = m_w->emit0(LIR_label);
    if (skip) skip->setBranchTarget(done);
}

void LirCodegen::sampleAtBackwardBranch() {
    // Decided when the code is written: a sampler that starts later samples at the entries
    // and exits, and the code compiled from then on at its loops as well.
    if (m_core->sampler && m_core->sampler->isSampling()) call(H().sampleCheck, {immq(reinterpret_cast<uint64_t>(m_core))});
}

bool LirCodegen::targetsAgree(const std::vector<const uint8_t*>& targets) {
    const FrameState* first = m_verifier->getFrameState(targets.front());
    if (!first) return false;
    for (const uint8_t* t : targets) {
        const FrameState* s = m_verifier->getFrameState(t);
        if (!s || s->scopeDepth != first->scopeDepth || s->stackDepth != first->stackDepth) return false;
        auto same = [&](int32_t i) {
            return reprOf(kindOf(s->value(i).traits)) == reprOf(kindOf(first->value(i).traits));
        };
        for (int32_t i = 0; i < s->scopeBase + s->scopeDepth; i++)
            if (!same(i)) return false;
        for (int32_t i = 0; i < s->stackDepth; i++)
            if (!same(s->stackBase + i)) return false;
    }
    return true;
}

void LirCodegen::rawBranch(LirOpcode op, LirIns* cond, const uint8_t* target) {
    Label& l = labelAt(target);
    LirIns* b = m_w->emitBranch(op, cond, l.placed);
    if (b && !l.placed) {
        l.pending.push_back(b);
        mergeEdgeInto(l);
    }
}

void LirCodegen::caseSearch(LirIns* index, const std::vector<const uint8_t*>& targets, uint32_t lo, uint32_t hi) {
    const uint8_t* otherwise = targets.back();
    // Up to a few compares in a row, so that a switch of many cases has few labels.
    if (hi - lo <= 8) {
        for (uint32_t k = lo; k < hi; k++)
            if (targets[k] != otherwise) rawBranch(LIR_jt, op2(LIR_eqi, index, imm(int32_t(k))), targets[k]);
        return rawBranch(LIR_j, nullptr, otherwise);
    }
    const uint32_t mid = lo + (hi - lo) / 2;
    LirIns* upper = m_w->emitBranch(LIR_jf, op2(LIR_ltui, index, imm(int32_t(mid))), nullptr);
    caseSearch(index, targets, lo, mid);
    LirIns* l = m_w->emit0(LIR_label);
    if (upper) upper->setBranchTarget(l);
    caseSearch(index, targets, mid, hi);
}

void LirCodegen::jumpTables(LirIns* index, const std::vector<const uint8_t*>& targets, uint32_t lo, uint32_t hi) {
    if (hi - lo <= kMaxJumpTableEntries) {
        LirIns* at = lo ? op2(LIR_subi, index, imm(int32_t(lo))) : index;
        LirIns* table = m_w->emitJumpTable(m_w->emit1(LIR_ui2uq, at), hi - lo);
        for (uint32_t k = lo; k < hi; k++) {
            // Each entry is an edge into its target: what is known there holds on it too.
            Label& l = labelAt(targets[k]);
            l.pendingEntries.emplace_back(table, k - lo);
            mergeEdgeInto(l);
        }
        return;
    }
    // Whole tables below the split.
    const uint32_t tables = (hi - lo + kMaxJumpTableEntries - 1) / kMaxJumpTableEntries;
    const uint32_t mid = lo + tables / 2 * kMaxJumpTableEntries;
    LirIns* upper = m_w->emitBranch(LIR_jf, op2(LIR_ltui, index, imm(int32_t(mid))), nullptr);
    jumpTables(index, targets, lo, mid);
    LirIns* l = m_w->emit0(LIR_label);
    if (upper) upper->setBranchTarget(l);
    jumpTables(index, targets, mid, hi);
}

void LirCodegen::lookupSwitch(const uint8_t* pc) {
    // Case offsets are relative to the instruction; an index past the cases takes the
    // default, as a negative one does (compared unsigned).
    const uint8_t* p = pc + 1;
    const uint8_t* otherwise = pc + readS24(p);
    p += 3;
    const uint32_t count = readU32(p);
    // The cases up to the last one that does not go where the default goes; then the default.
    std::vector<const uint8_t*> targets;
    for (uint32_t i = 0; i <= count; i++) targets.push_back(pc + readS24(p + 3 * i));
    while (!targets.empty() && targets.back() == otherwise) targets.pop_back();
    const uint32_t n = uint32_t(targets.size());
    targets.push_back(otherwise);
    LirIns* index = load(m_state->sp());
    if (n == 0) return branch(LIR_j, nullptr, otherwise);
    bool backward = false;
    for (const uint8_t* t : targets) backward |= labelAt(t).placed != nullptr;
    if (!targetsAgree(targets)) {
        // Each edge makes its own conversions, right before its branch.
        for (uint32_t k = 0; k < n && !m_declined; k++)
            if (targets[k] != otherwise) branch(LIR_jt, op2(LIR_eqi, index, imm(int32_t(k))), targets[k]);
        return branch(LIR_j, nullptr, otherwise);
    }
    if (backward) sampleAtBackwardBranch();
    prepareEdge(m_verifier->getFrameState(otherwise));
    if (m_declined) return;
    if (n == 1) {
        rawBranch(LIR_jt, op2(LIR_eqi, index, imm(0)), targets[0]);
        rawBranch(LIR_j, nullptr, otherwise);
    } else if (m_jumpTables && !backward) {
        rawBranch(LIR_jf, op2(LIR_ltui, index, imm(int32_t(n))), otherwise);
        jumpTables(index, targets, 0, n);
    } else {
        rawBranch(LIR_jf, op2(LIR_ltui, index, imm(int32_t(n))), otherwise);
        caseSearch(index, targets, 0, n);
    }
    if (backward) {
        // As past any back edge: the cells are read again.
        m_tracker->forgetValues();
        std::fill(m_typed.begin(), m_typed.end(), nullptr);
    }
}

void LirCodegen::mergeEdgeInto(Label& l) {
    m_tracker->mergeIntoLabel(l.facts);
    if (!l.keptMerged) {
        l.keptPairs = m_keptPairs;
        l.keptMerged = true;
        return;
    }
    std::erase_if(l.keptPairs, [&](const KeptPair& k) {
        return std::find(m_keptPairs.begin(), m_keptPairs.end(), k) == m_keptPairs.end();
    });
}

void LirCodegen::placeJoin(Label& l, const FrameState* state) {
    // The edge of the code before, when it falls through.
    if (m_tracker->hasState()) mergeEdgeInto(l);
    l.placed = m_w->emit0(LIR_label);
    // Other edges enter here: nothing written before holds for certain, but for the pairs
    // every edge kept where all edges are written already.
    m_objectsOf.clear();
    forgetKeptFacts();
    if (l.keptMerged && !l.resumed && !state->targetOfBackwardsBranch && !state->targetOfExceptionBranch)
        m_keptPairs = l.keptPairs;
    else
        m_keptPairs.clear();
    if (m_pairedPc) decline("a paired read is split by a block");
    if (m_printer && l.placed) {
        // Named by the bytecode offset it stands for.
        char name[16];
        std::snprintf(name, sizeof name, "B%d", int(state->pc - m_ms->code));
        m_printer->addName(l.placed, name);
    }
    for (LirIns* b : l.pending) b->setBranchTarget(l.placed);
    l.pending.clear();
    for (auto [table, k] : l.pendingEntries) table->jumpTargets()[k] = l.placed;
    // A table's target is entered with no register holding a value.
    if (!l.pendingEntries.empty()) m_w->emit0(LIR_regfence);
    l.pendingEntries.clear();
    // A cell keeps the value that every edge into the label leaves in it; memory holds every
    // entry in the form of its merged type.
    m_tracker->startLabel(l.facts, state, !l.resumed);
    std::fill(m_typed.begin(), m_typed.end(), nullptr);
    for (int32_t i = 0; i < state->frameSize; i++) m_memory[size_t(i)] = formAt(state, i);
}

void LirCodegen::placeShortJoin() {
    // The test's fall-through leaves the cells as the compare's edge left them.
    const uint8_t* pc = m_shortJoinPc;
    prepareEdge(m_shortJoinState);
    m_shortJoinPc = nullptr;
    if (m_declined) return;
    placeJoin(labelAt(pc), m_shortJoinState);
}

bool LirCodegen::testOfJoin(const uint8_t* pc, FusedTest* out) {
    // c; dup; iftrue or iffalse join; pop: the first of a || (&&), whose Boolean the join's
    // test alone reads where that edge enters it. No block may start in between.
    const uint8_t* end = m_ms->code + m_ms->codeLength;
    const uint8_t* test = pc + 2;
    const uint8_t* pop = pc + 6;
    if (end - pc < 8 || pc[1] != OP_dup || (*test != OP_iftrue && *test != OP_iffalse) || *pop != OP_pop) return false;
    for (const uint8_t* p : {pc + 1, test, pop})
        if (m_verifier->hasFrameState(p)) return false;
    const uint8_t* join = test + 4 + readS24(test + 1);
    if (join <= pop || end - join < 8 || (*join != OP_iftrue && *join != OP_iffalse) ||
        !m_verifier->hasFrameState(join))
        return false;
    const FrameState* js = m_verifier->getFrameState(join);
    if (js->targetOfBackwardsBranch || js->targetOfExceptionBranch || js->stackDepth < 1) return false;
    // The edge brings the Boolean that took it; the join's test answers it at once.
    const bool value = *test == OP_iftrue;
    const uint8_t* past = join + 4;
    const bool taken = value == (*join == OP_iftrue);
    const uint8_t* branched = past + readS24(join + 1);
    out->target = taken ? branched : past;
    // A loop's back edge stays at a block's start, past which the cells are read again:
    // from the middle of one, or with the loop's exit joined there, the values the loop
    // made would live on through its turns in registers.
    if (labelAt(branched).placed) return false;
    if (!taken && !m_verifier->hasFrameState(past)) {
        // Past the join's test is no block: one is made there, its state the join's less
        // the Boolean. One at a time.
        if (m_shortJoinPc) return false;
        FrameState::destroy(m_shortJoinState);
        m_shortJoinState = FrameState::create(m_method, js->frameSize, js->scopeBase, js->stackBase);
        m_shortJoinState->copyFrom(js);
        m_shortJoinState->pop();
        m_shortJoinState->pc = past;
        m_shortJoinPc = past;
    }
    out->whenTrue = value;
    m_fusedJoin = join;
    return true;
}

bool LirCodegen::fusedJoinTest(const uint8_t* next, FusedTest* out) {
    // The second compare, right before that join: only its fall-through enters, so that the
    // join's test reads this compare's Boolean alone. Every edge from before is written
    // by now; the join is no loop head nor handler.
    if (!m_fusedJoin || next != m_fusedJoin) return false;
    m_fusedJoin = nullptr;
    const Label& l = labelAt(next);
    if (l.placed || !l.pending.empty() || !l.pendingEntries.empty() || l.keptMerged || l.resumed) return false;
    out->target = next + 4 + readS24(next + 1);
    out->whenTrue = *next == OP_iftrue;
    return true;
}

const FrameState* LirCodegen::edgeState(const uint8_t* target) {
    if (target == m_shortJoinPc) return m_shortJoinState;
    return m_verifier->getFrameState(target);
}

void LirCodegen::beginBlock(const FrameState* state) {
    m_state = state;
    m_blockStart = state->pc;
    if (m_declined) return;
    takeFacts(state);
    placeJoin(labelAt(state->pc), state);
    if (state->pc == m_osrPc && !m_osr->frameState()) {
        FrameState* copy = FrameState::create(m_method, state->frameSize, state->scopeBase, state->stackBase);
        copy->copyFrom(state);
        copy->pc = state->pc;
        m_osr->setFrameState(copy);
    }
    if (state->targetOfBackwardsBranch) {
        // The interrupt served here may throw.
        guardSite(state->pc);
        pollInterrupt();
    }
}

void LirCodegen::beforeInstruction(const FrameState* state, const uint8_t* pc) {
    m_state = state;
    if (!m_declined) takeFacts(state);
    m_mayBeNull = -1;
    m_truthAtom = nullptr;
    m_truthEntry = -1;
    m_type = nullptr;
    if (m_declined) return;
    // Only the local's push comes between a pair's reads.
    if (m_pairedPc && pc > m_pairedPc) return decline("a paired read was not made");
    settlePending();
    if (pc == m_shortJoinPc) placeShortJoin();
    // A block starting here is entered by falling through: the verifier's state is still
    // the one before the join (beginBlock sees the merged one, in the same object).
    if (pc != m_blockStart && m_verifier->hasFrameState(pc)) return prepareEdge(m_verifier->getFrameState(pc));
    if (opcodeInfo[*pc].canThrow) guardSite(pc);
}



// ---- prologue and end

void LirCodegen::writePrologue(const FrameState* state, const uint8_t* pc, VerifierInfo* verifier) {
    m_state = state;
    m_blockStart = pc;
    m_verifier = verifier;
    m_typed.assign(size_t(state->frameSize), nullptr);
    m_memory.assign(size_t(state->frameSize), Repr::Atom);
    m_objectsOf.clear();
    m_keptPairs.clear();
    forgetKeptFacts();
    m_keptCellsUsed = false;
    m_pairedPc = nullptr;
    const uint32_t flags = m_method->flags;
    if (int64_t(state->frameSize) * 8 > kMaxFrameBytes) return decline("the frame is too large");
    m_frameSize = state->frameSize;
    m_inlinePaths = m_ms->codeLength <= kMaxInlinePathsCode && m_frameSize <= kMaxInlinePathsFrame;
    if (m_osrPc && !verifier->hasFrameState(m_osrPc)) return decline("the loop header has no state");
    // Parameters arrive as doubles; code entered from the interpreter, a handler's catch and
    // a debugger read and write the cells in their types' forms.
    if (m_osrPc || m_core->debugger || verifier->hasReachableExceptions()) m_wideLocals = 0;
    m_wideLocals &= ~((uint64_t(2) << std::min(m_ms->paramCount, 62)) - 1);

    m_w->emit0(LIR_start);
    for (int i = 0; i < LirBuffer::kSavedParams; i++) m_w->emitParam(i, 1);
    m_w = m_tracker;
    m_env = m_w->emitParam(0, 0);
    // Every parameter is read before any code that could take its register (the arrival
    // register of a parameter read later is free to the allocator before that read).
    LirIns* argcWord = m_w->emitParam(1, 0);
    // Code entered straight whose receiver and arguments fit the direct entry takes them in
    // registers; its callers in the native convention come through an entry that reads the
    // area (MethodJit).
    m_direct = !m_method->isInitializer() &&
               !(flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS)) &&
               takesDirectWords(m_ms, m_ms->paramCount);
    LirIns* ap = nullptr;
    LirIns* words[ExecMgr::kDirectWords] = {};
    if (m_direct) {
        // Numbers take the floating argument registers, the others the words after argc.
        const uint32_t doubles = ExecMgr::directDoubles(m_ms, m_ms->paramCount);
        int32_t nw = 0, nd = 0;
        for (int32_t i = 0; i <= m_ms->paramCount; i++)
            words[i] = (doubles & (1u << i)) ? m_w->emitParam(nd++, LirIns::kParamFloatArgument)
                                             : m_w->emitParam(2 + nw++, LirIns::kParamArgument);
    } else {
        ap = m_w->emitParam(2, 0);
    }
    // Parameter i in the width a load of op reads.
    auto argument = [&](LirOpcode op, int32_t i) {
        if (!m_direct) return m_w->emitLoad(op, ap, 8 * i, kOther, LoadQualifier::Normal);
        return op == LIR_ldi ? m_w->emit1(LIR_q2i, words[i]) : words[i];
    };
    LirIns* argc = m_argc = m_w->emit1(LIR_q2i, argcWord);
    if (m_printer) {
        m_printer->addName(m_env, "env");
        m_printer->addName(argc, "argc");
        if (ap) m_printer->addName(ap, "ap");
    }
    const BodyScan scan = scanBody(m_ms);
    // A method without loops, handlers or domain memory, whose frame fits the room a method
    // that calls nothing may take below the stack's limit, links its record on the paths
    // that call something only: the others make none of the entry's checks, as a method
    // that calls nothing makes none. Under a debugger or a sampling sampler, every entry
    // makes them.
    m_lateRecord = scan.complete && !scan.backward && !scan.domainMemory && !m_osrPc && !m_core->debugger &&
                   !verifier->hasReachableExceptions() && !(m_core->sampler && m_core->sampler->isSampling()) &&
                   fitsLeafRoom();
    enterMethod();
    m_vars = m_w->emitAlloc(8 * (state->frameSize ? state->frameSize : 1));
    // Ahead of every entry into the body, so that they hold wherever the body starts. The
    // scratch word takes no room and the cookie no register unless some access uses them.
    if (m_printer) m_printer->addName(m_vars, "vars");
    if (m_core->debugger) makeDebugAreas();
    checkStack();
    m_tracker->startFrame(m_vars, m_tags, state->frameSize, state->scopeBase, state->stackBase);
    if (verifier->hasReachableExceptions()) makeTryAreas();
    m_readScratch = m_w->emitAlloc(16);
    m_buffer->joinCell = m_readScratch;
    m_keptCells = m_w->emitAlloc(8 * kKeptPairs);
    m_listCookie =
        m_w->emitLoad(LIR_ldi, immq(reinterpret_cast<uint64_t>(&gListCookie)), 0, kOther, LoadQualifier::Const);
    const bool memoryAtEntry = scan.domainMemory && m_domainMemoryAtEntry && !scan.calls;
    if (scan.domainMemory) domainMemory()->loadAtEntry(loadEnvDomainEnv());
    if (scan.finddef) loadFinddefTable();
    if (m_osrPc) {
        // Before the loop's entry leaves the entry's path, so that both have them: the
        // domain memory's base and size, and the exception frame.
        if (memoryAtEntry) m_domainMemory->loadMemoryAtEntry();
        if (m_ef) emitTrySetup();
        writeOsrEntry();
    }
    // The outgoing arguments of calls (one word past the stack's height spare), then the
    // record of a name completed from run-time parts.
    m_args = m_w->emitAlloc(8 * (m_ms->maxStack + 1) + int32_t((sizeof(Multiname) + 7) & ~size_t(7)));
    // After the entry's own calls (the stack and sample checks).
    if (memoryAtEntry && !m_osrPc) m_domainMemory->loadMemoryAtEntry();
    // Parameters arrive unboxed by their declared types; their cells take them in the
    // form of the entry state's types, which are the same. An optional parameter the
    // caller left out takes its default.
    const int32_t firstOptional = m_ms->paramCount - m_ms->optionalCount + 1;
    for (int32_t i = 0; i <= m_ms->paramCount; i++) {
        Traits* declared = m_ms->paramTraits(i);
        const Kind k = kindOf(declared);
        if (reprOf(k) != reprOf(kindAt(i))) return decline("a parameter's form differs from its entry type");
        LirIns* given = nullptr;
        LirIns* dv = nullptr;
        const bool optional = i >= firstOptional && i > 0;
        // A direct entry's registers hold a word for every parameter, passed or not: the
        // default is chosen by a conditional move, and the cell keeps one known value rather
        // than two stores joined in memory (every parameter of an untyped closure is
        // optional, so each call of one would store and read them all again).
        const bool chosen = optional && m_direct && m_useCmov;
        if (optional) {
            const Atom d = m_ms->defaultValue(i - firstOptional);
            dv = k == Kind::Number  ? immd(AvmCore::number_d(coerceArgument(m_core, d, declared, m_toplevel)))
                 : k == Kind::Other ? immq(coerceArgument(m_core, d, declared, m_toplevel))
                                    : imm(int32_t(ExecMgr::unboxAtom(coerceArgument(m_core, d, declared, m_toplevel),
                                                                     declared)));
            if (!chosen) {
                store(i, dv);
                given = m_w->emitBranch(LIR_jt, op2(LIR_lti, argc, imm(i)), nullptr);
            }
        }
        LirIns* v;
        switch (k) {
            case Kind::Int:
            case Kind::Uint: v = argument(LIR_ldi, i); break;
            case Kind::Boolean: v = op2(LIR_eqi, op2(LIR_eqq, argument(LIR_ldq, i), immq(0)), imm(0)); break;
            case Kind::Number: v = argument(LIR_ldd, i); break;
            default: {
                // Pointers get their type's tag back; the untyped and Object arrive as atoms.
                LirIns* word = argument(LIR_ldq, i);
                const int32_t bt = declared ? declared->builtinType : int32_t(BUILTIN_any);
                uint64_t tag = kObjectType;
                if (bt == BUILTIN_any || bt == BUILTIN_object || bt == BUILTIN_void) tag = 0;
                else if (bt == BUILTIN_string) tag = kStringType;
                else if (bt == BUILTIN_namespace) tag = kNamespaceType;
                v = tag ? op2(LIR_orq, word, immq(tag)) : word;
                // The receiver is never null.
                if (i == 0) m_tracker->addNotNull(v);
                break;
            }
        }
        if (chosen) v = emitChoose(m_w, op2(LIR_lti, argc, imm(i)), dv, v, m_useCmov);
        store(i, v);
        if (given) {
            LirIns* passed = m_w->emit0(LIR_label);
            given->setBranchTarget(passed);
            nameLabel(passed, "param_", i - firstOptional);
            // The cell's value depends on the path taken.
            forget(i);
        }
    }
    // Before the body, as the interpreter's entry does.
    if (m_method->isInitializer()) initDeclaredSlots();
    int32_t firstPlain = m_ms->paramCount + 1;
    if ((flags & MethodInfo::LAZY_REST) && (flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS))) {
        // Read only by length and index: the array is made by the first read that needs
        // it, from the arguments where the caller left them.
        m_restLocal = firstPlain;
        m_tracker->setRestCell(m_restLocal);
        m_ap = ap;
        store(firstPlain, immq(0));
        // Read only by the helper that makes the array, on a path that linked the record: the
        // link writes it, and keepLateRecordTests drops this store, so that the paths that call
        // nothing write nothing.
        LirIns* zero = m_prologue ? m_prologue->last() : nullptr;
        if (m_lateRecord && zero && zero->isop(LIR_stq) && zero->storeBase() == m_vars &&
            zero->disp() == 8 * firstPlain && zero->storeValue()->isop(LIR_immq) && zero->storeValue()->immQ() == 0)
            m_restZero.first = m_restZero.last = zero;
        firstPlain++;
    } else if (flags & MethodInfo::NEED_REST) {
        // The arguments past the declared ones arrive as atoms.
        store(firstPlain, call(H().newRest, {m_env, ap, argc}));
        firstPlain++;
    } else if (flags & MethodInfo::NEED_ARGUMENTS) {
        // After every parameter was read: the helper boxes the arguments where they are.
        store(firstPlain, call(H().newArguments, {m_env, ap, argc}));
        firstPlain++;
    }
    for (int32_t i = firstPlain; i < state->scopeBase; i++) {
        if (reprOf(kindAt(i)) != Repr::Atom) return decline("a local starts with a typed value");
        store(i, immq(undefinedAtom));
    }
    if (m_core->debugger) emitDebugEnter();
    // Last, so that a throw of the entry's own is not caught by the method's handlers.
    if (m_ef && !m_osrPc) emitTrySetup();
    // The body may start with a block that later code branches back to.
    if (verifier->hasFrameState(pc)) prepareEdge(verifier->getFrameState(pc));
    if (m_domainMemory) m_domainMemory->beginBody();
    startBody();
}

void LirCodegen::releasePipeline() {
    m_pipelineArena.reset();
    m_w = m_plain = nullptr;
    m_prologue = nullptr;
    m_redirect = nullptr;
    m_prologueVerbose = m_verbose = nullptr;
    m_cse = nullptr;
    m_tracker = nullptr;
}

void LirCodegen::startBody() {
    if (m_verbose) m_verbose->flush();
    m_prologueVerbose = m_verbose;
    auto* body = m_codeArena.make<LirBuffer>(&m_codeArena);
    body->printer = m_buffer->printer;
    body->generatorCode = m_buffer->generatorCode;
    Arena* const arena = &m_pipelineArena;
    LirWriter* bottom = arena->make<LirBufferWriter>(body, &m_config);
    // Linked again at the end, to whatever the entry's last instruction is then.
    m_bodySkip = bottom->emitSkip(m_prologue->last());
    if (m_verbose) {
        m_verbose = arena->make<LirVerboseWriter>(bottom, arena, m_printer, m_verboseLog, "");
        bottom = m_verbose;
    }
    m_redirect->setOut(bottom);
    m_plain = bottom;
}

void LirCodegen::enterMethod() {
    m_frameRecord = m_w->emitAlloc(MethodFrame::kSize);
    if (m_printer) m_printer->addName(m_frameRecord, "methodFrame");
    if (m_lateRecord) {
        // Linked by the path of the first call (linkBeforeCall); its word, 0 until then, says
        // whether it is. Where the method makes no test of it before a call (its calls all
        // link on cold paths, whose helper compares the chain's head), the store goes once
        // the body is written (keepLateRecordTests).
        m_lateWord.first = m_plain->emitImmQuad(0, false);
        m_lateWord.last =
            m_plain->emitStore(LIR_stq, m_lateWord.first, m_frameRecord, MethodFrame::kWordOffset, kOther);
        return;
    }
    m_chainRuns.push_back(linkRecord());
}

LirCodegen::ChainRun LirCodegen::linkRecord() {
    // Written past the chain's stages, so that nothing after it uses what it computes and it
    // can go as a whole.
    ChainRun run;
    LirIns* head = run.first = m_plain->emitImmQuad(reinterpret_cast<uint64_t>(&m_core->currentMethodFrame), false);
    LirIns* caller = m_plain->emitLoad(LIR_ldq, head, 0, kOther, LoadQualifier::Normal);
    m_plain->emitStore(LIR_stq, caller, m_frameRecord, MethodFrame::kNextOffset, kOther);
    // The namespace word is read only once the word says the record carries one.
    m_plain->emitStore(LIR_stq, m_env, m_frameRecord, MethodFrame::kWordOffset, kOther);
    passOnAtEntry(caller);
    // The array the first read that needs it makes is not made yet (see m_restZero).
    if (m_restZero.last) m_plain->emitStore(LIR_stq, m_plain->emitImmQuad(0, false), m_vars, 8 * m_restLocal, kVars);
    run.last = m_plain->emitStore(LIR_stq, m_frameRecord, head, 0, kOther);
    return run;
}

void LirCodegen::passOnAtEntry(LirIns* caller) {
    // What the call passed on (MethodFrame): the caller's word is this environment with the
    // caller's own bit, which the entry takes back to that bit. Builtin code takes nothing. A
    // pending interrupt is served with the caller innermost, as the interpreter's entry serves
    // it. The record's own word starts at 0 and becomes the bit only on the path where it was
    // passed on, so that the common path is a few loads, compares and stores.
    // The sample check, asked for at every entry, is tested on the path that was passed on
    // together with the interrupt word, as one word: each path makes one test.
    LirIns* zero = m_plain->emitImmQuad(0, false);
    m_plain->emitStore(LIR_stq, zero, m_frameRecord, MethodFrame::kPassOnOffset, kOther);
    if (m_method->flags & MethodInfo::NON_INTERRUPTIBLE) {
        sampleCheck("afterTakeSample");
        return;
    }
    // Entered with the chain empty: from native code, which passes nothing on.
    LirIns* noCaller = m_plain->emitBranch(LIR_jt, m_plain->emit2(LIR_eqq, caller, zero), nullptr);
    LirIns* word = m_plain->emitLoad(LIR_ldq, caller, MethodFrame::kPassOnOffset, kOther, LoadQualifier::Normal);
    LirIns* own = m_plain->emitImmQuad(MethodFrame::kPassesOn, false);
    LirIns* notPassed =
        m_plain->emitBranch(LIR_jf, m_plain->emit2(LIR_eqq, word, m_plain->emit2(LIR_orq, m_env, own)), nullptr);
    m_plain->emitStore(LIR_stq, own, m_frameRecord, MethodFrame::kPassOnOffset, kOther);
    m_plain->emitStore(LIR_stq, own, caller, MethodFrame::kPassOnOffset, kOther);
    LirIns* asked = m_plain->emitLoad(
        LIR_ldq, m_plain->emitImmQuad(reinterpret_cast<uint64_t>(m_core->interruptOrSampleAddress()), false), 0,
        kOther, LoadQualifier::Volatile);
    LirIns* none = m_plain->emitBranch(LIR_jt, m_plain->emit2(LIR_eqq, asked, zero), nullptr);
    m_chainCalls.push_back(callOn(m_plain, cold(H().sampleOrInterrupt), {m_env}));
    LirIns* passed = m_plain->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* others = m_plain->emit0(LIR_label);
    for (LirIns* jump : {noCaller, notPassed})
        if (jump) jump->setBranchTarget(others);
    sampleCheck("afterTakeSample");
    LirIns* done = m_plain->emit0(LIR_label);
    for (LirIns* jump : {none, passed})
        if (jump) jump->setBranchTarget(done);
}

void LirCodegen::checkStack() {
    // Compared where the record is linked.
    if (m_lateRecord) return;
    // The frame's floor, its lowest address, is compared: the assembler may place the record
    // above the cells, the outgoing arguments and the spills, so that a frame passing a check
    // of the record could still run its lower part past the limit. The record is linked
    // already; the slow path takes it out of the chain while it raises the error of an
    // exhausted stack or serves an interrupt, as the interpreter's entry has linked nothing
    // yet then.
    m_chainRuns.push_back(stackCheckRun());
}

LirCodegen::ChainRun LirCodegen::stackCheckRun() {
    ChainRun run;
    LirIns* room = nullptr;
    run.first = floorCheck(&room);
    run.last = callOn(m_plain, cold(H().stackLimitReached), {m_env});
    m_chainCalls.push_back(run.last);
    // Left in place when the run goes: a label that nothing branches to.
    LirIns* begin = m_plain->emit0(LIR_label);
    room->setBranchTarget(begin);
    nameLabel(begin, "begin");
    return run;
}

LirIns* LirCodegen::floorCheck(LirIns** room) {
    LirIns* first = m_plain->emitImmQuad(reinterpret_cast<uint64_t>(m_core->stackLimitAddress()), false);
    LirIns* limit = m_plain->emitLoad(LIR_ldq, first, 0, kOther, LoadQualifier::Normal);
    // Wherever it is made, the assembler puts an area of no bytes below every other.
    LirIns* floor = m_plain->emitAlloc(0);
    if (m_printer) m_printer->addName(floor, "floor");
    *room = m_plain->emitBranch(LIR_jf, m_plain->emit2(LIR_ltuq, floor, limit), nullptr);
    return first;
}

LirIns* LirCodegen::sampleCheck(const char* name) {
    LirIns* address = m_plain->emitImmQuad(reinterpret_cast<uint64_t>(m_core->sampleCheckAddress()), false);
    LirIns* asked = m_plain->emitLoad(LIR_ldi, address, 0, kOther, LoadQualifier::Normal);
    LirIns* none = m_plain->emitBranch(LIR_jt, m_plain->emit2(LIR_eqi, asked, m_plain->emitImmInt(0, false)), nullptr);
    m_chainCalls.push_back(
        callOn(m_plain, cold(H().takeSample), {m_plain->emitImmQuad(reinterpret_cast<uint64_t>(m_core), false)}));
    LirIns* after = m_plain->emit0(LIR_label);
    none->setBranchTarget(after);
    nameLabel(after, name);
    return address;
}

void LirCodegen::linkBeforeCall() {
    // Past the stages, as the entry's checks: they read and write no cell, and the call
    // they come before follows at once.
    LirIns* word = m_plain->emitLoad(LIR_ldq, m_frameRecord, MethodFrame::kWordOffset, kOther, LoadQualifier::Volatile);
    LirIns* linked =
        m_plain->emitBranch(LIR_jf, m_plain->emit2(LIR_eqq, word, m_plain->emitImmQuad(0, false)), nullptr);
    m_wordTests++;
    m_writingChain = true;
    if (m_inlineLinks < kInlineLinks) {
        // The entry's own sequence, at the first few calls; past them, the helper's, which
        // makes the code shorter and the first call slower.
        m_inlineLinks++;
        linkRecord();
        stackCheckRun();
    } else {
        linkOnColdPath();
    }
    m_writingChain = false;
    linked->setBranchTarget(m_plain->emit0(LIR_label));
}

void LirCodegen::linkOnColdPath() {
    // One call that tests the record itself, so that the path stays one the back end moves
    // out of the way of the code that runs.
    auto** args = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * 2));
    if (m_restZero.last) {
        auto** three = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * 3));
        three[0] = m_plain->emit2(LIR_addq, m_vars, m_plain->emitImmQuad(uint64_t(8 * m_restLocal), false));
        three[1] = m_frameRecord;
        three[2] = m_env;
        m_chainCalls.push_back(m_plain->emitCall(&cold(H().linkRecordLateWithCell), three));
        return;
    }
    args[0] = m_frameRecord;
    args[1] = m_env;
    m_chainCalls.push_back(m_plain->emitCall(&cold(H().linkRecordLate), args));
}

void LirCodegen::leaveMethod() {
    if (!m_frameRecord) return;
    if (m_lateRecord) {
        // Only a path that called something linked the record. One that did not has nothing
        // to undo: what the caller's record passed on goes back to its own bit when the call
        // returns (passingOn, the interpreter's calls and the helpers' alike).
        // Tested by the chain's head and by the word, in turn: the test the method keeps is
        // chosen once its body is written (m_lateWord).
        ChainRun run;
        LateExit exit;
        LirIns* byHead = m_plain->emitBranch(LIR_jf, recordIsHead(&exit.byHead.first), nullptr);
        exit.byHead.last = byHead;
        run.first = exit.byHead.first;
        LirIns* zero = exit.byWord.first = m_plain->emitImmQuad(0, false);
        LirIns* word =
            m_plain->emitLoad(LIR_ldq, m_frameRecord, MethodFrame::kWordOffset, kOther, LoadQualifier::Volatile);
        LirIns* byWord = m_plain->emitBranch(LIR_jt, m_plain->emit2(LIR_eqq, word, zero), nullptr);
        exit.byWord.last = byWord;
        if (byHead && byWord) m_lateExits.push_back(exit);
        m_writingChain = true;
        sampleCheck("afterTakeSampleExit");
        m_writingChain = false;
        run.last = unlinkRecord();
        m_chainRuns.push_back(run);
        // Left in place when the run goes, as the stack check's.
        LirIns* done = m_plain->emit0(LIR_label);
        for (LirIns* skip : {byHead, byWord})
            if (skip) skip->setBranchTarget(done);
        return;
    }
    // Past the stages, as the entry's run: the domain memory stage does not see the sample
    // check's call, after which this call reads no memory.
    ChainRun run;
    run.first = sampleCheck("afterTakeSampleExit");
    run.last = unlinkRecord();
    m_chainRuns.push_back(run);
}

LirIns* LirCodegen::recordIsHead(LirIns** first) {
    // While the method's own code runs, the chain's head is its record exactly when the record
    // is linked: its calls return with the head they found, and a throw out of one leaves the
    // method. An unlinked record is never the head, whatever its words hold.
    LirIns* address = m_plain->emitImmQuad(reinterpret_cast<uint64_t>(&m_core->currentMethodFrame), false);
    if (first) *first = address;
    LirIns* head = m_plain->emitLoad(LIR_ldq, address, 0, kOther, LoadQualifier::Volatile);
    return m_plain->emit2(LIR_eqq, head, m_frameRecord);
}

LirIns* LirCodegen::unlinkRecord() {
    LirIns* next = m_plain->emitLoad(LIR_ldq, m_frameRecord, MethodFrame::kNextOffset, kOther, LoadQualifier::Normal);
    return m_plain->emitStore(
        LIR_stq, next, m_plain->emitImmQuad(reinterpret_cast<uint64_t>(&m_core->currentMethodFrame), false), 0, kOther);
}

bool LirCodegen::fitsLeafRoom() const {
    return 8 * (int64_t(m_frameSize) + int64_t(m_ms->maxStack) + 1) <= kLeafFrameBytes;
}

void LirCodegen::keepLateRecordTests() {
    if (!m_lateWord.last) return;
    if (m_restZero.last) convertToSkip(m_restZero.last, previousIns(m_restZero.first));
    // Without a test before a call, nothing reads the word before the record is linked: the
    // entry does not write it, and the ways out compare the chain's head. Else the ways out
    // read the word too.
    const bool byHead = m_wordTests == 0;
    if (byHead) convertToSkip(m_lateWord.last, previousIns(m_lateWord.first));
    for (const LateExit& exit : m_lateExits) {
        const ChainRun& dropped = byHead ? exit.byWord : exit.byHead;
        convertToSkip(dropped.last, previousIns(dropped.first));
    }
}

void LirCodegen::dropChainRunsOfLeaf() {
    if (m_chainRuns.empty()) return;
    // A body that calls nothing can neither throw nor reach anything that walks the chain
    // or takes a sample while it runs: the record and the sample checks are not seen. Nor
    // can it loop (a loop polls for interrupts) or go deeper: with a frame well inside the
    // room the stack keeps past its limit for native code, it needs no stack check either,
    // and an interrupt that lowered the limit is served by the next check of the caller's.
    // Each run then turns into one skip.
    if (!fitsLeafRoom()) return;
    for (LirIns* ins = m_last; ins->opcode() != LIR_start; ins = previousIns(ins)) {
        const bool own = std::find(m_chainCalls.begin(), m_chainCalls.end(), ins) != m_chainCalls.end();
        if (isCallOpcode(ins->opcode()) && !own) return;
    }
    for (const ChainRun& run : m_chainRuns) convertToSkip(run.last, previousIns(run.first));
}

std::vector<LirIns*> LirCodegen::exitLabels() const {
    std::vector<LirIns*> labels;
    for (LirIns* l : {m_domainFailed, m_catchEntry})
        if (l) labels.push_back(l);
    return labels;
}

void LirCodegen::writeEpilogue(const FrameState* state) {
    m_state = state;
    if (m_declined) return;
    for (auto& [pc, l] : m_labels)
        if (!l.pending.empty() || !l.pendingEntries.empty()) return decline("a branch target was never reached");
    if (m_domainMemory) m_domainMemory->endBody();
    // Checks the folding stage decided leave no branch.
    std::erase(m_domainFailures, nullptr);
    if (!m_domainFailures.empty()) {
        // Reached only by the failed checks of domain memory accesses; the site of each is
        // recorded for the catch dispatch already.
        LirIns* failed = m_w->emit0(LIR_label);
        m_domainFailed = failed;
        for (LirIns* b : m_domainFailures) b->setBranchTarget(failed);
        m_tagsLive = false;
        call(H().domainAccessFailed, {m_env});
        m_w->emit0(LIR_unreachable);
    }
    if (m_ef) writeCatchDispatch();
    if (m_declined) return;
    m_w->emit1(LIR_liveq, m_args);
    if (m_domainMemory) m_domainMemory->keepEntryValuesLive();
    // The debugger reads the call's stack entry and the frame's tags at every call out, up
    // to the return: a block written after their last use must not take their room.
    if (m_debugEntry) m_w->emit1(LIR_liveq, m_debugEntry);
    if (m_tags) m_w->emit1(LIR_liveq, m_tags);
    if (m_frameRecord) m_w->emit1(LIR_liveq, m_frameRecord);
    m_w->emit1(LIR_liveq, m_vars);
    // The environment, the argument count and the element paths' entry values are read in
    // loops: their spill slots must outlast each loop, or a value spilled inside one could
    // take them between two turns.
    if (m_listCookieUsed) m_w->emit1(LIR_livei, m_listCookie);
    if (m_readScratchUsed) m_w->emit1(LIR_liveq, m_readScratch);
    if (m_keptCellsUsed) m_w->emit1(LIR_liveq, m_keptCells);
    for (LirIns* link : {m_envLinks.scope, m_envLinks.vtable, m_envLinks.abcEnv, m_envLinks.domainEnv,
                         m_envLinks.toplevel, m_envLinks.finddefTable})
        if (link) m_w->emit1(LIR_liveq, link);
    m_w->emit1(LIR_liveq, m_env);
    // Read by the elements of a rest array the entry left out.
    if (m_ap) m_w->emit1(LIR_liveq, m_ap);
    m_last = m_w->emit1(LIR_livei, m_argc);
    if (m_verbose) m_verbose->flush();
    if (m_prologueVerbose) m_prologueVerbose->flush();
    // What was added to the entry while the body was written runs before the body too.
    if (m_bodySkip) m_bodySkip->setOprnd(1, m_prologue->last());
    keepLateRecordTests();
    dropChainRunsOfLeaf();
}

// ---- instructions

void LirCodegen::writeNullCheck(const FrameState* state, uint32_t index) {
    // The helpers that use the value raise the interpreter's own error for null; a scope
    // entry is checked where it is pushed.
    m_state = state;
    const int32_t i = int32_t(index);
    m_mayBeNull = -1;
    if (m_declined || state->value(i).notNull || knownNotNull(i)) return;
    m_mayBeNull = i;
    // Once the instruction is past, the value it checked is known not null.
    if (kindAt(i) == Kind::Other && m_memory[size_t(i)] == Repr::Atom) m_checked = load(i);
}

void LirCodegen::writeCoercion(const FrameState* state, uint32_t index, Traits* type) {
    m_state = state;
    if (m_declined) return;
    settlePending();
    // A conversion may run script or throw; a null receiver below fails before it, as the
    // interpreter looks up the receiver's vtable before the callee converts its arguments.
    const int32_t i = int32_t(index);
    if (!needsNoCoercion(state->value(i).traits, type)) {
        if (m_mayBeNull >= 0 && i > m_mayBeNull) checkReceiverNow();
        guardVectorWriteIndex(i);
    }
    coerceEntry(i, type);
}

void LirCodegen::guardVectorWriteIndex(int32_t value) {
    // A typed vector's write at an index that is no element index is a write by name,
    // which a vector refuses before it looks at the value: the value's conversion must not
    // run first.
    const uint8_t* pc = m_state->pc;
    if (!pc || *pc != OP_setproperty || value != m_state->sp()) return;
    const int32_t index = value - 1;
    const int32_t object = value - 2;
    const Kind ik = object >= m_state->stackBase ? kindAt(index) : Kind::Other;
    if (kindAt(value) != Kind::Other || (ik != Kind::Int && ik != Kind::Number)) return;
    const jit::ElementReceiver r = jit::elementReceiverOf(m_core, m_state->value(object).traits);
    if (r != jit::ElementReceiver::IntVector && r != jit::ElementReceiver::UintVector &&
        r != jit::ElementReceiver::DoubleVector)
        return;
    const uint8_t* p = pc + 1;
    const Multiname* name = m_pool->getPrecomputedMultiname(readU32(p));
    if ((name->flags & (Multiname::RTNAME | Multiname::RTNS)) != Multiname::RTNAME) return;
    LirIns* obj = load(object);
    LirIns* at = load(index);
    LirIns* v = load(value);
    const bool number = ik == Kind::Number;
    LirIns* byName = number ? op2(LIR_eqi, call(jit::namesNoElementHelper(), {at}), imm(1)) : op2(LIR_lti, at, imm(0));
    const CallDescriptor& write = jit::elementSetHelper(jit::ElementReceiver::Other, jit::ElementValue::Checked,
                                                        number ? jit::IndexKind::Double : jit::IndexKind::Int);
    leaveWhen(true, byName, [&](LirWriter* w) {
        callOn(w, cold(write), {m_env, obj, w->emitImmQuad(reinterpret_cast<uint64_t>(name), false), at, v});
    });
}

void LirCodegen::checkReceiverNow() {
    const int32_t receiver = m_mayBeNull;
    if (kindAt(receiver) != Kind::Other || m_memory[size_t(receiver)] != Repr::Atom) return;
    LirIns* r = load(receiver);
    leaveIfNull(receiver, r, [&](LirWriter* w) { callOn(w, cold(H().checkScope), {m_env, r}); });
    m_tracker->addNotNull(r);
    m_mayBeNull = -1;
}

void LirCodegen::writeDropUnder(const FrameState* state, const uint8_t* pc, uint32_t count) {
    m_state = state;
    if (!active(pc)) return;
    const int32_t sp = state->sp();
    store(sp - int32_t(count), load(sp));
}

void LirCodegen::writeDirectCall(const FrameState* state, const uint8_t* pc, uint32_t opcode, MethodInfo* callee,
                                 int32_t id, uint32_t argc, Traits*) {
    m_state = state;
    if (!active(pc)) return;
    const uint8_t op = *pc;
    if ((op == OP_callproperty || op == OP_callpropvoid || op == OP_callproplex) && boundCall(pc, opcode, callee, id, argc))
        return;
    if (op == OP_callstatic && opcode == OP_callstatic && staticCall(pc, callee, id, argc)) return;
    if (runsLateBound(*pc)) return lateBound(pc);
    declineInstruction(*pc);
}

bool LirCodegen::boundCall(const uint8_t* pc, uint32_t opcode, MethodInfo* callee, int32_t id, uint32_t argc) {
    const int32_t receiver = m_state->sp() - int32_t(argc);
    Traits* t = m_state->value(receiver).traits;
    const uint8_t* p = pc + 1;
    const Multiname* name = m_pool->getPrecomputedMultiname(readU32(p));
    if (!t || (name->flags & (Multiname::RTNAME | Multiname::RTNS))) return false;
    LirIns* r = nullptr;
    if (opcode == OP_callmethod) {
        // Only where the name itself binds the same method: the call the interpreter makes.
        // An ambiguous name raises its error when the call runs, late-bound.
        Binding b = BKIND_NONE;
        if (catchException(m_core, [&] { b = getBinding(m_toplevel, t, name); })) return false;
        const bool byName = bindingKind(b) == BKIND_METHOD && int32_t(bindingId(b)) == id;
        const bool special = *pc != OP_callproplex && (byName || builtinLike(t, b, callee, argc));
        if (special && trySpecialisedBuiltinCall(argc, id, callee)) {
            m_handledPc = pc;
            return true;
        }
        if (!byName) return false;
        m_handledPc = pc;
        if (LirIns* v = unboxedBoundCall(receiver, id, argc, callee)) {
            if (*pc != OP_callpropvoid) store(receiver, v);
            return true;
        }
        r = call(H().callMethod, {m_env, imm(id), countImm(int32_t(argc)), outgoingArgs(receiver, int32_t(argc) + 1)});
    } else if (t->isInterface() && callee) {
        m_handledPc = pc;
        if (unboxedInterfaceCall(pc, receiver, argc, callee, name)) return true;
        r = call(H().callInterface, {m_env, immq(reinterpret_cast<uint64_t>(callee)),
                                     immq(reinterpret_cast<uint64_t>(name)), countImm(int32_t(argc)),
                                     outgoingArgs(receiver, int32_t(argc) + 1), imm(*pc == OP_callproplex ? 1 : 0)});
    } else {
        return false;
    }
    if (*pc != OP_callpropvoid) {
        store(receiver, r);
        m_pendingCell = receiver;
    }
    return true;
}

void LirCodegen::writeWithTwoOperands(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand1,
                                      uint32_t operand2, Traits* type) {
    m_state = state;
    m_type = type;
    if (!active(pc)) return;
    // A named write the verifier bound to a slot: inline where it can, by name otherwise.
    if (opcode == OP_getproperty && *pc == OP_getproperty && operand2 == 1 &&
        inlineStringLength(state->sp(), m_pool->getPrecomputedMultiname(operand1), type)) {
        m_handledPc = pc;
        return;
    }
    if (opcode == OP_constructprop && *pc == OP_constructprop && boundConstructProperty(pc, operand1, operand2, type))
        return;
    if (opcode == OP_constructsuper && *pc == OP_constructsuper &&
        (emptyBaseInitializer(operand2, type) || superConstruct(pc, operand2, type))) {
        m_handledPc = pc;
        return;
    }
    if (opcode == OP_setslot && (*pc == OP_setproperty || *pc == OP_initproperty)) {
        m_handledPc = pc;
        const uint8_t* p = pc + 1;
        LirIns* name = immq(reinterpret_cast<uint64_t>(m_pool->getPrecomputedMultiname(readU32(p))));
        const int32_t receiver = int32_t(operand2);
        const SlotPath path = slotSet(receiver, operand1, state->sp());
        if (path.complete) return;
        call(*pc == OP_setproperty ? H().setProperty : H().initProperty,
             {m_env, boxed(receiver), name, boxed(state->sp())});
        return joinSlot(path, -1);
    }
    if (boundAccess(pc, opcode, operand1, operand2, type)) return;
    if ((opcode == OP_callproperty || opcode == OP_callproplex || opcode == OP_callpropvoid) && opcode == *pc &&
        slotFunctionCall(pc, operand1, operand2))
        return;
    if (runsLateBound(*pc)) return lateBound(pc);
    declineInstruction(opcode);
}

void LirCodegen::writeWithOperand(const FrameState* state, const uint8_t* pc, uint32_t opcode, uint32_t operand,
                                  Traits* type) {
    m_state = state;
    if (!active(pc)) return;
    // A named read the verifier bound to a slot: inline where it can, by name otherwise.
    if (opcode == OP_getslot && (*pc == OP_getproperty || *pc == OP_getlex)) {
        m_handledPc = pc;
        const uint8_t* p = pc + 1;
        const Multiname* name = m_pool->getPrecomputedMultiname(readU32(p));
        return slotRead(state->sp(), operand, type, {&H().getProperty, true, reinterpret_cast<uint64_t>(name)});
    }
    if (findsName(*pc) && boundScopeFind(pc, opcode, operand, type)) return;
    if (opcode == OP_construct && *pc == OP_construct && boundConstructValue(pc, operand)) return;
    // The element read of an array the entry may have left out is never the bytecode's own.
    if (opcode != OP_restarg && runsLateBound(*pc)) return lateBound(pc);
    const int32_t sp = state->sp();
    const uint8_t* next = pc + 4;
    switch (opcode) {
        case OP_jump: return branch(LIR_j, nullptr, next + int32_t(operand));
        case OP_iftrue:
        case OP_iffalse: {
            if (m_truthAtom && m_truthEntry == sp) {
                LirIns* a = m_truthAtom;
                m_truthAtom = nullptr;
                m_truthEntry = -1;
                return truthBranch(opcode == OP_iftrue, a, next + int32_t(operand));
            }
            // The top was coerced to Boolean: a 0 or 1 word.
            LirIns* c = op2(LIR_eqi, load(sp), imm(0));
            return branch(opcode == OP_iftrue ? LIR_jf : LIR_jt, c, next + int32_t(operand));
        }
        case OP_ifnlt: case OP_ifnle: case OP_ifngt: case OP_ifnge: case OP_ifeq: case OP_ifne:
        case OP_iflt: case OP_ifle: case OP_ifgt: case OP_ifge: case OP_ifstricteq: case OP_ifstrictne:
            return compareBranch(opcode, next + int32_t(operand));
        case OP_pushscope:
        case OP_pushwith: {
            // Scope cells hold atoms whatever their types: the searches read them so.
            LirIns* v = boxed(sp);
            if (kindAt(sp) == Kind::Other && m_mayBeNull == sp) call(H().checkScope, {m_env, v});
            return store(int32_t(operand), v);
        }
        case OP_getscopeobject:
            if (*pc != OP_getscopeobject) break;
            return store(sp + 1, load(state->scopeBase + int32_t(operand)));
        case OP_finddef:
            // A name the verifier found defined by another script (findpropstrict written
            // as finddef) is looked up in the same table.
            return findDefinition(sp + 1, operand);
        // The global object is the outer scope 0, or without outer scopes the method's
        // first scope entry; the operand counts slots from 0.
        case OP_getglobalslot: {
            if (globalSlotGet(operand, sp + 1, type)) return;
            LirIns* global = call(H().globalScope, {m_env, cellAddress(state->scopeBase)});
            store(sp + 1, call(H().getSlot, {m_env, global, imm(int32_t(operand) + 1)}));
            m_pendingCell = sp + 1;
            return;
        }
        case OP_setglobalslot: {
            if (globalSlotSet(operand, sp)) return;
            LirIns* global = call(H().globalScope, {m_env, cellAddress(state->scopeBase)});
            call(H().setSlot, {m_env, global, imm(int32_t(operand) + 1), boxed(sp)});
            return;
        }
        case OP_restarg: {
            // An element of a rest or arguments array read only by length and index: from
            // the arguments while the array is not made (the helper makes it into the
            // array's cell when it must), else from the array.
            if (m_restLocal < 0 || !m_ap) return decline("an element of an array the entry did not leave out");
            lazyRestElement(sp, m_pool->getPrecomputedMultiname(operand));
            m_pendingCell = sp - 1;
            forget(m_restLocal);
            return;
        }
        default:
            break;
    }
    declineInstruction(opcode);
}

LirIns* LirCodegen::lazyRestCount() {
    // An arguments array holds every argument; a method given both takes the rest.
    const int32_t declared = (m_method->flags & MethodInfo::NEED_REST) ? m_ms->paramCount : 0;
    LirIns* extra = op2(LIR_subi, m_argc, imm(declared));
    // Every entry checked the count: it is at least the required parameters, so that only
    // optional ones left out make it fall short of the declared.
    if (declared == 0 || m_ms->optionalCount == 0) return extra;
    return emitChoose(m_w, op2(LIR_gti, m_argc, imm(declared)), extra, imm(0), m_useCmov);
}

int64_t LirCodegen::constantIntAtom(LirIns* atom) {
    if (!atom->isop(LIR_immq) || (atom->immQ() & kAtomTagMask) != kIntptrType) return -1;
    return int64_t(atom->immQ()) >> 3;
}

void LirCodegen::lazyRestElement(int32_t sp, const Multiname* name) {
    // The index arrives as an atom. An int atom below the count reads the caller's word in
    // place: past the declared parameters every word is an atom (and an arguments array is
    // left out only when all are). It does so once the array is made too: the method only
    // reads the array by length and index and lets it go nowhere, so that nothing writes
    // it, and its elements stay the words it was made from (as its length stays the count).
    LirIns* index = boxed(sp);
    LirIns* count = lazyRestCount();
    const int32_t skipped = (m_method->flags & MethodInfo::NEED_REST) ? m_ms->paramCount : 0;
    addWithFallback(
        sp - 1,
        [&](std::vector<LirIns*>* fallback) {
            fallback->push_back(m_w->emitBranch(
                LIR_jf, op2(LIR_eqq, op2(LIR_andq, index, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
            // The atom is 8 x i + its tag: unsigned, below 8 x count exactly when i is in
            // range (a negative i is past it), and from ap its word's offset plus the tag.
            // A constant i in range of the count is below it when the arguments number more
            // than i and the declared ones: one compare of the count the call passed.
            if (const int64_t i = constantIntAtom(index); i >= 0 && i < kConstantRestIndexLimit)
                fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_gti, m_argc, imm(int32_t(i) + skipped)), nullptr));
            else
                fallback->push_back(m_w->emitBranch(
                    LIR_jf, op2(LIR_ltuq, index, op2(LIR_lshq, m_w->emit1(LIR_ui2uq, count), imm(3))), nullptr));
            LirIns* at = op2(LIR_addq, m_ap, index);
            const int64_t disp = 8 * (int64_t(skipped) + 1) - int64_t(kIntptrType);
            if (disp > std::numeric_limits<int16_t>::max())
                return m_w->emitLoad(LIR_ldq, op2(LIR_addq, at, immq(uint64_t(disp))), 0, kOther,
                                     LoadQualifier::Normal);
            return m_w->emitLoad(LIR_ldq, at, int32_t(disp), kOther, LoadQualifier::Normal);
        },
        [&] {
            return call(cold(jit::environmentHelpers().restArgument),
                        {m_env, immq(reinterpret_cast<uint64_t>(name)), index, cellAddress(m_restLocal), m_argc, m_ap});
        });
}

void LirCodegen::notePosition(const uint8_t* pc, uint32_t opcode) {
    const uint32_t operand = operandU30(pc);
    LirIns* core = m_debugEntry ? immq(reinterpret_cast<uint64_t>(m_core)) : nullptr;
    if (opcode == OP_debugline) {
        if (m_lineInfoSink) m_positions.push_back({m_positionFile, int32_t(operand), uint32_t(pc - m_ms->code)});
        if (core) call(jit::debugHelpers().debugLine, {core, imm(int32_t(operand))});
        return;
    }
    PoolObject* pool = m_method->pool();
    if (operand > 0 && operand < uint32_t(pool->stringCount)) {
        m_positionFile = pool->getString(int32_t(operand));
        if (core) call(jit::debugHelpers().debugFile, {core, immq(reinterpret_cast<uint64_t>(m_positionFile))});
    }
}

void LirCodegen::debugExit() {
    if (m_debugEntry) call(jit::debugHelpers().debugExit, {m_env, m_debugEntry});
}

void LirCodegen::write(const FrameState* state, const uint8_t* pc, uint32_t opcode, Traits* type) {
    m_state = state;
    m_type = type;
    if (!active(pc)) return;
    // The verifier's early-bound forms of a name lookup come here too, and the forms it
    // writes for a call of a class with one argument (a conversion): the interpreter
    // makes the call, and so does compiled code (Error("m") constructs an error).
    const bool call = *pc == OP_callproperty || *pc == OP_callpropvoid || *pc == OP_callproplex;
    if (findsName(*pc) && boundScopeFind(pc, opcode, 0, nullptr)) return;
    if (runsLateBound(*pc) && (opcode == *pc || opcode == OP_getglobalscope || call)) return lateBound(pc);
    const int32_t sp = state->sp();
    switch (opcode) {
        case OP_nop:
        case OP_label:
        case OP_pop:
            return;
        case OP_popscope:
            // A debugger reading the frame finds the scope gone, as the interpreter leaves it.
            if (m_tagsLive) store(state->scopeBase + state->scopeDepth, immq(undefinedAtom));
            return;
        case OP_debug:
            return;
        case OP_debugline:
        case OP_debugfile:
            return notePosition(pc, opcode);
        case OP_kill: return store(operandU30(pc), immq(undefinedAtom));
        case OP_pushnull: return store(sp + 1, immq(nullObjectAtom));
        case OP_pushundefined: return store(sp + 1, immq(undefinedAtom));
        case OP_pushbyte: return store(sp + 1, imm(int8_t(pc[1])));
        case OP_pushshort:
            return store(sp + 1, programImm(int16_t(uint16_t(operandU30(pc)))));
        case OP_pushtrue: return store(sp + 1, imm(1));
        case OP_pushfalse: return store(sp + 1, imm(0));
        case OP_pushnan: return store(sp + 1, immd(std::numeric_limits<double>::quiet_NaN()));
        case OP_pushint:
            return store(sp + 1, programImm(m_pool->ints.get(uint32_t(operandU30(pc)))));
        case OP_pushuint:
            return store(sp + 1, programImm(int32_t(m_pool->uints.get(uint32_t(operandU30(pc))))));
        case OP_pushdouble:
            return store(sp + 1, programImmd(*m_pool->doubles.get(uint32_t(operandU30(pc)))));
        case OP_pushstring:
            // Pool strings are sticky: the constant stays valid as long as the code.
            return store(sp + 1, immq(m_pool->getString(operandU30(pc))->toAtom()));
        case OP_dup: return store(sp + 1, load(sp));
        case OP_swap: {
            LirIns* top = load(sp);
            LirIns* under = load(sp - 1);
            store(sp - 1, top);
            store(sp, under);
            return;
        }
        case OP_lookupswitch: return lookupSwitch(pc);
        // Domain memory: the address checked inline, the access inline. A load the verifier
        // fused with its sign extension loads sign-extended, and the extension after it is
        // then nothing.
        case OP_li8: case OP_lix8: case OP_li16: case OP_lix16: case OP_li32: case OP_lf32: case OP_lf64: {
            const bool byte = opcode == OP_li8 || opcode == OP_lix8, half = opcode == OP_li16 || opcode == OP_lix16;
            const int32_t width = byte ? 1 : half ? 2 : opcode == OP_lf64 ? 8 : 4;
            LirIns* at = domainAddress(load(sp), width);
            if (opcode == OP_lf32) return store(sp, LirCodegen::call(H().loadFloat32, {at}));
            const LirOpcode ld = opcode == OP_lix8 ? LIR_ldc2i : opcode == OP_lix16 ? LIR_lds2i
                                 : byte ? LIR_lduc2ui : half ? LIR_ldus2ui : opcode == OP_lf64 ? LIR_ldd : LIR_ldi;
            return store(sp, m_w->emitLoad(ld, at, 0, kOther, LoadQualifier::Normal));
        }
        case OP_si8: case OP_si16: case OP_si32: case OP_sf32: case OP_sf64: {
            const int32_t width = opcode == OP_si8 ? 1 : opcode == OP_si16 ? 2 : opcode == OP_sf64 ? 8 : 4;
            LirIns* value = load(sp - 1);
            LirIns* at = domainAddress(load(sp), width);
            if (opcode == OP_sf32) {
                LirCodegen::call(H().storeFloat32, {at, value});
                return;
            }
            const LirOpcode st = opcode == OP_si8 ? LIR_sti2c : opcode == OP_si16 ? LIR_sti2s
                                 : opcode == OP_sf64 ? LIR_std : LIR_sti;
            m_w->emitStore(st, value, at, 0, kOther);
            return;
        }
        case OP_sxi1: return store(sp, m_w->emit1(LIR_negi, op2(LIR_andi, load(sp), imm(1))));
        case OP_sxi8:
        case OP_sxi16: {
            LirIns* x = load(sp);
            // The cell holds the loaded value already when it was read from there.
            const bool held = m_memory[size_t(sp)] == Repr::Int && !m_typed[size_t(sp)];
            if (held && x->isop(opcode == OP_sxi8 ? LIR_ldc2i : LIR_lds2i)) return;
            const int32_t k = opcode == OP_sxi8 ? 24 : 16;
            return store(sp, op2(LIR_rshi, op2(LIR_lshi, x, imm(k)), imm(k)));
        }
        case OP_restargc: {
            // The length of a rest or arguments array the verifier saw read only by length
            // and index: the count of the arguments past the declared ones, or of all.
            // Code entered at a loop header may hold the array the interpreter made, whose
            // count the call's own need not be: its length then.
            LirIns* count = lazyRestCount();
            if (m_osrPc) return store(sp, LirCodegen::call(jit::environmentHelpers().restLength, {load(sp), count}));
            return store(sp, count);
        }
        case OP_getlocal: return store(sp + 1, load(operandU30(pc)));
        case OP_getlocal0: case OP_getlocal1: case OP_getlocal2: case OP_getlocal3:
            return store(sp + 1, load(int32_t(opcode - OP_getlocal0)));
        case OP_setlocal: return store(operandU30(pc), load(sp));
        case OP_setlocal0: case OP_setlocal1: case OP_setlocal2: case OP_setlocal3:
            return store(int32_t(opcode - OP_setlocal0), load(sp));
        case OP_inclocal_i:
        case OP_declocal_i: {
            const int32_t r = operandU30(pc);
            return store(r, op2(opcode == OP_inclocal_i ? LIR_addi : LIR_subi, load(r), imm(1)));
        }
        case OP_inclocal:
        case OP_declocal: {
            const int32_t r = operandU30(pc);
            return store(r, op2(opcode == OP_inclocal ? LIR_addd : LIR_subd, load(r), immd(1)));
        }
        case OP_increment: return store(sp, op2(LIR_addd, load(sp), immd(1)));
        case OP_decrement: return store(sp, op2(LIR_subd, load(sp), immd(1)));
        // -1 * x is -x for every double, zeros and NaN included.
        case OP_negate: return store(sp, op2(LIR_muld, load(sp), immd(-1)));
        case OP_increment_i: return store(sp, op2(LIR_addi, load(sp), imm(1)));
        case OP_decrement_i: return store(sp, op2(LIR_subi, load(sp), imm(1)));
        case OP_negate_i: return store(sp, m_w->emit1(LIR_negi, load(sp)));
        case OP_bitnot: return store(sp, m_w->emit1(LIR_noti, load(sp)));
        case OP_not: return store(sp, op2(LIR_xori, load(sp), imm(1)));
        case OP_add: case OP_subtract: case OP_multiply: case OP_divide: case OP_modulo:
        case OP_add_i: case OP_subtract_i: case OP_multiply_i: case OP_bitand: case OP_bitor: case OP_bitxor:
        case OP_lshift: case OP_rshift: case OP_urshift:
            return arithmetic(opcode);
        case OP_equals: case OP_strictequals: case OP_lessthan: case OP_lessequals: case OP_greaterthan:
        case OP_greaterequals:
            return compareToBoolean(opcode, pc);
        case OP_convert_i: case OP_coerce_i: case OP_convert_u: case OP_coerce_u: case OP_convert_d:
        case OP_coerce_d: case OP_convert_b: case OP_coerce_b: case OP_coerce_a: case OP_coerce_o:
            return coerceEntry(sp, type);
        case OP_pushnamespace: {
            // Pool namespaces live as long as the pool, and so as the code.
            Namespace* ns = m_pool->namespaces.get(uint32_t(operandU30(pc)));
            if (!ns) return decline("a namespace the pool does not hold");
            return store(sp + 1, immq(ns->toAtom()));
        }
        case OP_dxns:
            LirCodegen::call(jit::environmentHelpers().setDxns,
                             {immq(reinterpret_cast<uint64_t>(m_core)), m_frameRecord,
                              immq(reinterpret_cast<uint64_t>(m_pool->getString(operandU30(pc))))});
            return;
        case OP_dxnslate:
            LirCodegen::call(jit::environmentHelpers().setDxnsLate,
                             {immq(reinterpret_cast<uint64_t>(m_core)), m_frameRecord, boxed(sp)});
            return;
        case OP_coerce: return coerceEntry(sp, type);
        case OP_returnvalue: return returnValue(true);
        case OP_returnvoid: return returnValue(false);
        default:
            break;
    }
    declineInstruction(opcode);
}

void LirCodegen::arithmetic(uint32_t opcode) {
    const int32_t sp = m_state->sp();
    const int32_t a = sp - 1, b = sp;
    switch (opcode) {
        case OP_add: return emitAdd(a, b);
        // The verifier coerced both operands to Number.
        case OP_subtract: return store(a, op2(LIR_subd, load(a), load(b)));
        case OP_multiply: return store(a, op2(LIR_muld, load(a), load(b)));
        case OP_divide: return store(a, op2(LIR_divd, load(a), load(b)));
        case OP_modulo: return store(a, remainder(load(a), load(b)));
        // ... and to int here; the shifts use the low five bits of the count, as x86 does.
        case OP_add_i: return store(a, op2(LIR_addi, load(a), load(b)));
        case OP_subtract_i: return store(a, op2(LIR_subi, load(a), load(b)));
        case OP_multiply_i: return store(a, op2(LIR_muli, load(a), load(b)));
        case OP_bitand: return store(a, op2(LIR_andi, load(a), load(b)));
        case OP_bitor: return store(a, op2(LIR_ori, load(a), load(b)));
        case OP_bitxor: return store(a, op2(LIR_xori, load(a), load(b)));
        case OP_lshift: return store(a, op2(LIR_lshi, load(a), op2(LIR_andi, load(b), imm(31))));
        case OP_rshift: return store(a, op2(LIR_rshi, load(a), op2(LIR_andi, load(b), imm(31))));
        default: return store(a, op2(LIR_rshui, load(a), op2(LIR_andi, load(b), imm(31))));
    }
}

LirIns* LirCodegen::numericCompare(int32_t a, int32_t b, int kind) {
    const Kind ka = kindAt(a), kb = kindAt(b);
    const bool ints = (ka == Kind::Int && kb == Kind::Int) || (ka == Kind::Boolean && kb == Kind::Boolean);
    const bool uints = ka == Kind::Uint && kb == Kind::Uint;
    if (ints || uints) {
        static const LirOpcode kSigned[] = {LIR_lti, LIR_lei, LIR_gti, LIR_gei, LIR_eqi, LIR_eqi};
        static const LirOpcode kUnsigned[] = {LIR_ltui, LIR_leui, LIR_gtui, LIR_geui, LIR_eqi, LIR_eqi};
        return op2(ints ? kSigned[kind] : kUnsigned[kind], load(a), load(b));
    }
    static const LirOpcode kInt[] = {LIR_lti, LIR_lei, LIR_gti, LIR_gei, LIR_eqi, LIR_eqi};
    if (LirIns* c = charCodeCompare(a, b, kInt[kind])) return c;
    if ((ka == Kind::Int && kb == Kind::Uint) || (ka == Kind::Uint && kb == Kind::Int)) {
        // Both fit in 64 signed bits as they are.
        static const LirOpcode kQuad[] = {LIR_ltq, LIR_leq, LIR_gtq, LIR_geq, LIR_eqq, LIR_eqq};
        LirIns* wa = m_w->emit1(ka == Kind::Int ? LIR_i2q : LIR_ui2uq, load(a));
        LirIns* wb = m_w->emit1(kb == Kind::Int ? LIR_i2q : LIR_ui2uq, load(b));
        return op2(kQuad[kind], wa, wb);
    }
    if (isNumeric(ka) && isNumeric(kb)) {
        // Every double comparison is false when an operand is NaN.
        static const LirOpcode kDouble[] = {LIR_ltd, LIR_led, LIR_gtd, LIR_ged, LIR_eqd, LIR_eqd};
        return op2(kDouble[kind], asDouble(a), asDouble(b));
    }
    return nullptr;
}

void LirCodegen::compareToBoolean(uint32_t opcode, const uint8_t* pc) {
    const int32_t sp = m_state->sp();
    int kind = kEq;
    switch (opcode) {
        case OP_lessthan: kind = kLt; break;
        case OP_lessequals: kind = kLe; break;
        case OP_greaterthan: kind = kGt; break;
        case OP_greaterequals: kind = kGe; break;
        case OP_strictequals: kind = kStrictEq; break;
        default: break;
    }
    LirIns* r = numericCompare(sp - 1, sp, kind);
    if (!r && (kind == kEq || kind == kStrictEq)) r = typedEquality(sp - 1, sp);
    // The first or second compare of a || or && tested by a branch: no Boolean is made.
    FusedTest test;
    const bool first = testOfJoin(pc, &test);
    const uint8_t* join = first ? nullptr : pc + 1;
    if (first || fusedJoinTest(pc + 1, &test)) {
        if (r || !numberAtomBranch(sp - 1, sp, kind, test.whenTrue, test.target)) {
            if (!r) r = numberAtomCompare(sp - 1, sp, kind);
            if (!r) r = compareAtomsInline(kind, boxed(sp - 1), boxed(sp));
            branch(test.whenTrue ? LIR_jt : LIR_jf, r, test.target);
        }
        if (first) {
            m_fusedFrom = pc;
            m_fusedTo = pc + 6;
        } else {
            // The join's test is written here; the Boolean it would pop is in no cell.
            m_handledPc = join;
            m_memory[size_t(sp - 1)] = formAt(m_verifier->getFrameState(join), sp - 1);
        }
        return;
    }
    if (!r) {
        const uint8_t* next = pc + 1;
        const uint8_t* end = m_ms->code + m_ms->codeLength;
        if (end - next >= 4 && (*next == OP_iftrue || *next == OP_iffalse) && !m_verifier->hasFrameState(next) &&
            numberAtomBranch(sp - 1, sp, kind, *next == OP_iftrue, next + 4 + readS24(next + 1))) {
            m_handledPc = next;
            return;
        }
    }
    if (!r) r = numberAtomCompare(sp - 1, sp, kind);
    if (!r) r = compareAtomsInline(kind, boxed(sp - 1), boxed(sp));
    store(sp - 1, r);
}

void LirCodegen::truthBranch(bool whenTrue, LirIns* a, const uint8_t* target) {
    // Both paths leave the entries as the target wants them: fitted once, ahead of the
    // tests that split them.
    prepareEdge(edgeState(target));
    if (m_declined) return;
    // Below 8 every word is false (the nulls, undefined, false, the int 0); above, a Boolean,
    // an int, an object, a namespace or a special word is true. A string's truth is its
    // length, a double's its value: those the helper answers. What the two paths compute is
    // kept out of the common-subexpression filter, so that nothing after their join uses it.
    if (m_cse) m_cse->suspendDepth++;
    LirIns* tag = op2(LIR_andq, a, immq(kAtomTagMask));
    LirIns* toString = m_w->emitBranch(LIR_jt, op2(LIR_eqq, tag, immq(kStringType)), nullptr);
    LirIns* toDouble = m_w->emitBranch(LIR_jt, op2(LIR_eqq, tag, immq(kDoubleType)), nullptr);
    branch(whenTrue ? LIR_jt : LIR_jf, op2(LIR_geuq, a, immq(8)), target);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* byHelper = m_w->emit0(LIR_label);
    if (toString) toString->setBranchTarget(byHelper);
    if (toDouble) toDouble->setBranchTarget(byHelper);
    LirIns* truth = call(cold(H().booleanOfAtom), {a});
    branch(whenTrue ? LIR_jf : LIR_jt, op2(LIR_eqi, truth, imm(0)), target);
    LirIns* after = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(after);
    if (m_cse) m_cse->suspendDepth--;
}

void LirCodegen::compareBranch(uint32_t opcode, const uint8_t* target) {
    const int32_t sp = m_state->sp();
    int kind = kEq;
    bool negate = false;
    switch (opcode) {
        case OP_ifnlt: kind = kLt; negate = true; break;
        case OP_ifnle: kind = kLe; negate = true; break;
        case OP_ifngt: kind = kGt; negate = true; break;
        case OP_ifnge: kind = kGe; negate = true; break;
        case OP_iflt: kind = kLt; break;
        case OP_ifle: kind = kLe; break;
        case OP_ifgt: kind = kGt; break;
        case OP_ifge: kind = kGe; break;
        case OP_ifne: negate = true; break;
        case OP_ifstricteq: kind = kStrictEq; break;
        case OP_ifstrictne: kind = kStrictEq; negate = true; break;
        default: break;
    }
    LirIns* c = numericCompare(sp - 1, sp, kind);
    if (!c && (kind == kEq || kind == kStrictEq)) c = typedEquality(sp - 1, sp);
    if (!c && numberAtomBranch(sp - 1, sp, kind, !negate, target)) return;
    if (!c) {
        LirIns* r = numberAtomCompare(sp - 1, sp, kind);
        if (!r) r = compareAtomsInline(kind, boxed(sp - 1), boxed(sp));
        c = op2(LIR_eqi, r, imm(1));
    }
    branch(negate ? LIR_jf : LIR_jt, c, target);
}

void LirCodegen::returnValue(bool hasValue) {
    Traits* rt = m_ms->returnType;
    const Kind k = kindOf(rt);
    if (!hasValue) {
        // The undefined result coerced to the declared type, known now.
        const Atom a = coerceArgument(m_core, undefinedAtom, rt, m_toplevel);
        debugExit();
        endTry();
        leaveMethod();
        if (k == Kind::Number) {
            m_w->emit1(LIR_retd, immd(AvmCore::number_d(a)));
        } else {
            m_w->emit1(LIR_retq, immq(ExecMgr::unboxAtom(a, rt)));
        }
        return;
    }
    const int32_t sp = m_state->sp();
    // The verifier coerced the value to the declared type.
    LirIns* v = load(sp);
    debugExit();
    endTry();
    leaveMethod();
    switch (k) {
        case Kind::Number: m_w->emit1(LIR_retd, v); return;
        case Kind::Int:
        case Kind::Uint:
        case Kind::Boolean: m_w->emit1(LIR_retq, m_w->emit1(LIR_ui2uq, v)); return;
        case Kind::Other: {
            const int32_t bt = rt ? rt->builtinType : int32_t(BUILTIN_any);
            // Typed pointers leave without their tag, as native results do.
            if (bt == BUILTIN_any || bt == BUILTIN_object || bt == BUILTIN_void) m_w->emit1(LIR_retq, v);
            else m_w->emit1(LIR_retq, op2(LIR_andq, v, immq(~uint64_t(kAtomTagMask))));
            return;
        }
    }
}

// ---- instructions run through helpers

bool LirCodegen::runsLateBound(uint8_t opcode) {
    switch (opcode) {
        case OP_findpropstrict: case OP_findproperty: case OP_getlex: case OP_getproperty: case OP_setproperty:
        case OP_initproperty:
        case OP_callproperty: case OP_callpropvoid: case OP_callproplex: case OP_constructprop: case OP_getslot:
        case OP_setslot: case OP_getglobalscope: case OP_newfunction: case OP_newarray: case OP_newobject:
        case OP_throw: case OP_convert_s: case OP_coerce_s: case OP_constructsuper: case OP_call:
        case OP_construct: case OP_istype: case OP_istypelate: case OP_astype: case OP_astypelate:
        case OP_instanceof: case OP_in: case OP_newactivation: case OP_newcatch: case OP_newclass:
        case OP_getouterscope: case OP_typeof: case OP_hasnext: case OP_nextname: case OP_nextvalue:
        case OP_hasnext2: case OP_convert_o: case OP_checkfilter: case OP_esc_xelem: case OP_esc_xattr:
        case OP_getdescendants: case OP_deleteproperty: case OP_getsuper: case OP_setsuper: case OP_callsuper:
        case OP_callsupervoid: case OP_callstatic: case OP_applytype:
            return true;
        default:
            return false;
    }
}

std::pair<const uint8_t*, jit::BindingCache*> LirCodegen::pairedRead(const uint8_t* next, int32_t sp) {
    const std::pair<const uint8_t*, jit::BindingCache*> none{nullptr, nullptr};
    if (!m_caches || m_pairedPc) return none;
    // A handler would see the second read's site as the first's.
    const ExceptionHandlerTable* table = m_method->handlerTable();
    if (table && table->exception_count > 0) return none;
    const uint8_t* end = m_ms->code + m_ms->codeLength;
    // Room for the push, the read and its name's index, which the verifier has not seen yet.
    if (end - next < 12) return none;
    const uint8_t* p = next;
    int32_t local;
    if (*p >= OP_getlocal0 && *p <= OP_getlocal3) {
        local = int32_t(*p++ - OP_getlocal0);
    } else if (*p == OP_getlocal) {
        p++;
        local = int32_t(readU32(p));
    } else {
        return none;
    }
    if (local < 0 || local >= m_state->scopeBase || *p != OP_getproperty) return none;
    if (m_verifier->hasFrameState(next) || m_verifier->hasFrameState(p)) return none;
    const uint8_t* second = p++;
    const uint32_t index = readU32(p);
    if (index == 0 || index >= uint32_t(m_pool->multinameCount)) return none;
    const Multiname* name = m_pool->getPrecomputedMultiname(index);
    if (name->flags & (Multiname::RTNAME | Multiname::RTNS)) return none;
    // Untyped, so that both reads are late-bound ones, of the same value in the same form.
    for (int32_t i : {sp, local}) {
        if (m_state->value(i).traits || kindAt(i) != Kind::Other || m_memory[size_t(i)] != Repr::Atom) return none;
    }
    if (loadCell(sp, LIR_ldq) != loadCell(local, LIR_ldq)) return none;
    return {second, bindingCache(int(jit::BindingCache::Kind::Get), name)};
}

jit::BindingCache* LirCodegen::bindingCache(int kind, const Multiname* name) {
    if (!m_caches) return nullptr;
    jit::BindingCache*& c = m_cachesByName[{name, kind}];
    if (!c) c = m_caches->make(jit::BindingCache::Kind(kind), name);
    return c;
}

LirIns* LirCodegen::cacheHandler(jit::BindingCache* cache) {
    // Read at every use: the handler changes as the cache specialises.
    return m_w->emitLoad(LIR_ldq, immq(reinterpret_cast<uint64_t>(cache)), jit::kCacheHandlerOffset, kOther,
                         LoadQualifier::Volatile);
}

LirIns* LirCodegen::outgoingArgs(int32_t first, int32_t count, int32_t gap) {
    if (m_verbose) {
        // The lines written so far go first, so that the mark stands right above the stores.
        m_verbose->flush();
        m_verboseLog->printf("          store args\n");
    }
    return atomsArea(first, count, gap);
}

LirIns* LirCodegen::atomsArea(int32_t first, int32_t count, int32_t gap) {
    for (int32_t i = 0; i < count; i++)
        m_w->emitStore(LIR_stq, boxed(first + i + (i > 0 ? gap : 0)), m_args, 8 * i, kOther);
    return m_args;
}

LirIns* LirCodegen::runtimeName(const Multiname* m, int32_t top) {
    // The parts lie at top and below: the namespace under the name.
    const bool rtName = m->flags & Multiname::RTNAME;
    LirIns* name = rtName ? boxed(top) : immq(0);
    LirIns* ns = (m->flags & Multiname::RTNS) ? boxed(rtName ? top - 1 : top) : immq(0);
    LirIns* area = op2(LIR_addq, m_args, immq(uint64_t(8 * (m_ms->maxStack + 1))));
    return call(H().runtimeName, {m_env, immq(reinterpret_cast<uint64_t>(m)), ns, name, area});
}

void LirCodegen::lateBound(const uint8_t* pc) {
    m_handledPc = pc;
    const uint8_t op = *pc;
    const uint8_t* p = pc + 1;
    const uint32_t index = opcodeInfo[op].operandCount > 0 ? readU32(p) : 0;
    const int32_t sp = m_state->sp();
    LirIns* env = m_env;
    if (op == OP_getslot) return slotRead(sp, index - 1, m_type, {&H().getSlot, false, index});
    if (op == OP_setslot) {
        const SlotPath path = slotSet(sp - 1, index - 1, sp);
        if (path.complete) return;
        call(H().setSlot, {env, boxed(sp - 1), imm(int32_t(index)), boxed(sp)});
        return joinSlot(path, -1);
    }
    LirIns* core = immq(reinterpret_cast<uint64_t>(m_core));
    // index is the first operand; for these it is a count or a method.
    const int32_t count = int32_t(index);
    switch (op) {
        case OP_getglobalscope: {
            // The outer scope 0, or without outer scopes the method's first scope entry.
            Traits* t = nullptr;
            store(sp + 1, globalObject(&t));
            return;
        }
        case OP_newfunction:
            store(sp + 1, call(H().newFunction, {env, immq(reinterpret_cast<uint64_t>(m_pool->methods.get(index))),
                                                 cellAddress(m_state->scopeBase)}));
            m_pendingCell = sp + 1;
            return;
        case OP_newactivation:
            store(sp + 1, call(H().newActivation, {env}));
            m_pendingCell = sp + 1;
            return;
        case OP_newcatch:
            store(sp + 1, call(H().newCatch, {env, imm(count)}));
            m_pendingCell = sp + 1;
            return;
        case OP_newclass:
            store(sp, call(H().newClass, {env, immq(reinterpret_cast<uint64_t>(m_pool->classes.get(index))), boxed(sp),
                                          cellAddress(m_state->scopeBase)}));
            m_pendingCell = sp;
            return;
        case OP_getouterscope:
            store(sp + 1, call(H().outerScope, {env, imm(count)}));
            m_pendingCell = sp + 1;
            return;
        case OP_newarray:
            store(sp - count + 1, call(H().newArray, {env, atomsArea(sp - count + 1, count), countImm(count)}));
            m_pendingCell = sp - count + 1;
            return;
        case OP_newobject:
            store(sp - 2 * count + 1,
                  call(H().newObject, {env, atomsArea(sp - 2 * count + 1, 2 * count), countImm(count)}));
            m_pendingCell = sp - 2 * count + 1;
            return;
        case OP_throw:
            call(H().throwValue, {core, boxed(sp)});
            m_w->emit0(LIR_unreachable);
            return;
        case OP_convert_s:
        case OP_coerce_s:
            if (LirIns* text = typedToString(sp, op == OP_coerce_s)) return store(sp, text);
            return atomToString(sp, op == OP_coerce_s);
        case OP_constructsuper:
            call(H().constructSuper, {env, countImm(count), outgoingArgs(sp - count, count + 1),
                                      imm(int32_t(pc - m_ms->code))});
            return;
        case OP_call:
            if (functionValueCall(sp - count - 1, count)) return;
            store(sp - count - 1, call(H().callValue, {env, countImm(count), outgoingArgs(sp - count - 1, count + 2)}));
            m_pendingCell = sp - count - 1;
            return;
        case OP_construct:
            store(sp - count, call(H().constructValue, {env, countImm(count), outgoingArgs(sp - count, count + 1)}));
            m_pendingCell = sp - count;
            return;
        // The type operands were resolved by the verifier already; the same traits come back.
        case OP_istype:
            store(sp, call(H().isType, {boxed(sp), immq(reinterpret_cast<uint64_t>(
                                                       m_pool->resolveTypeName(index, m_toplevel, false)))}));
            return;
        case OP_astype:
            store(sp, call(H().asType, {boxed(sp), immq(reinterpret_cast<uint64_t>(
                                                       m_pool->resolveTypeName(index, m_toplevel, false)))}));
            m_pendingCell = sp;
            return;
        case OP_istypelate: {
            // A type the verifier knows to be a class object: the only object of its type,
            // whose instances' type is known now. Null raises the helper's error.
            const Traits* classType = kindAt(sp) == Kind::Other ? m_state->value(sp).traits : nullptr;
            Traits* instances = classType && classType->kind == TRAITSTYPE_CLASS ? classType->itraits() : nullptr;
            LirIns* value = boxed(sp - 1);
            LirIns* type = boxed(sp);
            if (instances) {
                leaveIfNull(sp, type, [&](LirWriter* w) { callOn(w, cold(H().isTypeLate), {env, value, type}); });
                return store(sp - 1, call(H().isType, {value, immq(reinterpret_cast<uint64_t>(instances))}));
            }
            store(sp - 1, call(H().isTypeLate, {env, value, type}));
            return;
        }
        case OP_in:
            // An int or uint name is looked up as the index it is, never boxed.
            if (kindAt(sp - 1) == Kind::Int || kindAt(sp - 1) == Kind::Uint) {
                LirIns* object = boxed(sp);
                return store(sp - 1,
                             call(jit::hasIndexHelper(kindAt(sp - 1) == Kind::Uint), {env, object, load(sp - 1)}));
            }
            [[fallthrough]];
        case OP_astypelate:
        case OP_instanceof: {
            const CallDescriptor& d = op == OP_astypelate ? H().asTypeLate : op == OP_instanceof ? H().instanceOf
                                                                                                  : H().hasProperty;
            store(sp - 1, call(d, {env, boxed(sp - 1), boxed(sp)}));
            m_pendingCell = sp - 1;
            return;
        }
        case OP_typeof:
        case OP_esc_xelem:
        case OP_esc_xattr: {
            const CallDescriptor& d = op == OP_typeof ? H().typeOf : op == OP_esc_xelem ? H().escapeElement
                                                                                         : H().escapeAttribute;
            store(sp, call(d, {core, boxed(sp)}));
            m_pendingCell = sp;
            return;
        }
        case OP_convert_o:
            if (kindAt(sp) == Kind::Other) call(H().checkScope, {env, load(sp)});
            return;
        case OP_checkfilter:
            call(H().checkFilter, {env, boxed(sp)});
            return;
        case OP_hasnext:
            store(sp - 1, call(H().hasNext, {env, boxed(sp - 1), load(sp)}));
            return;
        case OP_nextname:
        case OP_nextvalue:
            store(sp - 1, call(op == OP_nextname ? H().nextName : H().nextValue, {env, boxed(sp - 1), load(sp)}));
            m_pendingCell = sp - 1;
            return;
        case OP_hasnext2: {
            // The helper updates both locals in their cells: the object as an atom, the
            // index as an int (the verifier requires an int there).
            const int32_t objectReg = int32_t(index);
            const int32_t indexReg = int32_t(readU32(p));
            fitCell(objectReg, Repr::Atom);
            fitCell(indexReg, Repr::Int);
            LirIns* r = call(H().hasNext2, {env, cellAddress(objectReg), cellAddress(indexReg)});
            // (The tracker saw their addresses go to the helper.)
            forget(objectReg);
            forget(indexReg);
            store(sp + 1, r);
            return;
        }
        case OP_applytype:
            store(sp - count, call(H().applyType, {env, countImm(count), outgoingArgs(sp - count, count + 1)}));
            m_pendingCell = sp - count;
            return;
        case OP_callstatic: {
            const int32_t argc = int32_t(readU32(p));
            const int32_t receiver = sp - argc;
            store(receiver, call(H().callStatic, {env, imm(count), countImm(argc), outgoingArgs(receiver, argc + 1),
                                                  imm(int32_t(pc - m_ms->code))}));
            m_pendingCell = receiver;
            return;
        }
        default:
            break;
    }
    const Multiname* m = m_pool->getPrecomputedMultiname(index);
    LirIns* name = immq(reinterpret_cast<uint64_t>(m));
    const uint32_t runtime = m->flags & (Multiname::RTNAME | Multiname::RTNS);
    const bool indexed =
        runtime == Multiname::RTNAME && (op == OP_getproperty || op == OP_setproperty || op == OP_deleteproperty);
    if (runtime == Multiname::RTNAME && op == OP_initproperty && indexSumInit(sp - 2, sp - 1, sp, m)) return;
    if (runtime && !indexed) return lateBoundRuntimeName(pc, m);
    switch (op) {
        case OP_getdescendants:
            store(sp, call(H().getDescendants, {env, boxed(sp), name}));
            m_pendingCell = sp;
            return;
        case OP_deleteproperty:
            if (indexed) {
                store(sp - 1, call(H().deleteIndexed, {env, boxed(sp - 1), name, boxed(sp)}));
                m_pendingCell = sp - 1;
                return;
            }
            store(sp, call(H().deleteProperty, {env, boxed(sp), name}));
            m_pendingCell = sp;
            return;
        case OP_getsuper:
            store(sp, call(H().getSuper, {env, boxed(sp), name}));
            m_pendingCell = sp;
            return;
        case OP_setsuper:
            call(H().setSuper, {env, boxed(sp - 1), name, boxed(sp)});
            return;
        case OP_callsuper:
        case OP_callsupervoid: {
            const int32_t argc = int32_t(readU32(p));
            const int32_t receiver = sp - argc;
            LirIns* r = call(H().callSuper, {env, name, countImm(argc), outgoingArgs(receiver, argc + 1)});
            if (op == OP_callsuper) {
                store(receiver, r);
                m_pendingCell = receiver;
            }
            return;
        }
        default:
            break;
    }
    auto findHolder = [&](bool strict) {
        LirIns* withBase = m_state->withBase >= 0 ? cellAddress(m_state->scopeBase + m_state->withBase) : immq(0);
        return call(H().findProperty, {env, cellAddress(m_state->scopeBase), imm(m_state->scopeDepth), name,
                                       imm(strict ? 1 : 0), withBase});
    };
    switch (op) {
        case OP_findpropstrict:
        case OP_findproperty: {
            LirIns* holder = findHolder(op == OP_findpropstrict);
            store(sp + 1, holder);
            m_pendingCell = sp + 1;
            return;
        }
        case OP_getlex: {
            LirIns* holder = findHolder(true);
            if (jit::BindingCache* c = bindingCache(int(jit::BindingCache::Kind::Get), m)) {
                store(sp + 1, call(jit::getCacheHandler(),
                                   {cacheHandler(c), immq(reinterpret_cast<uint64_t>(c)), env, holder}));
            } else {
                store(sp + 1, call(H().getProperty, {env, holder, name}));
            }
            m_pendingCell = sp + 1;
            return;
        }
        case OP_getproperty:
            if (indexed && elementGet(sp - 1, sp, m_type, m)) return;
            if (indexed) {
                store(sp - 1, call(H().getIndexed, {env, boxed(sp - 1), name, boxed(sp)}));
                m_pendingCell = sp - 1;
            } else if (jit::BindingCache* c = bindingCache(int(jit::BindingCache::Kind::Get), m)) {
                if (pc == m_pairedPc) {
                    store(sp, m_pairedValue);
                    m_pairedPc = nullptr;
                } else if (const auto [second, d] = pairedRead(p, sp); d) {
                    const auto [first, next] = cachedGetPair(c, d, boxed(sp));
                    store(sp, first);
                    m_pairedPc = second;
                    m_pairedValue = next;
                } else {
                    store(sp, cachedGet(c, boxed(sp)));
                }
                m_pendingCell = sp;
            } else {
                store(sp, call(H().getProperty, {env, boxed(sp), name}));
                m_pendingCell = sp;
            }
            return;
        case OP_setproperty:
            if (indexed && elementSet(sp - 2, sp - 1, sp, m)) return;
            if (indexed) call(H().setIndexed, {env, boxed(sp - 2), name, boxed(sp - 1), boxed(sp)});
            else if (jit::BindingCache* c = bindingCache(int(jit::BindingCache::Kind::Set), m))
                cachedSet(c, boxed(sp - 1), boxed(sp));
            else call(H().setProperty, {env, boxed(sp - 1), name, boxed(sp)});
            return;
        case OP_initproperty:
            call(H().initProperty, {env, boxed(sp - 1), name, boxed(sp)});
            return;
        default: {
            const int32_t argc = int32_t(readU32(p));
            const int32_t receiver = sp - argc;
            LirIns* argv = outgoingArgs(receiver, argc + 1);
            jit::BindingCache* c =
                op == OP_constructprop
                    ? nullptr
                    : bindingCache(int(op == OP_callproplex ? jit::BindingCache::Kind::CallLex
                                                            : jit::BindingCache::Kind::Call),
                                   m);
            LirIns* r = op == OP_constructprop
                            ? call(H().constructProperty, {env, name, countImm(argc), argv})
                        : c ? call(jit::callCacheHandler(), {cacheHandler(c), immq(reinterpret_cast<uint64_t>(c)),
                                                             boxed(receiver), countImm(argc), argv, env})
                            : call(H().callProperty, {env, name, countImm(argc), argv, imm(op == OP_callproplex ? 1 : 0)});
            if (op == OP_callpropvoid) return;
            store(receiver, r);
            m_pendingCell = receiver;
            return;
        }
    }
}

void LirCodegen::lateBoundRuntimeName(const uint8_t* pc, const Multiname* m) {
    // The run-time parts lie under the entries the instruction takes above them (a value,
    // the arguments); the object or receiver under the parts. Each entry is boxed before
    // the name is completed, so that nothing is made between the name and its use.
    const uint8_t op = *pc;
    const uint8_t* p = pc + 1;
    readU32(p);
    const int32_t sp = m_state->sp();
    const int32_t parts = ((m->flags & Multiname::RTNS) ? 1 : 0) + ((m->flags & Multiname::RTNAME) ? 1 : 0);
    LirIns* env = m_env;
    switch (op) {
        case OP_getproperty:
        case OP_getdescendants:
        case OP_deleteproperty:
        case OP_getsuper: {
            const int32_t object = sp - parts;
            LirIns* o = boxed(object);
            // (A deleted name from the stack is a String here: only the indexed form
            // meets an XMLList.)
            LirIns* name = runtimeName(m, sp);
            const CallDescriptor& d = op == OP_getproperty      ? H().getProperty
                                      : op == OP_getdescendants ? H().getDescendants
                                      : op == OP_deleteproperty ? H().deleteProperty
                                                                : H().getSuper;
            store(object, call(d, {env, o, name}));
            m_pendingCell = object;
            return;
        }
        case OP_setproperty:
        case OP_initproperty:
        case OP_setsuper: {
            const int32_t object = sp - 1 - parts;
            LirIns* o = boxed(object);
            LirIns* v = boxed(sp);
            LirIns* name = runtimeName(m, sp - 1);
            call(op == OP_setproperty ? H().setProperty : op == OP_initproperty ? H().initProperty : H().setSuper,
                 {env, o, name, v});
            return;
        }
        case OP_findpropstrict:
        case OP_findproperty: {
            LirIns* name = runtimeName(m, sp);
            LirIns* withBase = m_state->withBase >= 0 ? cellAddress(m_state->scopeBase + m_state->withBase) : immq(0);
            const int32_t dest = sp - parts + 1;
            store(dest, call(H().findProperty, {env, cellAddress(m_state->scopeBase), imm(m_state->scopeDepth), name,
                                                imm(op == OP_findpropstrict ? 1 : 0), withBase}));
            m_pendingCell = dest;
            return;
        }
        case OP_callproperty:
        case OP_callproplex:
        case OP_callpropvoid:
        case OP_constructprop:
        case OP_callsuper:
        case OP_callsupervoid: {
            const int32_t argc = int32_t(readU32(p));
            const int32_t receiver = sp - argc - parts;
            LirIns* argv = outgoingArgs(receiver, argc + 1, parts);
            LirIns* name = runtimeName(m, sp - argc);
            LirIns* r = op == OP_constructprop ? call(H().constructProperty, {env, name, countImm(argc), argv})
                        : op == OP_callsuper || op == OP_callsupervoid
                            ? call(H().callSuper, {env, name, countImm(argc), argv})
                            : call(H().callRuntimeNamed, {env, name, countImm(argc), argv, imm(op == OP_callproplex ? 1 : 0)});
            if (op == OP_callpropvoid || op == OP_callsupervoid) return;
            store(receiver, r);
            m_pendingCell = receiver;
            return;
        }
        default:
            return decline("a name with run-time parts");
    }
}

}  // namespace corvex
