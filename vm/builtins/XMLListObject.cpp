/*
 * Holds an ordered list of XML nodes and remembers where it came from as a target object and a
 * target property. An item may be a bare node, which itemAt replaces by a wrapper object when one
 * is first needed. Reads by name gather the results of the element items into a new list; if that
 * stays empty, its target still tells resolveValue and the setters where to create something.
 * Writes change the tree through the item's parent and then bring the list's entries into line.
 * Appending can leave the target out of date, so fixTargetInfo runs before the target is used.
 */
#include "vm/builtins/XMLListObject.h"

#include <algorithm>
#include <new>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLConstant.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLSerializer.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Entries that are bare nodes carry this tag; no atom of that tag is a pointer.
constexpr uintptr_t kNodeTag = kSpecialType;

// undefined has the same tag as a bare node, so it is ruled out by value.
bool isBareNode(Atom a) { return atomKind(a) == kNodeTag && a != undefinedAtom; }

// An item against any value: the VM's ==.
bool itemEquals(AvmCore* core, XMLObject* item, Atom value) { return core->equals(item->toAtom(), value) == trueAtom; }

}  // namespace

// ---- construction

XMLListObject::XMLListObject(XMLListClass* cls, Atom targetObject, const Multiname* targetProperty,
                             uint32_t capacity)
    : ScriptObject(cls->ivtable(), cls->prototypePtr()), m_items(GC::getGC(this), capacity) {
    setTargetObject(targetObject);
    setTargetProperty(targetProperty);
    // Set after the fields are ready: until then bytesUsed and visitOwnedBlocks leave them alone
    // and just note that they were asked. The next line answers such a request.
    m_constructed = true;
    if (m_sizeQueryPending) reportSizeAfterConstruction();
}

XMLListObject::~XMLListObject() {
    m_items.destroy();
    AvmCore::atomFieldClear(&m_targetObject);
    m_targetObject = nullObjectAtom;
    m_targetProperty.clear();
}

bool XMLListObject::gcTrace(GC* gc, size_t cursor) {
    // This class's fields are marked in the first step; later cursor values concern the base class
    // alone.
    if (cursor == 0) {
        m_items.gcTrace(gc);
        gc->markAtom(m_targetObject);
        gc->markItem(m_targetProperty.name);
        gc->markItem(m_targetProperty.ns);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

XMLListObject* XMLListObject::create(XMLListClass* cls, Atom targetObject, const Multiname* targetProperty,
                                     uint32_t capacity) {
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(XMLListObject)))
        XMLListObject(cls, targetObject, targetProperty, capacity);
}

XMLListObject* XMLListObject::create(Toplevel* toplevel, Atom targetObject, const Multiname* targetProperty,
                                     uint32_t capacity) {
    return create(XMLListClass::of(toplevel), targetObject, targetProperty, capacity);
}

XMLListObject* XMLListObject::fromAtom(Atom a) {
    // Null stands for anything that is not an XMLList, null and undefined included, so callers use
    // this as their type test.
    if (!isObjectAtom(a)) return nullptr;
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(a));
    return o->traits()->builtinType == BUILTIN_xmlList ? static_cast<XMLListObject*>(o) : nullptr;
}

void XMLListObject::setTargetObject(Atom target) {
    // undefined is stored as null, so the other methods need a single test for "no target".
    AvmCore::atomWriteBarrier(gc(), this, &m_targetObject, isNullOrUndefined(target) ? nullObjectAtom : target);
}

void XMLListObject::setTargetProperty(const Multiname* name) {
    if (name) {
        m_targetProperty.setMultiname(*name);
    } else {
        m_targetProperty.clear();
        m_targetProperty.flags = 0;
    }
    // Kept apart from the name itself: a Multiname whose name is null still counts as a target
    // property, and resolveValue and setUintProperty test for that case separately.
    m_hasTargetProperty = name != nullptr;
}

// ---- items

XMLNodeRecord* XMLListObject::nodeAt(uint32_t i) const {
    if (i >= length()) return nullptr;
    const Atom a = m_items.get(i);
    // Both forms of entry lead to the node without making a wrapper, which suits loops that look
    // at kinds or parents.
    if (isBareNode(a)) return static_cast<XMLNodeRecord*>(atomPtr(a));
    XMLObject* x = XMLObject::fromAtom(a);
    return x ? x->node() : nullptr;
}

