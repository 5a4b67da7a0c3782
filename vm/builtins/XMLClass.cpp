/*
 * Converts script values to XML and XMLList objects and keeps the XML settings. Both conversions
 * refuse null and undefined, return an object of their own kind unchanged, and parse the text of
 * other values under a wrapper node whose children supply the result. call and construct replace a
 * missing, null or undefined argument by the empty string first, so that refusal is met by direct
 * callers of ToXML and ToXMLList. The settings pass between scripts and the class as plain objects
 * with five named properties.
 */
#include "vm/builtins/XMLClass.h"

#include <new>

#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLNodeRecord.h"
#include "vm/builtins/XMLTokenizer.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Namespace.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The five settings in the order setSettings reads them.
constexpr const char* kSettingNames[] = {"ignoreComments", "ignoreProcessingInstructions", "ignoreWhitespace",
                                         "prettyPrinting", "prettyIndent"};
// Index of the one numeric setting. The names before it are flags, and the loops below rely on the
// indent being last.
constexpr int32_t kPrettyIndentSetting = 4;

// A text node with no value or an empty one counts as blank too.
bool isWhitespaceText(const XMLNodeRecord* n) {
    if (n->getKind() != XMLNodeRecord::kText) return false;
    const String* v = n->getValue();
    for (int32_t i = 0, len = v ? v->length() : 0; i < len; i++)
        if (!XMLTokenizer::isWhitespace(v->charAt(i))) return false;
    return true;
}

// Conversions start by refusing null (1009) and undefined (1010).
void refuseNullish(Toplevel* t, Atom value) {
    if (value == undefinedAtom) t->throwTypeError(ErrorId::kUndefinedTermAccess);
    if (isNull(value)) t->throwTypeError(ErrorId::kNullObjectAccess);
}

// Arguments start at argv[1], and argc doesn't count argv[0]; argc is tested first so that argv[1]
// is read only when it was passed.
Atom argumentOrEmpty(AvmCore* core, int32_t argc, Atom* argv) {
    return argc < 1 || isNullOrUndefined(argv[1]) ? core->emptyString()->toAtom() : argv[1];
}

// The settings as a plain object: the four flags, then the indent.
Atom settingsObject(Toplevel* t, const bool (&flags)[4], int32_t indent) {
    AvmCore* core = t->core();
    ScriptObject* o = t->objectClass()->newPlainObject();
    for (int32_t i = 0; i < kPrettyIndentSetting; i++)
        o->setAtomProperty(core->internConstantStringLatin1(kSettingNames[i])->toAtom(), flags[i] ? trueAtom : falseAtom);
    o->setAtomProperty(core->internConstantStringLatin1(kSettingNames[kPrettyIndentSetting])->toAtom(),
                       core->intToAtom(indent));
    return o->toAtom();
}

}  // namespace

XMLClass::XMLClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) { createDefaultPrototype(); }

ClassClosure* XMLClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(XMLClass))) XMLClass(cvtable);
}

XMLClass* XMLClass::of(Toplevel* toplevel) {
    return static_cast<XMLClass*>(toplevel->builtinClass(Toplevel::kXMLClass));
}

void XMLClass::resetSettings() {
    m_flags = kDefaultFlags;
    m_prettyIndent = kDefaultPrettyIndent;
}

// The node kinds are combined as bits of one mask; 0 means that no kind is skipped.
uint32_t XMLClass::skippedChildKinds() const {
    uint32_t kinds = 0;
    if (get_ignoreComments()) kinds |= XMLNodeRecord::kComment;
    if (get_ignoreProcessingInstructions()) kinds |= XMLNodeRecord::kProcessingInstruction;
    return kinds;
}

