#pragma once
// What a draw into bitmap data keeps until its raster context has painted: the images of
// filtered and of projected nodes, composited into the draw as fills over their pixels, and
// the perspective the draw's 3D nodes are seen through.
#include <memory>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/Projection3D.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/RenderData.h"

// A node's image, composited into the draw's raster context: kept until it paints.
struct FilteredImage {
    std::unique_ptr<CGBitmapCanvas> output;
    PixelBuffer pixels;
    kshape::EdgePool pool{16};
    kshape::RenderData shape;
    // A projected node's quad over `pixels`, and its edges.
    std::unique_ptr<ProjectionState> quad;
    REdge* quadEdges = nullptr;
};

struct BitmapDrawScratch {
    std::vector<std::unique_ptr<FilteredImage>> images;
    // The perspective of the draw: the stage's for an object on the stage, else one centred
    // on the bitmap's drawn area.
    std::unique_ptr<Projection3D> projection;
    // Twips to the bitmap's sub-pixels, as the projection is placed.
    SMATRIX camera;
    // An image of a projected node is being drawn.
    bool projecting = false;
};
