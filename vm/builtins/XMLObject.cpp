/*
 * Implements the script-facing XML value, a thin wrapper over a shared node that adds parsing from
 * text, property access by name, method calls and change notifications. A wrapper keeps no tree
 * state of its own, so a new one can be made whenever a node has to be shown to script. Reads
 * select nodes into a list through childMatches and attributeMatches. Writes and deletes use the
 * same tests, change the tree first, and then tell the functions found by climbing from the node
 * through its parents.
 */
#include "vm/builtins/XMLObject.h"

#include <new>
#include <utility>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLConstant.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLNamespaces.h"
#include "vm/builtins/XMLSerializer.h"
#include "vm/builtins/XMLTokenizer.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CountedRef.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Sampler.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

bool isAnyName(const Multiname* name) { return name->name == nullptr; }

Atom nameAtom(AvmCore* core, const XMLNodeRecord* n) {
    return n->localName() ? n->localName()->toAtom() : core->emptyString()->toAtom();
}

Atom stringAtom(AvmCore* core, String* s) { return (s ? s : core->emptyString())->toAtom(); }

// A script value as insertChildren and replaceChildAt take it. The nodes of a list are
// gathered into keep, a collected list the caller holds while the value is in use.
XMLChildValue childValueOf(AvmCore* core, Atom value, XMLNodeListHolder*& keep) {
    // XML values go in by node, not by copy; a caller that wants a copy makes it beforehand, as
    // putChild does. For a list the result points straight into the storage of keep, so keep must
    // outlive the result and must not grow while it is in use.
    if (XMLObject* x = XMLObject::fromAtom(value)) return XMLChildValue::ofNode(x->node());
    if (XMLListObject* l = XMLListObject::fromAtom(value)) {
        const uint32_t n = l->length();
        keep = XMLNodeListHolder::create(core->getGC(), n);
        for (uint32_t i = 0; i < n; i++) keep->list.add(l->nodeAt(i));
        return XMLChildValue::ofNodes(reinterpret_cast<XMLNodeRecord* const*>(keep->list.storage()->entries()), n);
    }
    return XMLChildValue::ofText(core->string(value));
}

// Whether an end tag's text closes element when it is not the text of its start tag.
// Since version 2 only the bare local name of an element in the default namespace does
// (its start tag may have named it with a prefix bound to that namespace); before, any
// end tag did unless it named another element of the default namespace.
bool endTagCloses(AvmCore* core, XMLElementRecord* element, String* endName, Namespace* defaultNamespace) {
    String* local = element->localName() ? element->localName() : core->emptyString();
    const bool namesDiffer = !endName->equals(local);
    Namespace* own = element->nameNamespace();
    String* ownURI = own ? own->getURI() : core->emptyString();
    // The "xml" prefix needs no declaration, and its element keeps no prefix to print: its
    // start tag named it "xml:" and the local name, so that is its end tag too.
    String* xmlPrefix = core->constantString(AvmCore::kXMLString);
    const int32_t colon = xmlPrefix->length();
    if (String_equals(ownURI, core->constantString(AvmCore::kXMLNamespaceURIString)) &&
        endName->length() == colon + 1 + local->length() && endName->charAt(colon) == ':' &&
        endName->substring(core, 0, colon)->equals(xmlPrefix) &&
        endName->substring(core, colon + 1, endName->length())->equals(local))
        return true;
    // With no default namespace the URI is empty, which then equals that of an element in no
    // namespace. Under the version 2 rule, an element opened as p:a may be closed by a when p is
    // bound to the default namespace, but not by b.
    String* defaultURI = defaultNamespace ? defaultNamespace->getURI() : core->emptyString();
    const bool defaultNamespaceOwn = String_equals(ownURI, defaultURI);
    if (xmlVersion2Fixes(core)) return !namesDiffer && defaultNamespaceOwn;
    return !(namesDiffer && defaultNamespaceOwn);
}

// The text of an element's start tag: prefix and colon when its namespace has a prefix.
String* startTagText(AvmCore* core, XMLElementRecord* element) {
    // Built from the element's resolved namespace, not from the source text: with prefix p and
    // local name a it gives p:a.
    String* local = element->localName() ? element->localName() : core->emptyString();
    Namespace* ns = element->nameNamespace();
    String* prefix = ns ? prefixOf(ns) : nullptr;
    if (!prefix || prefix->length() == 0) return local;
    return String::concat(core, String::concat(core, prefix, core->internStringLatin1(":", 1)), local);
}

