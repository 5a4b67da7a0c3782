#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/XMLNatives.h"

namespace {

using avm1::Interpreter;
using avm1::ScriptAtom;
using avm1::ScriptObject;

// A page heap of the test's own, made before the interpreter whose objects live on it and
// destroyed after it; what the test leaves allocated is reported as a leak.
class OwnHeap : public CoreHeapFixture {
protected:
    OwnHeap() {
        if (corvex::GCHeap::instance()) corvex::GCHeap::destroyInstance();
        CoreHeapFixture::SetUp();
    }
    ~OwnHeap() override { CoreHeapFixture::TearDown(); }
    void SetUp() override {}
    void TearDown() override {}
};

// The classes driven from outside a block, as a script would call them (on the player's
// heap, which the variables' encoding uses).
class XMLObjects : public OwnHeap {
protected:
    Interpreter in{[this](const std::string& line) { out += line + "\n"; }};
    std::string out;

    ScriptAtom S(const std::string& s) { return ScriptAtom::Utf8(s.c_str()); }
    ScriptObject* New(const char* cls, avm1::AtomVector args = {}) {
        return in.Construct(in.GetMemberUtf8(in.Global(), cls).AsObject(), args).AsObject();
    }
    ScriptAtom Call(const ScriptAtom& on, const char* method, avm1::AtomVector args = {}) {
        return in.Call(in.GetMemberUtf8(in.ToObject(on), method), on, args);
    }
    ScriptAtom Call(ScriptObject* on, const char* method, avm1::AtomVector args = {}) {
        return Call(ScriptAtom::Object(on), method, std::move(args));
    }
    ScriptAtom Get(const ScriptAtom& on, const char* name) { return in.GetMemberUtf8(in.ToObject(on), name); }
    ScriptAtom Get(ScriptObject* on, const char* name) { return in.GetMemberUtf8(on, name); }
    std::string Text(const ScriptAtom& v) { return v.IsUndefined() ? "undefined" : in.ToUtf8(v); }
    // The document's markup and status.
    std::string Parsed(const std::string& source) {
        ScriptObject* x = New("XML", {S(source)});
        return Text(Call(x, "toString")) + " " + Text(Get(x, "status"));
    }
    // Runs `body` as code of a movie of that version.
    void AsVersion(int version, std::function<void()> body) {
        ScriptObject* o = in.NewObject();
        o->SetMemberByName("run", ScriptAtom::Object(in.NewNative([body](avm1::NativeCall&) {
                       body();
                       return ScriptAtom();
                   })));
        EXPECT_TRUE(in.CallHandler(o, "run", {}, version));
    }
};

TEST_F(XMLObjects, ParsesAndWritesBackWellFormedMarkup) {
    struct Case {
        const char* source;
        const char* expect;
    } cases[] = {
        {"<a><b/>text</a>", "<a><b />text</a> 0"},
        {"<a x='1' y=\"2\"/>", "<a x=\"1\" y=\"2\" /> 0"},
        {"<a>&lt;&amp;</a>", "<a>&lt;&amp;</a> 0"},
        {"<a><![CDATA[<x>]]></a>", "<a>&lt;x&gt;</a> 0"},
        {"<a><!-- note --><b/></a>", "<a><b /></a> 0"},
        {"<?xml version='1.0'?><!DOCTYPE a><a/>", "<?xml version='1.0'?><!DOCTYPE a><a /> 0"},
        {"<abc></ab>", "<abc /> 0"},
        {"plain", "plain 0"},
        {"<a t=\"it's &quot;x&quot;\"/>", "<a t=\"it&apos;s &quot;x&quot;\" /> 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, Parsed(c.source)) << c.source;
}

TEST_F(XMLObjects, MalformedMarkupReportsItsStatusAndKeepsWhatWasBuilt) {
    struct Case {
        const char* source;
        const char* expect;
    } cases[] = {
        {"<a><![CDATA[x", "<a /> -2"},
        {"<?xml version='1.0'", " -3"},
        {"<!DOCTYPE a", " -4"},
        {"<a><!-- open", "<a /> -5"},
        {"<a b>", " -6"},
        {"<a b='x<y'/>", " -8"},
        {"<a><b></a>", "<a><b /></a> -9"},
        {"<a>", "<a /> -9"},
        {"<a></b>", "<a /> -10"},
        {"<a></ab>", "<a /> -10"},
        {"</a>", " -10"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, Parsed(c.source)) << c.source;
}

TEST_F(XMLObjects, DeepNestingStopsAtTheBoundInsteadOfTheStack) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    ScriptObject* x = New("XML", {S(deep)});
    EXPECT_EQ(-7, in.ToInt32(Get(x, "status")));
    // What was built is kept, as deep as the bound, and writes out without trouble.
    EXPECT_EQ(size_t(avm1::xml::kMaxDepth) * 7 - 2, Text(Call(x, "toString")).size());
    std::string ok;
    for (int i = 0; i < avm1::xml::kMaxDepth; ++i) ok = "<a>" + ok + "</a>";
    EXPECT_EQ(0, in.ToInt32(Get(New("XML", {S(ok)}), "status")));
    // A script cannot nest deeper by moving nodes either.
    ScriptObject* built = New("XML", {S(ok)});
    ScriptAtom leaf = Get(built, "firstChild");
    while (!Get(leaf, "firstChild").IsNull()) leaf = Get(leaf, "firstChild");
    ScriptObject* other = New("XML", {S("<b><c/></b>")});
    Call(leaf, "appendChild", {Get(other, "firstChild")});
    EXPECT_FALSE(Call(leaf, "hasChildNodes").AsBool());
    in.Collect();
}

TEST_F(XMLObjects, NodeMembers) {
    ScriptObject* x = New("XML", {S("<r xmlns:p='urn:p'><p:q a='1'>t</p:q><s/></r>")});
    ScriptAtom r = Get(x, "firstChild");
    EXPECT_EQ("r", Text(Get(r, "nodeName")));
    EXPECT_EQ(1, in.ToInt32(Get(r, "nodeType")));
    EXPECT_TRUE(Get(x, "nodeName").IsNull());
    ScriptAtom q = Get(r, "firstChild");
    EXPECT_EQ("p", Text(Get(q, "prefix")));
    EXPECT_EQ("q", Text(Get(q, "localName")));
    EXPECT_EQ("urn:p", Text(Get(q, "namespaceURI")));
    EXPECT_EQ("urn:p", Text(Call(q, "getNamespaceForPrefix", {S("p")})));
    EXPECT_EQ("p", Text(Call(q, "getPrefixForNamespace", {S("urn:p")})));
    EXPECT_TRUE(Call(q, "getNamespaceForPrefix", {S("z")}).IsNull());
    EXPECT_EQ("1", Text(Get(Get(q, "attributes"), "a")));
    ScriptAtom t = Get(q, "firstChild");
    EXPECT_EQ(3, in.ToInt32(Get(t, "nodeType")));
    EXPECT_EQ("t", Text(Get(t, "nodeValue")));
    EXPECT_TRUE(Get(t, "nodeName").IsNull());
    ScriptAtom s = Get(q, "nextSibling");
    EXPECT_EQ("s", Text(Get(s, "nodeName")));
    EXPECT_TRUE(in.StrictEquals(q, Get(s, "previousSibling")));
    EXPECT_TRUE(in.StrictEquals(s, Get(r, "lastChild")));
    EXPECT_TRUE(in.StrictEquals(r, Get(s, "parentNode")));
    EXPECT_EQ(2, in.ToInt32(Get(Get(r, "childNodes"), "length")));
    EXPECT_TRUE(Get(s, "nextSibling").IsNull());
    // A script's own member on a node survives a collection while only the tree holds it.
    in.SetMemberByName(in.ToObject(s), "mark", S("kept"));
    s = ScriptAtom();
    t = ScriptAtom();
    q = ScriptAtom();
    in.AddRoot(x);
    r = ScriptAtom();
    in.Collect();
    EXPECT_EQ("kept", Text(Get(Get(Get(x, "firstChild"), "lastChild"), "mark")));
    in.RemoveRoot(x);
}

TEST_F(XMLObjects, TreeEditing) {
    ScriptObject* x = New("XML");
    EXPECT_EQ("application/x-www-form-urlencoded", Text(Get(x, "contentType")));
    EXPECT_TRUE(Get(x, "loaded").IsUndefined());
    EXPECT_EQ(0, in.ToInt32(Get(x, "status")));
    ScriptAtom a = Call(x, "createElement", {S("a")});
    ScriptAtom b = Call(x, "createElement", {S("b")});
    ScriptAtom t = Call(x, "createTextNode", {S("1 < 2")});
    Call(x, "appendChild", {a});
    Call(a, "appendChild", {t});
    Call(a, "insertBefore", {b, t});
    EXPECT_EQ("<a><b />1 &lt; 2</a>", Text(Call(x, "toString")));
    // Onto its own descendant: refused; an existing child stays where it is.
    Call(b, "appendChild", {a});
    Call(a, "appendChild", {b});
    EXPECT_EQ("<a><b />1 &lt; 2</a>", Text(Call(x, "toString")));
    // insertBefore with null does nothing; with undefined it appends.
    ScriptAtom c = Call(x, "createElement", {S("c")});
    Call(a, "insertBefore", {c, ScriptAtom::Null()});
    EXPECT_EQ("<a><b />1 &lt; 2</a>", Text(Call(x, "toString")));
    Call(a, "insertBefore", {c, ScriptAtom()});
    EXPECT_EQ("<a><b />1 &lt; 2<c /></a>", Text(Call(x, "toString")));
    Call(b, "removeNode");
    EXPECT_EQ("<a>1 &lt; 2<c /></a>", Text(Call(x, "toString")));
    EXPECT_TRUE(Get(b, "parentNode").IsNull());
    // Clones: shallow keeps name and attributes, deep the subtree; the copies are their own.
    in.SetMemberByName(in.ToObject(Get(a, "attributes")), "k", S("v"));
    ScriptAtom shallow = Call(a, "cloneNode", {ScriptAtom::Boolean(false)});
    ScriptAtom deep = Call(a, "cloneNode", {ScriptAtom::Boolean(true)});
    EXPECT_EQ("<a k=\"v\" />", Text(Call(shallow, "toString")));
    EXPECT_EQ("<a k=\"v\">1 &lt; 2<c /></a>", Text(Call(deep, "toString")));
    in.SetMemberByName(in.ToObject(Get(shallow, "attributes")), "k", S("w"));
    EXPECT_EQ("v", Text(Get(Get(a, "attributes"), "k")));
    // A new node by its constructor.
    ScriptObject* n = New("XMLNode", {ScriptAtom::Int(1), S("m")});
    EXPECT_EQ("<m />", Text(Call(n, "toString")));
    ScriptObject* v = New("XMLNode", {ScriptAtom::Int(3), S("x&y")});
    EXPECT_EQ("x&amp;y", Text(Call(v, "toString")));
    EXPECT_TRUE(Call(x, "hasChildNodes").AsBool());
}

// Object arguments are made primitives first, in argument order, whatever the receiver: the
// node constructor's type is a number and its text a string, the first argument of methods
// 7 to 12 a string.
TEST_F(XMLObjects, ObjectArgumentsAreConvertedBeforeTheReceiverIsLookedAt) {
    auto tracing = [this](const std::string& name) {
        ScriptObject* o = in.NewObject();
        o->SetMemberByName("valueOf", ScriptAtom::Object(in.NewNative([this, name](avm1::NativeCall&) {
                               out += name + " number\n";
                               return ScriptAtom::Int(1);
                           })));
        o->SetMemberByName("toString", ScriptAtom::Object(in.NewNative([this, name](avm1::NativeCall&) {
                               out += name + " text\n";
                               return ScriptAtom::Utf8("t");
                           })));
        return ScriptAtom::Object(o);
    };
    ScriptObject* xp = in.ToObject(Get(in.GetMemberUtf8(in.Global(), "XML"), "prototype"));
    ScriptObject* np = in.ToObject(Get(in.GetMemberUtf8(in.Global(), "XMLNode"), "prototype"));
    const ScriptAtom plain = ScriptAtom::Object(in.NewObject());
    const struct {
        ScriptObject* on;
        const char* method;
        size_t arguments;
        const char* traced;
    } cases[] = {
        {xp, "createElement", 1, "a text\n"},
        {xp, "createTextNode", 1, "a text\n"},
        {xp, "parseXML", 1, "a text\n"},
        {np, "getNamespaceForPrefix", 1, "a text\n"},
        {np, "getPrefixForNamespace", 1, "a text\n"},
        // The second argument of these is the script's to convert.
        {np, "appendChild", 2, ""},
        {np, "insertBefore", 2, ""},
    };
    for (const auto& c : cases) {
        out.clear();
        avm1::AtomVector args{tracing("a"), tracing("b")};
        args.resize(c.arguments);
        EXPECT_TRUE(in.Call(in.GetMemberUtf8(c.on, c.method), plain, args).IsUndefined()) << c.method;
        EXPECT_EQ(c.traced, out) << c.method;
    }
    // The constructors as functions: the node's two arguments, the document's text.
    out.clear();
    in.Call(in.GetMemberUtf8(in.Global(), "XMLNode"), plain, {tracing("type"), tracing("value")});
    EXPECT_EQ("type number\nvalue text\n", out);
    out.clear();
    in.Call(in.GetMemberUtf8(in.Global(), "XMLNode"), plain, {tracing("type")});
    EXPECT_EQ("", out);
    out.clear();
    in.Call(in.GetMemberUtf8(in.Global(), "XML"), plain, {tracing("text")});
    EXPECT_EQ("text text\n", out);
    // Under new the converted values are what the objects get.
    out.clear();
    ScriptObject* n = New("XMLNode", {tracing("type"), tracing("value")});
    EXPECT_EQ("type number\nvalue text\n<t />", out + Text(Call(n, "toString")));
}

// The document constructor, run again on a document or a node (as a subclass's constructor
// may), makes it a new document; any other object stays as it is.
TEST_F(XMLObjects, TheDocumentConstructorMakesANodeOrDocumentAnew) {
    ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "XML").AsObject();
    auto construct = [&](ScriptObject* self, const std::string& text) {
        avm1::AtomVector args{S(text)};
        avm1::NativeCall c{in, ScriptAtom::Object(self), args, ctor, true};
        avm1::natives::XMLNativeProc(c);
    };
    ScriptObject* x = New("XML", {S("<a><b/></a>")});
    ScriptAtom a = Get(x, "firstChild");
    construct(x, "<c/>");
    EXPECT_EQ("<c /> 0", Text(Call(x, "toString")) + " " + Text(Get(x, "status")));
    // The old tree lives on without its document.
    EXPECT_EQ("<a><b /></a>", Text(Call(a, "toString")));
    ScriptObject* n = New("XMLNode", {ScriptAtom::Int(1), S("m")});
    construct(n, "<d/>");
    EXPECT_EQ("<d />", Text(Call(n, "toString")));
    EXPECT_EQ("d", Text(Get(Get(n, "firstChild"), "nodeName")));
    ScriptObject* date = New("Date", {ScriptAtom::Int(0)});
    construct(date, "<e/>");
    EXPECT_EQ(0, in.ToInt32(Call(date, "getTime")));
}

// A parse resets the document's own links: one appended to another tree leaves it, and that
// tree's child list lets go of it as well.
TEST_F(XMLObjects, AParseTakesTheDocumentOutOfATreeItWasAppendedTo) {
    ScriptObject* p = New("XMLNode", {ScriptAtom::Int(1), S("p")});
    ScriptObject* x = New("XML", {S("<a/>")});
    Call(p, "appendChild", {ScriptAtom::Object(x)});
    EXPECT_EQ("<p><a /></p>", Text(Call(p, "toString")));
    EXPECT_TRUE(in.StrictEquals(ScriptAtom::Object(p), Get(x, "parentNode")));
    Call(x, "parseXML", {S("<b/>")});
    EXPECT_TRUE(Get(x, "parentNode").IsNull());
    EXPECT_TRUE(Get(p, "firstChild").IsNull());
    EXPECT_FALSE(Call(p, "hasChildNodes").AsBool());
    EXPECT_EQ("<p />", Text(Call(p, "toString")));
    EXPECT_EQ("<b />", Text(Call(x, "toString")));
}

TEST_F(XMLObjects, IgnoreWhiteAndPrototypeDefaults) {
    ScriptObject* x = New("XML");
    in.SetMemberByName(x, "ignoreWhite", ScriptAtom::Boolean(true));
    Call(x, "parseXML", {S("<a>\n  <b/>\n</a>")});
    EXPECT_EQ(1, in.ToInt32(Get(Get(Get(x, "firstChild"), "childNodes"), "length")));
    ScriptObject* y = New("XML", {S("<a>\n  <b/>\n</a>")});
    EXPECT_EQ(3, in.ToInt32(Get(Get(Get(y, "firstChild"), "childNodes"), "length")));
    // What a script sets on the prototype counts for objects that set nothing themselves.
    ScriptObject* proto = in.GetMemberUtf8(in.GetMemberUtf8(in.Global(), "XML").AsObject(), "prototype").AsObject();
    in.SetMemberByName(proto, "ignoreWhite", ScriptAtom::Boolean(true));
    in.SetMemberByName(proto, "contentType", S("text/xml"));
    ScriptObject* z = New("XML", {S("<a>\n  <b/>\n</a>")});
    EXPECT_EQ(1, in.ToInt32(Get(Get(Get(z, "firstChild"), "childNodes"), "length")));
    EXPECT_EQ("text/xml", Text(Get(z, "contentType")));
    in.SetMemberByName(z, "contentType", S("own/type"));
    EXPECT_EQ("own/type", Text(Get(z, "contentType")));
    EXPECT_EQ("text/xml", Text(Get(New("XML"), "contentType")));
}

// A class whose prototype is a document (C.prototype = new XML()): what the prototype document
// was given is what the documents made from it report until they have their own.
TEST_F(XMLObjects, ADocumentAsPrototypeLendsItsSettings) {
    ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "XML").AsObject();
    auto documentOn = [&](ScriptObject* proto) {
        ScriptObject* self = in.NewObject(avm1::ObjectKind::kPlain, proto);
        avm1::AtomVector args;
        avm1::NativeCall c{in, ScriptAtom::Object(self), args, ctor, true};
        avm1::natives::XMLNativeProc(c);
        return self;
    };
    ScriptObject* given = New("XML");
    in.SetMemberByName(given, "ignoreWhite", ScriptAtom::Boolean(true));
    in.SetMemberByName(given, "contentType", S("text/xml"));
    ScriptObject* x = documentOn(given);
    EXPECT_TRUE(Get(x, "ignoreWhite").AsBool());
    EXPECT_EQ("text/xml", Text(Get(x, "contentType")));
    Call(x, "parseXML", {S("<a>\n  <b/>\n</a>")});
    EXPECT_EQ(1, in.ToInt32(Get(Get(Get(x, "firstChild"), "childNodes"), "length")));
    // Its own settings win; a prototype document that was given nothing lends nothing.
    in.SetMemberByName(x, "ignoreWhite", ScriptAtom::Boolean(false));
    EXPECT_FALSE(Get(x, "ignoreWhite").AsBool());
    ScriptObject* y = documentOn(New("XML"));
    EXPECT_FALSE(Get(y, "ignoreWhite").AsBool());
    EXPECT_EQ("application/x-www-form-urlencoded", Text(Get(y, "contentType")));
}

TEST_F(XMLObjects, IdsByMovieVersion) {
    AsVersion(8, [&] {
        ScriptObject* x8 = New("XML", {S("<a id='x'/>")});
        EXPECT_TRUE(in.StrictEquals(Get(x8, "firstChild"), Get(Get(x8, "idMap"), "x")));
    });
    AsVersion(7, [&] {
        ScriptObject* x7 = New("XML", {S("<a id='x'/>")});
        EXPECT_TRUE(in.StrictEquals(Get(x7, "firstChild"), Get(x7, "x")));
    });
}

TEST_F(XMLObjects, VersionFiveKeepsDeclarationNodes) {
    AsVersion(5, [&] {
        ScriptObject* x = New("XML", {S("<?xml version='1.0'?><!DOCTYPE a><a/>")});
        ScriptAtom nodes = Get(x, "childNodes");
        EXPECT_EQ(3, in.ToInt32(Get(nodes, "length")));
        // The declarations hold their places in front of a, as undefined entries.
        EXPECT_TRUE(Get(nodes, "0").IsUndefined());
        EXPECT_TRUE(Get(nodes, "1").IsUndefined());
        EXPECT_TRUE(in.StrictEquals(Get(x, "firstChild"), Get(nodes, "2")));
        EXPECT_TRUE(Call(x, "hasChildNodes").AsBool());
        EXPECT_EQ("a", Text(Get(Get(x, "firstChild"), "nodeName")));
        EXPECT_EQ("<?xml version='1.0'?><!DOCTYPE a><a />", Text(Call(x, "toString")));
    });
    // Elsewhere the declarations make no nodes.
    ScriptObject* y = New("XML", {S("<?xml version='1.0'?><!DOCTYPE a><a/>")});
    EXPECT_EQ(1, in.ToInt32(Get(Get(y, "childNodes"), "length")));
}

TEST_F(XMLObjects, LoadVarsEncodesAndDecodes) {
    ScriptObject* lv = New("LoadVars");
    Call(lv, "decode", {S("name=J%C3%BCrg+en&n=42&odd=a%26b%3Dc")});
    EXPECT_EQ("Jürg en", Text(Get(lv, "name")));
    EXPECT_EQ("42", Text(Get(lv, "n")));
    EXPECT_EQ("a&b=c", Text(Get(lv, "odd")));
    // The enumeration order, escaped; the class's own members never show.
    EXPECT_EQ("odd=a%26b%3Dc&n=42&name=J%C3%BCrg%20en", Text(Call(lv, "toString")));
    // decode refuses an Array receiver.
    ScriptObject* array = in.NewArray();
    in.Call(Get(lv, "decode"), ScriptAtom::Object(array), {S("x=1")});
    EXPECT_TRUE(Get(array, "x").IsUndefined());
    // The query's string form is taken first, whatever the receiver turns out to be.
    int asked = 0;
    ScriptObject* query = in.NewObject();
    query->SetMemberByName("toString", ScriptAtom::Object(in.NewNative([&](avm1::NativeCall&) {
                                           ++asked;
                                           return S("y=2");
                                       })));
    in.Call(Get(lv, "decode"), ScriptAtom::Object(array), {ScriptAtom::Object(query)});
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(Get(array, "y").IsUndefined());
    ScriptObject* plain = in.NewObject();
    in.Call(Get(lv, "decode"), ScriptAtom::Object(plain), {ScriptAtom::Object(query)});
    EXPECT_EQ(2, asked);
    EXPECT_EQ("2", Text(Get(plain, "y")));
    EXPECT_EQ("application/x-www-form-urlencoded", Text(Get(lv, "contentType")));
    // onData turns a text into variables and calls onLoad(true); undefined into onLoad(false).
    Call(lv, "onData", {S("a=1")});
    EXPECT_EQ("1", Text(Get(lv, "a")));
    EXPECT_TRUE(in.ToBoolean(Get(lv, "loaded")));
    // addRequestHeader: pairs, also from an array, whose odd end is dropped.
    Call(lv, "addRequestHeader", {S("X-A"), S("1")});
    Call(lv, "addRequestHeader", {ScriptAtom::Object(in.NewArray({S("X-B"), S("2"), S("X-C")}))});
    EXPECT_EQ("X-A,1,X-B,2", Text(Get(lv, "_customHeaders")));
    EXPECT_EQ("a=1&odd=a%26b%3Dc&n=42&name=J%C3%BCrg%20en", Text(Call(lv, "toString")));
}

// A script URL is never loaded: each call answers false and the player's console warning 90
// names the URL; the movie's own trace output stays clean.
TEST_F(XMLObjects, ScriptUrlsAreRefusedWithTheConsoleWarning) {
    std::vector<std::string> warnings;
    in.consoleMessage = [&](int32_t id, const std::string& text, const std::string&) {
        warnings.push_back(std::to_string(id) + " " + text);
    };
    ScriptObject* lv = New("LoadVars");
    ScriptObject* xml = New("XML");
    AsVersion(8, [&] {
        EXPECT_FALSE(in.ToBoolean(Call(lv, "load", {S("  ASFunction:f")})));
        EXPECT_FALSE(in.ToBoolean(Call(lv, "send", {S("asfunction:g,1"), S("_blank")})));
        EXPECT_FALSE(in.ToBoolean(Call(xml, "sendAndLoad", {S("asfunction:h"), ScriptAtom::Object(lv)})));
    });
    EXPECT_EQ(warnings, (std::vector<std::string>{"90   ASFunction:f", "90 asfunction:g,1", "90 asfunction:h"}));
    EXPECT_EQ(out, "");
    // The refused load left the target as it was.
    EXPECT_TRUE(Get(lv, "loaded").IsUndefined());
}

}  // namespace

