// The generated invoker, in execution order: the count check of the generic invoker, the
// receiver and the given declared arguments converted in argument order (the conversions
// may run script code, so the order is the generic one), the call, the result boxed.
// The arguments go into an area of the invoker's own frame: the caller's atoms stay as
// they were. A call with more arguments than declared, where the method takes them, goes
// to the generic invoker, which copies the extra ones.
#include "vm/jit/codegen/InvokerCompiler.h"

#include <cstring>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Traits.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/JitCodeManager.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/LirVerboseWriter.h"
#include "vm/jit/codegen/RoutineCall.h"
#include "vm/jit/lir/LirLiveDump.h"
#include "vm/jit/lir/LirPrinter.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {
namespace {

// Turns one method's signature into machine code in two passes: generate writes LIR forward
// through m_w into m_buffer, then assemble reads it back from m_last, so generate has to run
// first. The converted words go into m_area, word 0 for the receiver and word i for parameter i,
// and the area's address is what the method's code receives. Forward branches are created without
// a target and patched once their label is written, which lets the two count failures sit after
// the main path's return. LIR, descriptors and argument arrays come from arenas, so they must last
// until assemble is done.
constexpr AccessSet kArea = 1;
using jit::kOther;
// Kept as a 64-bit constant because its complement masks pointers: the complement of a 32-bit
// unsigned value would be widened with zeros and cut off the upper half.
constexpr uint64_t kTagBits = kAtomTagMask;

// Does not return, which is why generate writes LIR_unreachable after its call and no return of a
// value.
[[noreturn]] void argcFailed(MethodEnv* env, int32_t argc) noexcept { env->argcError(argc); }
uintptr_t unboxArgument(MethodEnv* env, Atom a, Traits* t) noexcept { return ExecMgr::coerceUnbox(env, a, t); }
uintptr_t unboxReceiver(Atom a, Traits* t) noexcept { return ExecMgr::unboxAtom(a, t); }
Atom invokeGenerically(MethodEnv* env, int32_t argc, Atom* argv) noexcept {
    return ExecMgr::invokeGeneric(env, argc, argv);
}

using namespace jit::call_codes;
const CallDescriptor kArgcError = jit::routineCall(&argcFailed, kCallNone, {Q, I}, false, "argcError");
const CallDescriptor kUnboxArgument = jit::routineCall(&unboxArgument, Q, {Q, Q, Q}, false, "coerceUnbox");
const CallDescriptor kUnboxReceiver = jit::routineCall(&unboxReceiver, Q, {Q, Q}, true, "unboxAtom");
const CallDescriptor kInvokeGeneric = jit::routineCall(&invokeGenerically, Q, {Q, I, Q}, false, "invokeGeneric");

// A missing Traits counts as the any type, so such a value stays an atom in both directions.
int32_t builtinOf(const Traits* t) { return t ? t->builtinType : int32_t(BUILTIN_any); }

}  // namespace

// paramCount leaves out the receiver, hence the one added: two parameters give a limit of 24
// bytes. A parameter wider than a word pushes the sum over it, and then the fixed offsets 8 * i
// would no longer fit.
bool InvokerCompiler::canCompile(MethodInfo* m) {
    const MethodSignature* ms = m->getMethodSignature();
    return ms->argumentBytes <= 8 * (ms->paramCount + 1);
}

// Null comes back both for a signature that canCompile refuses and for a failed assembly. The
// compiler object lives just for this call; what outlasts it is the code placed in memory.
void* InvokerCompiler::compile(MethodInfo* m, JitCodeMemory* memory, JitLog* log, bool longBranches,
                               std::vector<JitListener::CodeRange>* code) {
    if (!canCompile(m)) return nullptr;
    InvokerCompiler compiler(m);
    compiler.generate();
    return compiler.assemble(memory, log, longBranches, code);
}

