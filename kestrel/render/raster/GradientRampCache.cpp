#include "kestrel/render/raster/GradientRampCache.h"

#include <new>

// The ramp comes first so that the pointer handed out is the entry.
struct GradientRampCache::Entry {
    uint32_t ramp[257];
    Key key;
    int32_t count = 1;
    GradientRampCache* owner = nullptr;  // null once the cache is gone
};

namespace {

// Only the stops the builder reads: the first min(count, 16), and slot 0
// even without stops.
GradientRampCache::Key MakeKey(const GradientRecord& g, uint16_t bits) {
    GradientRampCache::Key k;
    int32_t n = g.count > 16 ? 16 : g.count;
    k.record.count = uint8_t(n);
    for (int32_t i = 0; i < (n > 0 ? n : 1); ++i) {
        k.record.ratios[i] = g.ratios[i];
        k.record.colours[i] = g.colours[i];
    }
    k.bits = uint16_t(bits & 0xF);
    return k;
}

}  // namespace

size_t GradientRampCache::KeyHash::operator()(const Key* k) const {
    uint64_t h = 0xcbf29ce484222325ull ^ (uint64_t(k->record.count) << 16 | k->bits);
    for (int32_t i = 0; i < 16; ++i) {
        h = (h ^ (uint64_t(k->record.colours[i]) << 8 | k->record.ratios[i])) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    return size_t(h);
}

bool GradientRampCache::KeyEqual::operator()(const Key* a, const Key* b) const {
    if (a->bits != b->bits || a->record.count != b->record.count) return false;
    for (int32_t i = 0; i < 16; ++i)
        if (a->record.ratios[i] != b->record.ratios[i] || a->record.colours[i] != b->record.colours[i]) return false;
    return true;
}

GradientRampCache::~GradientRampCache() {
    std::lock_guard<std::mutex> lock(mutex_);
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
    BuildGradientRamp(e->key.record, e->ramp, bits & 3);
    table_.emplace(&e->key, e);
    return e->ramp;
}

void GradientRampCache::Remove(Entry* e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--e->count > 0) return;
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
