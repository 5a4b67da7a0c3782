/*
 * Builds, edits and prints an XML tree whose links are ordinary properties on script objects.
 * Reading goes through Get, Link and TextMember, writing through Set, and the insert, remove and
 * parse operations relink nodes with Detach and Attach. Parsing fills a temporary holder with
 * Build, and parseXML moves the result into the document only once the whole text has been read.
 * Printing runs from Markup into Write, which walks with an explicit stack. Since scripts can set
 * the links themselves, the walks guard against loops, and code that may throw minds that a script
 * error skips C++ destructors.
 */
#include "kestrel/api/XMLDocumentObject.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/avm1/natives/XMLNatives.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLTokenizer.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr uint32_t kElement = 1;
constexpr uint32_t kText = 3;

String* Name(Toplevel* t, const char* name) { return t->core()->internConstantStringLatin1(name); }

Atom Get(Toplevel* t, ScriptObject* o, const char* name) { return t->getpublicproperty(o->toAtom(), Name(t, name)); }

void Set(Toplevel* t, ScriptObject* o, const char* name, Atom value)
{
    t->setpublicproperty(o->toAtom(), Name(t, name), value);
}

// Null, primitive values and objects of another class come back as nullptr, so a link a script set
// to something that is not a node reads as no link.
XMLNodeObject* NodeOf(Atom a)
{
    return isObjectAtom(a) && !isNull(a) ? dynamic_cast<XMLNodeObject*>(static_cast<ScriptObject*>(atomPtr(a)))
                                         : nullptr;
}

XMLNodeObject* Link(Toplevel* t, ScriptObject* o, const char* name) { return NodeOf(Get(t, o, name)); }

// A missing link is stored as null, never as undefined.
Atom AtomOf(ScriptObject* o) { return o ? o->toAtom() : nullObjectAtom; }

// Keeps a missing text (nullptr) apart from an empty one; other values are converted to a string.
String* TextMember(Toplevel* t, ScriptObject* o, const char* name)
{
    const Atom v = Get(t, o, name);
    return isNullOrUndefined(v) ? nullptr : t->core()->string(v);
}

using textengine::Utf16Of;

String* Made(AvmCore* core, const std::u16string& s)
{
    return core->newStringUTF16(reinterpret_cast<const wchar16*>(s.data()), int32_t(s.size()));
}

// Nodes are made through the script class, so its constructor runs. The first slot of argv is not
// counted: three entries are passed with a count of 2.
XMLNodeObject* NewNode(Toplevel* t, uint32_t type, String* value)
{
    ClassClosure* cls = static_cast<PlayerToplevel*>(t)->findClassByName("kestrel.xml.XMLNode");
    Atom argv[3] = {AtomOf(cls), t->core()->uintToAtom(type), value ? value->toAtom() : nullObjectAtom};
    return NodeOf(cls->construct(2, argv));
}

// Whether `node` is `of` or one of its ancestors (the parent links taken as they are; a loop
// in them ends the climb).
bool IsSelfOrAncestor(Toplevel* t, ScriptObject* node, ScriptObject* of)
{
    int32_t steps = 0;
    for (ScriptObject* at = of; at; at = Link(t, at, "parentNode")) {
        if (at == node)
            return true;
        // The limit matters only for parent links that form a loop without `node` in it; the
        // answer is then false.
        if (++steps > avm1::xml::kMaxParsedNodes)
            break;
    }
    return false;
}

// The three links are read before the first write because the writes below change them. With
// children A, B, C, detaching B joins A and C and leaves the parent's ends alone; detaching A
// makes B the firstChild and clears B's previousSibling. A node that has no links passes through
// unchanged.
void Detach(Toplevel* t, ScriptObject* node)
{
    XMLNodeObject* parent = Link(t, node, "parentNode");
    XMLNodeObject* prev = Link(t, node, "previousSibling");
    XMLNodeObject* next = Link(t, node, "nextSibling");
    if (parent) {
        if (Link(t, parent, "firstChild") == node)
            Set(t, parent, "firstChild", AtomOf(next));
        if (Link(t, parent, "lastChild") == node)
            Set(t, parent, "lastChild", AtomOf(prev));
    }
    if (prev)
        Set(t, prev, "nextSibling", AtomOf(next));
    if (next)
        Set(t, next, "previousSibling", AtomOf(prev));
    // Cleared last, so the node holds no stale siblings when Attach links it somewhere else.
    Set(t, node, "parentNode", nullObjectAtom);
    Set(t, node, "previousSibling", nullObjectAtom);
    Set(t, node, "nextSibling", nullObjectAtom);
}