InvokerCompiler::InvokerCompiler(MethodInfo* m)
    : CodeWriterBase(m->pool()),
      m_method(m),
      m_ms(m->getMethodSignature()),
      m_buffer(m_codeArena.make<LirBuffer>(&m_codeArena)) {
    // Invokers hold no constants of the program: the core's word without its hardening.
    m_config = m_core->config.jitConfigWord() & ~AvmCore::Config::kJitHardening;
    m_w = m_pipelineArena.make<LirBufferWriter>(m_buffer, &m_config);
    if (m_core->isVerbose(LirCodegen::kVerboseJit, m)) {
        // The buffer keeps a pointer to the printer, so the printer is made in the same arena as
        // the buffer.
        auto* printer = m_codeArena.make<LirPrinter>(&m_codeArena);
        m_buffer->printer = printer;
        printer->addAddrRange(m_core, sizeof(AvmCore), 0, "core");
        // The verbose writer goes in front of the buffer writer and m_w is switched to it, so that
        // everything written from here on passes through both.
        m_verbose = m_pipelineArena.make<LirVerboseWriter>(m_w, &m_pipelineArena, printer,
                                                            &JitCodeManager::forPool(m_pool)->log(), "");
        m_w = m_verbose;
        m_core->console.write("compileInvoker ").writeMethod(m);
        m_core->console.write(" required=").writeInt(m_ms->paramCount - m_ms->optionalCount);
        m_core->console.write(" optional=").writeInt(m_ms->optionalCount).write("\n");
    }
}

void InvokerCompiler::traceArgument(const char* what, int32_t i) {
    if (!m_verbose) return;
    m_core->console.write(what).writeInt(i).write(" ").writeTraits(m_ms->paramTraits(i)).write("\n");
}

// emitCall takes the arguments last first, so callers list them in C order and the array is filled
// from its end: {env, argc, area} becomes area, argc, env. An empty list still gets one slot, so
// the allocation is not of size zero.
LirIns* InvokerCompiler::call(const CallDescriptor& d, std::initializer_list<LirIns*> args) {
    const size_t n = args.size();
    auto** array = static_cast<LirIns**>(m_codeArena.allocate(sizeof(LirIns*) * (n ? n : 1)));
    size_t i = n;
    for (LirIns* a : args) array[--i] = a;
    return m_w->emitCall(&d, array);
}

// The store is picked by the value's LIR type. Both stores write eight bytes, so a 32-bit value
// has to be widened before it comes here. Word 2 goes to displacement 16.
void InvokerCompiler::storeWord(LirIns* v, int32_t i) {
    const LirOpcode op = v->type() == LirType::Double ? LIR_std : LIR_stq;
    m_w->emitStore(op, v, m_area, 8 * i, kArea);
}

// The branch is on false, so the matching tag falls through into the code written next. It has no
// target yet: the caller must set one.
LirIns* InvokerCompiler::unlessTag(LirIns* a, uint64_t tag) {
    return m_w->emitBranch(LIR_jf, m_w->emit2(LIR_eqq, m_w->emit2(LIR_andq, a, immq(kTagBits)), immq(tag)), nullptr);
}

// A receiver has no tag test and no coercion as arguments have: the atom must already be of the
// declared type, and for object types just its tag bits are cleared.
void InvokerCompiler::convertReceiver(LirIns* a) {
    Traits* t = m_ms->paramTraits(0);
    switch (builtinOf(t)) {
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void: storeWord(a, 0); return;
        case BUILTIN_boolean:
        case BUILTIN_int:
        case BUILTIN_uint:
        case BUILTIN_number: storeWord(call(kUnboxReceiver, {a, immq(reinterpret_cast<uint64_t>(t))}), 0); return;
        default: storeWord(m_w->emit2(LIR_andq, a, immq(~kTagBits)), 0); return;
    }
}

