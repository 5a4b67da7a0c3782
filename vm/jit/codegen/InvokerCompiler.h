// The invoker compiler: machine code that adapts the atom convention of generic callers
// (environment, argument count, atoms with the receiver first) to the native convention of
// one method's code (environment, argument count, an area of unboxed words), specialised
// to the method's declared types. It answers exactly what the generic invoker answers,
// errors included; where it cannot be made the generic invoker stays.
#pragma once

#include <vector>

#include "vm/jit/codegen/CodeWriterBase.h"
#include "vm/jit/codegen/JitListener.h"
#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class JitCodeMemory;
class JitLog;
class LirVerboseWriter;
class MethodInfo;
class MethodSignature;

class InvokerCompiler : public CodeWriterBase {
public:
    // Whether the method's declared parameters fill one word each, so that they can be
    // converted from atoms into an area of the same shape.
    static bool canCompile(MethodInfo* m);
    // The entry of the invoker for m's installed native-convention entry, its code in
    // memory; null when the back end failed (nothing is kept then). code, when given, gets
    // where the invoker's code lies.
    static void* compile(MethodInfo* m, JitCodeMemory* memory, JitLog* log, bool longBranches = false,
                         std::vector<JitListener::CodeRange>* code = nullptr);

private:
    explicit InvokerCompiler(MethodInfo* m);
    void generate();
    void* assemble(JitCodeMemory* memory, JitLog* log, bool longBranches, std::vector<JitListener::CodeRange>* code);

    // Converts atom a into parameter i's native word and stores it at offset 8 * i.
    void convertArgument(int32_t i, LirIns* a);
    void convertReceiver(LirIns* a);
    // In verbose mode: what the invoker makes of parameter i, with its declared type.
    void traceArgument(const char* what, int32_t i);
    LirIns* boxResult(LirIns* word);
    // The name of the method's call in the listing, which lives as long as the code arena.
    const char* calleeName();
    LirIns* call(const struct CallDescriptor& d, std::initializer_list<LirIns*> args);
    LirIns* imm(int32_t v) { return m_w->emitImmInt(v, false); }
    LirIns* immq(uint64_t v) { return m_w->emitImmQuad(v, false); }
    LirIns* label() { return m_w->emit0(LIR_label); }
    void storeWord(LirIns* v, int32_t i);
    // A branch on the atom's tag: taken when it differs from tag.
    LirIns* unlessTag(LirIns* a, uint64_t tag);

    MethodInfo* m_method;
    MethodSignature* m_ms;
    LirBuffer* m_buffer;
    LirWriter* m_w;
    // Only with verbose output: prints the invoker's LIR as it is written.
    LirVerboseWriter* m_verbose = nullptr;
    uint32_t m_config = 0;
    LirIns* m_env = nullptr;
    LirIns* m_argc = nullptr;
    LirIns* m_args = nullptr;
    LirIns* m_area = nullptr;
    LirIns* m_last = nullptr;
};

}  // namespace corvex
