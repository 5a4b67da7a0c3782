// describeType: the description object of describeTypeJSON written out as an XML
// document, one element per base, interface, constructor, member, parameter and
// metadata entry.
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/DescribeTypeClass.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLElementRecord.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// Builds the record tree from script objects, reading their properties by name. The toplevel
// raises errors and the core interns names; neither changes between calls, so describeType uses
// one writer for both of its passes.
class XMLWriter {
public:
    explicit XMLWriter(Toplevel* toplevel) : m_toplevel(toplevel), m_core(toplevel->core()) {}

    Atom key(const char* text) { return m_core->internConstantStringLatin1(text)->toAtom(); }
    // A property of a description object; reading one of null is the VM's null error.
    Atom get(Atom object, const char* name) {
        // Any other non-object atom, a number or string included, takes the undefined-term error,
        // so the cast below only sees objects.
        if (!isObjectAtom(object)) m_toplevel->throwTypeError(isNull(object) ? ErrorId::kNullObjectAccess : ErrorId::kUndefinedTermAccess);
        return static_cast<ScriptObject*>(atomPtr(object))->getAtomProperty(key(name));
    }
    // The entries of a description array; null reads as empty.
    template <class F>
    void each(Atom array, F f) {
        // An object that is not an array is skipped too. The length is read once, so entries that
        // f appends are not visited.
        if (!isObjectAtom(array)) return;
        ArrayObject* a = static_cast<ScriptObject*>(atomPtr(array))->asArrayObject();
        if (!a) return;
        for (uint32_t i = 0, n = a->getLength(); i < n; i++) f(a->getUintProperty(i), i);
    }

    // The element starts without a parent: child appends it at once, while describeType fills its
    // factory element first and attaches it afterwards.
    XMLElementRecord* element(const char* name) {
        XMLElementRecord* e = XMLElementRecord::create(m_core->getGC(), nullptr);
        e->assignName(m_core, m_core->internConstantStringLatin1(name), nullptr);
        return e;
    }
    // Appends an attribute whose value is the string form of value.
    void attribute(XMLElementRecord* e, const char* name, Atom value) {
        // Naming e as the owner does not list the attribute on it; addAttribute below does.
        // Callers that want an absent value left out must test for null first, as finish does for
        // uri.
        XMLNodeRecord* a = XMLAttributeRecord::create(m_core->getGC(), e, m_core->string(value));
        a->assignName(m_core, m_core->internConstantStringLatin1(name), nullptr);
        e->addAttribute(a);
    }
    void copyAttribute(XMLElementRecord* e, Atom from, const char* name) { attribute(e, name, get(from, name)); }
    XMLElementRecord* child(XMLElementRecord* parent, const char* name) {
        XMLElementRecord* e = element(name);
        parent->appendChild(e);
        return e;
    }

    // Serves both the static and the factory pass. Children appear in the order of these steps,
    // and a null list adds nothing, but traits itself must be an object or the first get throws.
    void describeTraits(XMLElementRecord* x, Atom traits) {
        each(get(traits, "bases"), [&](Atom b, uint32_t) { attribute(child(x, "extendsClass"), "type", b); });
        each(get(traits, "interfaces"),
             [&](Atom i, uint32_t) { attribute(child(x, "implementsInterface"), "type", i); });
        const Atom constructor = get(traits, "constructor");
        // The test comes before child, since each would accept null but an empty constructor
        // element would already be attached. An empty parameter array does produce that empty
        // element.
        if (!isNull(constructor)) describeParams(child(x, "constructor"), constructor);
        each(get(traits, "variables"), [&](Atom v, uint32_t) {
            // The access value survives only as the choice of element name: "readonly" gives a
            // constant, anything else a variable. Accessors copy it as an attribute instead.
            const bool constant = m_core->string(get(v, "access"))->equals(m_core->string(key("readonly")));
            XMLElementRecord* e = child(x, constant ? "constant" : "variable");
            copyAttribute(e, v, "name");
            copyAttribute(e, v, "type");
            finish(e, v);
        });
        each(get(traits, "accessors"), [&](Atom a, uint32_t) {
            XMLElementRecord* e = child(x, "accessor");
            for (const char* n : {"name", "access", "type", "declaredBy"}) copyAttribute(e, a, n);
            finish(e, a);
        });
        each(get(traits, "methods"), [&](Atom m, uint32_t) {
            XMLElementRecord* e = child(x, "method");
            for (const char* n : {"name", "declaredBy", "returnType"}) copyAttribute(e, m, n);
            // Runs before finish so that a method's parameter elements precede its metadata
            // elements.
            describeParams(e, get(m, "parameters"));
            finish(e, m);
        });
        describeMetadata(x, get(traits, "metadata"));
    }