// Links a detached node in under parent, before `before` (a child of parent) or last.
void Attach(Toplevel* t, ScriptObject* parent, ScriptObject* node, ScriptObject* before)
{
    // Putting X before B in A, B finds A as prev, so A and B both point at X. With no prev, X
    // becomes firstChild; with no `before`, it becomes lastChild; in an empty parent it becomes
    // both.
    XMLNodeObject* prev = before ? Link(t, before, "previousSibling") : Link(t, parent, "lastChild");
    Set(t, node, "parentNode", parent->toAtom());
    Set(t, node, "previousSibling", AtomOf(prev));
    Set(t, node, "nextSibling", AtomOf(before));
    if (prev)
        Set(t, prev, "nextSibling", node->toAtom());
    else
        Set(t, parent, "firstChild", node->toAtom());
    if (before)
        Set(t, before, "previousSibling", node->toAtom());
    else
        Set(t, parent, "lastChild", node->toAtom());
}

// The children of a node in order, each once (links a script bent into a loop end there).
void Children(Toplevel* t, ScriptObject* node, std::vector<XMLNodeObject*>* out)
{
    std::unordered_set<ScriptObject*> seen;
    // The list is a snapshot, so parseXML can detach the children one by one without losing its
    // way through nextSibling.
    for (XMLNodeObject* c = Link(t, node, "firstChild"); c && seen.insert(c).second; c = Link(t, c, "nextSibling"))
        out->push_back(c);
}

// The attribute named name on node or its nearest ancestor that has it, or null.
String* InScopeAttribute(Toplevel* t, ScriptObject* node, String* name)
{
    std::unordered_set<ScriptObject*> seen;
    for (ScriptObject* at = node; at && seen.insert(at).second; at = Link(t, at, "parentNode")) {
        const Atom attrs = Get(t, at, "attributes");
        // A node whose attributes member is not an object is skipped, and the search goes on with
        // its parent.
        if (!isObjectAtom(attrs) || isNull(attrs))
            continue;
        const Atom v = t->getpublicproperty(attrs, name);
        if (!isNullOrUndefined(v))
            return t->core()->string(v);
    }
    return nullptr;
}

// Gives null for no name, an empty string for a name without a colon, and otherwise the text
// before the first colon: "a:b" gives "a".
String* PrefixOf(AvmCore* core, String* name)
{
    if (!name)
        return nullptr;
    const int32_t colon = name->indexOfCharCode(':', 0, name->length());
    return colon < 0 ? core->emptyString() : name->substring(core, 0, colon);
}

// The name of the attribute that declares a prefix: "a" gives "xmlns:a", and null or empty gives
// plain "xmlns". The result is interned because it is used as a property name.
String* XmlnsName(AvmCore* core, String* prefix)
{
    if (!prefix || prefix->length() == 0)
        return core->internConstantStringLatin1("xmlns");
    return core->internString(core->concatStrings(core->newStringLatin1("xmlns:"), prefix));
}

void AppendAttributes(Toplevel* t, ScriptObject* node, std::u16string* out)
{
    const Atom attrs = Get(t, node, "attributes");
    if (!isObjectAtom(attrs) || isNull(attrs))
        return;
    ScriptObject* a = static_cast<ScriptObject*>(atomPtr(attrs));
    AvmCore* core = t->core();
    // Enumeration starts from index 0 and ends when the next index is 0 again, so attributes come
    // out in the object's own enumeration order.
    for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i)) {
        const Atom value = a->nextValue(i);
        // A null or undefined value drops the attribute altogether instead of printing the word.
        if (isNullOrUndefined(value))
            continue;
        *out += u' ';
        *out += Utf16Of(core->string(a->nextName(i)));
        *out += u"=\"";
        avm1::xml::Escape(Utf16Of(core->string(value)), out);
        *out += u'"';
    }
}

