/*
 * Implements the nodes of an XML tree: their names, the namespaces they see through their
 * ancestors, and the copying and comparing of subtrees. A node's name sits in one word, m_name:
 * zero, a counted string, or a name record's address with the lowest bit set. assignName chooses
 * the form, storeNameWord swaps the word, and localName, nameNamespace and qualifiedName read it
 * back. The parent link is separate from the parent's child and attribute lists, so code that adds
 * or removes a node must keep both in step. deepCopy and equals recurse over those lists, checking
 * the stack at each level.
 */
#include "vm/builtins/XMLTreeNode.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLElementNode.h"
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
Namespace* findInScope(const XMLTreeNode* node, Match match) {
    // Starting at the node itself lets an inner declaration win over an outer one. A match that
    // keeps returning false visits every declaration in scope, which collectInScopeNamespaces
    // uses.
    for (const XMLTreeNode* n = node; n; n = n->parent()) {
        XMLNamespaceListHolder* decls = n->namespaceList();
        if (!decls) continue;
        for (uint32_t i = 0, count = decls->list.length(); i < count; i++)
            if (match(decls->list.get(i))) return decls->list.get(i);
    }
    return nullptr;
}

}  // namespace

// ---- name records

XMLNodeNameRecord* XMLNodeNameRecord::create(GC* gc, String* localName, Namespace* ns, ScriptObject* function) {
    // The fields are filled through the setters, so that each reference is counted and passes the
    // write barrier.
    XMLNodeNameRecord* r = ::new (gc->alloc(sizeof(XMLNodeNameRecord), XMLTreeNode::kAllocFlags)) XMLNodeNameRecord();
    r->setLocalName(localName);
    r->setNamespace(ns);
    r->setFunction(function);
    return r;
}

// Gives back the three counted references that the setters took.
XMLNodeNameRecord::~XMLNodeNameRecord() {
    GC::clearRCField(&m_function);
    GC::clearRCField(&m_namespace);
    GC::clearRCField(&m_localName);
}

bool XMLNodeNameRecord::gcTrace(GC* gc, size_t) {
    gc->markItem(m_localName);
    gc->markItem(m_namespace);
    gc->markItem(m_function);
    return false;
}

// The barrier also adjusts the reference counts of the old and the new value, so these fields must
// not be assigned directly.
void XMLNodeNameRecord::setLocalName(String* s) { privateWriteBarrierRC(GC::getGC(this), this, &m_localName, s); }
void XMLNodeNameRecord::setNamespace(Namespace* ns) { privateWriteBarrierRC(GC::getGC(this), this, &m_namespace, ns); }
void XMLNodeNameRecord::setFunction(ScriptObject* f) { privateWriteBarrierRC(GC::getGC(this), this, &m_function, f); }

// ---- the common node

const char* XMLTreeNode::memoryCategory(int32_t kind) {
    switch (kind) {
        case kAttribute: return ".mem.xml.attribute";
        case kText: return ".mem.xml.text";
        case kCDATA: return ".mem.xml.cdata";
        case kComment: return ".mem.xml.comment";
        case kProcessingInstruction: return ".mem.xml.processinginstruction";
        default: return ".mem.xml.element";
    }
}

// Links upward only. Entering the node in the parent's child or attribute list is a separate step
// for the caller.
XMLTreeNode::XMLTreeNode(XMLElementNode* parent) { setParent(parent); }

XMLTreeNode::~XMLTreeNode() {
    m_parent = nullptr;
    // A bare name is a counted reference; a record is the collector's.
    if (m_name && !(m_name & 1)) GC::clearRCField(&m_name);
    m_name = 0;
}

// The size covers the node and the storage of lists it has at this moment; without an observer
// nothing is computed.
void XMLTreeNode::reportCreated(XMLTreeNode* node) {
    GC* gc = GC::getGC(node);
    if (MemoryObserver* o = gc->getMemoryObserver()) {
        size_t size = gcSizeOf(node);
        if (XMLNodeListHolder* a = node->attributeList()) size += gcSizeOf(a->list.storage());
        if (XMLNamespaceListHolder* n = node->namespaceList()) size += gcSizeOf(n->list.storage());
        o->onCategorizedAllocation(node, memoryCategory(node->kind()), size);
    }
}