// Both the inline and the helper path store the word themselves, so no value has to be joined
// where they meet. A path added here must store word i too.
void InvokerCompiler::convertArgument(int32_t i, LirIns* a) {
    Traits* t = m_ms->paramTraits(i);
    auto slow = [&] { storeWord(call(kUnboxArgument, {m_env, a, immq(reinterpret_cast<uint64_t>(t))}), i); };
    // fast: the inline conversion of an atom with the given tag; every other atom takes the
    // generic conversion.
    auto tagged = [&](uint64_t tag, auto fast) {
        LirIns* other = unlessTag(a, tag);
        fast();
        LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
        other->setBranchTarget(label());
        slow();
        done->setBranchTarget(label());
    };
    // Emits the shift where it is called, thus inside the path whose tag test has passed. True is
    // 13, and 13 >> 3 is 1; false is 5 and gives 0.
    auto value = [&] { return m_w->emit2(LIR_rshq, a, imm(3)); };
    switch (builtinOf(t)) {
        case BUILTIN_any: storeWord(a, i); return;
        // The atom is ignored: a parameter of these types has one possible word.
        case BUILTIN_null:
        case BUILTIN_void: storeWord(immq(0), i); return;
        case BUILTIN_object: {
            // Undefined becomes null.
            LirIns* keep = m_w->emitBranch(LIR_jf, m_w->emit2(LIR_eqq, a, immq(undefinedAtom)), nullptr);
            storeWord(immq(nullObjectAtom), i);
            LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
            keep->setBranchTarget(label());
            storeWord(a, i);
            done->setBranchTarget(label());
            return;
        }
        case BUILTIN_boolean: return tagged(kBooleanType, [&] { storeWord(value(), i); });
        case BUILTIN_int:
        // An int of -1 is stored as 0x00000000FFFFFFFF, not as a word of all ones.
        case BUILTIN_uint:
            // The low 32 bits, zero-extended, as the generic invoker stores both.
            return tagged(kIntptrType, [&] { storeWord(m_w->emit1(LIR_ui2uq, m_w->emit1(LIR_q2i, value())), i); });
        // Two tag tests in a row: integers are converted, boxed doubles are loaded, and what is
        // left goes to the helper.
        case BUILTIN_number: {
            LirIns* notInteger = unlessTag(a, kIntptrType);
            storeWord(m_w->emit1(LIR_q2d, value()), i);
            LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
            notInteger->setBranchTarget(label());
            LirIns* notDouble = unlessTag(a, kDoubleType);
            // The atom without its tag is the address of the boxed double. The load may be marked
            // Const because a boxed number does not change.
            storeWord(m_w->emitLoad(LIR_ldd, m_w->emit2(LIR_andq, a, immq(~kTagBits)), 0, kOther, LoadQualifier::Const),
                      i);
            LirIns* done2 = m_w->emitBranch(LIR_j, nullptr, nullptr);
            notDouble->setBranchTarget(label());
            // The helper returns the double's bits as an integer word, so storeWord uses LIR_stq
            // here and the bits arrive unchanged.
            slow();
            // One label ends all three paths; the helper path simply falls into it.
            LirIns* end = label();
            done->setBranchTarget(end);
            done2->setBranchTarget(end);
            return;
        }
        case BUILTIN_string: return tagged(kStringType, [&] { storeWord(m_w->emit2(LIR_andq, a, immq(~kTagBits)), i); });
        default: return slow();
    }
}

const char* InvokerCompiler::calleeName() {
    // The listing names the call by the method it enters.
    String* name = m_verbose ? m_method->getMethodName() : nullptr;
    if (!name) return "impl";
    const StringUTF8Buffer text(name);
    // The UTF-8 buffer dies with this function while the descriptor keeps the pointer, hence the
    // copy in the arena.
    auto* copy = static_cast<char*>(m_codeArena.allocate(std::strlen(text.c_str()) + 1));
    std::strcpy(copy, text.c_str());
    return copy;
}