XMLObject* XMLClass::ToXML(Atom value) {
    Toplevel* t = toplevel();
    refuseNullish(t, value);
    if (XMLObject* x = XMLObject::fromAtom(value)) return x;
    if (XMLListObject* l = XMLListObject::fromAtom(value)) {
        // Exactly one item is needed: an empty list raises the same error as a list of two.
        if (l->length() != 1) t->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
        return l->itemAt(0);
    }
    AvmCore* c = core();
    XMLObject* parsed = XMLObject::createFromText(this, c->string(value), t->getDefaultNamespace());
    XMLNodeRecord* wrapper = parsed->node();
    const uint32_t count = wrapper->numChildren();
    // A single child is taken whatever its kind, so plain text such as "abc" becomes a text node.
    // The stricter rules below apply only to several children.
    XMLNodeRecord* chosen = count == 1 ? wrapper->getChildAt(0) : nullptr;
    if (count > 1) {
        // Comments, instructions, CDATA and blank text around one element are passed over.
        for (uint32_t i = 0; i < count; i++) {
            XMLNodeRecord* n = wrapper->getChildAt(i);
            if (!n) continue;
            const int32_t kind = n->getKind();
            if (kind == XMLNodeRecord::kElement) {
                // A second element is an error, so "<a/><b/>" throws, while "<a/>" followed by
                // blank text gives a.
                if (chosen) t->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
                chosen = n;
            } else if (kind == XMLNodeRecord::kText && !isWhitespaceText(n)) {
                t->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
            }
        }
        // Several children without an element among them, such as two comments, have no root to
        // choose.
        if (!chosen) t->throwTypeError(ErrorId::kXmlMarkupAfterRoot);
    }
    // Text that parses to no children, as the empty string may, still gives an object: an empty
    // text node without a parent.
    if (!chosen) return XMLObject::create(this, XMLTextRecord::create(c->getGC(), nullptr, c->emptyString()));
    // Detached from the wrapper, which served only for parsing and must not show up as the
    // result's parent.
    chosen->setParent(nullptr);
    return XMLObject::create(this, chosen);
}

Atom XMLClass::call(int32_t argc, Atom* argv) { return ToXML(argumentOrEmpty(core(), argc, argv))->toAtom(); }

Atom XMLClass::construct(int32_t argc, Atom* argv) {
    const Atom value = argumentOrEmpty(core(), argc, argv);
    XMLObject* x = ToXML(value);
    // ToXML hands back an existing object or a list's item, so new has to copy it to give an
    // independent tree. A freshly parsed tree is shared with nobody and needs no copy.
    if (XMLObject::fromAtom(value) || XMLListObject::fromAtom(value)) x = x->deepCopyObject();
    return x->toAtom();
}

Atom XMLClass::settings(MethodEnv*, XMLClass* self) {
    const bool flags[4] = {self->get_ignoreComments(), self->get_ignoreProcessingInstructions(),
                           self->get_ignoreWhitespace(), self->get_prettyPrinting()};
    return settingsObject(self->toplevel(), flags, self->get_prettyIndent());
}

Atom XMLClass::defaultSettings(MethodEnv*, XMLClass* self) {
    // Written out rather than read from self, so asking for the defaults leaves the current
    // settings alone.
    const bool flags[4] = {true, true, true, true};
    return settingsObject(self->toplevel(), flags, kDefaultPrettyIndent);
}

// Null or undefined restores the defaults, and any other value that isn't an object is ignored. A
// property that is absent or of the wrong type leaves its setting as it was: an object with
// prettyIndent 4 and ignoreComments "no" changes only the indent.
void XMLClass::setSettings(MethodEnv*, XMLClass* self, Atom settings) {
    if (isNullOrUndefined(settings)) {
        self->resetSettings();
        return;
    }
    if (!isObjectAtom(settings)) return;
    ScriptObject* o = static_cast<ScriptObject*>(atomPtr(settings));
    AvmCore* core = self->core();
    Toplevel* t = self->toplevel();
    // Must keep the order of the first four entries of kSettingNames, since i indexes both arrays.
    void (XMLClass::*const setters[])(bool) = {&XMLClass::set_ignoreComments,
                                               &XMLClass::set_ignoreProcessingInstructions,
                                               &XMLClass::set_ignoreWhitespace, &XMLClass::set_prettyPrinting};
    for (int32_t i = 0; i <= kPrettyIndentSetting; i++) {
        const Atom name = core->internConstantStringLatin1(kSettingNames[i])->toAtom();
        if (t->in(name, settings) != trueAtom) continue;
        const Atom v = o->getAtomProperty(name);
        if (i < kPrettyIndentSetting) {
            // Only real booleans count; other values aren't converted to one.
            if (atomKind(v) == kBooleanType) (self->*setters[i])(v == trueAtom);
        } else if (atomIsNumber(v)) {
            self->set_prettyIndent(AvmCore::integer(v));
        }
    }
}

