/*
 * Moves glyph outlines onto the pixel grid by finding stems, giving each a pixel and dragging the
 * remaining points along. Both fitters build Stem lists per axis, sort them by centre and pass
 * them to ResolveStems, which relies on that order. The outline fitter finds stems as pairs of
 * opposite edge groups and writes its nodes back only at the end. The stroke fitter takes straight
 * lines as stems and maps the other points with BetweenStems.
 */
#include "kestrel/text/aa/StemFitting.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace aa {

namespace {

// In pixels: how far an edge's ends may differ across its direction and still count as straight,
// and how far an edge may lie from a group's head to join it.
constexpr float kStraight = 0.125f;
// The widest stem as a share of the scale s. At s = 20, edges more than about 2 pixels apart do
// not pair.
constexpr float kStemLimit = 0.0999908f;
// The part of the longer group's length, 1/32, that two groups must share to form a stem.
constexpr float kOverlap = 0.03125f;
// In pixels: the least shared extent for two stems to overlap and, in the stroke fitter, the
// greatest distance of a point from a stem's centre to count as lying on it.
constexpr float kMargin = 0.2f;
constexpr int kMaxNeighbours = 4;

// The two fitted flags are kept apart because a corner node can be moved by a vertical stem in x
// and by a horizontal one in y.
enum : uint8_t { kOffCurve = 1, kFittedX = 2, kFittedY = 4 };

// A point of the outline in a circular list, one ring per contour, linked by index because the
// vector holds them all. The fitted position starts equal to the unfitted one, so a node that
// nothing moves is written back unchanged.
struct FitNode {
    float ox, oy; // unfitted
    float fx, fy; // fitted
    uint8_t flags = 0;
    int32_t prev = -1, next = -1;
    int32_t contour = -1;
    int32_t segment = -1; // the segment whose point (or control point) this is
};

// A ring of nodes with its bounding box. The box starts inverted so that the first node sets all
// four sides, and area is the area of the box, not of the outline.
struct FitContour {
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    float area = 0;
    int32_t first = -1, count = 0;
    int32_t moveSegment = -1; // the move that opened it, when its point is the last node's
    int32_t outer = -1;
};

// A nearly axis-parallel edge. "Along" is the axis it runs on and "across" the other one; dir is 1
// when it runs towards larger coordinates.
struct FitEdge {
    bool horizontal;
    int32_t dir;
    float alongMin, alongMax, acrossMin, acrossMax;
    int32_t a, b; // nodes
    int32_t group = -1;
};

// Edges of one direction on nearly the same line, which move as one. partner is the opposite group
// that completes the stem, chosenBy the group that picked this one; both are indices into the
// group list.
struct EdgeGroup {
    bool horizontal;
    int32_t dir;
    float alongMin, alongMax, acrossMin, acrossMax;
    float first;   // the head's first node across the edge
    std::vector<int32_t> nodes; // both nodes of every edge of the group
    int32_t partner = -1, chosenBy = -1;
};

// One stem or stroke line placed on the grid.
struct Stem {
    // pos is the pixel the stem holds and alt its second choice, which starts equal to pos or one
    // below. movable means the stem can step down to alt alone; free means it can do so with the
    // chain of neighbours below it.
    float center = 0, width = 0;
    float extentMin = 0, extentMax = 0;
    int32_t pos = 0, alt = 0;
    bool movable = false, free = false, merged = false;
    int32_t group = -1;
    std::vector<int32_t> neighbours;
};

// Extents 0 to 5 and 4.9 to 9 share only 0.1 and do not overlap; with 4.7 to 9 they do.
bool Overlaps(const Stem& a, const Stem& b)
{
    return !(a.extentMin > b.extentMax - kMargin) && !(b.extentMin > a.extentMax - kMargin);
}

// Neighbours (earlier stems within three pixels whose extents overlap, none overlapping
// another already found) and the collisions between them resolved.
void ResolveStems(std::vector<Stem>& stems, bool markMerged)
{
    const int32_t n = int32_t(stems.size());
    for (int32_t i = 0; i < n; ++i) {
        Stem& s = stems[size_t(i)];
        // Walking down from the nearest earlier stem is why the list must be sorted: once one lies
        // more than three pixels below, the rest do too.
        for (int32_t k = i - 1; k >= 0 && s.pos - stems[size_t(k)].pos <= 3; --k) {
            const Stem& e = stems[size_t(k)];
            if (!Overlaps(e, s))
                continue;
            bool clear = true;
            for (int32_t m : s.neighbours)
                clear = clear && !Overlaps(e, stems[size_t(m)]);
            // A stem hidden behind a nearer neighbour is left out, as that neighbour already keeps
            // the distance to it.
            if (clear)
                s.neighbours.push_back(k);
            if (int32_t(s.neighbours.size()) >= kMaxNeighbours)
                break;
        }
    }
    // Stems are settled from low to high, so each one meets neighbours that already have a
    // position, though it may still push them down.
    for (int32_t i = 0; i < n; ++i) {
        Stem& s = stems[size_t(i)];
        s.free = true;
        if (s.neighbours.empty()) {
            s.movable = s.alt < s.pos;
            continue;
        }
        for (int32_t ni : s.neighbours) {
            Stem& nb = stems[size_t(ni)];
            // Only stems on adjacent pixels collide, as no empty pixel is left between them. Stems
            // already sharing a pixel are left alone.
            if (s.pos - nb.pos != 1)
                continue;
            // Centres 3.2 and 4.6 in the outline fitter start at pixels 3 and 4. The lower stem
            // has 2 as its alt and steps down, which leaves pixel 3 empty between them.
            if (nb.movable) {
                nb.pos = nb.alt;
                nb.movable = nb.free = false;
            } else if (nb.free) {
                // The neighbour cannot step down alone, so the whole chain below it goes to its
                // alt positions, breadth first. The walk stops at stems that are not free, and
                // seen keeps a stem reached by two paths from being handled twice.
                std::deque<int32_t> walk{ni};
                std::vector<bool> seen(size_t(n), false);
                while (!walk.empty()) {
                    const int32_t w = walk.front();
                    walk.pop_front();
                    if (seen[size_t(w)])
                        continue;
                    seen[size_t(w)] = true;
                    Stem& m = stems[size_t(w)];
                    if (!m.free)
                        continue;
                    m.pos = m.alt;
                    m.movable = m.free = false;
                    for (int32_t next : m.neighbours)
                        walk.push_back(next);
                }
            } else if (s.pos == s.alt) {
                // Nothing below can give way, and this stem has no lower choice, so it goes up one
                // pixel instead.
                s.pos += 1;
            }
        }
        // The highest neighbour decides what room is left. It is looked up only now because the
        // loop above may have moved any of them.
        int32_t best = s.neighbours[0];
        bool allFree = true;
        for (int32_t ni : s.neighbours) {
            if (stems[size_t(ni)].pos > stems[size_t(best)].pos)
                best = ni;
            allFree = allFree && stems[size_t(ni)].free;
        }
        const Stem& b = stems[size_t(best)];
        // Moving the chain below helps only if all neighbours can still move and their alt
        // positions would leave an empty pixel.
        if (!allFree || s.alt - b.alt <= 1)
            s.free = false;
        // The collision could not be undone, so the stem joins its neighbour's pixel and is fixed
        // there. Two stems drawn as one replace two that touch.
        if (s.pos - b.pos == 1) {
            s.pos = b.pos;
            s.movable = s.free = false;
            if (markMerged)
                s.merged = true;
        } else {
            s.movable = s.alt < s.pos && s.alt - b.pos > 1;
        }
    }
}

// Sets the coordinate of each node that no stem moved, on one axis, from the nearest moved nodes
// before and after it on the ring. It must run after all stems of that axis have moved their
// nodes.
void Interpolate(std::vector<FitNode>& nodes, const FitContour& c, bool xAxis)
{
    const uint8_t flag = xAxis ? kFittedX : kFittedY;
    std::vector<int32_t> ring;
    for (int32_t i = c.first, k = 0; k < c.count; ++k, i = nodes[size_t(i)].next)
        ring.push_back(i);
    std::vector<size_t> moved;
    for (size_t k = 0; k < ring.size(); ++k)
        if (nodes[size_t(ring[k])].flags & flag)
            moved.push_back(k);
    // Without a moved node there is nothing to follow, and the contour keeps its position on this
    // axis.
    if (moved.empty())
        return;
    auto o = [&](int32_t i) { return xAxis ? nodes[size_t(i)].ox : nodes[size_t(i)].oy; };
    auto f = [&](int32_t i) -> float& { return xAxis ? nodes[size_t(i)].fx : nodes[size_t(i)].fy; };
    for (size_t m = 0; m < moved.size(); ++m) {
        // The modulo pairs the last moved node with the first, which covers the stretch across the
        // ring's start. With a single moved node both ends are the same one, and the walk goes
        // round all the others.
        const size_t from = moved[m], to = moved[(m + 1) % moved.size()];
        const int32_t A = ring[from], B = ring[to];
        for (size_t k = (from + 1) % ring.size(); k != to; k = (k + 1) % ring.size()) {
            const int32_t i = ring[k];
            const float v = o(i);
            // With A moved from 2 to 2.5 and B from 6 to 7, a point at 4 is halfway and goes to
            // 4.75. Points beyond the pair keep their distance to the nearer end: 1 goes to 1.5
            // and 7 to 8.
            if (o(A) != o(B)) {
                const float t = (v - o(A)) / (o(B) - o(A));
                if (t < 0)
                    f(i) = v - o(A) + f(A);
                else if (t > 1)
                    f(i) = v - o(B) + f(B);
                else
                    f(i) = f(A) + t * (f(B) - f(A));
            } else {
                // Both ends started at the same coordinate, which would divide by zero, so the
                // point simply shifts with A.
                f(i) = v - o(A) + f(A);
            }
            if (moved.size() == 1 && k == from)
                break;
        }
        if (moved.size() == 1)
            break;
    }
}

} // namespace

