// The first-call policy: which entries a method gets, when, and the decision trace.
#include "vm/exec/ExecMgr.h"

#include <cstdlib>
#include <cstring>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CodeContext.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/JitCompiler.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/OsrDescriptor.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/core/ErrorIds.h"

namespace corvex {
namespace {

bool returnsNumber(const MethodSignature* ms) {
    return ms && ms->returnType && ms->returnType->builtinType == BUILTIN_number;
}

// Only a resolved method has its signature at hand.
bool methodReturnsNumber(MethodInfo* m) {
    return (m->flags & MethodInfo::RESOLVED) && returnsNumber(m->getMethodSignature());
}

// Local count + scope depth + maximum stack.
int32_t frameSlots(const MethodSignature* ms) { return ms->frameSize; }

// An entry was about to be installed for a method whose verification failed: the
// manager's own state is inconsistent, and running anything of that method is unsafe.
[[noreturn]] void installAfterVerifyFailure() { std::abort(); }

Toplevel* toplevelOf(MethodEnv* env) { return env->toplevel(); }

// Makes the method runnable: the policy decides on its first call.
void prepareFromEnv(MethodEnv* env) {
    env->core()->execMgr()->prepareMethod(env->method(), toplevelOf(env), env->abcEnv());
}

// The entry a native has: its plain entry unless the core has only the debugger's.
NativeThunk nativeEntryOf(MethodInfo* m) {
    const NativeMethodInfo* native = m->nativeInfo();
    if (!native) return nullptr;
    return native->thunk ? native->thunk : native->debuggerThunk;
}

// A native's entry while a debugger is attached: the call runs in a frame of its own, so
// that the debugger and the sampler see the native on the call stack. A throw leaves the
// entry linked in this dead frame; the catching frame puts back the head it saved.
template <class R>
R debuggedNative(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    CallStackEntry entry(env->core(), nullptr);
    env->debugEnter(&entry, nullptr, nullptr, nullptr);
    NativeThunk thunk = nativeEntryOf(env->method());
    const R result =
        reinterpret_cast<R (*)(MethodEnv*, int32_t, uintptr_t*)>(reinterpret_cast<void*>(thunk))(env, argc, ap);
    env->debugExit(&entry);
    return result;
}

// ---- first-call entries
Atom firstCallInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
    prepareFromEnv(env);
    return reinterpret_cast<AtomInvoker>(env->method()->invoker)(env, argc, argv);
}

// In interpret-everything mode an interpreted method keeps no native entry; a native
// caller is then served by the atom entry.
uintptr_t nativeThroughInvoker(MethodEnv* env, int32_t argc, uintptr_t* ap, double* number) {
    MethodInfo* m = env->method();
    MethodSignature* ms = m->getMethodSignature();
    Atom* argv = reinterpret_cast<Atom*>(ap);
    ms->boxArgs(env->core(), argc, ap, argv);
    Atom result = reinterpret_cast<AtomInvoker>(m->invoker)(env, argc, argv);
    if (number) *number = AvmCore::number(result);
    return ExecMgr::unboxAtom(result, ms->returnType);
}

uintptr_t firstCallGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    prepareFromEnv(env);
    MethodInfo* m = env->method();
    if (!m->impl) return nativeThroughInvoker(env, argc, ap, nullptr);
    return reinterpret_cast<NativeEntry>(m->impl)(env, argc, ap);
}

double firstCallFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    prepareFromEnv(env);
    MethodInfo* m = env->method();
    if (!m->impl) {
        double d = 0;
        nativeThroughInvoker(env, argc, ap, &d);
        return d;
    }
    return reinterpret_cast<NativeEntryFPR>(m->impl)(env, argc, ap);
}

// A method without code of its own for direct calls: the words go into an area in the
// native convention, which impl takes. The area holds every word a direct call carries.
template <class R>
R directThroughImpl(MethodEnv* env, int32_t argc, uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                    uintptr_t w4, double, double, double, double) {
    uintptr_t ap[ExecMgr::kDirectWords] = {w0, w1, w2, w3, w4};
    return reinterpret_cast<R (*)(MethodEnv*, int32_t, uintptr_t*)>(env->method()->impl)(env, argc, ap);
}

