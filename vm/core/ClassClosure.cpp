#include "vm/core/ClassClosure.h"

#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"

namespace corvex {

ClassClosure::ClassClosure(VTable* cvtable) : ScriptObject(cvtable, nullptr) {}

ClassClosure::~ClassClosure() {
    releaseCounted(m_prototype);
    m_prototype = nullptr;
}

bool ClassClosure::gcTrace(GC* gc, size_t cursor) {
    gc->markItem(m_prototype);
    return ScriptObject::gcTrace(gc, cursor);
}

void ClassClosure::setPrototype(ScriptObject* p) { GC::writeBarrierRC(&m_prototype, p); }

// A class object lives on the collector of the core that runs it.
void ErrorClass::throwError(ClassClosure* errorClass, int32_t errorID, String* a1, String* a2, String* a3) {
    AvmCore* core = static_cast<AvmCore*>(GC::getGC(errorClass)->getAttachedCore());
    core->throwErrorV(errorClass, errorID, a1, a2, a3);
}

}  // namespace corvex
