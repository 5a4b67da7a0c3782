// The methods of XML values as script calls them.
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/QNameClass.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLConstant.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLTokenizer.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Null means the node is not an element, so callers have to test the result before using it.
XMLElementRecord* elementOf(XMLNodeRecord* n) {
    return n->getKind() == XMLNodeRecord::kElement ? static_cast<XMLElementRecord*>(n) : nullptr;
}

// A namespace value as given, or one made from any other value.
Namespace* namespaceOf(AvmCore* core, Atom value) {
    // A null atom can carry the namespace kind, so the kind alone does not prove that there is an
    // object to cast to. Such a null goes to newNamespace like any other value.
    if (atomKind(value) == kNamespaceType && !isNull(value)) return static_cast<Namespace*>(atomPtr(value));
    return core->newNamespace(value);
}

// The in-scope namespaces of a node, nearest declaration first, in collected memory.
XMLNamespaceListHolder* inScope(AvmCore* core, const XMLNodeRecord* n) {
    XMLNamespaceListHolder* list = XMLNamespaceListHolder::create(core->getGC(), 4);
    n->collectInScopeNamespaces(core, list->list);
    return list;
}

// Null and the empty string count as blank, since the loop then runs zero times. normalizeNode
// relies on that to drop text nodes without content.
bool isBlank(const String* s) {
    for (int32_t i = 0, n = s ? s->length() : 0; i < n; i++)
        if (!XMLTokenizer::isWhitespace(s->charAt(i))) return false;
    return true;
}

// The element whose declarations a name change of n goes to: n itself, or an
// attribute's element.
XMLElementRecord* declaringElement(XMLNodeRecord* n) {
    // An attribute that belongs to no element has a null parent, and a processing instruction is
    // not an element, so the result can be null. The callers then change the name and declare
    // nothing.
    if (n->getKind() == XMLNodeRecord::kAttribute) return n->parent();
    return elementOf(n);
}

}  // namespace

// ---- helpers

Atom XMLObject::prepareChild(Atom value) {
    // Has to run before an insertion works out its final index, because detaching the value can
    // shift the children of this same element. A list passes through with its nodes left where
    // they are.
    Toplevel* t = toplevel();
    // Content before version 2 inserts any other value as text, and leaves a node where
    // it was as well.
    if (!xmlVersion2Fixes(core())) return value;
    if (!XMLObject::fromAtom(value) && !XMLListObject::fromAtom(value))
        value = XMLClass::of(t)->ToXML(core()->string(value)->toAtom())->toAtom();
    // A node that moves here leaves where it was, unless it holds this element (the
    // insertion refuses that and nothing may have changed by then).
    XMLObject* x = XMLObject::fromAtom(value);
    XMLElementRecord* e = elementOf(m_node);
    if (x && e && !e->isSelfOrAncestor(x->node())) {
        XMLNodeRecord* n = x->node();
        XMLElementRecord* old = n->parent();
        const int32_t index = n->childIndex();
        if (old && index >= 0) old->removeChildDetached(uint32_t(index));
    }
    return value;
}

// Expects a child that came from prepareChild and an index worked out after that call. When this
// node is not an element it does nothing and sends no notification.
void XMLObject::insertPrepared(uint32_t index, Atom child) {
    XMLElementRecord* e = elementOf(m_node);
    if (!e) return;
    XMLNodeListHolder* keep = nullptr;
    XMLChildValue value = XMLChildValue::ofText(nullptr);
    if (XMLObject* x = fromAtom(child)) {
        value = XMLChildValue::ofNode(x->node());
    } else if (XMLListObject* l = XMLListObject::fromAtom(child)) {
        const uint32_t n = l->length();
        // ofNodes takes a pointer and a count, so the list's nodes are gathered into one array.
        // value then points into that array, and keep is declared outside the branch to hold it
        // until insertChildren has run.
        keep = XMLNodeListHolder::create(gc(), n);
        for (uint32_t i = 0; i < n; i++) keep->list.add(l->nodeAt(i));
        value = XMLChildValue::ofNodes(reinterpret_cast<XMLNodeRecord* const*>(keep->list.storage()->entries()), n);
    } else {
        value = XMLChildValue::ofText(core()->string(child));
    }
    e->insertChildren(core(), toplevel(), index, value);
    notifyChild(xmlConstant(core(), "nodeAdded"), child, nullptr);
}