namespace {

TEST_F(XMLObjects, ThePropertyListsSitOnTheTwoPrototypes) {
    ScriptObject* nodeProto = Get(in.GetMemberUtf8(in.Global(), "XMLNode"), "prototype").AsObject();
    ScriptObject* xmlProto = Get(in.GetMemberUtf8(in.Global(), "XML"), "prototype").AsObject();
    ASSERT_NE(nodeProto, nullptr);
    ASSERT_NE(xmlProto, nullptr);
    auto own = [&](ScriptObject* o, const char* name) {
        avm1::ScriptVariable* slot = o->FindVariable(in.Name(name), true);
        return slot && o->IsAccessor(slot);
    };
    for (const char* name : {"attributes", "childNodes", "firstChild", "lastChild", "nextSibling", "nodeName",
                             "nodeType", "nodeValue", "parentNode", "previousSibling", "prefix", "localName",
                             "namespaceURI"}) {
        EXPECT_TRUE(own(nodeProto, name)) << name;
        EXPECT_FALSE(own(xmlProto, name)) << name;
    }
    for (const char* name : {"contentType", "docTypeDecl", "ignoreWhite", "loaded", "status", "xmlDecl"}) {
        EXPECT_TRUE(own(xmlProto, name)) << name;
        EXPECT_FALSE(own(nodeProto, name)) << name;
    }
    EXPECT_TRUE(nodeProto->HasNativeProperties());
    EXPECT_TRUE(xmlProto->HasNativeProperties());
    // Documents and their nodes are served through the chain; read-only ones keep their value.
    ScriptObject* x = New("XML", {S("<a b='1'>t</a>")});
    ScriptAtom a = Get(x, "firstChild");
    EXPECT_EQ("a", Text(Get(a, "nodeName")));
    in.SetMemberByName(in.ToObject(a), "firstChild", S("no"));
    EXPECT_EQ("t", Text(Get(Get(a, "firstChild"), "nodeValue")));
    in.SetMemberByName(x, "status", ScriptAtom::Int(-3));
    EXPECT_EQ(-3, in.ToInt32(Get(x, "status")));
    in.SetMemberByName(x, "xmlDecl", S("<?xml?>"));
    EXPECT_EQ("<?xml?><a b=\"1\">t</a>", Text(Call(x, "toString")));
    // Neither list shows in an enumeration of a node (the prototype's methods do).
    const std::set<std::string> methods = {"cloneNode",     "removeNode", "insertBefore",          "appendChild",
                                           "hasChildNodes", "toString",   "getNamespaceForPrefix", "getPrefixForNamespace"};
    std::string names;
    for (uint32_t i = 0; i < nodeProto->SlotCount(); ++i)
        if (avm1::ScriptVariable* m = nodeProto->Slot(i);
            !m->IsHole() && !(m->GetFlags() & avm1::kDontEnum) && !methods.count(m->Name()->ToUTF8()))
            names += m->Name()->ToUTF8() + " ";
    EXPECT_EQ(names, "");
    // The node list is not the document's: an object that is no node reads nothing.
    ScriptObject* plain = in.NewObject(avm1::ObjectKind::kPlain, nodeProto);
    EXPECT_TRUE(Get(plain, "nodeType").IsUndefined());
}

}  // namespace