LirIns* InvokerCompiler::boxResult(LirIns* word) {
    auto integerAtom = [&](LirIns* q) {
        return m_w->emit2(LIR_orq, m_w->emit2(LIR_lshq, q, imm(3)), immq(kIntptrType));
    };
    switch (builtinOf(m_ms->returnType)) {
        case BUILTIN_number:
            // word is a double here, because generate gave the entry a double return for this
            // type.
            return call(jit::doubleBoxer(m_config), {immq(reinterpret_cast<uint64_t>(m_core)), word});
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void: return word;
        case BUILTIN_boolean: {
            // Any word but zero is true: 13, and zero false: 5.
            LirIns* bit = m_w->emit2(LIR_eqi, m_w->emit2(LIR_eqq, word, immq(0)), imm(0));
            // The two comparisons reduce the word to one bit first. A word of 7 gives 0, then 1,
            // then 1 << 3 | 5 = 13; a word of 0 gives 1, then 0, then 5.
            return m_w->emit2(LIR_orq, m_w->emit2(LIR_lshq, m_w->emit1(LIR_ui2uq, bit), imm(3)), immq(falseAtom));
        }
        // The result's upper half is dropped, then rebuilt by sign here and with zeros for uint:
        // 0xFFFFFFFF is boxed as -1 for int and as 4294967295 for uint.
        case BUILTIN_int: return integerAtom(m_w->emit1(LIR_i2q, m_w->emit1(LIR_q2i, word)));
        case BUILTIN_uint: return integerAtom(m_w->emit1(LIR_ui2uq, m_w->emit1(LIR_q2i, word)));
        case BUILTIN_namespace: return m_w->emit2(LIR_orq, word, immq(kNamespaceType));
        case BUILTIN_string: return m_w->emit2(LIR_orq, word, immq(kStringType));
        default: return m_w->emit2(LIR_orq, word, immq(kObjectType));
    }
}

void InvokerCompiler::generate() {
    m_w->emit0(LIR_start);
    for (int i = 0; i < LirBuffer::kSavedParams; i++) m_w->emitParam(i, 1);
    m_env = m_w->emitParam(0, 0);
    // The count is an int32_t, and the x64 calling conventions leave the upper half of its
    // register undefined, so it is narrowed before use.
    m_argc = m_w->emit1(LIR_q2i, m_w->emitParam(1, 0));
    m_args = m_w->emitParam(2, 0);
    const int32_t params = m_ms->paramCount;
    const int32_t required = params - m_ms->optionalCount;
    // One word more than the parameters, for the receiver: three parameters take 32 bytes.
    m_area = m_w->emitAlloc(8 * (params + 1));

    // The generic invoker's count check, compared unsigned as it compares.
    LirIns* tooFew = required > 0 ? m_w->emitBranch(LIR_jt, m_w->emit2(LIR_ltui, m_argc, imm(required)), nullptr)
                                  : nullptr;
    // Compared unsigned, a count of -1 is 4294967295 and ends here. Past this branch the count
    // lies between required and params, so the signed comparisons in the loop are sound.
    LirIns* tooMany = m_w->emitBranch(LIR_jt, m_w->emit2(LIR_gtui, m_argc, imm(params)), nullptr);

    traceArgument("unbox arg ", 0);
    convertReceiver(m_w->emitLoad(LIR_ldq, m_args, 0, kOther, LoadQualifier::Normal));
    std::vector<LirIns*> missing;
    for (int32_t i = 1; i <= params; i++) {
        traceArgument(i > required ? "optional arg " : "arg ", i);
        // Conversion stops at the first optional argument left out.
        if (i > required) missing.push_back(m_w->emitBranch(LIR_jt, m_w->emit2(LIR_lti, m_argc, imm(i)), nullptr));
        // The load comes after the branch for a missing argument, so atoms beyond the given count
        // are not read. With one required parameter of three and one argument given, the test at i
        // = 2 leaves the loop's code, and words 2 and 3 of the area stay unwritten; the method's
        // code learns this from the count.
        convertArgument(i, m_w->emitLoad(LIR_ldq, m_args, 8 * i, kOther, LoadQualifier::Normal));
    }
    if (!missing.empty()) {
        LirIns* given = label();
        for (LirIns* b : missing) b->setBranchTarget(given);
    }

    const bool number = builtinOf(m_ms->returnType) == BUILTIN_number;
    // The descriptor holds the value of impl at this moment, so the native entry must be installed
    // before the invoker is compiled.
    auto* entry = static_cast<CallDescriptor*>(m_codeArena.allocate(sizeof(CallDescriptor)));
    *entry = CallDescriptor{reinterpret_cast<uint64_t>(m_method->impl),
                            callSignature(number ? kCallDouble : kCallQuad, {kCallQuad, kCallInt32, kCallQuad}, false),
                            kAccessAll, calleeName()};
    LirIns* word = call(*entry, {m_env, m_argc, m_area});
    // The call sees the area just as an address. This use after it keeps the area's stack space
    // reserved while the method's code runs.
    m_w->emit1(LIR_liveq, m_area);
    m_w->emit1(LIR_retq, boxResult(word));

    tooMany->setBranchTarget(label());
    if (m_ms->allowsExtraArgs) {
        // The extra arguments go on as atoms: the generic invoker places them.
        m_w->emit1(LIR_retq, call(kInvokeGeneric, {m_env, m_argc, m_args}));
    } else {
        call(kArgcError, {m_env, m_argc});
        m_w->emit0(LIR_unreachable);
    }
    if (tooFew) {
        tooFew->setBranchTarget(label());
        call(kArgcError, {m_env, m_argc});
        m_w->emit0(LIR_unreachable);
    }
    // The readers in assemble start from this instruction, so it has to stay the last one written.
    m_last = m_w->emit1(LIR_liveq, m_env);
    if (m_verbose) m_verbose->flush();
}

