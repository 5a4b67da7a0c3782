/*
 * Keeps an element's attributes, namespace declarations and children, and carries out the changes
 * to them. Children sit in one tagged word that goes from empty to a single node to a list holder
 * as they are added. setChildAt, insertChildAt and removeChildAt work on bare slots, while
 * insertChildren and replaceChildAt add the cycle checks, the parent links and the making of text
 * nodes on top. A start tag fills attributes and declarations through buildFromTag, which relies
 * on addInScopeNamespace. Releasing and measuring a subtree share one walk that does not recurse.
 */
#include "vm/builtins/XMLElementRecord.h"

#include <algorithm>
#include <new>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Calls enter(node) as the walk reaches each node below root and leave(node) after
// everything below it. The walk keeps its path in a vector rather than on the machine
// stack, so that trees of any depth can be walked; the nodes on the path stay
// reachable through root.
template <class Enter, class Leave>
void forEachDescendant(XMLElementRecord* root, Enter enter, Leave leave) {
    // One level of the path: a node and the index of its child to visit next.
    struct Step {
        XMLNodeRecord* node;
        uint32_t next;
    };
    std::vector<Step> path{{root, 0}};
    while (!path.empty()) {
        Step& top = path.back();
        if (top.next < top.node->numChildren()) {
            // next moves on before the push below, which may reallocate the vector and leave top
            // dangling. Null slots are passed over.
            XMLNodeRecord* c = top.node->getChildAt(top.next++);
            if (!c) continue;
            enter(c);
            path.push_back({c, 0});
            continue;
        }
        XMLNodeRecord* done = top.node;
        path.pop_back();
        // The path is empty once root itself has been popped, so leave is not called for root and
        // callers handle it themselves. For root(a(b), c) the order is enter a, enter b, leave b,
        // leave a, enter c, leave c.
        if (!path.empty()) leave(done);
    }
}

// The size of a node without its children.
size_t ownSize(const XMLNodeRecord* n) {
    // An element's own bytesUsed covers its whole subtree, so the base class's version is named
    // explicitly below. The virtual one would start a new walk per element and count nodes
    // repeatedly.
    if (n->getKind() != XMLNodeRecord::kElement) return n->bytesUsed();
    const XMLElementRecord* e = static_cast<const XMLElementRecord*>(n);
    size_t size = e->XMLNodeRecord::bytesUsed();
    for (uint32_t i = 0, count = e->numNamespaces(); i < count; i++) size += e->namespaceAt(i)->bytesUsed();
    for (uint32_t i = 0, count = e->numAttributes(); i < count; i++) size += e->getAttributeAt(i)->bytesUsed();
    return size;
}

// Disposes the attribute records but leaves the list attached to the element.
void disposeAttributes(XMLElementRecord* e) {
    for (uint32_t i = 0, count = e->numAttributes(); i < count; i++) e->getAttributeAt(i)->dispose();
}

void reportReleased(XMLNodeRecord* n) { GC::getGC(n)->reportRelease(n, gcSizeOf(n)); }

// Whether an attribute pair declares a namespace; if so, the prefix it binds.
bool declaredPrefix(AvmCore* core, Toplevel* toplevel, String* name, String** prefix) {
    // "xmlns" alone binds the empty prefix and "xmlns:a" binds "a". A bare "xmlns:" is refused
    // because no prefix follows the colon, and "xmlnsa" fails the colon test and counts as an
    // ordinary attribute.
    if (name->equalsLatin1("xmlns", 5)) {
        *prefix = core->emptyString();
        return true;
    }
    if (name->length() < 6 || !name->matchesLatin1("xmlns:", 6, 0)) return false;
    if (name->length() == 6) toplevel->throwTypeError1(ErrorId::kXmlNotAQName, name);
    *prefix = core->internSubstring(name, 6, name->length());
    return true;
}

}  // namespace

// ---- construction and tracing