// A processing instruction's content: target, then after the run of whitespace that
// follows the first space, its value.
void splitInstruction(AvmCore* core, String* content, String*& target, String*& value) {
    // For a target t, two spaces and then x y, space is 1 and start moves to 3, giving target t
    // and value x y. When nothing but whitespace follows, start reaches the end and the value is
    // empty; without a space the whole content is the target.
    const int32_t space = content->indexOfCharCode(' ', 0, content->length());
    if (space < 0) {
        target = content;
        value = core->emptyString();
        return;
    }
    int32_t start = space;
    while (start < content->length() && XMLTokenizer::isWhitespace(content->charAt(start))) start++;
    target = content->substring(core, 0, space);
    value = content->substring(core, start, content->length());
}

}  // namespace

// ---- construction

XMLObject::XMLObject(XMLClass* cls, XMLNodeRecord* node) : ScriptObject(cls->ivtable(), cls->prototypePtr()) {
    AvmCore* c = core();
    // The profiler attributes what happens here to "XML".
    CallStackEntry frame(c, c->sampler ? c->sampler->lookupPseudoFrameName("XML") : nullptr);
    setNode(node);
    // Kept per wrapper because bare names carry no namespace: name matching, copying and printing
    // hand this one on as theirs.
    GC::writeBarrierRC(&m_publicNamespace, core()->findPublicNamespace());
}

XMLObject::~XMLObject() {
    releaseCounted(m_publicNamespace);
    m_publicNamespace = nullptr;
    m_node = nullptr;
}

bool XMLObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_node);
        gc->markItem(m_publicNamespace);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

XMLObject* XMLObject::create(XMLClass* cls, XMLNodeRecord* node) {
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(XMLObject))) XMLObject(cls, node);
}

XMLObject* XMLObject::create(Toplevel* toplevel, XMLNodeRecord* node) { return create(XMLClass::of(toplevel), node); }

XMLObject* XMLObject::fromAtom(Atom a) {
    if (!isObjectAtom(a)) return nullptr;
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(a));
    return o->traits()->builtinType == BUILTIN_xml ? static_cast<XMLObject*>(o) : nullptr;
}

void XMLObject::setNode(XMLNodeRecord* node) { GC::writeBarrier(gc(), this, &m_node, node); }