// The same for a method that takes a Number among its first entries (or whose
// signature was not at hand when the entry was installed): its signature places them.
template <class R>
R directDoublesThroughImpl(MethodEnv* env, int32_t argc, uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                           uintptr_t w4, double d0, double d1, double d2, double d3) {
    const uintptr_t w[ExecMgr::kDirectWords] = {w0, w1, w2, w3, w4};
    const double d[ExecMgr::kDirectDoubles] = {d0, d1, d2, d3};
    const int32_t last = argc < ExecMgr::kDirectWords ? argc : ExecMgr::kDirectWords - 1;
    MethodInfo* m = env->method();
    // Before its first call, as the first-call entry would.
    if (!(m->flags & MethodInfo::RESOLVED)) prepareFromEnv(env);
    uintptr_t ap[ExecMgr::kDirectWords] = {};
    ExecMgr::directToArea(ExecMgr::directDoubles(m->getMethodSignature(), last), last, w, d, ap);
    return reinterpret_cast<R (*)(MethodEnv*, int32_t, uintptr_t*)>(m->impl)(env, argc, ap);
}

// Compiled and native code stay a method's entries for good; the interpreter's and the
// first call's give way to them.
bool entriesAreFinal(const MethodInfo* m) {
    if ((m->flags & MethodInfo::JIT_IMPL) && !(m->flags & MethodInfo::INTERP_IMPL)) return true;
    return m->isNative() && m->impl && m->impl != reinterpret_cast<void*>(&firstCallGPR) &&
           m->impl != reinterpret_cast<void*>(&firstCallFPR);
}

// An environment's direct entry while its method's may still change: calls the method's
// current one, and leaves it in the environment once it is final.
template <class R>
R directThroughMethod(MethodEnv* env, int32_t argc, uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                      uintptr_t w4, double d0, double d1, double d2, double d3) {
    MethodInfo* m = env->method();
    void* target = m->directImpl;
    if (entriesAreFinal(m)) env->keepDirectEntry(target);
    using Entry = R (*)(MethodEnv*, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, double, double,
                        double, double);
    return reinterpret_cast<Entry>(target)(env, argc, w0, w1, w2, w3, w4, d0, d1, d2, d3);
}

// The signature of a resolved method while it is held (installing an entry never parses
// it again), else null.
const MethodSignature* heldSignature(MethodInfo* m) {
    if (!(m->flags & MethodInfo::RESOLVED) || !m->signature) return nullptr;
    void* held = m->signature->peek();
    if (!held || GC::getGC(held)->isPresweeping()) return nullptr;
    return static_cast<const MethodSignature*>(held);
}

}  // namespace

uint32_t ExecMgr::directDoubles(const MethodSignature* ms, int32_t last) {
    uint32_t doubles = 0;
    for (int32_t i = 0; i <= last && i <= ms->paramCount; i++)
        if (const Traits* t = ms->paramTraits(i); t && t->builtinType == BUILTIN_number) doubles |= 1u << i;
    return doubles;
}

void ExecMgr::directToArea(uint32_t doubles, int32_t last, const uintptr_t* w, const double* d, uintptr_t* ap) {
    int32_t nw = 0, nd = 0;
    for (int32_t i = 0; i <= last; i++) {
        if (doubles & (1u << i))
            std::memcpy(&ap[i], &d[nd++], sizeof(double));
        else
            ap[i] = w[nw++];
    }
}

void ExecMgr::areaToDirect(uint32_t doubles, int32_t last, const uintptr_t* ap, uintptr_t* w, double* d) {
    int32_t nw = 0, nd = 0;
    for (int32_t i = 0; i <= last; i++) {
        if (doubles & (1u << i))
            std::memcpy(&d[nd++], &ap[i], sizeof(double));
        else
            w[nw++] = ap[i];
    }
}

