/*
 * Tests the core's cache of compiled regular expressions, keyed by pattern and flags together. A
 * lookup returns a record in either case: on a hit the one found, on a miss the one that store()
 * is then to fill. The cache also watches its own success and turns itself off when misses
 * dominate, until a collection resets it.
 */
#include "vm/core/RegExpCache.h"

#include <vector>

#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class RegExpCacheTest : public VMTest {};

TEST_F(RegExpCacheTest, HitsMissesAndLeastRecentlyUsedVictims) {
    RegExpCache& c = core->regExpCache();
    std::vector<String*> pats;
    for (int k = 0; k < 6; k++) pats.push_back(core->internInt(900 + k));
    String* flags = core->internStringLatin1("g");
    bool hit = true;
    // Four misses fill the cache. After pattern 0 is looked up again the order from the oldest is
    // 1, 2, 3, 0, so pattern 4 takes the record of 1.
    for (int k = 0; k < 4; k++) {
        RegExpCache::Record* r = c.lookup(pats[size_t(k)], flags, &hit);
        EXPECT_FALSE(hit);
        c.store(r, pats[size_t(k)], flags, nullptr, 0);
    }
    EXPECT_TRUE(c.contains(pats[0], flags));
    c.lookup(pats[0], flags, &hit);  // 0 becomes the most recent
    EXPECT_TRUE(hit);
    RegExpCache::Record* r = c.lookup(pats[4], flags, &hit);
    EXPECT_FALSE(hit);
    c.store(r, pats[4], flags, nullptr, 0);
    EXPECT_FALSE(c.contains(pats[1], flags));  // the least recently used went
    EXPECT_TRUE(c.contains(pats[0], flags));
    EXPECT_FALSE(c.contains(pats[4], core->internStringLatin1("i")));
    EXPECT_EQ(pats[4]->refCount(), 2u);  // the intern table and the cache
}

TEST_F(RegExpCacheTest, DisablesOnlyAfterWarmUpAndPresweepResets) {
    RegExpCache& c = core->regExpCache();
    String* flags = core->internStringLatin1("g");
    bool hit;
    // Every pattern used once: only misses.
    for (int k = 0; k < 1000; k++) {
        String* p = core->internInt(5000 + k);
        c.store(c.lookup(p, flags, &hit), p, flags, nullptr, 0);
        EXPECT_FALSE(c.isDisabled());
    }
    // The thousand misses so far have not disabled the cache; at most ten more must do it. The
    // loop stops as soon as they do.
    for (int k = 0; k < 10 && !c.isDisabled(); k++) {
        String* p = core->internInt(7000 + k);
        c.store(c.lookup(p, flags, &hit), p, flags, nullptr, 0);
    }
    EXPECT_TRUE(c.isDisabled());
    EXPECT_FALSE(c.contains(core->internInt(7000), flags));
    gc->collect();
    EXPECT_FALSE(c.isDisabled());
    EXPECT_EQ(c.lookups(), 0u);
}

TEST_F(RegExpCacheTest, StringsPrintThroughTheWriter) {
    StringBuilder sb(gc.get());
    TextWriter w(core);
    w.setSink(&sb);
    // The unit 0xE9 needs two bytes in UTF-8, C3 A9, while the plain string passes through
    // unchanged.
    const wchar16 units[] = {'a', 0xE9};
    core->newStringUTF16(units, 2)->print(w);
    str("-plain")->print(w);
    EXPECT_STREQ(sb.c_str(), "a\xC3\xA9-plain");
}

}  // namespace
}  // namespace corvex
