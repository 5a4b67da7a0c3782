// The data of shared objects: which stores change a member, how objects stored in the data
// are linked to it, what removing a member leaves for the synchronisation, and the stores
// natives make (SetStringMember and its siblings) on such data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/object/SharedObjectData.h"
#include "kestrel/avm1/tests/ScriptCode.h"

using namespace avm1test;
using kestrel::testing::ScratchFolder;

namespace {

struct Data {
    Interpreter in{[](const std::string&) {}};
    ScriptObject* data = in.NewObject(ObjectKind::kSharedObjectData, in.ObjectPrototype());

    ScriptVariable* Slot(ScriptObject* o, const char* name) { return o->FindVariable(in.Name(name), true); }
    uint8_t State(ScriptObject* o, const char* name) { return ScriptObject::VariableState(Slot(o, name)); }
    void Sent(ScriptObject* o, const char* name) { o->SetVariableState(Slot(o, name), 2); }
    void Store(ScriptObject* o, const char* name, const ScriptAtom& v) { in.SetMember(o, in.Name(name), v); }
    // The enumerated member names, in slot order.
    std::string Names(ScriptObject* o)
    {
        std::string out;
        ScriptVariableIterator it(o, false);
        while (ScriptVariable* s = it.Next())
            if (!(s->GetFlags() & kDontEnum))
                out += (out.empty() ? "" : ",") + s->Name()->ToUTF8();
        return out;
    }
};

TEST(SharedObjectData, StoresThatChangeAMemberAreRecordedAndLinkTheirObjects)
{
    Data d;
    ScriptObject* child = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    d.Store(d.data, "child", ScriptAtom::Object(child));
    ASSERT_EQ(child->SharedDataLinkCount(), 1u);
    EXPECT_EQ(child->SharedDataLink(0), d.data);
    EXPECT_TRUE(SharedObjectData::IsSharedData(child));
    EXPECT_EQ(d.State(d.data, "child"), 1); // changed, not yet sent

    // A change deep down marks the way to it as changed again: sent and changed since (3).
    d.Sent(d.data, "child");
    d.Store(child, "x", ScriptAtom::Int(1));
    EXPECT_EQ(d.State(child, "x"), 1);
    EXPECT_EQ(d.State(d.data, "child"), 3);

    // Stores of an equal value change nothing.
    struct Case {
        const char* name;
        ScriptAtom before, after;
        bool changes;
    } cases[] = {
        {"the same integer", ScriptAtom::Int(1), ScriptAtom::Int(1), false},
        {"an integer and an equal number", ScriptAtom::Int(1), ScriptAtom::Number(1.0), false},
        {"another number", ScriptAtom::Int(1), ScriptAtom::Number(1.5), true},
        {"a number and its text", ScriptAtom::Int(1), ScriptAtom::Utf8("1"), true},
        {"equal texts", ScriptAtom::Utf8("a"), ScriptAtom::Utf8("a"), false},
        {"other texts", ScriptAtom::Utf8("a"), ScriptAtom::Utf8("b"), true},
        {"undefined and null", ScriptAtom(), ScriptAtom::Null(), true},
        {"null again", ScriptAtom::Null(), ScriptAtom::Null(), false},
        {"booleans", ScriptAtom::Boolean(true), ScriptAtom::Boolean(false), true},
        {"the same boolean", ScriptAtom::Boolean(true), ScriptAtom::Boolean(true), false},
    };
    for (const Case& c : cases) {
        d.Store(child, "v", c.before);
        d.Sent(child, "v");
        d.Store(child, "v", c.after);
        // Sent and then changed: 3, so that the server's answer sends it once more.
        EXPECT_EQ(d.State(child, "v"), c.changes ? 3 : 2) << c.name;
    }

    // A replaced object is unlinked, unless another member still holds it.
    ScriptObject* other = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    d.Store(d.data, "again", ScriptAtom::Object(child));
    d.Store(d.data, "child", ScriptAtom::Object(other));
    EXPECT_EQ(child->SharedDataLinkCount(), 1u);
    d.Store(d.data, "again", ScriptAtom::Int(0));
    EXPECT_EQ(child->SharedDataLinkCount(), 0u);
    EXPECT_FALSE(SharedObjectData::IsSharedData(child));
    EXPECT_EQ(other->SharedDataLinkCount(), 1u);
    // Functions are not linked.
    d.Store(d.data, "f", ScriptAtom::Object(d.in.NewNative([](NativeCall&) { return ScriptAtom(); })));
    EXPECT_EQ(d.Slot(d.data, "f")->value.Get().AsObject()->SharedDataLinkCount(), 0u);
}

TEST(SharedObjectData, RemovingAMemberLeavesWhatTheSynchronisationNeeds)
{
    Data d;
    ScriptObject* child = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    ScriptObject* grandchild = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    d.Store(d.data, "child", ScriptAtom::Object(child));
    d.Store(child, "g", ScriptAtom::Object(grandchild));
    d.Store(child, "n", ScriptAtom::Int(3));
    d.Store(d.data, "m", ScriptAtom::Int(4));
    ASSERT_EQ(grandchild->SharedDataLinkCount(), 1u);

    // The data itself loses the member.
    EXPECT_TRUE(SharedObjectData::RemoveMember(d.data, d.in.Name("m")));
    EXPECT_EQ(d.Slot(d.data, "m"), nullptr);
    EXPECT_FALSE(SharedObjectData::RemoveMember(d.data, d.in.Name("missing")));

    // A linked object keeps the name, undefined and not enumerated, marked changed; an object
    // held there is unlinked.
    d.Sent(d.data, "child");
    EXPECT_TRUE(SharedObjectData::RemoveMember(child, d.in.Name("g")));
    ScriptVariable* g = d.Slot(child, "g");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->value.Get().IsUndefined());
    EXPECT_TRUE(g->GetFlags() & kDontEnum);
    EXPECT_EQ(d.State(child, "g"), 1);
    EXPECT_EQ(d.State(d.data, "child"), 3);
    EXPECT_EQ(grandchild->SharedDataLinkCount(), 0u);
    EXPECT_EQ(d.Names(child), "n");
    // Removed once, there is nothing more to remove.
    EXPECT_FALSE(SharedObjectData::RemoveMember(child, d.in.Name("g")));
    // A store makes it a member like the others again.
    d.Store(child, "g", ScriptAtom::Int(7));
    EXPECT_EQ(d.Names(child), "g,n");
}