// The walk keeps its pending nodes in a collected array (script code may run for an
// attribute's text) and writes each node once. What has a destructor is the caller's: a
// script error leaves by a long jump.
void Write(Toplevel* t, XMLNodeObject* root, std::u16string* out, std::unordered_set<ScriptObject*>* seen,
           std::vector<XMLNodeObject*>& children)
{
    AvmCore* core = t->core();
    ArrayObject* pending = static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass))->newArray(0);
    // An entry takes two slots, the node and then its flag, so popping yields the flag first. The
    // loop below depends on this order.
    auto push = [&](ScriptObject* node, bool closing) {
        Atom pair[2] = {node->toAtom(), closing ? trueAtom : falseAtom};
        pending->push(pair, 2);
    };
    push(root, false);
    while (pending->getLength()) {
        const bool closing = pending->pop() == trueAtom;
        XMLNodeObject* node = NodeOf(pending->pop());
        String* name = TextMember(t, node, "nodeName");
        // Handled before the `seen` test, since a node with a closing entry was put in `seen` when
        // its start tag was written and would otherwise lose its end tag.
        if (closing) {
            *out += u"</";
            *out += Utf16Of(name);
            *out += u'>';
            continue;
        }
        // A node reachable by several links is written at the first place only, which also ends
        // loops.
        if (!seen->insert(node).second)
            continue;
        const Atom type = Get(t, node, "nodeType");
        // Whatever is not type 1 is written as escaped nodeValue, and its children are not
        // visited.
        if (AvmCore::number(type) != kElement) {
            avm1::xml::Escape(Utf16Of(TextMember(t, node, "nodeValue")), out);
            continue;
        }
        // One buffer serves all nodes: its contents are moved to the stack before the next round
        // clears it.
        children.clear();
        Children(t, node, &children);
        if (dynamic_cast<XMLDocumentObject*>(node)) {
            *out += Utf16Of(TextMember(t, node, "xmlDecl"));
            *out += Utf16Of(TextMember(t, node, "docTypeDecl"));
        }
        // A node with a null nodeName gets no tags of its own, but its children are still written.
        if (name) {
            *out += u'<';
            *out += Utf16Of(name);
            AppendAttributes(t, node, out);
            if (children.empty()) {
                *out += u" />";
                continue;
            }
            *out += u'>';
            // The closing entry goes below the children and so comes off after them. The children
            // are pushed last to first: for a and b under p, b is pushed, then a, and the output
            // is <p><a /><b /></p>.
            push(node, true);
        }
        for (size_t i = children.size(); i-- > 0;)
            push(children[i], false);
    }
    (void)core;
}

// What a parse leaves when it cannot go on: the tokenizer's code or the unclosed element.
struct ParseFault {
    // Zero means the parse succeeded.
    int32_t errorId = 0;
    // Set only with kXmlEndTagMismatch, whose message needs the name.
    String* element = nullptr;
};

String* StartName(Toplevel* t, ScriptObject* node) { return TextMember(t, node, "nodeName"); }

