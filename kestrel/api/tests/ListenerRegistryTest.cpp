// The listener registry of a dispatcher: the duplicate test of long lists, what the sampler
// sees of listeners, the memory the registry holds and dropping every listener at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Toplevel.h"

using namespace kestrel_api_test;
using kestrel_api::EventDispatcherObject;

namespace {

constexpr int kRegistryMethods = 130;

// Main has the listeners m0 .. m129, each counting its calls in `calls`, `dropLast`, which
// removes m59's "x" listener from the event's target, and heardA, heardB and listenA below.
std::string RegistryMembers() {
    std::string s = "    var calls\n    var order\n";
    for (int i = 0; i < kRegistryMethods; ++i)
        s += "    method m" + std::to_string(i) +
             "(e:*) : void {\n        getlocal0\n        getlocal0\n        getproperty calls\n"
             "        increment_i\n        setproperty calls\n        returnvoid\n    }\n";
    // heardA and heardB note in `order` which dispatcher's listener ran.
    for (const char* who : {"A", "B"})
        s += std::string("    method heard") + who +
             "(e:*) : void {\n        getlocal0\n        getlocal0\n        getproperty order\n"
             "        pushstring \"" + who + "\"\n        add\n        setproperty order\n        returnvoid\n    }\n";
    // listenA(d): d's "activate" listener heardA, registered by the movie's own code.
    s += "    method listenA(d:*) : void {\n        getlocal1\n        pushstring \"activate\"\n        getlocal0\n"
         "        getproperty heardA\n        callpropvoid addEventListener, 2\n        returnvoid\n    }\n";
    // traceDrop traces "drop", on which a test's own code may act.
    s += "    method traceDrop(e:*) : void {\n        findpropstrict trace\n        pushstring \"drop\"\n"
         "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    s += "    method dropLast(e:*) : void {\n        getlocal1\n        getproperty target\n"
         "        pushstring \"x\"\n        getlocal0\n        getproperty m59\n"
         "        callpropvoid removeEventListener, 2\n        returnvoid\n    }\n";
    return s;
}

struct RegistryMovie {
    RegistryMovie() : m(Build()), entered(&m.gc), c(m.host.core()), root(m.host.RootClip()) {}
    static std::vector<uint8_t> Build() {
        TestHeap();
        MovieSpec spec;
        spec.source =
            DocumentSource("        getlocal0\n        pushbyte 0\n        setproperty calls\n"
                           "        getlocal0\n        pushstring \"\"\n        setproperty order\n",
                           RegistryMembers());
        return BuildMovie(spec);
    }
    corvex::Atom Get(corvex::ScriptObject* o, const std::string& name) {
        return c->playerToplevel()->getpublicproperty(o->toAtom(), c->internConstantStringLatin1(name.c_str()));
    }
    // A fresh closure of Main's method each time: one listener however often it is asked for.
    corvex::ScriptObject* Method(const std::string& name) {
        return static_cast<corvex::ScriptObject*>(corvex::atomPtr(Get(root, name)));
    }
    corvex::ScriptObject* M(int i) { return Method("m" + std::to_string(i)); }
    EventDispatcherObject* NewDispatcher() {
        corvex::ClassClosure* cls = c->findClassByName("kestrel.events.EventDispatcher");
        return static_cast<EventDispatcherObject*>(cls->constructObject());
    }
    // An EventDispatcher made for `target`.
    EventDispatcherObject* NewDispatcherFor(corvex::ScriptObject* target) {
        corvex::ClassClosure* cls = c->findClassByName("kestrel.events.EventDispatcher");
        corvex::Atom argv[2] = {corvex::nullObjectAtom, target->toAtom()};
        return static_cast<EventDispatcherObject*>(corvex::atomPtr(cls->construct(1, argv)));
    }
    corvex::String* X() { return c->internConstantStringLatin1("x"); }
    int Calls() { return corvex::AvmCore::integer(Get(root, "calls")); }
    std::string Order() { return kestrel_api::Utf8Text(c->string(Get(root, "order"))); }
    bool Add(EventDispatcherObject* d, corvex::ScriptObject* l, int priority = 0, bool capture = false) {
        return d->addEventListener(X(), l, capture, priority, false);
    }
    Movie m;
    corvex::GCEnterScope entered;
    PlayerAvmCore* c;
    kestrel_api::DisplayObjectObject* root;
};

TEST(ListenerRegistry, DuplicatesAreFoundWithAndWithoutTheIndex) {
    struct Row {
        int listeners;
        bool indexed;  // after one more duplicate test
    };
    const Row rows[] = {{1, false}, {49, false}, {50, true}, {51, true}, {kRegistryMethods, true}};
    RegistryMovie r;
    for (const Row& row : rows) {
        ASSERT_TRUE(r.c->callIntoScript([&] {
            EventDispatcherObject* d = r.NewDispatcher();
            for (int i = 0; i < row.listeners; ++i) ASSERT_TRUE(r.Add(d, r.M(i))) << row.listeners << " " << i;
            // Whatever the priority: the first registration stays.
            EXPECT_FALSE(r.Add(d, r.M(0), 7)) << row.listeners;
            EXPECT_EQ(d->listenersIndexed(r.X(), false), row.indexed) << row.listeners;
            EXPECT_FALSE(r.Add(d, r.M(row.listeners - 1), -3)) << row.listeners;
            EXPECT_FALSE(d->listenersIndexed(r.X(), true)) << row.listeners;
            // The other phase is another list.
            EXPECT_TRUE(r.Add(d, r.M(0), 0, true)) << row.listeners;
            EXPECT_FALSE(r.Add(d, r.M(0), 1, true)) << row.listeners;
            // A listener of another type, and one more of this one.
            EXPECT_TRUE(d->addEventListener(r.c->internConstantStringLatin1("y"), r.M(0), false, 0, false));
            if (row.listeners < kRegistryMethods) {
                EXPECT_TRUE(r.Add(d, r.M(row.listeners))) << row.listeners;
            }
        }));
    }
}

TEST(ListenerRegistry, RemovalsDuringADispatchKeepTheIndexRight) {
    RegistryMovie r;
    ASSERT_TRUE(r.c->callIntoScript([&] {
        EventDispatcherObject* d = r.NewDispatcher();
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(r.Add(d, r.M(i)));
        ASSERT_TRUE(r.Add(d, r.Method("dropLast"), 1));
        ASSERT_TRUE(d->listenersIndexed(r.X(), false));
        corvex::ClassClosure* events = r.c->findClassByName("kestrel.events.Event");
        d->dispatch(kestrel_api::EventClass::make(events, r.X(), false, false));
        // dropLast ran first: m59 was gone when its priority's turn came.
        EXPECT_EQ(r.Calls(), 59);
        EXPECT_TRUE(r.Add(d, r.M(59)));
        EXPECT_FALSE(r.Add(d, r.M(58)));
        for (int i = 0; i < 60; ++i) d->removeEventListener(r.X(), r.M(i), false);
        d->removeEventListener(r.X(), r.Method("dropLast"), false);
        EXPECT_FALSE(d->hasListeners(r.X()));
        // An index that lost its last listener is gone; the list starts anew.
        EXPECT_FALSE(d->listenersIndexed(r.X(), false));
        EXPECT_TRUE(r.Add(d, r.M(0)));
    }));
}

TEST(ListenerRegistry, BytesUsedGrowsWithTheListeners) {
    RegistryMovie r;
    ASSERT_TRUE(r.c->callIntoScript([&] {
        EventDispatcherObject* d = r.NewDispatcher();
        size_t last = d->bytesUsed();
        int added = 0;
        for (int n : {1, 10, 60, kRegistryMethods}) {
            for (; added < n; ++added) ASSERT_TRUE(r.Add(d, r.M(added)));
            EXPECT_GT(d->bytesUsed(), last) << n;
            last = d->bytesUsed();
        }
    }));
}

TEST(ListenerRegistry, TheSamplerSeesWhatWasRegisteredFromWhenItSampled) {
    RegistryMovie r;
    ASSERT_TRUE(r.c->callIntoScript([&] {
        EventDispatcherObject* d = r.NewDispatcher();
        auto seen = [&] {
            std::vector<std::string> names;
            for (const EventDispatcherObject::SampledRegistration& s : d->listenersSeenBySampler())
                for (int i = 0; i < 4; ++i)
                    if (kestrel_api::IdentityOfListener(s.listener) == kestrel_api::IdentityOfListener(r.M(i)))
                        names.push_back(kestrel_api::Utf8Text(s.type) + " m" + std::to_string(i));
            return names;
        };
        r.Add(d, r.M(0));
        EXPECT_TRUE(seen().empty());
        r.c->noteSampling(true);
        r.Add(d, r.M(1));
        r.c->noteSampling(false);
        // Once seen, always seen: the sampler stopping changes nothing.
        d->addEventListener(r.c->internConstantStringLatin1("y"), r.M(2), false, 0, true);
        d->addEventListener(r.c->internConstantStringLatin1("y"), r.M(1), false, 0, false);
        EXPECT_EQ(seen(), (std::vector<std::string>{"x m1", "y m2", "y m1"}));
        // The record of the registration removed goes, not the listener's first one.
        d->removeEventListener(r.c->internConstantStringLatin1("y"), r.M(1), false);
        EXPECT_EQ(seen(), (std::vector<std::string>{"x m1", "y m2"}));
        d->removeEventListener(r.X(), r.M(1), false);
        EXPECT_EQ(seen(), (std::vector<std::string>{"y m2"}));
        d->RemoveAllEventListeners();
        EXPECT_TRUE(seen().empty());
        r.Add(d, r.M(3));
        EXPECT_TRUE(seen().empty());
    }));
}

// A player that is going, resetting or halted sends nothing: neither the player's own events
// nor a script's dispatchEvent reach a listener.
TEST(ListenerRegistry, APlayerThatIsGoingOrResettingRunsNoListeners) {
    struct Row {
        const char* what;
        bool CorePlayer::*flag;
    };
    const Row rows[] = {{"running", nullptr},
                        {"shutting down", &CorePlayer::shuttingDown},
                        {"resetting", &CorePlayer::resetting},
                        {"halted", &CorePlayer::halted}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RegistryMovie r;
        PlatformGlobals globals;
        CorePlayer player(&globals, &r.m.gc, nullptr);
        r.m.host.SetStreamHost(&player);
        if (row.flag) player.*row.flag = true;
        ASSERT_TRUE(r.c->callIntoScript([&] {
            EventDispatcherObject* d = r.NewDispatcher();
            r.Add(d, r.M(0));
            d->DispatchSimpleEvent("x");
            corvex::ClassClosure* events = r.c->findClassByName("kestrel.events.Event");
            corvex::Atom argv[2] = {d->toAtom(), kestrel_api::EventClass::make(events, r.X(), false, false)->toAtom()};
            const corvex::Atom sent = corvex::callFunctionJittered(r.c->playerToplevel(), r.Get(d, "dispatchEvent"), 1, argv);
            // Nothing dispatched still answers that nobody prevented the default.
            EXPECT_EQ(sent, corvex::trueAtom);
        }));
        EXPECT_EQ(r.Calls(), row.flag ? 0 : 2);
        if (row.flag) player.*row.flag = false;
        r.m.host.SetStreamHost(nullptr);
    }
}

TEST(ListenerRegistry, RemovingAllListenersLeavesTheObjectAsNew) {
    RegistryMovie r;
    EventDispatcherObject* root = r.root;
    ASSERT_TRUE(r.c->callIntoScript([&] {
        root->addEventListener(r.c->internConstantStringLatin1("enterFrame"), r.M(0), false, 0, false);
        root->addEventListener(r.c->internConstantStringLatin1("activate"), r.M(1), false, 0, false);
        for (int i = 0; i < 60; ++i) r.Add(root, r.M(i));
    }));
    r.m.Frame();
    r.c->broadcastActivate(true);
    EXPECT_EQ(r.Calls(), 2);
    ASSERT_TRUE(r.c->callIntoScript([&] {
        root->CaptureCreationStackTrace();
        root->RemoveAllEventListeners();
        EXPECT_EQ(root->creationStackTrace(), nullptr);
        EXPECT_FALSE(root->hasListeners(r.X()));
        EXPECT_FALSE(root->listenersIndexed(r.X(), false));
    }));
    r.m.Frame();
    r.c->broadcastActivate(true);
    EXPECT_EQ(r.Calls(), 2);
    ASSERT_TRUE(r.c->callIntoScript([&] { EXPECT_TRUE(r.Add(root, r.M(0))); }));
}

// Every way an "uncaughtError" listener goes takes it off the player's count, not only
// removeEventListener: a dispatcher cleared of its listeners leaves no listener counted.
// Listeners dropped all at once by one of them are not called on in that dispatch, those of
// its own priority included.
TEST(ListenerRegistry, ListenersDroppedAllAtOnceDuringADispatchAreNotCalled) {
    RegistryMovie r;
    EventDispatcherObject* d = nullptr;
    r.m.onTrace = [&](const std::string& line) {
        if (line == "drop" && d) d->RemoveAllEventListeners();
    };
    ASSERT_TRUE(r.c->callIntoScript([&] {
        d = r.NewDispatcher();
        ASSERT_TRUE(r.Add(d, r.M(0), 1));
        ASSERT_TRUE(r.Add(d, r.Method("traceDrop")));
        ASSERT_TRUE(r.Add(d, r.M(1)));
        ASSERT_TRUE(r.Add(d, r.M(2), -1));
        corvex::ClassClosure* events = r.c->findClassByName("kestrel.events.Event");
        d->dispatch(kestrel_api::EventClass::make(events, r.X(), false, false));
    }));
    EXPECT_EQ(r.Calls(), 1);
    r.m.onTrace = nullptr;
}

TEST(ListenerRegistry, UncaughtErrorListenersDroppedAtOnceLeaveTheCount) {
    RegistryMovie r;
    ASSERT_TRUE(r.c->callIntoScript([&] {
        corvex::String* type = r.c->internConstantStringLatin1("uncaughtError");
        EventDispatcherObject* a = r.NewDispatcher();
        EventDispatcherObject* b = r.NewDispatcher();
        a->addEventListener(type, r.M(0), false, 0, false);
        a->addEventListener(type, r.M(1), true, 0, false);
        b->addEventListener(type, r.M(0), false, 0, false);
        a->RemoveAllEventListeners();
        EXPECT_TRUE(r.c->hasUncaughtErrorListeners());
        b->removeEventListener(type, r.M(0), false);
        EXPECT_FALSE(r.c->hasUncaughtErrorListeners());
        // A later listener is counted from nothing: one removal takes it off again.
        a->addEventListener(type, r.M(0), false, 0, false);
        EXPECT_TRUE(r.c->hasUncaughtErrorListeners());
        a->removeEventListener(type, r.M(0), false);
        EXPECT_FALSE(r.c->hasUncaughtErrorListeners());
    }));
}

// A dispatcher joins the activate broadcast with its first listener and leaves it with its last,
// so one that listens again is told after those that listened all along.
TEST(ListenerRegistry, TheLastListenerOfABroadcastTypeTakesTheDispatcherOffItsList) {
    enum Step { kRemoveA, kRemoveAllOfA, kRemoveListenersOfAsMovie, kAddATwiceRemoveOnce };
    struct Case {
        const char* name;
        Step step;
        const char* heard;  // who heard, after the step, then all heard after A listens again
    };
    const Case cases[] = {
        {"removeEventListener", kRemoveA, "B BBA"},
        {"RemoveAllEventListeners", kRemoveAllOfA, "B BBA"},
        {"RemoveListenersOfMovie", kRemoveListenersOfAsMovie, "B BBA"},
        {"a second registration counts for nothing", kAddATwiceRemoveOnce, "B BBA"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RegistryMovie r;
        corvex::String* activate = r.c->internConstantStringLatin1("activate");
        EventDispatcherObject* a = nullptr;
        EventDispatcherObject* b = nullptr;
        std::string heard;
        auto broadcast = [&] {
            r.c->broadcastActivate(true);
            heard += (heard.empty() ? "" : " ") + r.Order();
        };
        ASSERT_TRUE(r.c->callIntoScript([&] {
            a = r.NewDispatcher();
            b = r.NewDispatcher();
            if (k.step == kRemoveListenersOfAsMovie) {
                corvex::Atom argv[2] = {r.root->toAtom(), a->toAtom()};
                r.Method("listenA")->call(1, argv);
            } else {
                EXPECT_TRUE(a->addEventListener(activate, r.Method("heardA"), false, 0, false));
            }
            EXPECT_TRUE(b->addEventListener(activate, r.Method("heardB"), false, 0, false));
            switch (k.step) {
            case kRemoveA: a->removeEventListener(activate, r.Method("heardA"), false); break;
            case kRemoveAllOfA: a->RemoveAllEventListeners(); break;
            case kRemoveListenersOfAsMovie:
                // The movie's code went: what it registered goes with it.
                a->RemoveListenersOfMovie(r.c->rootMovie());
                EXPECT_FALSE(a->hasListeners(activate));
                break;
            case kAddATwiceRemoveOnce:
                EXPECT_FALSE(a->addEventListener(activate, r.Method("heardA"), false, 5, false));
                a->removeEventListener(activate, r.Method("heardA"), false);
                break;
            }
        }));
        broadcast();
        ASSERT_TRUE(r.c->callIntoScript(
            [&] { EXPECT_TRUE(a->addEventListener(activate, r.Method("heardA"), false, 0, false)); }));
        broadcast();
        EXPECT_EQ(heard, k.heard);
    }
}

// The frame broadcasts reach a dispatcher made for a display object as they reach the object;
// a plain dispatcher stores such listeners but hears no frames.
TEST(ListenerRegistry, ADispatcherMadeForADisplayObjectHearsTheFrames) {
    struct Case {
        const char* what;
        bool forRoot;
        int calls;  // after one frame
    };
    const Case cases[] = {{"made for the root", true, 1}, {"plain", false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RegistryMovie r;
        EventDispatcherObject* d = nullptr;
        ASSERT_TRUE(r.c->callIntoScript([&] {
            d = k.forRoot ? r.NewDispatcherFor(r.root) : r.NewDispatcher();
            EXPECT_TRUE(d->addEventListener(r.c->internConstantStringLatin1("enterFrame"), r.M(0), false, 0, false));
        }));
        r.m.Frame();
        EXPECT_EQ(r.Calls(), k.calls);
    }
}

}  // namespace
