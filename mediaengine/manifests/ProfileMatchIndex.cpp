/*
 * Keeps partial forms of the listed profiles in a hash set and answers a match query with at most
 * eight lookups. Hash and Equal both skip the fields a key leaves out; they must agree on this, or
 * equal keys could land in different buckets and be missed.
 */
#include "mediaengine/manifests/ProfileMatchIndex.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "mediaengine/manifests/TrackDescriptionSet.h"

namespace {

constexpr uint8_t kWidth = 1, kHeight = 2, kCodecs = 4, kAllLeftOut = 7;

// The length is bounded by the array, so text that fills it without a terminator is not read past
// its end.
std::string_view CodecsOf(const ProfileEntry& e) {
    return std::string_view(e.codecs, strnlen(e.codecs, sizeof e.codecs));
}

}  // namespace

size_t ProfileMatchIndex::Hash::operator()(const Key& k) const {
    const ProfileEntry& e = *k.entry;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(uint32_t(e.bandwidth));
    mix((uint64_t(e.audioOnly) << 8) | e.iFrameOnly);
    mix(k.leftOut);
    if (!(k.leftOut & kWidth)) mix(uint32_t(e.width));
    if (!(k.leftOut & kHeight)) mix(uint32_t(e.height));
    if (!(k.leftOut & kCodecs)) mix(std::hash<std::string_view>{}(CodecsOf(e)));
    return size_t(h);
}

bool ProfileMatchIndex::Equal::operator()(const Key& a, const Key& b) const {
    ++*tests;
    const ProfileEntry& x = *a.entry;
    const ProfileEntry& y = *b.entry;
    return a.leftOut == b.leftOut && x.bandwidth == y.bandwidth && x.audioOnly == y.audioOnly &&
           x.iFrameOnly == y.iFrameOnly && ((a.leftOut & kWidth) || x.width == y.width) &&
           ((a.leftOut & kHeight) || x.height == y.height) && ((a.leftOut & kCodecs) || CodecsOf(x) == CodecsOf(y));
}

void ProfileMatchIndex::Add(const ProfileEntry* e) {
    // A form that is already present keeps the pointer to the earlier entry.
    for (uint8_t leftOut = 0; leftOut <= kAllLeftOut; ++leftOut) keys_.insert(Key{e, leftOut});
}

bool ProfileMatchIndex::HasMatch(const ProfileEntry& e) const {
    // With width 1920, height 1080 and no codecs, unknown is 4 and known is 3. The loop then tries
    // asUnknown 3, 2, 1 and 0, so a listed entry with width 0 and height 1080 is found at 1.
    const uint8_t unknown = uint8_t((e.width ? 0 : kWidth) | (e.height ? 0 : kHeight) | (e.codecs[0] ? 0 : kCodecs));
    const uint8_t known = uint8_t(kAllLeftOut & ~unknown);
    // Each subset of the known fields taken as unknown instead: a listed entry may
    // leave them out itself.
    for (uint8_t asUnknown = known;; asUnknown = uint8_t((asUnknown - 1) & known)) {
        ProfileEntry probe = e;
        if (asUnknown & kWidth) probe.width = 0;
        if (asUnknown & kHeight) probe.height = 0;
        if (asUnknown & kCodecs) probe.codecs[0] = 0;
        if (keys_.count(Key{&probe, unknown})) return true;
        if (asUnknown == 0) return false;
    }
}
