/*
 * Stands in for a graphics API by accepting commands and uploads without drawing or storing
 * anything. The Create methods build resources whose uploads report success, and register each
 * with the back end before handing it out. Execute counts commands and records clears, so the
 * cleared state still advances. Its index buffers never report themselves valid, so no draw using
 * one passes ValidateDraw.
 */
#include "kestrel/stage3d/NullContext3DBackend.h"

#include <cstring>

namespace kestrel_stage3d {

namespace {

class NullTexture : public Context3DTexture {
public:
    using Context3DTexture::Context3DTexture;
    bool UploadPixels(const void*, int32_t, int32_t, int32_t, int32_t, int32_t) override { return true; }
    // The requested compression is ignored: format becomes 1 and GetNativeCompression still
    // answers 0.
    void SetNativeCompression(int32_t) override { format = 1; }
    int32_t GetNativeCompression() const override { return 0; }
    // Uploads succeed although no storage can be created, so callers must not take one as a sign
    // of the other.
    bool CreateStorage(bool) override { return false; }
};

class NullCubeTexture : public Context3DCubeTexture {
public:
    using Context3DCubeTexture::Context3DCubeTexture;
    bool UploadPixels(const void*, int32_t, int32_t, int32_t, int32_t, int32_t) override { return true; }
    void SetNativeCompression(int32_t) override { format = 1; }
    int32_t GetNativeCompression() const override { return 0; }
    bool CreateStorage(bool) override { return false; }
};

class NullProgram : public Context3DProgram {
public:
    using Context3DProgram::Context3DProgram;
    // Neither program is read, and the error sink is left untouched.
    bool Upload(const uint8_t*, size_t, const uint8_t*, size_t, AgalErrorSink*) override { return true; }
};

class NullIndexBuffer : public Context3DIndexBuffer {
public:
    using Context3DIndexBuffer::Context3DIndexBuffer;
    // This makes the ownership test in ValidateDraw fail with 3601, even after a successful
    // upload.
    bool IsValid() const override { return false; }
    bool UploadFromShorts(const uint16_t*, int32_t, int32_t) override { return true; }
    bool UploadFromInts(const uint32_t*, int32_t, int32_t) override { return true; }
    bool Allocate(int32_t, int32_t) override { return true; }
};

class NullVertexBuffer : public Context3DVertexBuffer {
public:
    using Context3DVertexBuffer::Context3DVertexBuffer;
    bool IsValid() const override { return false; }
    bool UploadFromBytes(const uint8_t*, int32_t, int32_t, int32_t) override { return true; }
    bool UploadFromDoubles(const double*, int32_t, int32_t) override { return true; }
    bool Allocate(int32_t, int32_t) override { return true; }
};

// Keeps the concrete type, so a Create method can register and return in one expression.
template <class T> T* Registered(Context3DBackend* backend, T* resource)
{
    backend->RegisterResource(resource);
    return resource;
}

}  // namespace

// The invalid flag affects only DrawToBitmap, which fills the bitmap when it is set.
NullContext3DBackend::NullContext3DBackend(bool invalid, int32_t profile)
    : Context3DBackend(profile), invalid_(invalid)
{
}

// Shutdown is called here because, once the base destructor runs, virtual calls no longer reach
// this class's overrides.
NullContext3DBackend::~NullContext3DBackend() { Shutdown(); }

bool NullContext3DBackend::Execute()
{
    ++executed_;
    // executing() may be null, in which case the command is only counted. Draws are likewise
    // counted and nothing more.
    if (const Context3DDrawState* r = executing(); r && r->commandKind == kCommandClear)
        MarkCleared(*r);
    return true;
}

Context3DTexture* NullContext3DBackend::CreateTexture(int32_t width, int32_t height, int32_t format, bool optimize,
                                                      int32_t streamingLevels)
{
    return Registered(this, new NullTexture(this, width, height, format, optimize, streamingLevels));
}

Context3DCubeTexture* NullContext3DBackend::CreateCubeTexture(int32_t size, int32_t format, bool optimize,
                                                              int32_t streamingLevels)
{
    return Registered(this, new NullCubeTexture(this, size, format, optimize, streamingLevels));
}

Context3DProgram* NullContext3DBackend::CreateProgram() { return Registered(this, new NullProgram(this)); }

Context3DIndexBuffer* NullContext3DBackend::CreateIndexBuffer(int32_t numIndices, int32_t bufferUsage)
{
    return Registered(this, new NullIndexBuffer(this, numIndices, bufferUsage));
}

Context3DVertexBuffer* NullContext3DBackend::CreateVertexBuffer(int32_t numVertices, int32_t data32PerVertex,
                                                                int32_t bufferUsage)
{
    return Registered(this, new NullVertexBuffer(this, numVertices, data32PerVertex, bufferUsage));
}

bool NullContext3DBackend::DrawToBitmap(uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes)
{
    // Reports success with the caller's pixels left as they were.
    if (!invalid_)
        return true;
    // Script cannot reach this (a disposed context refuses readback); a recognisable noise
    // over the fill colour marks a frame that came from nowhere.
    uint32_t seed = 0;
    for (int32_t y = 0; y < height; ++y) {
        // The stride is in bytes and may exceed four times the width, so the row is found through
        // a byte pointer.
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(strideBytes));
        for (int32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps by definition, and the seed restarts at 0 on each call, so
            // the same size and fill colour give the same picture.
            seed = seed * 1103515245u + 12345u;
            // Changes only the low six bits of the lower three bytes, leaving the top byte as in
            // the fill colour. The first seed is 12345, which shifts down to 0, so the first pixel
            // is exactly the fill colour.
            row[x] = fillColour_ ^ (seed >> 16 & 0x3F3F3F);
        }
    }
    return true;
}

}  // namespace kestrel_stage3d
