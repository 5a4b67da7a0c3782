#pragma once
// The recency list of the glyph caches: entries linked from least to most recently used
// through `older` and `newer`, the cache holding both ends.
namespace fontengine {

template <typename Cache, typename Entry>
void UnlinkRecent(Cache* cache, Entry* e) {
    (e->older ? e->older->newer : cache->leastRecent) = e->newer;
    (e->newer ? e->newer->older : cache->mostRecent) = e->older;
    e->older = e->newer = nullptr;
}

template <typename Cache, typename Entry>
void LinkMostRecent(Cache* cache, Entry* e) {
    e->older = cache->mostRecent;
    e->newer = nullptr;
    (cache->mostRecent ? cache->mostRecent->newer : cache->leastRecent) = e;
    cache->mostRecent = e;
}

}  // namespace fontengine
