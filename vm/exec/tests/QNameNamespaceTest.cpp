// QName and Namespace values: construction and conversion calls, text forms, equality,
// enumeration, and the toplevel's conversions of values and bytecode names to the
// names of XML property operations.
#include <string>
#include <vector>

#include "vm/builtins/NamespaceClass.h"
#include "vm/builtins/QNameClass.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

// The angle brackets keep the values undefined and null apart from the strings of the same
// spelling. Namespace(undefined), for example, is expected as "<undefined>|undefined": no prefix,
// but a URI made of the text "undefined".
const char* const kUndef = "<undefined>";
const char* const kNull = "<null>";

// Builds the QName and Namespace classes on native test vtables, without running a builtin block.
// Values made through call are put among the roots, so they outlive a collection in the middle of
// a test.
class QNameNamespaceTest : public ClassWorldTest {
protected:
    // The order matters: the base class sets up the core, the collector and the toplevel used
    // here, each class needs its vtable first, and urnD comes last because newNs already calls
    // through namespaceClass.
    void SetUp() override {
        ClassWorldTest::SetUp();
        VTable* qnameVT = keepVT(newNativeTestVTable(core, toplevel, uint16_t(sizeof(QNameObject)), "QName"));
        qnameVT->traits->builtinType = BUILTIN_qName;
        VTable* qnameCVT = keepVT(newNativeTestVTable(core, toplevel, uint16_t(sizeof(QNameClass)), "QName$"));
        // QName instances are script objects and need an instance vtable. The Namespace class
        // below gets none, since its values are Namespace pointers with an atom kind of their own.
        qnameCVT->ivtable = qnameVT;
        qnameClass = keep(new (gc.get(), QNameClass::kAllocFlags) QNameClass(qnameCVT));
        toplevel->builtinClasses()->setClass(Toplevel::kQNameClass, qnameClass);
        VTable* nsCVT = keepVT(newNativeTestVTable(core, toplevel, uint16_t(sizeof(NamespaceClass)), "Namespace$"));
        // No setClass follows for this class, yet NamespaceCallsAndInvalidPrefixes finds it as the
        // toplevel's Namespace class.
        namespaceClass = keep(new (gc.get(), NamespaceClass::kAllocFlags) NamespaceClass(nsCVT));
        urnD = newNs({s("urn:d")});
    }
    // Leaves each frame still entered before the base class takes the world down. The frame of
    // enterDefault is a member of this fixture, so the core must not go on pointing to it.
    void TearDown() override {
        while (core && core->currentMethodFrame) core->currentMethodFrame->exit(core);
        ClassWorldTest::TearDown();
    }