XMLElementRecord* XMLElementRecord::create(GC* gc, XMLElementRecord* parent) {
    XMLElementRecord* e = ::new (gc->alloc(sizeof(XMLElementRecord), kAllocFlags)) XMLElementRecord(parent);
    reportCreated(e);
    return e;
}

XMLElementRecord::~XMLElementRecord() {
    m_namespaces = nullptr;
    m_attributes = nullptr;
    m_children = 0;
}

bool XMLElementRecord::gcTrace(GC* gc, size_t cursor) {
    gc->markItem(m_attributes);
    gc->markItem(m_namespaces);
    // Clearing the low bits turns the single-child form back into a plain pointer; a holder
    // pointer and 0 come through unchanged, so one call serves all three forms.
    gc->markItem(reinterpret_cast<void*>(m_children & ~uintptr_t(7)));
    return XMLNodeRecord::gcTrace(gc, cursor);
}

// ---- attributes and declarations

uint32_t XMLElementRecord::numAttributes() const { return m_attributes ? m_attributes->list.length() : 0; }

XMLNodeRecord* XMLElementRecord::getAttributeAt(uint32_t index) const {
    return index < numAttributes() ? m_attributes->list.get(index) : nullptr;
}

void XMLElementRecord::addAttribute(XMLNodeRecord* node) {
    // Neither the node's parent nor a clash of names is looked at here: the caller has to settle
    // both.
    if (!m_attributes) setAttributeList(XMLNodeListHolder::create(GC::getGC(this), 1));
    m_attributes->list.add(node);
}

uint32_t XMLElementRecord::numNamespaces() const { return m_namespaces ? m_namespaces->list.length() : 0; }

Namespace* XMLElementRecord::namespaceAt(uint32_t index) const {
    return index < numNamespaces() ? m_namespaces->list.get(index) : nullptr;
}

void XMLElementRecord::setNamespaceList(XMLNamespaceListHolder* holder) {
    GC::writeBarrier(GC::getGC(this), this, &m_namespaces, holder);
}

void XMLElementRecord::setAttributeList(XMLNodeListHolder* holder) {
    GC::writeBarrier(GC::getGC(this), this, &m_attributes, holder);
}

void XMLElementRecord::clearAttributesAndNamespaces() {
    setAttributeList(nullptr);
    setNamespaceList(nullptr);
}

// m_namespaces must exist and index must be in range; addInScopeNamespace passes an index it has
// just found.
void XMLElementRecord::removeDeclarationAt(uint32_t index) { m_namespaces->list.removeAt(index); }

// ---- children

void XMLElementRecord::storeChildrenWord(uintptr_t word) {
    // word is 0, a node pointer with bit 0 set, or a holder pointer. Apart from the destructor,
    // changes to m_children come through here so that the collector hears of them.
    GC::writeBarrier(GC::getGC(this), this, &m_children, reinterpret_cast<void*>(word));
}

void XMLElementRecord::setChildList(XMLNodeListHolder* holder) { storeChildrenWord(reinterpret_cast<uintptr_t>(holder)); }

uint32_t XMLElementRecord::numChildren() const {
    // The zero test has to come first: childList() gives null for 0, and the last line would
    // dereference it.
    if (!m_children) return 0;
    if (m_children & 1) return 1;
    return childList()->list.length();
}

XMLNodeRecord* XMLElementRecord::getChildAt(uint32_t index) const {
    if (index >= numChildren()) return nullptr;
    if (m_children & 1) return reinterpret_cast<XMLNodeRecord*>(m_children & ~uintptr_t(1));
    return childList()->list.get(index);
}

void XMLElementRecord::clearChildren() { storeChildrenWord(0); }

void XMLElementRecord::makeChildList() {
    // Afterwards m_children is nonzero even when the list is empty, so whether there are children
    // has to be asked of numChildren.
    if (m_children && !(m_children & 1)) return;
    XMLNodeListHolder* h = XMLNodeListHolder::create(GC::getGC(this), m_children ? 2 : 1);
    if (m_children) h->list.add(reinterpret_cast<XMLNodeRecord*>(m_children & ~uintptr_t(1)));
    storeChildrenWord(reinterpret_cast<uintptr_t>(h));
}

