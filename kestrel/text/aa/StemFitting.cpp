#include "kestrel/text/aa/StemFitting.h"

namespace aa {

bool FitOutlineGlyph(RasterizerHandle*, ShapeSegment*, int32_t, float)
{
    return false;
}

bool FitStrokeGlyph(RasterizerHandle*, ShapeSegment*, int32_t, float*, float, float, float, float)
{
    return false;
}

} // namespace aa
