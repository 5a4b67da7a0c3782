// Compiling one method and the entries through which callers reach its code.
#include "vm/jit/codegen/MethodJit.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/Sampler.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OsrDescriptor.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/Arena.h"
#include "vm/jit/codegen/InvokerCompiler.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirCfgDumper.h"
#include "vm/jit/lir/LirLiveDump.h"
#include "vm/jit/lir/LirPrinter.h"
#include "vm/jit/lir/ReverseLister.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {
namespace {

// Verbose bits of the dead-store pass: the count of its walks, and its last walk's
// instructions with the stores it removed.
constexpr uint32_t kVerboseDeadStores = 0x80;
constexpr uint32_t kVerboseDeadStoreEach = 0x10;

// Code that takes its receiver and arguments in registers, for callers in the native
// convention: the words the area holds (the receiver and argc arguments) are passed on.
// Code taking Numbers among them gets those in its floating registers, as its signature
// places them.
template <class R, bool doubles>
R directFromArea(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    uintptr_t w[ExecMgr::kDirectWords] = {};
    double d[ExecMgr::kDirectDoubles] = {};
    const int32_t last = argc < ExecMgr::kDirectWords ? argc : ExecMgr::kDirectWords - 1;
    MethodInfo* m = env->method();
    if (doubles)
        ExecMgr::areaToDirect(ExecMgr::directDoubles(m->getMethodSignature(), last), last, ap, w, d);
    else
        for (int32_t i = 0; i <= last; i++) w[i] = ap[i];
    using Code = R (*)(MethodEnv*, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, double, double,
                       double, double);
    return reinterpret_cast<Code>(m->jitCode)(env, argc, w[0], w[1], w[2], w[3], w[4], d[0], d[1], d[2], d[3]);
}

template <class R>
void* entryFor(void* code, bool direct, bool doubles) {
    if (direct && doubles) return reinterpret_cast<void*>(&directFromArea<R, true>);
    if (direct) return reinterpret_cast<void*>(&directFromArea<R, false>);
    return code;
}

std::string methodName(MethodInfo* m) {
    String* s = m->getMethodName();
    return s ? std::string(StringUTF8Buffer(s).c_str()) : std::string("?");
}

// The listings of a method about to be assembled that the core's verbose mask asks for.
void writeVerboseListings(AvmCore* core, MethodInfo* m, LirCodegen* writer, LirBuffer* buffer, JitLog* log) {
    const std::string name = methodName(m);
    if (core->isVerbose(LirCodegen::kVerboseLir, m)) {
        core->console.write("Final LIR ").write(name.c_str());
        Arena scratch;
        LirBufferReader reader(writer->lastIns());
        ReverseLister lister(&reader, &scratch, writer->printer(), name.c_str(), log);
        while (!lister.read()->isop(LIR_start)) {
        }
        lister.finish();
    }
    if (buffer->printer && core->isVerbose(LirCodegen::kVerboseLiveRanges, m)) {
        Arena scratch;
        LirBufferReader reader(writer->lastIns());
        LirLiveDump(&reader, &scratch, buffer, log);
    }
    if (buffer->printer && core->isVerbose(LirCodegen::kVerboseCfg, m)) {
        const int mode = core->isVerbose(LirCodegen::kVerboseCfgInstructions, m) ? LirCfgDumper::kInstructions
                         : core->isVerbose(LirCodegen::kVerboseCfgBlocks, m)     ? LirCfgDumper::kBlocks
                                                                                 : LirCfgDumper::kPlain;
        const std::string file = LirCfgDumper::fileNameFor(name);
        // A file that cannot be written only loses the listing.
        if (std::FILE* f = std::fopen(file.c_str(), "w")) {
            Arena scratch;
            LirBufferReader reader(writer->lastIns());
            LirCfgDumper graph(&reader, &scratch, mode);
            for (LirIns* i = graph.read(); i && !i->isop(LIR_start); i = graph.read()) {
            }
            const std::vector<LirIns*> exits = writer->exitLabels();
            graph.printGml(f, buffer->printer, std::unordered_set<LirIns*>(exits.begin(), exits.end()));
            std::fclose(f);
        }
    }
    if (core->isVerbose(LirCodegen::kVerboseAssembler, m)) log->printf("jit-assembler %s\n", name.c_str());
}

// Where a throw goes on in the assembled code of a method with handlers: the code's frame
// base from its exception frame's place, and the stack pointer below it. False when the
// assembler left out either (the code cannot be entered again after a throw).
bool placeCompiledCatch(CompiledCatch* c, const Fragment& fragment) {
    if (!c) return true;
    if (!c->entry || !fragment.locatedAreaPlaced || fragment.frameBytes == 0) return false;
    c->base = -fragment.locatedAreaOffset;
    c->frameBytes = fragment.frameBytes;
    return true;
}

}  // namespace

