/*
 * Builds QName values from atoms or multinames, and reads them back as local name, URI, text or
 * lookup multiname. The create overloads settle the whole Multiname first and then pass it to the
 * constructor, which just copies it. A null local name stands for the any-name, and a missing
 * namespace for any namespace; the getters and toText translate these to "*" and null.
 */
#include "vm/builtins/QNameObject.h"

#include <new>

#include "vm/builtins/QNameClass.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Namespace.h"

namespace corvex {

namespace {

// Exactly one character: "*a" is an ordinary local name.
bool isStar(const String* s) { return s && s->length() == 1 && s->charAt(0) == '*'; }

// URIs whose last unit lies here carry the API version they were declared in.
bool isVersionMark(wchar16 c) { return c >= 0xE000 && c <= 0xF8FF; }

}  // namespace

QNameObject::QNameObject(QNameClass* cls, const Multiname& name) : ScriptObject(cls->ivtable(), cls->prototypePtr()) {
    m_name.setMultiname(name);
}

QNameObject::~QNameObject() { m_name.clear(); }

// The two references are marked on the first step alone; the base class continues with the same
// cursor.
bool QNameObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_name.name);
        gc->markItem(m_name.ns);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

QNameObject* QNameObject::create(QNameClass* cls, const Multiname& name) {
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(QNameObject))) QNameObject(cls, name);
}

QNameObject* QNameObject::create(QNameClass* cls, Atom name, bool attribute) {
    Multiname m;
    if (QNameObject* other = fromAtom(name)) {
        m = other->m_name;
    } else {
        AvmCore* core = cls->core();
        String* s = core->intern(name);
        // For "*" the multiname keeps its initial state, without a local name or namespace, and
        // the default namespace is not consulted, so nothing can throw for lack of one.
        if (!isStar(s)) {
            // undefined becomes the empty name here instead of going through its interned text.
            m.name = name == undefinedAtom ? core->internString(core->emptyString()) : s;
            Namespace* dxns = cls->toplevel()->getDefaultNamespace();
            m.ns = core->getVersionedNamespace(dxns, uint32_t(core->getAPI()));
        }
    }
    // The flag is only added: copying an attribute QName with attribute false still gives an
    // attribute.
    if (attribute) m.flags |= Multiname::ATTR;
    return create(cls, m);
}

QNameObject* QNameObject::create(Toplevel* toplevel, Atom name, bool attribute) {
    return create(static_cast<QNameClass*>(toplevel->builtinClass(Toplevel::kQNameClass)), name, attribute);
}

QNameObject* QNameObject::create(QNameClass* cls, Namespace* ns, Atom name, bool attribute) {
    AvmCore* core = cls->core();
    Multiname m;
    m.name = localNameOf(core, name);
    // Without a namespace, m.ns and the QNAME flag stay as they start, and get_uri then answers
    // null.
    if (ns) {
        m.ns = core->internNamespace(ns);
        m.flags |= Multiname::QNAME;
    }
    if (attribute) m.flags |= Multiname::ATTR;
    return create(cls, m);
}

String* QNameObject::localNameOf(AvmCore* core, Atom name) {
    String* s;
    // Only the local part of a QName argument is taken; its namespace gives way to the one passed
    // to create.
    if (QNameObject* other = fromAtom(name)) s = other->m_name.name;
    else if (name == undefinedAtom) s = core->internString(core->emptyString());
    else s = core->intern(name);
    return isStar(s) ? nullptr : s;
}

QNameObject* QNameObject::fromAtom(Atom a) {
    if (!isObjectAtom(a)) return nullptr;
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(a));
    // The builtin type is checked before the cast, so objects of other classes give null.
    return o->traits()->builtinType == BUILTIN_qName ? static_cast<QNameObject*>(o) : nullptr;
}

String* QNameObject::get_localName() const {
    return m_name.name ? m_name.name : core()->constantString(AvmCore::kStarString);
}

String* QNameObject::get_uri() const {
    // A namespace set is looked at first: one entry gives its URI, none gives null, and more
    // cannot be expressed as a single URI.
    if (const NamespaceSet* set = m_name.getNsset()) {
        if (set->count() >= 2) return core()->emptyString();
        return set->count() == 1 && set->nsAt(0) ? set->nsAt(0)->getURI() : nullptr;
    }
    const Namespace* ns = static_cast<const Namespace*>(m_name.ns);
    return ns ? ns->getURI() : nullptr;
}

Atom QNameObject::getURI() const {
    String* uri = get_uri();
    return uri ? uri->toAtom() : nullStringAtom;
}

String* QNameObject::toText() const {
    AvmCore* c = core();
    String* local = get_localName();
    String* uri = get_uri();
    if (!uri) return c->concatStrings(c->internConstantStringLatin1("*::"), local);
    // The mark is removed before the empty test below, because a URI made of nothing but a mark
    // must print as the bare local name. get_uri itself returns the URI with its mark.
    if (uri->length() > 0 && isVersionMark(uri->charAt(uri->length() - 1)))
        uri = uri->substring(c, 0, uri->length() - 1);
    if (uri->length() == 0) return local;
    return c->concatStrings(c->concatStrings(uri, c->internConstantStringLatin1("::")), local);
}

void QNameObject::copyTo(Multiname& out) const {
    // Works on a copy so that out's attribute flag is read before setMultiname overwrites out; an
    // attribute lookup given a plain QName stays an attribute lookup.
    Multiname m = m_name;
    m.flags |= out.flags & Multiname::ATTR;
    out.setMultiname(m);
}

// Starting from 0 the steps are 1, 2 and then 0, which ends the enumeration.
int32_t QNameObject::nextNameIndex(int32_t index) { return index < 2 ? index + 1 : 0; }

Atom QNameObject::nextName(int32_t index) {
    AvmCore* c = core();
    if (index == 1) return c->internStringLatin1("uri")->toAtom();
    if (index == 2) return c->internStringLatin1("localName")->toAtom();
    return nullObjectAtom;
}

// Indexes match those of nextName, so each name pairs with its value; others give null.
Atom QNameObject::nextValue(int32_t index) {
    if (index == 1) return getURI();
    if (index == 2) return get_localName()->toAtom();
    return nullObjectAtom;
}

}  // namespace corvex
