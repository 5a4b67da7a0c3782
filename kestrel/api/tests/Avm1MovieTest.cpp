// Loaded movies of ActionScript 1 and 2 as display objects, and their values converted into
// values of this machine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <memory>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/AVM1MovieObject.h"
#include "kestrel/api/Avm1Values.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/WorkerMovies.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptObject.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/render/SObject.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using corvex::Atom;

namespace {

std::vector<uint8_t> QuietMovie(const std::string& ctor = "")
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    return BuildMovie(spec);
}

Atom Name(PlayerAvmCore* core, const char* name) { return core->internStringLatin1(name)->toAtom(); }

// A node under the main timeline's with a timeline of its own (the main one, lent until the
// node goes).
SObject* LoadedRoot(Movie& m)
{
    SObject* node = m.host.CreateDetachedNode(nullptr);
    m.host.InsertIntoParent(node, m.movie.rootObject, 0);
    node->ownThread = &m.movie;
    return node;
}

TEST(Avm1Movie, ReleasingTheObjectTakesTheNodeOutOfTheList)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    SObject* first = LoadedRoot(m);
    SObject* second = LoadedRoot(m);
    kestrel_api::AVM1MovieObject* a = nullptr;
    kestrel_api::AVM1MovieObject* b = nullptr;
    ASSERT_TRUE(core->callIntoScript([&] {
        a = kestrel_api::AVM1MovieObject::CreateForNode(core, first);
        b = kestrel_api::AVM1MovieObject::CreateForNode(core, second);
    }));
    // Newest first in the machine's list.
    EXPECT_EQ(kestrel_api::AVM1MovieObject::FromLink(core->avm1Movies), b);
    EXPECT_EQ(b->nextMovie(), a);
    EXPECT_EQ(a->node, first);

    a->ReleaseNode();
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_NE(first->flags & SObject::kRemoving, 0);
    EXPECT_EQ(a->node, nullptr);
    EXPECT_EQ(second->parent, m.movie.rootObject);

    // Outside a collection nothing is marked: every listed object lets go of its node.
    kestrel_api::AVM1MovieObject::ReleaseUnmarked(core);
    EXPECT_EQ(second->parent, nullptr);
    kestrel_api::AVM1MovieObject::ReleaseAll(core);
    EXPECT_EQ(core->avm1Movies, kestrel_api::AVM1MovieObject::kNoMovie);
    // The timeline was only lent to the nodes.
    first->ownThread = second->ownThread = nullptr;
    m.host.DestroyDetached(first);
    m.host.DestroyDetached(second);
}

// Wrappers nothing refers to: their addresses are not left where the stack scan finds them.
[[gnu::noinline]] void WrapAndDrop(PlayerAvmCore* core, const std::vector<SObject*>& nodes)
{
    for (SObject* node : nodes)
        kestrel_api::AVM1MovieObject::CreateForNode(core, node);
}

TEST(Avm1Movie, AWrapperThatBecomesGarbageTakesItsContentOffTheList)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    std::vector<SObject*> nodes;
    for (int i = 0; i < 32; ++i)
        nodes.push_back(LoadedRoot(m));
    ASSERT_TRUE(core->callIntoScript([&] { WrapAndDrop(core, nodes); }));
    m.gc.collect();
    m.gc.collect();
    int gone = 0;
    for (SObject* node : nodes)
        gone += node->parent == nullptr;
    // The stack scan may keep a few.
    EXPECT_GE(gone, 16);
    kestrel_api::AVM1MovieObject::ReleaseAll(core);
    for (SObject* node : nodes) {
        EXPECT_EQ(node->parent, nullptr);
        node->ownThread = nullptr;
        m.host.DestroyDetached(node);
    }
}

TEST(Avm1Movie, ANodeWithoutATimelineStaysAndCallsGoUnanswered)
{
    TestHeap();
    // Script may make one too; calls to the other world answer undefined.
    std::string ctor = "        findpropstrict \"kestrel.display\"::AVM1Movie\n"
                       "        constructprop \"kestrel.display\"::AVM1Movie, 0\n        setlocal1\n" +
                       Trace("        getlocal1\n        pushstring \"f\"\n        pushbyte 1\n"
                             "        callproperty call, 2\n") +
                       Trace("        getlocal1\n        getproperty parent\n");
    Movie m(QuietMovie(ctor));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"undefined", "null"}));
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    SObject* node = m.host.CreateDetachedNode(nullptr);
    m.host.InsertIntoParent(node, m.movie.rootObject, 0);
    kestrel_api::AVM1MovieObject* o = nullptr;
    ASSERT_TRUE(core->callIntoScript([&] { o = kestrel_api::AVM1MovieObject::CreateForNode(core, node); }));
    o->ReleaseNode();
    EXPECT_EQ(node->parent, m.movie.rootObject);
    kestrel_api::AVM1MovieObject::ReleaseAll(core);
}