void ExecMgr::setEntries(MethodInfo* m, void* impl, bool number, void* direct) {
    m->impl = impl;
    if (!direct) {
        // Without the signature, any entry may be a Number.
        const MethodSignature* ms = heldSignature(m);
        const bool doubles = !ms || directDoubles(ms, kDirectWords - 1) != 0;
        if (doubles)
            direct = number ? reinterpret_cast<void*>(&directDoublesThroughImpl<double>)
                            : reinterpret_cast<void*>(&directDoublesThroughImpl<uintptr_t>);
        else
            direct = number ? reinterpret_cast<void*>(&directThroughImpl<double>)
                            : reinterpret_cast<void*>(&directThroughImpl<uintptr_t>);
    }
    m->directImpl = direct;
}

void* ExecMgr::environmentDirectEntry(const MethodInfo* m) {
    if (entriesAreFinal(m)) return m->directImpl;
    // Of the same result type as the method's present entry, one that leads to impl (an
    // unresolved method's answers a word): the environments compiled callers reach, those
    // of vtables, are made only after their methods are resolved.
    const bool number = m->directImpl == reinterpret_cast<void*>(&directThroughImpl<double>) ||
                        m->directImpl == reinterpret_cast<void*>(&directDoublesThroughImpl<double>);
    return number ? reinterpret_cast<void*>(&directThroughMethod<double>)
                  : reinterpret_cast<void*>(&directThroughMethod<uintptr_t>);
}

ExecMgr::ExecMgr(AvmCore* core) : m_core(core) {}
ExecMgr::~ExecMgr() {}

void ExecMgr::applyJitSetting(AvmCore::Config& config, int32_t value) {
    config.runMode = value == 2 ? kCompileAll : value == 0 ? kInterpretAll : kMixed;
}

void ExecMgr::applyOsrSetting(AvmCore::Config& config, int32_t value) {
    if (value == 0) {
        config.osrEnabled = false;
        config.osrThreshold = 0;
    } else if (value > 0) {
        config.osrThreshold = uint32_t(value);
    }
}

void ExecMgr::applyEarlyOsr(AvmCore::Config& config) {
    config.runMode = kMixed;
    config.osrEnabled = true;
    config.osrThreshold = 2;
}

bool ExecMgr::verboseFor(MethodInfo* m) const { return m_core->isVerbose(AvmCore::kVerboseExecPolicy, m); }

int32_t ExecMgr::traceId(const MethodInfo* m) {
    const int32_t base = m->pool() && m->pool()->methodIdBase > 0 ? m->pool()->methodIdBase : 0;
    return m->methodId() + base;
}

void ExecMgr::init(MethodInfo* m, const NativeMethodInfo* native) {
    if (native) {
        m->extraFlags |= MethodInfo::UNBOXED_IMPL;
    } else if (!m->isNative()) {
        const AvmCore::Config& c = config();
        const int32_t countdown = c.runMode == kMixed && c.osrEnabled ? int32_t(c.osrThreshold) : 0;
        if (verboseFor(m)) {
            m_core->console.write("execpolicy OSR=").writeInt(countdown).write(" (").writeInt(m->methodId()).write(") ");
            m->print(m_core->console);
            m_core->console.write("\n");
        }
        m->osrCountdown = countdown;
        if (countdown) {
            m->extraFlags |= MethodInfo::OSR_ARMED;
            m_core->noteCountdownArmed();
        } else {
            m->extraFlags &= uint8_t(~MethodInfo::OSR_ARMED);
        }
    }
    setEntries(m, nullptr, false);
    m->invoker = nullptr;
    if (m->flags & MethodInfo::RESOLVED) notifyMethodResolved(m, nullptr);
}

void ExecMgr::notifyMethodResolved(MethodInfo* m, MethodSignature* ms) {
    // A method made by the machine itself has no signature before its first use; its
    // return type is the untyped one.
    const bool number = ms ? returnsNumber(ms) : false;
    m->invoker = reinterpret_cast<void*>(&firstCallInvoker);
    setEntries(m, number ? reinterpret_cast<void*>(&firstCallFPR) : reinterpret_cast<void*>(&firstCallGPR), number);
}

