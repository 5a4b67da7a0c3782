// The methods of XMLList values as script calls them.
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// The forwarding natives at the end of this file get their receiver here. The throw leaves the
// function, so itemAt(0) is reached only with exactly one item; an empty list fails just as one
// with two items does. The method string goes into the error message, so it must be the name
// script uses.
XMLObject* XMLListObject::onlyItem(const char* method) const {
    if (length() != 1) toplevel()->throwTypeError1(ErrorId::kXmlNeedsOneItemList, core()->internConstantStringLatin1(method));
    return itemAt(0);
}

// Calls get on the items in list order and appends each result's items, so the output is flat.
// Three items giving lists of 2, 0 and 1 items make one list of 3. A null result counts as empty.
template <class Get>
XMLListObject* XMLListObject::gather(bool elementsOnly, Get get) const {
    // The new list has this list as its target but no property name, unlike the lists that come
    // from getMultinameProperty.
    XMLListObject* out = create(toplevel(), toAtom(), nullptr);
    for (uint32_t i = 0, n = length(); i < n; i++) {
        // The kind is read from the bare node, so no wrapper is made for an item that is skipped.
        if (elementsOnly && nodeAt(i)->getKind() != XMLNodeRecord::kElement) continue;
        XMLListObject* got = get(itemAt(i));
        if (got && got->length() > 0) out->append(got->toAtom());
    }
    return out;
}

// ---- text and the list as a whole

String* XMLListObject::toString(MethodEnv*, XMLListObject* self) { return self->toString(); }
String* XMLListObject::toXMLString(MethodEnv*, XMLListObject* self) { return self->toXMLString(); }
bool XMLListObject::hasOwnProperty(MethodEnv*, XMLListObject* self, Atom name) { return self->hasAtomProperty(name); }

// Takes the name as a number and tests it against the index range. In a list of 3, "2" gives true
// while "3" and "-1" give false. A name that isn't numeric becomes NaN, which fails both
// comparisons.
bool XMLListObject::propertyIsEnumerable(MethodEnv*, XMLListObject* self, Atom name) {
    const double d = AvmCore::number(name);
    return d >= 0 && d < double(self->length());
}

int32_t XMLListObject::length(MethodEnv*, XMLListObject* self) { return int32_t(self->length()); }

// Uses the core's equality rather than atom identity, so an item can match without being the same
// object. Stops at the first match, and an empty list contains nothing.
bool XMLListObject::contains(MethodEnv* env, XMLListObject* self, Atom value) {
    for (uint32_t i = 0, n = self->length(); i < n; i++)
        if (env->core()->equals(self->itemAt(i)->toAtom(), value) == trueAtom) return true;
    return false;
}

XMLListObject* XMLListObject::copy(MethodEnv*, XMLListObject* self) { return self->deepCopyObject(); }

bool XMLListObject::hasComplexContent(MethodEnv*, XMLListObject* self) {
    const uint32_t n = self->length();
    if (n == 0) return false;
    // A single item answers for itself. With several items only their own kinds count: two text
    // nodes give false, a text node beside an element gives true.
    if (n == 1) return self->nodeAt(0)->hasComplexContent();
    for (uint32_t i = 0; i < n; i++)
        if (self->nodeAt(i)->getKind() == XMLNodeRecord::kElement) return true;
    return false;
}

bool XMLListObject::hasSimpleContent(MethodEnv*, XMLListObject* self) { return self->hasSimpleContent(); }

// Gives a parent only when the items all share one, compared as record pointers. An empty list,
// differing parents and items without a parent all give undefined. The wrapper is made only once
// the answer is known.
Atom XMLListObject::parent(MethodEnv*, XMLListObject* self) {
    const uint32_t n = self->length();
    if (n == 0) return undefinedAtom;
    XMLElementRecord* common = self->nodeAt(0)->parent();
    for (uint32_t i = 1; i < n; i++)
        if (self->nodeAt(i)->parent() != common) return undefinedAtom;
    return common ? XMLObject::create(self->toplevel(), common)->toAtom() : undefinedAtom;
}

// ---- reading

