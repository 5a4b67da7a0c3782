#include <gtest/gtest.h>

#include <memory>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/TestSecurityContexts.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

// A runner that grants cross-domain access when told to, and counts the questions.
class GrantingRunner : public ActionRunner {
public:
    using ActionRunner::ActionRunner;
    bool CanAccessObject(ScriptObject*, int32_t) override
    {
        ++asked;
        return grant;
    }
    bool grant = false;
    int asked = 0;
};

// Frame 1 places clip "kid" (sprite 7) at depth 1; frame 2 removes it and frame 3 places a
// new clip of that name there.
std::vector<uint8_t> KidMovie()
{
    SwfBuilder inner(7);
    inner.ShowFrame();
    SwfBuilder swf(7);
    std::string name = "kid";
    swf.DefineSprite(7, inner).PlaceObject2(1, 7, nullptr, &name).ShowFrame();
    swf.RemoveObject2(1).ShowFrame();
    swf.PlaceObject2(1, 7, nullptr, &name).ShowFrame();
    ActionAssembler stop;
    stop.Op(kActionStop);
    swf.DoAction(stop.Bytes()).ShowFrame();
    return swf.Build();
}

struct GrantedMovie : MoviePlayer<GrantingRunner> {
    GrantedMovie() : MoviePlayer(KidMovie()) {}
    void Frame() { Frames(1); }
    ScriptObject* Kid() { return runner.Interp().ClipObject(Clip("kid")); }
};

TEST(ScriptObjectHandle, AClipReplacedAtItsPathIsFoundOnlyByPath)
{
    GrantedMovie m;
    ScriptObject* first = m.Kid();
    ASSERT_NE(first, nullptr);
    WeakHandleRef byPath = first->GetWeakHandle();
    EXPECT_EQ(first->GetWeakHandle(), byPath); // one handle per object
    EXPECT_EQ(byPath->path, "_level0.kid");
    EXPECT_EQ(byPath->Resolve(), first);

    m.Frame(); // the clip goes
    byPath->byPath = true;
    EXPECT_EQ(byPath->Live(), nullptr);
    EXPECT_EQ(byPath->Resolve(), nullptr); // nothing at the path yet

    m.Frame(); // a new clip of that name
    ScriptObject* second = m.Kid();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(byPath->Resolve(), second);
    byPath->byPath = false;
    EXPECT_EQ(byPath->Resolve(), nullptr);
}

TEST(ScriptObjectHandle, ObjectsOfAnotherDomainNeedThePlayersPermission)
{
    GrantedMovie m;
    Interpreter& in = m.runner.Interp();
    ScriptObject* o = in.NewObject();
    in.Global()->SetMemberByName("kept", ScriptAtom::Object(o));
    TestSecurityContexts contexts;
    auto here = contexts.Remote("a.example");
    auto alsoHere = contexts.Remote("a.example", "other.swf");
    auto there = contexts.Remote("b.example");
    WeakHandleRef h = o->GetWeakHandle();

    struct Case {
        const char* name;
        std::shared_ptr<const SecurityContext> object, current;
        bool grant, skipCheck;
        bool resolves, asks;
        int32_t codeVersion = 7;
    } cases[] = {
        {"neither has a context", nullptr, nullptr, false, false, true, false},
        {"the same context", here, here, false, false, true, false},
        {"another context on the same domain", here, alsoHere, false, false, true, false},
        {"another domain", here, there, false, false, false, true},
        {"another domain, allowed by the player", here, there, true, false, true, true},
        {"another domain, check skipped", here, there, false, true, true, false},
        {"no current context", here, nullptr, false, false, true, false},
        {"another domain, version 5 code", here, there, false, false, true, false, 5},
        {"another domain, version 6 code", here, there, false, false, false, true, 6},
    };
    for (const Case& c : cases) {
        o->SetSecurityContext(c.object);
        EXPECT_EQ(o->HasSecurityContext(), c.object != nullptr) << c.name;
        in.SetCurrentSecurityContext(c.current);
        in.SetVersion(c.codeVersion);
        m.runner.grant = c.grant;
        m.runner.asked = 0;
        EXPECT_EQ(h->Resolve(c.skipCheck), c.resolves ? o : nullptr) << c.name;
        EXPECT_EQ(m.runner.asked > 0, c.asks) << c.name;
    }
    in.SetVersion(7);
}

