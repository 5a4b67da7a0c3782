/*
 * Implements the tree nodes under E4X values: names, parent links, namespace lookup, deep copy and
 * comparison. A name is one word, either a counted interned string or a tagged pointer to a name
 * record, and storeNameWord does every write to it outside the destructor. Parent links and the
 * lists that hold nodes are separate, so moving a node means updating both. Namespace lookups
 * climb the parent links, so a node must be attached before its prefix can be resolved against
 * ancestors.
 */
#include "vm/builtins/XMLNodeRecord.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/ListImpl.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The first declaration, on node or else on the nearest ancestor, that match accepts.
template <class Match>
Namespace* findInScope(const XMLNodeRecord* node, Match match) {
    // The climb starts at node itself, so an inner declaration is met before an outer one of the
    // same prefix and hides it.
    for (const XMLNodeRecord* n = node; n; n = n->parent()) {
        XMLNamespaceListHolder* decls = n->getNamespaceList();
        if (!decls) continue;
        for (uint32_t i = 0, count = decls->list.length(); i < count; i++)
            if (match(decls->list.get(i))) return decls->list.get(i);
    }
    return nullptr;
}

}  // namespace

// ---- name records

XMLNameRecord* XMLNameRecord::create(GC* gc, String* localName, Namespace* ns, ScriptObject* function) {
    XMLNameRecord* r = ::new (gc->alloc(sizeof(XMLNameRecord), XMLNodeRecord::kAllocFlags)) XMLNameRecord();
    r->setLocalName(localName);
    r->setNamespace(ns);
    r->setFunction(function);
    return r;
}

XMLNameRecord::~XMLNameRecord() {
    GC::clearRCField(&m_function);
    GC::clearRCField(&m_namespace);
    GC::clearRCField(&m_localName);
}

// Records are allocated as exactly traced, so a pointer field added to the class has to be marked
// here as well, or the collector won't see it.
bool XMLNameRecord::gcTrace(GC* gc, size_t) {
    gc->markItem(m_localName);
    gc->markItem(m_namespace);
    gc->markItem(m_function);
    return false;
}

void XMLNameRecord::setLocalName(String* s) { privateWriteBarrierRC(GC::getGC(this), this, &m_localName, s); }
void XMLNameRecord::setNamespace(Namespace* ns) { privateWriteBarrierRC(GC::getGC(this), this, &m_namespace, ns); }
void XMLNameRecord::setFunction(ScriptObject* f) { privateWriteBarrierRC(GC::getGC(this), this, &m_function, f); }

// ---- the common node

const char* XMLNodeRecord::memoryCategory(int32_t kind) {
    switch (kind) {
        case kAttribute: return ".mem.xml.attribute";
        case kText: return ".mem.xml.text";
        case kCDATA: return ".mem.xml.cdata";
        case kComment: return ".mem.xml.comment";
        case kProcessingInstruction: return ".mem.xml.processinginstruction";
        default: return ".mem.xml.element";
    }
}

// Sets just the upward link. The parent's own list isn't touched, so the caller must also add the
// node there, as putAttribute does with addAttribute.
XMLNodeRecord::XMLNodeRecord(XMLElementRecord* parent) { setParent(parent); }

XMLNodeRecord::~XMLNodeRecord() {
    m_parent = nullptr;
    // A bare name is a counted reference; a record is the collector's.
    if (m_name && !(m_name & 1)) GC::clearRCField(&m_name);
    m_name = 0;
}

// Has to run after construction is complete: getKind and the list getters are virtual, and inside
// the base constructor they would not reach the derived class.
void XMLNodeRecord::reportCreated(XMLNodeRecord* node) {
    GC* gc = GC::getGC(node);
    if (MemoryObserver* o = gc->getMemoryObserver()) {
        size_t size = gcSizeOf(node);
        if (XMLNodeListHolder* a = node->getAttributeList()) size += gcSizeOf(a->list.storage());
        if (XMLNamespaceListHolder* n = node->getNamespaceList()) size += gcSizeOf(n->list.storage());
        o->onCategorizedAllocation(node, memoryCategory(node->getKind()), size);
    }
}