XMLObject* XMLListObject::itemAt(uint32_t i) const {
    if (i >= length()) return nullptr;
    const Atom a = m_items.get(i);
    if (!isBareNode(a)) return XMLObject::fromAtom(a);
    // Even this const read changes the entry: the bare node gives way to its wrapper, so that a
    // script comparing two reads of one item sees the same object.
    XMLObject* x = XMLObject::create(toplevel(), static_cast<XMLNodeRecord*>(atomPtr(a)));
    const uintptr_t v = x->toAtom();
    // The wrapper is made once: later reads give the same object.
    const_cast<AtomList&>(m_items).splice(i, 1, 1, &v);
    return x;
}

void XMLListObject::storeNode(uint32_t i, XMLNodeRecord* node) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(node) | kNodeTag;
    m_items.splice(i, 1, 1, &v);
    // Tagged nodes pass the atom barrier unseen: tell the collector here.
    GC* g = gc();
    if (g->isMarking()) g->barrierOnContainer(m_items.storage());
}

void XMLListObject::insertNode(uint32_t i, XMLNodeRecord* node) {
    // Later entries move up by one. The collector is told for the same reason as in storeNode, and
    // storage() is read after the insert because the list may have grown into another block.
    m_items.insert(i, reinterpret_cast<uintptr_t>(node) | kNodeTag, 1);
    GC* g = gc();
    if (g->isMarking()) g->barrierOnContainer(m_items.storage());
}

void XMLListObject::addItemNode(XMLNodeRecord* node) { insertNode(length(), node); }

void XMLListObject::appendNode(XMLNodeRecord* node) {
    // Unlike addItemNode, this marks the target as out of date, to be settled by fixTargetInfo.
    addItemNode(node);
    m_appended = true;
}

void XMLListObject::append(Atom value) {
    if (XMLListObject* list = fromAtom(value)) {
        // Its target is taken as its last appended item makes it.
        list->fixTargetInfo();
        if (list->m_targetObject != m_targetObject) setTargetObject(list->m_targetObject);
        // For a list appended to itself the argument would be this list's own field, so the copy
        // is left out.
        if (list != this) setTargetProperty(list->targetProperty());
        // The target just taken over is already settled and must not be worked out again from the
        // last item.
        m_appended = false;
        // The count is read before anything is added, so appending a list of 3 to itself ends at 6
        // instead of running on.
        const uint32_t n = list->length();
        m_items.ensureCapacity(length() + n);
        for (uint32_t i = 0; i < n; i++) {
            const Atom a = list->m_items.get(i);
            // Bare nodes go through addItemNode for its notice to the collector; wrappers are
            // ordinary atoms and keep their identity in both lists.
            if (isBareNode(a)) addItemNode(static_cast<XMLNodeRecord*>(atomPtr(a)));
            else m_items.add(a);
        }
        return;
    }
    // Values that are neither XML nor XMLList are dropped silently; setMultinameProperty therefore
    // looks at the length again after appending.
    if (XMLObject::fromAtom(value)) {
        m_appended = true;
        m_items.add(value);
    }
}

void XMLListObject::fixTargetInfo() {
    // Costs nothing unless items were appended since the last call. The flag is cleared first, so
    // an early return below counts as settled too.
    if (!m_appended) return;
    m_appended = false;
    if (length() == 0) return;
    XMLNodeRecord* last = nodeAt(length() - 1);
    if (!last) return;
    if (XMLElementRecord* parent = last->parent()) {
        XMLObject* target = XMLObject::fromAtom(m_targetObject);
        if (target && target->node() != parent) setTargetObject(XMLObject::create(toplevel(), parent)->toAtom());
    } else {
        setTargetObject(nullObjectAtom);
    }
    // The last item's name becomes the target property. A processing instruction, or an item
    // without a name, leaves the earlier property in place.
    if (last->getKind() != XMLNodeRecord::kProcessingInstruction) {
        Multiname name;
        if (last->qualifiedName(name, core()->findPublicNamespace())) setTargetProperty(&name);
    }
}