    VTable* keepVT(VTable* vt) {
        roots->objects.push_back(vt);
        return vt;
    }
    Atom s(const char* text) { return core->internString(core->newStringUTF8(text))->toAtom(); }
    // Arguments stay with the caller: an error thrown inside skips destructors.
    Atom call(ClassClosure* c, bool construct, const std::vector<Atom>& args) {
        // Slot 0 holds the class as the receiver; argc counts the script arguments after it,
        // without the receiver. QName("urn:x", "a") thus has argc 2 and three filled slots.
        Atom argv[8] = {c->toAtom()};
        const int32_t argc = int32_t(args.size());
        for (int32_t i = 0; i < argc && i < 7; i++) argv[i + 1] = args[size_t(i)];
        const Atom r = construct ? c->construct(argc, argv) : c->call(argc, argv);
        if (isObjectAtom(r)) keep(static_cast<ScriptObject*>(atomPtr(r)));
        // A namespace atom is no object atom, so it needs its own cast to be kept. The null check
        // leaves out a namespace atom without a pointer.
        if (atomKind(r) == kNamespaceType && !isNull(r)) keep(static_cast<Namespace*>(atomPtr(r)));
        return r;
    }
    Atom newQ(const std::vector<Atom>& args) { return call(qnameClass, true, args); }
    Atom newNs(const std::vector<Atom>& args) { return call(namespaceClass, true, args); }
    // A failed expectation does not stop the test, so the result can be null. The overload of
    // describe for atoms checks for that; callers that use the pointer directly must pass a QName.
    QNameObject* q(Atom a) {
        QNameObject* o = QNameObject::fromAtom(a);
        EXPECT_NE(o, nullptr);
        return o;
    }
    // Strips the tag without checking the kind, so the caller must pass a namespace atom that is
    // not null.
    static Namespace* atomNs(Atom a) { return static_cast<Namespace*>(atomPtr(a)); }
    // undefined and null are tested first because core->string would turn them into ordinary text.
    // The QName mark keeps a QName argument apart from a string with the same text in failure
    // messages.
    std::string show(Atom a) {
        if (a == undefinedAtom) return kUndef;
        if (isNull(a)) return kNull;
        if (QNameObject* o = QNameObject::fromAtom(a)) return "QName " + text(o->toText());
        return text(core->string(a));
    }
    std::string show(String* t) { return t ? text(t) : kNull; }
    // "uri|localName|text".
    std::string describe(Atom a) {
        QNameObject* o = q(a);
        return o ? show(o->get_uri()) + "|" + show(o->get_localName()) + "|" + show(o->toText()) : "";
    }
    // "prefix|uri".
    std::string describeNs(Atom a) {
        // The prefix is shown as a value, so a namespace without a prefix reads
        // "<undefined>|urn:a" and one with an empty prefix "|urn:a".
        EXPECT_EQ(atomKind(a), kNamespaceType);
        const Namespace* ns = atomNs(a);
        return show(NamespaceClass::get_prefix(ns)) + "|" + show(NamespaceClass::get_uri(ns));
    }
    // Runs with urn:d as the default XML namespace of the running method.
    void enterDefault(Atom ns) { frame.enterWithDxns(core, scriptEnv, isNull(ns) ? nullptr : atomNs(ns)); }
    // "<ns>" for a single namespace; "{a,b}" for a set; then "::name", "@" marking an
    // attribute, "*" the any-name, "Q" the qualified flag.
    std::string describe(const Multiname& m) {
        // The NSSET flag decides what the untyped ns pointer refers to, so it is tested before any
        // cast. Members of a set are printed in order and with repeats, which lets a test see an
        // added duplicate such as "{urn:d,urn:d}". A null name and the string "*" both print as
        // "*", so this text cannot tell them apart.
        std::string out;
        if (m.flags & Multiname::NSSET) {
            out = "{";
            for (int32_t i = 0; i < m.namespaceCount(); i++) out += (i ? "," : "") + show(m.getNamespace(i)->getURI());
            out += "}";
        } else {
            out = m.ns ? "<" + show(static_cast<Namespace*>(m.ns)->getURI()) + ">" : "any";
        }
        out += "::";
        if (m.isAttr()) out += "@";
        out += m.name ? show(m.name) : "*";
        if (m.flags & Multiname::QNAME) out += " Q";
        return out;
    }

    QNameClass* qnameClass = nullptr;
    NamespaceClass* namespaceClass = nullptr;
    Atom urnD = 0;
    // There is a single frame, so a test that wants a second default namespace must exit it before
    // calling enterDefault again, as CoerceE4XMultiname does.
    MethodFrame frame;
};