// Works in pixel coordinates, with s as the pixels per unit. It returns false on null or empty
// input and when a segment comes before the first move; the segments are then untouched, as they
// are written only in step 12.
bool FitOutlineGlyph(RasterizerHandle*, ShapeSegment* segments, int32_t count, float s)
{
    if (!segments || count <= 0)
        return false;
    // 1. Nodes and contours.
    std::vector<FitNode> nodes;
    std::vector<FitContour> contours;
    // Two nodes a segment is the upper limit: a quadratic adds its control and end points, and a
    // move adds one node at most, when its contour is closed.
    nodes.reserve(size_t(count) * 2);
    int32_t open = -1;
    float moveX = 0, moveY = 0;
    int32_t moveSegment = -1;
    auto addNode = [&](float x, float y, uint8_t flags, int32_t segment) {
        FitContour& c = contours[size_t(open)];
        FitNode n;
        n.ox = n.fx = x;
        n.oy = n.fy = y;
        n.flags = flags;
        n.contour = open;
        n.segment = segment;
        const int32_t at = int32_t(nodes.size());
        if (c.first < 0) {
            c.first = at;
            n.prev = n.next = at;
        } else {
            // The first node's prev is the ring's last node, so appending needs no separate tail
            // index.
            const int32_t last = nodes[size_t(c.first)].prev;
            n.prev = last;
            n.next = c.first;
            nodes[size_t(last)].next = at;
            nodes[size_t(c.first)].prev = at;
        }
        nodes.push_back(n);
        c.count += 1;
        c.minX = std::min(c.minX, x), c.maxX = std::max(c.maxX, x);
        c.minY = std::min(c.minY, y), c.maxY = std::max(c.maxY, y);
    };
    auto close = [&] {
        if (open < 0)
            return;
        FitContour& c = contours[size_t(open)];
        // A move followed directly by another move, or by the end, leaves a contour without nodes.
        // It is the newest one, so it can be popped without shifting other indices.
        if (c.count == 0) {
            contours.pop_back();
        } else {
            // The move's point is the last node's when the contour comes back to it; else it
            // is a node of its own.
            const FitNode& last = nodes[size_t(nodes[size_t(c.first)].prev)];
            if (last.ox == moveX && last.oy == moveY)
                c.moveSegment = moveSegment;
            else
                addNode(moveX, moveY, 0, moveSegment);
            // Computed last, since the move's own node may just have widened the box.
            c.area = (c.maxX - c.minX) * (c.maxY - c.minY);
        }
        open = -1;
    };
    for (int32_t k = 0; k < count; ++k) {
        const ShapeSegment& seg = segments[k];
        if (seg.kind == ShapeSegment::kMove) {
            close();
            contours.emplace_back();
            open = int32_t(contours.size()) - 1;
            moveX = seg.x, moveY = seg.y, moveSegment = k;
            continue;
        }
        if (open < 0)
            return false;
        if (seg.kind == ShapeSegment::kQuad)
            addNode(seg.cx, seg.cy, kOffCurve, k);
        addNode(seg.x, seg.y, 0, k);
    }
    close();
    if (contours.empty())
        return true;
    // 2. Orientation at the lowest node.
    int32_t lowest = 0;
    for (int32_t i = 1; i < int32_t(nodes.size()); ++i)
        if (nodes[size_t(i)].oy < nodes[size_t(lowest)].oy)
            lowest = i;
    const FitNode& low = nodes[size_t(lowest)];
    const FitNode &lp = nodes[size_t(low.prev)], &ln = nodes[size_t(low.next)];
    // The lowest node is on the outside of the shape, so the turn there tells which way the outer
    // contour runs. For a square going (0,0), (4,0), (4,4), (0,4), the node (4,0) gives -16 and
    // orientation 0. When the three points are nearly in line, the neighbours' x order decides.
    const float cross = (lp.ox - low.ox) * (ln.oy - low.oy) - (lp.oy - low.oy) * (ln.ox - low.ox);
    const float tiny = 1.0f / 1024;
    const int32_t orientation = cross > tiny ? 1 : cross < -tiny ? 0 : (lp.ox >= ln.ox ? 1 : 0);
    // 3. Nesting: each contour's edges go to its outermost enclosing contour.
    std::vector<int32_t> byArea(contours.size());
    for (size_t i = 0; i < contours.size(); ++i)
        byArea[i] = int32_t(i);
    std::stable_sort(byArea.begin(), byArea.end(),
                     [&](int32_t a, int32_t b) { return contours[size_t(a)].area < contours[size_t(b)].area; });
    std::vector<int32_t> parent(contours.size(), -1);
    for (size_t i = 0; i < byArea.size(); ++i) {
        const FitContour& c = contours[size_t(byArea[i])];
        // Boxes are tried in order of size, so the first one that contains this contour is its
        // closest parent. The parent must be strictly larger, so two equal boxes cannot become
        // each other's parent.
        for (size_t j = i + 1; j < byArea.size(); ++j) {
            const FitContour& d = contours[size_t(byArea[j])];
            if (d.area > c.area && d.minX <= c.minX && d.maxX >= c.maxX && d.minY <= c.minY && d.maxY >= c.maxY) {
                parent[size_t(byArea[i])] = byArea[j];
                break;
            }
        }
    }
    for (size_t i = 0; i < contours.size(); ++i) {
        int32_t o = int32_t(i);
        for (size_t guard = 0; parent[size_t(o)] >= 0 && guard < contours.size(); ++guard)
            o = parent[size_t(o)];
        // Collecting edges under the outermost contour lets the edge of a hole pair with the outer
        // edge across the stroke.
        contours[i].outer = o;
    }
    // 4. Straight edges between consecutive points on the curve.
    std::vector<std::vector<FitEdge>> edgesOf(contours.size());
    for (size_t ci = 0; ci < contours.size(); ++ci) {
        const FitContour& c = contours[ci];
        std::vector<int32_t> onCurve;
        // Control points are skipped, so the two ends of a flat quadratic form an edge too.
        for (int32_t i = c.first, k = 0; k < c.count; ++k, i = nodes[size_t(i)].next)
            if (!(nodes[size_t(i)].flags & kOffCurve))
                onCurve.push_back(i);
        for (size_t k = 0; k < onCurve.size() && onCurve.size() > 1; ++k) {
            const FitNode &a = nodes[size_t(onCurve[k])], &b = nodes[size_t(onCurve[(k + 1) % onCurve.size()])];
            FitEdge e;
            e.a = onCurve[k];
            e.b = onCurve[(k + 1) % onCurve.size()];
            // Tested first, so an edge shorter than the tolerance both ways counts as horizontal.
            if (std::fabs(b.oy - a.oy) < kStraight) {
                e.horizontal = true;
                e.dir = b.ox > a.ox ? 1 : 0;
                e.alongMin = std::min(a.ox, b.ox), e.alongMax = std::max(a.ox, b.ox);
                e.acrossMin = std::min(a.oy, b.oy), e.acrossMax = std::max(a.oy, b.oy);
            } else if (std::fabs(b.ox - a.ox) < kStraight) {
                e.horizontal = false;
                e.dir = b.oy > a.oy ? 1 : 0;
                e.alongMin = std::min(a.oy, b.oy), e.alongMax = std::max(a.oy, b.oy);
                e.acrossMin = std::min(a.ox, b.ox), e.acrossMax = std::max(a.ox, b.ox);
            } else {
                continue;
            }
            edgesOf[size_t(c.outer)].push_back(e);
        }
    }
    // 5-7. Groups, their partners and the stems they make, per outermost contour.
    std::vector<Stem> stems[2]; // vertical (x), horizontal (y)
    std::vector<EdgeGroup> groups;
    for (auto& list : edgesOf) {
        const size_t base = groups.size();
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].group >= 0)
                continue;
            const FitEdge& head = list[i];
            EdgeGroup g;
            g.horizontal = head.horizontal;
            g.dir = head.dir;
            g.alongMin = head.alongMin, g.alongMax = head.alongMax;
            g.acrossMin = head.acrossMin, g.acrossMax = head.acrossMax;
            g.first = head.horizontal ? nodes[size_t(head.a)].oy : nodes[size_t(head.a)].ox;
            list[i].group = int32_t(groups.size());
            g.nodes.push_back(head.a);
            g.nodes.push_back(head.b);
            for (size_t j = i + 1; j < list.size(); ++j) {
                FitEdge& e = list[j];
                if (e.group >= 0 || e.horizontal != head.horizontal || e.dir != head.dir)
                    continue;
                const float first = e.horizontal ? nodes[size_t(e.a)].oy : nodes[size_t(e.a)].ox;
                // Compared with the head, not with the edge that joined last, so a run of slightly
                // shifted edges cannot drift away from it.
                if (std::fabs(first - g.first) < kStraight) {
                    e.group = int32_t(groups.size());
                    g.nodes.push_back(e.a);
                    g.nodes.push_back(e.b);
                    g.alongMin = std::min(g.alongMin, e.alongMin), g.alongMax = std::max(g.alongMax, e.alongMax);
                    g.acrossMin = std::min(g.acrossMin, e.acrossMin), g.acrossMax = std::max(g.acrossMax, e.acrossMax);
                }
            }
            groups.push_back(std::move(g));
        }
        for (size_t mi = base; mi < groups.size(); ++mi) {
            EdgeGroup& M = groups[mi];
            // Only groups with the filled side above them, or to their right, may start a stem;
            // otherwise the gap between two stems would be taken for one. In the square above,
            // orientation is 0, so the bottom edge (dir 1) and the left edge (dir 0) pass.
            if ((M.horizontal && M.dir == orientation) || (!M.horizontal && M.dir != orientation))
                continue;
            int32_t best = -1;
            float bestGap = 0;
            for (size_t ni = base; ni < groups.size(); ++ni) {
                const EdgeGroup& N = groups[ni];
                if (N.horizontal != M.horizontal || N.dir == M.dir)
                    continue;
                const float gap = N.first - M.first;
                // The partner must lie on the higher side, no further off than the widest stem
                // allowed at this scale.
                if (!(gap > 0 && gap <= kStemLimit * s))
                    continue;
                const float overlap = std::min(M.alongMax, N.alongMax) - std::max(M.alongMin, N.alongMin);
                const float longer = std::max(M.alongMax - M.alongMin, N.alongMax - N.alongMin);
                if (overlap < kOverlap * longer)
                    continue;
                if (best < 0 || gap <= bestGap)
                    best = int32_t(ni), bestGap = gap;
            }
            if (best < 0)
                continue;
            EdgeGroup& N = groups[size_t(best)];
            // A group can close just one stem. If two groups want it, the nearer one, with the
            // larger first, gets it, and a group that loses its partner makes no stem.
            if (N.chosenBy >= 0) {
                EdgeGroup& other = groups[size_t(N.chosenBy)];
                if (other.first >= M.first)
                    continue;
                other.partner = -1;
            }
            N.chosenBy = int32_t(mi);
            M.partner = best;
        }
        for (size_t mi = base; mi < groups.size(); ++mi) {
            const EdgeGroup& M = groups[mi];
            if (M.partner < 0)
                continue;
            const EdgeGroup& N = groups[size_t(M.partner)];
            Stem st;
            // Not the middle of the stem but the position of its lower edge; width leads from
            // there to the opposite edge.
            st.center = (M.acrossMin + M.acrossMax) / 2;
            st.width = (N.acrossMin + N.acrossMax) / 2 - st.center;
            st.extentMin = std::min(M.alongMin, N.alongMin);
            st.extentMax = std::max(M.alongMax, N.alongMax);
            st.pos = int32_t(std::trunc(st.center));
            // An edge at 5.3 gets pos 5 and alt 4, being in the lower half of its pixel; one at
            // 5.7 has 5 for both.
            st.alt = st.center < float(st.pos) + 0.5f ? st.pos - 1 : st.pos;
            st.group = int32_t(mi);
            stems[M.horizontal ? 1 : 0].push_back(st);
        }
    }
    // 8-10. Each axis: neighbours, collisions, and the stem edges moved to their pixels.
    const float J = std::clamp(s * 0.0625f - 0.875f, 0.0f, 1.0f);
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<Stem>& list = stems[axis];
        std::stable_sort(list.begin(), list.end(), [](const Stem& a, const Stem& b) { return a.center < b.center; });
        ResolveStems(list, false);
        const uint8_t flag = axis ? kFittedY : kFittedX;
        for (const Stem& st : list) {
            const EdgeGroup& M = groups[size_t(st.group)];
            const EdgeGroup& N = groups[size_t(M.partner)];
            // Puts the lower edge on the centre of its pixel: from 5.3 with pos 5 it moves by 0.2
            // to 5.5.
            const float L = float(st.pos) - st.center + 0.5f;
            const float w = std::max(0.5f, st.width);
            // Stems under one pixel are drawn towards one. At s = 22, J is 0.5 and a width of 0.6
            // becomes 0.8; the upper edge then lands 0.8 above the lower one.
            const float w2 = w >= 1 ? w : (1 - J) * w + J;
            const std::pair<const EdgeGroup*, float> moves[2] = {{&M, L}, {&N, L + w2 - st.width}};
            for (const auto& [g, by] : moves) {
                for (int32_t id : g->nodes) {
                    FitNode& n = nodes[size_t(id)];
                    // The first stem to reach a node keeps it. Groups can list a node twice, and
                    // this also stops a second shift.
                    if (n.flags & flag)
                        continue;
                    n.flags |= flag;
                    if (axis)
                        n.fy = n.oy + by;
                    else
                        n.fx = n.ox + by;
                }
            }
        }
    }
    // 11. Every other point follows the moved ones.
    for (const FitContour& c : contours) {
        Interpolate(nodes, c, true);
        Interpolate(nodes, c, false);
    }
    // 12. Back into the segments.
    for (const FitNode& n : nodes) {
        ShapeSegment& seg = segments[n.segment];
        if (n.flags & kOffCurve) {
            seg.cx = n.fx, seg.cy = n.fy;
        } else {
            seg.x = n.fx, seg.y = n.fy;
        }
    }
    // Where the move shares its point with the last node, it has no node of its own and must take
    // the fitted position from there, or the contour would no longer close.
    for (const FitContour& c : contours) {
        if (c.moveSegment >= 0) {
            const FitNode& last = nodes[size_t(nodes[size_t(c.first)].prev)];
            segments[c.moveSegment].x = last.fx;
            segments[c.moveSegment].y = last.fy;
        }
    }
    return true;
}