// Builds the tree of source under holder (a fresh node). Nothing here has a destructor to
// run: a script error leaves by a long jump.
ParseFault Build(Toplevel* t, XMLDocumentObject* doc, XMLNodeObject* holder, String* source, ScriptObject* idMap,
                 Atom* xmlDecl, Atom* docTypeDecl)
{
    AvmCore* core = t->core();
    ParseFault fault;
    corvex::XMLTokenizer tokenizer(core, source);
    // Read once, so the setting holds for the whole parse.
    tokenizer.setIgnoreWhitespace(AvmCore::boolean(Get(t, doc, "ignoreWhite")) != 0);
    corvex::XMLToken token;
    ScriptObject* current = holder;
    // Counts the elements now open; the holder is not counted.
    int32_t depth = 0;
    int32_t made = 0;
    String* idName = Name(t, "id");
    for (;;) {
        const int32_t result = tokenizer.nextToken(token);
        // The end of the text and a tokenizer error both arrive here. An errorId of 0 counts as a
        // normal end in the check after the loop.
        if (result != corvex::XMLTokenizer::kToken) {
            fault.errorId = corvex::XMLTokenizer::errorId(result);
            break;
        }
        // Counts tokens of every kind, end tags and comments included: <a></a> uses two of the
        // allowance for one node.
        if (++made > avm1::xml::kMaxParsedNodes) {
            fault.errorId = ErrorId::kXmlElementMalformed;
            break;
        }
        switch (token.kind) {
            // The delimiters are put back around the token's text so that Write can emit the
            // declaration as it stands. A later declaration replaces an earlier one.
            case corvex::XMLToken::kDeclaration:
                *xmlDecl = core->concatStrings(core->concatStrings(core->newStringLatin1("<?"), token.text),
                                               core->newStringLatin1("?>"))
                               ->toAtom();
                break;
            case corvex::XMLToken::kDocumentType:
                *docTypeDecl = core->concatStrings(token.text, core->newStringLatin1(">"))->toAtom();
                break;
            // CDATA becomes a plain text node, so Markup later prints it as escaped text and not
            // as a CDATA section.
            case corvex::XMLToken::kText:
            case corvex::XMLToken::kCDATA:
                Attach(t, current, NewNode(t, kText, token.text), nullptr);
                break;
            case corvex::XMLToken::kTag: {
                // An end tag arrives as a tag token whose text begins with a slash: "/a" is
                // compared as "a".
                if (token.text->length() && token.text->charAt(0) == '/') {
                    String* end = token.text->substring(core, 1, token.text->length());
                    // With the holder current no element is open, so any end tag is a mismatch.
                    // The fault names the open element if there is one, otherwise the end tag:
                    // <a></b> reports a, a lone </b> reports b.
                    String* start = current == holder ? nullptr : StartName(t, current);
                    if (!start || !start->equals(end)) {
                        fault.errorId = ErrorId::kXmlEndTagMismatch;
                        fault.element = start ? start : end;
                        return fault;
                    }
                    current = Link(t, current, "parentNode");
                    --depth;
                    break;
                }
                XMLNodeObject* e = NewNode(t, kElement, token.text);
                uint32_t cursor = 0;
                String* name;
                String* value;
                const Atom attrs = Get(t, e, "attributes");
                while (corvex::XMLTokenizer::nextAttribute(token, cursor, name, value))
                    t->setpublicproperty(attrs, core->internString(name), value->toAtom());
                Attach(t, current, e, nullptr);
                const Atom id = t->getpublicproperty(attrs, idName);
                // When two elements share an id, the later one takes the entry in the map.
                if (!isNullOrUndefined(id))
                    t->setpublicproperty(idMap->toAtom(), core->internString(core->string(id)), e->toAtom());
                // A self-closing element never becomes current and adds no depth, as no end tag
                // will follow to undo either.
                if (!token.emptyElement) {
                    if (++depth > avm1::xml::kMaxDepth) {
                        fault.errorId = ErrorId::kXmlElementMalformed;
                        return fault;
                    }
                    current = e;
                }
                break;
            }
            default:
                break;  // comments and processing instructions are no nodes of this model
        }
    }
    // A tokenizer error takes precedence over an unclosed element. For <a><b></b> the text ends
    // with a still current, and a is named.
    if (!fault.errorId && current != holder) {
        fault.errorId = ErrorId::kXmlEndTagMismatch;
        fault.element = StartName(t, current);
    }
    return fault;
}

} // namespace

String* XMLNodeObject::Markup()
{
    Toplevel* t = toplevel();
    AvmCore* c = core();
    std::u16string out;
    std::unordered_set<ScriptObject*> seen;
    std::vector<XMLNodeObject*> children;
    String* made = nullptr;
    // Write and Made can both throw. Catching here keeps the long jump from passing over the
    // containers declared above.
    Exception* failed = catchException(c, [&] {
        Write(t, this, &out, &seen, children);
        made = Made(c, out);
    });
    if (failed) {
        // The rethrow is a long jump too and runs no destructors, so the containers give up their
        // memory first.
        out = std::u16string();
        seen = {};
        children = {};
        c->throwException(failed);
    }
    return made;
}

void XMLNodeObject::initNode(Env* env, Self* self, uint32_t type, String* value)
{
    Toplevel* t = env->toplevel();
    Set(t, self, "nodeType", t->core()->uintToAtom(type));
    // A new object per node, so no two nodes share attributes at the start.
    Set(t, self, "attributes", t->objectClass()->newPlainObject()->toAtom());
    // The one argument is the tag name for an element and the text for other types; the other
    // member is not touched.
    Set(t, self, type == kElement ? "nodeName" : "nodeValue", value ? value->toAtom() : nullObjectAtom);
}

ScriptObject* XMLNodeObject::get_childNodes(Env* env, Self* self)
{
    Toplevel* t = env->toplevel();
    // A new array on each call: changing it does not change the tree.
    ArrayObject* array = static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass))->newArray(0);
    std::unordered_set<ScriptObject*> seen;
    uint32_t i = 0;
    for (XMLNodeObject* c = Link(t, self, "firstChild"); c && seen.insert(c).second; c = Link(t, c, "nextSibling"))
        array->setUintProperty(i++, c->toAtom());
    return array;
}