// A shorter length cuts an array of the data as removals do: each element it drops is
// recorded for the synchronisation and an object it held is no shared data any more.
TEST(SharedObjectData, AShorterArrayLengthRemovesItsElementsAsRemovals)
{
    Data d;
    ScriptObject* list = d.in.NewArray();
    ScriptObject* kept = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    ScriptObject* dropped = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    d.Store(list, "0", ScriptAtom::Object(kept));
    d.Store(list, "1", ScriptAtom::Object(dropped));
    d.Store(list, "2", ScriptAtom::Int(9));
    d.Store(d.data, "list", ScriptAtom::Object(list));
    ASSERT_EQ(dropped->SharedDataLinkCount(), 1u);
    d.Sent(list, "2");

    d.Store(list, "length", ScriptAtom::Int(1));
    EXPECT_EQ(list->GetLength(), 1);
    EXPECT_EQ(d.Names(list), "0");
    EXPECT_EQ(kept->SharedDataLinkCount(), 1u);
    EXPECT_EQ(dropped->SharedDataLinkCount(), 0u);
    EXPECT_FALSE(SharedObjectData::IsSharedData(dropped));
    ScriptVariable* two = d.Slot(list, "2");
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->value.Get().IsUndefined());
    EXPECT_EQ(d.State(list, "2") & 1, 1);

    // Stored again, an element is a member like the others.
    d.Store(list, "1", ScriptAtom::Int(5));
    EXPECT_EQ(d.Names(list), "0,1");
    EXPECT_EQ(list->GetLength(), 2);
}

// The shared object the data belongs to, counting what it is told.
struct Observer : NativePeer, SharedDataObserver {
    int changes = 0;
    void SharedMemberChanged() override { ++changes; }
    bool KeepsTombstones() const override { return true; }
};

