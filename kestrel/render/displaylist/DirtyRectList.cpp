/*
 * Keeps a small set of repaint rectangles and reduces it to few, mostly separate pieces. Callers
 * fill it with Append, and MergeCheapestPair can make room when it is full. Coalesce then merges
 * while that saves area, cuts overlapping pairs into horizontal bands, and finally tries to
 * replace everything by one bounding rectangle.
 */
#include "kestrel/render/displaylist/DirtyRectList.h"

#include <climits>

namespace {

// Subtracts modulo 2^32, as signed overflow would be undefined.
int32_t Sub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

// The area without wrapping: sides of up to 2^32 make areas past 64 bits.
double Extent(const SRECT& r)
{
    return (double(r.xmax) - r.xmin) * (double(r.ymax) - r.ymin);
}

} // namespace

void DirtyRectList::Append(const SRECT& r)
{
    if (count >= kMaxRects)
        return;
    rects[count] = r;
    areas[count] = r.Area();
    ++count;
}

bool DirtyRectList::MergeCheapestPair(bool force)
{
    if (count < 2)
        return false;
    // Starting at 0 accepts only a negative waste. Two 10 by 10 squares overlapping by half have a
    // union of 150, so the waste is 150 - 200 = -50 and they merge; squares that just touch waste
    // 0 and stay apart unless forced.
    int32_t best = force ? INT32_MAX : 0;
    int bi = -1, bj = -1;
    SRECT bestUnion;
    for (int i = 0; i < count - 1; ++i) {
        for (int j = i + 1; j < count; ++j) {
            SRECT u = SRECT::Union(rects[i], rects[j]);
            int32_t waste = Sub(Sub(u.Area(), areas[i]), areas[j]);
            if (waste < best) {
                best = waste;
                bi = i;
                bj = j;
                bestUnion = u;
            }
        }
    }
    if (bi < 0)
        return false;
    rects[bi] = bestUnion;
    areas[bi] = bestUnion.Area();
    // Closes the gap at bj. As bi is below bj, the merged rectangle keeps its place.
    for (int k = bj; k + 1 < count; ++k) {
        rects[k] = rects[k + 1];
        areas[k] = areas[k + 1];
    }
    --count;
    return true;
}

int32_t DirtyRectList::Coalesce()
{
    while (MergeCheapestPair(false)) {
    }
    // One sweep: a split is not looked at again.
    for (int i = 0; i < count - 1; ++i) {
        for (int j = i + 1; j < count; ++j) {
            SRECT& A = rects[i];
            SRECT& B = rects[j];
            if (A.IsEmpty() || B.IsEmpty())
                continue;
            if (!(A.xmin < B.xmax && B.xmin < A.xmax && A.ymin < B.ymax && B.ymin < A.ymax))
                continue;
            // The edges y1 and y2 bound the rows both rectangles share. Above and below them only
            // one rectangle reaches, so those bands keep its width, while the middle band spans
            // both.
            int32_t top = A.ymin < B.ymin ? A.ymin : B.ymin;
            int32_t y1 = A.ymin > B.ymin ? A.ymin : B.ymin;
            int32_t y2 = A.ymax < B.ymax ? A.ymax : B.ymax;
            int32_t bottom = A.ymax > B.ymax ? A.ymax : B.ymax;
            int32_t left = A.xmin < B.xmin ? A.xmin : B.xmin;
            int32_t right = A.xmax > B.xmax ? A.xmax : B.xmax;
            const SRECT& upper = A.ymin < B.ymin ? A : B;
            const SRECT& lower = B.ymax > A.ymax ? B : A;
            // The bands are built as copies before A and B are written, because upper and lower
            // refer to those same two entries.
            SRECT topBand = SRECT::Make(upper.xmin, upper.xmax, top, y1);
            SRECT middle = SRECT::Make(left, right, y1, y2);
            SRECT bottomBand = SRECT::Make(lower.xmin, lower.xmax, y2, bottom);
            SRECT upperJoin = SRECT::Make(left, right, top, y2);
            SRECT lowerJoin = SRECT::Make(left, right, y1, bottom);
            // Three bands must fit in two entries, so the middle one joins the neighbour that adds
            // less area; a tie joins it to the bottom.
            int32_t wasteUpper = Sub(Sub(upperJoin.Area(), topBand.Area()), middle.Area());
            int32_t wasteLower = Sub(Sub(lowerJoin.Area(), middle.Area()), bottomBand.Area());
            if (wasteUpper < wasteLower) {
                A = upperJoin;
                B = bottomBand;
            } else {
                A = topBand;
                B = lowerJoin;
            }
        }
    }
    JoinWhenNearlyFull();
    return count;
}

void DirtyRectList::JoinWhenNearlyFull()
{
    if (count < 2)
        return;
    SRECT all = rects[0];
    double covered = 0;
    for (int i = 0; i < count; ++i) {
        all = SRECT::Union(all, rects[i]);
        if (!rects[i].IsEmpty())
            covered += Extent(rects[i]);
    }
    // Squares at 0..10 and 5..15 on both axes split into 50 + 150 = 200 of 225; 1600 is not below
    // 1575, so they become one rectangle.
    if (all.IsEmpty() || covered * 8 < Extent(all) * 7)
        return;
    rects[0] = all;
    areas[0] = all.Area();
    count = 1;
}