TEST(Avm1Values, PrimitivesConvertShallowly)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    avm1::Interpreter in({}, &m.gc);
    avm1::ScriptObject* plain = in.NewObject();
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Int(-7)), core->intToAtom(-7));
    EXPECT_EQ(Text(core, kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Number(2.5))), "2.5");
    Atom s = kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Utf8("name"));
    EXPECT_EQ(s, Name(core, "name")); // interned
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Null()), corvex::nullObjectAtom);
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Boolean(true)), corvex::trueAtom);
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Boolean(false)), corvex::falseAtom);
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Undefined()), corvex::undefinedAtom);
    EXPECT_EQ(kestrel_api::ToVMAtomShallow(core, avm1::ScriptAtom::Object(plain)), corvex::undefinedAtom);
}

TEST(Avm1Values, ObjectsConvertDeeplyKeepingTheirShape)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    avm1::Interpreter in({}, &m.gc);
    avm1::ScriptObject* root = in.NewObject();
    avm1::ScriptObject* list = in.NewArray();
    avm1::ScriptObject* fn = in.NewNative([](avm1::NativeCall&) { return avm1::ScriptAtom(); });
    avm1::ScriptObject* clip = in.ClipObject(&m.movie);
    list->SetMemberByName("0", avm1::ScriptAtom::Utf8("zero"));
    list->SetMemberByName("1", avm1::ScriptAtom::Object(root));
    root->SetMemberByName("n", avm1::ScriptAtom::Number(1.5));
    root->SetMemberByName("self", avm1::ScriptAtom::Object(root));
    root->SetMemberByName("list", avm1::ScriptAtom::Object(list));
    root->SetMemberByName("again", avm1::ScriptAtom::Object(list));
    root->SetMemberByName("f", avm1::ScriptAtom::Object(fn));
    root->SetMemberByName("clip", avm1::ScriptAtom::Object(clip));
    root->SetMemberByName("hidden", avm1::ScriptAtom::Int(3), avm1::kDontEnum);

    kestrel_api::ScriptValueVisitedSet visited(&m.gc);
    Atom a = kestrel_api::ToVMAtomDeep(core->playerToplevel(), avm1::ScriptAtom::Object(root), visited);
    ASSERT_TRUE(corvex::isObjectAtom(a));
    auto* o = static_cast<corvex::ScriptObject*>(corvex::atomPtr(a));
    EXPECT_EQ(Text(core, o->getAtomProperty(Name(core, "n"))), "1.5");
    // Cycles and shared objects keep their shape.
    EXPECT_EQ(o->getAtomProperty(Name(core, "self")), a);
    Atom l = o->getAtomProperty(Name(core, "list"));
    EXPECT_EQ(o->getAtomProperty(Name(core, "again")), l);
    ASSERT_TRUE(corvex::isObjectAtom(l));
    auto* array = dynamic_cast<corvex::ArrayObject*>(static_cast<corvex::ScriptObject*>(corvex::atomPtr(l)));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->getLength(), 2u);
    EXPECT_EQ(Text(core, array->getUintProperty(0)), "zero");
    EXPECT_EQ(array->getUintProperty(1), a);
    // Functions and hidden members are left out; a clip has no value here.
    EXPECT_FALSE(o->hasAtomProperty(Name(core, "f")));
    EXPECT_FALSE(o->hasAtomProperty(Name(core, "hidden")));
    EXPECT_TRUE(o->hasAtomProperty(Name(core, "clip")));
    EXPECT_EQ(o->getAtomProperty(Name(core, "clip")), corvex::undefinedAtom);
    // Converting again through the same set gives the same objects.
    EXPECT_EQ(kestrel_api::ToVMAtomDeep(core->playerToplevel(), avm1::ScriptAtom::Object(list), visited), l);
}

