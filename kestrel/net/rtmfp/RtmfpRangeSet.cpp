/*
 * Does set arithmetic on 64-bit numbers held as sorted closed ranges, and counts how often each
 * part of the line is covered. Add and Remove keep a set's ranges ascending and never touching,
 * and the binary searches depend on that. The whole-set operations are built from these two. The
 * rarity map keeps its segments sorted and disjoint too, but leaves neighbors with equal counts
 * unmerged.
 */
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"

#include <algorithm>

void RtmfpRange::Extend(uint64_t low, uint64_t high)
{
    if (high < low) return;
    lo = std::min(lo, low);
    hi = std::max(hi, high);
}

bool RtmfpRangeSet::Contains(uint64_t n) const
{
    // The search finds the first range starting after n, so only the one before it can hold n.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), n, [](uint64_t v, const Range& r) { return v < r.low; });
    return it != ranges_.begin() && std::prev(it)->high >= n;
}

void RtmfpRangeSet::Add(uint64_t low, uint64_t high)
{
    if (high < low) return;
    // The first range that ends at or after low - 1 (touching joins).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), low,
                                  [](const Range& r, uint64_t v) { return r.high != UINT64_MAX && r.high + 1 < v; });
    auto last = first;
    // The bounds widen as ranges are absorbed. Adding 4..6 to 1..3 and 7..9 first gives 1..6, then
    // 1..9.
    while (last != ranges_.end() && RtmfpRange::Touch(last->low, last->high, low, high)) {
        low = std::min(low, last->low);
        high = std::max(high, last->high);
        ++last;
    }
    first = ranges_.erase(first, last);
    ranges_.insert(first, Range{low, high});
}

void RtmfpRangeSet::Remove(uint64_t low, uint64_t high)
{
    if (high < low) return;
    std::vector<Range> kept;
    kept.reserve(ranges_.size() + 1);
    for (const Range& r : ranges_) {
        if (r.high < low || r.low > high) {
            kept.push_back(r);
            continue;
        }
        // Removing 4..6 from 1..9 keeps 1..3 and 7..9. The comparisons also guarantee that low - 1
        // and high + 1 cannot wrap.
        if (r.low < low) kept.push_back(Range{r.low, low - 1});
        if (r.high > high) kept.push_back(Range{high + 1, r.high});
    }
    ranges_.swap(kept);
}

uint64_t RtmfpRangeSet::Count() const
{
    uint64_t n = 0;
    for (const Range& r : ranges_) {
        const uint64_t size = r.high - r.low;
        // Saturates: only the whole line can reach 2^64 indexes.
        n = (size == UINT64_MAX || n + size + 1 < n) ? UINT64_MAX : n + size + 1;
    }
    return n;
}

void RtmfpRangeSet::ForEachRange(const std::function<bool(uint64_t, uint64_t)>& f) const
{
    // Walking a copy lets the callback change the set.
    const std::vector<Range> copy = ranges_;
    for (const Range& r : copy)
        if (!f(r.low, r.high)) return;
}

void RtmfpRangeSet::ForEachIndex(const std::function<bool(uint64_t)>& f) const
{
    ForEachRange([&](uint64_t low, uint64_t high) {
        // The end is tested after the call, so a range ending at UINT64_MAX stops instead of
        // wrapping to 0.
        for (uint64_t i = low;; ++i) {
            if (!f(i)) return false;
            if (i == high) return true;
        }
    });
}

void RtmfpRangeSet::AddAll(const RtmfpRangeSet& other)
{
    // The copy makes it possible to pass the set itself.
    const std::vector<Range> copy = other.ranges_;
    for (const Range& r : copy) Add(r.low, r.high);
}

void RtmfpRangeSet::Subtract(const RtmfpRangeSet& other)
{
    const std::vector<Range> copy = other.ranges_;
    for (const Range& r : copy) Remove(r.low, r.high);
}

void RtmfpRangeSet::Intersect(const RtmfpRangeSet& other)
{
    // Removes everything outside the other set. For 1..9 and 4..6 the complement is 0..3 and 7
    // upward, which leaves 4..6.
    RtmfpRangeSet complement;
    complement.Add(0, UINT64_MAX);
    complement.Subtract(other);
    Subtract(complement);
}

// Rebuilds the list in one pass. With 5..9 counted once, adding 3..7 gives 3..4 at 1, 5..7 at 2
// and 8..9 at 1.
void RtmfpRarityMap::AddCounted(uint64_t lo, uint64_t hi)
{
    if (hi < lo) return;
    std::vector<Segment> out;
    out.reserve(ranges_.size() + 3);
    // The part of lo..hi not yet walked past; `open` is false once it is used up.
    uint64_t next = lo;
    bool open = true;
    for (const Segment& s : ranges_) {
        if (s.high < lo || s.low > hi) {
            if (open && s.low > hi) {
                out.push_back({next, hi, 1});
                open = false;
            }
            out.push_back(s);
            continue;
        }
        if (s.low < lo) out.push_back({s.low, lo - 1, s.count});
        const uint64_t from = std::max(s.low, lo), to = std::min(s.high, hi);
        if (open && next < from) out.push_back({next, from - 1, 1});
        out.push_back({from, to, s.count + 1});
        // Testing for the end first keeps to + 1 from overflowing.
        if (to == hi) open = false;
        else next = to + 1;
        if (s.high > hi) out.push_back({hi + 1, s.high, s.count});
    }
    if (open) out.push_back({next, hi, 1});
    ranges_.swap(out);
}

void RtmfpRarityMap::Segments(const RtmfpRangeSet& candidates, std::vector<Segment>& out) const
{
    // One iterator serves all candidates, since both lists ascend. Results are appended to out,
    // which is not cleared.
    auto it = ranges_.begin();
    for (const RtmfpRangeSet::Range& c : candidates.Ranges()) {
        uint64_t at = c.low;
        while (it != ranges_.end() && it->high < at) ++it;
        for (;;) {
            if (it == ranges_.end() || it->low > c.high) {
                out.push_back({at, c.high, 0});
                break;
            }
            if (it->low > at) {
                out.push_back({at, it->low - 1, 0});
                at = it->low;
            }
            const uint64_t to = std::min(it->high, c.high);
            out.push_back({at, to, it->count});
            // The iterator stays put, because the same map range may reach into the next
            // candidate. With 5..9 at 2, candidates 3..7 and 9..10 give 3..4 at 0, 5..7 at 2, 9..9
            // at 2 and 10..10 at 0.
            if (to == c.high) break;
            at = to + 1;
            ++it;
        }
    }
}