// The mask strips the tag bit, since the collector needs the record's real address. A record has
// no count held by this node, so this mark is what keeps it alive.
bool XMLTreeNode::gcTrace(GC* gc, size_t) {
    gc->markItem(m_parent);
    gc->markItem(reinterpret_cast<void*>(m_name & ~uintptr_t(7)));
    return false;
}

// Takes no reference count and changes neither parent's lists; null detaches the node.
void XMLTreeNode::setParent(XMLElementNode* p) { GC::writeBarrier(GC::getGC(this), this, &m_parent, p); }

XMLTreeNode* XMLTreeNode::topmost() {
    XMLTreeNode* n = this;
    while (n->m_parent) n = n->m_parent;
    return n;
}

void XMLTreeNode::dispose() { GC::getGC(this)->reportRelease(this, gcSizeOf(this)); }

// Strings are counted in full for every node, so a name shared by many nodes is added each time it
// is asked for.
size_t XMLTreeNode::nameSize() const {
    if (XMLNodeNameRecord* r = nameRecord()) {
        size_t n = gcSizeOf(r);
        if (r->localName()) n += r->localName()->bytesUsed();
        if (r->getNamespace()) n += r->getNamespace()->bytesUsed();
        if (r->function()) n += r->function()->bytesUsed();
        return n;
    }
    return m_name ? reinterpret_cast<String*>(m_name)->bytesUsed() : 0;
}

size_t XMLTreeNode::deepSize() const { return gcSizeOf(this) + nameSize(); }

// ---- names

void XMLTreeNode::storeNameWord(uintptr_t word) {
    GC* gc = GC::getGC(this);
    const uintptr_t old = m_name;
    // The new string is counted before the old one is released; in the other order, storing the
    // same string again could free it in between. Words with the low bit set are records and are
    // not counted.
    if (word && !(word & 1)) reinterpret_cast<String*>(word)->incrementRef();
    GC::writeBarrier(gc, this, &m_name, reinterpret_cast<void*>(word));
    if (old && !(old & 1)) releaseCounted(reinterpret_cast<String*>(old));
}

// For a node without a name the word is zero, so the result is null.
String* XMLTreeNode::localName() const {
    if (XMLNodeNameRecord* r = nameRecord()) return r->localName();
    return reinterpret_cast<String*>(m_name);
}

// Null for a bare name as well as for no name; qualifiedName puts the caller's public namespace in
// its place.
Namespace* XMLTreeNode::nameNamespace() const {
    XMLNodeNameRecord* r = nameRecord();
    return r ? r->getNamespace() : nullptr;
}

// With no name it returns false and leaves out untouched. The ATTR flag marks an attribute's name
// as such for the multiname.
bool XMLTreeNode::qualifiedName(Multiname& out, Namespace* publicNamespace) const {
    if (!m_name) return false;
    Namespace* ns = nameNamespace();
    out.name = localName();
    out.ns = ns ? ns : publicNamespace;
    out.flags = Multiname::QNAME | (kind() == kAttribute ? uint32_t(Multiname::ATTR) : 0u);
    out.typeParameter = 0;
    return true;
}

void XMLTreeNode::assignName(AvmCore* core, String* name, Namespace* ns) {
    // Names are stored interned whichever way they arrive.
    if (name && !name->isInterned()) name = core->internString(name);
    // An existing record is updated in place, so its function survives the renaming, and the name
    // stays a record even if the new one would fit the bare form.
    if (XMLNodeNameRecord* r = nameRecord()) {
        r->setLocalName(name);
        r->setNamespace(ns);
        return;
    }
    if (!name && !ns) {
        storeNameWord(0);
        return;
    }
    // These namespaces need no record, because a bare name is read back as being in the public
    // namespace. The namespace object itself is not kept, and a null name leaves the node without
    // any name.
    if (!ns || ns->isPublic() || (isEmptyPrefix(ns) && ns->getURI() && ns->getURI()->length() == 0)) {
        storeNameWord(reinterpret_cast<uintptr_t>(name));
        return;
    }
    XMLNodeNameRecord* r = XMLNodeNameRecord::create(GC::getGC(this), name, ns, nullptr);
    // Allocated addresses leave the lowest bit clear, so it can mark a record: one at 0x1000 is
    // stored as 0x1001.
    storeNameWord(reinterpret_cast<uintptr_t>(r) | 1);
}