void ExecMgr::notifyAbcPrepared(Toplevel*, AbcEnv*) {}

void ExecMgr::prepareMethod(MethodInfo* m, Toplevel* toplevel, AbcEnv* abcEnv) {
    m->resolveSignature(toplevel);
    MethodSignature* ms = m->getMethodSignature();
    if (m->isNative()) {
        // Without a debugger mode of its own the core uses the plain entries.
        NativeThunk entry = nativeEntryOf(m);
        if (!entry) toplevel->throwVerifyError1(ErrorId::kNativeInLoadedCode, m->getMethodName());
        void* installed = reinterpret_cast<void*>(entry);
        if (m_core->debugger)
            installed = returnsNumber(ms) ? reinterpret_cast<void*>(&debuggedNative<double>)
                                          : reinterpret_cast<void*>(&debuggedNative<uintptr_t>);
        setNative(m, installed);
        return;
    }
    if (m->isMachineInitializer()) {
        // No body to verify: it runs the slot defaults and returns.
        m->invoker = reinterpret_cast<void*>(&machineInitializerInvoke);
        setEntries(m, nullptr, false);
        return;
    }
    armInitializerLoops(m);
    if (shouldJitFirst(abcEnv, m, ms)) verifyJit(m, ms, toplevel, abcEnv);
    else verifyInterp(m, ms, toplevel, abcEnv);
}

// Initializers run once and are interpreted; where a compiler takes the other methods at their
// first call, an initializer that loops (a script's main loop) moves into compiled code after
// that many turns, unless its block gave it a countdown of its own. The turns are about what
// the compilation of a small method costs in interpreted time.
void ExecMgr::armInitializerLoops(MethodInfo* m) {
    const AvmCore::Config& c = config();
    if (!m_compiler || c.runMode != kMixed || !c.osrEnabled || !(m->flags & MethodInfo::STATIC_INIT)) return;
    if ((m->extraFlags & MethodInfo::OSR_ARMED) || (m->flags & MethodInfo::HAS_EXCEPTIONS)) return;
    m->osrCountdown = kInitializerLoopTurns;
    m->extraFlags |= MethodInfo::OSR_ARMED;
    m_core->noteCountdownArmed();
}

bool ExecMgr::shouldJitFirst(AbcEnv* abcEnv, MethodInfo* m, MethodSignature* ms) const {
    const uint32_t mode = config().runMode;
    if (mode == kCompileAll) return true;
    if (mode == kInterpretAll) return false;
    if (frameSlots(ms) > kMaxCompiledFrame) return false;
    if (isOsrEligible(abcEnv, m, ms)) return false;
    if (m->flags & MethodInfo::STATIC_INIT) return false;
    return true;
}

bool ExecMgr::isOsrEligible(AbcEnv* abcEnv, MethodInfo* m, MethodSignature* ms) const {
    if (!(m->extraFlags & MethodInfo::OSR_ARMED) || (m->flags & MethodInfo::JIT_FAILED)) return false;
    if (m->flags & MethodInfo::HAS_EXCEPTIONS) return false;
    if (frameSlots(ms) > kMaxCompiledFrame) return false;
    if (m->pool() && m->pool()->isBuiltin) return false;
    CodeContext* cc = abcEnv ? abcEnv->codeContext() : nullptr;
    BugCompatibility* bugs = cc ? cc->bugCompatibility() : nullptr;
    return bugs && bugs->isSet(kOsrCompatibility);
}

void ExecMgr::verifyMethod(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv,
                           CodeWriter* writer) {
    Exception* failure;
    {
        Verifier verifier(m, ms, toplevel, abcEnv);
        failure = catchException(m_core, [&] { verifier.verify(writer); }, 3);
    }
    if (failure) {
        writer->cleanup();
        m->flags |= MethodInfo::VERIFY_FAILED;
        m_core->throwException(failure);
    }
    // A failure need not last: a class that a body names may be defined by a block loaded
    // since. The mark speaks of the last verification only, or the install that follows
    // this one would take the method for one that never verified.
    m->flags &= ~uint32_t(MethodInfo::VERIFY_FAILED);
}