// Finds ref by identity, not by content: an equal copy of a child gives -1. A list counts as a
// reference only when it holds exactly one node. The position is good until the children next
// change.
int32_t XMLObject::childPositionOf(Atom ref) const {
    XMLNodeRecord* node = nullptr;
    if (XMLObject* x = fromAtom(ref)) node = x->node();
    else if (XMLListObject* l = XMLListObject::fromAtom(ref)) node = l->length() == 1 ? l->nodeAt(0) : nullptr;
    if (!node) return -1;
    for (uint32_t i = 0, n = m_node->numChildren(); i < n; i++)
        if (m_node->getChildAt(i) == node) return int32_t(i);
    return -1;
}

XMLListObject* XMLObject::childrenOfKind(int32_t kinds, const Multiname* name) const {
    const uint32_t count = m_node->numChildren();
    XMLListObject* list = XMLListObject::create(toplevel(), toAtom(), nullptr, count);
    for (uint32_t i = 0; i < count; i++) {
        XMLNodeRecord* n = m_node->getChildAt(i);
        if (!n || !(n->getKind() & kinds)) continue;
        // A name with no string and no QNAME flag lets each node of the right kind through, even
        // an unnamed one. With any other name, a node must have a name itself and that name must
        // match.
        if (name) {
            Multiname qn;
            const bool named = n->qualifiedName(qn, m_publicNamespace);
            if (!(name->name == nullptr && !(name->flags & Multiname::QNAME)) && !(named && name->matches(&qn)))
                continue;
        }
        list->addItemNode(n);
    }
    return list;
}

// ---- text

String* XMLObject::toString(MethodEnv*, XMLObject* self) { return self->toString(); }
String* XMLObject::toXMLString(MethodEnv*, XMLObject* self) { return self->toXMLString(); }

bool XMLObject::hasOwnProperty(MethodEnv*, XMLObject* self, Atom name) { return self->hasAtomProperty(name); }

// Answers as for a list of one item: "0" gives true, while "1", "00" and child names give false.
// The receiver is not looked at.
bool XMLObject::propertyIsEnumerable(MethodEnv* env, XMLObject*, Atom name) {
    String* s = env->core()->string(name);
    return s->length() == 1 && s->charAt(0) == '0';
}

// ---- reading

XMLListObject* XMLObject::attribute(MethodEnv* env, XMLObject* self, Atom name) {
    QNameObject* q = env->toplevel()->ToAttributeName(name);
    Multiname m;
    q->copyTo(m);
    return XMLListObject::fromAtom(self->getMultinameProperty(&m));
}

XMLListObject* XMLObject::attributes(MethodEnv*, XMLObject* self) {
    // The name has no string, which stands for any name, and the ATTR flag turns the lookup to
    // attributes. children() makes the same lookup without the flag.
    Multiname any;
    any.flags = Multiname::ATTR;
    return XMLListObject::fromAtom(self->getMultinameProperty(&any));
}

XMLListObject* XMLObject::child(MethodEnv* env, XMLObject* self, Atom name) {
    uint32_t index = 0;
    // A value that reads as an index picks a child by position: with three children, 2 gives the
    // last one and 3 an empty list. A QName is kept out of this test, so one whose text is a
    // number is still looked up as a name.
    if (!QNameObject::fromAtom(name) && env->core()->string(name)->parseIndex(index)) {
        XMLListObject* list = XMLListObject::create(self->toplevel(), nullObjectAtom, nullptr, 1);
        if (index < self->m_node->numChildren())
            if (XMLNodeRecord* n = self->m_node->getChildAt(index)) list->addItemNode(n);
        return list;
    }
    const Multiname m = xmlName(self->toplevel(), name);
    const Atom got = self->getMultinameProperty(&m);
    if (XMLListObject* l = XMLListObject::fromAtom(got)) return l;
    XMLListObject* list = XMLListObject::create(self->toplevel(), self->toAtom(), &m);
    list->append(got);
    return list;
}

