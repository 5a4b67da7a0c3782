/*
 * Sets the clip a text target starts with; without rectangle and canvas it keeps its default.
 */
#include "kestrel/platform/host/CGClipTarget.h"

#include "kestrel/platform/host/Canvas.h"

CGClipTarget::CGClipTarget(CGBitmapCanvas* canvas, const SRECT* rect) : canvas_(canvas)
{
    if (rect)
        clip_ = *rect;
    else if (canvas)
        clip_ = SRECT::Make(0, canvas->Width(), 0, canvas->Height());
}