// Keeps the innermost open element in current and the outcome in root: a start tag descends, an
// end tag climbs back to the parent. With a default namespace the parse begins inside an
// artificial element that declares it, and the returned value stands on this element, with the
// parsed nodes as its children, so a caller has to take the content out of it. Without one, the
// first node becomes the root and another beside it throws.
XMLObject* XMLObject::createFromText(XMLClass* cls, String* text, Namespace* defaultNamespace) {
    AvmCore* core = cls->core();
    Toplevel* toplevel = cls->toplevel();
    GC* gc = core->getGC();
    Namespace* pub = core->findPublicNamespace();
    // Nothing here has a destructor to run: the errors below leave by a long jump.
    XMLTokenizer tokenizer(core, text ? text : core->emptyString());
    tokenizer.setIgnoreWhitespace(cls->get_ignoreWhitespace());
    tokenizer.setTrimText(true);

    XMLElementRecord* wrapper = nullptr;
    XMLNodeRecord* root = nullptr;
    XMLElementRecord* current = nullptr;
    if (defaultNamespace) {
        wrapper = XMLElementRecord::create(gc, nullptr);
        // Not interned: an interned namespace of that URI may come without the empty
        // prefix, and unprefixed names would then find no binding.
        Namespace* ns = core->newNamespace(core->emptyString()->toAtom(), stringAtom(core, defaultNamespace->getURI()),
                                           Namespace::NS_Public);
        wrapper->addInScopeNamespace(core, ns, pub);
        wrapper->assignName(core, core->internConstantStringLatin1("parent"), ns);
        root = current = wrapper;
    }
    // A node after the root element has closed has nowhere to go.
    auto place = [&](XMLNodeRecord* node) {
        if (!root) root = node;
        else if (current) current->appendChild(node);
        else toplevel->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
    };
    XMLToken token;
    for (;;) {
        const int32_t result = tokenizer.nextToken(token);
        if (result != XMLTokenizer::kToken) {
            if (const int32_t id = XMLTokenizer::errorId(result)) toplevel->throwTypeError(id);
            break;
        }
        switch (token.kind) {
            case XMLToken::kTag: {
                if (token.text->charAt(0) == '/') {
                    // An end tag needs an open element that came from the text itself; the wrapper
                    // must not be closed by it.
                    if (!current || current == wrapper) toplevel->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
                    String* endName = token.text->substring(core, 1, token.text->length());
                    String* startText = startTagText(core, current);
                    if (!endName->equals(startText) && !endTagCloses(core, current, endName, defaultNamespace))
                        toplevel->throwTypeError2(ErrorId::kXmlEndTagMismatch, startText, startText);
                    current = current->parent();
                    break;
                }
                XMLElementRecord* e = XMLElementRecord::create(gc, nullptr);
                // The element is attached before its tag is handled, since resolvePrefix climbs
                // the parent links: inside an element that declares p, the child p:a finds the
                // binding there. An element written as empty doesn't become current, because no
                // end tag follows it.
                place(e);
                if (!token.emptyElement) current = e;
                const uint32_t entries = token.attributeEntries();
                XMLStartTag tag{token.text,
                                entries ? reinterpret_cast<String* const*>(token.attributes->list.storage()->entries())
                                        : nullptr,
                                entries};
                XMLElementRecord::buildFromTag(e, core, toplevel, tag, pub);
                String* name = token.text;
                // Comes after buildFromTag because the lookup starts with the declarations on e
                // itself. The call cuts name down to the local part. A null result means no prefix
                // and no default namespace, and the public one then leaves a bare name.
                Namespace* ns = e->resolvePrefix(core, toplevel, name, false);
                e->assignName(core, name, ns ? ns : pub);
                break;
            }
            case XMLToken::kText: {
                // Texts of up to 31 characters are interned, so that repeated short ones share a
                // string; a text of 32 is stored as it came.
                String* s = token.text->length() <= 31 ? core->internString(token.text) : token.text;
                place(XMLTextRecord::create(gc, nullptr, s));
                break;
            }
            case XMLToken::kCDATA: place(XMLCDataRecord::create(gc, nullptr, token.text)); break;
            case XMLToken::kProcessingInstruction: {
                if (cls->get_ignoreProcessingInstructions()) break;
                String* target = nullptr;
                String* value = nullptr;
                splitInstruction(core, token.text, target, value);
                XMLProcessingInstructionRecord* pi = XMLProcessingInstructionRecord::create(gc, nullptr, value);
                pi->assignName(core, target, pub);
                place(pi);
                break;
            }
            case XMLToken::kComment:
                if (!cls->get_ignoreComments()) place(XMLCommentRecord::create(gc, nullptr, token.text));
                break;
            default: break;  // declarations and document types are dropped
        }
    }
    if (current && current != root) {
        String* name = startTagText(core, current);
        toplevel->throwTypeError2(ErrorId::kXmlEndTagMismatch, name, name);
    }
    // Empty text makes an empty text node, as an XML value of nothing is.
    if (!root) root = XMLTextRecord::create(gc, nullptr, core->emptyString());
    return create(cls, root);
}

// ---- copies and text

XMLObject* XMLObject::deepCopyObject() const {
    // The skip settings are read from the class now, so they shape this copy and not the tree it
    // is made from. The copy has no parent, and notification functions don't come along.
    Toplevel* t = toplevel();
    XMLNodeRecord* copy =
        XMLNodeRecord::deepCopy(m_node, core(), t, m_publicNamespace, XMLClass::of(t)->skippedChildKinds());
    return create(t, copy);
}

String* XMLObject::toXMLString() const {
    return XMLSerializer::toXMLString(core(), XMLClass::of(toplevel()), m_node, m_publicNamespace);
}

// A text or attribute gives its value, an element without element children the joined text of its
// direct children, and the rest gives markup. So an element holding x, a comment and y gives xy,
// and an empty element gives the empty string, while a comment node itself is printed as XML,
// since hasSimpleContent refuses it.
String* XMLObject::toString() {
    AvmCore* c = core();
    const int32_t kind = m_node->getKind();
    if (kind & (XMLNodeRecord::kAttribute | XMLNodeRecord::kText | XMLNodeRecord::kCDATA))
        return m_node->getValue() ? m_node->getValue() : c->emptyString();
    if (!m_node->hasSimpleContent()) return toXMLString();
    String* out = c->emptyString();
    for (uint32_t i = 0, n = m_node->numChildren(); i < n; i++) {
        XMLNodeRecord* child = m_node->getChildAt(i);
        if (child && (child->getKind() & (XMLNodeRecord::kText | XMLNodeRecord::kCDATA)) && child->getValue())
            out = String::concat(c, out, child->getValue());
    }
    return out;
}

