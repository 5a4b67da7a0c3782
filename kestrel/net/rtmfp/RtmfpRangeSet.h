#pragma once
// Sets of unsigned 64-bit numbers kept as sorted closed ranges: the range itself, the set
// (touching ranges merged), and a map that counts how many sets cover each part of the line.
#include <cstdint>
#include <functional>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpRange : public RtmfpRefObject {
public:
    RtmfpRange(uint64_t lo, uint64_t hi) : lo(lo), hi(hi) {}
    // Widens the range to take lo..hi in; nothing when hi < lo.
    void Extend(uint64_t lo, uint64_t hi);
    bool Touches(uint64_t lo, uint64_t hi) const { return Touch(this->lo, this->hi, lo, hi); }
    // Whether a..b and c..d overlap or are adjacent; neither end wraps.
    static bool Touch(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
    {
        return (d == UINT64_MAX || d + 1 >= a) && (c == 0 || b >= c - 1);
    }

    uint64_t lo, hi;
};

class RtmfpRangeSet : public RtmfpRefObject {
public:
    struct Range {
        uint64_t low, high;
    };

    RtmfpRangeSet() = default;
    RtmfpRangeSet(const RtmfpRangeSet& other) : RtmfpRefObject(), ranges_(other.ranges_) {}
    RtmfpRangeSet& operator=(const RtmfpRangeSet& other)
    {
        ranges_ = other.ranges_;
        return *this;
    }

    bool Contains(uint64_t n) const;
    void Add(uint64_t n) { Add(n, n); }
    // Merges every range it overlaps or touches; nothing when high < low.
    void Add(uint64_t low, uint64_t high);
    void Remove(uint64_t n) { Remove(n, n); }
    // Drops what lies inside, cuts ranges crossing an end, splits one enclosing it.
    void Remove(uint64_t low, uint64_t high);
    void Clear() { ranges_.clear(); }
    bool IsEmpty() const { return ranges_.empty(); }
    // 0 when empty.
    uint64_t First() const { return ranges_.empty() ? 0 : ranges_.front().low; }
    uint64_t Last() const { return ranges_.empty() ? 0 : ranges_.back().high; }
    // The number of indexes; the whole line 0..2^64-1 counts as 2^64-1.
    uint64_t Count() const;
    int32_t RangeCount() const { return static_cast<int32_t>(ranges_.size()); }
    // Ascending; a callback returning false ends the walk.
    void ForEachRange(const std::function<bool(uint64_t low, uint64_t high)>& f) const;
    void ForEachIndex(const std::function<bool(uint64_t index)>& f) const;
    void AddAll(const RtmfpRangeSet& other);
    void Subtract(const RtmfpRangeSet& other);
    void Intersect(const RtmfpRangeSet& other);

    const std::vector<Range>& Ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};

// Disjoint ranges sorted by their low end, each counting how many added ranges cover it.
class RtmfpRarityMap : public RtmfpRefObject {
public:
    struct Segment {
        uint64_t low, high;
        uint32_t count;
    };
    // Every covered part of lo..hi counts one more; uncovered parts start at 1.
    void AddCounted(uint64_t lo, uint64_t hi);
    void Clear() { ranges_.clear(); }
    // Consecutive segments covering each range of the candidates exactly, with the count of
    // the map's range they lie in, 0 where none does.
    void Segments(const RtmfpRangeSet& candidates, std::vector<Segment>& out) const;
    const std::vector<Segment>& Ranges() const { return ranges_; }

private:
    std::vector<Segment> ranges_;
};