namespace {

// The pixel of a coordinate between the nearest unmerged stems around it (the box's edges
// where there is none).
float BetweenStems(const std::vector<Stem>& stems, float o, float boxLow, float boxHigh)
{
    // Without a stem on one side, that side of the box stands in and maps to itself. With stems at
    // 2.3 on pixel 2 and 6.8 on pixel 7, a coordinate of 4.55 is halfway and becomes 4.5.
    float lowPos = boxLow, lowPixel = boxLow, highPos = boxHigh, highPixel = boxHigh;
    bool haveLow = false, haveHigh = false;
    for (const Stem& st : stems) {
        // A merged stem shares its neighbour's pixel, so using it would squeeze the points between
        // the two onto that one pixel.
        if (st.merged)
            continue;
        if (st.center <= o && (!haveLow || st.center >= lowPos)) {
            lowPos = st.center, lowPixel = float(st.pos), haveLow = true;
        } else if (st.center > o && (!haveHigh || st.center < highPos)) {
            highPos = st.center, highPixel = float(st.pos), haveHigh = true;
        }
    }
    // Avoids a division by zero, for instance with no stems and a box of no extent.
    if (highPos == lowPos)
        return lowPixel;
    return lowPixel + (o - lowPos) / (highPos - lowPos) * (highPixel - lowPixel);
}

} // namespace