String* XMLObject::debugDescription() const {
    AvmCore* c = core();
    StringBuilder form(gc());
    TextWriter writer(c);
    writer.setSink(&form);
    print(writer);
    writer.write(" ");
    String* out = String::concat(c, form.toString(c), m_node->nodeKindName(c));
    out = String::concat(c, out, c->internStringLatin1(" ", 1));
    return String::concat(
        c, out, XMLSerializer::toXMLString(c, XMLClass::of(toplevel()), m_node, m_publicNamespace, false));
}

size_t XMLObject::bytesUsed() const {
    size_t size = ScriptObject::bytesUsed();
    MemoryObserver* o = gc()->getMemoryObserver();
    // The tree is counted from its top, not just from this node down, so two wrappers on one tree
    // each report all of it.
    if (o && o->kind() == MemoryObserver::kSamplerKind) size += m_node->topmost()->bytesUsed();
    return size;
}

// ---- notifications

bool XMLObject::notificationsActive() const {
    // Asked before wrappers are created for a notification, so that a change in a tree without
    // listeners costs no more than this climb.
    for (XMLNodeRecord* n = m_node; n; n = n->parent())
        if (n->getNotification()) return true;
    return false;
}

void XMLObject::dispatch(Toplevel* toplevel, XMLNodeRecord* node, String* type, Atom target, Atom value,
                         Atom detail) {
    const Atom receiver = globalReceiver(toplevel);
    // Listeners run from the node outwards, each with a wrapper of its own node as current target.
    // The parent is read after the function returns, so a listener that detaches n ends the walk
    // there.
    for (XMLNodeRecord* n = node; n; n = n->parent()) {
        ScriptObject* f = n->getNotification();
        if (!f) continue;
        XMLObject* currentTarget = create(toplevel, n);
        // The count passed to call is 5 although there are six slots, because slot 0 is the
        // receiver and not an argument.
        Atom argv[6] = {receiver, currentTarget->toAtom(), type->toAtom(), target, value, detail};
        // A throw leaves here for the caller of the change: the functions further up
        // hear nothing of it.
        f->call(5, argv);
    }
}

void XMLObject::notifyNonChild(String* type, Atom value, Atom detail) {
    // The target is this wrapper's own node. For attribute changes value is the attribute's name
    // and detail a text: the new one when it is added, the former one when it is changed or
    // removed.
    if (!notificationsActive()) return;
    Toplevel* t = toplevel();
    dispatch(t, m_node, type, create(t, m_node)->toAtom(), value, detail);
}

void XMLObject::notifyChild(String* type, Atom value, XMLNodeRecord* detail) {
    if (!notificationsActive()) return;
    if (!XMLObject::fromAtom(value) && !XMLListObject::fromAtom(value)) return;
    Toplevel* t = toplevel();
    const Atom detailAtom = detail ? create(t, detail)->toAtom() : undefinedAtom;
    dispatch(t, m_node, type, create(t, m_node)->toAtom(), value, detailAtom);
}

XMLNodeRecord* XMLObject::replaceChild(XMLElementRecord* element, uint32_t index, const XMLChildValue& value) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    XMLNodeRecord* prev = element->replaceChildAt(c, t, index, value);
    const bool text =
        value.form == XMLChildValue::kText || (value.form == XMLChildValue::kNode && value.node->getKind() == XMLNodeRecord::kAttribute);
    // Text changes are announced here and other changes by the caller, who uses the returned
    // former node to tell a change from an addition. An attribute node is treated as text.
    if (!text) return prev;
    const uint32_t count = element->numChildren();
    XMLNodeRecord* node = element->getChildAt(index < count ? index : count - 1);
    bool active = false;
    for (XMLNodeRecord* n = element; n && !active; n = n->parent()) active = n->getNotification() != nullptr;
    if (active && node) {
        const Atom detail = prev && prev->getValue() ? prev->getValue()->toAtom() : undefinedAtom;
        dispatch(t, node, xmlConstant(c, "textSet"), create(t, node)->toAtom(), stringAtom(c, node->getValue()), detail);
    }
    return prev;
}

// ---- names

bool XMLObject::isIndexName(const Multiname* name, uint32_t* index) {
    // The string 0 as a plain name reads position 0, while an attribute name, the any-name and
    // names flagged RTNAME or RTNS are turned away before the string is parsed.
    if (name->isAttr() || !name->name || (name->flags & (Multiname::RTNAME | Multiname::RTNS))) return false;
    return name->name->parseIndex(*index);
}

bool XMLObject::childMatches(const Multiname* name, const XMLNodeRecord* child) const {
    if (!child) return false;
    // Texts, comments and processing instructions answer to the any-name alone, even where they
    // have a name: the target of an instruction is not compared. The same goes for an element
    // without a name.
    if (child->getKind() != XMLNodeRecord::kElement) return isAnyName(name);
    Multiname qn;
    return child->qualifiedName(qn, m_publicNamespace) ? name->matches(&qn) : isAnyName(name);
}