// A clip value outlives its clip: converted, alone or as a member, it is undefined like any
// clip, and the member stays.
TEST(Avm1Values, AClipValueWhoseClipWentConvertsToUndefined)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    avm1::Interpreter in({}, &m.gc);
    auto* gone = new (&m.gc, avm1::ScriptObjectHandle::kAllocFlags) avm1::ScriptObjectHandle;
    avm1::ScriptAtom clip;
    clip.SetClipHandle(gone);
    ASSERT_TRUE(clip.IsClip());
    ASSERT_EQ(clip.AsObject(), nullptr);

    kestrel_api::ScriptValueVisitedSet visited(&m.gc);
    EXPECT_EQ(kestrel_api::ToVMAtomDeep(core->playerToplevel(), clip, visited), corvex::undefinedAtom);
    avm1::ScriptObject* holder = in.NewObject();
    holder->SetMemberByName("clip", clip);
    Atom a = kestrel_api::ToVMAtomDeep(core->playerToplevel(), avm1::ScriptAtom::Object(holder), visited);
    ASSERT_TRUE(corvex::isObjectAtom(a));
    auto* o = static_cast<corvex::ScriptObject*>(corvex::atomPtr(a));
    EXPECT_TRUE(o->hasAtomProperty(Name(core, "clip")));
    EXPECT_EQ(o->getAtomProperty(Name(core, "clip")), corvex::undefinedAtom);
}

// A date becomes a Date of its time, whole milliseconds toward zero, invalid out of range;
// the members of the date stay behind, and one date shared twice is one Date.
TEST(Avm1Values, DatesBecomeDatesOfTheirClippedTime)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    const struct {
        double time;
        double expected;
    } cases[] = {{1.5, 1}, {-1.5, -1}, {-0.25, 0}, {8.64e15, 8.64e15}, {8.64e15 + 2, NAN}, {NAN, NAN}, {INFINITY, NAN}};
    avm1::Interpreter in({}, &m.gc);
    for (const auto& c : cases) {
        avm1::ScriptObject* holder = in.NewObject();
        avm1::ScriptObject* date = in.NewObject();
        avm1::date::MakeDate(date, c.time);
        date->SetMemberByName("note", avm1::ScriptAtom::Int(1));
        holder->SetMemberByName("a", avm1::ScriptAtom::Object(date));
        holder->SetMemberByName("b", avm1::ScriptAtom::Object(date));
        in.AddRoot(holder);
        kestrel_api::ScriptValueVisitedSet visited(&m.gc);
        Atom h = kestrel_api::ToVMAtomDeep(core->playerToplevel(), avm1::ScriptAtom::Object(holder), visited);
        in.RemoveRoot(holder);
        ASSERT_TRUE(corvex::isObjectAtom(h));
        auto* o = static_cast<corvex::ScriptObject*>(corvex::atomPtr(h));
        Atom a = o->getAtomProperty(Name(core, "a"));
        EXPECT_EQ(o->getAtomProperty(Name(core, "b")), a);
        auto* d = corvex::isObjectAtom(a)
                      ? dynamic_cast<corvex::DateObject*>(static_cast<corvex::ScriptObject*>(corvex::atomPtr(a)))
                      : nullptr;
        ASSERT_NE(d, nullptr) << c.time;
        const double got = d->valueOf();
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.time;
        else
            EXPECT_TRUE(got == c.expected && (got != 0 || !std::signbit(got))) << c.time << " gave " << got;
        EXPECT_FALSE(d->hasAtomProperty(Name(core, "note"))) << c.time;
    }
}