void ExecMgr::verifyInterp(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv) {
    EmptyWriter writer;
    verifyMethod(m, ms, toplevel, abcEnv, &writer);
    if (verboseFor(m)) {
        m_core->console.write("execpolicy interp (").writeInt(traceId(m)).write(") ");
        m->print(m_core->console);
        m_core->console.write(" jit-available\n");
    }
    setInterp(m, ms, isOsrEligible(abcEnv, m, ms));
}

// The compiler verifies and translates in one pass. Without a compiler the verifier runs
// with the empty writer (once: a promoted method was verified when it started in the
// interpreter), and the translation yields no code.
void ExecMgr::verifyJit(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv) {
    void* code = nullptr;
    if (m_compiler) {
        code = m_compiler->compileMethod(this, m, ms, toplevel, abcEnv);
    } else if (!(m->flags & MethodInfo::INTERP_IMPL)) {
        EmptyWriter writer;
        verifyMethod(m, ms, toplevel, abcEnv, &writer);
    }
    if (code) return setJit(m, code);
    jitFailed(m, ms, toplevel);
}

// Out of line: the first call of every method passes through its caller, whose frame
// stays as small as the stack's last calls need it.
[[gnu::noinline]] void ExecMgr::jitFailureIsFatal(MethodInfo* m, Toplevel* toplevel) {
    if (verboseFor(m)) {
        m_core->console.write("execpolicy die ");
        m->print(m_core->console);
        m_core->console.write("\n");
    }
    // The method keeps the entries it had: a later call tries again, and fails again.
    Atom argv[2] = {nullObjectAtom, m_core->newConstantStringLatin1("JIT failed")->toAtom()};
    m_core->throwAtom(toplevel->builtinClass(Toplevel::kErrorClass)->construct(1, argv));
}

void ExecMgr::jitFailed(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel) {
    if (config().jitFailureFatal) jitFailureIsFatal(m, toplevel);
    if (verboseFor(m)) {
        m_core->console.write("execpolicy interp ");
        m->print(m_core->console);
        m_core->console.write(" method-jit-failed\n");
    }
    setInterp(m, ms, false);
    m->flags |= MethodInfo::JIT_FAILED;
}

void ExecMgr::setJit(MethodInfo* m, void* impl) {
    if (m->flags & MethodInfo::VERIFY_FAILED) installAfterVerifyFailure();
    m->flags = (m->flags | MethodInfo::JIT_IMPL) & ~uint32_t(MethodInfo::INTERP_IMPL);
    m->extraFlags |= MethodInfo::UNBOXED_IMPL;
    // Code the compiler made for direct calls takes its words in registers.
    void* direct = (m->extraFlags & MethodInfo::DIRECT_CODE) ? m->jitCode : nullptr;
    setEntries(m, impl, methodReturnsNumber(m), direct);
    m->invoker = canCompileInvoker(m) ? reinterpret_cast<void*>(&invokeFirstTime)
                                      : reinterpret_cast<void*>(&invokeGeneric);
    m->osrCountdown = 0;
    if (verboseFor(m)) {
        m_core->console.write("execpolicy jit (").writeInt(traceId(m)).write(") ");
        m->print(m_core->console);
        m_core->console.write("\n");
    }
}

void ExecMgr::setInterp(MethodInfo* m, MethodSignature* ms, bool osr) {
    if (m->flags & MethodInfo::VERIFY_FAILED) installAfterVerifyFailure();
    const bool init = m->isInitializer();
    bool typed = false;
    for (int32_t i = 1; i <= ms->paramCount; i++) typed |= ms->paramTraits(i) != nullptr;
    const bool number = returnsNumber(ms);
    m->invoker = reinterpret_cast<void*>(interpreterInvoker(osr, init, typed));
    m->flags |= MethodInfo::INTERP_IMPL;
    setEntries(m, config().runMode != kInterpretAll ? interpreterEntry(osr, init, number) : nullptr, number);
    if (!osr) m->osrCountdown = 0;
}

