/*
 * Draws one line of a shaped store: it visits the records in visual order, moves a pen along them,
 * and reports glyphs, objects, nested runs and cluster extents through callbacks. DrawLine sets up
 * a DrawState, Walk resolves the bidirectional order, and DrawRecord handles one record. Clusters
 * are reported late: Emit holds each finished one as pending until its right neighbour is known,
 * and queues zero-width ones until there is an edge to place them on. What still waits must
 * therefore be flushed after the last record. Nested stores are drawn by the same path with a
 * fresh state.
 */
#include "modules/text/layout/LineDrawing.h"

#include <algorithm>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace linedrawing {

enum DrawSite : int32_t { kSiteUnshaped = 1, kSiteCarets, kSiteDeferred };
constexpr uint32_t kUseParagraphLevel = 1u << 11;
constexpr uint32_t kKindCharacter = 0, kKindNested = 4, kKindObject = 7;

// Left and right are visual sides here, so on a backward walk cursorOnLeft holds the later source
// index. While hasExtent is false the x values are stale and must not be read.
struct ClusterState {
    int32_t xLeft = 0, xCenter = 0, xRight = 0;
    int32_t cursorOnLeft = 0, cursorOnRight = 0;
    int32_t wordLeft = 0, wordRight = 0;
    int32_t level = 0;
    bool hasExtent = false;
};

struct Deferred {
    int32_t cursorOnLeft, cursorOnRight, wordLeft, wordRight, level;
    Deferred* next;
};

// current is still being built. pending is complete except for its right edge, which may yet move
// to meet the next cluster. lastRight is the right edge delivered last.
struct DrawState {
    GlyphStore* store = nullptr;
    LineDrawCallbacks* callbacks = nullptr;
    int32_t penX = 0, penY = 0;
    ClusterState current;
    ClusterState pending;
    bool hasPending = false;
    int32_t lastRight = 0;
    Deferred* deferredHead = nullptr;  // logical order
    Deferred* deferredTail = nullptr;
};

