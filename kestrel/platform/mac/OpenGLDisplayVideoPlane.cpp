/*
 * Joins the frames held by an embedded plane to the plane the presenter places and draws. Each
 * presented frame marks the outer plane dirty and passes on a changed size. When drawing, the
 * outer plane hands itself out as texture source and answers from the embedded plane's current
 * buffer, while rectangles and colour conversion come from its own fields. Textures are released
 * either in the destructor or through ReleaseGpuObjects, which relies on its caller for a current
 * context.
 */
#include "kestrel/platform/mac/OpenGLDisplayVideoPlane.h"

#include <cstring>

#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/ConversionShaderBuilder.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"

namespace {

const uint16_t kDisplayPlaneLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

}  // namespace

void OpenGLPlaneBase::SetSize(int32_t w, int32_t h) {
    width = w;
    height = h;
    UpdatePosition(false, true);
}

OpenGLDisplayVideoPlane::OpenGLDisplayVideoPlane(OpenGLDisplayContext* owner, coreplayer::VideoPlaneOwner* planeOwner)
    : OpenGLPlaneBase(planeOwner), GpuResource(owner), plane_(this, &owner->contextAccess) {}

void OpenGLDisplayVideoPlane::EmbeddedPlane::OnFramePresented() {
    display_->dirty = true;
    display_->newFrame = true;
    // Resizes only on a real change, so a steady stream does not lay the plane out for each frame:
    // at 640x360, another 640x360 buffer skips SetSize, and a 1280x720 one calls it.
    if (const OpenGLVideoBuffer* b = CurrentBuffer(); b && (b->width != display_->width || b->height != display_->height))
        display_->SetSize(b->width, b->height);
}

bool OpenGLDisplayVideoPlane::EmbeddedPlane::GetColour(int32_t* colourIndex, bool* fullRange) const {
    return display_->GetColour(colourIndex, fullRange);
}

bool OpenGLDisplayVideoPlane::EmbeddedPlane::SetColour(int32_t colourIndex, bool fullRange) {
    return display_->SetColour(colourIndex, fullRange);
}

int32_t OpenGLDisplayVideoPlane::EmbeddedPlane::GetFirstValue() const {
    const OpenGLVideoBuffer* b = CurrentBuffer();
    return b ? b->GetFirstValue() : 0;
}

int32_t OpenGLDisplayVideoPlane::EmbeddedPlane::GetSecondValue() const {
    const OpenGLVideoBuffer* b = CurrentBuffer();
    return b ? b->GetSecondValue() : 0;
}

OpenGLDisplayVideoPlane::~OpenGLDisplayVideoPlane() {
    surface_.ResetBuffers();
    plane_.ReleaseTextures();
    plane_.ReleaseConversion();
    // The surface's textures, in the presenter's context.
    if ((surface_.Buffer(0).texture || surface_.Buffer(1).texture) && OpenVideoContextBracket(plane_.context)) {
        // Reached only when a buffer still has a texture and the bracket opened, so the close
        // below always pairs with a successful open.
        surface_.ReleaseTextures();
        CloseVideoContextBracket(plane_.context);
    }
}

void OpenGLDisplayVideoPlane::ReleaseGpuObjects() {
    surface_.ResetBuffers();
    surface_.ReleaseTextures();
    plane_.ReleaseTextures();
    plane_.ReleaseConversion();
}

int32_t OpenGLDisplayVideoPlane::SourceFormatOfMode(int32_t mode) { return OpenGLVideoPlane::SourceFormatOfMode(mode); }

void OpenGLDisplayVideoPlane::GetRects(SRECT* source, SRECT* dest) {
    // Until the plane is placed both rectangles are empty, and the stored ones are not read.
    if (!placed) {
        *source = *dest = SRECT::Make(0, 0, 0, 0);
        return;
    }
    *source = sourceRect;
    *dest = destRect;
}

PlaneTextureSource* OpenGLDisplayVideoPlane::CurrentTextureSource() {
    OpenGLVideoBuffer* b = plane_.CurrentBuffer();
    // A buffer that exists but is still empty counts as no source, just like a missing one.
    return b && !b->empty ? this : nullptr;
}

void OpenGLDisplayVideoPlane::GetColorConversion(float matrix[9], float* offset) const {
    // The size is taken from the member because the matrix parameter is really a pointer, whose
    // sizeof would be the pointer's own size.
    std::memcpy(matrix, colourMatrix, sizeof colourMatrix);
    *offset = lumaOffset;
}

int32_t OpenGLDisplayVideoPlane::GetSourceFormat() const {
    const OpenGLVideoBuffer* b = plane_.CurrentBuffer();
    return b ? SourceFormatOfMode(b->mode) : kSourceRGB;
}

uint32_t OpenGLDisplayVideoPlane::GetSourceKind() const { return kVideoChannels; }

void OpenGLDisplayVideoPlane::GetTexCoordScale(float* sx, float* sy) const {
    // Without a current buffer the outputs are left untouched, so the caller's initial values
    // stand.
    if (const OpenGLVideoBuffer* b = plane_.CurrentBuffer()) {
        *sx = b->texCoordScaleX;
        *sy = b->texCoordScaleY;
    }
}

void OpenGLDisplayVideoPlane::BindSource(OpenGLShaderProgram* program) {
    plane_.SetTextures(program);
}

void OpenGLDisplayVideoPlane::UnbindSource() { plane_.UnsetTextures(); }