XMLListObject* XMLObject::children(MethodEnv*, XMLObject* self) {
    Multiname any;
    return XMLListObject::fromAtom(self->getMultinameProperty(&any));
}

int32_t XMLObject::childIndex(MethodEnv*, XMLObject* self) { return self->m_node->childIndex(); }

XMLListObject* XMLObject::comments(MethodEnv*, XMLObject* self) {
    return self->childrenOfKind(XMLNodeRecord::kComment, nullptr);
}

XMLListObject* XMLObject::text(MethodEnv*, XMLObject* self) {
    return self->childrenOfKind(XMLNodeRecord::kText | XMLNodeRecord::kCDATA, nullptr);
}

XMLListObject* XMLObject::elements(MethodEnv*, XMLObject* self, Atom name) {
    const Multiname m = xmlName(self->toplevel(), name);
    XMLListObject* list = XMLListObject::create(self->toplevel(), self->toAtom(), nullptr);
    if (m.isAttr()) return list;
    for (uint32_t i = 0, n = self->m_node->numChildren(); i < n; i++) {
        XMLNodeRecord* c = self->m_node->getChildAt(i);
        if (c && c->getKind() == XMLNodeRecord::kElement && self->childMatches(&m, c)) list->addItemNode(c);
    }
    return list;
}

XMLListObject* XMLObject::processingInstructions(MethodEnv*, XMLObject* self, Atom name) {
    const Multiname m = xmlName(self->toplevel(), name);
    // An attribute name with no string would pass childrenOfKind's test for "any name" and list
    // all the processing instructions, so attribute names are turned away here.
    if (m.isAttr()) return XMLListObject::create(self->toplevel(), self->toAtom(), nullptr);
    return self->childrenOfKind(XMLNodeRecord::kProcessingInstruction, &m);
}

XMLListObject* XMLObject::descendants(MethodEnv*, XMLObject* self, Atom name) {
    const Multiname m = xmlName(self->toplevel(), name);
    return XMLListObject::fromAtom(self->getDescendants(&m));
}

bool XMLObject::contains(MethodEnv* env, XMLObject* self, Atom value) {
    // The same object is a quick yes. Otherwise the two nodes are compared by content, so a
    // separate but equal copy is contained as well.
    if (value == self->toAtom()) return true;
    XMLObject* other = fromAtom(value);
    return other && XMLNodeRecord::equals(self->m_node, other->m_node, env->toplevel(), env->core());
}

XMLObject* XMLObject::copy(MethodEnv*, XMLObject* self) { return self->deepCopyObject(); }

bool XMLObject::hasComplexContent(MethodEnv*, XMLObject* self) { return self->m_node->hasComplexContent(); }
bool XMLObject::hasSimpleContent(MethodEnv*, XMLObject* self) { return self->m_node->hasSimpleContent(); }

String* XMLObject::nodeKind(MethodEnv* env, XMLObject* self) { return self->m_node->nodeKindName(env->core()); }

Atom XMLObject::parent(MethodEnv*, XMLObject* self) {
    XMLElementRecord* p = self->m_node->parent();
    return p ? create(self->toplevel(), p)->toAtom() : undefinedAtom;
}

Atom XMLObject::localName(MethodEnv*, XMLObject* self) {
    // Null means that the node has no name at all; a name without a local part is reported as "*".
    if (!self->m_node->hasName()) return nullObjectAtom;
    String* local = self->m_node->localName();
    return local ? local->toAtom() : self->core()->internConstantStringLatin1("*")->toAtom();
}