void* MethodJit::declineMethod(MethodInfo* m, const std::string& why) {
    m_stats.declined++;
    m_stats.reasons[why]++;
    if (m_trace) m_trace->printf("jit declined %s: %s\n", methodName(m).c_str(), why.c_str());
    return nullptr;
}

void MethodJit::checkNoWritableChunk(AvmCore* core) {
    // Every pool's code, not only the one compiled into: older code anywhere may run next.
    bool left = false;
    JitCodeManager::forEach(core, [&](JitCodeManager& manager) {
        if (manager.codeMemory().writableChunkCount() == 0) return;
        left = true;
        manager.codeMemory().markAllExec();
    });
    if (left) m_stats.leftWritable++;
}

void* MethodJit::compileMethod(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv) {
    return compile(mgr, m, ms, toplevel, abcEnv, nullptr);
}

void* MethodJit::compile(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv,
                         OsrDescriptor* osr) {
    AvmCore* core = mgr->core();
    timespec started;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &started);
    JitCodeMemory& memory = JitCodeManager::forPool(m->pool())->codeMemory();
    void* code = nullptr;
    bool direct = false;
    std::string declined;
    Exception* failure = nullptr;
    std::vector<JitListener::CodeRange> ranges;
    std::vector<JitListener::SourcePosition> positions;
    // A second pass only when the first read domain memory at the entry of a body that
    // turned out to run script, or when the back end could not take a jump table.
    bool memoryAtEntry = true;
    bool jumpTables = m_jumpTables;
    // Every local may hold its Numbers as integers until a store shows otherwise; after a
    // few such passes none does.
    uint64_t wideLocals = ~uint64_t(0);
    int widePasses = 0;
    bool outOfMemory = false;
    try {
        for (;;) {
            // Everything with a destructor lives here, outside the region a verify error
            // jumps out of.
            LirCodegen writer(m, ms, toplevel, m_listener);
            LirBuffer* buffer = writer.buffer();
            writer.setOsrEntry(osr);
            writer.setBindingCaches(&JitCodeManager::forPool(m->pool())->bindingCaches());
            writer.setElementFastPaths(m_elementPaths);
            writer.setDomainMemoryAtEntry(memoryAtEntry);
            writer.setJumpTables(jumpTables);
            writer.setWideLocals(wideLocals);
            failure = catchException(core, [&] { mgr->verifyMethod(m, ms, toplevel, abcEnv, &writer); });
            if (!failure && writer.wideLocalsFailed()) {
                wideLocals = ++widePasses < 3 ? writer.wideLocals() : 0;
                continue;
            }
            if (!failure && !writer.declined() && writer.domainMemoryAtEntryFailed() && memoryAtEntry) {
                memoryAtEntry = false;
                continue;
            }
            if (!failure) {
                if (writer.declined()) {
                    declined = writer.declined();
                } else {
                    if (!writer.reportsToDebugger()) {
                        jit::FrameStores stores = writer.frameStores();
                        if (JitLog* verbose = writer.verboseLog()) {
                            const bool each = writer.printer() && core->isVerbose(kVerboseDeadStoreEach, m);
                            stores.iterationLine = core->isVerbose(kVerboseDeadStores, m);
                            if (stores.iterationLine || each) stores.log = verbose;
                            if (each) stores.printer = writer.printer();
                        }
                        m_stats.deadStores += uint64_t(jit::eliminateDeadFrameStores(stores).removed);
                    }
                    jit::dropUnusedAreas(writer.lastIns());
                    writer.releasePipeline();
                    if (m_listing) {
                        LirPrinter printer(writer.codeArena());
                        m_listing->printf("lir %s\n%s", methodName(m).c_str(),
                                          listProgram(&printer, writer.lastIns()).c_str());
                    }
                    Fragment fragment;
                    fragment.buffer = buffer;
                    fragment.lastIns = writer.lastIns();
                    fragment.locatedArea = writer.exceptionFrameArea();
                    JitLog* verbose = writer.verboseLog();
                    if (verbose) writeVerboseListings(core, m, &writer, buffer, verbose);
                    // The native listing goes to the console as well, after the code is complete
                    // (the assembler writes it backwards) unless it is asked for as it comes.
                    const uint32_t nativeFlags = verbose ? core->config.verbose & Assembler::kLogFromVerbose : 0;
                    std::vector<std::string> nativeLines;
                    Assembler assembler(&memory, nativeFlags ? verbose : &m_assemblerLog, nativeFlags);
                    if (nativeFlags && !(core->config.verbose & LirCodegen::kVerboseRaw))
                        assembler.setOutputList(&nativeLines);
                    // Fresh keys for every method, so that no two share them.
                    assembler.setNoise(&mgr->noise());
                    if (writer.configWord() & AvmCore::Config::kJitBlinding) assembler.enableBlinding();
                    assembler.setLongBranches(m_longBranches);
                    assembler.startFragment(&fragment);
                    LirBufferReader reader(fragment.lastIns);
                    assembler.assemble(&fragment, &reader);
                    code = assembler.finishFragment(&fragment);
                    if (code && !placeCompiledCatch(writer.compiledCatch(), fragment)) {
                        code = nullptr;
                        declined = "the catch entry was not placed";
                    }
                    for (const std::string& line : nativeLines) verbose->printf("%s\n", line.c_str());
                    // Asked for by the mask alone: a rule list naming other methods does not hide it.
                    if (!code && assembler.errorCode() && (core->config.verbose & AvmCore::kVerboseExecPolicy)) {
                        char line[96];
                        std::snprintf(line, sizeof line, "execpolicy revert to interp (%d) compiler error %d \n",
                                      ExecMgr::traceId(m), assembler.errorCode());
                        core->console.write(line);
                    }
                    if (code && m_listener) {
                        for (const JitCodeMemory::Block* b = assembler.codeBlocks(); b; b = b->next)
                            ranges.push_back({JitCodeMemory::blockStart(b), JitCodeMemory::blockEnd(b)});
                        positions = writer.positions();
                    }
                    direct = writer.directEntry();
                    if (code && osr && !osr->frameState()) {
                        code = nullptr;
                        declined = "the loop header was never reached";
                    } else if (!code) {
                        declined = "the back end declined";
                        LirIns* ins = assembler.declined();
                        if (ins) declined += std::string(" ") + lirName(ins->opcode());
                        if (ins && ins->isop(LIR_jtbl) && jumpTables) {
                            jumpTables = false;
                            continue;
                        }
                    }
                }
            }
            break;
        }
    } catch (const std::bad_alloc&) {
        // The compiler's memory ran out: the method runs in the interpreter instead.
        declined = "the compiler ran out of memory";
        outOfMemory = true;
        code = nullptr;
    }
    checkNoWritableChunk(core);
    if (failure) {
        // The error leaves past the trigger, which keeps the record.
        if (osr) osr->releaseFrameState();
        core->throwException(failure);
    }
    if (outOfMemory && !(m->flags & MethodInfo::INTERP_IMPL)) {
        // Its verification was cut short with the translation: it is verified again alone.
        EmptyWriter verifyOnly;
        mgr->verifyMethod(m, ms, toplevel, abcEnv, &verifyOnly);
    }
    if (!code) return declineMethod(m, declined);
    m_stats.compiled++;
    timespec finished;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &finished);
    m_stats.bytecodeBytes += ms->codeLength;
    m_stats.compileNanos +=
        uint64_t((finished.tv_sec - started.tv_sec) * 1000000000LL + (finished.tv_nsec - started.tv_nsec));
    if (m_trace) m_trace->printf("jit compiled %s\n", methodName(m).c_str());
    if (m_listener) m_listener->codeGenerated(m, ranges, positions);
    m->jitCode = code;
    // The manager installs the code itself as the direct entry.
    if (direct)
        m->extraFlags |= MethodInfo::DIRECT_CODE;
    else
        m->extraFlags &= uint8_t(~MethodInfo::DIRECT_CODE);
    const bool number = ms->returnType && ms->returnType->builtinType == BUILTIN_number;
    const bool doubles = ExecMgr::directDoubles(ms, ExecMgr::kDirectWords - 1) != 0;
    return number ? entryFor<double>(code, direct, doubles) : entryFor<uintptr_t>(code, direct, doubles);
}