// These three read the name off the list itself, so that what they give aims at the name
// as well as at this list: an item stored past its end goes where the name says.
XMLListObject* XMLListObject::attribute(MethodEnv* env, XMLListObject* self, Atom name) {
    QNameObject* q = env->toplevel()->ToAttributeName(name);
    Multiname m;
    q->copyTo(m);
    return fromAtom(self->getMultinameProperty(&m));
}

XMLListObject* XMLListObject::attributes(MethodEnv*, XMLListObject* self) {
    // A Multiname left at its defaults matches any name. The ATTR flag turns the lookup to
    // attributes; children() leaves it unset and gets child nodes.
    Multiname any;
    any.flags = Multiname::ATTR;
    return fromAtom(self->getMultinameProperty(&any));
}

// Passes false, so items that aren't elements are asked too, unlike in the gathering methods
// below.
XMLListObject* XMLListObject::child(MethodEnv* env, XMLListObject* self, Atom name) {
    return self->gather(false, [&](XMLObject* x) { return XMLObject::child(env, x, name); });
}

XMLListObject* XMLListObject::children(MethodEnv*, XMLListObject* self) {
    Multiname any;
    return fromAtom(self->getMultinameProperty(&any));
}

XMLListObject* XMLListObject::comments(MethodEnv* env, XMLListObject* self) {
    return self->gather(true, [&](XMLObject* x) { return XMLObject::comments(env, x); });
}

XMLListObject* XMLListObject::elements(MethodEnv* env, XMLListObject* self, Atom name) {
    return self->gather(true, [&](XMLObject* x) { return XMLObject::elements(env, x, name); });
}

XMLListObject* XMLListObject::processingInstructions(MethodEnv* env, XMLListObject* self, Atom name) {
    return self->gather(true, [&](XMLObject* x) { return XMLObject::processingInstructions(env, x, name); });
}

XMLListObject* XMLListObject::text(MethodEnv* env, XMLListObject* self) {
    return self->gather(true, [&](XMLObject* x) { return XMLObject::text(env, x); });
}

XMLListObject* XMLListObject::descendants(MethodEnv*, XMLListObject* self, Atom name) {
    const Multiname m = XMLObject::xmlName(self->toplevel(), name);
    return fromAtom(self->getDescendants(&m));
}

// Works in place and returns the same list. Runs of adjacent text and CDATA items are joined into
// the first, elements are normalized themselves, and empty text is dropped. Texts "a", "", "b",
// then an element, then "" end as "ab" and the element.
XMLListObject* XMLListObject::normalize(MethodEnv* env, XMLListObject* self) {
    AvmCore* c = env->core();
    const int32_t textKinds = XMLNodeRecord::kText | XMLNodeRecord::kCDATA;
    // The length is read anew on each pass because the body deletes entries; a saved count would
    // run past the end.
    for (uint32_t i = 0; i < self->length();) {
        XMLNodeRecord* item = self->nodeAt(i);
        if (item->getKind() == XMLNodeRecord::kElement) {
            XMLObject::normalize(env, self->itemAt(i));
            i++;
            continue;
        }
        // The kinds are tested as bits against the mask. Other kinds, such as comments, stay and
        // also end a run, so text on either side of one isn't joined.
        if (!(item->getKind() & textKinds)) {
            i++;
            continue;
        }
        String* joined = item->getValue() ? item->getValue() : c->emptyString();
        // The index stays at i + 1 because each deletion moves the next entry down into that
        // place. The value is taken before its entry is deleted.
        while (i + 1 < self->length() && (self->nodeAt(i + 1)->getKind() & textKinds)) {
            String* more = self->nodeAt(i + 1)->getValue();
            joined = String::concat(c, joined, more ? more : c->emptyString());
            self->delUintProperty(i + 1);
        }
        // A pointer comparison: text with nothing joined to it is not written again. A null value
        // was replaced by the empty string above, so it does differ here.
        if (joined != item->getValue()) item->setValue(joined);
        // Blank items stay: only empty ones go.
        if (joined->length() == 0) {
            // No step forward after this deletion, since the following entry now sits at i and
            // would be skipped.
            self->delUintProperty(i);
            continue;
        }
        i++;
    }
    return self;
}