Atom XMLObject::name(MethodEnv*, XMLObject* self) {
    Multiname m;
    if (!self->m_node->qualifiedName(m, self->m_publicNamespace)) return nullObjectAtom;
    return QNameObject::create(static_cast<QNameClass*>(self->toplevel()->builtinClass(Toplevel::kQNameClass)), m)
        ->toAtom();
}

// ---- namespaces

ArrayObject* XMLObject::inScopeNamespaces(MethodEnv* env, XMLObject* self) {
    AvmCore* c = env->core();
    XMLNamespaceListHolder* list = inScope(c, self->m_node);
    ArrayClass* arrays = static_cast<ArrayClass*>(self->toplevel()->builtinClass(Toplevel::kArrayClass));
    const uint32_t n = list->list.length();
    ArrayObject* out = arrays->newArray(n ? n : 1);
    if (n == 0) out->setUintProperty(0, self->m_publicNamespace->toAtom());
    for (uint32_t i = 0; i < n; i++) out->setUintProperty(i, list->list.get(i)->toAtom());
    return out;
}

ArrayObject* XMLObject::namespaceDeclarations(MethodEnv* env, XMLObject* self) {
    AvmCore* c = env->core();
    ArrayClass* arrays = static_cast<ArrayClass*>(self->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    XMLElementRecord* e = elementOf(self->m_node);
    if (!e) return out;
    XMLNamespaceListHolder* outer = XMLNamespaceListHolder::create(c->getGC(), 4);
    if (e->parent()) e->parent()->collectInScopeNamespaces(c, outer->list);
    uint32_t next = 0;
    for (uint32_t i = 0, n = e->numNamespaces(); i < n; i++) {
        Namespace* ns = e->namespaceAt(i);
        String* prefix = prefixOf(ns);
        bool shown;
        // A prefixed declaration is hidden only if the same prefix already has the same URI in the
        // parent's scope. With p bound to "u" outside, p="u" here is hidden, while p="v" and q="u"
        // are shown.
        if (prefix && prefix->length() > 0) {
            shown = true;
            for (uint32_t k = 0; k < outer->list.length() && shown; k++) {
                Namespace* o = outer->list.get(k);
                shown = !(samePrefix(o, ns) && String_equals(o->getURI(), ns->getURI()));
            }
        } else {
            // Without a prefix the URI alone decides: it must be non-empty and not bound outside
            // under any prefix. With p bound to "u" outside, an unprefixed "u" here is left out.
            shown = ns->getURI() && ns->getURI()->length() > 0;
            for (uint32_t k = 0; k < outer->list.length() && shown; k++)
                shown = !String_equals(outer->list.get(k)->getURI(), ns->getURI());
        }
        if (shown) out->setUintProperty(next++, ns->toAtom());
    }
    return out;
}

Atom XMLObject::_namespace(MethodEnv* env, XMLObject* self, Atom prefix, int32_t hasPrefix) {
    AvmCore* c = env->core();
    XMLNodeRecord* n = self->m_node;
    XMLNamespaceListHolder* list = inScope(c, n);
    // hasPrefix decides which question is asked; the value of prefix plays no part in that. The
    // first match wins, and since the list runs nearest first, an inner declaration hides an outer
    // one with the same prefix. No match gives undefined.
    if (hasPrefix) {
        String* wanted = c->internString(c->string(prefix));
        for (uint32_t i = 0, count = list->list.length(); i < count; i++) {
            Namespace* ns = list->list.get(i);
            if (String_equals(prefixOf(ns), wanted)) return ns->toAtom();
        }
        return undefinedAtom;
    }
    if (n->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA | XMLNodeRecord::kComment |
                     XMLNodeRecord::kProcessingInstruction))
        return nullObjectAtom;
    // A name without a namespace of its own counts as being in the public one. The in-scope list
    // is then searched by URI, so that the result is the declared namespace with its prefix; a new
    // one is made from the URI when no declaration is found.
    Namespace* own = n->nameNamespace() ? n->nameNamespace() : self->m_publicNamespace;
    String* uri = own->getURI();
    for (uint32_t i = 0, count = list->list.length(); i < count; i++) {
        Namespace* ns = list->list.get(i);
        if (String_equals(ns->getURI(), uri)) return ns->toAtom();
    }
    return c->newNamespace((uri ? uri : c->emptyString())->toAtom())->toAtom();
}