TEST(Avm1Values, ALongChainConvertsWithoutDeepRecursion)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    constexpr int kLength = 200000;
    avm1::Interpreter in({}, &m.gc);
    // The chain hangs from a rooted first object; each later one is held by the one before.
    avm1::ScriptObject* first = in.NewObject();
    in.AddRoot(first);
    avm1::ScriptObject* last = first;
    for (int i = 1; i < kLength; ++i) {
        avm1::ScriptObject* next = in.NewObject();
        last->SetMemberByName("next", avm1::ScriptAtom::Object(next));
        last = next;
    }
    last->SetMemberByName("end", avm1::ScriptAtom::Boolean(true));
    kestrel_api::ScriptValueVisitedSet visited(&m.gc);
    Atom a = kestrel_api::ToVMAtomDeep(core->playerToplevel(), avm1::ScriptAtom::Object(first), visited);
    in.RemoveRoot(first);
    for (int i = 0; i < kLength - 1 && corvex::isObjectAtom(a); ++i)
        a = static_cast<corvex::ScriptObject*>(corvex::atomPtr(a))->getAtomProperty(Name(core, "next"));
    ASSERT_TRUE(corvex::isObjectAtom(a));
    EXPECT_EQ(static_cast<corvex::ScriptObject*>(corvex::atomPtr(a))->getAtomProperty(Name(core, "end")),
              corvex::trueAtom);
}

} // namespace

namespace {

// Values of this machine in the other world: primitives as they are, a sprite as its
// timeline's clip, objects deeply copied with a visited set (cycles kept, an Array's elements
// named by index) and, without one, as objects that give the same object back.
TEST(Avm1Values, MachineValuesConvertIntoTheOtherWorld)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    corvex::Toplevel* t = core->playerToplevel();
    avm1::Interpreter in({}, &m.gc);
    using kestrel_api::FromVMAtom;

    avm1::ScriptAtom seven = FromVMAtom(in, t, core->intToAtom(7), nullptr);
    EXPECT_TRUE(seven.IsInt());
    EXPECT_EQ(seven.AsInt(), 7);
    avm1::ScriptAtom half = FromVMAtom(in, t, core->doubleToAtom(2.5), nullptr);
    EXPECT_EQ(half.Kind(), avm1::AtomKind::kNumber);
    EXPECT_EQ(half.AsNumber(), 2.5);
    avm1::ScriptAtom zero = FromVMAtom(in, t, core->doubleToAtom(-0.0), nullptr);
    EXPECT_TRUE(zero.IsInt());
    EXPECT_EQ(zero.AsInt(), 0);
    EXPECT_EQ(in.ToUtf8(FromVMAtom(in, t, core->newStringLatin1("abc")->toAtom(), nullptr)), "abc");
    avm1::ScriptAtom empty = FromVMAtom(in, t, core->newStringLatin1("")->toAtom(), nullptr);
    EXPECT_TRUE(empty.IsString());
    EXPECT_EQ(empty.AsString(), in.EmptyString());
    EXPECT_TRUE(FromVMAtom(in, t, corvex::trueAtom, nullptr).AsBool());
    EXPECT_TRUE(FromVMAtom(in, t, corvex::nullObjectAtom, nullptr).IsNull());
    EXPECT_TRUE(FromVMAtom(in, t, corvex::undefinedAtom, nullptr).IsUndefined());

    // An object that refers to itself, and an Array.
    corvex::ScriptObject* o = t->objectClass()->constructObject();
    auto* arrays = static_cast<corvex::ArrayClass*>(t->builtinClass(corvex::Toplevel::kArrayClass));
    corvex::ArrayObject* list = arrays->newArray(0);
    Atom items[2] = {core->intToAtom(1), core->intToAtom(2)};
    list->push(items, 2);
    o->setAtomProperty(Name(core, "self"), o->toAtom());
    o->setAtomProperty(Name(core, "list"), list->toAtom());
    o->setAtomProperty(Name(core, "n"), core->doubleToAtom(1.5));
    kestrel_api::VMObjectVisitedSet visited(&m.gc);
    avm1::ScriptAtom copy = FromVMAtom(in, t, o->toAtom(), &visited);
    avm1::ScriptObject* c = copy.AsObject();
    ASSERT_NE(c, nullptr);
    in.AddRoot(c);
    EXPECT_EQ(in.GetMemberUtf8(c, "self").AsObject(), c);
    EXPECT_EQ(in.GetMemberUtf8(c, "n").AsNumber(), 1.5);
    avm1::ScriptObject* l = in.GetMemberUtf8(c, "list").AsObject();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Kind(), avm1::ObjectKind::kPlain);
    EXPECT_EQ(in.GetMemberUtf8(l, "0").AsInt(), 1);
    EXPECT_EQ(in.GetMemberUtf8(l, "1").AsInt(), 2);
    EXPECT_EQ(l->FindVariableByName("length"), nullptr);
    in.RemoveRoot(c);

    // Without a visited set the object is stood for, and comes back as itself.
    avm1::ScriptAtom peer = FromVMAtom(in, t, o->toAtom(), nullptr);
    ASSERT_NE(peer.AsObject(), nullptr);
    EXPECT_EQ(peer.AsObject()->Kind(), avm1::ObjectKind::kScript3Peer);
    EXPECT_EQ(kestrel_api::ToVMAtom(t, peer), o->toAtom());

    // The document object is a sprite with the main timeline.
    kestrel_api::DisplayObjectObject* root = m.host.ObjectOfNode(m.movie.rootObject);
    ASSERT_NE(root, nullptr);
    avm1::ScriptAtom clip = FromVMAtom(in, t, root->toAtom(), nullptr);
    EXPECT_TRUE(clip.IsClip());
    EXPECT_EQ(clip.AsObject(), in.ClipObject(&m.movie));
}

} // namespace