TEST_F(QNameNamespaceTest, QNameConstructionTable) {
    Atom nsX = newNs({s("urn:x")});
    Atom qY = newQ({s("urn:y"), s("c")});
    // The URI ends in an extra character, written as three bytes. The table expects the uri
    // property to keep it and the text form to drop it.
    Atom versioned = newNs({core->newStringUTF8("urn:v\xEE\x80\x81")->toAtom()});
    enterDefault(urnD);
    // A missing or undefined namespace means the default, urn:d, and null means any namespace. The
    // name "*" alone also selects any namespace, but with an explicit one it stays in it. A QName
    // as the name gives its local name to an explicit namespace, so urn:x with urn:y::c is
    // urn:x::c, and keeps its own URI when the namespace is undefined. A QName as the namespace
    // gives its URI. A missing or undefined name is empty, while null becomes the text "null".
    struct Case {
        std::vector<Atom> args;
        const char* expected;  // uri|localName|toString
    } cases[] = {
        {{}, "urn:d||urn:d::"},
        {{undefinedAtom}, "urn:d||urn:d::"},
        {{s("a")}, "urn:d|a|urn:d::a"},
        {{s("*")}, "<null>|*|*::*"},
        {{nullObjectAtom}, "urn:d|null|urn:d::null"},
        {{atomFromIntptr(5)}, "urn:d|5|urn:d::5"},
        {{nsX, s("a")}, "urn:x|a|urn:x::a"},
        {{nsX, s("*")}, "urn:x|*|urn:x::*"},
        {{nsX, undefinedAtom}, "urn:x||urn:x::"},
        {{nsX, nullObjectAtom}, "urn:x|null|urn:x::null"},
        {{nsX, qY}, "urn:x|c|urn:x::c"},
        {{nullObjectAtom, s("a")}, "<null>|a|*::a"},
        {{undefinedAtom, s("a")}, "urn:d|a|urn:d::a"},
        {{undefinedAtom, qY}, "urn:y|c|urn:y::c"},
        {{s("urn:s"), s("b")}, "urn:s|b|urn:s::b"},
        {{s(""), s("b")}, "|b|b"},
        {{qY, s("d")}, "urn:y|d|urn:y::d"},
        {{versioned, s("a")}, "urn:v\xEE\x80\x81|a|urn:v::a"},
        {{s("urn:x"), s("a"), s("ignored")}, "urn:x|a|urn:x::a"},
    };
    // Calling QName as a function has to give the same result as constructing it, so each row runs
    // both ways.
    for (const Case& c : cases) {
        std::string args;
        for (Atom a : c.args) args += show(a) + ",";
        EXPECT_EQ(describe(newQ(c.args)), c.expected) << "QName(" << args << ")";
        EXPECT_EQ(describe(call(qnameClass, false, c.args)), c.expected) << "call QName(" << args << ")";
    }
}

TEST_F(QNameNamespaceTest, AQNameAloneComesBackItselfAndTwoValueFormsFlagQualifiedNames) {
    Atom a = newQ({s("a")});
    EXPECT_EQ(newQ({a}), a);
    EXPECT_EQ(call(qnameClass, false, {a}), a);
    // An explicit undefined namespace selects the two-value form: the result is a new object,
    // equal to the old one but not identical.
    Atom copy = newQ({undefinedAtom, a});
    EXPECT_NE(copy, a);
    EXPECT_EQ(core->equals(copy, a), trueAtom);
    // One value leaves the name unqualified even though it took the default namespace; an explicit
    // namespace sets QNAME.
    EXPECT_FALSE(q(a)->multiname().flags & Multiname::QNAME);
    EXPECT_TRUE(q(newQ({s("urn:x"), s("a")}))->multiname().flags & Multiname::QNAME);
    // The namespace a QName is given is the interned one.
    Namespace* held = static_cast<Namespace*>(q(newQ({s("urn:x"), s("a")}))->multiname().ns);
    // Interning the held namespace again must return the same pointer, which holds just for a
    // namespace that is already the interned one.
    EXPECT_EQ(held, core->internNamespace(held));
}

TEST_F(QNameNamespaceTest, DefaultNamespaceRules) {
    // With no code running the default is the public namespace.
    EXPECT_EQ(describe(newQ({s("a")})), "|a|a");
    Atom none = nullObjectAtom;
    // enterDefault turns the null atom into a null namespace, so code runs but has no default.
    // That differs from running no code, where the public namespace serves.
    enterDefault(none);
    // The three forms that fall back on the default: no value, a name alone, and an undefined
    // namespace. The argument lists live outside the lambda because an error thrown inside it
    // skips destructors.
    for (const std::vector<Atom>& args : {std::vector<Atom>{}, {s("a")}, {undefinedAtom, s("a")}}) {
        CaughtError e = fails([&] { newQ(args); });
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(e.id, 1082);
    }
    // These need no default namespace.
    EXPECT_EQ(describe(newQ({s("*")})), "<null>|*|*::*");
    EXPECT_EQ(describe(newQ({nullObjectAtom, s("a")})), "<null>|a|*::a");
    EXPECT_EQ(describe(newQ({s("urn:x"), s("a")})), "urn:x|a|urn:x::a");
}