// Pen sums of the glyphs' spacings, which formats may give as far as 32 bits reach, stay
// within 32 bits.
int32_t PenSum(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool WantsClusters(const LineDrawCallbacks* c) { return c->Cluster != nullptr || c->ClusterBoundary != nullptr; }

void Deliver(DrawState& st, const ClusterState& c) {
    // Kept even without a Cluster callback, since queued zero-width clusters may later be placed
    // on this edge.
    st.lastRight = c.xRight;
    if (st.callbacks->Cluster != nullptr) {
        st.callbacks->Cluster(st.callbacks, c.xLeft, c.xCenter, c.xRight, c.cursorOnLeft, c.cursorOnRight, c.wordLeft,
                              c.wordRight, c.level);
    }
}

// The zero-width clusters that waited, each placed on x, in logical order.
void DeliverDeferred(DrawState& st, int32_t x) {
    for (Deferred* d = st.deferredHead; d != nullptr;) {
        Deferred* next = d->next;
        ClusterState c;
        c.xLeft = c.xCenter = c.xRight = x;
        c.cursorOnLeft = d->cursorOnLeft;
        c.cursorOnRight = d->cursorOnRight;
        c.wordLeft = d->wordLeft;
        c.wordRight = d->wordRight;
        c.level = d->level;
        Deliver(st, c);
        EngineFree(st.store->allocator, d);
        d = next;
    }
    st.deferredHead = st.deferredTail = nullptr;
}

void DeliverPending(DrawState& st) {
    if (!st.hasPending) return;
    Deliver(st, st.pending);
    st.hasPending = false;
}

// Ends the current cluster at the boundary source word w.
void Emit(DrawState& st, uint32_t w) {
    ClusterState& c = st.current;
    // The centre is taken before the left edge moves, so it stays that of the cluster's own span.
    // With a pending right edge of 100 and a current span of 110 to 210, both clusters meet at 105
    // while the centre remains 160.
    c.xCenter = int32_t((int64_t(c.xLeft) + c.xRight) / 2);
    c.cursorOnRight = int32_t(w & kSourceIndexMask);
    c.wordRight = (w & kSourceWordStart) != 0 ? 1 : 0;
    if (c.hasExtent && c.xLeft != c.xRight) {
        if (st.hasPending) {
            // Neighbours meet in the middle of any gap between them.
            const int32_t d = int32_t((int64_t(c.xLeft) + st.pending.xRight) / 2);
            st.pending.xRight = d;
            Deliver(st, st.pending);
            DeliverDeferred(st, d);
            c.xLeft = d;
        } else if (st.deferredHead != nullptr) {
            // Zero-width clusters that lead the line: nothing before them waits, so they go
            // out first, on this cluster's left edge.
            DeliverDeferred(st, c.xLeft);
        }
        st.pending = c;
        st.hasPending = true;
    } else {
        // The cluster has no width, so it waits in the queue for an edge. If the allocation fails,
        // this cluster is not reported and the store's status records why.
        auto* d = static_cast<Deferred*>(EngineAllocate(st.store->allocator, sizeof(Deferred)));
        if (d != nullptr) {
            *d = {c.cursorOnLeft, c.cursorOnRight, c.wordLeft, c.wordRight, c.level, nullptr};
            if (st.deferredTail != nullptr) {
                st.deferredTail->next = d;
            } else {
                st.deferredHead = d;
            }
            st.deferredTail = d;
        } else {
            SetGlyphStoreStatus(st.store, MakeStatus(kSiteDeferred, kModuleLineDrawing, kKindNoMemory));
        }
    }
    c.hasExtent = false;
}

// Grows the span to cover all records of the cluster; the level is that of the last record added.
void Extend(ClusterState& c, int32_t left, int32_t right, int32_t level) {
    if (!c.hasExtent) {
        c.xLeft = left;
        c.xRight = right;
        c.hasExtent = true;
    } else {
        if (left < c.xLeft) c.xLeft = left;
        if (right > c.xRight) c.xRight = right;
    }
    c.level = level;
}

void StartCluster(DrawState& st, uint32_t w) {
    st.current.cursorOnLeft = int32_t(w & kSourceIndexMask);
    st.current.wordLeft = (w & kSourceWordStart) != 0 ? 1 : 0;
    st.current.hasExtent = false;
}

// A ligature that stands for several clusters: the glyph's span cut at its carets.
bool DrawComponents(DrawState& st, int32_t i, int32_t x, int32_t left, int32_t right, int32_t level, bool forward) {
    GlyphStore* s = st.store;
    const uint32_t* list = s->records[i].attributes->components;
    if (list == nullptr) return false;
    const int32_t n = int32_t(list[0]);
    int32_t counted = 0;
    // n boundaries separate n + 1 segments, hence the inclusive loop. Only segments with bit 0 set
    // take a share of the width, and k carets separate those.
    for (int32_t j = 0; j <= n; ++j) counted += ComponentSegmentFlags(list, j) & 1;
    if (counted < 2) return false;
    const int32_t k = counted - 1;
    auto* carets = static_cast<int32_t*>(EngineAllocate(s->allocator, sizeof(int32_t) * size_t(k)));
    auto* fontCarets = static_cast<int32_t*>(EngineAllocate(s->allocator, sizeof(int32_t) * size_t(k)));
    if (carets == nullptr || fontCarets == nullptr) {
        SetGlyphStoreStatus(s, MakeStatus(kSiteCarets, kModuleLineDrawing, kKindNoMemory));
        EngineFree(s->allocator, carets);
        EngineFree(s->allocator, fontCarets);
        return false;
    }
    const GlyphRecord& r = s->records[i];
    auto* font = static_cast<FontFace*>(r.font);
    // A local status: a font failure here does not reach the store, it only selects the even
    // division below.
    EngineStatus status = 0;
    const int32_t given = font != nullptr ? GetLigatureCaretPositions(&status, font, uint32_t(r.code), fontCarets, k) : 0;
    const int32_t unitsPerEm = font != nullptr && given == k ? int32_t(GetUnitsPerEm(&status, font)) : 0;
    for (int32_t m = 0; m < k; ++m) {
        // Font carets are used only when the font gives exactly k of them; they are measured from
        // the glyph origin x, not from left. Otherwise the span is divided evenly: 0 to 300 with
        // three counted segments gives carets 100 and 200.
        if (given == k && status == 0 && unitsPerEm > 0) {
            carets[m] = x + MulDiv(fontCarets[m], r.size, unitsPerEm);
        } else {
            carets[m] = int32_t(left + (int64_t(right) - left) * (m + 1) / counted);
        }
    }
    // Clusters go out left to right, so a backward walk takes the components from the last:
    // segment j then ends at the boundary before it, and the carets are met from the left.
    std::sort(carets, carets + k);
    int32_t used = 0;
    int32_t from = left;
    auto segment = [&](int32_t j, uint32_t word) {
        if ((ComponentSegmentFlags(list, j) & 1) != 0) {
            // The maximum keeps a caret left of the previous cut from producing a negative width;
            // that segment becomes zero-width instead. Once the carets are used up, the last
            // counted segment runs to the right edge.
            const int32_t to = used < k ? std::max(from, carets[used++]) : right;
            Extend(st.current, from, to, level);
            from = to;
            Emit(st, word);
            if (st.callbacks->ClusterBoundary != nullptr) st.callbacks->ClusterBoundary(st.callbacks, 1);
        } else {
            // This segment adds no width, so Emit queues it unless earlier records already gave
            // the cluster an extent.
            Emit(st, word);
        }
        StartCluster(st, word);
    };
    // With n = 2, a backward walk closes segments 2 and 1 at boundaries 1 and 0, which leaves
    // segment 0 for the step after the loop.
    for (int32_t j = 0; j < n; ++j)
        segment(forward ? j : n - j, ComponentBoundaryWord(list, forward ? j : n - 1 - j));
    if ((ComponentSegmentFlags(list, forward ? n : 0) & 1) != 0)
        Extend(st.current, from, std::max(from, right), level);
    EngineFree(s->allocator, carets);
    EngineFree(s->allocator, fontCarets);
    return true;
}

void DrawRange(GlyphStore* store, int32_t first, int32_t end, LineDrawCallbacks* callbacks);

void DrawRecord(DrawState& st, int32_t i, int32_t level, bool forward) {
    GlyphStore* s = st.store;
    LineDrawCallbacks* cb = st.callbacks;
    const GlyphRecord& r = s->records[i];
    const GlyphAttributes& a = *r.attributes;
    // On a backward walk the boundary after the record in the text is the one on its visual left.
    // This reads clusters[i + 1], so the array needs an entry past the last record.
    const uint32_t leftWord = s->clusters[forward ? i : i + 1].source;
    if ((leftWord & kSourceAtom) != 0) StartCluster(st, leftWord);
    const int32_t x = PenSum(int64_t(st.penX) + a.leadingSpacing + a.xOffset);
    const int32_t y = PenSum(int64_t(st.penY) + a.yOffset + a.auxValue);
    // x already includes the leading spacing, so taking it off again puts that spacing inside the
    // cluster. With the pen at 1000, leading spacing 50 and no offsets, x is 1050 and left is
    // 1000.
    const int32_t left = PenSum(int64_t(x) - a.leadingOffset - a.leadingSpacing);
    const int32_t right = PenSum(int64_t(x) + r.trailingOffset + r.trailingSpacing);
    const int32_t orientation = int32_t(RecordOrientation(s, i) & 3);
    const uint32_t kind = RecordKind(s, i);
    if (kind == kKindCharacter) {
        // An unshaped character is an error and nothing is drawn for it, but the pen still
        // advances and the cluster still ends.
        SetGlyphStoreStatus(s, MakeStatus(kSiteUnshaped, kModuleLineDrawing, kKindBadArgument));
    } else if (kind == kKindNested) {
        Extend(st.current, left, right, level);
        if (cb->BeginEmbeddedRun != nullptr) {
            // What precedes the run goes out before the run's own clusters.
            const bool hadPending = st.hasPending;
            DeliverPending(st);
            DeliverDeferred(st, hadPending ? st.lastRight : left);
            const auto* box = static_cast<const int32_t*>(r.font);
            cb->BeginEmbeddedRun(cb, 0, x, y, orientation, box != nullptr ? box[6] : 0, box != nullptr ? box[7] : 0);
            if (auto* nested = static_cast<GlyphStore*>(r.object)) {
                // The nested line starts with its own pen at 0, so its coordinates are relative to
                // the x and y just given to BeginEmbeddedRun.
                DrawRange(nested, 0, nested->count, cb);
                if (nested->status != 0) SetGlyphStoreStatus(s, nested->status);
            }
            if (cb->EndEmbeddedRun != nullptr) cb->EndEmbeddedRun(cb);
        }
    } else if (kind == kKindObject) {
        Extend(st.current, left, right, level);
        if (cb->DrawObject != nullptr) cb->DrawObject(cb, r.code, r.textAttributes, x, y, orientation);
    } else if (kind <= 3) {
        if (cb->DrawGlyph != nullptr) cb->DrawGlyph(cb, r.font, r.code, r.size, r.textAttributes, x, y, orientation);
        if (WantsClusters(cb) && !DrawComponents(st, i, x, left, right, level, forward)) {
            Extend(st.current, left, right, level);
        }
    }
    // The offsets shift only this record's drawing and stay out of the pen. ShownWidth adds up the
    // same horizontal terms and has to change along with this line.
    st.penX = PenSum(int64_t(st.penX) + a.leadingSpacing + r.xAdvance + r.trailingSpacing);
    st.penY = PenSum(int64_t(st.penY) + a.yAdvance);
    // If this word starts an atom it ends the cluster here, and the next record visited reads the
    // same word as its left boundary and starts the next one.
    const uint32_t rightWord = s->clusters[forward ? i + 1 : i].source;
    if ((rightWord & kSourceAtom) != 0) {
        Emit(st, rightWord);
        if (cb->ClusterBoundary != nullptr) cb->ClusterBoundary(cb, 0);
    }
}

// Records [lo, hi) at level c: forward for even c, backward for odd, each stretch of higher
// levels reversed in turn.
void Walk(DrawState& st, int32_t lo, int32_t hi, int32_t c) {
    const GlyphStore* s = st.store;
    const bool forward = (c & 1) == 0;
    for (int32_t i = forward ? lo : hi - 1; forward ? i < hi : i >= lo;) {
        // Levels 1 2 2 1 are visited as records 3, 1, 2, 0: the backward walk at level 1 hands the
        // inner stretch to a forward walk at level 2. A jump of several levels passes through one
        // call per level, so a record is drawn only when c equals its level.
        if (int32_t(RecordLevel(s, i)) > c) {
            int32_t j = i;
            if (forward) {
                while (j < hi && int32_t(RecordLevel(s, j)) > c) ++j;
                Walk(st, i, j, c + 1);
                i = j;
            } else {
                while (j >= lo && int32_t(RecordLevel(s, j)) > c) --j;
                Walk(st, j + 1, i + 1, c + 1);
                i = j;
            }
            continue;
        }
        DrawRecord(st, i, c, forward);
        i += forward ? 1 : -1;
    }
}

void MarkTrailing(GlyphStore* s, int32_t first, int32_t lineEnd, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        uint32_t& f = s->records[i].flags;
        // The bit is cleared as well as set, so a mark left from an earlier division of the same
        // records does not persist.
        f = i >= lineEnd ? f | kUseParagraphLevel : f & ~kUseParagraphLevel;
        if (GlyphStore* nested = NestedStoreOf(s, i)) MarkTrailing(nested, 0, nested->count, nested->count);
    }
}