// Objects stored in the data are linked with everything they hold: a store anywhere below marks
// the data's member and tells the shared object; what leaves the data, with what it holds, is
// no shared data any more. Arrays changed by their methods count as stores, and neither a cycle
// nor a deep chain stops the walks.
TEST(SharedObjectData, ChangesAnywhereBelowTheDataReachItsSharedObject)
{
    Data d;
    ScriptObject* holder = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    auto* observer = NewPeer<Observer>(d.in.Heap());
    holder->SetNativePeer(observer);
    d.in.AddRoot(holder);
    d.in.AddRoot(d.data);
    d.data->SetSharedDataObserver(observer);
    auto object = [&] { return d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype()); };

    // A tree made before it is stored: a = {b: {c: 1}, list: [item]}.
    ScriptObject* a = object();
    ScriptObject* b = object();
    ScriptObject* item = object();
    ScriptObject* list = d.in.NewArray();
    d.Store(b, "c", ScriptAtom::Int(1));
    d.Store(a, "b", ScriptAtom::Object(b));
    d.Store(list, "0", ScriptAtom::Object(item));
    d.Store(a, "list", ScriptAtom::Object(list));
    EXPECT_EQ(b->SharedDataLinkCount(), 0u);
    d.Store(d.data, "a", ScriptAtom::Object(a));
    for (ScriptObject* o : {a, b, list, item})
        EXPECT_EQ(o->SharedDataLinkCount(), 1u);

    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a store two levels down", [&] { d.Store(b, "c", ScriptAtom::Int(2)); }},
        {"a store inside an array's element", [&] { d.Store(item, "v", ScriptAtom::Int(1)); }},
        {"a push", [&] { d.in.CallHandler(list, "push", {ScriptAtom::Int(5)}, 8); }},
        {"a reverse", [&] { d.in.CallHandler(list, "reverse", {ScriptAtom()}, 8); }},
    };
    for (const Case& c : cases) {
        d.data->SetVariableState(d.Slot(d.data, "a"), 0);
        observer->changes = 0;
        c.change();
        EXPECT_EQ(d.State(d.data, "a"), 1) << c.name;
        EXPECT_GT(observer->changes, 0) << c.name;
    }
    // Sent and awaiting the answer, then changed below: it goes again after the answer.
    d.Sent(d.data, "a");
    d.Store(b, "c", ScriptAtom::Int(3));
    EXPECT_EQ(d.State(d.data, "a"), 3);

    // An object a method stores joins; one it takes out leaves.
    ScriptObject* pushed = object();
    d.in.CallHandler(list, "push", {ScriptAtom::Object(pushed)}, 8);
    EXPECT_EQ(pushed->SharedDataLinkCount(), 1u);
    d.in.CallHandler(list, "pop", {ScriptAtom()}, 8);
    EXPECT_EQ(pushed->SharedDataLinkCount(), 0u);

    // A cycle is linked once.
    ScriptObject* ring = object();
    ScriptObject* other = object();
    d.Store(ring, "next", ScriptAtom::Object(other));
    d.Store(other, "next", ScriptAtom::Object(ring));
    d.Store(d.data, "ring", ScriptAtom::Object(ring));
    EXPECT_EQ(ring->SharedDataLinkCount(), 2u);
    EXPECT_EQ(other->SharedDataLinkCount(), 1u);

    // A chain deeper than the native stack would allow a walk of, in and out.
    ScriptObject* top = object();
    ScriptObject* bottom = top;
    for (int i = 0; i < 100000; ++i) {
        ScriptObject* below = object();
        d.Store(bottom, "next", ScriptAtom::Object(below));
        bottom = below;
    }
    d.Store(d.data, "deep", ScriptAtom::Object(top));
    EXPECT_EQ(bottom->SharedDataLinkCount(), 1u);
    d.data->SetVariableState(d.Slot(d.data, "deep"), 0);
    d.Store(bottom, "v", ScriptAtom::Int(1));
    EXPECT_EQ(d.State(d.data, "deep"), 1);
    d.Store(d.data, "deep", ScriptAtom::Int(0));
    EXPECT_EQ(bottom->SharedDataLinkCount(), 0u);

    // Replaced, the tree leaves with everything it holds: a delete there is a plain delete again.
    d.Store(d.data, "a", ScriptAtom::Int(0));
    for (ScriptObject* o : {a, b, list, item})
        EXPECT_FALSE(SharedObjectData::IsSharedData(o));
    EXPECT_TRUE(b->DeleteMember(d.in.Name("c")));
    EXPECT_EQ(d.Slot(b, "c"), nullptr);
    d.in.RemoveRoot(d.data);
    d.in.RemoveRoot(holder);
}

