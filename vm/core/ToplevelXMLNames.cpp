// The toplevel's conversions of values and bytecode names to the names that XML
// property operations look up.
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

bool isStar(const String* s) { return s && s->length() == 1 && s->charAt(0) == '*'; }

bool startsWithAt(const String* s) { return s && s->length() > 0 && s->charAt(0) == '@'; }

bool samePrefix(Atom a, Atom b) {
    if (a == b) return true;
    if (atomKind(a) != kStringType || atomKind(b) != kStringType || isNull(a) || isNull(b)) return false;
    return static_cast<String*>(atomPtr(a))->equals(static_cast<String*>(atomPtr(b)));
}

bool sameNamespace(const Namespace* a, const Namespace* b) {
    return a == b || (a && b && a->getUriAndType() == b->getUriAndType() && samePrefix(a->getPrefix(), b->getPrefix()));
}

}  // namespace

Namespace* Toplevel::getDefaultNamespace() {
    Namespace* ns = m_core->dxns();
    if (!ns) throwTypeError(ErrorId::kNoDefaultNamespace);
    return ns;
}

QNameObject* Toplevel::ToAttributeName(Atom name) {
    if (isNullOrUndefined(name)) throwTypeError(ErrorId::kUndefinedTermAccess);
    Atom text;
    switch (atomKind(name)) {
        case kObjectType: {
            QNameObject* q = QNameObject::fromAtom(name);
            if (q && q->isAttr()) return q;
            text = m_core->string(name)->toAtom();
            break;
        }
        case kStringType:
            text = name;
            break;
        case kNamespaceType:
            text = static_cast<Namespace*>(atomPtr(name))->getURI()->toAtom();
            break;
        default:
            throwTypeError(ErrorId::kUndefinedTermAccess);
    }
    return QNameObject::create(this, text, true);
}

void Toplevel::ToXMLName(Atom name, Multiname& out) {
    if (isNullOrUndefined(name)) throwTypeError(ErrorId::kUndefinedTermAccess);
    if (QNameObject* q = QNameObject::fromAtom(name)) {
        out.setMultiname(q->multiname());
        return;
    }
    String* s = m_core->string(name);
    Multiname m;
    m.flags = out.flags & ~(Multiname::RTNS | Multiname::NSSET);
    m.typeParameter = out.typeParameter;
    if (startsWithAt(s)) {
        m.flags |= Multiname::ATTR;
        s = m_core->internSubstring(s, 1, s->length());
    }
    m.name = isStar(s) ? nullptr : m_core->internString(s);
    m.ns = m_core->findPublicNamespace();
    out.setMultiname(m);
}

void Toplevel::CoerceE4XMultiname(const Multiname* in, Multiname& out) {
    Multiname m;
    m.flags = in->flags & Multiname::ATTR;
    if (in->flags & Multiname::QNAME) {
        m.ns = in->ns;
        m.flags |= Multiname::QNAME | (in->flags & (Multiname::NSSET | Multiname::RTNS));
    } else if (in->ns || (in->flags & (Multiname::NSSET | Multiname::RTNS))) {
        Namespace* dxns = getDefaultNamespace();
        const int32_t count = in->namespaceCount();
        bool found = false;
        for (int32_t i = 0; i < count && !found; i++) found = sameNamespace(in->getNamespace(i), dxns);
        if (found && count == 1) {
            m.ns = in->getNamespace(0);
        } else if (found) {
            m.ns = in->ns;
            m.flags |= Multiname::NSSET;
        } else {
            NamespaceSet* set = NamespaceSet::create(m_core->getGC(), count + 1);
            for (int32_t i = 0; i < count; i++) set->setNsAt(i, in->getNamespace(i));
            set->setNsAt(count, dxns);
            m.ns = set;
            m.flags |= Multiname::NSSET;
        }
    }
    String* n = in->name;
    if (isStar(n)) {
        n = nullptr;
    } else if (startsWithAt(n) && !(m.flags & Multiname::ATTR)) {
        m.flags |= Multiname::ATTR;
        n = n->length() == 2 && n->charAt(1) == '*' ? nullptr : m_core->internSubstring(n, 1, n->length());
    }
    m.name = n;
    out.setMultiname(m);
}

}  // namespace corvex
