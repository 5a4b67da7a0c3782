/*
 * Shares built ramps between callers that ask for the same stops and interpolation. Acquire looks
 * a normalised key up and either counts one more reference or builds an entry; Release gets from
 * the ramp pointer back to its entry and has the owning cache drop the reference. The mutex covers
 * the table and the counts of entries in it. An entry can outlive its cache, in which case its
 * last release deletes it directly.
 */
#include "kestrel/render/raster/GradientRampCache.h"

#include <new>

// The ramp comes first so that the pointer handed out is the entry.
struct GradientRampCache::Entry {
    uint32_t ramp[257];
    // The table's key is a pointer to this member, so an entry must stay at its address and its
    // key must not change while it is listed.
    Key key;
    int32_t count = 1;
    GradientRampCache* owner = nullptr;  // null once the cache is gone
};

namespace {

constexpr uint16_t kInterpolationBits = 3;

// Only the stops the builder reads: the first min(count, 16), and slot 0
// even without stops.
GradientRampCache::Key MakeKey(const GradientRecord& g, uint16_t bits) {
    // Unused slots stay zero from the default initialisers. KeyEqual compares all 16 slots, so
    // leftovers copied from the caller's record would split equal gradients into separate entries.
    GradientRampCache::Key k;
    int32_t n = g.count > 16 ? 16 : g.count;
    k.record.count = uint8_t(n);
    for (int32_t i = 0; i < (n > 0 ? n : 1); ++i) {
        k.record.ratios[i] = g.ratios[i];
        k.record.colours[i] = g.colours[i];
    }
    k.mode = uint16_t(bits & kInterpolationBits);
    return k;
}

}  // namespace

// A collision costs just a further comparison, since KeyEqual decides on the full stops.
uint32_t GradientRampCache::HashKey(const Key& k) {
    const uint32_t count = k.record.count;
    const uint32_t ends = count > 0 ? k.record.colours[0] ^ k.record.colours[count - 1] : k.record.colours[0];
    return ((uint32_t(k.mode) << 30) + (count << 26)) | (ends & 0x3fffffffu);
}

size_t GradientRampCache::KeyHash::operator()(const Key* k) const { return HashKey(*k); }

bool GradientRampCache::KeyEqual::operator()(const Key* a, const Key* b) const {
    if (a->mode != b->mode || a->record.count != b->record.count) return false;
    for (int32_t i = 0; i < 16; ++i)
        if (a->record.ratios[i] != b->record.ratios[i] || a->record.colours[i] != b->record.colours[i]) return false;
    return true;
}

GradientRampCache::~GradientRampCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries still referenced are cut loose instead of freed, because fills hold pointers into
    // them.
    for (auto& [key, e] : table_) e->owner = nullptr;
}

const uint32_t* GradientRampCache::Acquire(const GradientRecord& g, uint16_t bits) {
    Key k = MakeKey(g, bits);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(&k);
    if (it != table_.end()) {
        ++it->second->count;
        return it->second->ramp;
    }
    Entry* e = new (std::nothrow) Entry;
    if (!e) return nullptr;
    e->key = k;
    e->owner = this;
    // Built from the key's own copy, so the ramp depends on nothing that the comparison ignores.
    // The lock is held meanwhile, so a second thread asking for the same key waits and then finds
    // this entry.
    BuildGradientRamp(e->key.record, e->ramp, e->key.mode);
    table_.emplace(&e->key, e);
    return e->ramp;
}

void GradientRampCache::Remove(Entry* e) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counting down under the lock keeps Acquire from finding an entry whose count has just
    // reached zero.
    if (--e->count > 0) return;
    // Must come before the delete, since the table reads the key inside the entry to find it.
    table_.erase(&e->key);
    delete e;
}

void GradientRampCache::Release(const uint32_t* ramp) {
    if (!ramp) return;
    Entry* e = reinterpret_cast<Entry*>(const_cast<uint32_t*>(ramp));
    if (e->owner) {
        e->owner->Remove(e);
    } else if (--e->count == 0) {
        delete e;
    }
}

size_t GradientRampCache::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.size();
}

GradientRampCache& GradientRampCache::Shared() {
    // Never destroyed: fills may give ramps back during static destruction.
    static GradientRampCache* shared = new GradientRampCache;
    return *shared;
}