XMLObject* XMLObject::addNamespace(MethodEnv* env, XMLObject* self, Atom value) {
    Namespace* ns = namespaceOf(env->core(), value);
    self->m_node->addInScopeNamespace(env->core(), ns, self->m_publicNamespace);
    self->notifyNonChild(xmlConstant(env->core(), "namespaceAdded"), ns->toAtom(), undefinedAtom);
    return self;
}

void XMLObject::removeNamespaceDeep(Namespace* ns) {
    AvmCore* c = core();
    // Depth first over the elements, kept off the machine stack.
    std::vector<XMLElementRecord*> pending;
    if (XMLElementRecord* e = elementOf(m_node)) pending.push_back(e);
    while (!pending.empty()) {
        XMLElementRecord* e = pending.back();
        pending.pop_back();
        // A name uses ns when the URIs agree and the prefixes do not tell the two apart; an
        // undefined prefix on either side matches any. A name p:x in "u" does not keep the
        // declaration q="u", but it does stop the removal of "u" given without a prefix.
        auto inUse = [&](XMLNodeRecord* n) {
            Namespace* own = n->nameNamespace() ? n->nameNamespace() : m_publicNamespace;
            return String_equals(own->getURI(), ns->getURI()) &&
                   (!prefixOf(ns) || !prefixOf(own) || samePrefix(own, ns));
        };
        bool used = e->hasName() && inUse(e);
        for (uint32_t i = 0, n = e->numAttributes(); i < n && !used; i++) used = inUse(e->getAttributeAt(i));
        // A used declaration stays on this element, yet the walk still goes on into the children,
        // each of which is judged by its own names.
        if (!used) {
            const int32_t index = e->findNamespaceIndex(c, ns);
            if (index >= 0) e->getNamespaceList()->list.removeAt(uint32_t(index));
        }
        // Pushed last to first, so that the first child is popped first and elements are visited
        // in document order.
        for (uint32_t i = e->numChildren(); i > 0; i--)
            if (XMLNodeRecord* child = e->getChildAt(i - 1); child && child->getKind() == XMLNodeRecord::kElement)
                pending.push_back(static_cast<XMLElementRecord*>(child));
    }
}

XMLObject* XMLObject::removeNamespace(MethodEnv* env, XMLObject* self, Atom value) {
    if (self->m_node->getKind() != XMLNodeRecord::kElement) return self;
    Namespace* ns = namespaceOf(env->core(), value);
    self->removeNamespaceDeep(ns);
    self->notifyNonChild(xmlConstant(env->core(), "namespaceRemoved"), ns->toAtom(), undefinedAtom);
    return self;
}

// ---- changing children

XMLObject* XMLObject::appendChild(MethodEnv*, XMLObject* self, Atom value) {
    // Prepared before the list of children is fetched, so that its length no longer counts a child
    // that is being moved to the end. Assigning at the index equal to the length adds the child.
    const Atom child = self->prepareChild(value);
    Multiname any;
    XMLListObject* kids = XMLListObject::fromAtom(self->getMultinameProperty(&any));
    if (kids) kids->setUintProperty(kids->length(), child);
    return self;
}

XMLObject* XMLObject::prependChild(MethodEnv*, XMLObject* self, Atom value) {
    const Atom child = self->prepareChild(value);
    self->insertPrepared(0, child);
    return self;
}