TEST_F(QNameNamespaceTest, NamespaceConstructionTable) {
    Atom withPrefix = newNs({s("p"), s("urn:a")});
    Atom qY = newQ({s("urn:y"), s("c")});
    // A single value becomes the URI and leaves the prefix undefined, except that an empty URI
    // gets an empty prefix and a namespace passes on both parts. With two values, a prefix that is
    // not an XML name, such as "1p" with its leading digit or "a:b" with its colon, is dropped
    // without an error.
    struct Case {
        std::vector<Atom> args;
        const char* expected;  // prefix|uri
    } cases[] = {
        {{}, "|"},
        {{undefinedAtom}, "<undefined>|undefined"},
        {{nullObjectAtom}, "<undefined>|null"},
        {{s("")}, "|"},
        {{s("urn:a")}, "<undefined>|urn:a"},
        {{s("*")}, "<undefined>|*"},
        {{withPrefix}, "p|urn:a"},
        {{qY}, "<undefined>|urn:y"},
        {{atomFromIntptr(7)}, "<undefined>|7"},
        {{s("p"), s("urn:a")}, "p|urn:a"},
        {{s(""), s("urn:a")}, "|urn:a"},
        {{undefinedAtom, s("urn:a")}, "<undefined>|urn:a"},
        {{nullObjectAtom, s("urn:a")}, "<undefined>|urn:a"},
        {{s("1p"), s("urn:a")}, "<undefined>|urn:a"},
        {{s("a:b"), s("urn:a")}, "<undefined>|urn:a"},
        {{s(""), s("")}, "|"},
    };
    for (const Case& c : cases) {
        std::string args;
        for (Atom a : c.args) args += show(a) + ",";
        EXPECT_EQ(describeNs(newNs(c.args)), c.expected) << "Namespace(" << args << ")";
    }
}

TEST_F(QNameNamespaceTest, NamespaceCallsAndInvalidPrefixes) {
    Atom ns = newNs({s("p"), s("urn:a")});
    // Calling the class with a namespace returns that very value, in contrast to the construction
    // below.
    EXPECT_EQ(call(namespaceClass, false, {ns}), ns);
    // Constructing always makes a new value, with the prefix kept.
    Atom made = newNs({ns});
    EXPECT_NE(made, ns);
    EXPECT_EQ(describeNs(made), "p|urn:a");
    EXPECT_EQ(describeNs(call(namespaceClass, false, {s("urn:b")})), "<undefined>|urn:b");
    // An empty URI may be paired with just the empty prefix, as the last row of the construction
    // table shows. Any other prefix fails, and here undefined and null fail too, although with a
    // URI that is not empty they merely mean no prefix.
    struct Bad {
        Atom prefix;
        const char* message;
    } bad[] = {{s("p"), "Illegal prefix p for no namespace."},
               {undefinedAtom, "Illegal prefix undefined for"},
               {nullObjectAtom, "Illegal prefix null for"}};
    // Attached because this test compares message texts; the other tests of this file check the
    // error's class or number.
    attachTestDebugger();
    for (const Bad& b : bad) {
        const std::vector<Atom> args = {b.prefix, s("")};
        CaughtError e = fails([&] { newNs(args); });
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(e.id, 1098);
        // Looks for a part of the message, so text around it does not matter.
        EXPECT_NE(e.message.find(b.message), std::string::npos) << e.message;
    }
    // The class is the toplevel's Namespace class, which namespace values delegate to.
    EXPECT_EQ(toplevel->builtinClass(Toplevel::kNamespaceClass), namespaceClass);
    EXPECT_EQ(toplevel->toPrototype(ns), namespaceClass->prototypePtr());
}