bool XMLObject::attributeMatches(const Multiname* name, const XMLNodeRecord* attribute) const {
    Multiname qn;
    // An attribute without a name matches nothing, not even the any-name, unlike a child.
    return attribute && attribute->qualifiedName(qn, m_publicNamespace) && name->matches(&qn);
}

// ---- reads

Atom XMLObject::getUintProperty(uint32_t i) const { return i == 0 ? toAtom() : undefinedAtom; }
bool XMLObject::hasUintProperty(uint32_t i) const { return i == 0; }
bool XMLObject::delUintProperty(uint32_t) { return true; }
void XMLObject::setUintProperty(uint32_t, Atom) { toplevel()->throwTypeError(ErrorId::kXmlIndexedAssignment); }

Atom XMLObject::getMultinameProperty(const Multiname* name) const {
    uint32_t index = 0;
    if (isIndexName(name, &index)) return getUintProperty(index);
    Toplevel* t = toplevel();
    const bool attribute = name->isAttr();
    const uint32_t count = attribute ? m_node->numAttributes() : m_node->numChildren();
    // A name yields a list even when nothing or just one node matches, so callers such as
    // callProperty test its length to learn whether anything was found.
    XMLListObject* list = XMLListObject::create(t, toAtom(), name, count);
    for (uint32_t i = 0; i < count; i++) {
        XMLNodeRecord* n = attribute ? m_node->getAttributeAt(i) : m_node->getChildAt(i);
        if (attribute ? attributeMatches(name, n) : childMatches(name, n)) list->addItemNode(n);
    }
    return list->toAtom();
}

bool XMLObject::hasMultinameProperty(const Multiname* name) const {
    uint32_t index = 0;
    if (isIndexName(name, &index)) return index == 0;
    if (name->isAttr()) {
        for (uint32_t i = 0, n = m_node->numAttributes(); i < n; i++)
            if (attributeMatches(name, m_node->getAttributeAt(i))) return true;
        return false;
    }
    for (uint32_t i = 0, n = m_node->numChildren(); i < n; i++)
        if (childMatches(name, m_node->getChildAt(i))) return true;
    return false;
}

Atom XMLObject::getDescendants(const Multiname* name) const {
    XMLListObject* list = XMLListObject::create(toplevel(), nullObjectAtom, nullptr);
    if (m_node->getKind() != XMLNodeRecord::kElement) return list->toAtom();
    const bool attribute = name->isAttr();
    auto enter = [&](XMLNodeRecord* e) {
        if (!attribute) return;
        for (uint32_t i = 0, n = e->numAttributes(); i < n; i++)
            if (attributeMatches(name, e->getAttributeAt(i))) list->addItemNode(e->getAttributeAt(i));
    };
    // Document order, each node before the nodes inside it; the path is kept off the
    // machine stack so that trees of any depth can be walked.
    std::vector<std::pair<XMLNodeRecord*, uint32_t>> path;
    // The starting node's attributes are searched, but the node itself is not offered as a result,
    // because childMatches is applied to children alone.
    enter(m_node);
    path.emplace_back(m_node, 0);
    while (!path.empty()) {
        // These are references into the vector. next must be advanced before emplace_back, which
        // may move the storage; after that call neither name may be used. For a root holding a and
        // c, with b inside a, the any-name gives a, b, c.
        auto& [element, next] = path.back();
        if (next >= element->numChildren()) {
            path.pop_back();
            continue;
        }
        XMLNodeRecord* child = element->getChildAt(next++);
        if (!child) continue;
        if (!attribute && childMatches(name, child)) list->addItemNode(child);
        if (child->getKind() == XMLNodeRecord::kElement) {
            enter(child);
            path.emplace_back(child, 0);
        }
    }
    return list->toAtom();
}

// Tried before child elements, so a call of name() reaches the method even when a child is called
// name. The traits come first, then, for public names, the prototype chain. A false answer leaves
// argv as it was, so callProperty can go on with it.
bool XMLObject::callMethod(ScriptObject* self, const Multiname* name, int32_t argc, Atom* argv, Atom* result) {
    Toplevel* t = self->toplevel();
    const Binding b = getBinding(t, self->traits(), name);
    if (b != BKIND_NONE) {
        argv[0] = self->toAtom();
        *result = callPropertyByBinding(t, self->toAtom(), name, argc, argv, self->vtable(), b);
        return true;
    }
    if (!name->isPublicName()) return false;
    bool found = false;
    const Atom f = findOnChain(self->getDelegate(), name->name->toAtom(), &found);
    if (!found || f == undefinedAtom) return false;
    if (!isObjectAtom(f)) t->throwTypeErrorName(ErrorId::kNotAFunction, "value");
    argv[0] = self->toAtom();
    *result = static_cast<ScriptObject*>(atomPtr(f))->call(argc, argv);
    return true;
}