Atom XMLListObject::resolveValue() {
    // Turns an empty list into the value it stands for, creating it if need be. For x.a on an x
    // without a, the target is x and the name a: the read gives an empty list, the empty string is
    // written under a, and the second read is returned.
    if (length() > 0) return toAtom();
    AvmCore* c = core();
    Toplevel* t = toplevel();
    // The target may itself be an empty list, and then this method recurses once per level of a
    // chain such as x.a.b.c.
    c->stackCheck(t);
    fixTargetInfo();
    // Without a definite, non-attribute name there is nothing that could be created, and null
    // tells the caller so.
    if (isNull(m_targetObject) || !m_hasTargetProperty || m_targetProperty.isAttr() || !m_targetProperty.name)
        return nullObjectAtom;
    Atom base = m_targetObject;
    if (XMLListObject* list = fromAtom(base)) base = list->resolveValue();
    else if (!XMLObject::fromAtom(base)) return nullObjectAtom;
    if (!isObjectAtom(base)) return nullObjectAtom;
    ScriptObject* target = static_cast<ScriptObject*>(atomPtr(base));
    // The name is read from a copy: the target's put may change this list's fields.
    Multiname name;
    name.setMultiname(m_targetProperty);
    Atom got = target->getMultinameProperty(&name);
    XMLListObject* found = fromAtom(got);
    if (found && found->length() == 0) {
        XMLListObject* targetList = fromAtom(base);
        // With several items in the target it is undecided which of them should receive the new
        // property.
        if (targetList && targetList->length() > 1) t->throwTypeError(ErrorId::kXmlListAssignment);
        target->setMultinameProperty(&name, c->emptyString()->toAtom());
        got = target->getMultinameProperty(&name);
    }
    return got;
}

XMLListObject* XMLListObject::deepCopyObject() const {
    // The copy's items have no parents to work the target out from later: it is fixed here.
    const_cast<XMLListObject*>(this)->fixTargetInfo();
    Toplevel* t = toplevel();
    AvmCore* c = core();
    XMLListObject* copy = create(t, m_targetObject, targetProperty(), length());
    // The settings are read once, so all items are copied under the same rules.
    const uint32_t skipped = XMLClass::of(t)->skippedChildKinds();
    for (uint32_t i = 0, n = length(); i < n; i++)
        copy->addItemNode(XMLNodeRecord::deepCopy(nodeAt(i), c, t, c->findPublicNamespace(), skipped));
    return copy;
}

Atom XMLListObject::equals(Atom value) {
    AvmCore* c = core();
    // An empty list equals undefined. Against a value that is not a list, a one-item list compares
    // as its item; two lists must agree in length and item by item.
    if (value == undefinedAtom) return length() == 0 ? trueAtom : falseAtom;
    XMLListObject* other = fromAtom(value);
    if (!other) return length() == 1 && itemEquals(c, itemAt(0), value) ? trueAtom : falseAtom;
    if (other->length() != length()) return falseAtom;
    for (uint32_t i = 0, n = length(); i < n; i++) {
        XMLObject* a = itemAt(i);
        XMLObject* b = other->itemAt(i);
        // Two wrappers of one node are equal without a comparison of their contents.
        if (a->node() != b->node() && !itemEquals(c, a, b->toAtom())) return falseAtom;
    }
    return trueAtom;
}

// ---- text

bool XMLListObject::hasSimpleContent() const {
    const uint32_t n = length();
    // An empty list is simple and a single item decides for itself. Several items are simple as
    // long as none is an element, so text beside a comment qualifies.
    if (n == 0) return true;
    if (n == 1) return nodeAt(0)->hasSimpleContent();
    for (uint32_t i = 0; i < n; i++)
        if (nodeAt(i)->getKind() == XMLNodeRecord::kElement) return false;
    return true;
}

String* XMLListObject::toXMLString() const {
    AvmCore* c = core();
    const XMLClass* settings = XMLClass::of(toplevel());
    String* out = c->emptyString();
    for (uint32_t i = 0, n = length(); i < n; i++) {
        // The newline goes between items, so three items have two newlines and none at the end.
        if (i) out = String::concat(c, out, c->internStringLatin1("\n", 1));
        out = String::concat(c, out, XMLSerializer::toXMLString(c, settings, nodeAt(i), c->findPublicNamespace()));
    }
    return out;
}

String* XMLListObject::toString() {
    // Simple content gives the items' plain text run together, without comments and processing
    // instructions; anything else is printed as markup.
    if (!hasSimpleContent()) return toXMLString();
    AvmCore* c = core();
    String* out = c->emptyString();
    for (uint32_t i = 0, n = length(); i < n; i++)
        if (!(nodeAt(i)->getKind() & (XMLNodeRecord::kComment | XMLNodeRecord::kProcessingInstruction)))
            out = String::concat(c, out, itemAt(i)->toString());
    return out;
}