namespace {

// XML.prototype is a node (an element without a name): the node members work on it, and it
// keeps what a script sets on it for the documents made from it.
TEST_F(XMLObjects, TheXMLPrototypeIsANode) {
    ScriptObject* xmlProto = Get(in.GetMemberUtf8(in.Global(), "XML"), "prototype").AsObject();
    ASSERT_NE(xmlProto, nullptr);
    in.SetMemberByName(xmlProto, "ignoreWhite", ScriptAtom::Boolean(true));
    EXPECT_EQ(avm1::ObjectKind::kXMLNode, xmlProto->Kind());
    EXPECT_EQ(1, in.ToInt32(Get(xmlProto, "nodeType")));
    EXPECT_EQ("", Text(Get(xmlProto, "nodeName")));
    EXPECT_FALSE(in.ToBoolean(Call(xmlProto, "hasChildNodes")));
    // An element whose name is the empty text.
    EXPECT_EQ("< />", Text(Call(xmlProto, "toString")));
    EXPECT_EQ(0, in.ToInt32(Get(Get(xmlProto, "childNodes"), "length")));
    // Tree editing on it, as on any element.
    ScriptObject* t = New("XMLNode", {ScriptAtom::Int(3), S("x<y")});
    Call(xmlProto, "appendChild", {ScriptAtom::Object(t)});
    EXPECT_TRUE(in.ToBoolean(Call(xmlProto, "hasChildNodes")));
    EXPECT_EQ("<>x&lt;y</>", Text(Call(xmlProto, "toString")));
    EXPECT_TRUE(in.StrictEquals(ScriptAtom::Object(xmlProto), Get(t, "parentNode")));
    Call(t, "removeNode");
    EXPECT_FALSE(in.ToBoolean(Call(xmlProto, "hasChildNodes")));
    // What was set on it before any document holds for the first one.
    ScriptObject* x = New("XML", {S("<a>\n  <b/>\n</a>")});
    EXPECT_EQ(1, in.ToInt32(Get(Get(Get(x, "firstChild"), "childNodes"), "length")));
    EXPECT_TRUE(in.ToBoolean(Get(x, "ignoreWhite")));
    EXPECT_EQ("<a><b /></a>", Text(Call(x, "toString")));
    // Documents are not the prototype's children.
    EXPECT_FALSE(in.ToBoolean(Call(xmlProto, "hasChildNodes")));
}

}  // namespace

