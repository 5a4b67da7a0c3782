#pragma once
// Nodes of a display list made the way scripts make them, for the tests of what scripts do
// with display objects.
#include <cstdint>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/DrawCommands.h"

namespace bmptest {

// A node of the list drawing a solid square of `side` pixels at its origin, under `parent`
// (none: detached).
inline SObject* Square(DisplayList& list, SObject* parent, uint32_t rgb, int32_t side)
{
    SObject* n = list.CreateDetachedNode(nullptr);
    kshape::DrawCommandList& l = *n->EnsureDrawCommandList();
    l.SolidFill(rgb, false, 100);
    const int32_t t = side * 20;
    l.MoveTo(0, 0);
    l.LineTo(t, 0);
    l.LineTo(t, t);
    l.LineTo(0, t);
    l.LineTo(0, 0);
    l.EndFill();
    if (parent)
        list.InsertIntoParent(n, parent, int32_t(parent->childCount));
    return n;
}

} // namespace bmptest