Atom XMLObject::insertChildAfter(MethodEnv*, XMLObject* self, Atom ref, Atom value) {
    if (self->m_node->getKind() != XMLNodeRecord::kElement) return undefinedAtom;
    if (isNull(ref)) {
        self->insertPrepared(0, self->prepareChild(value));
        return self->toAtom();
    }
    // Tested before the value is prepared, because preparing can detach it from its old parent. A
    // ref that is no child here returns undefined with nothing moved.
    if (self->childPositionOf(ref) < 0) return undefinedAtom;
    const Atom child = self->prepareChild(value);
    // Preparing may have moved ref's siblings: look again.
    const int32_t at = self->childPositionOf(ref);
    if (at < 0) return undefinedAtom;
    // With children a, b, c, moving a after c takes a out first; c drops from 2 to 1, and
    // inserting at 1 + 1 gives b, c, a. The earlier position would have given 3, past the end of
    // the two children left.
    self->insertPrepared(uint32_t(at) + 1, child);
    return self->toAtom();
}

Atom XMLObject::insertChildBefore(MethodEnv*, XMLObject* self, Atom ref, Atom value) {
    if (self->m_node->getKind() != XMLNodeRecord::kElement) return undefinedAtom;
    if (isNull(ref)) {
        // Here a null ref stands for the end. The count is read after preparing, since that may
        // take the value out of this element: with three children, moving one leaves two, and
        // index 2 puts it last.
        const Atom child = self->prepareChild(value);
        self->insertPrepared(self->m_node->numChildren(), child);
        return self->toAtom();
    }
    if (self->childPositionOf(ref) < 0) return undefinedAtom;
    const Atom child = self->prepareChild(value);
    const int32_t at = self->childPositionOf(ref);
    if (at < 0) return undefinedAtom;
    self->insertPrepared(uint32_t(at), child);
    return self->toAtom();
}

XMLObject* XMLObject::replace(MethodEnv* env, XMLObject* self, Atom name, Atom value) {
    XMLElementRecord* e = elementOf(self->m_node);
    if (!e) return self;
    AvmCore* c = env->core();
    Toplevel* t = env->toplevel();
    Atom v;
    // An XML value or a list is copied deeply, so the caller's tree keeps its nodes, where the
    // inserting methods may move them. The copy is made before it is known whether a child matches
    // name.
    if (XMLObject* x = fromAtom(value)) v = x->deepCopyObject()->toAtom();
    else if (XMLListObject* l = XMLListObject::fromAtom(value)) v = l->deepCopyObject()->toAtom();
    else if (xmlVersion2Fixes(c)) v = XMLClass::of(t)->ToXML(c->string(value)->toAtom())->toAtom();
    else v = c->string(value)->toAtom();
    XMLNodeListHolder* keep = nullptr;
    XMLChildValue put = XMLChildValue::ofText(nullptr);
    if (XMLObject* x = fromAtom(v)) {
        put = XMLChildValue::ofNode(x->node());
    } else if (!XMLListObject::fromAtom(v)) {
        put = XMLChildValue::ofText(static_cast<String*>(atomPtr(v)));
    } else {
        XMLListObject* l = XMLListObject::fromAtom(v);
        const uint32_t n = l->length();
        keep = XMLNodeListHolder::create(c->getGC(), n);
        for (uint32_t i = 0; i < n; i++) keep->list.add(l->nodeAt(i));
        put = XMLChildValue::ofNodes(reinterpret_cast<XMLNodeRecord* const*>(keep->list.storage()->entries()), n);
    }
    uint32_t index = 0;
    if (!QNameObject::fromAtom(name) && c->string(name)->parseIndex(index)) {
        XMLNodeRecord* prev = self->replaceChild(e, index, put);
        self->notifyChild(xmlConstant(c, "nodeChanged"), v, prev);
        return self;
    }
    QNameObject* q = QNameObject::create(t, name, false);
    Multiname m;
    q->copyTo(m);
    // With any name, children of all kinds match, text and comments included; a given name matches
    // elements only.
    const bool any = m.name == nullptr;
    int32_t match = -1;
    // Goes from the end, so that the lowest matching child is left for the replacement and
    // removals do not shift the indexes still to be visited. For children a, b, a and the name a,
    // match becomes 2, then index 2 is removed and match becomes 0.
    for (int32_t k = int32_t(e->numChildren()) - 1; k >= 0; k--) {
        XMLNodeRecord* child = e->getChildAt(uint32_t(k));
        if (!child || !(any || (child->getKind() == XMLNodeRecord::kElement && self->childMatches(&m, child)))) continue;
        if (match >= 0) {
            XMLNodeRecord* gone = e->getChildAt(uint32_t(match));
            e->removeChildDetached(uint32_t(match));
            if (gone && gone->getKind() == XMLNodeRecord::kElement)
                self->notifyChild(xmlConstant(c, "nodeRemoved"), create(t, gone)->toAtom(), nullptr);
        }
        match = k;
    }
    if (match < 0) return self;
    XMLNodeRecord* prev = self->replaceChild(e, uint32_t(match), put);
    self->notifyChild(xmlConstant(c, prev ? "nodeChanged" : "nodeAdded"), v, prev);
    return self;
}