int32_t ShownWidth(const GlyphStore* s, int32_t first, int32_t end) {
    int64_t w = 0;
    for (int32_t i = first; i < end; ++i) {
        w += s->records[i].attributes->leadingSpacing + s->records[i].xAdvance + s->records[i].trailingSpacing;
    }
    return int32_t(w);
}

void DrawLine(GlyphStore* store, int32_t first, int32_t lineEnd, int32_t end, LineDrawCallbacks* callbacks) {
    if (store == nullptr || callbacks == nullptr || first < 0 || end > store->count || first > end) return;
    // A lineEnd outside the range is moved to its nearer end, so either part of the line may be
    // empty.
    if (lineEnd < first) lineEnd = first;
    if (lineEnd > end) lineEnd = end;
    MarkTrailing(store, first, lineEnd, end);
    if (first == end) return;
    // Announces the left edge of the line; the later calls each follow a cluster's right edge.
    if (callbacks->ClusterBoundary != nullptr) callbacks->ClusterBoundary(callbacks, 0);
    DrawState st;
    st.store = store;
    st.callbacks = callbacks;
    // Bit 3 of the first record's flags decides the direction for the whole line.
    if ((store->records[first].flags >> 3 & 1) != 0) {
        // Right to left: the trailing white space goes to the left of the line.
        st.penX = -ShownWidth(store, lineEnd, end);
        Walk(st, lineEnd, end, 0);
        st.penX = 0;
        Walk(st, first, lineEnd, 0);
    } else {
        Walk(st, first, lineEnd, 0);
        Walk(st, lineEnd, end, 0);
    }
    // The order matters: delivering the pending cluster sets lastRight, on which the remaining
    // zero-width clusters are placed. A line with only zero-width clusters puts them at 0. This
    // also frees the queue.
    DeliverPending(st);
    DeliverDeferred(st, st.lastRight);
}

void DrawRange(GlyphStore* store, int32_t first, int32_t end, LineDrawCallbacks* callbacks) {
    DrawLine(store, first, end, end, callbacks);
}

}  // namespace linedrawing
using namespace linedrawing;

void DrawLineRange(GlyphStore* store, int32_t first, int32_t lineEnd, int32_t end, LineDrawCallbacks* callbacks) {
    DrawLine(store, first, lineEnd, end, callbacks);
}

}  // namespace fontengine