String* XMLNodeObject::get_localName(Env* env, Self* self)
{
    Toplevel* t = env->toplevel();
    String* name = TextMember(t, self, "nodeName");
    if (!name)
        return nullptr;
    const int32_t colon = name->indexOfCharCode(':', 0, name->length());
    // Splits at the first colon, as PrefixOf does: "a:b" gives "b", and a name without a colon is
    // returned whole.
    return colon < 0 ? name : name->substring(t->core(), colon + 1, name->length());
}

String* XMLNodeObject::get_prefix(Env* env, Self* self)
{
    Toplevel* t = env->toplevel();
    return PrefixOf(t->core(), TextMember(t, self, "nodeName"));
}

// Looks up the declaration of the node's own prefix, starting at the node itself. A node without a
// name gives null; a name whose prefix is nowhere declared gives an empty string.
String* XMLNodeObject::get_namespaceURI(Env* env, Self* self)
{
    Toplevel* t = env->toplevel();
    String* name = TextMember(t, self, "nodeName");
    if (!name)
        return nullptr;
    String* uri = InScopeAttribute(t, self, XmlnsName(t->core(), PrefixOf(t->core(), name)));
    return uri ? uri : t->core()->emptyString();
}

bool XMLNodeObject::hasChildNodes(Env* env, Self* self) { return Link(env->toplevel(), self, "firstChild") != nullptr; }

void XMLNodeObject::appendChild(Env* env, Self* self, ScriptObject* node) { insertBefore(env, self, node, nullptr); }

// A node that would become its own ancestor, or a place that is not a child here, leaves
// the tree as it is.
void XMLNodeObject::insertBefore(Env* env, Self* self, ScriptObject* node, ScriptObject* before)
{
    Toplevel* t = env->toplevel();
    // Both refusals come before Detach, so a refused call has changed nothing.
    if (!node || node == before || IsSelfOrAncestor(t, node, self))
        return;
    if (before && Link(t, before, "parentNode") != self)
        return;
    // Detach has to run first, because the node may already be a child here. Moving A to the end
    // of A, B leaves B alone, and Attach then finds B as lastChild; in the other order A would be
    // its own previous sibling.
    Detach(t, node);
    Attach(t, self, node, before);
}

void XMLNodeObject::removeNode(Env* env, Self* self) { Detach(env->toplevel(), self); }

ScriptObject* XMLNodeObject::cloneNode(Env* env, Self* self, bool deep)
{
    Toplevel* t = env->toplevel();
    const uint32_t type = AvmCore::toUInt32(Get(t, self, "nodeType"));
    // The copy starts without a value, and both text members are then copied directly, whichever
    // of them the type uses. Parent and sibling links are not copied, so the copy stands detached.
    XMLNodeObject* copy = NewNode(t, type, nullptr);
    Set(t, copy, "nodeName", Get(t, self, "nodeName"));
    Set(t, copy, "nodeValue", Get(t, self, "nodeValue"));
    const Atom attrs = Get(t, self, "attributes");
    if (isObjectAtom(attrs) && !isNull(attrs)) {
        ScriptObject* from = static_cast<ScriptObject*>(atomPtr(attrs));
        // The entries go into the copy's own attributes object, so later changes to one node do
        // not show in the other.
        const Atom into = Get(t, copy, "attributes");
        for (int32_t i = from->nextNameIndex(0); i > 0; i = from->nextNameIndex(i))
            t->setpublicproperty(into, t->core()->string(from->nextName(i)), from->nextValue(i));
    }
    if (deep) {
        std::vector<XMLNodeObject*> children;
        Children(t, self, &children);
        for (XMLNodeObject* c : children) {
            // The copy of a node inside its own subtree (links a script bent) is not made twice.
            if (IsSelfOrAncestor(t, c, self))
                continue;
            Attach(t, copy, cloneNode(env, c, true), nullptr);
        }
    }
    return copy;
}

// A null or empty prefix asks for the default namespace. An undeclared prefix gives null here,
// where get_namespaceURI gives an empty string.
String* XMLNodeObject::getNamespaceForPrefix(Env* env, Self* self, String* prefix)
{
    Toplevel* t = env->toplevel();
    return InScopeAttribute(t, self, XmlnsName(t->core(), prefix));
}