// A null multiname clears the word outright, dropping even a record, which assignName would keep.
void XMLTreeNode::assignNameFrom(AvmCore* core, const Multiname* m) {
    if (!m) {
        storeNameWord(0);
        return;
    }
    // Of several namespaces only the first is used.
    assignName(core, m->name, m->namespaceCount() ? m->getNamespace(0) : nullptr);
}

// Splits nameText at its first colon and finds the namespace bound to the prefix. For "a:b" the
// prefix is a, and nameText, the caller's own variable, becomes b; without a colon it is
// unchanged. Null means that the name is in no namespace.
Namespace* XMLTreeNode::resolvePrefix(AvmCore* core, Toplevel* toplevel, String*& nameText, bool isAttribute) {
    const int32_t colon = nameText->indexOfCharCode(':', 0, nameText->length());
    if (colon == 0) toplevel->throwTypeError1(ErrorId::kXmlNotAQName, nameText);
    String* prefix = core->emptyString();
    if (colon > 0) {
        prefix = core->internSubstring(nameText, 0, colon);
        nameText = core->internSubstring(nameText, colon + 1, nameText->length());
    }
    const bool unprefixed = prefix->length() == 0;
    // A default namespace applies to elements but not to attributes, so scope is not searched
    // here.
    if (isAttribute && unprefixed) return nullptr;
    // An unprefixed name takes the nearest declaration whose prefix is missing or empty, a
    // prefixed one the nearest with the same prefix.
    Namespace* bound = findInScope(this, [&](Namespace* ns) {
        String* p = prefixOf(ns);
        return unprefixed ? (!p || p->length() == 0) : String_equals(p, prefix);
    });
    if (bound) return bound;
    // The xml prefix is bound without any declaration, so it is dealt with before the unbound
    // error. A declaration found in scope has already taken precedence.
    if (prefix->equals(core->constantString(AvmCore::kXMLString)))
        return core->newNamespace(core->emptyString()->toAtom(),
                                  core->constantString(AvmCore::kXMLNamespaceURIString)->toAtom(),
                                  Namespace::NS_Public);
    // Only a written prefix must be bound. An unprefixed element without a default namespace is
    // valid and gets null.
    if (!unprefixed) toplevel->throwTypeError2(ErrorId::kXmlPrefixUnbound, prefix, nameText);
    return nullptr;
}

// ---- namespaces in scope

int32_t XMLTreeNode::findNamespaceIndex(AvmCore*, Namespace* ns) const {
    XMLNamespaceListHolder* decls = namespaceList();
    // Only this node's own declarations are searched, not those of its ancestors.
    if (!decls || !ns) return -1;
    String* wanted = prefixOf(ns);
    const uint32_t count = decls->list.length();
    for (uint32_t i = 0; i < count; i++) {
        Namespace* d = decls->list.get(i);
        if (!String_equals(d->getURI(), ns->getURI())) continue;
        String* p = prefixOf(d);
        // Once the URIs agree, a namespace without a prefix accepts any declaration.
        if (!wanted || String_equals(p, wanted)) return int32_t(i);
        if (p && p->length() == 0) return -1;
    }
    return -1;
}

// Adds the nearest declarations first. Entries already in list on entry stay and are not added
// twice.
void XMLTreeNode::collectInScopeNamespaces(AvmCore*, RCList<Namespace*>& list) const {
    findInScope(this, [&list](Namespace* ns) {
        if (!holdsNamespace(list, ns)) list.add(ns);
        return false;
    });
}

// ---- shape