bool XMLNodeRecord::gcTrace(GC* gc, size_t) {
    gc->markItem(m_parent);
    // Clearing the low three bits removes the record tag. A bare string pointer has them clear
    // already, so one expression serves both forms of the name.
    gc->markItem(reinterpret_cast<void*>(m_name & ~uintptr_t(7)));
    return false;
}

// Pass null when the node leaves its parent's list, or namespace lookups and notifications would
// still climb into the old tree.
void XMLNodeRecord::setParent(XMLElementRecord* p) { GC::writeBarrier(GC::getGC(this), this, &m_parent, p); }

XMLNodeRecord* XMLNodeRecord::topmost() {
    XMLNodeRecord* n = this;
    while (n->m_parent) n = n->m_parent;
    return n;
}

void XMLNodeRecord::dispose() { GC::getGC(this)->reportRelease(this, gcSizeOf(this)); }

size_t XMLNodeRecord::nameSize() const {
    if (XMLNameRecord* r = nameRecord()) {
        size_t n = gcSizeOf(r);
        if (r->localName()) n += r->localName()->bytesUsed();
        if (r->getNamespace()) n += r->getNamespace()->bytesUsed();
        if (r->function()) n += r->function()->bytesUsed();
        return n;
    }
    return m_name ? reinterpret_cast<String*>(m_name)->bytesUsed() : 0;
}

size_t XMLNodeRecord::bytesUsed() const { return gcSizeOf(this) + nameSize(); }

// ---- names

void XMLNodeRecord::storeNameWord(uintptr_t word) {
    GC* gc = GC::getGC(this);
    const uintptr_t old = m_name;
    // The new string is counted before the old one is released. When both are the same string with
    // a count of 1, it goes 1, 2, 1; the other order would reach 0 and could free a string still
    // in use. Tagged words skip both steps, since records are not counted.
    if (word && !(word & 1)) reinterpret_cast<String*>(word)->incrementRef();
    GC::writeBarrier(gc, this, &m_name, reinterpret_cast<void*>(word));
    if (old && !(old & 1)) releaseCounted(reinterpret_cast<String*>(old));
}

String* XMLNodeRecord::localName() const {
    if (XMLNameRecord* r = nameRecord()) return r->localName();
    return reinterpret_cast<String*>(m_name);
}

Namespace* XMLNodeRecord::nameNamespace() const {
    XMLNameRecord* r = nameRecord();
    return r ? r->getNamespace() : nullptr;
}

bool XMLNodeRecord::qualifiedName(Multiname& out, Namespace* publicNamespace) const {
    // A null local name inside a record still counts as a name, the any-name, and gives true. A
    // bare name has no namespace of its own: for an attribute stored as the plain string id, out
    // gets id, publicNamespace and the flags QNAME and ATTR.
    if (!m_name) return false;
    Namespace* ns = nameNamespace();
    out.name = localName();
    out.ns = ns ? ns : publicNamespace;
    out.flags = Multiname::QNAME | (getKind() == kAttribute ? uint32_t(Multiname::ATTR) : 0u);
    out.typeParameter = 0;
    return true;
}

void XMLNodeRecord::assignName(AvmCore* core, String* name, Namespace* ns) {
    if (name && !name->isInterned()) name = core->internString(name);
    // An existing record is updated in place, even for a name that would fit in a bare word,
    // because it may hold the notification function, which a switch back to a string would drop.
    if (XMLNameRecord* r = nameRecord()) {
        r->setLocalName(name);
        r->setNamespace(ns);
        return;
    }
    if (!name && !ns) {
        storeNameWord(0);
        return;
    }
    // For these namespaces just the string is kept, and qualifiedName supplies the public one when
    // asked. A null name stores 0 here, so the any-name can be kept only in a record.
    if (!ns || ns->isPublic() || (isEmptyPrefix(ns) && ns->getURI() && ns->getURI()->length() == 0)) {
        storeNameWord(reinterpret_cast<uintptr_t>(name));
        return;
    }
    XMLNameRecord* r = XMLNameRecord::create(GC::getGC(this), name, ns, nullptr);
    storeNameWord(reinterpret_cast<uintptr_t>(r) | 1);
}

