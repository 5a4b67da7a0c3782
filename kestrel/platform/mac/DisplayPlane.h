#pragma once
// What the GPU presenter draws beneath the frame's canvas: video planes and Stage3D planes,
// each a texture source placed at a destination rectangle, converted to RGB by the program
// of its source format.
#include <cstdint>

#include "core/SRECT.h"

class OpenGLShaderProgram;

// The texture a plane shows now.
class PlaneTextureSource {
public:
    virtual ~PlaneTextureSource() = default;
    // The source format code (0-15) that selects the conversion program.
    virtual int32_t GetSourceFormat() const = 0;
    // The channel code the program samples with.
    virtual uint32_t GetSourceKind() const = 0;
    // Texture coordinates are pixel coordinates times these.
    virtual void GetTexCoordScale(float* sx, float* sy) const = 0;
    // Binds the source's textures for the program's samplers.
    virtual void BindSource(OpenGLShaderProgram* program) = 0;
    virtual void UnbindSource() = 0;
    // Drawn over the plane once it is on the screen (subtitles, debugging marks).
    virtual void DrawOverlay(const SRECT& dest) { (void)dest; }
};

// What answers for a plane's picture: whether the plane can be drawn at all (above 0), and the
// texture source of its current frame (null before the first).
class PlaneSourceProvider {
public:
    virtual ~PlaneSourceProvider() = default;
    virtual int32_t CanDraw() = 0;
    virtual PlaneTextureSource* CurrentSource() = 0;
};

class DisplayPlane {
public:
    virtual ~DisplayPlane() = default;
    // The part of the source shown and where it goes (pixels of the drawable).
    virtual void GetRects(SRECT* source, SRECT* dest) = 0;
    // A plane fed by a hardware decoder answers through ProvideHardwareSource.
    virtual bool HasHardwareProvider() const { return false; }
    // Below 0: failed; 0: nothing to show now; above 0: `*source` is the texture.
    virtual int32_t ProvideHardwareSource(PlaneTextureSource** source)
    {
        *source = nullptr;
        return -1;
    }
    // The texture shown now; null when there is none.
    virtual PlaneTextureSource* CurrentTextureSource() = 0;
    // A plane with a provider is drawn from the provider's current source instead.
    virtual PlaneSourceProvider* GetSourceProvider() { return nullptr; }
    // Told when there was nothing to show: the plane lets go of what it holds.
    virtual void ReleaseSource() {}
    // The 3x3 colour matrix (row-major) and the offset of its YUV-to-RGB conversion.
    virtual void GetColorConversion(float matrix[9], float* offset) const
    {
        for (int i = 0; i < 9; ++i) matrix[i] = (i % 4 == 0) ? 1.0f : 0.0f;
        *offset = 0;
    }
    // A Stage3D surface covering the stage presents the whole frame itself; true when it did.
    virtual bool PresentFullFrame() { return false; }
    // The presenter drew the plane's picture, leaving `glError` (0: none).
    virtual void Drawn(uint32_t glError) { (void)glError; }
    // The presenter drawing the plane is being destroyed (its context still current): the
    // plane must not reach it again.
    virtual void PresenterGone() {}

    // Set when the plane has a new picture since it was last drawn.
    bool dirty = false;
    // A Stage3D plane that wants the frame cleared transparent beneath it.
    bool transparentClear = false;
};
