// The core's view of running code: frames, exceptions in flight, stack limits,
// interrupts and the sample hook.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "gc/EnterFrame.h"
#include "gc/Telemetry.h"
#include "vm/builtins/SafepointManager.h"
#include "vm/core/AvmCore.h"
#include "vm/core/AvmCoreHelpers.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CodeContext.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/Debugger.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/SampleHook.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

// The process-wide key of the calling thread's toplevel. Made before main runs, so that
// every thread finds it; its holder deletes it when destroyed at process exit.
struct ThreadToplevelKey {
    pthread_key_t key;
    bool exists = false;
    ThreadToplevelKey() {
        if (pthread_key_create(&key, nullptr) != 0) return;
        exists = true;
        pthread_setspecific(key, nullptr);
    }
    ~ThreadToplevelKey() {
        if (!exists) return;
        exists = false;
        pthread_key_delete(key);
    }
} gThreadToplevelKey;

}  // namespace

void AvmCore::setCurrentThreadToplevel(Toplevel* t) {
    if (gThreadToplevelKey.exists) pthread_setspecific(gThreadToplevelKey.key, t);
}

Toplevel* AvmCore::currentThreadToplevel() {
    return gThreadToplevelKey.exists ? static_cast<Toplevel*>(pthread_getspecific(gThreadToplevelKey.key)) : nullptr;
}

AvmCore* AvmCore::currentThreadCore() {
    Toplevel* t = currentThreadToplevel();
    return t ? t->core() : nullptr;
}

void AvmCore::stackCheckForCurrentThread() {
    if (Toplevel* t = currentThreadToplevel()) t->core()->stackCheck(t);
}

AvmCore* AvmCore::getActiveCore() {
    EnterFrame* frame = EnterFrame::current();
    GC* gc = frame ? frame->getActiveGC() : nullptr;
    return gc ? static_cast<AvmCore*>(gc->getAttachedCore()) : nullptr;
}

// The method of a method frame, when it is not builtin code.
static MethodInfo* scriptMethodOf(const AvmCore* core, const MethodFrame* f) {
    MethodEnv* env = f->env();
    if (!env) return nullptr;
    MethodInfo* m = env->method();
    return m->pool() == core->builtinPool() ? nullptr : m;
}

CodeContext* AvmCore::codeContext() const {
    for (const MethodFrame* f = currentMethodFrame; f; f = f->next()) {
        if (CodeContext* cc = f->codeContext()) return cc;
        if (!scriptMethodOf(this, f)) continue;
        AbcEnv* abc = f->env()->abcEnv();
        if (CodeContext* cc = abc ? abc->codeContext() : nullptr) return cc;
    }
    return nullptr;
}

int32_t AvmCore::getAPI() const {
    for (const MethodFrame* f = currentMethodFrame; f; f = f->next()) {
        if (f->isCodeContextFrame()) {
            // A movie's context speaks for the pool of its domain's toplevel.
            DomainEnv* de = f->codeContext()->domainEnv();
            Toplevel* t = de ? de->toplevel() : nullptr;
            AbcEnv* abc = t ? t->abcEnv() : nullptr;
            if (abc && abc->pool()) return abc->pool()->api;
            break;
        }
        // Library code of any pool with natives speaks for whoever called it.
        MethodEnv* env = f->env();
        if (env && !env->method()->pool()->isBuiltin) return env->method()->pool()->api;
    }
    return getDefaultAPI();
}

Namespace* AvmCore::setDxns(MethodFrame* f, String* uri) {
    Namespace* ns = newPublicNamespace(uri);
    f->setDxns(ns);
    return ns;
}

Namespace* AvmCore::setDxnsLate(MethodFrame* f, Atom uri) { return setDxns(f, intern(uri)); }

Namespace* AvmCore::dxns() const {
    const MethodFrame* f = currentMethodFrame;
    if (!f) return getPublicNamespace();
    for (; f; f = f->next()) {
        if (f->isCodeContextFrame()) continue;
        if (f->carriesDxns()) return f->dxns();
        if (MethodEnv* env = f->env()) return env->scope() ? env->scope()->getDefaultNamespace() : nullptr;
    }
    return nullptr;
}

bool AvmCore::isScriptFree() const {
    for (const MethodFrame* f = currentMethodFrame; f; f = f->next())
        if (f->env()) return false;
    return true;
}

int32_t AvmCore::collectFrameMethods(MethodInfo** out, int32_t capacity) const {
    int32_t n = 0;
    for (const MethodFrame* f = currentMethodFrame; f; f = f->next()) {
        MethodEnv* env = f->env();
        if (!env) continue;
        if (n == capacity) return capacity + 1;
        out[n++] = env->method();
    }
    return n;
}

String* frameMethodName(const MethodInfo* m) { return m->getMethodName(false); }

BugCompatibility* AvmCore::currentBugCompatibility() const {
    CodeContext* cc = codeContext();
    BugCompatibility* b = cc ? cc->bugCompatibility() : nullptr;
    return b ? b : builtinBugCompatibility();
}