void* InvokerCompiler::assemble(JitCodeMemory* memory, JitLog* log, bool longBranches,
                                std::vector<JitListener::CodeRange>* code) {
    Fragment fragment;
    fragment.buffer = m_buffer;
    fragment.lastIns = m_last;
    // In verbose mode the listings go where the method's own go: its live ranges, and the
    // native lines in reading order once the code is complete unless asked for as they come.
    JitLog* verbose = m_verbose ? &JitCodeManager::forPool(m_pool)->log() : nullptr;
    if (verbose && m_core->isVerbose(LirCodegen::kVerboseLiveRanges, m_method)) {
        Arena scratch;
        // The dump reads through a reader of its own, since the assembler needs one that still
        // stands at the end.
        LirBufferReader reader(m_last);
        LirLiveDump(&reader, &scratch, m_buffer, verbose);
    }
    const uint32_t nativeFlags = verbose ? m_core->config.verbose & Assembler::kLogFromVerbose : 0;
    std::vector<std::string> nativeLines;
    Assembler assembler(memory, nativeFlags ? verbose : log, nativeFlags);
    // nativeLines is filled up to finishFragment, so it must outlive the assembler's work.
    if (nativeFlags && !(m_core->config.verbose & LirCodegen::kVerboseRaw)) assembler.setOutputList(&nativeLines);
    assembler.setLongBranches(longBranches);
    assembler.startFragment(&fragment);
    LirBufferReader reader(fragment.lastIns);
    assembler.assemble(&fragment, &reader);
    void* entry = assembler.finishFragment(&fragment);
    // The list is empty unless nativeFlags was set, and that needs a verbose log, so verbose is
    // not null inside the loop.
    for (const std::string& line : nativeLines) verbose->printf("%s\n", line.c_str());
    // The code may be spread over several blocks, and each adds its own range. After a failure
    // entry is null and the caller's list stays untouched.
    if (entry && code)
        for (const JitCodeMemory::Block* b = assembler.codeBlocks(); b; b = b->next)
            code->push_back({JitCodeMemory::blockStart(b), JitCodeMemory::blockEnd(b)});
    return entry;
}

}  // namespace corvex
