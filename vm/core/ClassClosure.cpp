#include "vm/core/ClassClosure.h"

#include "vm/core/AvmCore.h"

namespace corvex {

// A class object lives on the collector of the core that runs it.
void ErrorClass::throwError(ClassClosure* errorClass, int32_t errorID, String* a1, String* a2, String* a3) {
    AvmCore* core = static_cast<AvmCore*>(GC::getGC(errorClass)->getAttachedCore());
    core->throwErrorV(errorClass, errorID, a1, a2, a3);
}

}  // namespace corvex