void ExecMgr::setNative(MethodInfo* m, void* entry) {
    if (m->flags & MethodInfo::VERIFY_FAILED) installAfterVerifyFailure();
    setEntries(m, entry, methodReturnsNumber(m));
    const bool firstTime = config().runMode != kInterpretAll && canCompileInvoker(m);
    m->invoker = firstTime ? reinterpret_cast<void*>(&invokeFirstTime) : reinterpret_cast<void*>(&invokeGeneric);
    if (verboseFor(m)) {
        m_core->console.write("execpolicy native ");
        m->print(m_core->console);
        m_core->console.write("\n");
    }
}

bool ExecMgr::canCompileInvoker(MethodInfo* m) {
    MethodSignature* ms = m->getMethodSignature();
    if (ms->argumentBytes <= 8 * (ms->paramCount + 1)) return true;
    return !(m->flags & (MethodInfo::NEED_ARGUMENTS | MethodInfo::NEED_REST));
}

Atom ExecMgr::invokeFirstTime(MethodEnv* env, int32_t argc, Atom* argv) {
    env->method()->invoker = reinterpret_cast<void*>(&compileInvoker);
    return invokeGeneric(env, argc, argv);
}

// Without a compiler, or when it makes none, the generic invoker stays for good.
Atom ExecMgr::compileInvoker(MethodEnv* env, int32_t argc, Atom* argv) {
    MethodInfo* m = env->method();
    ExecMgr* self = env->core()->execMgr();
    void* code = self->m_compiler ? self->m_compiler->compileInvoker(self, m) : nullptr;
    if (self->verboseFor(m)) {
        AvmCore* c = env->core();
        c->console.write(code ? "execpolicy jit-invoker " : "execpolicy generic-invoker ");
        m->print(c->console);
        c->console.write(code ? "\n" : " invoker-jit-failed\n");
    }
    m->invoker = code ? code : reinterpret_cast<void*>(&invokeGeneric);
    return reinterpret_cast<AtomInvoker>(m->invoker)(env, argc, argv);
}

bool ExecMgr::countHotCall(MethodEnv* env) {
    MethodInfo* m = env->method();
    // Counting stops at zero: the countdown is shared with the loops of the body.
    if (m->osrCountdown <= 0 || --m->osrCountdown != 0) return false;
    // Compiled meanwhile (by a loop of another activation): the call runs in that code.
    if (!(m->flags & MethodInfo::INTERP_IMPL)) return true;
    if (verboseFor(m)) {
        m_core->console.write("execpolicy jit hot-call ");
        m->print(m_core->console);
        m_core->console.write("\n");
    }
    verifyJit(m, m->getMethodSignature(), toplevelOf(env), env->abcEnv());
    return !(m->flags & MethodInfo::JIT_FAILED) && (m->flags & MethodInfo::JIT_IMPL);
}

bool ExecMgr::hotLoopOsr(MethodEnv* env, Atom* interpFrame, MethodSignature* ms, const uint8_t* target,
                         Atom* result) {
    MethodInfo* m = env->method();
    AbcEnv* abcEnv = env->abcEnv();
    if (!isOsrEligible(abcEnv, m, ms) || !(m->flags & MethodInfo::INTERP_IMPL)) return false;
    if (verboseFor(m)) {
        m_core->console.write("execpolicy jit hot-loop ");
        m->print(m_core->console);
        m_core->console.write(" osr_pc=").writeInt(int32_t(target - ms->code)).write("\n");
    }
    if (!m_compiler) {
        verifyJit(m, ms, toplevelOf(env), abcEnv);
        return false;
    }
    OsrDescriptor osr(target, interpFrame);
    // The compiled code takes this record's place in the chain while it runs; what the
    // interpreter does after it (the result's coercion) runs in the method's frame again.
    MethodFrame* const own = m_core->currentMethodFrame;
    const bool finished = m_compiler->runFromLoop(this, env, ms, toplevelOf(env), abcEnv, &osr, result);
    if (finished) m_core->currentMethodFrame = own;
    // A compile that came to nothing leaves its copy of the frame state here.
    osr.releaseFrameState();
    return finished;
}

}  // namespace corvex