// ---- the methods of one item

XMLObject* XMLListObject::addNamespace(MethodEnv* env, XMLListObject* self, Atom ns) {
    // The argument is evaluated before the call, so a list of the wrong length throws before any
    // item is changed. The methods below follow the same pattern.
    return XMLObject::addNamespace(env, self->onlyItem("addNamespace"), ns);
}
XMLObject* XMLListObject::appendChild(MethodEnv* env, XMLListObject* self, Atom child) {
    return XMLObject::appendChild(env, self->onlyItem("appendChild"), child);
}
int32_t XMLListObject::childIndex(MethodEnv* env, XMLListObject* self) {
    return XMLObject::childIndex(env, self->onlyItem("childIndex"));
}
ArrayObject* XMLListObject::inScopeNamespaces(MethodEnv* env, XMLListObject* self) {
    return XMLObject::inScopeNamespaces(env, self->onlyItem("inScopeNamespaces"));
}
// Both ref and child concern the children of the single item; the list's own entries are not what
// is searched.
Atom XMLListObject::insertChildAfter(MethodEnv* env, XMLListObject* self, Atom ref, Atom child) {
    return XMLObject::insertChildAfter(env, self->onlyItem("insertChildAfter"), ref, child);
}
Atom XMLListObject::insertChildBefore(MethodEnv* env, XMLListObject* self, Atom ref, Atom child) {
    return XMLObject::insertChildBefore(env, self->onlyItem("insertChildBefore"), ref, child);
}
Atom XMLListObject::name(MethodEnv* env, XMLListObject* self) { return XMLObject::name(env, self->onlyItem("name")); }
Atom XMLListObject::_namespace(MethodEnv* env, XMLListObject* self, Atom prefix, int32_t hasPrefix) {
    // The error names the method "namespace", as script knows it, without the underscore of the
    // C++ name.
    return XMLObject::_namespace(env, self->onlyItem("namespace"), prefix, hasPrefix);
}
Atom XMLListObject::localName(MethodEnv* env, XMLListObject* self) {
    return XMLObject::localName(env, self->onlyItem("localName"));
}
ArrayObject* XMLListObject::namespaceDeclarations(MethodEnv* env, XMLListObject* self) {
    return XMLObject::namespaceDeclarations(env, self->onlyItem("namespaceDeclarations"));
}
String* XMLListObject::nodeKind(MethodEnv* env, XMLListObject* self) {
    return XMLObject::nodeKind(env, self->onlyItem("nodeKind"));
}
XMLObject* XMLListObject::prependChild(MethodEnv* env, XMLListObject* self, Atom child) {
    return XMLObject::prependChild(env, self->onlyItem("prependChild"), child);
}
XMLObject* XMLListObject::removeNamespace(MethodEnv* env, XMLListObject* self, Atom ns) {
    return XMLObject::removeNamespace(env, self->onlyItem("removeNamespace"), ns);
}
XMLObject* XMLListObject::replace(MethodEnv* env, XMLListObject* self, Atom name, Atom value) {
    return XMLObject::replace(env, self->onlyItem("replace"), name, value);
}
XMLObject* XMLListObject::setChildren(MethodEnv* env, XMLListObject* self, Atom value) {
    return XMLObject::setChildren(env, self->onlyItem("setChildren"), value);
}
void XMLListObject::setLocalName(MethodEnv* env, XMLListObject* self, Atom name) {
    XMLObject::setLocalName(env, self->onlyItem("setLocalName"), name);
}
// The change is made to the item itself, not to a copy, so a tree holding the same node shows the
// new name as well.
void XMLListObject::setName(MethodEnv* env, XMLListObject* self, Atom name) {
    XMLObject::setName(env, self->onlyItem("setName"), name);
}
void XMLListObject::setNamespace(MethodEnv* env, XMLListObject* self, Atom ns) {
    XMLObject::setNamespace(env, self->onlyItem("setNamespace"), ns);
}

}  // namespace corvex