void XMLElementRecord::setChildAt(uint32_t index, XMLNodeRecord* node) {
    // A single child is swapped without making a list. In the list form an index past the end
    // first grows the list: index 4 in a list of 2 gives length 5. The node's parent is left to
    // the caller.
    if (index == 0 && (m_children & 1)) {
        storeChildrenWord(reinterpret_cast<uintptr_t>(node) | 1);
        return;
    }
    makeChildList();
    GCList<XMLNodeRecord*>& list = childList()->list;
    if (index >= list.length()) list.setLength(index + 1);
    const uintptr_t v = reinterpret_cast<uintptr_t>(node);
    list.splice(index, 1, 1, &v);
}

void XMLElementRecord::insertChildAt(uint32_t index, XMLNodeRecord* node) {
    makeChildList();
    childList()->list.insert(index, reinterpret_cast<uintptr_t>(node), 1);
}

void XMLElementRecord::removeChildAt(uint32_t index) {
    // An index past the end removes nothing. The removed node keeps its parent pointer;
    // replaceChildAt clears it before calling.
    makeChildList();
    GCList<XMLNodeRecord*>& list = childList()->list;
    if (index < list.length()) list.removeAt(index);
}

void XMLElementRecord::appendChild(XMLNodeRecord* node) {
    // No cycle check is made: the node must not be this element or one of its ancestors. The first
    // child goes into the tagged word, and the second brings the list.
    node->setParent(this);
    if (!m_children) {
        storeChildrenWord(reinterpret_cast<uintptr_t>(node) | 1);
        return;
    }
    makeChildList();
    childList()->list.add(node);
}

// ---- notification function

void XMLElementRecord::setNotification(AvmCore*, ScriptObject* f, Namespace* publicNamespace) {
    // The function lives in the name record. An element without one gets a record here with its
    // local name and publicNamespace, and bit 0 marks the name word as holding a record.
    if (XMLNameRecord* r = nameRecord()) {
        r->setFunction(f);
        return;
    }
    XMLNameRecord* r = XMLNameRecord::create(GC::getGC(this), localName(), publicNamespace, f);
    storeNameWord(reinterpret_cast<uintptr_t>(r) | 1);
}

ScriptObject* XMLElementRecord::getNotification() const {
    XMLNameRecord* r = nameRecord();
    return r ? r->function() : nullptr;
}

// ---- insert and replace

bool XMLElementRecord::isSelfOrAncestor(const XMLNodeRecord* node) const {
    for (const XMLNodeRecord* n = this; n; n = n->parent())
        if (n == node) return true;
    return false;
}

void XMLElementRecord::checkNotCyclic(Toplevel* toplevel, const XMLNodeRecord* node) const {
    if (node && isSelfOrAncestor(node)) toplevel->throwTypeError(ErrorId::kCyclicalNodeLoop);
}

uint32_t XMLElementRecord::replacementSlot(uint32_t index) {
    // Past the end, one slot is added whatever the distance: with 3 children, index 7 gives slot
    // 3.
    const uint32_t count = numChildren();
    if (index < count) return index;
    makeChildList();
    childList()->list.add(nullptr);
    return count;
}