void XMLNodeRecord::assignNameFrom(AvmCore* core, const Multiname* m) {
    // Clearing through here drops the whole word, a record and its function included, whereas
    // assignName with a null name keeps an existing record.
    if (!m) {
        storeNameWord(0);
        return;
    }
    assignName(core, m->name, m->namespaceCount() ? m->getNamespace(0) : nullptr);
}

Namespace* XMLNodeRecord::resolvePrefix(AvmCore* core, Toplevel* toplevel, String*& nameText, bool isAttribute) {
    // For soap:Body the colon is at 4, so prefix becomes soap and the caller's nameText becomes
    // Body. A name without a colon gives -1 and keeps the empty prefix, while :Body gives 0 and
    // throws. The prefix is cut out first, because nameText is then overwritten.
    const int32_t colon = nameText->indexOfCharCode(':', 0, nameText->length());
    if (colon == 0) toplevel->throwTypeError1(ErrorId::kXmlNotAQName, nameText);
    String* prefix = core->emptyString();
    if (colon > 0) {
        prefix = core->internSubstring(nameText, 0, colon);
        nameText = core->internSubstring(nameText, colon + 1, nameText->length());
    }
    const bool unprefixed = prefix->length() == 0;
    // The default namespace covers elements but not attributes, so an unprefixed attribute ends
    // here with no lookup.
    if (isAttribute && unprefixed) return nullptr;
    Namespace* bound = findInScope(this, [&](Namespace* ns) {
        String* p = prefixOf(ns);
        return unprefixed ? (!p || p->length() == 0) : String_equals(p, prefix);
    });
    if (bound) return bound;
    // Checked after the lookup, so a declaration of this prefix in the tree wins. The namespace
    // made here has an empty prefix rather than xml, which is why endTagCloses tests for this case
    // separately.
    if (prefix->equals(core->constantString(AvmCore::kXMLString)))
        return core->newNamespace(core->emptyString()->toAtom(),
                                  core->constantString(AvmCore::kXMLNamespaceURIString)->toAtom(),
                                  Namespace::NS_Public);
    if (!unprefixed) toplevel->throwTypeError2(ErrorId::kXmlPrefixUnbound, prefix, nameText);
    return nullptr;
}

// ---- namespaces in scope

int32_t XMLNodeRecord::findNamespaceIndex(AvmCore*, Namespace* ns) const {
    // Looks at the declarations of this node alone, not at those of its ancestors. A wanted
    // namespace without a prefix accepts the first entry with the same URI.
    XMLNamespaceListHolder* decls = getNamespaceList();
    if (!decls || !ns) return -1;
    String* wanted = prefixOf(ns);
    const uint32_t count = decls->list.length();
    for (uint32_t i = 0; i < count; i++) {
        Namespace* d = decls->list.get(i);
        if (!String_equals(d->getURI(), ns->getURI())) continue;
        String* p = prefixOf(d);
        if (!wanted || String_equals(p, wanted)) return int32_t(i);
        if (p && p->length() == 0) return -1;
    }
    return -1;
}

void XMLNodeRecord::collectInScopeNamespaces(AvmCore*, RCList<Namespace*>& list) const {
    // The lambda answers false for each declaration, so the climb runs to the root and its result
    // can be ignored. With p bound to u1 on the inner element and to u2 further out, u1 is added
    // first and holdsNamespace then turns u2 away.
    findInScope(this, [&list](Namespace* ns) {
        if (!holdsNamespace(list, ns)) list.add(ns);
        return false;
    });
}