// ---- sizes

size_t XMLListObject::bytesUsed() const {
    // During construction the fields may not be ready, so 0 is returned and the constructor
    // reports the size later.
    if (!m_constructed) {
        m_sizeQueryPending = true;
        return 0;
    }
    size_t size = ScriptObject::bytesUsed() + gcSizeOf(m_items.storage());
    MemoryObserver* o = gc()->getMemoryObserver();
    // The trees are added for one kind of observer; otherwise the size covers this object and its
    // item storage.
    if (!o || o->kind() != 1) return size;
    std::vector<XMLNodeRecord*> roots;
    for (uint32_t i = 0, n = length(); i < n; i++) {
        const Atom a = m_items.get(i);
        // The qualified call counts the wrapper as a plain object, because the nodes are added
        // through their trees below.
        if (XMLObject* wrapper = isBareNode(a) ? nullptr : XMLObject::fromAtom(a))
            size += wrapper->ScriptObject::bytesUsed();
        // Items often share a tree. Its root is counted the first time it turns up, so three items
        // of one document add that document once.
        XMLNodeRecord* root = nodeAt(i)->topmost();
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
        roots.push_back(root);
        size += root->bytesUsed();
    }
    return size;
}

const ScriptObject* XMLListObject::visitOwnedBlocks(OwnedBlockVisitor& visitor) const {
    // The same guard as in bytesUsed: before construction ends, m_items is not touched.
    if (!m_constructed) {
        m_sizeQueryPending = true;
        return this;
    }
    visitor.block(this, m_items.storage());
    return ScriptObject::visitOwnedBlocks(visitor);
}

// ---- reads

Atom XMLListObject::getUintProperty(uint32_t i) const { return i < length() ? itemAt(i)->toAtom() : undefinedAtom; }
bool XMLListObject::hasUintProperty(uint32_t i) const { return i < length(); }
// Enumeration indices are one above item indices, with 0 as both start and end: a list of 2 gives
// 0, 1, 2, 0, and nextName(1) is "0". The unsigned cast sends negative indices to 0 as well.
int32_t XMLListObject::nextNameIndex(int32_t index) { return uint32_t(index) < length() ? index + 1 : 0; }
Atom XMLListObject::nextName(int32_t index) {
    return index > 0 && uint32_t(index) <= length() ? core()->internUint32(uint32_t(index - 1))->toAtom()
                                                    : nullStringAtom;
}
Atom XMLListObject::nextValue(int32_t index) {
    return index > 0 && uint32_t(index) <= length() ? itemAt(uint32_t(index - 1))->toAtom() : undefinedAtom;
}

Atom XMLListObject::getMultinameProperty(const Multiname* name) const {
    uint32_t index = 0;
    if (XMLObject::isIndexName(name, &index)) return getUintProperty(index);
    // Aimed at this list under the name asked for. If nothing matches, that target stays, and a
    // later write can create the property through resolveValue.
    XMLListObject* out = create(toplevel(), toAtom(), name);
    for (uint32_t i = 0, n = length(); i < n; i++) {
        if (nodeAt(i)->getKind() != XMLNodeRecord::kElement) continue;
        const Atom got = itemAt(i)->getMultinameProperty(name);
        XMLListObject* list = fromAtom(got);
        // append takes over the target of the list it is given, so empty results are left out to
        // keep them from replacing the target.
        if (list && list->length() > 0) out->append(got);
    }
    return out->toAtom();
}

bool XMLListObject::hasMultinameProperty(const Multiname* name) const {
    uint32_t index = 0;
    if (XMLObject::isIndexName(name, &index)) return index < length();
    for (uint32_t i = 0, n = length(); i < n; i++)
        if (nodeAt(i)->getKind() == XMLNodeRecord::kElement && itemAt(i)->hasMultinameProperty(name)) return true;
    return false;
}

Atom XMLListObject::getDescendants(const Multiname* name) const {
    // Starts without a target: an empty result has no place to create anything in, and
    // resolveValue gives null for it.
    XMLListObject* out = create(toplevel(), nullObjectAtom, nullptr);
    for (uint32_t i = 0, n = length(); i < n; i++) {
        if (nodeAt(i)->getKind() != XMLNodeRecord::kElement) continue;
        const Atom got = itemAt(i)->getDescendants(name);
        XMLListObject* list = fromAtom(got);
        if (list && list->length() > 0) out->append(got);
    }
    return out->toAtom();
}