// A new instance starts as an empty text node without a parent, the same form that ToXML gives for
// text without children.
ScriptObject* XMLClass::createInstanceProc(ClassClosure* cls) {
    AvmCore* core = cls->core();
    XMLNodeRecord* text = XMLTextRecord::create(core->getGC(), nullptr, core->emptyString());
    return XMLObject::create(static_cast<XMLClass*>(cls), text);
}

XMLListClass::XMLListClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) { createDefaultPrototype(); }

ClassClosure* XMLListClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(XMLListClass))) XMLListClass(cvtable);
}

XMLListClass* XMLListClass::of(Toplevel* toplevel) {
    return static_cast<XMLListClass*>(toplevel->builtinClass(Toplevel::kXMLListClass));
}

XMLListObject* XMLListClass::ToXMLList(Atom value) {
    Toplevel* t = toplevel();
    refuseNullish(t, value);
    if (XMLListObject* l = XMLListObject::fromAtom(value)) return l;
    if (XMLObject* x = XMLObject::fromAtom(value)) {
        XMLNodeRecord* n = x->node();
        // The list gets the node's parent as its target, or the null object when the node has
        // none. The name is passed along only if qualifiedName supplied one.
        const Atom target = n->parent() ? XMLObject::create(t, n->parent())->toAtom() : nullObjectAtom;
        Multiname name;
        const bool named = n->qualifiedName(name, x->publicNamespace());
        XMLListObject* list = XMLListObject::create(this, target, named ? &name : nullptr, 1);
        list->append(value);
        return list;
    }
    AvmCore* c = core();
    String* s = c->string(value);
    // A list literal's frame: "<>" first, "</>" last.
    const int32_t len = s->length();
    // The two marks take 2 + 3 characters, so the length test keeps them from overlapping and the
    // indexes from going negative. "<>a</>" has length 6, and substring from 2 to 3 leaves "a";
    // "<></>" leaves the empty string.
    if (len >= 5 && s->charAt(0) == '<' && s->charAt(1) == '>' && s->charAt(len - 3) == '<' &&
        s->charAt(len - 2) == '/' && s->charAt(len - 1) == '>')
        s = s->substring(c, 2, len - 3);
    Namespace* dxns = t->getDefaultNamespace();
    XMLObject* parsed = XMLObject::createFromText(XMLClass::of(t), s, dxns);
    XMLNodeRecord* wrapper = parsed->node();
    const uint32_t count = wrapper->numChildren();
    XMLListObject* list = XMLListObject::create(this, nullObjectAtom, nullptr, count);
    // The cast relies on only element records having namespaces. This one is kept because the
    // children are about to leave the wrapper that declares it.
    Namespace* declared = wrapper->numNamespaces() ? static_cast<XMLElementRecord*>(wrapper)->namespaceAt(0) : nullptr;
    for (uint32_t i = 0; i < count; i++) {
        XMLNodeRecord* n = wrapper->getChildAt(i);
        if (!n) continue;
        // Every child becomes an item of its own, so unlike ToXML this accepts several roots and
        // plain text between them. Each is detached first and then given the wrapper's namespace,
        // which it can no longer find through a parent.
        n->setParent(nullptr);
        n->addInScopeNamespace(c, declared, c->findPublicNamespace());
        list->addItemNode(n);
    }
    return list;
}

Atom XMLListClass::call(int32_t argc, Atom* argv) {
    const Atom value = argc < 1 || isNullOrUndefined(argv[1]) ? core()->emptyString()->toAtom() : argv[1];
    return ToXMLList(value)->toAtom();
}

Atom XMLListClass::construct(int32_t argc, Atom* argv) {
    if (argc >= 1) {
        // Appended whole, so the new list takes the items and the target along.
        if (XMLListObject* l = XMLListObject::fromAtom(argv[1])) {
            XMLListObject* copy = XMLListObject::create(this, nullObjectAtom, nullptr, l->length());
            copy->append(l->toAtom());
            return copy->toAtom();
        }
    }
    return call(argc, argv);
}

ScriptObject* XMLListClass::createInstanceProc(ClassClosure* cls) {
    // Starts empty, with neither a target nor a name.
    return XMLListObject::create(static_cast<XMLListClass*>(cls), nullObjectAtom, nullptr);
}

}  // namespace corvex