    void describeParams(XMLElementRecord* x, Atom parameters) {
        each(parameters, [&](Atom p, uint32_t i) {
            XMLElementRecord* e = child(x, "parameter");
            // Indexes are written from 1: the entry at i = 0 gets index "1", the one at i = 2 gets
            // "3".
            attribute(e, "index", m_core->uintToAtom(i + 1));
            copyAttribute(e, p, "type");
            copyAttribute(e, p, "optional");
        });
    }

    // Closing step shared by variables, accessors and methods. A null uri leaves the attribute out
    // altogether.
    void finish(XMLElementRecord* x, Atom member) {
        const Atom uri = get(member, "uri");
        if (!isNull(uri)) attribute(x, "uri", uri);
        const Atom metadata = get(member, "metadata");
        if (!isNull(metadata)) describeMetadata(x, metadata);
    }

    void describeMetadata(XMLElementRecord* x, Atom list) {
        each(list, [&](Atom md, uint32_t) {
            XMLElementRecord* e = child(x, "metadata");
            copyAttribute(e, md, "name");
            // An entry's value is itself a list of key and value pairs, so an entry with two pairs
            // becomes one metadata element holding two arg children.
            each(get(md, "value"), [&](Atom item, uint32_t) {
                XMLElementRecord* arg = child(e, "arg");
                copyAttribute(arg, item, "key");
                copyAttribute(arg, item, "value");
            });
        });
    }

private:
    Toplevel* m_toplevel;
    AvmCore* m_core;
};

}  // namespace

XMLObject* DescribeTypeClass::describeType(MethodEnv* env, ScriptObject* global, Atom value, uint32_t flags) {
    Toplevel* toplevel = env->toplevel();
    XMLWriter w(toplevel);
    const Atom o = describeTypeJSON(env, global, value, flags);
    XMLElementRecord* x = w.element("type");
    w.copyAttribute(x, o, "name");
    const Atom traits = w.get(o, "traits");
    const Atom bases = w.get(traits, "bases");
    // Only the first base becomes the attribute; with bases A, B the element gets base "A", and
    // describeTraits still lists both as extendsClass. Reading length through get also guards the
    // cast: a null bases throws here.
    if (AvmCore::number(w.get(bases, "length")) != 0)
        w.attribute(x, "base", static_cast<ScriptObject*>(atomPtr(bases))->getUintProperty(0));
    for (const char* n : {"isDynamic", "isFinal", "isStatic"}) w.copyAttribute(x, o, n);
    w.describeTraits(x, traits);
    // The second pass asks for the instance side of the same value with the caller's other flags
    // kept. A null result means there is nothing to instantiate, and the factory child is omitted.
    const Atom oi = describeTypeJSON(env, global, value, flags | USE_ITRAITS);
    if (!isNull(oi)) {
        XMLElementRecord* f = w.element("factory");
        w.attribute(f, "type", w.get(oi, "name"));
        w.describeTraits(f, w.get(oi, "traits"));
        x->appendChild(f);
    }
    return XMLObject::create(toplevel, x);
}

}  // namespace corvex
