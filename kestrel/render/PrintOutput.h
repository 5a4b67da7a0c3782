#pragma once
// Vector printing of a display subtree into a cairo context (a PDF or PostScript page, or any
// other cairo target): shapes become filled paths, clip layers and masks become clip paths.
// Solid colours print as vector fills; gradient, bitmap and shader fills are rasterized at the page's
// resolution and painted through their paths.
#include <cairo.h>

#include <cstdint>

#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/shape/RenderData.h"

class CGBitmapCanvas;
class SObject;
class RFillStyle;
struct REdge;
struct RasterGlobals;

class PrintOutput {
public:
    // `cr` draws in page pixels; edges are built at `factor` sub-pixels per pixel.
    PrintOutput(cairo_t* cr, RasterGlobals* globals, int32_t factor = 4);

    // Prints `node` and its subtree; `page` maps the space of the top of its tree (twips) to
    // page sub-pixels, and the node's ancestors place it. False when the subtree could not be
    // printed whole.
    bool Print(SObject* node, const render::RenderState& page);
    // Prints the area `local` (twips of the node's own space) of the node's subtree with the
    // area's corner at the origin of `cr`, one unit a pixel of the area; `scale` is the device
    // pixels a unit, which sets the edges' precision. `placed`: the area is of the parent's
    // space, the node shown through its own matrix. False when the node's place cannot be
    // inverted or the subtree could not be printed whole.
    static bool PrintArea(SObject* node, const SRECT& local, cairo_t* cr, double scale, bool placed = false);

private:
    bool PrintSubtree(SObject* node, const render::RenderState& parent);
    // The node's own content and its children, in the node's state `s`.
    bool PrintContent(SObject* node, const render::RenderState& s);
    // Every node of the subtree paints its area opaque: the area of a mask. False when the
    // subtree is too deep to be walked whole.
    bool PrintMaskArea(SObject* n, const render::RenderState& s);
    // The state of `n`'s own space: the page state through all of its ancestors and itself.
    render::RenderState StateOf(SObject* n) const;
    // Clip layer `k` clips the siblings up to its clip depth; returns the sibling after them.
    SObject* PrintMaskLayer(SObject* k, const render::RenderState& parent, bool* ok);
    // What a node with a cache reason shows as on screen, placed by `placed` (its matrix to the
    // page, before its scroll offset) and coloured by `s`: its scroll rectangle clips what
    // follows (the state saved: true when the caller must restore it), and its opaque
    // background is filled below its content.
    bool PrintDecorations(SObject* n, const SMATRIX& placed, const render::RenderState& s);
    // `local` (twips of a node) under `m` as a closed path.
    void AppendRect(const SRECT& local, const SMATRIX& m);
    // The node's own content; with `asClip` its area is intersected with the clip instead.
    bool PrintObject(SObject* n, const render::RenderState& s, bool asClip);
    // The area of the edges that carry `fill` (all edges with null) as one path.
    void AppendPath(const REdge* edges, const RFillStyle* fill);
    // The node's content rasterized at page resolution, painted through the current path; with
    // `maskable` (a bitmap fill of clear and opaque pixels) through a 1-bit mask of it.
    bool PaintRasterized(SObject* n, const render::RenderState& s, const RFillStyle* maskable = nullptr);
    // The canvas (in the current space, one unit a pixel) through a mask of its marked pixels:
    // painted with the fill's one colour when its table has one, else with its own pixels.
    // False when no mask could be made.
    bool PaintThroughMask(CGBitmapCanvas* canvas, const RFillStyle* fill, const render::RenderState& s);
    // Each fill of the node's built content through its path.
    void PrintFills(SObject* n, const render::RenderState& s, const kshape::RenderData& data, bool asMask);

    cairo_t* cr_;
    RasterGlobals* globals_;
    int32_t factor_;
    kshape::EdgePool pool_;
    render::RenderState page_;
    // The print context's operations over `cr_`.
    PrintContext context_;
};