TEST(ScriptObjectHandle, ClipsOfAnotherDomainFollowTheirMoviesVersionAndPlace)
{
    GrantedMovie m; // a version-7 movie
    Interpreter& in = m.runner.Interp();
    TestSecurityContexts contexts;
    ScriptObject* root = in.ClipObject(m.movie.get());
    ScriptObject* kid = m.Kid();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(kid, nullptr);
    root->SetSecurityContext(contexts.Remote("a.example"));
    kid->SetSecurityContext(contexts.Remote("a.example"));
    in.SetCurrentSecurityContext(contexts.Remote("b.example"));
    struct Case {
        const char* name;
        ScriptObject* object;
        int32_t mode, codeVersion;
        bool reaches;
    } cases[] = {
        {"main timeline, plain access", root, 0, 7, true},
        {"main timeline, other access", root, 1, 7, false},
        {"nested clip", kid, 0, 7, false},
        {"nested clip of a version 7 movie, version 5 code", kid, 0, 5, false},
        {"any object, mode 2", kid, 2, 7, true},
        {"no object", nullptr, 0, 7, true},
    };
    for (const Case& c : cases) {
        in.SetVersion(c.codeVersion);
        EXPECT_EQ(in.MayReach(c.object, c.mode), c.reaches) << c.name;
    }
    in.SetVersion(7);
    // A held clip is resolved with plain access: the main timeline comes back, a nested clip
    // only without the check.
    EXPECT_EQ(root->GetWeakHandle().Resolve(), root);
    EXPECT_EQ(kid->GetWeakHandle().Resolve(), nullptr);
    EXPECT_EQ(kid->GetWeakHandle().Resolve(true), kid);
}

TEST(ScriptObjectHandle, ACollectedObjectResolvesToNull)
{
    GrantedMovie m;
    Interpreter& in = m.runner.Interp();
    WeakHandleRef h = in.NewObject()->GetWeakHandle();
    ASSERT_NE(h->Resolve(), nullptr);
    in.Collect(); // nothing refers to the object
    EXPECT_EQ(h->Resolve(), nullptr);
    EXPECT_EQ(h->Resolve(true), nullptr);
}

TEST(ScriptObjectHandle, SetMemberByNameMakesMembersWithTheirFlags)
{
    GrantedMovie m;
    Interpreter& in = m.runner.Interp();
    ScriptObject* o = in.NewObject();
    in.SetMemberByName(o, "_bytesLoaded", ScriptAtom::Int(120), kDontEnum | kDontDelete);
    avm1::ScriptVariable* slot = o->FindVariable(in.Name("_bytesLoaded"), in.Rule().caseSensitive);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetFlags(), kDontEnum | kDontDelete);
    EXPECT_EQ(in.ToInt32(in.GetMemberUtf8(o, "_bytesLoaded")), 120);
    // An existing member keeps its flags and takes the value.
    in.SetMemberByName(o, "_bytesLoaded", ScriptAtom::Int(240), 0);
    EXPECT_EQ(o->FindVariable(in.Name("_bytesLoaded"), true)->GetFlags(), kDontEnum | kDontDelete);
    EXPECT_EQ(in.ToInt32(in.GetMemberUtf8(o, "_bytesLoaded")), 240);
    // Clip properties go to the clip.
    ScriptObject* kid = m.Kid();
    in.SetMemberByName(kid, "_x", ScriptAtom::Int(15), kDontEnum);
    EXPECT_EQ(in.ToInt32(in.GetMemberUtf8(kid, "_x")), 15);
}

} // namespace

