// A QName value: one E4X name (local name and namespace, either of which may be "any")
// held as a multiname, so that property operations can take it over unchanged.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"
#include "vm/exec/Multiname.h"

namespace corvex {

class Namespace;
class QNameClass;
class Toplevel;

class QNameObject : public ScriptObject {
public:
    // A copy of a name as it is: local name, namespace or set, and flags.
    static QNameObject* create(QNameClass* cls, const Multiname& name);
    // From one value: another QName is copied; "*" is the any-name in any namespace;
    // anything else is a local name in the default XML namespace of the running code
    // (TypeError 1082 when none is set).
    static QNameObject* create(QNameClass* cls, Atom name, bool attribute);
    // The same with the QName class of toplevel.
    static QNameObject* create(Toplevel* toplevel, Atom name, bool attribute);
    // From a namespace (null: any namespace) and a local-name value; a namespace given
    // makes the name qualified.
    static QNameObject* create(QNameClass* cls, Namespace* ns, Atom name, bool attribute);

    // Value conversions (which may run script code and throw) happen in create, before
    // the object exists.
    QNameObject(QNameClass* cls, const Multiname& name);
    ~QNameObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The QName an atom holds, or null.
    static QNameObject* fromAtom(Atom a);

    // ---- script-visible natives
    // "*" for the any-name.
    String* get_localName() const;
    // Null for any namespace; the empty string for a set of two or more namespaces.
    String* get_uri() const;
    // get_uri as an atom: the null string when there is none.
    Atom getURI() const;

    // The text form: "local" with an empty URI, "*::local" without one, else
    // "uri::local" after dropping a trailing API-version mark from the URI.
    String* toText() const;

    const Multiname& multiname() const { return m_name; }
    bool isAttr() const { return m_name.isAttr(); }
    // Copies the name into a property-lookup multiname; a set attribute flag of out
    // stays set.
    void copyTo(Multiname& out) const;

    // Enumeration: index 1 "uri", index 2 "localName".
    int32_t nextNameIndex(int32_t index) override;
    Atom nextName(int32_t index) override;
    Atom nextValue(int32_t index) override;

private:
    // The local-name part of a two-value construction: null for the any-name.
    static String* localNameOf(AvmCore* core, Atom name);

    Multiname m_name;  // name and namespace counted; a set is traced
};

}  // namespace corvex
