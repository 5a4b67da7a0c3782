/*
 * Holds the state that a group of script environments shares and turns error requests into thrown
 * script errors. The throwing helpers convert their arguments to strings and pass them to
 * throwErrorOfClass, which fetches the error class through builtinClass; verify errors take their
 * own path through throwVerifyError3. The class table must therefore be stored with
 * setBuiltinClasses before a script error can be raised. The setters store collected pointers
 * through the collector's write barriers, and gcTrace and the destructor have to agree with them
 * on which fields are traced and which are counted. The embedder's hooks get neutral base versions
 * here, and readU30 reads bytecode operands.
 */
#include "vm/core/Toplevel.h"

#include <cstdio>
#include <cstdlib>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CountedRef.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

Toplevel::Toplevel(AvmCore* core) : m_core(core) {}

// Only the four class objects stored through writeBarrierRC hold a count to give back. The table
// and the environment are traced but not counted, so clearing them is enough.
Toplevel::~Toplevel() {
    releaseCounted(m_objectClass);
    releaseCounted(m_classClass);
    releaseCounted(m_functionClass);
    releaseCounted(m_regExpClass);
    m_objectClass = m_classClass = m_functionClass = m_regExpClass = nullptr;
    m_builtinClasses = nullptr;
    m_abcEnv = nullptr;
    m_core = nullptr;
}

// The object is allocated as exactly traced, so a new collected field must be marked here or its
// target can be freed while still in use. All fields are marked in one call, which is why the
// cursor is ignored.
bool Toplevel::gcTrace(GC* gc, size_t) {
    gc->markItem(m_builtinClasses);
    gc->markItem(m_abcEnv);
    gc->markItem(m_objectClass);
    gc->markItem(m_classClass);
    gc->markItem(m_functionClass);
    gc->markItem(m_regExpClass);
    gc->markItem(m_aliasToClass);
    gc->markItem(m_traitsToAlias);
    return false;
}

// ---- base behaviour of the embedder's operations

int32_t Toplevel::codePageForCharset(String*) { return 0; }

String* Toplevel::decodeCodePage(int32_t, uint32_t, DataInput*) { return m_core->emptyString(); }

void Toplevel::encodeCodePage(int32_t, String*, DataOutput*) {}

String* Toplevel::convertPlatformText(const char*) { return nullptr; }

void Toplevel::loadEmbeddedBytes(ScriptObject*) {}

DomainEnv* Toplevel::currentDomainEnv() { return m_abcEnv ? m_abcEnv->domainEnv() : nullptr; }

// ---- class objects

ScriptObject* Toplevel::global() const {
    // Null has two causes: no class table yet, or a table that has no script environment.
    ScriptEnv* env = m_builtinClasses ? m_builtinClasses->scriptEnv() : nullptr;
    return env ? env->global() : nullptr;
}

void Toplevel::setBuiltinClasses(ClassManifest* manifest) {
    // A plain assignment would hide the new pointer from the collector; the barrier is told the
    // owning object as well as the field.
    GC::writeBarrier(GC::getGC(this), this, &m_builtinClasses, manifest);
}

void Toplevel::setAbcEnv(AbcEnv* env) { GC::writeBarrier(GC::getGC(this), this, &m_abcEnv, env); }

ClassClosure* Toplevel::builtinClass(int32_t classNumber) {
    // This case cannot be reported as a script error: throwError would ask for class 17 through
    // this same function and arrive here again without end. The process is aborted instead.
    if (!m_builtinClasses) {
        std::fprintf(stderr, "Fatal: builtin class %d asked of a toplevel without builtin classes\n", classNumber);
        std::abort();
    }
    return m_builtinClasses->lazyInitClass(classNumber);
}

// The counted barrier keeps the reference count of the stored class in step, which the
// destructor's releaseCounted relies on.
void Toplevel::setObjectClass(ClassClosure* c) { GC::writeBarrierRC(&m_objectClass, c); }
void Toplevel::setClassClass(ClassClosure* c) { GC::writeBarrierRC(&m_classClass, c); }
void Toplevel::setFunctionClass(ClassClosure* c) { GC::writeBarrierRC(&m_functionClass, c); }
void Toplevel::setRegExpClass(ClassClosure* c) { GC::writeBarrierRC(&m_regExpClass, c); }

// ---- the error family

String* Toplevel::publicNameText(String* name) {
    Multiname m(m_core->findPublicNamespace(), name);
    return m_core->multinameToString(&m);
}

void Toplevel::throwErrorOfClass(int32_t classNumber, int32_t id, String* a1, String* a2, String* a3) {
    // Verify errors requested by number are diverted so that verify-only mode applies to them too.
    // The call does not return, so the line below serves the other classes.
    if (classNumber == kVerifyErrorClass) throwVerifyError3(id, a1, a2, a3);
    ErrorClass::throwError(builtinClass(classNumber), id, a1, a2, a3);
}

void Toplevel::throwError(int32_t id) { throwErrorOfClass(kErrorClass, id); }
void Toplevel::throwError1(int32_t id, String* a1) { throwErrorOfClass(kErrorClass, id, a1); }

