#include "kestrel/net/rtmfp/RtmfpRangeSet.h"

#include <algorithm>

bool RtmfpRangeSet::Contains(uint64_t n) const
{
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n, [](uint64_t v, const Range& r) { return v < r.low; });
    return it != ranges_.begin() && std::prev(it)->high >= n;
}

void RtmfpRangeSet::AddRange(uint64_t low, uint64_t high)
{
    if (high < low) return;
    // First range that ends at or after low - 1 (touching joins).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), low,
                                  [](const Range& r, uint64_t v) { return r.high != UINT64_MAX && r.high + 1 < v; });
    auto last = first;
    while (last != ranges_.end() && (high == UINT64_MAX || last->low <= high + 1)) {
        low = std::min(low, last->low);
        high = std::max(high, last->high);
        ++last;
    }
    first = ranges_.erase(first, last);
    ranges_.insert(first, Range{low, high});
}

void RtmfpRangeSet::RemoveRange(uint64_t low, uint64_t high)
{
    if (high < low) return;
    std::vector<Range> kept;
    for (const Range& r : ranges_) {
        if (r.high < low || r.low > high) {
            kept.push_back(r);
            continue;
        }
        if (r.low < low) kept.push_back(Range{r.low, low - 1});
        if (r.high > high) kept.push_back(Range{high + 1, r.high});
    }
    ranges_.swap(kept);
}
