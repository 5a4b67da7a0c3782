#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "base/VMPlatform.h"
#include "core/GCElementArray.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"

namespace {

// An element that refers to one collected block, and counts its tracings and releases.
struct Named {
    static std::vector<uint32_t>* traced;
    static int released;
    void* name = nullptr;
    uint32_t tag = 0;
    void Trace(corvex::GC* gc) const {
        if (traced) traced->push_back(tag);
        gc->markItem(name);
    }
    void Release() {
        if (name) ++released;
        name = nullptr;
    }
};
std::vector<uint32_t>* Named::traced = nullptr;
int Named::released = 0;

using NamedArray = GCElementArray<Named>;

// Each test's arrays live on a collector of its own; collections leave the machine stack out,
// so that what a test holds is what its roots hold.
class GCElementArrayTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        gc = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
        Named::traced = nullptr;
        Named::released = 0;
    }
    void TearDown() override {
        delete gc;
        CoreHeapFixture::TearDown();
    }
    // A weak reference to every element's name, in rooted memory.
    std::vector<corvex::GCWeakReference*> WeakNames(NamedArray* a) {
        std::vector<corvex::GCWeakReference*> weak;
        for (uint32_t i = 0; i < a->Count(); ++i) weak.push_back(gc->getWeakReference((*a)[i].name));
        return weak;
    }
    static size_t Alive(const std::vector<corvex::GCWeakReference*>& weak) {
        size_t n = 0;
        for (corvex::GCWeakReference* w : weak) n += w->get() != nullptr;
        return n;
    }
    NamedArray* Filled(uint32_t count, NamedArray::DestroyHook hook = nullptr) {
        NamedArray* a = NamedArray::Create(gc, count, hook);
        for (uint32_t i = 0; i < count; ++i) {
            (*a)[i].tag = i;
            corvex::GC::writeBarrier(gc, a, &(*a)[i].name, gc->alloc(16, corvex::GCAllocFlags::Zero));
        }
        return a;
    }
    corvex::GC* gc = nullptr;
};

