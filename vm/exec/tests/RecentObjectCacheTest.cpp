/*
 * Checks how a cache of recently used objects bounds itself, and how the core sets up and resizes
 * its own. Each add returns the object it pushed out, or null, and the tests compare that answer
 * with the list running from head() through cacheLink(). A victim must leave with its link
 * cleared.
 */
#include "vm/exec/RecentObjectCache.h"

#include <new>
#include <set>
#include <vector>

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class RecentObjectCacheTest : public VMTest {
protected:
    // Constructs the object in place in zeroed collector memory, so no test deletes what it adds.
    CachedObject* item() {
        void* mem = gc->alloc(sizeof(CachedObject), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers);
        return ::new (mem) CachedObject();
    }
};

TEST_F(RecentObjectCacheTest, LimitOneEvictsThePrevious) {
    RecentObjectCache* c = RecentObjectCache::create(gc.get(), 1);
    CachedObject* a = item();
    CachedObject* b = item();
    EXPECT_EQ(c->add(a), nullptr);
    EXPECT_EQ(c->add(b), a);
    EXPECT_EQ(a->cacheLink(), nullptr);
    EXPECT_EQ(c->head(), b);
    EXPECT_EQ(c->count(), 1u);
}

TEST_F(RecentObjectCacheTest, RandomVictimsStayWithinTheCache) {
    RecentObjectCache* c = RecentObjectCache::create(gc.get(), 8);
    std::set<CachedObject*> inCache;
    std::set<int> victimPositions;
    for (int k = 0; k < 400; k++) {
        CachedObject* o = item();
        CachedObject* v = c->add(o);
        if (k < 8) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            // The victim is erased before o is inserted, so this fails if add ever evicts the
            // object just added or one that had already left.
            EXPECT_EQ(inCache.erase(v), 1u);
        }
        inCache.insert(o);
        EXPECT_EQ(c->count(), std::min(k + 1, 8));
    }
    std::set<CachedObject*> linked;
    for (CachedObject* o = c->head(); o; o = o->cacheLink()) linked.insert(o);
    EXPECT_EQ(linked, inCache);
    c->flush();
    for (CachedObject* o : inCache) EXPECT_EQ(o->cacheLink(), nullptr);
    EXPECT_EQ(c->count(), 0u);
    // Limit 0 lifts the bound: the next 100 adds evict nothing, where limit 8 would have evicted
    // 92.
    c->resize(0);  // no limit
    for (int k = 0; k < 100; k++) EXPECT_EQ(c->add(item()), nullptr);
    EXPECT_EQ(c->count(), 100u);
}

TEST_F(RecentObjectCacheTest, CoreOwnsThreeCaches) {
    EXPECT_EQ(core->bindingsCache()->limit(), 32u);
    EXPECT_EQ(core->metadataCache()->limit(), 1u);
    EXPECT_EQ(core->signatureCache()->limit(), 32u);
    struct Capture : OutputStream {
        void write(const char* t) override { text += t; }
        void write(const char* t, size_t n) override { text.append(t, n); }
        std::string text;
    } out;
    core->setConsoleStream(&out);
    core->config.verbose = AvmCore::kVerboseTraits;
    core->setCacheSize({4, 2, 0});
    EXPECT_EQ(out.text, "setCacheSize: bindings 4 metadata 2\n");
    EXPECT_EQ(core->metadataCache()->limit(), 2u);
    // A size of 0 reads back as the largest 32-bit value.
    EXPECT_EQ(core->signatureCache()->limit(), 0xFFFFFFFFu);
    // out is a local, so the core must drop its pointer before the test returns.
    core->setConsoleStream(nullptr);
}

}  // namespace
}  // namespace corvex
