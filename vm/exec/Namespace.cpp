/*
 * Builds, compares and traces namespace records. Each keeps its URI pointer and its type together
 * in one word, which getURI and getType take apart. Comparing that word whole therefore tests both
 * at once, with URIs told apart by address.
 */
#include "vm/exec/Namespace.h"

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/TextWriter.h"

namespace corvex {

Namespace::Namespace(Atom prefix, String* uri, NamespaceType type, int32_t api) : m_prefix(0), m_uriAndType(0), m_api(api) {
    GC* gc = GC::getGC(this);
    AvmCore::atomWriteBarrierInit(gc, this, &m_prefix, prefix);
    GC::writeBarrier(gc, this, &m_uriAndType, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(uri) | uintptr_t(type)));
    // The barrier stores the pointer without counting it, so the reference is taken here; the
    // destructor gives it back.
    if (uri) uri->incrementRef();
}

Namespace* Namespace::create(GC* gc, Atom prefix, String* uri, NamespaceType type, int32_t api) {
    void* mem = gc->alloc(sizeof(Namespace), kAllocFlags);
    Namespace* ns = ::new (mem) Namespace(prefix, uri, type, api);
    MemoryObserver::reportNewObject(gc, ns, 2);
    return ns;
}

Namespace::~Namespace() {
    AvmCore::atomFieldClear(&m_prefix);
    releaseCounted(getURI());
    m_uriAndType = 0;
}

bool Namespace::gcTrace(GC* gc, size_t) {
    gc->markAtom(m_prefix);
    gc->markItem(getURI());
    return false;
}

bool Namespace::isPublic() const {
    String* uri = getURI();
    // A null URI is not public, and neither is a namespace of public type whose URI has any text.
    return getType() == NS_Public && uri && uri->length() == 0;
}

bool Namespace::hasPrefix() const {
    if (atomKind(m_prefix) != kStringType || isNull(m_prefix)) return false;
    String* p = static_cast<String*>(atomPtr(m_prefix));
    return p && p->isInterned() && p->length() > 0;
}

bool Namespace::equals(const Namespace* other) const {
    if (this == other) return true;
    // A namespace with a null prefix equals nothing but itself. Otherwise the prefixes are not
    // compared, only URI, type and API version.
    if (!other || isNull(m_prefix) || isNull(other->m_prefix)) return false;
    return m_uriAndType == other->m_uriAndType && m_api == other->m_api;
}

Atom Namespace::valueAt(int32_t i) const {
    if (i == 1) return getURI() ? getURI()->toAtom() : nullStringAtom;
    if (i == 2) return m_prefix;
    return undefinedAtom;
}

// The record alone: its prefix and URI strings are sized as objects of their own, so a
// namespace's size does not depend on its URI.
size_t Namespace::bytesUsed() const { return kRecordBytes; }

void Namespace::print(TextWriter& w) const { w.writeString(getURI()); }

}  // namespace corvex