// Searches from the node upwards, so the nearest declaration of the namespace wins. An empty
// string means it is the default namespace, null that no declaration was found.
String* XMLNodeObject::getPrefixForNamespace(Env* env, Self* self, String* ns)
{
    Toplevel* t = env->toplevel();
    if (!ns)
        return nullptr;
    std::unordered_set<ScriptObject*> seen;
    for (ScriptObject* at = self; at && seen.insert(at).second; at = Link(t, at, "parentNode")) {
        const Atom attrs = Get(t, at, "attributes");
        if (!isObjectAtom(attrs) || isNull(attrs))
            continue;
        ScriptObject* a = static_cast<ScriptObject*>(atomPtr(attrs));
        for (int32_t i = a->nextNameIndex(0); i > 0; i = a->nextNameIndex(i)) {
            String* name = t->core()->string(a->nextName(i));
            const Atom v = a->nextValue(i);
            if (isNullOrUndefined(v) || !t->core()->string(v)->equals(ns))
                continue;
            if (name->equalsLatin1("xmlns"))
                return t->core()->emptyString();
            // The length test requires at least one character after the six of "xmlns:", so
            // "xmlns:a" gives "a".
            if (name->length() > 6 && name->substring(t->core(), 0, 6)->equalsLatin1("xmlns:"))
                return name->substring(t->core(), 6, name->length());
        }
    }
    return nullptr;
}

String* XMLNodeObject::toString(Env* env, Self* self)
{
    (void)env;
    return self->Markup();
}

ScriptObject* XMLDocumentObject::createElement(Env* env, Self* self, String* name)
{
    (void)self;
    // The new node has no parent; the script has to insert it before it shows in the document.
    return NewNode(env->toplevel(), kElement, name);
}

ScriptObject* XMLDocumentObject::createTextNode(Env* env, Self* self, String* text)
{
    (void)self;
    return NewNode(env->toplevel(), kText, text);
}

void XMLDocumentObject::parseXML(Env* env, Self* self, String* source)
{
    Toplevel* t = env->toplevel();
    AvmCore* core = t->core();
    // Serves only as a temporary root; its type and missing name are never printed.
    XMLNodeObject* holder = NewNode(t, kElement, nullptr);
    ScriptObject* idMap = t->objectClass()->newPlainObject();
    Atom xmlDecl = nullObjectAtom;
    Atom docTypeDecl = nullObjectAtom;
    // A null source parses as empty text, which leaves the document without children.
    const ParseFault fault = Build(t, self, holder, source ? source : core->emptyString(), idMap, &xmlDecl, &docTypeDecl);
    // These throws do not return, and the document has not been touched yet.
    if (fault.errorId == ErrorId::kXmlEndTagMismatch)
        t->throwTypeError2(fault.errorId, fault.element, fault.element);
    if (fault.errorId)
        t->throwTypeError(fault.errorId);
    // The vectors are created only after the throws above, which would leave without destroying
    // them.
    std::vector<XMLNodeObject*> old;
    Children(t, self, &old);
    for (XMLNodeObject* c : old)
        Detach(t, c);
    std::vector<XMLNodeObject*> made;
    Children(t, holder, &made);
    for (XMLNodeObject* c : made) {
        // The node is still linked into the holder, and its old siblings must let go before it is
        // attached here.
        Detach(t, c);
        Attach(t, self, c, nullptr);
    }
    // Written even when null, so that declarations from an earlier parse do not stay behind.
    Set(t, self, "xmlDecl", xmlDecl);
    Set(t, self, "docTypeDecl", docTypeDecl);
    Set(t, self, "idMap", idMap->toAtom());
}

} // namespace kestrel_api

bool PlayerToplevel::isXmlDocument(ScriptObject* obj) { return dynamic_cast<kestrel_api::XMLDocumentObject*>(obj) != nullptr; }

String* PlayerToplevel::xmlDocumentText(ScriptObject* obj)
{
    // What the document's own toString says, as a subclass may write it otherwise.
    const Atom f = getpublicproperty(obj->toAtom(), core()->internConstantStringLatin1("toString"));
    // The object is the receiver and is not counted, hence zero arguments.
    Atom argv[1] = {obj->toAtom()};
    return core()->string(callFunctionJittered(this, f, 0, argv));
}

// The text must not be null, as it is dereferenced to make the argument. A result that is not an
// object gives nullptr.
ScriptObject* PlayerToplevel::newXmlDocument(String* text)
{
    ClassClosure* cls = findClassByName("kestrel.xml.XMLDocument");
    Atom argv[2] = {cls->toAtom(), text->toAtom()};
    const Atom made = cls->construct(1, argv);
    return isObjectAtom(made) ? static_cast<ScriptObject*>(atomPtr(made)) : nullptr;
}