// Fits the segments in place and rewrites the pen width. The two box corners may come in either
// order; false means null or empty input, with nothing changed.
bool FitStrokeGlyph(RasterizerHandle*, ShapeSegment* segments, int32_t count, float* penWidth, float x0, float y0,
                    float x1, float y1)
{
    if (!segments || count <= 0 || !penWidth)
        return false;
    // 1. Axis-aligned lines are the stems.
    std::vector<Stem> horizontal, vertical;
    float px = 0, py = 0;
    for (int32_t k = 0; k < count; ++k) {
        const ShapeSegment& seg = segments[k];
        if (seg.kind == ShapeSegment::kLine) {
            Stem st;
            // The comparison is exact: a line that leans even slightly is no stem, and its points
            // are placed by interpolation.
            if (seg.y == py) {
                st.center = seg.y;
                st.extentMin = std::min(px, seg.x), st.extentMax = std::max(px, seg.x);
            } else if (seg.x == px) {
                st.center = seg.x;
                st.extentMin = std::min(py, seg.y), st.extentMax = std::max(py, seg.y);
            }
            if (seg.y == py || seg.x == px) {
                // Rounds to the nearest pixel, with alt on the other side only if that is lower:
                // 5.7 gives 6 and 5, while 5.3 gives 5 for both.
                st.pos = int32_t(std::trunc(st.center + 0.5f));
                st.alt = st.center < float(st.pos) ? st.pos - 1 : st.pos;
                (seg.y == py ? horizontal : vertical).push_back(st);
            }
        }
        // Every segment updates the pen position, as a line starts where the previous segment
        // ended, whatever its kind.
        px = seg.x, py = seg.y;
    }
    // 2. In order, with their collisions resolved.
    for (std::vector<Stem>* list : {&horizontal, &vertical}) {
        std::stable_sort(list->begin(), list->end(), [](const Stem& a, const Stem& b) { return a.center < b.center; });
        // Merged stems are marked here because BetweenStems has to skip them.
        ResolveStems(*list, true);
    }
    // 3, 4. Points on a stem take its pixel; the others follow between the stems.
    const float bx0 = std::min(x0, x1), bx1 = std::max(x0, x1), by0 = std::min(y0, y1), by1 = std::max(y0, y1);
    for (int32_t k = 0; k < count; ++k) {
        ShapeSegment& seg = segments[k];
        // Both tests below need the unfitted position, and the first one may already overwrite
        // seg.y.
        const float ox = seg.x, oy = seg.y;
        bool markedX = false, markedY = false;
        for (const Stem& st : horizontal) {
            if (ox >= st.extentMin && ox <= st.extentMax && std::fabs(oy - st.center) <= kMargin) {
                // A stem at a negative pixel leaves the coordinate as it was. The point still
                // counts as marked, so it is not interpolated either.
                if (st.pos >= 0)
                    seg.y = float(st.pos);
                markedY = true;
                break;
            }
        }
        for (const Stem& st : vertical) {
            if (oy >= st.extentMin && oy <= st.extentMax && std::fabs(ox - st.center) <= kMargin) {
                if (st.pos >= 0)
                    seg.x = float(st.pos);
                markedX = true;
                break;
            }
        }
        if (!markedX)
            seg.x = BetweenStems(vertical, ox, bx0, bx1);
        if (!markedY)
            seg.y = BetweenStems(horizontal, oy, by0, by1);
        if (seg.kind == ShapeSegment::kQuad) {
            // Control points do not snap to stems, even when they lie on one.
            seg.cx = BetweenStems(vertical, seg.cx, bx0, bx1);
            seg.cy = BetweenStems(horizontal, seg.cy, by0, by1);
        }
    }
    // 5. The pen to whole pixels; an even pen centres on pixel edges.
    const float w = *penWidth;
    // The fraction must reach 0.5078125 to round up, so 2.5 becomes 2 and 2.51 becomes 3. The next
    // line keeps thin pens at one pixel.
    float rounded = w - std::trunc(w) < 0.5078125f ? std::trunc(w) : std::trunc(w) + 1;
    rounded = std::max(rounded, 1.0f);
    *penWidth = rounded;
    if (std::fmod(rounded, 2.0f) == 0) {
        for (int32_t k = 0; k < count; ++k) {
            segments[k].x += 0.5f, segments[k].y += 0.5f;
            if (segments[k].kind == ShapeSegment::kQuad)
                segments[k].cx += 0.5f, segments[k].cy += 0.5f;
        }
    }
    return true;
}

} // namespace aa