Atom XMLListObject::callProperty(const Multiname* name, int32_t argc, Atom* argv) {
    Atom result = 0;
    // Built-in methods win over child elements of the same name.
    if (XMLObject::callMethod(this, name, argc, argv, &result)) return result;
    const Atom property = getMultinameProperty(name);
    XMLListObject* list = fromAtom(property);
    // A one-item list acts as its item: if the list has no such property, the call is handed on.
    if (list && list->length() == 0 && length() == 1) return itemAt(0)->callProperty(name, argc, argv);
    if (!isObjectAtom(property) || list) toplevel()->throwTypeErrorName(ErrorId::kNotAFunction, "value");
    // The list is the receiver and goes into argv[0], so argv needs that slot even when argc is 0.
    argv[0] = toAtom();
    return static_cast<ScriptObject*>(atomPtr(property))->call(argc, argv);
}

// ---- names given as values

Atom XMLListObject::getAtomProperty(Atom name) const {
    // The four methods that take a name as a value convert it with xmlName and go on to the
    // Multiname versions, where isIndexName sorts out item indices.
    const Multiname m = XMLObject::xmlName(toplevel(), name);
    return getMultinameProperty(&m);
}
void XMLListObject::setAtomProperty(Atom name, Atom value) {
    const Multiname m = XMLObject::xmlName(toplevel(), name);
    setMultinameProperty(&m, value);
}
bool XMLListObject::deleteAtomProperty(Atom name) {
    const Multiname m = XMLObject::xmlName(toplevel(), name);
    return deleteMultinameProperty(&m);
}
bool XMLListObject::hasAtomProperty(Atom name) const {
    const Multiname m = XMLObject::xmlName(toplevel(), name);
    return hasMultinameProperty(&m);
}

// ---- writes

void XMLListObject::setMultinameProperty(const Multiname* name, Atom value) {
    uint32_t index = 0;
    if (XMLObject::isIndexName(name, &index)) {
        setUintProperty(index, value);
        return;
    }
    if (length() > 1) toplevel()->throwTypeError(ErrorId::kXmlListAssignment);
    // An empty list is first resolved and filled with the result. In x.a.b = v on an x without a,
    // the list x.a creates a, takes it as its item, and b is then set on that item. If nothing can
    // be resolved, the write is dropped without an error.
    if (length() == 0) {
        const Atom r = resolveValue();
        if (isNullOrUndefined(r)) return;
        XMLListObject* list = fromAtom(r);
        if (list && list->length() != 1) return;
        if (!list && !XMLObject::fromAtom(r)) return;
        append(r);
        if (length() == 0) return;
    }
    itemAt(0)->setMultinameProperty(name, value);
}