TEST_F(QNameNamespaceTest, Equality) {
    // Gives the rows with an undefined namespace, and the one-value names further down, the URI
    // urn:d.
    enterDefault(urnD);
    Atom a = newQ({s("urn:x"), s("a")});
    // Equality goes by URI and local name. The first row differs from a just in the prefix of its
    // namespace and still counts as equal, while any namespace, the empty one and the default one
    // all differ from urn:x.
    struct Case {
        Atom other;
        bool equal;
    } cases[] = {
        {newQ({newNs({s("p"), s("urn:x")}), s("a")}), true},
        {newQ({s("urn:x"), s("b")}), false},
        {newQ({s("urn:y"), s("a")}), false},
        {newQ({nullObjectAtom, s("a")}), false},
        {newQ({s(""), s("a")}), false},
        {newQ({undefinedAtom, s("a")}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core->equals(a, c.other), c.equal ? trueAtom : falseAtom) << describe(c.other);
        // Repeats the comparison with the sides exchanged, as equality must not depend on which
        // operand is on the left.
        EXPECT_EQ(core->equals(c.other, a), c.equal ? trueAtom : falseAtom) << describe(c.other);
        // Strict equality compares identity, so it is false even for the row whose names are
        // equal.
        EXPECT_EQ(AvmCore::stricteq(a, c.other), falseAtom);
    }
    // Two names in any namespace are equal to each other, although a in urn:x above does not equal
    // one of them.
    EXPECT_EQ(core->equals(newQ({nullObjectAtom, s("a")}), newQ({nullObjectAtom, s("a")})), trueAtom);
    EXPECT_EQ(core->equals(newQ({s("*")}), newQ({nullObjectAtom, s("*")})), trueAtom);
    EXPECT_EQ(core->equals(newQ({s("d")}), newQ({s("urn:d"), s("d")})), trueAtom);
    // Other objects still compare by identity.
    EXPECT_EQ(core->equals(global->toAtom(), a), falseAtom);
    EXPECT_EQ(core->equals(global->toAtom(), global->toAtom()), trueAtom);
}

TEST_F(QNameNamespaceTest, EnumerationVisitsUriThenLocalName) {
    QNameObject* o = q(newQ({nullObjectAtom, s("n")}));
    std::string seen;
    // Index 0 both starts the enumeration and marks its end, so no property can have it.
    for (int32_t i = o->nextNameIndex(0); i != 0; i = o->nextNameIndex(i))
        seen += show(o->nextName(i)) + "=" + show(o->nextValue(i)) + ";";
    EXPECT_EQ(seen, "uri=<null>;localName=n;");
    // An index past the last property answers null instead of failing.
    EXPECT_EQ(o->nextValue(3), nullObjectAtom);
}

TEST_F(QNameNamespaceTest, CopiedNamesKeepSetsAndFlags) {
    Namespace* x = atomNs(newNs({s("urn:x")}));
    Namespace* y = atomNs(newNs({s("urn:y")}));
    // A set with two members and one with a single member, because the uri property can name a URI
    // for the second alone.
    NamespaceSet* two = NamespaceSet::create(gc.get(), 2);
    two->setNsAt(0, x);
    two->setNsAt(1, y);
    NamespaceSet* one = NamespaceSet::create(gc.get(), x);
    Multiname m(two, core->internStringLatin1("n"));
    m.flags |= Multiname::ATTR;
    QNameObject* fromSet = keep(QNameObject::create(qnameClass, m));
    // Two namespaces have no single URI, so uri is empty and the text is the bare local name. The
    // set with one member below answers urn:x.
    EXPECT_EQ(describe(fromSet->toAtom()), "|n|n");
    EXPECT_TRUE(fromSet->isAttr());
    Multiname m1(one, core->internStringLatin1("n"));
    EXPECT_EQ(describe(keep(QNameObject::create(qnameClass, m1))->toAtom()), "urn:x|n|urn:x::n");
    // A collection in between leaves the copy intact.
    gc->collect();
    Multiname out;
    out.flags = Multiname::ATTR;
    fromSet->copyTo(out);
    // Both members, their order and the attribute flag come back, although uri showed none of the
    // namespaces.
    EXPECT_EQ(describe(out), "{urn:x,urn:y}::@n");
    Multiname plain;
    q(newQ({s("urn:x"), s("a")}))->copyTo(plain);
    EXPECT_EQ(describe(plain), "<urn:x>::a Q");
}

TEST_F(QNameNamespaceTest, NewNamespaceTakesTheUriOfAQName) {
    Atom qX = newQ({s("urn:x"), s("a")});
    Namespace* one = keep(core->newNamespace(qX));
    EXPECT_EQ(show(NamespaceClass::get_prefix(one)) + "|" + show(one->getURI()), "<undefined>|urn:x");
    Namespace* two = keep(core->newNamespace(s("p"), qX, Namespace::NS_Public));
    EXPECT_EQ(show(NamespaceClass::get_prefix(two)) + "|" + show(two->getURI()), "p|urn:x");
    // An empty URI taken from a QName leaves the prefix undefined here, whereas constructing
    // Namespace("") gives an empty prefix.
    Namespace* emptyUri = keep(core->newNamespace(newQ({s(""), s("a")})));
    EXPECT_EQ(show(NamespaceClass::get_prefix(emptyUri)) + "|" + show(emptyUri->getURI()), "<undefined>|");
    // A prefix with an empty URI is reported by a null result; the Namespace constructor raises
    // error 1098 for the same pair.
    EXPECT_EQ(core->newNamespace(s("p"), newQ({s(""), s("a")}), Namespace::NS_Public), nullptr);
}

TEST_F(QNameNamespaceTest, ToAttributeName) {
    enterDefault(urnD);
    QNameObject* attribute = keep(QNameObject::create(qnameClass, s("x"), true));
    // A QName that is already an attribute is returned itself, not copied.
    EXPECT_EQ(toplevel->ToAttributeName(attribute->toAtom()), attribute);
    // Strings follow the one-value rules of QName, so "*" gets any namespace and "a" the default.
    // A namespace value counts as text: its URI, urn:n, becomes the local name inside urn:d and
    // its prefix is lost.
    struct Case {
        Atom value;
        const char* expected;
    } cases[] = {
        {s("a"), "urn:d|a|urn:d::a"},
        {s("*"), "<null>|*|*::*"},
        {newNs({s("p"), s("urn:n")}), "urn:d|urn:n|urn:d::urn:n"},
    };
    for (const Case& c : cases) {
        QNameObject* made = keep(toplevel->ToAttributeName(c.value));
        EXPECT_TRUE(made->isAttr()) << show(c.value);
        EXPECT_EQ(describe(made->toAtom()), c.expected);
    }
    // Numbers and booleans are refused along with null and undefined, while ToXMLName below
    // accepts the number 12 as a name.
    for (Atom badValue : {nullObjectAtom, undefinedAtom, atomFromIntptr(3), trueAtom}) {
        CaughtError e = fails([&] { toplevel->ToAttributeName(badValue); });
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass) << show(badValue);
        EXPECT_EQ(e.id, 1010);
    }
}