XMLObject* XMLObject::setChildren(MethodEnv* env, XMLObject* self, Atom value) {
    self->setAtomProperty(env->core()->internConstantStringLatin1("*")->toAtom(), value);
    return self;
}

// Joins neighbouring text and CDATA nodes, removes blank ones, and does the same inside each child
// element. Removals shift the later children down, so the count is read again on each pass and i
// moves on only when the node at i stays.
void XMLObject::normalizeNode() {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    XMLElementRecord* e = elementOf(m_node);
    if (!e) return;
    // Elements below are normalized by recursion, as deep as the stack allows.
    c->stackCheck(t);
    const bool active = notificationsActive();
    const int32_t textKinds = XMLNodeRecord::kText | XMLNodeRecord::kCDATA;
    for (uint32_t i = 0; i < e->numChildren();) {
        XMLNodeRecord* child = e->getChildAt(i);
        if (!child) {
            i++;
            continue;
        }
        if (child->getKind() == XMLNodeRecord::kElement) {
            create(t, child)->normalizeNode();
            i++;
            continue;
        }
        if (!(child->getKind() & textKinds)) {
            i++;
            continue;
        }
        String* before = child->getValue();
        String* joined = before ? before : c->emptyString();
        // The first node of a run takes in the text of those after it and keeps its own kind. "a",
        // "b", "c" at 0 to 2 become "abc" at 0, with two removals, both at index 1.
        while (i + 1 < e->numChildren()) {
            XMLNodeRecord* next = e->getChildAt(i + 1);
            if (!next || !(next->getKind() & textKinds)) break;
            joined = String::concat(c, joined, next->getValue() ? next->getValue() : c->emptyString());
            e->removeChildDetached(i + 1);
            if (active) notifyChild(xmlConstant(c, "nodeRemoved"), create(t, next)->toAtom(), nullptr);
        }
        if (joined != before) child->setValue(joined);
        // Tested after the joining, so a blank node next to real text is kept as part of it; only
        // a run that is blank as a whole goes. i then stays where it is, because the next child
        // has moved to that index.
        if (isBlank(joined)) {
            e->removeChildDetached(i);
            if (active) notifyChild(xmlConstant(c, "nodeRemoved"), create(t, child)->toAtom(), nullptr);
            continue;
        }
        if (active && joined != before)
            dispatch(t, child, xmlConstant(c, "textSet"), create(t, child)->toAtom(), joined->toAtom(),
                     before ? before->toAtom() : undefinedAtom);
        i++;
    }
}

XMLObject* XMLObject::normalize(MethodEnv*, XMLObject* self) {
    self->normalizeNode();
    return self;
}

// ---- names