Atom XMLObject::callProperty(const Multiname* name, int32_t argc, Atom* argv) {
    Toplevel* t = toplevel();
    Atom result = 0;
    if (callMethod(this, name, argc, argv, &result)) return result;
    const Atom property = getMultinameProperty(name);
    XMLListObject* list = XMLListObject::fromAtom(property);
    // An element with simple content can stand in for its text: calling toUpperCase on an element
    // that holds hi, and has no child of that name, runs on the string hi. The text becomes the
    // receiver in argv[0]; the String traits are tried first, then the prototype.
    if (list && list->length() == 0 && m_node->hasSimpleContent()) {
        // No such child: the String method of that name, on this value's text.
        const Atom text = toString()->toAtom();
        VTable* sv = toVTable(t, text);
        argv[0] = text;
        const Binding sb = getBinding(t, sv->traits, name);
        if (sb != BKIND_NONE) return callPropertyByBinding(t, text, name, argc, argv, sv, sb);
        bool found = false;
        const Atom f = name->isPublicName() ? findOnChain(t->toPrototype(text), name->name->toAtom(), &found)
                                            : undefinedAtom;
        if (!isObjectAtom(f)) t->throwTypeErrorName(ErrorId::kNotAFunction, "value");
        return static_cast<ScriptObject*>(atomPtr(f))->call(argc, argv);
    }
    if (!isObjectAtom(property) || list) t->throwTypeErrorName(ErrorId::kNotAFunction, "value");
    argv[0] = toAtom();
    return static_cast<ScriptObject*>(atomPtr(property))->call(argc, argv);
}

// ---- names given as values

Multiname XMLObject::xmlName(Toplevel* toplevel, Atom name) {
    Multiname m;
    toplevel->ToXMLName(name, m);
    return m;
}

Atom XMLObject::getAtomProperty(Atom name) const {
    const Multiname m = xmlName(toplevel(), name);
    return getMultinameProperty(&m);
}
void XMLObject::setAtomProperty(Atom name, Atom value) {
    const Multiname m = xmlName(toplevel(), name);
    setMultinameProperty(&m, value);
}
bool XMLObject::deleteAtomProperty(Atom name) {
    const Multiname m = xmlName(toplevel(), name);
    return deleteMultinameProperty(&m);
}
bool XMLObject::hasAtomProperty(Atom name) const {
    const Multiname m = xmlName(toplevel(), name);
    return hasMultinameProperty(&m);
}

// ---- enumeration: the value itself, under "0"

int32_t XMLObject::nextNameIndex(int32_t index) { return index == 0 ? 1 : 0; }
// Positions count from 1: nextNameIndex(0) gives 1 and nextNameIndex(1) gives 0, which ends the
// loop, so position 1 is the one that has a name and a value.
Atom XMLObject::nextName(int32_t index) {
    return index == 1 ? core()->internStringLatin1("0", 1)->toAtom() : nullStringAtom;
}
Atom XMLObject::nextValue(int32_t index) { return index == 1 ? toAtom() : undefinedAtom; }

// ---- writes

void XMLObject::setMultinameProperty(const Multiname* name, Atom value) {
    uint32_t index = 0;
    // An index throws whatever the node's kind, so this is tested before the kind; a named write
    // to a text, comment or attribute is silently ignored.
    if (isIndexName(name, &index)) toplevel()->throwTypeError(ErrorId::kXmlIndexedAssignment);
    if (m_node->getKind() != XMLNodeRecord::kElement) return;
    if (name->isAttr()) putAttribute(name, value);
    else putChild(name, value);
}