// ---- exceptions

const ExceptionHandler* AvmCore::findExceptionHandler(MethodInfo* m, intptr_t pc, Exception* e, int32_t* index) {
    *index = -1;
    ExceptionHandlerTable* table = m->handlerTable();
    if (!table || (e->flags & Exception::kUncatchable)) return nullptr;
    for (int32_t i = 0; i < table->exception_count; i++) {
        const ExceptionHandler& h = table->exceptions[i];
        if (pc >= h.from && pc < h.to && (!h.traits || istype(e->atom, h.traits))) {
            *index = i;
            if (config.verbose) {
                console.write("enter ").writeMethod(m).write(" catch ").writeTraits(h.traits);
                console.write("\n");
            }
            return &h;
        }
    }
    return nullptr;
}

const ExceptionHandler* AvmCore::findExceptionHandlerOrRethrow(MethodInfo* m, intptr_t pc, Exception* e, int32_t* index) {
    if (const ExceptionHandler* h = findExceptionHandler(m, pc, e, index)) return h;
    throwException(e);
}

bool AvmCore::willExceptionBeCaught(Exception* e) {
    for (ExceptionFrame* f = exceptionFrame; f; f = f->prevFrame) {
        switch (f->catchAction) {
            case 0:
            case 1:
                return true;
            case 2:
                return false;
            case 4:
                // A method with handlers guards this record: look for a handler that covers
                // the position of a running method.
                for (CallStackEntry* entry = callStack; entry; entry = entry->next) {
                    MethodInfo* m = entry->method;
                    if (!m || m->isNative() || !m->handlerTable() || !entry->offsetCell) continue;
                    int32_t index;
                    if (findExceptionHandler(m, *entry->offsetCell, e, &index)) return true;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

void AvmCore::writeFrameNames(TextWriter& writer) {
    for (const MethodFrame* f = currentMethodFrame; f; f = f->next())
        if (MethodEnv* env = f->env()) writer.writeString(env->method()->getMethodName()).writeChar('\n');
}

void AvmCore::throwException(Exception* e) {
    if (debugger && !(e->flags & Exception::kSeenByDebugger)) {
        e->flags |= Exception::kSeenByDebugger;
        const bool caught = willExceptionBeCaught(e);
        // A caught exception is left unreported unless the debugger asked, so that a later
        // rethrow that escapes can still be reported.
        if (caught && !reportCaughtExceptions) e->flags &= ~Exception::kSeenByDebugger;
        else if (debugger->onException(e, caught)) e->flags |= Exception::kSeenByDebugger;
        else e->flags &= ~Exception::kSeenByDebugger;
    }
    if (!(e->flags & Exception::kSuppressTelemetry) && telemetry && telemetry->enabled) {
        // The class of an object rather than its text: no script code runs here.
        StringBuilder text(m_gc);
        TextWriter w(this);
        w.setSink(&text);
        const Atom v = e->atom;
        if (atomKind(v) == kObjectType && !isNull(v)) {
            Traits* t = static_cast<ScriptObject*>(atomPtr(v))->traits();
            if (t && t->name()) w.writeString(traitsToString(t));
            else w.write("Traits@").writeHex(uintptr_t(t));
        } else {
            w.writeString(string(v));
        }
        w.writeChar('\n');
        writeFrameNames(w);
        telemetry->WriteValue(".as.exception", text.c_str());
    }
    if (!exceptionFrame) {
        std::fputs("Fatal: a script exception was thrown with no exception frame to catch it\n", stderr);
        std::abort();
    }
    exceptionFrame->throwException(e);
}

void AvmCore::throwAtom(Atom value) { throwException(Exception::create(this, value)); }

// With the debugger's call stack, a trace of its entries; without one, a trace of the
// methods of the method frames, for content whose behaviour fixes ask for it (flag 19).
StackTrace* AvmCore::newStackTrace() {
    CallStackEntry* head = callStack;
    // Script frames have entries only under a debugger: a sampler alone links pseudo frames,
    // which name no method, and those make no trace.
    bool scriptEntries = false;
    for (const CallStackEntry* e = head; e && !scriptEntries; e = e->next) scriptEntries = e->method != nullptr;
    if (!scriptEntries) {
        // Without script entries content that asks for traces gets one of methods alone,
        // from the frames that run a method.
        if (!currentBugCompatibility()->isSet(BugCompatibility::kMethodFrameTraces)) return nullptr;
        int32_t depth = 0;
        for (const MethodFrame* f = currentMethodFrame; f; f = f->next())
            if (f->env()) depth++;
        StackTrace* trace = StackTrace::create(m_gc, depth);
        int32_t i = 0;
        for (const MethodFrame* f = currentMethodFrame; f; f = f->next())
            if (MethodEnv* env = f->env()) trace->setScriptFrame(i++, env->method(), 0, nullptr, nullptr);
        return trace;
    }
    StackTrace* trace = StackTrace::create(m_gc, head->depth);
    int32_t i = 0;
    for (CallStackEntry* e = head; e && i < trace->depth(); e = e->next, i++) {
        if (e->functionId) trace->setNativeFrame(i, e->functionId, e->line);
        else trace->setScriptFrame(i, e->method, e->line, e->name, e->file);
    }
    return trace;
}

// ---- stack limits and interrupts

void AvmCore::setStackLimit(uintptr_t limit) {
    m_realStackLimit = limit;
    if (interruptReason() == 0) m_stackLimit = limit;
}

// A limit set while a reason was pending (an overflow error's building room, say) must not
// stay in the shadow once the reason is gone: the next check would measure against the old one.
void AvmCore::takeRealStackLimit() {
    if (interruptReason() == 0) m_stackLimit = m_realStackLimit;
}

void AvmCore::raiseInterrupt(int32_t reason) {
    int32_t pending = m_loopPoll.interruptReason.load(std::memory_order_relaxed);
    for (;;) {
        if (pending == kSafepointInterrupt) {
            // The safepoint goes first; what arrives meanwhile waits behind it.
            if (reason != kSafepointInterrupt) m_deferredInterruptReason.store(reason, std::memory_order_relaxed);
            return;
        }
        if (m_loopPoll.interruptReason.compare_exchange_weak(pending, reason, std::memory_order_relaxed)) break;
    }
    // A safepoint request must not wipe out a reason that was already waiting.
    if (reason == kSafepointInterrupt && pending != 0)
        m_deferredInterruptReason.store(pending, std::memory_order_relaxed);
}

// A safepoint request stops a worker thread until the requester's task has run (a
// thread without a worker record has nothing to stop for); the reason waiting behind
// it, if any, is delivered afterwards.
void AvmCore::handleInterrupt(Toplevel* t) {
    if (!t) return;
    int32_t reason = m_loopPoll.interruptReason.exchange(0, std::memory_order_relaxed);
    takeRealStackLimit();
    if (reason == 0) {
        stackOverflow(t);
        return;
    }
    if (reason == kSafepointInterrupt) {
        SafepointManager::stopAtSafepoint();
        reason = m_deferredInterruptReason.load(std::memory_order_relaxed);
        if (reason == 0) return;
    }
    m_deferredInterruptReason.store(0, std::memory_order_relaxed);
    interrupt(t, reason);
}

void stackCheck(MethodEnv* env) { env->core()->stackCheck(env->toplevel()); }

void handleStackOverflowMethodEnv(MethodEnv* env) { env->core()->handleInterrupt(env->toplevel()); }

void handleInterruptMethodEnv(MethodEnv* env) {
    env->core()->handleInterruptInScript(env->toplevel(), !(env->method()->flags & MethodInfo::NON_INTERRUPTIBLE));
}

void AvmCore::handleInterruptInScript(Toplevel* t, bool interruptible) {
    int32_t reason = m_loopPoll.interruptReason.exchange(0, std::memory_order_relaxed);
    takeRealStackLimit();
    if (reason == kSafepointInterrupt) {
        SafepointManager::stopAtSafepoint();
        reason = m_deferredInterruptReason.load(std::memory_order_relaxed);
        if (reason == 0 || !interruptible) return;
    } else if (reason == 0) {
        return;
    } else if (!interruptible) {
        // Builtin code is never interrupted; the reason waits for script code.
        m_deferredInterruptReason.store(reason, std::memory_order_relaxed);
        return;
    }
    m_deferredInterruptReason.store(0, std::memory_order_relaxed);
    interrupt(t, reason);
}

void AvmCore::pollInNativeLoop(Toplevel* t) {
    const int32_t pending = interruptReason();
    if (pending != 0 && pending != kSafepointInterrupt) {
        handleInterruptInScript(t, true);
        return;
    }
    const int32_t deferred = m_deferredInterruptReason.exchange(0, std::memory_order_relaxed);
    if (deferred != 0) interrupt(t, deferred);
}

// A record that carries nothing, innermost while the call runs: what the frame walks read
// skips it. A throw leaves the chain to the frame that catches.
Atom AvmCore::enterPassingOn(MethodEnv* env, int32_t argc, Atom* argv) {
    MethodFrame entry;
    entry.enterLinked(currentMethodFrame, nullptr);
    entry.setPassOn(MethodFrame::kPassesOn);
    entry.passOnTo(env);
    const Atom result = env->coerceEnter(argc, argv);
    entry.exitLinked(currentMethodFrame);
    return result;
}

// ---- the sample hook

void AvmCore::setSampleHook(SampleHook* hook) {
    m_sampleHook = hook;
    m_sampleHookInstalled = hook != nullptr;
    clearSampleCheck();
}

void AvmCore::takeSample() {
    if (m_sampleHookInstalled) m_sampleHook->sample();
}

void takeSampleWrapper(AvmCore* core) { core->takeSample(); }

}  // namespace corvex