// ---- shape

int32_t XMLNodeRecord::childIndex() const {
    if (!m_parent || getKind() == kAttribute) return -1;
    const uint32_t count = m_parent->numChildren();
    for (uint32_t i = 0; i < count; i++)
        if (m_parent->getChildAt(i) == this) return int32_t(i);
    return -1;
}

bool XMLNodeRecord::hasSimpleContent() const {
    // Simple means that no child is an element: an empty element, an attribute or a text node
    // qualifies, and comments among the children change nothing. Comments and processing
    // instructions themselves are neither simple nor complex, as hasComplexContent asks for an
    // element.
    if (getKind() & (kComment | kProcessingInstruction)) return false;
    const uint32_t count = numChildren();
    for (uint32_t i = 0; i < count; i++) {
        XMLNodeRecord* c = getChildAt(i);
        if (c && c->getKind() == kElement) return false;
    }
    return true;
}

bool XMLNodeRecord::hasComplexContent() const { return getKind() == kElement && !hasSimpleContent(); }

String* XMLNodeRecord::nodeKindName(AvmCore* core) const {
    switch (getKind()) {
        case kAttribute: return core->constantString(AvmCore::kAttributeString);
        case kText:
        case kCDATA: return core->constantString(AvmCore::kTextString);
        case kComment: return core->constantString(AvmCore::kCommentString);
        case kProcessingInstruction: return core->constantString(AvmCore::kProcessingInstructionString);
        default: return core->constantString(AvmCore::kElementString);
    }
}

void XMLNodeRecord::removeChildDetached(uint32_t index) {
    if (index >= numChildren()) return;
    if (XMLNodeRecord* c = getChildAt(index)) c->setParent(nullptr);
    removeChildAt(index);
}

// ---- copy and comparison

XMLNodeRecord* XMLNodeRecord::deepCopy(XMLNodeRecord* node, AvmCore* core, Toplevel* toplevel, Namespace* publicNamespace,
                                   uint32_t skippedChildKinds) {
    core->stackCheck(toplevel);
    GC* gc = core->getGC();
    XMLNodeRecord* copy;
    switch (node->getKind()) {
        case kAttribute: copy = XMLAttributeRecord::create(gc, nullptr, node->getValue()); break;
        case kText: copy = XMLTextRecord::create(gc, nullptr, node->getValue()); break;
        case kCDATA: copy = XMLCDataRecord::create(gc, nullptr, node->getValue()); break;
        case kComment: copy = XMLCommentRecord::create(gc, nullptr, node->getValue()); break;
        case kProcessingInstruction: copy = XMLProcessingInstructionRecord::create(gc, nullptr, node->getValue()); break;
        default: copy = XMLElementRecord::create(gc, nullptr); break;
    }
    Multiname name;
    // qualifiedName fills in publicNamespace for a bare name, and assignName turns that back into
    // a bare word. Just the name and namespace travel through the Multiname, so a notification
    // function on the source stays behind.
    if (node->qualifiedName(name, publicNamespace)) copy->assignName(core, name.name, name.getNamespace(0));
    if (node->getKind() != kElement) return copy;

    XMLElementRecord* from = static_cast<XMLElementRecord*>(node);
    XMLElementRecord* to = static_cast<XMLElementRecord*>(copy);
    if (const uint32_t n = from->numNamespaces()) {
        XMLNamespaceListHolder* h = XMLNamespaceListHolder::create(gc, n);
        for (uint32_t i = 0; i < n; i++) h->list.add(from->namespaceAt(i));
        to->setNamespaceList(h);
    }
    if (const uint32_t n = from->numAttributes()) {
        XMLNodeListHolder* h = XMLNodeListHolder::create(gc, n);
        to->setAttributeList(h);
        for (uint32_t i = 0; i < n; i++) {
            XMLNodeRecord* a = deepCopy(from->getAttributeAt(i), core, toplevel, publicNamespace, skippedChildKinds);
            a->setParent(to);
            h->list.add(a);
        }
    }
    if (const uint32_t n = from->numChildren()) {
        XMLNodeListHolder* h = XMLNodeListHolder::create(gc, n);
        to->setChildList(h);
        for (uint32_t i = 0; i < n; i++) {
            XMLNodeRecord* c = from->getChildAt(i);
            // The last mask confines skipping to comments and processing instructions: with
            // skippedChildKinds of 20 (comment 16, text 4), a text child gives 4, which 48 masks
            // to 0, so it is kept. Null slots are dropped too, so the copy may hold fewer than n
            // children.
            if (!c || (c->getKind() & skippedChildKinds & (kComment | kProcessingInstruction))) continue;
            XMLNodeRecord* cc = deepCopy(c, core, toplevel, publicNamespace, skippedChildKinds);
            cc->setParent(to);
            h->list.add(cc);
        }
    }
    return copy;
}

