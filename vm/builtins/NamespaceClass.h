// The class object of Namespace. Namespace values are the VM's own namespaces, used as
// script values under their own atom tag; this class makes them from a URI, or from a
// prefix and a URI, and reads their prefix and URI for scripts.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class Namespace;

class NamespaceClass : public ClassClosure {
public:
    // Records itself as its toplevel's Namespace class, whose prototype namespace
    // values delegate to.
    explicit NamespaceClass(VTable* cvtable);
    // The class-object creator of the Namespace class traits.
    static ClassClosure* create(VTable* cvtable);

    // No argument: the unnamed namespace; one: a namespace of that URI value (a
    // Namespace gives its prefix too, a QName its URI); two: prefix and URI, TypeError
    // 1098 for a non-empty prefix on the empty URI.
    Atom construct(int32_t argc, Atom* argv) override;
    // A Namespace alone comes back unchanged.
    Atom call(int32_t argc, Atom* argv) override;

    // ---- script-visible natives of Namespace values
    // The prefix (a string atom), or undefined when it has none.
    static Atom get_prefix(const Namespace* ns);
    static String* get_uri(const Namespace* ns);
};

}  // namespace corvex