void XMLListObject::setUintProperty(uint32_t i, Atom value) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    GC* g = gc();
    // Works in two stages: an index past the end first adds a placeholder item, and then the value
    // is assigned to the item as for an existing index.
    fixTargetInfo();
    Atom r = nullObjectAtom;
    // r is the XML value that receives new nodes. A list as target is resolved, which may create
    // it; null means this list has no target and its new items get no parent.
    if (!isNull(m_targetObject)) {
        if (XMLObject::fromAtom(m_targetObject)) r = m_targetObject;
        else if (XMLListObject* targetList = fromAtom(m_targetObject)) r = targetList->resolveValue();
        else return;
        if (isNullOrUndefined(r)) return;
    }
    const int32_t textLike = XMLNodeRecord::kText | XMLNodeRecord::kAttribute;
    // However far past the end the index lies, one item is added: list[10] = v on a list of 2
    // fills index 2.
    if (i >= length()) {
        XMLElementRecord* re = nullptr;
        if (!isNull(r)) {
            XMLListObject* rl = fromAtom(r);
            XMLNodeRecord* rn = nullptr;
            if (rl) {
                // A new child needs one definite parent, so a target list with several items or
                // none ends the write.
                if (rl->length() != 1) return;
                rn = rl->nodeAt(0);
            } else if (XMLObject* rx = XMLObject::fromAtom(r)) {
                rn = rx->node();
            }
            if (!rn || rn->getKind() != XMLNodeRecord::kElement) return;
            re = static_cast<XMLElementRecord*>(rn);
        }
        XMLNodeRecord* y;
        if (m_hasTargetProperty && m_targetProperty.isAttr()) {
            if (!re) return;
            XMLObject* owner = XMLObject::create(t, re);
            Multiname name;
            name.setMultiname(m_targetProperty);
            // An attribute that exists is not added twice, and a nameless one cannot be made.
            if (!name.name || owner->hasMultinameProperty(&name)) return;
            y = XMLAttributeRecord::create(g, re, c->emptyString());
            y->assignNameFrom(c, &name);
            re->addAttribute(y);
            owner->notifyNonChild(xmlConstant(c, "attributeAdded"), name.name->toAtom(), undefinedAtom);
        } else {
            XMLObject* vx = XMLObject::fromAtom(value);
            // The placeholder is a text node if there is no name to give an element or if the
            // value is itself text or an attribute; otherwise it is an element named after the
            // target property.
            const bool text =
                !m_hasTargetProperty || !m_targetProperty.name || (vx && (vx->node()->getKind() & textLike));
            if (text) {
                y = XMLTextRecord::create(g, nullptr, c->emptyString());
            } else {
                y = XMLElementRecord::create(g, nullptr);
                y->assignNameFrom(c, &m_targetProperty);
            }
            if (re) {
                // After the target's child that is this list's last item; else at its end.
                uint32_t at = re->numChildren();
                if (XMLNodeRecord* last = length() ? nodeAt(length() - 1) : nullptr) {
                    for (uint32_t k = 0, n = re->numChildren(); k < n; k++)
                        if (re->getChildAt(k) == last) at = k + 1;
                }
                // The placeholder enters the tree before the value is assigned, so the second
                // stage finds its parent and index in the usual way.
                re->insertChildren(c, t, at, XMLChildValue::ofNode(y));
            }
            if (y->getKind() == XMLNodeRecord::kElement) {
                Multiname name;
                // A value with a name of its own passes it on. A list passes on its target
                // property instead, when it has one.
                if (vx && vx->node()->qualifiedName(name, c->findPublicNamespace())) {
                    y->assignNameFrom(c, &name);
                } else if (XMLListObject* vl = fromAtom(value)) {
                    if (const Multiname* p = vl->targetProperty()) y->assignNameFrom(c, p);
                }
            }
        }
        appendNode(y);
        i = length() - 1;
    }

    XMLObject* vx = XMLObject::fromAtom(value);
    XMLListObject* vl = fromAtom(value);
    // From here on vx and vl stand for real markup alone. Everything else, including text,
    // attributes and a list holding just one of these, continues as a string.
    if ((!vx && !vl) || (vx && (vx->node()->getKind() & textLike)) ||
        (vl && vl->length() == 1 && (vl->nodeAt(0)->getKind() & textLike))) {
        value = c->string(value)->toAtom();
        vx = nullptr;
        vl = nullptr;
    }
    XMLNodeRecord* item = nodeAt(i);
    XMLElementRecord* parent = item->parent();
    Namespace* pub = c->findPublicNamespace();

    if (item->getKind() == XMLNodeRecord::kAttribute) {
        if (!parent) {
            item->setValue(c->string(value));
            return;
        }
        XMLObject* owner = XMLObject::create(t, parent);
        Multiname name;
        item->qualifiedName(name, pub);
        // The owner writes the attribute by name. The node is then looked up again, since the
        // entry must show the one the owner holds afterwards.
        owner->setMultinameProperty(&name, value);
        XMLListObject* now = fromAtom(owner->getMultinameProperty(&name));
        if (now && now->length() > 0) storeNode(i, now->nodeAt(0));
        return;
    }

    if (vl) {
        // A shallow copy: the list's own nodes go in.
        const uint32_t n = vl->length();
        // The nodes are gathered before the tree or m_items changes, which also covers a list
        // assigned to one of its own items. The holder keeps them reachable meanwhile.
        XMLNodeListHolder* nodes = XMLNodeListHolder::create(g, n);
        for (uint32_t k = 0; k < n; k++) nodes->list.add(vl->nodeAt(k));
        if (parent) {
            const int32_t index = item->childIndex();
            XMLObject* owner = XMLObject::create(t, parent);
            owner->replaceChild(
                parent, uint32_t(index < 0 ? int32_t(parent->numChildren()) : index),
                XMLChildValue::ofNodes(reinterpret_cast<XMLNodeRecord* const*>(nodes->list.storage()->entries()), n));
        }
        // One entry becomes n: items a, b, c with x, y put at 1 give a, x, y, c, and an empty list
        // just removes b.
        m_items.removeAt(i);
        for (uint32_t k = 0; k < n; k++) insertNode(i + k, nodes->list.get(k));
        if (parent) {
            XMLObject* owner = XMLObject::create(t, parent);
            for (uint32_t k = 0; k < n; k++) {
                XMLNodeRecord* added = nodes->list.get(k);
                // A handler called for an earlier node may have moved this one elsewhere; then
                // there is nothing to announce.
                if (added->parent() != parent) continue;
                // The item was replaced by itself, which is no change.
                if (k == 0 && added == item) continue;
                owner->notifyChild(xmlConstant(c, k == 0 ? "nodeChanged" : "nodeAdded"),
                                   XMLObject::create(t, added)->toAtom(), k == 0 ? item : nullptr);
            }
        }
        return;
    }

    if (vx || (item->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA | XMLNodeRecord::kComment |
                               XMLNodeRecord::kProcessingInstruction))) {
        Atom now = value;
        if (parent) {
            const int32_t index = item->childIndex();
            // An item not found among its parent's children counts as past the end, so the value
            // is added there.
            const uint32_t at = uint32_t(index < 0 ? int32_t(parent->numChildren()) : index);
            XMLObject* owner = XMLObject::create(t, parent);
            XMLChildValue put =
                vx ? XMLChildValue::ofNode(vx->node()) : XMLChildValue::ofText(c->string(value));
            owner->replaceChild(parent, at, put);
            // The child is read back from the parent, because a string or attribute goes in as a
            // new text node. The minimum keeps the index in range when the value went in at the
            // end.
            now = XMLObject::create(t, parent->getChildAt(std::min(at, parent->numChildren() - 1)))->toAtom();
            owner->notifyChild(xmlConstant(c, "nodeAdded"), now, nullptr);
        } else if (!vx) {
            // Without a parent the string is parsed, so text holding a single element gives that
            // element as the new item.
            now = XMLClass::of(t)->ToXML(c->string(value)->toAtom())->toAtom();
        }
        const uintptr_t v = now;
        m_items.splice(i, 1, 1, &v);
        return;
    }

    // What remains is a string given to an element: the element stays in the list and the string
    // is set on it under an empty name.
    Multiname any;
    itemAt(i)->setMultinameProperty(&any, value);
}