namespace {

// Names and texts of a parsed tree are slices of the parsed text, which the tree keeps once
// the script let go of it; a node's first read gives it a string of its own, which later
// reads give again.
TEST_F(XMLObjects, ParsedTextsLiveInTheSourceTheTreeKeeps) {
    ScriptObject* x = New("XML", {S("<list><item kind='a'>first &amp; one</item><item>second</item>"
                                    "<![CDATA[<raw>]]></list>")});
    in.AddRoot(x);
    // Nothing but the tree holds the source now.
    in.Collect();
    in.Collect();
    ScriptAtom list = Get(x, "firstChild");
    EXPECT_EQ("list", Text(Get(list, "nodeName")));
    ScriptAtom second = Get(Get(Get(list, "firstChild"), "nextSibling"), "firstChild");
    const ScriptAtom value = Get(second, "nodeValue");
    EXPECT_EQ("second", Text(value));
    EXPECT_TRUE(value.SameWord(Get(second, "nodeValue")));
    EXPECT_EQ("first & one", Text(Get(Get(Get(list, "firstChild"), "firstChild"), "nodeValue")));
    EXPECT_EQ("<raw>", Text(Get(Get(list, "lastChild"), "nodeValue")));
    // A clone shares the texts; a new value is the node's own.
    ScriptAtom copy = Call(list, "cloneNode", {ScriptAtom::Boolean(true)});
    in.AddRoot(copy.AsObject());
    in.SetMemberByName(in.ToObject(second), "nodeValue", S("2nd"));
    in.Collect();
    EXPECT_EQ("<list><item kind=\"a\">first &amp; one</item><item>2nd</item>&lt;raw&gt;</list>",
              Text(Call(x, "toString")));
    EXPECT_EQ("<list><item kind=\"a\">first &amp; one</item><item>second</item>&lt;raw&gt;</list>",
              Text(Call(copy, "toString")));
    in.RemoveRoot(copy.AsObject());
    in.RemoveRoot(x);
}

}  // namespace