void XMLObject::setLocalName(MethodEnv* env, XMLObject* self, Atom value) {
    XMLNodeRecord* n = self->m_node;
    if (n->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA | XMLNodeRecord::kComment)) return;
    AvmCore* c = env->core();
    String* local;
    if (QNameObject* q = QNameObject::fromAtom(value)) local = q->get_localName();
    else local = c->string(value);
    // Tested before anything is changed, so a bad name throws with the node as it was. It also
    // comes before hasName(), so an unnamed node throws for a bad name but ignores a good one.
    if (!c->isXMLName(local->toAtom())) env->toplevel()->throwTypeError1(ErrorId::kXmlNameInvalid, local);
    if (!n->hasName()) return;
    String* old = n->localName();
    n->assignName(c, c->internString(local), n->nameNamespace());
    self->notifyNonChild(xmlConstant(c, "nameSet"), local->toAtom(), old ? old->toAtom() : undefinedAtom);
}

void XMLObject::setName(MethodEnv* env, XMLObject* self, Atom value) {
    XMLNodeRecord* n = self->m_node;
    if (n->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA | XMLNodeRecord::kComment)) return;
    AvmCore* c = env->core();
    Toplevel* t = env->toplevel();
    Atom from = value;
    // A QName with a null URI names no particular namespace. Just its local name is passed on, so
    // the new QName is made as it would be from a plain string.
    if (QNameObject* q = QNameObject::fromAtom(value); q && isNull(q->getURI())) from = q->get_localName()->toAtom();
    QNameObject* qn = QNameObject::create(t, from, false);
    String* local = qn->get_localName();
    if (!c->isXMLName(local->toAtom())) t->throwTypeError1(ErrorId::kXmlNameInvalid, local);
    if (!n->hasName()) return;
    String* old = n->localName();
    Multiname m;
    qn->copyTo(m);
    if (n->getKind() == XMLNodeRecord::kProcessingInstruction) {
        // A processing instruction gets the public namespace whatever namespace the value names,
        // and nothing is declared for it.
        n->assignName(c, c->internString(local), self->m_publicNamespace);
    } else {
        // A name that carries a set of namespaces, or not exactly one, gives a null namespace,
        // which the methods here read as the public one.
        Namespace* ns = m.namespaceCount() == 1 && !(m.flags & Multiname::NSSET) ? m.getNamespace(0) : nullptr;
        n->assignName(c, m.name, ns);
        if (ns && ns->getURI() && ns->getURI()->length() > 0) {
            if (XMLElementRecord* e = declaringElement(n)) e->addInScopeNamespace(c, ns, self->m_publicNamespace);
        }
    }
    self->notifyNonChild(xmlConstant(c, "nameSet"), value, old ? old->toAtom() : undefinedAtom);
}

void XMLObject::setNamespace(MethodEnv* env, XMLObject* self, Atom value) {
    XMLNodeRecord* n = self->m_node;
    if (n->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA | XMLNodeRecord::kComment |
                     XMLNodeRecord::kProcessingInstruction))
        return;
    AvmCore* c = env->core();
    Namespace* ns = c->newNamespace(value);
    if (!n->hasName()) return;
    n->assignName(c, n->localName(), ns);
    if (XMLElementRecord* e = declaringElement(n)) e->addInScopeNamespace(c, ns, self->m_publicNamespace);
    self->notifyNonChild(xmlConstant(c, "namespaceSet"), ns->toAtom(), undefinedAtom);
}

// ---- notification functions

Atom XMLObject::notification(MethodEnv*, XMLObject* self) {
    ScriptObject* f = self->m_node->getNotification();
    return f ? f->toAtom() : nullObjectAtom;
}

Atom XMLObject::setNotification(MethodEnv* env, XMLObject* self, Atom f) {
    ScriptObject* function = nullptr;
    // Null clears the function: function stays null and is handed on as such. Any other value must
    // be an object before it is cast and a function after that; if not, an argument error is
    // thrown and the old function stays.
    if (!isNull(f)) {
        function = isObjectAtom(f) ? static_cast<ScriptObject*>(atomPtr(f)) : nullptr;
        if (!function || !isFunction(function)) env->toplevel()->throwArgumentErrorName(ErrorId::kArgumentInvalid, "f");
    }
    self->m_node->setNotification(env->core(), function, self->m_publicNamespace);
    return undefinedAtom;
}

}  // namespace corvex
