#pragma once
// Built gradient ramps shared by the fills that paint the same stops: a
// prepared fill holds a counted reference, and the last reference frees the
// ramp, so nothing outlives the fills that use it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "kestrel/render/raster/GradientRamp.h"

class GradientRampCache {
public:
    GradientRampCache() = default;
    // Ramps still referenced stay valid; their last release frees them.
    ~GradientRampCache();
    GradientRampCache(const GradientRampCache&) = delete;
    GradientRampCache& operator=(const GradientRampCache&) = delete;

    // The 257-entry ramp of `g` for gradient bits `bits` (interpolation in
    // bits 0-1, spread in bits 2-3), with one more reference; built on a
    // miss. Only the interpolation shapes a ramp, so fills that differ in
    // their spread alone share one. Null only when it cannot be allocated.
    const uint32_t* Acquire(const GradientRecord& g, uint16_t bits);
    // Gives back one reference to a ramp from Acquire, of any cache.
    static void Release(const uint32_t* ramp);
    size_t Size() const;

    // The cache of contexts whose globals name none of their own.
    static GradientRampCache& Shared();

    struct Key {
        GradientRecord record;  // the stops the ramp reads; unused slots zero
        uint16_t mode = 0;      // the interpolation
    };
    // The interpolation in the top two bits, the stop count below it, and the first and last
    // colours mixed into the rest: stops of one gradient differ mostly at their ends.
    static uint32_t HashKey(const Key& k);

private:
    struct Entry;
    struct KeyHash {
        size_t operator()(const Key* k) const;
    };
    struct KeyEqual {
        bool operator()(const Key* a, const Key* b) const;
    };
    void Remove(Entry* e);

    mutable std::mutex mutex_;
    std::unordered_map<const Key*, Entry*, KeyHash, KeyEqual> table_;
};