void XMLElementRecord::insertChildren(AvmCore* core, Toplevel* toplevel, uint32_t index, const XMLChildValue& value) {
    const uint32_t n = value.form == XMLChildValue::kNodeList ? value.count : 1;
    if (n == 0) return;
    // Every node is checked before the first goes in: a refused insertion changes nothing.
    if (value.form == XMLChildValue::kNodeList)
        for (uint32_t i = 0; i < n; i++) checkNotCyclic(toplevel, value.nodes[i]);
    else if (value.form == XMLChildValue::kNode)
        checkNotCyclic(toplevel, value.node);
    if (!m_children) setChildList(XMLNodeListHolder::create(GC::getGC(this), n));
    // Past the end means at the end; the slot filled below must be the one made here.
    index = std::min(index, numChildren());
    // A single value gets a null slot first and replaceChildAt fills it, because attributes and
    // text are turned into text nodes there.
    if (value.form != XMLChildValue::kNodeList) {
        insertChildAt(index, nullptr);
        replaceChildAt(core, toplevel, index, value);
        return;
    }
    // Order is kept: three nodes for index 2 take slots 2, 3 and 4.
    for (uint32_t i = 0; i < n; i++) {
        XMLNodeRecord* node = value.nodes[i];
        node->setParent(this);
        insertChildAt(index + i, node);
    }
}

XMLNodeRecord* XMLElementRecord::replaceChildAt(AvmCore* core, Toplevel* toplevel, uint32_t index,
                                          const XMLChildValue& value) {
    XMLNodeRecord* node = value.form == XMLChildValue::kNode ? value.node : nullptr;
    String* text = value.text;
    if (node && node->getKind() == kAttribute) {
        // An attribute does not become a child: its text does.
        text = node->getValue();
        node = nullptr;
    } else if (node) {
        checkNotCyclic(toplevel, node);
    } else if (value.form == XMLChildValue::kNodeList) {
        for (uint32_t i = 0; i < value.count; i++) checkNotCyclic(toplevel, value.nodes[i]);
    }
    // The checks come before this call, since it may add a null slot that a throw would leave
    // behind.
    index = replacementSlot(index);
    XMLNodeRecord* prev = getChildAt(index);
    if (value.form == XMLChildValue::kNodeList) {
        // The old node loses its parent before the new ones go in, so if it is also in the list
        // insertChildren gives the parent back. With children a, b, c, index 1 and nodes x, y the
        // result is a, x, y, c; an empty list just removes b.
        if (prev) prev->setParent(nullptr);
        removeChildAt(index);
        insertChildren(core, toplevel, index, value);
        return prev;
    }
    if (!node) node = XMLTextRecord::create(GC::getGC(this), this, text ? text : core->emptyString());
    node->setParent(this);
    // Putting a node over itself must not undo the parent set just above.
    if (prev && prev != node) prev->setParent(nullptr);
    setChildAt(index, node);
    return prev;
}

// ---- namespaces

void XMLElementRecord::addInScopeNamespace(AvmCore* core, Namespace* ns, Namespace* publicNamespace) {
    if (!ns) return;
    String* prefix = prefixOf(ns);
    if (!prefix) return;
    // A default namespace is not declared on an element whose name is in no namespace: written
    // out, the declaration would pull the unprefixed name into it.
    if (prefix->length() == 0 && hasName()) {
        Namespace* own = nameNamespace() ? nameNamespace() : publicNamespace;
        if (!own || !own->getURI() || own->getURI()->length() == 0) return;
    }
    int32_t match = -1;
    for (uint32_t i = 0, count = numNamespaces(); i < count; i++)
        if (samePrefix(namespaceAt(i), ns)) match = int32_t(i);
    bool declared = false;
    // A prefix is bound once per element. The same URI keeps the old declaration; another URI
    // drops it, and the new one goes to the end of the list.
    if (match >= 0) {
        if (String_equals(namespaceAt(uint32_t(match))->getURI(), ns->getURI())) declared = true;
        else removeDeclarationAt(uint32_t(match));
    }
    if (!declared) {
        if (!m_namespaces) setNamespaceList(XMLNamespaceListHolder::create(GC::getGC(this), 1));
        m_namespaces->list.add(ns);
    }
    // Names that used the prefix keep their URI but lose the prefix, now bound anew.
    auto unprefix = [&](XMLNodeRecord* n) {
        Namespace* own = n->nameNamespace();
        // When p is rebound from "a" to "b", a name p:x in "a" stays in "a" without a prefix. This
        // runs even if the declaration was already there.
        if (own && samePrefix(own, ns)) n->assignName(core, n->localName(), core->newNamespace(own->getURI()->toAtom()));
    };
    unprefix(this);
    for (uint32_t i = 0, count = numAttributes(); i < count; i++) unprefix(getAttributeAt(i));
}