TEST_F(QNameNamespaceTest, ToXMLName) {
    enterDefault(urnD);
    QNameObject* attribute = keep(QNameObject::create(qnameClass, atomNs(newNs({s("urn:q")})), s("x"), true));
    // Text names go to the empty namespace even though urn:d is the default here. A leading "@" is
    // removed and sets the attribute flag, so "@a" gives the attribute a and "@" alone an
    // attribute with an empty name. A QName keeps its own namespace and flags; b shows urn:d
    // because the default was applied when it was constructed.
    struct Case {
        Atom value;
        const char* expected;
    } cases[] = {
        {s("a"), "<>::a"},
        {s("@a"), "<>::@a"},
        {s("*"), "<>::*"},
        {s("@*"), "<>::@*"},
        {s("@"), "<>::@"},
        {atomFromIntptr(12), "<>::12"},
        {newNs({s("urn:n")}), "<>::urn:n"},
        {attribute->toAtom(), "<urn:q>::@x Q"},
        {newQ({s("b")}), "<urn:d>::b"},
    };
    for (const Case& c : cases) {
        Multiname out;
        // Starts with flags left over from another use. ToXMLName has to clear NSSET, or describe
        // would read the single namespace as a set.
        out.flags = Multiname::RTNS | Multiname::NSSET;
        toplevel->ToXMLName(c.value, out);
        EXPECT_EQ(describe(out), c.expected) << show(c.value);
    }
    for (Atom badValue : {nullObjectAtom, undefinedAtom}) {
        Multiname out;
        CaughtError e = fails([&] { toplevel->ToXMLName(badValue, out); });
        EXPECT_EQ(e.id, 1010);
    }
}

