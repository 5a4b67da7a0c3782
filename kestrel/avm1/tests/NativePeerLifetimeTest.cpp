// The native peers of built-in class instances live on the collected heap: each goes with the
// object that holds it, an XML tree lives as long as any of its nodes is reachable, and nodes a
// parse adds while the heap marks survive that mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptObject.h"

namespace {

using avm1::AtomVector;
using avm1::Interpreter;
using avm1::NativePeer;
using avm1::ScriptAtom;
using avm1::ScriptObject;

class NativePeers : public ::testing::Test {
protected:
    Interpreter in{[this](const std::string& line) { out += line + "\n"; }};
    std::string out;

    ScriptAtom S(const char* s) { return ScriptAtom::Utf8(s); }
    ScriptObject* Class(const char* path)
    {
        ScriptObject* at = in.Global();
        std::string rest = path;
        for (size_t dot; at && (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1))
            at = in.GetMemberUtf8(at, rest.substr(0, dot).c_str()).AsObject();
        return at ? in.GetMemberUtf8(at, rest.c_str()).AsObject() : nullptr;
    }
    ScriptObject* New(const char* cls, AtomVector args = {})
    {
        ScriptObject* c = Class(cls);
        return c ? in.Construct(c, args).AsObject() : nullptr;
    }
    ScriptAtom Call(const ScriptAtom& on, const char* method, AtomVector args = {})
    {
        return in.Call(in.GetMemberUtf8(in.ToObject(on), method), on, args);
    }
    ScriptAtom Get(const ScriptAtom& on, const char* name) { return in.GetMemberUtf8(in.ToObject(on), name); }
    std::string Text(const ScriptAtom& v) { return v.IsUndefined() ? "undefined" : in.ToUtf8(v); }
    NativePeer* PeerOf(const ScriptAtom& v) { return v.AsObject() ? v.AsObject()->GetNativePeer() : nullptr; }
    corvex::GCWeakReference* Weak(const void* p)
    {
        corvex::GCEnterScope enter(in.Heap());
        return in.Heap()->getWeakReference(p);
    }
};

TEST_F(NativePeers, EachPeerLivesOnTheHeapAndGoesWithItsObject)
{
    // Arguments are made for each use: nothing outside the heap keeps values across a
    // collection.
    struct Case {
        const char* cls;
        AtomVector (*args)();
    } cases[] = {
        {"Date", [] { return AtomVector{ScriptAtom::Int(0)}; }},
        {"XML", [] { return AtomVector{ScriptAtom::Utf8("<a><b/></a>")}; }},
        {"XMLNode", [] { return AtomVector{ScriptAtom::Int(1), ScriptAtom::Utf8("n")}; }},
        {"Sound", [] { return AtomVector{}; }},
        {"TextFormat", [] { return AtomVector{}; }},
        {"LocalConnection", [] { return AtomVector{}; }},
        {"NetConnection", [] { return AtomVector{}; }},
        {"PrintJob", [] { return AtomVector{}; }},
    };
    // A first instance of a class may give its prototype members for good.
    for (const Case& c : cases)
        New(c.cls, c.args());
    in.Collect();
    const size_t before = in.ObjectCount();
    for (const Case& c : cases) {
        ScriptObject* o = New(c.cls, c.args());
        ASSERT_NE(o, nullptr) << c.cls;
        NativePeer* peer = o->GetNativePeer();
        ASSERT_NE(peer, nullptr) << c.cls;
        EXPECT_TRUE(in.Heap()->isPointerToGCPage(peer)) << c.cls;
        EXPECT_TRUE(corvex::GC::getGC(peer) == in.Heap()) << c.cls;
    }
    // Nothing refers to the objects any more: they go, with the records that held the peers
    // (whose destructors run then; the sanitizer sees any use after that).
    in.Collect();
    EXPECT_LE(in.ObjectCount(), before);
}

TEST_F(NativePeers, AnXMLTreeLivesThroughAnyOfItsNodes)
{
    ScriptObject* x = New("XML", {S("<r><a><b>deep</b></a><c/></r>")});
    ASSERT_NE(x, nullptr);
    const ScriptAtom text = Get(Get(Get(Get(ScriptAtom::Object(x), "firstChild"), "firstChild"), "firstChild"),
                                "firstChild");
    ASSERT_EQ(Text(Get(text, "nodeValue")), "deep");
    // The sibling c has no script object yet: only the tree holds its node.
    corvex::GCWeakReference* node = Weak(PeerOf(text));
    in.AddRoot(text.AsObject());
    in.Collect();
    // The document went out of the script's hands but is reached through its deepest node.
    ScriptAtom up = text;
    for (int i = 0; i < 4; ++i)
        up = Get(up, "parentNode");
    EXPECT_EQ(up.AsObject(), x);
    EXPECT_EQ(Text(Call(up, "toString")), "<r><a><b>deep</b></a><c /></r>");
    EXPECT_EQ(Text(Get(Get(Get(up, "firstChild"), "lastChild"), "nodeName")), "c");
    // Detached, the node keeps its own subtree only.
    Call(Get(text, "parentNode"), "removeNode");
    in.Collect();
    EXPECT_TRUE(Get(Get(text, "parentNode"), "parentNode").IsNull());
    EXPECT_EQ(node->peek(), PeerOf(text));
    EXPECT_EQ(Text(Call(Get(text, "parentNode"), "toString")), "<b>deep</b>");
    in.RemoveRoot(text.AsObject());
}

TEST_F(NativePeers, NodesAParseAddsWhileTheHeapMarksAreKept)
{
    ScriptObject* x = New("XML");
    ASSERT_NE(x, nullptr);
    in.AddRoot(x);
    NativePeer* document = x->GetNativePeer();
    ASSERT_NE(document, nullptr);
    {
        corvex::GCEnterScope enter(in.Heap());
        corvex::GC* gc = in.Heap();
        gc->startIncrementalMark();
        while (!corvex::GC::isMarked(document) && gc->isMarking())
            gc->incrementalMarkSlice();
        ASSERT_TRUE(gc->isMarking());
        // The new nodes hang only from the document's own list, which the mark has passed.
        Call(ScriptAtom::Object(x), "parseXML", {S("<a><b>t</b><c/></a>")});
        gc->finishIncrementalMark(false, true);
    }
    in.Collect();
    EXPECT_EQ(Text(Call(ScriptAtom::Object(x), "toString")), "<a><b>t</b><c /></a>");
    in.RemoveRoot(x);
}

} // namespace