// The marker calls with cursors 0, 1, 2 ... while the answer is true: each call traces the
// next 250 elements and answers whether any remain.
TEST_F(GCElementArrayTest, TracingGoesInStepsOf250Elements) {
    struct Case {
        uint32_t count;
        size_t cursor;
        bool more;
        uint32_t first, end;
    } cases[] = {
        {600, 0, true, 0, 250},    {600, 1, true, 250, 500}, {600, 2, false, 500, 600},
        {600, 3, false, 0, 0},     {250, 0, false, 0, 250},  {251, 0, true, 0, 250},
        {251, 1, false, 250, 251}, {1, 0, false, 0, 1},      {0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        NamedArray* a = NamedArray::Create(gc, c.count);
        for (uint32_t i = 0; i < c.count; ++i) (*a)[i].tag = i;
        std::vector<uint32_t> seen;
        Named::traced = &seen;
        EXPECT_EQ(a->gcTrace(gc, c.cursor), c.more) << c.count << " at " << c.cursor;
        Named::traced = nullptr;
        std::vector<uint32_t> expected;
        for (uint32_t i = c.first; i < c.end; ++i) expected.push_back(i);
        EXPECT_EQ(seen, expected) << c.count << " at " << c.cursor;
    }
}

TEST_F(GCElementArrayTest, ACollectionKeepsEveryElementsReferenceAndFreesThemAfter) {
    corvex::GCEnterScope enter(gc);
    NamedArray* table = Filled(1000);
    std::vector<corvex::GCWeakReference*> weak = WeakNames(table);
    corvex::GCRoot root(gc, &table, sizeof table);
    corvex::GCRoot weakRoot(gc, weak.data(), weak.size() * sizeof(weak[0]));
    gc->collect(false);
    EXPECT_EQ(Alive(weak), 1000u);
    EXPECT_EQ(Named::released, 0);
    table = nullptr;
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(Alive(weak), 0u);
    EXPECT_EQ(Named::released, 1000);
}

// The hook runs first, with the elements as they were; every element is released after it,
// with a hook or without one.
int gHookCalls = 0;
int gHookSawNamed = 0;
void CountingHook(NamedArray* a) {
    ++gHookCalls;
    for (uint32_t i = 0; i < a->Count(); ++i) gHookSawNamed += (*a)[i].name != nullptr;
}
void ReleasingHook(NamedArray* a) {
    ++gHookCalls;
    (*a)[0].Release();
}

TEST_F(GCElementArrayTest, TheDestroyHookRunsBeforeEveryElementIsReleased) {
    corvex::GCEnterScope enter(gc);
    struct Case {
        const char* name;
        NamedArray::DestroyHook hook;
        int hookCalls, hookSawNamed;
    } cases[] = {
        {"no hook", nullptr, 0, 0},
        {"a hook that looks", CountingHook, 1, 3},
        {"a hook that releases one itself", ReleasingHook, 1, 0},
    };
    for (const Case& c : cases) {
        gHookCalls = gHookSawNamed = 0;
        Named::released = 0;
        NamedArray* held = Filled(3, c.hook);
        EXPECT_EQ(held->Hook(), c.hook) << c.name;
        corvex::GCRoot root(gc, &held, sizeof held);
        held = nullptr;
        gc->collect(false);
        gc->collect(false);
        EXPECT_EQ(gHookCalls, c.hookCalls) << c.name;
        EXPECT_EQ(gHookSawNamed, c.hookSawNamed) << c.name;
        EXPECT_EQ(Named::released, 3) << c.name;
    }
}

TEST_F(GCElementArrayTest, ElementsAreFoundBackFromTheirStart) {
    NamedArray* a = NamedArray::Create(gc, 4);
    EXPECT_EQ(NamedArray::FromElements(a->Elements()), a);
    EXPECT_EQ(&(*a)[3], a->Elements() + 3);
    EXPECT_EQ(a->Count(), 4u);
}

TEST_F(GCElementArrayTest, HashSlotsMarkTheirKeyExactlyAndTheirValueConservatively) {
    corvex::GCEnterScope enter(gc);
    GCElementArray<GCHashSlot>* slots = GCElementArray<GCHashSlot>::Create(gc, 2);
    void* key = gc->alloc(16, corvex::GCAllocFlags::Zero);
    void* value = gc->alloc(16, corvex::GCAllocFlags::Zero);
    corvex::GC::writeBarrier(gc, slots, &(*slots)[0].key, key);
    corvex::GC::writeBarrier(gc, slots, &(*slots)[0].value, value);
    // An empty slot's key is the marker, never an object, and a value word need not point
    // anywhere.
    (*slots)[1].key = GCHashSlot::kEmptyKey;
    (*slots)[1].value = 0x2A;
    std::vector<corvex::GCWeakReference*> weak = {gc->getWeakReference(key), gc->getWeakReference(value)};
    corvex::GCRoot root(gc, &slots, sizeof slots);
    corvex::GCRoot weakRoot(gc, weak.data(), weak.size() * sizeof(weak[0]));
    key = value = nullptr;
    gc->collect(false);
    EXPECT_NE(weak[0]->get(), nullptr);
    EXPECT_NE(weak[1]->get(), nullptr);
    slots = nullptr;
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(weak[0]->get(), nullptr);
    EXPECT_EQ(weak[1]->get(), nullptr);
}

using GCElementArrayDeathTest = GCElementArrayTest;

// Counts whose byte size passes 32 bits never come back as a short object to overrun.
TEST_F(GCElementArrayDeathTest, ACountPastThirtyTwoBitsOfBytesAborts) {
    struct Wide {
        uint64_t words[2];
        void Trace(corvex::GC*) const {}
        void Release() {}
    };
    for (uint32_t count : {0x10000000u, 0xFFFFFFFFu})
        EXPECT_DEATH(
            {
                corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
                GCElementArray<Wide>::Create(gc, count);
            },
            "too-large object")
            << count;
}

}  // namespace