int32_t XMLTreeNode::childIndex() const {
    // An attribute has a parent too but sits in its attribute list, so it has no child index.
    if (!m_parent || kind() == kAttribute) return -1;
    const uint32_t count = m_parent->childCount();
    for (uint32_t i = 0; i < count; i++)
        if (m_parent->childAt(i) == this) return int32_t(i);
    return -1;
}

// Only direct children are examined, and empty child slots are passed over. Text and attributes
// are simple; comments and processing instructions are neither simple nor complex, as
// hasComplexContent requires an element.
bool XMLTreeNode::hasSimpleContent() const {
    if (kind() & (kComment | kProcessingInstruction)) return false;
    const uint32_t count = childCount();
    for (uint32_t i = 0; i < count; i++) {
        XMLTreeNode* c = childAt(i);
        if (c && c->kind() == kElement) return false;
    }
    return true;
}

bool XMLTreeNode::hasComplexContent() const { return kind() == kElement && !hasSimpleContent(); }

String* XMLTreeNode::nodeKindName(AvmCore* core) const {
    switch (kind()) {
        case kAttribute: return core->constantString(AvmCore::kAttributeString);
        case kText:
        // CDATA is reported as text, although equals tells the two kinds apart.
        case kCDATA: return core->constantString(AvmCore::kTextString);
        case kComment: return core->constantString(AvmCore::kCommentString);
        case kProcessingInstruction: return core->constantString(AvmCore::kProcessingInstructionString);
        default: return core->constantString(AvmCore::kElementString);
    }
}

void XMLTreeNode::removeChildDetached(uint32_t index) {
    if (index >= childCount()) return;
    // The child must be detached while index still refers to it. Otherwise it would go on seeing
    // the old parent's namespaces through its parent link. An index past the end is ignored.
    if (XMLTreeNode* c = childAt(index)) c->setParent(nullptr);
    removeChildAt(index);
}

// ---- copy and comparison

XMLTreeNode* XMLTreeNode::deepCopy(XMLTreeNode* node, AvmCore* core, Toplevel* toplevel, Namespace* publicNamespace,
                                   uint32_t skippedChildKinds) {
    // Recursion goes as deep as the tree, so the stack is checked before anything is allocated.
    core->stackCheck(toplevel);
    GC* gc = core->getGC();
    XMLTreeNode* copy;
    switch (node->kind()) {
        case kAttribute: copy = XMLAttributeNode::create(gc, nullptr, node->value()); break;
        case kText: copy = XMLTextNode::create(gc, nullptr, node->value()); break;
        case kCDATA: copy = XMLCDataNode::create(gc, nullptr, node->value()); break;
        case kComment: copy = XMLCommentNode::create(gc, nullptr, node->value()); break;
        case kProcessingInstruction: copy = XMLPINode::create(gc, nullptr, node->value()); break;
        default: copy = XMLElementNode::create(gc, nullptr); break;
    }
    Multiname name;
    // The copy gets its name anew through assignName, so a function held by the original's name
    // record is not carried over.
    if (node->qualifiedName(name, publicNamespace)) copy->assignName(core, name.name, name.getNamespace(0));
    if (node->kind() != kElement) return copy;

    XMLElementNode* from = static_cast<XMLElementNode*>(node);
    XMLElementNode* to = static_cast<XMLElementNode*>(copy);
    // Only declarations on the node itself are copied. The topmost copy has no parent, so
    // namespaces declared on the original's ancestors are not in its scope.
    if (const uint32_t n = from->namespaceCount()) {
        XMLNamespaceListHolder* h = XMLNamespaceListHolder::create(gc, n);
        for (uint32_t i = 0; i < n; i++) h->list.add(from->namespaceAt(i));
        to->setNamespaceList(h);
    }
    if (const uint32_t n = from->attributeCount()) {
        XMLNodeListHolder* h = XMLNodeListHolder::create(gc, n);
        // Attached before it is filled, so that finished copies are reachable from the new element
        // while further ones are allocated.
        to->setAttributeList(h);
        for (uint32_t i = 0; i < n; i++) {
            XMLTreeNode* a = deepCopy(from->attributeAt(i), core, toplevel, publicNamespace, skippedChildKinds);
            a->setParent(to);
            h->list.add(a);
        }
    }
    if (const uint32_t n = from->childCount()) {
        XMLNodeListHolder* h = XMLNodeListHolder::create(gc, n);
        to->setChildList(h);
        for (uint32_t i = 0; i < n; i++) {
            XMLTreeNode* c = from->childAt(i);
            // The mask limits skipping to comments and processing instructions, whatever other
            // bits the caller passes. It applies to children only, never to the node the copy
            // starts from. Since skipped and null children leave no gap, indexes in the copy can
            // be lower.
            if (!c || (c->kind() & skippedChildKinds & (kComment | kProcessingInstruction))) continue;
            XMLTreeNode* cc = deepCopy(c, core, toplevel, publicNamespace, skippedChildKinds);
            cc->setParent(to);
            h->list.add(cc);
        }
    }
    return copy;
}

