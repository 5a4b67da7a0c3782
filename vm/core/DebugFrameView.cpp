#include "vm/core/DebugFrameView.h"

#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/Debugger.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"

namespace corvex {

namespace {

constexpr int32_t kMaxBoxedAtoms = (1 << 29) - 1;

}  // namespace

DebugFrameView* DebugFrameView::create(Debugger* debugger, CallStackEntry* entry, int32_t frameIndex) {
    GC* gc = debugger->core()->getGC();
    DebugFrameView* view = new (gc, kAllocFlags) DebugFrameView(entry, frameIndex);
    GC::writeBarrier(gc, view, &view->m_debugger, debugger);
    return view;
}

MethodInfo* DebugFrameView::method() const { return m_entry ? m_entry->method : nullptr; }

int32_t DebugFrameView::paramCount() const { return method()->getMethodSignature()->paramCount; }

int32_t DebugFrameView::localsAfterParams() const {
    MethodSignature* sig = method()->getMethodSignature();
    return sig->localCount - sig->paramCount - 1;
}

Atom* DebugFrameView::boxed(int32_t first, int32_t count) const {
    if (count > kMaxBoxedAtoms) GCHeap::abortObjectTooLarge();
    GC* gc = m_debugger->core()->getGC();
    Atom* out = static_cast<Atom*>(gc->alloc(size_t(count) * sizeof(Atom), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));
    method()->boxLocals(m_entry->frameValues, first, m_entry->localKinds, out, 0, count);
    return out;
}

bool DebugFrameView::sourceLocation(DebugSourceRecord** file, int32_t* line) {
    *file = nullptr;
    *line = 0;
    MethodInfo* m = method();
    if (!m || !m_entry->file) return false;
    DebugAbcRecord* record = m_debugger->recordOf(m->pool());
    if (!record) return false;
    *file = record->findFile(m_entry->file);
    *line = m_entry->line;
    return *file && *line > 0;
}

bool DebugFrameView::thisObject(Atom* value) {
    MethodInfo* m = method();
    if (!m || !m_entry->frameValues) {
        *value = undefinedAtom;
        return false;
    }
    *value = m->boxOneLocal(m_entry->frameValues, 0, m_entry->localKinds);
    return true;
}

bool DebugFrameView::arguments(Atom** values, int32_t* count) {
    *values = nullptr;
    *count = 0;
    if (!method() || !m_entry->frameValues) return false;
    const int32_t n = paramCount();
    if (n > 0) *values = boxed(1, n);
    *count = n;
    return true;
}

bool DebugFrameView::locals(Atom** values, int32_t* count) {
    *values = nullptr;
    *count = 0;
    if (!method() || !m_entry->frameValues) return false;
    const int32_t n = localsAfterParams();
    if (n > 0) {
        *values = boxed(paramCount() + 1, n);
        *count = n;
    }
    return true;
}

bool DebugFrameView::setArgument(int32_t index, Atom value) {
    if (!method() || !m_entry->frameValues || index < 0 || index >= paramCount()) return false;
    method()->unboxLocals(&value, 0, m_entry->localKinds, m_entry->frameValues, index + 1, 1);
    return true;
}

bool DebugFrameView::setLocal(int32_t index, Atom value) {
    MethodInfo* m = method();
    if (!m || !m_entry->frameValues || index < 0 || index >= localsAfterParams()) return false;
    if (index == 0 && (m->flags & (MethodInfo::NEED_ARGUMENTS | MethodInfo::NEED_REST))) return false;
    m->unboxLocals(&value, 0, m_entry->localKinds, m_entry->frameValues, paramCount() + 1 + index, 1);
    return true;
}

bool DebugFrameView::methodName(String** name) {
    MethodInfo* m = method();
    *name = m ? m->getMethodName(false) : nullptr;
    return *name != nullptr;
}

bool DebugFrameView::registerName(int32_t index, String** name) {
    MethodInfo* m = method();
    *name = m ? m->localName(index) : nullptr;
    return *name != nullptr;
}

bool DebugFrameView::scopeChain(Atom** values, int32_t* count) {
    *values = nullptr;
    *count = 0;
    MethodInfo* m = method();
    if (!m || !m_entry->frameValues) return false;
    MethodSignature* sig = m->getMethodSignature();
    const ScopeChain* outer = m_entry->env ? m_entry->env->scope() : nullptr;
    const int32_t own = sig->scopeDepth;
    const int32_t closed = outer ? outer->getSize() : 0;
    if (int64_t(own) + closed > kMaxBoxedAtoms) GCHeap::abortObjectTooLarge();
    const int32_t n = own + closed;
    if (n == 0) return true;
    GC* gc = m_debugger->core()->getGC();
    Atom* out = static_cast<Atom*>(gc->alloc(size_t(n) * sizeof(Atom), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));
    // The frame keeps its scopes right after its locals.
    int32_t at = 0;
    for (int32_t i = own - 1; i >= 0; i--) out[at++] = m->boxOneLocal(m_entry->frameValues, sig->localCount + i, m_entry->localKinds);
    for (int32_t i = closed - 1; i >= 0; i--) out[at++] = outer->getScope(i);
    *values = out;
    *count = n;
    return true;
}

}  // namespace corvex