void XMLObject::putAttribute(const Multiname* name, Atom value) {
    AvmCore* c = core();
    XMLElementRecord* e = static_cast<XMLElementRecord*>(m_node);
    String* s;
    if (XMLListObject* l = XMLListObject::fromAtom(value)) {
        // The items of a list are joined by single spaces: 1 and 2 give the attribute text 1 2,
        // and an empty list gives the empty string.
        s = c->emptyString();
        for (uint32_t i = 0, n = l->length(); i < n; i++) {
            if (i) s = String::concat(c, s, c->internStringLatin1(" ", 1));
            s = String::concat(c, s, l->itemAt(i)->toString());
        }
    } else {
        s = c->string(value);
    }
    int32_t first = -1;
    for (uint32_t i = 0; i < e->numAttributes();) {
        XMLNodeRecord* a = e->getAttributeAt(i);
        if (!attributeMatches(name, a)) {
            i++;
            continue;
        }
        // The first match is kept for the new value and later ones are taken out. i stays put
        // after a removal, because the next attribute has moved into its place: with matches at 0,
        // 1 and 2, both removals happen at 1.
        if (first < 0) {
            first = int32_t(i++);
            continue;
        }
        a->setParent(nullptr);
        e->getAttributeList()->list.removeAt(i);
        notifyNonChild(xmlConstant(c, "attributeRemoved"), nameAtom(c, a), stringAtom(c, a->getValue()));
    }
    if (first < 0) {
        // No attribute can be made for the any-name.
        if (isAnyName(name)) return;
        // A name that offers several namespaces settles on none here, and assignName then stores a
        // bare public name.
        Namespace* ns = name->namespaceCount() == 1 ? name->getNamespace(0) : nullptr;
        XMLAttributeRecord* a = XMLAttributeRecord::create(gc(), e, s);
        a->assignName(c, name->name, ns);
        e->addAttribute(a);
        e->addInScopeNamespace(c, ns, m_publicNamespace);
        notifyNonChild(xmlConstant(c, "attributeAdded"), nameAtom(c, a), s->toAtom());
        return;
    }
    XMLNodeRecord* a = e->getAttributeAt(uint32_t(first));
    String* old = a->getValue();
    a->setValue(s);
    notifyNonChild(xmlConstant(c, "attributeChanged"), nameAtom(c, a), old ? old->toAtom() : undefinedAtom);
}

void XMLObject::clearChildrenNotifying(XMLElementRecord* element) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    const uint32_t count = element->numChildren();
    // Works in two passes so that listeners find the element already empty: the first detaches the
    // children and collects the elements, the second reports them. Texts, comments and
    // instructions go without a notification.
    XMLNodeListHolder* removed = XMLNodeListHolder::create(gc(), count);
    for (uint32_t i = 0; i < count; i++) {
        XMLNodeRecord* child = element->getChildAt(i);
        if (!child) continue;
        // Taken out for good: no parent link may point back at the element.
        child->setParent(nullptr);
        if (child->getKind() == XMLNodeRecord::kElement) removed->list.add(child);
    }
    element->clearChildren();
    XMLObject* owner = create(t, element);
    for (uint32_t i = 0, n = removed->list.length(); i < n; i++)
        owner->notifyChild(xmlConstant(c, "nodeRemoved"), create(t, removed->list.get(i))->toAtom(), nullptr);
}