// Compares kind, name, counts, value, attributes and children, the cheap tests first. Two nulls
// are equal, one null is not. Namespace declarations are not compared.
bool XMLTreeNode::equals(XMLTreeNode* a, XMLTreeNode* b, Toplevel* toplevel, AvmCore* core) {
    core->stackCheck(toplevel);
    if (a == b) return true;
    if (!a || !b || a->kind() != b->kind()) return false;
    Namespace* pub = core->getPublicNamespace();
    Multiname na, nb;
    const bool namedA = a->qualifiedName(na, pub);
    if (namedA != b->qualifiedName(nb, pub)) return false;
    if (namedA && !na.matches(&nb)) return false;
    const uint32_t attributes = a->attributeCount();
    const uint32_t children = a->childCount();
    if (attributes != b->attributeCount() || children != b->childCount()) return false;
    String* va = a->value();
    String* vb = b->value();
    // A missing value equals only another missing value, not an empty string.
    if (va != vb && !(va && vb && va->equals(vb))) return false;
    // Attribute order does not matter, so each one is looked for among all of b's; the cost grows
    // with the square of their number.
    for (uint32_t i = 0; i < attributes; i++) {
        bool found = false;
        for (uint32_t j = 0; j < attributes && !found; j++)
            found = equals(a->attributeAt(i), b->attributeAt(j), toplevel, core);
        if (!found) return false;
    }
    // Children, unlike attributes, must agree position by position.
    for (uint32_t i = 0; i < children; i++)
        if (!equals(a->childAt(i), b->childAt(i), toplevel, core)) return false;
    return true;
}

// ---- value nodes

XMLValueNode::XMLValueNode(XMLElementNode* parent, String* value) : XMLTreeNode(parent) { setValue(value); }

XMLValueNode::~XMLValueNode() { GC::clearRCField(&m_value); }

// The base must be traced as well, or the parent and the name would go unmarked.
bool XMLValueNode::gcTrace(GC* gc, size_t cursor) {
    gc->markItem(m_value);
    return XMLTreeNode::gcTrace(gc, cursor);
}

void XMLValueNode::setValue(String* v) { privateWriteBarrierRC(GC::getGC(this), this, &m_value, v); }

size_t XMLValueNode::deepSize() const { return XMLTreeNode::deepSize() + (m_value ? m_value->bytesUsed() : 0); }

// Reports the node once it is fully constructed. As in the base class, the parent's lists are left
// to the caller.
template <int32_t K>
XMLValueNodeOf<K>* XMLValueNodeOf<K>::create(GC* gc, XMLElementNode* parent, String* value) {
    XMLValueNodeOf* node = ::new (gc->alloc(sizeof(XMLValueNodeOf), kAllocFlags)) XMLValueNodeOf(parent, value);
    reportCreated(node);
    return node;
}

// The body of create is visible only in this file, so a new kind of value node needs its own
// instantiation here, or its users fail to link.
template class XMLValueNodeOf<XMLTreeNode::kAttribute>;
template class XMLValueNodeOf<XMLTreeNode::kText>;
template class XMLValueNodeOf<XMLTreeNode::kCDATA>;
template class XMLValueNodeOf<XMLTreeNode::kComment>;
template class XMLValueNodeOf<XMLTreeNode::kProcessingInstruction>;

}  // namespace corvex