namespace {

TEST(ScriptObjectHandle, TheWeakHandleIsAHeapRecordThatOutlivesItsObjectAndItsHeap)
{
    avm1::WeakHandleRef kept;
    {
        Interpreter in([](const std::string&) {});
        avm1::WeakHandleRef h = in.NewObject()->GetWeakHandle();
        ASSERT_TRUE(h);
        EXPECT_EQ(corvex::GC::getGC(h.get()), in.Heap()); // a record on the object's heap
        kept = h;
        EXPECT_TRUE(kept == h); // copies share the record
        in.Collect();           // nothing refers to the object; the pin keeps the record
        EXPECT_EQ(h.Live(), nullptr);
        EXPECT_EQ(h.Resolve(true), nullptr);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->path.empty());
    }
    // The interpreter and its heap are gone: nothing is read through the handle.
    EXPECT_FALSE(kept);
    EXPECT_EQ(kept.Resolve(), nullptr);
    EXPECT_EQ(kept.Live(), nullptr);
}

TEST(ScriptObjectHandle, AClipObjectWithoutASecurityContextHandlesNoEvents)
{
    GrantedMovie m;
    Interpreter& in = m.runner.Interp();
    ScriptObject* kid = m.Kid();
    ASSERT_NE(kid, nullptr);
    kid->SetMemberByName("onEnterFrame", ScriptAtom::Object(in.NewObject()));
    kid->SetMemberByName("onMouseDown", ScriptAtom::Object(in.NewObject()));
    // A movie played without sandboxes: no object has a context, handlers run.
    ASSERT_FALSE(kid->HasSecurityContext());
    const uint32_t mask = kid->GetEventMask();
    EXPECT_NE(mask, 0u);
    EXPECT_EQ(mask, kid->OwnEventMask());

    TestSecurityContexts contexts;
    m.movie->securityContext = contexts.Remote("a.example");
    EXPECT_EQ(kid->GetEventMask(), 0u); // made outside its movie's context
    kid->SetSecurityContext(m.movie->securityContext);
    EXPECT_EQ(kid->GetEventMask(), mask);
    kid->SetSecurityContext(nullptr);
    kid->UpdateEventMask();
    EXPECT_EQ(kid->OwnEventMask(), 0u);
    // A plain object keeps its handlers without a context.
    ScriptObject* plain = in.NewObject();
    plain->SetMemberByName("onEnterFrame", ScriptAtom::Object(in.NewObject()));
    EXPECT_NE(plain->GetEventMask(), 0u);
    m.movie->securityContext = nullptr;
}

// A handler's name sets its event's bit: "on" in lower case, the rest in any case; names of
// events that are no object's set none, and removing the member clears the bit.
TEST(ScriptObjectHandle, HandlerNamesSetTheirEventBits)
{
    Interpreter in{[](const std::string&) {}};
    Interpreter::Entry entry{in.Heap()};
    const struct {
        const char* name;
        uint32_t mask;
    } cases[] = {
        {"onPress", 1u << 10},     {"onPRESS", 1u << 10},  {"ONPRESS", 0},       {"OnPress", 0},
        {"onload", 1u << 0},       {"onDragOut", 1u << 16}, {"onConstruct", 1u << 18}, {"onChanged", 0},
        {"onScroller", 0},         {"onLoadInit", 0},      {"on", 0},            {"onPresses", 0},
    };
    for (const auto& c : cases) {
        ScriptObject* o = in.NewObject();
        o->SetMemberByName(c.name, ScriptAtom::Object(in.NewObject()));
        EXPECT_EQ(o->OwnEventMask(), c.mask) << c.name;
        o->DeleteMember(in.Name(c.name));
        EXPECT_EQ(o->OwnEventMask(), 0u) << c.name;
    }
}

} // namespace
