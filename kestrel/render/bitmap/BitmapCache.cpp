/*
 * Keeps cached bitmaps in a list from oldest to newest use, counts their bytes by kind, and purges
 * from the oldest end by age or for space. Items join with Add, move to the newest end with Touch
 * and leave with Remove; Tick advances the clock that stamps them. A recursive lock guards the
 * list, because purging or re-adding an item can call back into the cache on the same thread.
 */
#include "kestrel/render/bitmap/BitmapCache.h"

#include "gc/MemoryObserver.h"

namespace {

// The memory telemetry of the calling thread's collector, when it records (the profiler's
// sampler is not told of cached pixels).
corvex::MemoryObserver* TelemetryObserver() {
    corvex::MemoryObserver* o = corvex::MemoryObserver::current();
    return o && o->kind() == corvex::MemoryObserver::kTelemetryKind ? o : nullptr;
}

}  // namespace

const char* BitmapCacheKindName(uint32_t kind) {
    switch (kind) {
        case 1:
        case 2:
        case 4: return ".mem.bitmap.image";
        case 3: return ".mem.bitmap.data";
        case 5:
        case 6:
        case 10: return ".mem.bitmap.filter";
        case 11: return ".mem.bitmap.display";
        case 12: return ".mem.bitmap.cache";
        case 15: return ".mem.script";
        case 17: return ".mem.bitmap.source";
        default: return "";
    }
}

// Each item holds the cache, so a counted cache outlives its items. A null cache is allowed and
// turns the item's cache calls into no-ops.
BitmapCacheItem::BitmapCacheItem(BitmapCache* cache, uint32_t kind) : cache_(cache), kind_(kind) {
    if (cache_) cache_->Retain();
}

BitmapCacheItem::~BitmapCacheItem() {
    if (!cache_) return;
    cache_->Remove(this);
    // Comes last, since it may delete the cache.
    cache_->Release();
}

void BitmapCacheItem::AddToCache() {
    if (cache_) cache_->Add(this);
}

void BitmapCacheItem::RemoveFromCache() {
    if (cache_) cache_->Remove(this);
}

void BitmapCacheItem::PurgeForSpace(uint32_t bytes) {
    if (cache_) cache_->PurgeForSpace(bytes);
}

uint32_t CharacterBitsItem::ByteSize() { return uint32_t(buffer_->RowBytes()) * uint32_t(buffer_->Height()); }

// A lock always keeps the pixels. A pin or a half level does so only for pixels made with shared
// tables, because Build runs with `hasMovie` false and PrepareBuild then fails their tag.
bool CharacterBitsItem::IsPurgeable() {
    // Pixels decoded with the movie's shared tables cannot be rebuilt here.
    if (buffer_->JpegTablesCharacter() && (buffer_->PinCount() || buffer_->LockCount() || buffer_->HalfLevel()))
        return false;
    return buffer_->LockCount() == 0;
}

void CharacterBitsItem::Build() {
    // A nested call during a rebuild returns at once instead of recursing.
    if (inBuild_) return;
    inBuild_ = true;
    BitmapBuildEnv env;
    env.hasMovie = false;
    env.cache = cache_;
    env.movieVersion = movieVersion_;
    if (cache_) env.telemetry = cache_->TelemetrySession();
    buffer_->BuildCharacterBits(&env, false);
    inBuild_ = false;
}

void BitmapCache::SetPlayerHooks(std::function<int32_t()> activeMovieVersion,
                                 std::function<corvex::Telemetry*()> telemetry) {
    activeMovieVersion_ = std::move(activeMovieVersion);
    telemetry_ = std::move(telemetry);
}

BitmapCache* BitmapCache::MakeCounted() {
    auto* cache = new BitmapCache;
    cache->counted_ = true;
    return cache;
}

void BitmapCache::Retain() { holds_.fetch_add(1, std::memory_order_relaxed); }

void BitmapCache::Release() {
    // Only a cache from MakeCounted deletes itself with the last hold. The acquire-release order
    // makes the other holders' writes visible before the delete.
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1 && counted_) delete this;
}

void BitmapCacheHold::Set(BitmapCache* cache) {
    // The new cache is retained before the old one is released, so setting the same cache again
    // cannot delete it in between.
    if (cache) cache->Retain();
    if (cache_) cache_->Release();
    cache_ = cache;
}

void BitmapCache::Add(BitmapCacheItem* item) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // 1. Re-adding moves the item without reporting it twice.
    if (Listed(item)) {
        // Silences both the nested Remove and the rest of this Add, which clears the flag at its
        // end.
        suppressReport_ = true;
        item->RemoveFromCache();
    }
    // 2. Newest end.
    item->older = newest_;
    item->newer = nullptr;
    if (newest_) newest_->newer = item;
    newest_ = item;
    if (!oldest_) oldest_ = item;
    // 3-4. Stamp and account.
    item->lastUse = useClock_;
    uint32_t size = item->ByteSize(), kind = item->Kind();
    if (kind >= kBitmapCacheKinds) kind = 0;
    // Slot 0 holds the total. 400 bytes of kind 5 go into slots 0 and 5; an out-of-range kind
    // becomes 0 and is added once.
    bytesByKind_[0] += size;
    if (kind) bytesByKind_[kind] += size;
    ++countByKind_[kind];
    // 5-6. Report.
    if (!suppressReport_) {
        if (recorder_)
            recorder_->Allocated(item, BitmapCacheKindName(kind), size);
        else if (corvex::MemoryObserver* o = TelemetryObserver())
            o->onCategorizedAllocation(item, BitmapCacheKindName(kind), size);
    }
    suppressReport_ = false;
}