bool XMLNodeRecord::equals(XMLNodeRecord* a, XMLNodeRecord* b, Toplevel* toplevel, AvmCore* core) {
    core->stackCheck(toplevel);
    if (a == b) return true;
    if (!a || !b || a->getKind() != b->getKind()) return false;
    Namespace* pub = core->getPublicNamespace();
    Multiname na, nb;
    const bool namedA = a->qualifiedName(na, pub);
    if (namedA != b->qualifiedName(nb, pub)) return false;
    if (namedA && !na.matches(&nb)) return false;
    const uint32_t attributes = a->numAttributes();
    const uint32_t children = a->numChildren();
    if (attributes != b->numAttributes() || children != b->numChildren()) return false;
    String* va = a->getValue();
    String* vb = b->getValue();
    if (va != vb && !(va && vb && va->equals(vb))) return false;
    for (uint32_t i = 0; i < attributes; i++) {
        bool found = false;
        for (uint32_t j = 0; j < attributes && !found; j++)
            found = equals(a->getAttributeAt(i), b->getAttributeAt(j), toplevel, core);
        if (!found) return false;
    }
    for (uint32_t i = 0; i < children; i++)
        if (!equals(a->getChildAt(i), b->getChildAt(i), toplevel, core)) return false;
    return true;
}

// ---- value nodes

XMLValueRecord::XMLValueRecord(XMLElementRecord* parent, String* value) : XMLNodeRecord(parent) { setValue(value); }

XMLValueRecord::~XMLValueRecord() { GC::clearRCField(&m_value); }

bool XMLValueRecord::gcTrace(GC* gc, size_t cursor) {
    gc->markItem(m_value);
    return XMLNodeRecord::gcTrace(gc, cursor);
}

void XMLValueRecord::setValue(String* v) { privateWriteBarrierRC(GC::getGC(this), this, &m_value, v); }

size_t XMLValueRecord::bytesUsed() const { return XMLNodeRecord::bytesUsed() + (m_value ? m_value->bytesUsed() : 0); }

template <int32_t K>
XMLValueRecordOf<K>* XMLValueRecordOf<K>::create(GC* gc, XMLElementRecord* parent, String* value) {
    XMLValueRecordOf* node = ::new (gc->alloc(sizeof(XMLValueRecordOf), kAllocFlags)) XMLValueRecordOf(parent, value);
    reportCreated(node);
    return node;
}

// create is defined in this file, so each value kind needs an explicit instantiation here; a new
// kind without one would fail to link.
template class XMLValueRecordOf<XMLNodeRecord::kAttribute>;
template class XMLValueRecordOf<XMLNodeRecord::kText>;
template class XMLValueRecordOf<XMLNodeRecord::kCDATA>;
template class XMLValueRecordOf<XMLNodeRecord::kComment>;
template class XMLValueRecordOf<XMLNodeRecord::kProcessingInstruction>;

}  // namespace corvex
