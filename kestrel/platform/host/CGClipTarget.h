#pragma once
// Where the host's text renderer draws device text: a canvas, or a cairo context of the
// caller's (a printed page), and the rectangle the text is clipped to, in the target's space.
#include <cstdint>

#include "core/SRECT.h"

class CGBitmapCanvas;
typedef struct _cairo cairo_t;

class CGClipTarget {
public:
    // The canvas clipped to `rect`, or to its whole area without one.
    CGClipTarget(CGBitmapCanvas* canvas, const SRECT* rect);
    // A context of the caller's (not owned), clipped to `rect`.
    CGClipTarget(cairo_t* context, const SRECT& rect) : clip_(rect), context_(context) {}

    CGBitmapCanvas* Canvas() const { return canvas_; }
    cairo_t* Context() const { return context_; }
    const SRECT& Clip() const { return clip_; }
    // Nothing can be drawn through an empty clip.
    bool ClipEmpty() const { return clip_.IsEmpty() || clip_.xmin >= clip_.xmax || clip_.ymin >= clip_.ymax; }

private:
    CGBitmapCanvas* canvas_ = nullptr;
    SRECT clip_{};
    cairo_t* context_ = nullptr;
};