TEST(SharedObjectData, NativeStoresReplaceTheMembersOfSharedData)
{
    Data d;
    d.Store(d.data, "a", ScriptAtom::Int(1));
    d.Store(d.data, "b", ScriptAtom::Int(2));
    // The old member goes first, so the new one is the last in order.
    EXPECT_TRUE(d.data->SetStringMember("a", "z"));
    EXPECT_EQ(d.Names(d.data), "b,a");
    EXPECT_EQ(d.Slot(d.data, "a")->value.Get().AsString()->ToUTF8(), "z");
    EXPECT_TRUE(d.data->SetNumberMember("b", 2.5));
    EXPECT_EQ(d.Names(d.data), "a,b");
    EXPECT_EQ(d.Slot(d.data, "b")->value.Get().AsNumber(), 2.5);

    // On an object linked to the data the member stays where it was, and stays enumerated
    // when stored more than once.
    ScriptObject* child = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    d.Store(d.data, "child", ScriptAtom::Object(child));
    EXPECT_TRUE(child->SetNumberMember("n", 1));
    EXPECT_TRUE(child->SetStringMember("s", "t"));
    EXPECT_TRUE(child->SetBooleanMember("n", true));
    EXPECT_TRUE(child->SetStringValue(d.in.Name("s"), "u"));
    EXPECT_EQ(d.Names(child), "n,s");
    EXPECT_TRUE(d.Slot(child, "n")->value.Get().AsBool());
    EXPECT_EQ(d.Slot(child, "s")->value.Get().AsString()->ToUTF8(), "u");

    // Below version 6 the text is the code page's.
    d.in.SetVersion(5);
    ScriptObject* plain = d.in.NewObject(ObjectKind::kPlain, d.in.ObjectPrototype());
    EXPECT_TRUE(plain->SetStringMember("caf\xE9", "\xE9t\xE9"));
    d.in.SetVersion(8);
    ScriptVariable* s = plain->Slot(plain->SlotCount() - 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Name()->ToUTF8(), "caf\xC3\xA9");
    EXPECT_EQ(s->value.Get().AsString()->ToUTF8(), "\xC3\xA9t\xC3\xA9");
}

TEST(SharedObjectData, TheDeleteActionRecordsRemovalsFromALocalSharedObject)
{
    ScratchFolder dir;
    auto del = [](Code on, Code key) {
        return Code([=](ActionAssembler& a) {
            on(a);
            key(a);
            a.Op(kActionDelete);
            a.Op(kActionPop);
        });
    };
    const Code data = Get(Var("so"), S("data"));
    Interpreter in([](const std::string&) {});
    SetSharedObjectStorage(in, dir.path(), "http://www.example.com/game.swf");
    ActionAssembler a;
    Seq({
        Let("so", Call(Var("SharedObject"), "getLocal", {S("game")})),
        Put(data, S("o"), Obj({{"a", I(1)}, {"b", I(2)}})),
        Put(data, S("gone"), I(3)),
        del(data, S("gone")),
        del(Get(data, S("o")), S("a")),
    })(a);
    const std::vector<uint8_t> bytes = a.Bytes();
    in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, nullptr);
    ScriptObject* so = in.GetMemberUtf8(in.Global(), "so").AsObject();
    ASSERT_NE(so, nullptr);
    ScriptObject* d = in.GetMemberUtf8(so, "data").AsObject();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Kind(), ObjectKind::kSharedObjectData);
    EXPECT_EQ(d->FindVariable(in.Name("gone"), true), nullptr);
    ScriptObject* o = in.GetMemberUtf8(d, "o").AsObject();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->SharedDataLinkCount(), 1u);
    ScriptVariable* removed = o->FindVariable(in.Name("a"), true);
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(removed->GetFlags() & kDontEnum);
    EXPECT_EQ(ScriptObject::VariableState(removed), 1);
}

} // namespace

// A length set from native code on an array of the data is a change the synchronisation sends,
// as a store of the member from script is.
TEST(SharedObjectData, ANativeLengthChangeIsRecordedForTheSynchronisation)
{
    Data d;
    ScriptObject* list = d.in.NewArray();
    d.Store(list, "0", ScriptAtom::Int(1));
    d.Store(list, "1", ScriptAtom::Int(2));
    d.Store(d.data, "list", ScriptAtom::Object(list));
    d.Sent(list, "length");
    d.Sent(d.data, "list");

    list->SetLength(1, false);
    EXPECT_EQ(list->GetLength(), 1);
    EXPECT_EQ(d.State(list, "length") & 1, 1);
    EXPECT_EQ(d.State(d.data, "list"), 3);
    EXPECT_EQ(d.Names(list), "0");
}
