// A booted builtin world for tests of XML values: parsing text into XML values,
// printing them, reading what was thrown.
#pragma once

#include <string>
#include <type_traits>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/XMLNodeRecord.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {

class XMLWorldTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
        xmlClass = XMLClass::of(toplevel);
    }

    template <class T>
    T* keep(T* o) {
        if (!o) return o;
        // A count keeps the reaper away from objects that only the test holds.
        if constexpr (std::is_base_of_v<RCObject, T>) o->incrementRef();
        roots->objects.push_back(o);
        return o;
    }
    // Text parsed as XML; null (with a test failure) when it throws.
    XMLObject* parse(const char* text, bool inDefaultNamespace = false) {
        XMLObject* x = nullptr;
        const Atom thrown = parseThrows(text, &x, inDefaultNamespace);
        EXPECT_EQ(thrown, 0u) << text << ": " << describeError(thrown);
        return x;
    }
    Atom parseThrows(const char* text, XMLObject** out = nullptr, bool inDefaultNamespace = false) {
        String* s = core->newStringUTF8(text);
        XMLObject* x = nullptr;
        const Atom thrown = thrownBy([&] {
            x = XMLObject::createFromText(xmlClass, s, inDefaultNamespace ? core->getPublicNamespace() : nullptr);
        });
        if (out) *out = keep(x);
        return thrown;
    }
    // "TypeError 1085" for a thrown error, "nothing" when nothing was thrown.
    std::string errorOf(Atom thrown) {
        if (thrown == 0) return "nothing";
        std::string out;
        const Atom inner = thrownBy([&] {
            const Atom id = property(thrown, "errorID");
            const Atom name = property(thrown, "name");
            out = textOf(name) + " " + std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1);
        });
        return inner ? "unreadable" : out;
    }
    std::string markup(XMLObject* x) { return x ? text(x->toXMLString()) : "<null>"; }
    std::string markup(Atom a) {
        if (XMLObject* x = XMLObject::fromAtom(a)) return markup(x);
        if (XMLListObject* l = XMLListObject::fromAtom(a)) return text(l->toXMLString());
        return a == undefinedAtom ? "<undefined>" : text(core->string(a));
    }
    Multiname name(const char* local, bool attribute = false) {
        Multiname m(core->getPublicNamespace(), *local == '*' ? nullptr : core->internStringLatin1(local));
        if (attribute) m.flags |= Multiname::ATTR;
        if (!m.name) m.flags = attribute ? uint32_t(Multiname::ATTR) : 0u;
        return m;
    }
    XMLListObject* list(Atom a) {
        XMLListObject* l = XMLListObject::fromAtom(a);
        EXPECT_NE(l, nullptr);
        return keep(l);
    }

    XMLClass* xmlClass = nullptr;
};

}  // namespace corvex
