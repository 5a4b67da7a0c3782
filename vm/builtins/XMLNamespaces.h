// How the node store reads namespace prefixes: a prefix is absent (undefined) or a
// string, possibly empty.
#pragma once

#include "vm/builtins/String.h"
#include "vm/core/ListImpl.h"
#include "vm/exec/Namespace.h"

namespace corvex {

// The prefix string, or null when the namespace has none.
inline String* prefixOf(const Namespace* ns) {
    const Atom p = ns->getPrefix();
    return atomKind(p) == kStringType && !isNull(p) ? static_cast<String*>(atomPtr(p)) : nullptr;
}

inline bool isEmptyPrefix(const Namespace* ns) {
    const String* p = prefixOf(ns);
    return p && p->length() == 0;
}

// Whether both namespaces have a prefix and it is the same.
inline bool samePrefix(const Namespace* a, const Namespace* b) {
    const String* pa = prefixOf(a);
    return pa && String_equals(pa, prefixOf(b));
}

// Whether list already binds what ns would: its prefix, or its URI when it has none.
inline bool holdsNamespace(const RCList<Namespace*>& list, const Namespace* ns) {
    const bool byUri = prefixOf(ns) == nullptr;
    const uint32_t count = list.length();
    for (uint32_t i = 0; i < count; i++) {
        const Namespace* e = list.get(i);
        if (byUri ? String_equals(e->getURI(), ns->getURI()) : samePrefix(e, ns)) return true;
    }
    return false;
}

}  // namespace corvex