void Toplevel::throwTypeError(int32_t id) { throwErrorOfClass(kTypeErrorClass, id); }
void Toplevel::throwTypeError1(int32_t id, String* a1) { throwErrorOfClass(kTypeErrorClass, id, a1); }
void Toplevel::throwTypeError2(int32_t id, String* a1, String* a2) { throwErrorOfClass(kTypeErrorClass, id, a1, a2); }

// The name is printed as a public multiname, whereas throwArgumentErrorName passes its text on as
// it stands.
void Toplevel::throwTypeErrorName(int32_t id, const char* name) {
    throwErrorOfClass(kTypeErrorClass, id, publicNameText(m_core->internStringUTF8(name)));
}

void Toplevel::throwNullArgumentError(const char* name) { throwTypeErrorName(ErrorId::kParameterNull, name); }

void Toplevel::throwArgumentError(int32_t id) { throwErrorOfClass(kArgumentErrorClass, id); }
void Toplevel::throwArgumentError1(int32_t id, String* a1) { throwErrorOfClass(kArgumentErrorClass, id, a1); }
void Toplevel::throwArgumentError2(int32_t id, String* a1, String* a2) {
    throwErrorOfClass(kArgumentErrorClass, id, a1, a2);
}

void Toplevel::throwArgumentErrorName(int32_t id, const char* name) {
    throwErrorOfClass(kArgumentErrorClass, id, m_core->newStringUTF8(name));
}

void Toplevel::throwRangeError(int32_t id) { throwErrorOfClass(kRangeErrorClass, id); }
void Toplevel::throwRangeError1(int32_t id, String* a1) { throwErrorOfClass(kRangeErrorClass, id, a1); }
void Toplevel::throwRangeError2(int32_t id, String* a1, String* a2) { throwErrorOfClass(kRangeErrorClass, id, a1, a2); }
void Toplevel::throwRangeError3(int32_t id, String* a1, String* a2, String* a3) {
    throwErrorOfClass(kRangeErrorClass, id, a1, a2, a3);
}

void Toplevel::throwReferenceError(int32_t id, const Multiname* name) {
    throwErrorOfClass(kReferenceErrorClass, id, m_core->multinameToString(name));
}

void Toplevel::throwReferenceErrorTraits(int32_t id, const Multiname* name, Traits* traits) {
    throwErrorOfClass(kReferenceErrorClass, id, m_core->multinameToString(name), m_core->traitsToString(traits));
}

// Takes a bare string and qualifies it with the public namespace; throwReferenceErrorTraits prints
// a multiname with the namespaces it already carries.
void Toplevel::throwReferenceErrorName(int32_t id, String* name, Traits* traits) {
    throwErrorOfClass(kReferenceErrorClass, id, publicNameText(name), m_core->traitsToString(traits));
}

void Toplevel::throwReferenceErrorName1(int32_t id, String* name) {
    throwErrorOfClass(kReferenceErrorClass, id, publicNameText(name));
}

void Toplevel::throwMemoryError(int32_t id) { throwErrorOfClass(kMemoryErrorClass, id); }
void Toplevel::throwIOError(int32_t id) { throwErrorOfClass(kIOErrorClass, id); }
void Toplevel::throwEOFError(int32_t id) { throwErrorOfClass(kEOFErrorClass, id); }
void Toplevel::throwIllegalOperationError(int32_t id) { throwErrorOfClass(kIllegalOperationErrorClass, id); }

void Toplevel::throwVerifyError(int32_t id) { throwVerifyError3(id, nullptr, nullptr, nullptr); }
void Toplevel::throwVerifyError1(int32_t id, String* a1) { throwVerifyError3(id, a1, nullptr, nullptr); }
void Toplevel::throwVerifyError2(int32_t id, String* a1, String* a2) { throwVerifyError3(id, a1, a2, nullptr); }

void Toplevel::throwVerifyError3(int32_t id, String* a1, String* a2, String* a3) {
    // The message is formatted by the core alone, so this branch works without a builtin class
    // table. std::exit does not unwind the stack, so destructors of the callers' locals do not
    // run.
    if (m_core->config.verifyOnly) {
        String* message = m_core->formatErrorMessage(id, a1, a2, a3);
        m_core->console.write("VERIFY FAILED: ").writeString(message).write("\n");
        std::exit(1);
    }
    // Calls ErrorClass directly, because going through throwErrorOfClass would lead straight back
    // here.
    ErrorClass::throwError(builtinClass(kVerifyErrorClass), id, a1, a2, a3);
}

// ---- bytecode operands

uint32_t Toplevel::readU30(const uint8_t*& p) {
    // readU32 moves p, so the start is kept to let the range check see the bytes consumed as well
    // as the value. On failure p has already passed the operand when the error is thrown.
    const uint8_t* start = p;
    uint32_t result = readU32(p);
    if (!fitsU30(result, start, p)) throwVerifyError(ErrorId::kAbcCorrupt);
    return result;
}

}  // namespace corvex