bool XMLListObject::delUintProperty(uint32_t i) {
    // Deleting an index past the end succeeds without doing anything.
    if (i >= length()) return true;
    XMLNodeRecord* node = nodeAt(i);
    if (XMLElementRecord* parent = node->parent()) {
        Toplevel* t = toplevel();
        XMLObject* owner = XMLObject::create(t, parent);
        // An attribute is not among its parent's children, so the owner removes it by name. Other
        // nodes are taken out by child index, and handlers hear of elements alone. A node without
        // a parent just leaves the list.
        if (node->getKind() == XMLNodeRecord::kAttribute) {
            Multiname name;
            node->qualifiedName(name, core()->findPublicNamespace());
            owner->deleteMultinameProperty(&name);
        } else {
            const int32_t index = node->childIndex();
            if (index >= 0) {
                parent->removeChildDetached(uint32_t(index));
                if (node->getKind() == XMLNodeRecord::kElement)
                    owner->notifyChild(xmlConstant(core(), "nodeRemoved"), XMLObject::create(t, node)->toAtom(),
                                       nullptr);
            }
        }
    }
    // The notification may have changed the list.
    const int32_t now = i < length() && nodeAt(i) == node ? int32_t(i) : -1;
    if (now >= 0) m_items.removeAt(uint32_t(now));
    return true;
}

bool XMLListObject::deleteMultinameProperty(const Multiname* name) {
    uint32_t index = 0;
    if (XMLObject::isIndexName(name, &index)) return delUintProperty(index);
    // The length is read again on each pass, because deleting can call handlers that change this
    // list.
    for (uint32_t i = 0; i < length(); i++)
        if (nodeAt(i)->getKind() == XMLNodeRecord::kElement) itemAt(i)->deleteMultinameProperty(name);
    return true;
}

}  // namespace corvex