namespace {

// Objects of this machine stood for in the other world, the stand-ins kept as roots there and
// nothing of this machine keeping the objects; their addresses are not left where the stack
// scan finds them. The weak references are heap objects too: the caller keeps them on its
// stack.
constexpr int kStandIns = 16;

[[gnu::noinline]] void StandIn(PlayerAvmCore* core, avm1::Interpreter& in, std::vector<avm1::ScriptObject*>* standIns,
                               corvex::GCWeakReference** weak)
{
    corvex::Toplevel* t = core->playerToplevel();
    for (int i = 0; i < kStandIns; ++i) {
        corvex::ScriptObject* o = t->objectClass()->constructObject();
        o->setAtomProperty(Name(core, "n"), core->intToAtom(i));
        avm1::ScriptObject* s = kestrel_api::FromVMAtom(in, t, o->toAtom(), nullptr).AsObject();
        in.AddRoot(s);
        standIns->push_back(s);
        weak[i] = core->getGC()->getWeakReference(o);
    }
}

[[gnu::noinline]] void DropStandIns(avm1::Interpreter& in, std::vector<avm1::ScriptObject*>* standIns)
{
    for (avm1::ScriptObject* s : *standIns)
        in.RemoveRoot(s);
    standIns->clear();
}

} // namespace

// The object a stand-in of kind 39 holds lives as long as the stand-in, through collections,
// and goes with it.
TEST(Avm1Values, AnObjectHeldByItsStandInLivesAsLongAsTheStandIn)
{
    TestHeap();
    Movie m(QuietMovie());
    corvex::GCEnterScope entered(&m.gc);
    PlayerAvmCore* core = m.host.core();
    corvex::Toplevel* t = core->playerToplevel();
    // Off the stack, which the collections below scan.
    auto interpreter = std::make_unique<avm1::Interpreter>(avm1::Interpreter::Output{}, &m.gc);
    avm1::Interpreter& in = *interpreter;
    std::vector<avm1::ScriptObject*> standIns;
    corvex::GCWeakReference* weak[kStandIns] = {};
    StandIn(core, in, &standIns, weak);
    m.gc.collect();
    m.gc.collect();
    for (size_t i = 0; i < standIns.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(standIns[i]->Kind(), avm1::ObjectKind::kScript3Peer);
        ASSERT_NE(weak[i]->get(), nullptr);
        EXPECT_EQ(static_cast<void*>(standIns[i]->GetNativeGCObject()), weak[i]->get());
        const Atom back = kestrel_api::ToVMAtom(t, avm1::ScriptAtom::Object(standIns[i]));
        ASSERT_TRUE(corvex::isObjectAtom(back));
        auto* o = static_cast<corvex::ScriptObject*>(corvex::atomPtr(back));
        EXPECT_EQ(static_cast<void*>(o), weak[i]->get());
        EXPECT_EQ(o->getAtomProperty(Name(core, "n")), core->intToAtom(int32_t(i)));
    }
    const size_t held = in.ObjectCount();
    DropStandIns(in, &standIns);
    // Collections that scan the stack, where the weak references are kept.
    m.gc.collect();
    m.gc.collect();
    EXPECT_LE(in.ObjectCount() + kStandIns / 2, held);
    int gone = 0;
    for (corvex::GCWeakReference* w : weak)
        gone += w->get() == nullptr;
    // The stack scan may keep a few.
    EXPECT_GE(gone, kStandIns / 2);
}
