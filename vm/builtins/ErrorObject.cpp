/*
 * Creates error instances and produces their stack trace text. Construction first clears the
 * message and name slots, then captures the call stack if tracing is on, so the trace shows where
 * the object was made rather than where it was thrown. getStackTrace tests the same switch again
 * and formats the stored capture on demand.
 */
#include "vm/builtins/ErrorObject.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

namespace corvex {

namespace {

// message and name are untyped slots that Error declares: they start as null, not as
// the empty word, until the script constructor assigns them.
void presetToNull(ErrorObject* e, const char* slotName) {
    AvmCore* core = e->core();
    Traits* error = core->builtinTraits(BUILTIN_error);
    if (!error) return;
    Multiname name(error->ns(), core->internConstantStringLatin1(slotName));
    // Looked up in the instance's own traits, so subclasses resolve the slot too; a binding that
    // is not a plain variable is left alone.
    const Binding b = getBinding(e->toplevel(), e->traits(), &name);
    if (bindingKind(b) == BKIND_VAR) e->coerceAndSetSlot(bindingId(b), nullObjectAtom);
}

}  // namespace

ScriptObject* ErrorObject::createInstanceProc(ClassClosure* cls) {
    VTable* ivtable = cls->ivtable();
    return ::new (ClassClosure::allocClassObject(ivtable, sizeof(ErrorObject))) ErrorObject(ivtable, cls->prototypePtr());
}

ErrorObject::ErrorObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {
    presetToNull(this, "message");
    presetToNull(this, "name");
    AvmCore* c = core();
    if (tracesEnabled(c)) GC::writeBarrier(gc(), this, &m_stackTrace, c->newStackTrace());
}

ErrorObject::~ErrorObject() { m_stackTrace = nullptr; }

bool ErrorObject::gcTrace(GC* gc, size_t cursor) {
    bool more = ScriptObject::gcTrace(gc, cursor);
    // Marked on the first step only, so an object traced over several cursor values marks it once.
    if (cursor == 0) gc->markItem(m_stackTrace);
    return more;
}

bool ErrorObject::tracesEnabled(AvmCore* core) {
    return core->debugger || core->currentBugCompatibility()->isSet(BugCompatibility::kMethodFrameTraces);
}

String* ErrorObject::getStackTrace() {
    AvmCore* c = core();
    if (!tracesEnabled(c)) return nullptr;
    String* text = String::concat(c, c->string(toAtom()), c->newConstantStringLatin1("\n"));
    // If tracing was off at construction, nothing was captured, and the text ends after the line
    // break.
    if (m_stackTrace) text = String::concat(c, text, m_stackTrace->format(c));
    return text;
}

}  // namespace corvex
