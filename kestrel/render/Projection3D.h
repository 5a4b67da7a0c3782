#pragma once
// 2.5D projection of display objects: a perspective projection record (field of view, centre,
// focal length), and the state each projected object keeps: its 3D matrix, the projected and
// clipped quadrilateral of its surface, and the perspective mapping through which that surface
// is drawn onto its parent's target.
//
// Spaces. An object's surface rectangle is in its own sub-pixels; its 3D matrix takes that to
// the projection's view space, where the viewer sits at the origin looking down +z and a
// point at z = focal length keeps its size; the projection then maps view space to the
// target's sub-pixels. A flat object placed with the translation (-scaled centre, focal
// length) projects exactly where it would be drawn without 3D.
#include <cstdint>

#include "core/Matrix44.h"
#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/RFillStyle.h"

class RasterContext;
class RenderTarget;
struct REdge;
namespace kshape {
class EdgePool;
}

class Projection3D {
public:
    static constexpr double kDefaultFieldOfView = 0.9599310885968813; // 55 degrees
    static constexpr double kRadiansPerDegree = 0.017453292519943295;
    static constexpr int32_t kDefaultArea = 10000; // twips a side

    // The source's parameters, or the default projection, built for `m`.
    Projection3D(const Projection3D* source, const SMATRIX& m);
    virtual ~Projection3D() = default;

    // The projection of a stage of `stage` twips seen with the field of view (degrees), its
    // sub-pixels given by `factor`, placed by `m` (twips to sub-pixels of the target).
    void Init(const SMATRIX& m, int32_t factor, const SRECT& stage, double fieldOfViewDegrees);
    // Builds the matrices for an area of w by h twips; nothing once built.
    void Build(int32_t widthTwips, int32_t heightTwips, int32_t factor, const SMATRIX& m);

    // The perspective combined with the placement: view space to the target's sub-pixels.
    Matrix44 projection;
    float subpixelFactor = 4;
    // Half the stage in sub-pixels, half the stage in pixels, and the latter times the factor.
    float centre[2] = {1000, 1000};
    float halfSize[2] = {250, 250};
    float scaledCentre[2] = {1000, 1000};
    double fieldOfView = kDefaultFieldOfView;
    float focalLength = 0;
    // The perspective with the centre scale only (no placement).
    Matrix44 unscaled;
    float zNear = 0, zFar = 0;
    bool built = false;
};

class ProjectionState {
public:
    // Vertices a rectangle keeps after clipping against the near plane and the window.
    static constexpr int32_t kMaxVertices = 10;
    // Projected coordinates are kept within this many pixels of the origin.
    static constexpr float kWindow = 16382;

    explicit ProjectionState(RenderTarget* owner);
    virtual ~ProjectionState();
    ProjectionState(const ProjectionState&) = delete;
    ProjectionState& operator=(const ProjectionState&) = delete;

    // Projects `rect` (the surface's sub-pixels) through the 3D matrix and the projection,
    // clipped by the near plane and the window, into whole pixels (sub-pixel units) in `out`.
    // With `keep` the polygon and the perspective mapping are stored for drawing. False for an
    // empty result; a polygon entirely behind the viewer gives (0, 0, 0, 0) and true.
    bool ProjectRect(const Projection3D& projection, const SRECT& rect, SRECT* out, bool keep);
    // Moves the kept polygon by (dx, dy) sub-pixels.
    void Translate(float dx, float dy);
    // Adds the kept polygon, filled with the surface through the perspective mapping and the
    // colour transform `ct` (none when null), to `rc` inside `clip` and the blend levels
    // `layers`; its edges come from `pool` and replace the list in `*edges` (the previous paint's,
    // given back to the pool). False when there is nothing to draw.
    bool DrawQuad(RasterContext* rc, RFillStyle* clip, kshape::EdgePool* pool, REdge** edges,
                  const ColourTransform* ct = nullptr, LayerDescriptor* layers = nullptr);
    // The pixels the quad samples (the owner's surface, or its filter output, else what was set
    // with SetSurface).
    PixelBuffer* GetSurfaceBitmap();
    // Pixels to draw from when the state has no owner surface (tests, captures).
    void SetSurface(PixelBuffer* pixels) { surface_ = pixels; }

    // Maps a target sub-pixel point back onto the surface rectangle's plane: false when the
    // view ray misses it (parallel, or behind the viewer).
    bool Unproject(float x, float y, float* localX, float* localY) const;

    // The object's own 3D matrix and the working (accumulated) copy projected with.
    Matrix44 matrix;
    Matrix44 working;
    RenderTarget* owner = nullptr;
    float vertices[kMaxVertices][4] = {};
    uint8_t vertexCount = 0;
    SRECT projectedBounds;
    SRECT secondBounds;
    // 1 flattened (3D children drawn into this surface), 0 otherwise.
    int32_t mode = 0;
    const Projection3D* laidOutWith = nullptr;

private:
    // Screen sub-pixels to (x k, y k, k) in the rectangle's space: the inverse of the plane's
    // projective map, kept with the rectangle it was made for.
    double inverse_[3][3] = {};
    bool haveInverse_ = false;
    SRECT keptRect_;
    float keptFactor_ = 4;
    RFillStyle fill_;
    PixelBuffer* surface_ = nullptr;
};