void XMLElementRecord::buildFromTag(XMLElementRecord* element, AvmCore* core, Toplevel* toplevel, const XMLStartTag& tag,
                                  Namespace* fallbackNamespace) {
    element->clearAttributesAndNamespaces();
    Namespace* pub = core->findPublicNamespace();
    // Names and values alternate, so a pairCount of 4 means two pairs. Declarations get a pass of
    // their own because an attribute may use a prefix that a later pair declares, as in p:x="1"
    // xmlns:p="u".
    const uint32_t pairs = tag.pairCount / 2;
    uint32_t attributes = 0;
    for (uint32_t i = 0; i < pairs; i++) {
        String* name = tag.attributePairs[2 * i];
        String* value = tag.attributePairs[2 * i + 1];
        String* prefix = nullptr;
        if (!declaredPrefix(core, toplevel, name, &prefix)) {
            attributes++;
            continue;
        }
        Atom uri = value ? value->toAtom() : core->emptyString()->toAtom();
        element->addInScopeNamespace(core, core->newNamespace(prefix->toAtom(), uri, Namespace::NS_Public), pub);
    }
    if (!attributes) return;
    GC* gc = core->getGC();
    XMLNodeListHolder* list = XMLNodeListHolder::create(gc, attributes);
    // Attached before it is filled, so that the list and its attributes are reachable from the
    // element while the loop allocates.
    element->setAttributeList(list);
    for (uint32_t i = 0; i < pairs; i++) {
        String* name = tag.attributePairs[2 * i];
        String* value = tag.attributePairs[2 * i + 1];
        String* prefix = nullptr;
        if (declaredPrefix(core, toplevel, name, &prefix)) continue;
        XMLAttributeRecord* a = XMLAttributeRecord::create(gc, element, value ? value : core->emptyString());
        Namespace* ns = a->resolvePrefix(core, toplevel, name, true);
        a->assignName(core, name, ns ? ns : fallbackNamespace);
        Multiname mine;
        a->qualifiedName(mine, pub);
        // Resolved names are compared, not the spelling in the tag. Checking against the
        // attributes already added covers each pair once: four attributes take 0+1+2+3 = 6
        // comparisons.
        for (uint32_t j = 0, count = list->list.length(); j < count; j++) {
            Multiname other;
            list->list.get(j)->qualifiedName(other, pub);
            if (mine.matches(&other)) toplevel->throwTypeError2(ErrorId::kXmlDuplicateAttribute, name, tag.name);
        }
        list->list.add(a);
    }
}

// ---- release and size

void XMLElementRecord::dispose() {
    // Each element's attributes go first, then its children, then the element.
    disposeAttributes(this);
    forEachDescendant(
        this,
        [](XMLNodeRecord* c) {
            if (c->getKind() == kElement) disposeAttributes(static_cast<XMLElementRecord*>(c));
        },
        [](XMLNodeRecord* c) {
            // The element's subtree and attributes are finished by now, so it is just reported;
            // dispose() would start a second walk over it. Its links are cut last because the walk
            // reads its children until this point.
            if (c->getKind() == kElement) reportReleased(c);
            else c->dispose();
            c->setParent(nullptr);
            c->clearChildren();
        });
    // The walk does not hand over its root, so this element is reported here.
    reportReleased(this);
}

size_t XMLElementRecord::bytesUsed() const {
    // The cast lets the walk take the node; nothing is changed by it.
    XMLElementRecord* self = const_cast<XMLElementRecord*>(this);
    size_t size = ownSize(self);
    forEachDescendant(self, [](XMLNodeRecord*) {}, [&size](XMLNodeRecord* c) { size += ownSize(c); });
    return size;
}

}  // namespace corvex
