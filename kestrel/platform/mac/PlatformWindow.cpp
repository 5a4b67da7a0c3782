/*
 * Each setter reads the current rectangle into a local copy, changes one axis and hands the whole
 * rectangle back, so the other axis keeps its values; moving x from 10..110 to 50 gives 50..150.
 */
#include "kestrel/platform/mac/PlatformWindow.h"

namespace {

// Moves the span [lo, hi] to start at `at`, keeping its length.
void MoveSpan(int32_t* lo, int32_t* hi, int32_t at)
{
    *hi = at + (*hi - *lo);
    *lo = at;
}

} // namespace

void PlatformWindow::SetX(int32_t x)
{
    SRECT r;
    GetBounds(&r);
    MoveSpan(&r.xmin, &r.xmax, x);
    SetBounds(&r);
}

void PlatformWindow::SetY(int32_t y)
{
    SRECT r;
    GetBounds(&r);
    MoveSpan(&r.ymin, &r.ymax, y);
    SetBounds(&r);
}

void PlatformWindow::SetWidth(int32_t width)
{
    SRECT r;
    GetBounds(&r);
    r.xmax = r.xmin + width;
    SetBounds(&r);
}

void PlatformWindow::SetHeight(int32_t height)
{
    SRECT r;
    GetBounds(&r);
    r.ymax = r.ymin + height;
    SetBounds(&r);
}
