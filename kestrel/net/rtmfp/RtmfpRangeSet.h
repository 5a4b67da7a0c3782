#pragma once
// A set of unsigned 64-bit numbers kept as sorted, merged closed ranges.
#include <cstdint>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpRangeSet : public RtmfpRefObject {
public:
    bool Contains(uint64_t n) const;
    void Add(uint64_t n) { AddRange(n, n); }
    // Merges every range it overlaps or touches; nothing when high < low.
    void AddRange(uint64_t low, uint64_t high);
    void Remove(uint64_t n) { RemoveRange(n, n); }
    void RemoveRange(uint64_t low, uint64_t high);
    void Clear() { ranges_.clear(); }
    bool Empty() const { return ranges_.empty(); }
    uint64_t Lowest() const { return ranges_.empty() ? 0 : ranges_.front().low; }
    uint64_t Highest() const { return ranges_.empty() ? 0 : ranges_.back().high; }
    int32_t Count() const { return static_cast<int32_t>(ranges_.size()); }

    struct Range {
        uint64_t low, high;
    };
    const std::vector<Range>& Ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};