void XMLObject::putChild(const Multiname* name, Atom value) {
    AvmCore* c = core();
    Toplevel* t = toplevel();
    XMLElementRecord* e = static_cast<XMLElementRecord*>(m_node);
    const bool any = isAnyName(name);
    // A name that isn't a valid XML name makes the assignment do nothing, without an error.
    if (!any && !c->isXMLName(name->name->toAtom())) return;
    XMLObject* vx = XMLObject::fromAtom(value);
    XMLListObject* vl = XMLListObject::fromAtom(value);
    // True for plain values under a real name, which go inside an element of that name: x.a = 5
    // gives an a element holding 5. Under the any-name the text becomes a child of this element
    // directly.
    const bool primitive = !vx && !vl && !any;

    // The value as it goes in: text for texts and attributes, a copy of other XML.
    const int32_t textLike = XMLNodeRecord::kText | XMLNodeRecord::kAttribute;
    String* s = nullptr;
    XMLNodeListHolder* keep = nullptr;
    XMLChildValue put = XMLChildValue::ofText(nullptr);
    if ((vl && vl->length() == 1 && (vl->nodeAt(0)->getKind() & textLike)) || (vx && (vx->node()->getKind() & textLike))) {
        s = c->string(value);
    } else if (vl) {
        // Copying keeps the source where it is, under its own parent, and later changes to it
        // don't show up here. s stays null on this path, so put is not replaced by text below.
        XMLListObject* copy = vl->deepCopyObject();
        put = childValueOf(c, copy->toAtom(), keep);
    } else if (vx) {
        put = XMLChildValue::ofNode(vx->deepCopyObject()->node());
    } else {
        s = c->string(value);
    }
    if (s) put = XMLChildValue::ofText(s);

    // Of the children that answer to the name only the first stays.
    int32_t match = -1;
    // Going from the end, each new match evicts the one found before it, which has the higher
    // index, so positions still to be visited don't shift. With matches at 1 and 3, match is first
    // 3, then child 3 is removed and match becomes 1.
    for (int32_t k = int32_t(e->numChildren()) - 1; k >= 0; k--) {
        XMLNodeRecord* child = e->getChildAt(uint32_t(k));
        if (!(any || childMatches(name, child))) continue;
        if (match >= 0) {
            XMLNodeRecord* gone = e->getChildAt(uint32_t(match));
            e->removeChildDetached(uint32_t(match));
            if (gone && gone->getKind() == XMLNodeRecord::kElement)
                notifyChild(xmlConstant(c, "nodeRemoved"), create(t, gone)->toAtom(), nullptr);
        }
        match = k;
    }
    if (match < 0) {
        const uint32_t index = e->numChildren();
        if (primitive) {
            // Unless the name settles on one namespace, the new element goes into the default
            // namespace, whereas a new attribute goes into none.
            Namespace* ns = name->namespaceCount() == 1 ? name->getNamespace(0) : t->getDefaultNamespace();
            XMLElementRecord* y = XMLElementRecord::create(gc(), nullptr);
            y->assignName(c, name->name, ns);
            replaceChild(e, index, XMLChildValue::ofNode(y));
            y->addInScopeNamespace(c, ns, m_publicNamespace);
            y->clearChildren();
            // Listeners hear of the text that goes into the new element, not of the element.
            if (s->length() > 0) create(t, y)->replaceChild(y, 0, XMLChildValue::ofText(s));
            return;
        }
        replaceChild(e, index, put);
        if (XMLNodeRecord* added = e->getChildAt(index))
            notifyChild(xmlConstant(c, "nodeAdded"), create(t, added)->toAtom(), nullptr);
        return;
    }
    if (primitive) {
        XMLNodeRecord* matched = e->getChildAt(uint32_t(match));
        // childMatches accepts just elements for a real name, and primitive rules out the
        // any-name, so a match is expected to pass this test; it guards the cast below.
        if (matched->getKind() != XMLNodeRecord::kElement) return;
        XMLElementRecord* m = static_cast<XMLElementRecord*>(matched);
        XMLObject* target = create(t, m);
        // The matched element stays, with its attributes and its own notification function; just
        // its content is exchanged. An empty string leaves it without children.
        target->clearChildrenNotifying(m);
        if (s->length() > 0) target->replaceChild(m, 0, XMLChildValue::ofText(s));
        return;
    }
    XMLNodeRecord* prev = replaceChild(e, uint32_t(match), put);
    if (XMLNodeRecord* now = e->getChildAt(uint32_t(match)))
        notifyChild(xmlConstant(c, prev ? "nodeChanged" : "nodeAdded"), create(t, now)->toAtom(), prev);
    (void)keep;
}

bool XMLObject::deleteMultinameProperty(const Multiname* name) {
    uint32_t index = 0;
    // The answer is true on every path, also when nothing is deleted: for an index name, for a
    // node that isn't an element, or when no name matches.
    if (isIndexName(name, &index)) return true;
    if (m_node->getKind() != XMLNodeRecord::kElement) return true;
    AvmCore* c = core();
    Toplevel* t = toplevel();
    XMLElementRecord* e = static_cast<XMLElementRecord*>(m_node);
    if (name->isAttr()) {
        for (uint32_t i = 0; i < e->numAttributes();) {
            XMLNodeRecord* a = e->getAttributeAt(i);
            if (!attributeMatches(name, a)) {
                i++;
                continue;
            }
            a->setParent(nullptr);
            e->getAttributeList()->list.removeAt(i);
            notifyNonChild(xmlConstant(c, "attributeRemoved"), nameAtom(c, a), stringAtom(c, a->getValue()));
        }
        return true;
    }
    const bool any = isAnyName(name);
    // The count is read anew each turn, and i moves on only past a child that stays: deleting a
    // from a, b, a removes at 0, passes b, then removes at 1. The child is already out of the tree
    // when listeners are told, and texts leave unannounced.
    for (uint32_t i = 0; i < e->numChildren();) {
        XMLNodeRecord* child = e->getChildAt(i);
        if (!(any || childMatches(name, child))) {
            i++;
            continue;
        }
        e->removeChildDetached(i);
        if (child && child->getKind() == XMLNodeRecord::kElement)
            notifyChild(xmlConstant(c, "nodeRemoved"), create(t, child)->toAtom(), nullptr);
    }
    return true;
}

}  // namespace corvex