void BitmapCache::Remove(BitmapCacheItem* item) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // 1. A walk in progress goes on from the next item.
    if (item == purgeCursor_) purgeCursor_ = item->newer;
    // 2. Unlink; an item that is not listed is not accounted either.
    if (!Listed(item)) return;
    // The purge cursor has been moved on by now, as it needs the `newer` link that is cleared
    // below.
    if (item->newer) item->newer->older = item->older;
    if (item->older) item->older->newer = item->newer;
    if (newest_ == item) newest_ = item->older;
    if (oldest_ == item) oldest_ = item->newer;
    item->newer = item->older = nullptr;
    // 3. Accounting.
    uint32_t size = item->ByteSize(), kind = item->Kind();
    if (kind >= kBitmapCacheKinds) kind = 0;
    // An empty item was counted when it was added, so it is uncounted as well.
    bytesByKind_[0] -= size;
    // ByteSize is asked again rather than remembered, so an item must have the same size here as
    // when it was added, or the totals drift.
    if (kind) bytesByKind_[kind] -= size;
    --countByKind_[kind];
    // 4. Report.
    if (!suppressReport_) {
        if (recorder_)
            recorder_->Released(item, size);
        else if (corvex::MemoryObserver* o = TelemetryObserver())
            o->onDeallocation(item, size);
    }
}

void BitmapCache::AddBytesTo(uint64_t* bytesByKind, int count) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Adds to the caller's array instead of overwriting it, so several caches can be summed.
    for (int k = 0; k < count && uint32_t(k) < kBitmapCacheKinds; ++k) bytesByKind[k] += bytesByKind_[k];
}

void BitmapCache::Touch(BitmapCacheItem* item) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A listed item that is not the newest has a newer neighbour, so `newest_` is non-null and
    // needs no unlinking case.
    if (Listed(item) && item != newest_) {
        // Unlink and relink at the newest end; the accounting stays.
        if (item == purgeCursor_) purgeCursor_ = item->newer;
        if (item->newer) item->newer->older = item->older;
        if (item->older) item->older->newer = item->newer;
        if (oldest_ == item) oldest_ = item->newer;
        item->older = newest_;
        item->newer = nullptr;
        newest_->newer = item;
        newest_ = item;
    }
    // Stamped even if it did not move, which keeps the stamps rising from oldest to newest.
    item->lastUse = useClock_;
}

BitmapCacheItem* TouchCachedBuffer(const PixelBuffer* buffer) {
    auto* item = buffer ? dynamic_cast<BitmapCacheItem*>(buffer->Provider()) : nullptr;
    if (!item || !item->Cache()) return nullptr;
    item->Cache()->Touch(item);
    return item;
}

// Asks `stop` before each item, starting from the oldest, and returns the bytes purged. Items that
// cannot be purged are passed over and stay listed.
template <typename Stop>
uint32_t BitmapCache::PurgeWalk(Stop stop) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    uint32_t purged = 0;
    purgeCursor_ = oldest_;
    while (BitmapCacheItem* item = purgeCursor_) {
        if (stop(item, purged)) break;
        // Moved on before Purge, which may unlink the item. Remove and Touch also push the cursor
        // along if they take the item it points to.
        purgeCursor_ = item->newer;
        if (item->IsPurgeable()) {
            // Read before the purge, while the item still has its size.
            purged += item->ByteSize();
            item->Purge();
        }
    }
    purgeCursor_ = nullptr;
    return purged;
}

uint32_t BitmapCache::PurgeOlderThan(uint32_t stamp) {
    return PurgeWalk([stamp](BitmapCacheItem* item, uint32_t) { return item->lastUse >= stamp; });
}

uint32_t BitmapCache::PurgeForSpace(uint32_t bytes) {
    // For 1000 bytes, items of 600 and 700 both go: 600 is not enough, 1300 is. The result can
    // fall short if too little is purgeable.
    return PurgeWalk([bytes](BitmapCacheItem*, uint32_t purged) { return purged >= bytes; });
}

void BitmapCache::Tick() {
    uint32_t old = useClock_;
    uint32_t now = ++useClock_;
    if (old == 0xFFFFFFFFu) {
        // The clock wrapped: every stamp is meaningless now.
        PurgeOlderThan(0xFFFFFFFFu);
    } else if (oldest_ && now - oldest_->lastUse > maxAge_) {
        // With a maximum age of 10 at clock 100, stamps below 90 go and 90 itself stays. Testing
        // the oldest item is enough to know whether a walk is needed.
        PurgeOlderThan(now - maxAge_);
    }
}