TEST_F(QNameNamespaceTest, CoerceE4XMultiname) {
    Namespace* d = atomNs(urnD);
    Namespace* x = atomNs(newNs({s("urn:x")}));
    // Two more namespaces with the URI of the default: this one also matches it in having no
    // prefix, the next differs by its prefix p.
    Namespace* sameAsD = atomNs(newNs({s("urn:d")}));
    Namespace* otherPrefix = atomNs(newNs({s("p"), s("urn:d")}));
    enterDefault(urnD);
    // Puts each set among the roots, because the case table holds it just as an untyped pointer.
    auto set = [&](std::vector<Namespace*> members) {
        NamespaceSet* ns = NamespaceSet::create(gc.get(), int32_t(members.size()));
        for (size_t i = 0; i < members.size(); i++) ns->setNsAt(int32_t(i), members[i]);
        roots->objects.push_back(ns);
        return ns;
    };
    auto name = [&](const char* n) { return n ? core->internStringLatin1(n) : nullptr; };
    // A QNAME row passes unchanged. Other names get the default namespace added last, so urn:x
    // becomes {urn:x,urn:d}, unless an equal one is present. Equality here includes the prefix:
    // sameAsD adds nothing, but otherPrefix yields {urn:d,urn:d}. A null namespace stays any,
    // except with RTNS, where the default stands alone in a set. A leading "@" becomes the
    // attribute flag unless ATTR is already set, in which case the name keeps it and "@c" prints
    // as "@@c".
    struct Case {
        // A Namespace, or a NamespaceSet when the flags contain NSSET; the two must agree in each
        // row.
        void* ns;
        uint32_t flags;
        const char* name;
        const char* expected;
    } cases[] = {
        {x, Multiname::QNAME, "a", "<urn:x>::a Q"},
        {set({x, d}), Multiname::QNAME | Multiname::NSSET, "a", "{urn:x,urn:d}::a Q"},
        {x, 0, "a", "{urn:x,urn:d}::a"},
        {set({x}), Multiname::NSSET, "a", "{urn:x,urn:d}::a"},
        {set({}), Multiname::NSSET, "a", "{urn:d}::a"},
        {nullptr, Multiname::RTNS, "a", "{urn:d}::a"},
        {set({sameAsD}), Multiname::NSSET, "a", "<urn:d>::a"},
        {set({x, sameAsD}), Multiname::NSSET, "a", "{urn:x,urn:d}::a"},
        {set({otherPrefix}), Multiname::NSSET, "a", "{urn:d,urn:d}::a"},
        {d, 0, "a", "<urn:d>::a"},
        {nullptr, 0, "a", "any::a"},
        {nullptr, 0, nullptr, "any::*"},
        {nullptr, 0, "*", "any::*"},
        {nullptr, 0, "@*", "any::@*"},
        {nullptr, 0, "@c", "any::@c"},
        {nullptr, 0, "@", "any::@"},
        {nullptr, Multiname::ATTR, "@c", "any::@@c"},
        {x, Multiname::QNAME | Multiname::ATTR, "*", "<urn:x>::@* Q"},
    };
    for (const Case& c : cases) {
        Multiname in;
        in.ns = c.ns;
        in.flags = c.flags;
        in.name = name(c.name);
        Multiname out;
        toplevel->CoerceE4XMultiname(&in, out);
        EXPECT_EQ(describe(out), c.expected) << describe(in);
    }
    // A name that needs the default namespace fails without one; one that needs none
    // does not.
    frame.exit(core);
    enterDefault(nullObjectAtom);
    Multiname in(x, name("a"));
    // Clears whatever flags the constructor set, so the name is unqualified and needs the default
    // namespace.
    in.flags = 0;
    Multiname out;
    CaughtError e = fails([&] { toplevel->CoerceE4XMultiname(&in, out); });
    EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
    EXPECT_EQ(e.id, 1082);
    // The same name marked as qualified no longer asks for the default and passes through
    // unchanged.
    in.flags = Multiname::QNAME;
    toplevel->CoerceE4XMultiname(&in, out);
    EXPECT_EQ(describe(out), "<urn:x>::a Q");
}

}  // namespace
}  // namespace corvex