void* MethodJit::compileInvoker(ExecMgr* mgr, MethodInfo* m) {
    AvmCore* core = mgr->core();
    // The generic invoker takes the sampler's samples around native code. A sampler that is
    // not sampling (the player always has one) leaves the natives their compiled invokers: when
    // it starts, their samples come at the next check instead.
    if (core->debugger || (core->sampler && core->sampler->isSampling())) return nullptr;
    JitCodeMemory& memory = JitCodeManager::forPool(m->pool())->codeMemory();
    std::vector<JitListener::CodeRange> ranges;
    void* code = InvokerCompiler::compile(m, &memory, &m_assemblerLog, m_longBranches, m_listener ? &ranges : nullptr);
    checkNoWritableChunk(core);
    if (code) m_stats.invokers++;
    if (code && m_listener) m_listener->invokerGenerated(m, ranges);
    if (m_trace) {
        const MethodSignature* ms = m->getMethodSignature();
        m_trace->printf("jit invoker %s required=%d optional=%d%s\n", methodName(m).c_str(),
                        ms->paramCount - ms->optionalCount, ms->optionalCount, code ? "" : " failed");
    }
    return code;
}

bool MethodJit::runFromLoop(ExecMgr* mgr, MethodEnv* env, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv,
                            OsrDescriptor* osr, Atom* result) {
    MethodInfo* m = env->method();
    void* entry = compile(mgr, m, ms, toplevel, abcEnv, osr);
    if (!entry) {
        // Before a failure that may throw past the manager's own release.
        osr->releaseFrameState();
        mgr->jitFailed(m, ms, toplevel);
        return false;
    }
    // Later calls run the compiled code from its start; this one goes on from the loop.
    mgr->setJit(m, entry);
    m_stats.replaced++;
    if (m_trace) m_trace->printf("jit replaced %s at %d\n", methodName(m).c_str(), int(osr->pc() - ms->code));
    // The entry sees the replacement pending and takes the interpreter's frame instead of
    // arguments: these only fill the parameters' registers, or words a direct entry reads.
    uintptr_t unused[ExecMgr::kDirectWords] = {};
    const int32_t argc = ms->paramCount - ms->optionalCount;
    using Entry = uintptr_t (*)(MethodEnv*, int32_t, uintptr_t*);
    using NumberEntry = double (*)(MethodEnv*, int32_t, uintptr_t*);
    OsrDescriptor* const outer = mgr->currentOsr();
    uintptr_t word = 0;
    double number = 0;
    const bool numeric = ms->returnType && ms->returnType->builtinType == BUILTIN_number;
    // A throw before the entry took the replacement over (its stack check) must not leave it
    // pending for the next call of the code.
    Exception* thrown = catchException(mgr->core(), [&] {
        mgr->setCurrentOsr(osr);
        if (numeric)
            number = reinterpret_cast<NumberEntry>(entry)(env, argc, unused);
        else
            word = reinterpret_cast<Entry>(entry)(env, argc, unused);
    });
    mgr->setCurrentOsr(outer);
    if (thrown) mgr->core()->throwException(thrown);
    *result = ExecMgr::boxResult(mgr->core(), ms, word, number);
    return true;
}

}  // namespace corvex
