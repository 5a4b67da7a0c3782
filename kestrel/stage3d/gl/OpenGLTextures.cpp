/*
 * Holds the GL side of the 2D, cube, rectangle and video textures. An upload makes the storage on
 * first use, brings the pixels to the level's size and layout in memory, and then enters the GL
 * resource scope to send them. The four kinds share one state part with the GL names, the resolved
 * format and the target, and render targets reach it through GLTextureStateOf. A nonzero baseName
 * means that storage exists. Work that binds textures on unit 0 resets the backend's cache entry
 * for that unit. Video textures sample either their own texture or one owned by a hardware
 * decoder.
 */
#include "kestrel/stage3d/gl/OpenGLTextures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrel/stage3d/PixelConversion.h"
#include "kestrel/stage3d/gl/GLContextHost.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace kestrel_stage3d {

namespace {

// The two values double as bits of the support mask tested in ChooseNativeCompression: 1 and 0x10.
constexpr int32_t kCompressionDxt1 = 1;
constexpr int32_t kCompressionDxt5 = 16;
// Video pictures are 32-bit B, G, R, A pixels: the bgra format.
constexpr int32_t kVideoFormat = 1;

// Block formats other than these two are treated as DXT5 throughout.
bool IsDxt1Format(int32_t f) { return f == 6 || f == 12; }

// Bytes of one level of w x h texels in DXT1 (8-byte) or DXT5 (16-byte) blocks.
int32_t BlockLevelBytes(int32_t format, int32_t w, int32_t h)
{
    // A level smaller than a block still takes a whole one: 1 x 1 in DXT1 is 8 bytes, and 64 x 64
    // in DXT5 is 16 x 16 blocks, 4096 bytes. The division rounds down, so the result is exact for
    // sides that are multiples of 4 or below 4.
    return (IsDxt1Format(format) ? 8 : 16) * std::max(1, w / 4) * std::max(1, h / 4);
}

// The GL triple of a texture format, with the block formats' internal format chosen by the
// native compression; false when GL cannot hold the format.
bool ResolveFormat(const OpenGLContext3DBackend* backend, int32_t format, int32_t nativeCompression,
                   OpenGLTextureState* state)
{
    // The format indexes the table, so it is checked before the row is read.
    if (format < 0 || format >= kGLFormatRows)
        return false;
    const GLTextureFormat& row = backend->formatTable[format];
    state->internalFormat = uint32_t(row.internalFormat);
    state->glFormat = uint32_t(row.format);
    state->glType = uint32_t(row.type);
    if (IsBlockTextureFormat(format)) {
        // A format that is its own base takes the linear GL format, one derived from another base
        // the sRGB variant.
        const bool own = kTextureFormats[format].baseFormat == format;
        // The table's value is dropped for block formats. It stays 0 when the chosen compression
        // is not the block kind's own, and that zero is what makes the function return false.
        state->internalFormat = 0;
        if (IsDxt1Format(format) && nativeCompression == kCompressionDxt1)
            state->internalFormat = own ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_COMPRESSED_SRGB_S3TC_DXT1_EXT;
        if (!IsDxt1Format(format) && nativeCompression == kCompressionDxt5)
            state->internalFormat = own ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
    }
    return state->internalFormat != 0;
}

// A block format without a compression chosen takes the GPU's, when it has it.
void ChooseNativeCompression(Context3DTextureBase* t, const OpenGLContext3DBackend* backend)
{
    // A compression already chosen is kept. When the GPU supports neither, none is set, and
    // ResolveFormat then refuses the format.
    if (!IsBlockTextureFormat(t->format) || t->GetNativeCompression() != 0)
        return;
    const uint32_t support = backend->GetCompressionSupport();
    if (IsDxt1Format(t->format) && (support & 1))
        t->SetNativeCompression(kCompressionDxt1);
    else if (!IsDxt1Format(t->format) && (support & 0x10))
        t->SetNativeCompression(kCompressionDxt5);
}

// The pixels of one level as GL takes them: the given rows cut or zero-padded to the level's
// size, then converted to the texture's layout when the source's differs. Null data on
// refusal; `out` keeps any buffer made.
const uint8_t* PrepareLevel(const Context3DTextureBase* t, const uint8_t* src, int32_t sourceFormat, int32_t width,
                            int32_t height, int32_t levelWidth, int32_t levelHeight,
                            std::vector<uint8_t>* repacked, std::unique_ptr<uint8_t[]>* converted)
{
    // Block data cannot be cut or converted texel by texel, so it is refused here; LevelData
    // passes it on untouched. The result may point into src, repacked or converted, so all three
    // must live until GL has taken the pixels.
    if (!src || !IsValidTextureFormat(sourceFormat) || IsBlockTextureFormat(sourceFormat))
        return nullptr;
    const int32_t bpp = kTextureFormats[sourceFormat].bytesPerBlock;
    const uint8_t* data = src;
    // Example with 4-byte pixels: a 3 x 3 source for a 4 x 4 level becomes 64 zeroed bytes, into
    // which 3 rows of 12 bytes are copied 16 bytes apart. A larger source loses its right columns
    // and last rows.
    if (width != levelWidth || height != levelHeight) {
        const int32_t copyWidth = std::min(width, levelWidth);
        const int32_t copyRows = std::min(height, levelHeight);
        repacked->assign(size_t(levelWidth) * size_t(levelHeight) * size_t(bpp), 0);
        CopyTextureRows(src, bpp, width * bpp, levelWidth * bpp, copyWidth, copyRows, levelWidth - copyWidth,
                        repacked->data(), false);
        data = repacked->data();
    }
    // Base formats are compared because variants of one base share their layout and need no
    // conversion. Resizing came first, so the rows here are levelWidth pixels long.
    if (kTextureFormats[sourceFormat].baseFormat != kTextureFormats[t->format].baseFormat) {
        int32_t rowBytes = 0;
        *converted = ConvertTexturePixels(t, data, sourceFormat, levelWidth * bpp, levelWidth, levelHeight, t->format,
                                          &rowBytes);
        data = converted->get();
    }
    return data;
}

// A level's data as GL takes it: block data as given (its kind must be the texture's),
// other data prepared as above.
const uint8_t* LevelData(const Context3DTextureBase* t, const void* pixels, int32_t sourceFormat, int32_t width,
                         int32_t height, int32_t levelWidth, int32_t levelHeight, std::vector<uint8_t>* repacked,
                         std::unique_ptr<uint8_t[]>* converted)
{
    // Compressed and plain data are never turned into each other; a mixed pair gives null and the
    // upload fails.
    const bool block = IsBlockTextureFormat(sourceFormat);
    if (block != IsBlockTextureFormat(t->format))
        return nullptr;
    const auto* src = static_cast<const uint8_t*>(pixels);
    return block ? src : PrepareLevel(t, src, sourceFormat, width, height, levelWidth, levelHeight, repacked, converted);
}

// GL rounds each row up to this alignment. With 4, a 6-byte row would be read as 8 bytes, and the
// following rows would shift.
int32_t UnpackAlignment(int32_t format) { return format == 9 || format == 10 ? 2 : 4; }

// Acts on the texture bound to the target, so it has to run between bind and unbind.
void ClampToEdge(const GLFunctions& gl, uint32_t target)
{
    gl.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// 2 x 2 box reduction of 32-bit pixels; the result is at least 1 x 1.
std::vector<uint8_t> HalvePixels32(const uint8_t* src, int32_t w, int32_t h, int32_t* outW, int32_t* outH)
{
    // An odd last column or row is left out: 5 wide becomes 2. The result is a new buffer and w
    // and h are copies, so a caller may pass its own size variables as both input and output and
    // overwrite the source vector.
    const int32_t hw = std::max(1, w / 2), hh = std::max(1, h / 2);
    std::vector<uint8_t> out(size_t(hw) * size_t(hh) * 4);
    for (int32_t y = 0; y < hh; ++y)
        for (int32_t x = 0; x < hw; ++x)
            for (int32_t c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        // The clamp matters for sides of 1: a 1 x 4 image becomes 1 x 2, with its
                        // single column counted twice, so the divisor stays 4.
                        const int32_t sx = std::min(w - 1, 2 * x + dx), sy = std::min(h - 1, 2 * y + dy);
                        sum += src[(size_t(sy) * size_t(w) + size_t(sx)) * 4 + size_t(c)];
                    }
                // Adding 2 rounds to the nearest value: 10, 11, 11, 11 sum to 43, and 45 / 4 gives
                // 11.
                out[(size_t(y) * size_t(hw) + size_t(x)) * 4 + size_t(c)] = uint8_t((sum + 2) / 4);
            }
    *outW = hw;
    *outH = hh;
    return out;
}

// The cast holds because these textures are constructed with an OpenGL back end. Callers test the
// result for null before they use it.
OpenGLContext3DBackend* GLOwner(const Context3DResource* r)
{
    return static_cast<OpenGLContext3DBackend*>(r->backend());
}

}  // namespace

// ---- the shared GL part

OpenGLTextureState* GLTextureStateOf(Context3DTextureBase* texture)
{
    // The shared part is not a base of Context3DTextureBase, so the way to it goes through the
    // concrete class that the kind names. A texture whose real class is another one gives null,
    // which callers treat as unusable.
    if (!texture || texture->GetKind() == kKindNone)
        return nullptr;
    switch (texture->GetKind()) {
    case kKindTexture: return dynamic_cast<OpenGLTexture*>(texture);
    case kKindCubeTexture: return dynamic_cast<OpenGLCubeTexture*>(texture);
    case kKindRectangleTexture: return dynamic_cast<OpenGLRectangleTexture*>(texture);
    case kKindVideoTexture: return dynamic_cast<OpenGLVideoTexture*>(texture);
    default: return nullptr;
    }
}

// Deletes the GL names and sets them to zero. If the scope cannot be entered the names are still
// forgotten, so nothing later uses them and CreateStorage starts afresh.
void OpenGLTextureState::ReleaseNames(OpenGLContext3DBackend* backend)
{
    if (baseName == 0 || !backend)
        return;
    GLResourceScope scope(backend);
    if (!scope.failed()) {
        const GLFunctions& gl = backend->gl();
        backend->host()->BeforeDelete();
        for (uint32_t* name : {&baseName, &secondBaseName, &copyName})
            if (*name)
                gl.DeleteTextures(1, name);
        for (int32_t i = 0; i < 16; ++i) {
            if (levelNames[i])
                gl.DeleteTextures(1, &levelNames[i]);
            if (levelSecondNames[i])
                gl.DeleteTextures(1, &levelSecondNames[i]);
        }
    }
    baseName = secondBaseName = copyName = currentName = secondCurrentName = 0;
    std::fill(std::begin(levelNames), std::end(levelNames), 0u);
    std::fill(std::begin(levelSecondNames), std::end(levelSecondNames), 0u);
}

// The compression is chosen first because ResolveFormat depends on it. Nothing here calls GL,
// which is why callers run it before entering the scope.
bool OpenGLTextureState::BeginStorage(Context3DTextureBase* self, OpenGLContext3DBackend* b)
{
    ChooseNativeCompression(self, b);
    if (!ResolveFormat(b, self->format, self->GetNativeCompression(), this))
        return false;
    InvalidateSampler();
    return true;
}

// Reserves one level of the bound texture. Block levels are filled from zeros, which must be at
// least as long as the level; callers size it for level 0 and share it among the smaller ones.
// Plain levels have undefined contents until uploaded.
void OpenGLTextureState::AllocateLevel(const GLFunctions& gl, uint32_t levelTarget, int32_t level, int32_t w,
                                       int32_t h, int32_t format, const std::vector<uint8_t>& zeros)
{
    if (IsBlockTextureFormat(format))
        gl.CompressedTexImage2D(levelTarget, level, internalFormat, w, h, 0, BlockLevelBytes(format, w, h),
                                zeros.data());
    else
        gl.TexImage2D(levelTarget, level, GLint(internalFormat), w, h, 0, glFormat, glType, nullptr);
}

// Checks once for the whole series of allocations, since GL keeps an error until it is read. On
// failure baseName returns to 0, so the next CreateStorage tries again instead of taking a broken
// texture for storage.
bool OpenGLTextureState::EndStorage(const GLFunctions& gl)
{
    if (gl.GetError() == GL_NO_ERROR)
        return true;
    gl.DeleteTextures(1, &baseName);
    baseName = currentName = 0;
    return false;
}

// Common end of an upload. The separate copy made for rendering no longer agrees with the new
// pixels and is deleted; BeginRenderTarget makes another when needed.
bool OpenGLTextureState::FinishUpload(OpenGLContext3DBackend* b)
{
    b->gl().BindTexture(target, 0);
    InvalidateSampler();
    b->cache.boundTexture[0] = 0;
    DropCopy(b);
    return true;
}

// Runs from the destructors and Detach of the concrete classes. There the virtual GLBackend still
// reaches the right override, which it would not from this class's own destructor.
void OpenGLTextureState::ForgetTexture(Context3DTextureBase* self)
{
    ReleaseNames(GLBackend());
    self->ReleaseBudget();
    self->format = 0;
}

// Keeps sampling away from larger levels that have not arrived: with base level 3, levels 0 to 2
// are not read. A negative level leaves the setting alone. The texture must be bound.
void OpenGLTextureState::SetStreamingBase(OpenGLContext3DBackend* backend, int32_t level)
{
    if (level < 0)
        return;
    backend->gl().TexParameteri(target, GL_TEXTURE_BASE_LEVEL, level);
}

void OpenGLTextureState::DropCopy(OpenGLContext3DBackend* backend)
{
    if (copyName && backend) {
        backend->gl().DeleteTextures(1, &copyName);
        copyName = 0;
    }
}

// Prepares the separate texture that receives the drawing on back ends with copyRenderToTexture;
// elsewhere, or when the copy exists already, there is nothing to do. False makes the render
// target refuse the texture.
bool OpenGLTextureState::BeginRenderTarget(int32_t)
{
    OpenGLContext3DBackend* b = GLBackend();
    if (!b || !b->copyRenderToTexture || copyName)
        return true;
    const GLFunctions& gl = b->gl();
    gl.GenTextures(1, &copyName);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(target, copyName);
    // The images are 1 x 1 placeholders, as EndRenderTarget defines them at their real size. A
    // cube needs all six faces to be complete.
    if (target == GL_TEXTURE_CUBE_MAP) {
        for (uint32_t f = 0; f < 6; ++f)
            gl.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GLint(internalFormat), 1, 1, 0, glFormat, glType,
                          nullptr);
    } else {
        gl.TexImage2D(target, 0, GLint(internalFormat), 1, 1, 0, glFormat, glType, nullptr);
    }
    gl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ClampToEdge(gl, target);
    gl.BindTexture(target, 0);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteTextures(1, &copyName);
        copyName = 0;
        return false;
    }
    InvalidateSampler();
    b->cache.boundTexture[0] = 0;
    return true;
}

// Copies the finished drawing from the current framebuffer into the copy texture, so the caller
// has to bind the render target first. CopyTexImage2D also redefines the image, which replaces the
// placeholder. For a cube just the given face is copied.
bool OpenGLTextureState::EndRenderTarget(int32_t face)
{
    OpenGLContext3DBackend* b = GLBackend();
    if (!b || !b->copyRenderToTexture)
        return true;
    const GLFunctions& gl = b->gl();
    int32_t w = 0, h = 0;
    RenderSize(&w, &h);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(target, copyName);
    const uint32_t copyTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(face) : target;
    gl.CopyTexImage2D(copyTarget, 0, internalFormat, 0, 0, w, h, 0);
    b->cache.boundTexture[0] = 0;
    return true;
}

// ---- 2D

OpenGLTexture::OpenGLTexture(OpenGLContext3DBackend* backend, int32_t w, int32_t h, int32_t f, bool optimize,
                             int32_t levels)
    : Context3DTexture(backend, w, h, f, optimize, levels)
{
    target = GL_TEXTURE_2D;
}

OpenGLTexture::~OpenGLTexture()
{
    ForgetTexture(this);
    width = height = 0;
}

// The GL names go before the base class detaches, because deleting them needs the back end.
void OpenGLTexture::Detach()
{
    ForgetTexture(this);
    width = height = 0;
    Context3DTexture::Detach();
}

OpenGLContext3DBackend* OpenGLTexture::GLBackend() const { return GLOwner(this); }

// Does nothing once storage exists, so UploadPixels can call it each time. Size and format are
// settled before the scope is entered, which spares a context switch for a texture that cannot be
// made.
bool OpenGLTexture::CreateStorage(bool)
{
    if (baseName)
        return true;
    OpenGLContext3DBackend* b = GLOwner(this);
    if (!b || !CheckSize())
        return false;
    if (!BeginStorage(this, b))
        return false;
    ResetLevelMask();
    mipsStale = 0;
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    return AllocateStorage();
}

bool OpenGLTexture::AllocateStorage()
{
    OpenGLContext3DBackend* b = GLOwner(this);
    const GLFunctions& gl = b->gl();
    const bool block = IsBlockTextureFormat(format);
    std::vector<uint8_t> zeros;
    // Level 0 is the largest, so a buffer of its size serves the whole chain.
    if (block)
        zeros.assign(size_t(BlockLevelBytes(format, width, height)), 0);
    b->cache.boundTexture[0] = 0;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &baseName);
    currentName = baseName;
    gl.BindTexture(GL_TEXTURE_2D, baseName);
    // Runs until both sides have shifted to zero: 8 x 2 gets 8 x 2, 4 x 1, 2 x 1 and 1 x 1. The
    // shorter side is held at 1 meanwhile, and the bound of 31 keeps the shift valid.
    for (int32_t level = 0; level < 31 && ((width >> level) | (height >> level)) != 0; ++level) {
        AllocateLevel(gl, GL_TEXTURE_2D, level, std::max(1, width >> level), std::max(1, height >> level), format,
                      zeros);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return EndStorage(gl);
}

// Replaces one mip level, creating the storage when this is the first upload. A source of another
// size is cut or padded to the level; the unnamed side argument has no meaning for 2D.
bool OpenGLTexture::UploadPixels(const void* pixels, int32_t level, int32_t, int32_t w, int32_t h,
                                 int32_t sourceFormat)
{
    if (!CreateStorage(false) || !IsValid() || level < 0 || level > 30 || w <= 0 || h <= 0 || !pixels)
        return false;
    // For an 8 x 2 texture level 3 gives 1 and 0, stored as 1 x 1. At level 4 both are zero, so
    // there is no such level and the upload is refused.
    const int32_t lw = width >> level, lh = height >> level;
    if (lw == 0 && lh == 0)
        return false;
    const int32_t levelWidth = std::max(1, lw), levelHeight = std::max(1, lh);
    const bool block = IsBlockTextureFormat(sourceFormat);
    std::vector<uint8_t> repacked;
    std::unique_ptr<uint8_t[]> converted;
    const uint8_t* data = LevelData(this, pixels, sourceFormat, w, h, levelWidth, levelHeight, &repacked, &converted);
    if (!data)
        return false;
    OpenGLContext3DBackend* b = GLOwner(this);
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    gl.ActiveTexture(GL_TEXTURE0);
    // The alignment follows the texture's format, not the source's, because data is already in the
    // texture's layout. The row length is reset since the rows are tightly packed.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment(format));
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // MarkLevelUploaded takes no arguments, so the level is put into the field before the call.
    // minimumLevel is read after it, further down.
    uploadLevel = level;
    MarkLevelUploaded();
    gl.BindTexture(GL_TEXTURE_2D, baseName);
    if (block)
        gl.CompressedTexImage2D(GL_TEXTURE_2D, level, internalFormat, levelWidth, levelHeight, 0,
                                BlockLevelBytes(format, w, h), data);
    else
        gl.TexImage2D(GL_TEXTURE_2D, level, GLint(internalFormat), levelWidth, levelHeight, 0, glFormat, glType, data);
    if (streamingLevels)
        SetStreamingBase(b, minimumLevel);
    mipsStale = 0;
    return FinishUpload(b);
}

// ---- cube

OpenGLCubeTexture::OpenGLCubeTexture(OpenGLContext3DBackend* backend, int32_t s, int32_t f, bool optimize,
                                     int32_t levels)
    : Context3DCubeTexture(backend, s, f, optimize, levels)
{
    target = GL_TEXTURE_CUBE_MAP;
}

OpenGLCubeTexture::~OpenGLCubeTexture()
{
    ForgetTexture(this);
    size = 0;
}

void OpenGLCubeTexture::Detach()
{
    ForgetTexture(this);
    // The size and its reduction are cleared together, because uploads use the pair to relate
    // requested levels to stored ones.
    size = 0;
    sizeReduction = 0;
    Context3DCubeTexture::Detach();
}

OpenGLContext3DBackend* OpenGLCubeTexture::GLBackend() const { return GLOwner(this); }

bool OpenGLCubeTexture::CreateStorage(bool)
{
    if (baseName)
        return true;
    OpenGLContext3DBackend* b = GLOwner(this);
    if (!b || !CheckSize())
        return false;
    if (!BeginStorage(this, b))
        return false;
    ResetLevelMask();
    staleFaces = 0;
    // Halves a cube the GPU cannot hold and counts the steps: 4096 with a limit of 1024 is stored
    // as 1024 with a sizeReduction of 2. UploadPixels uses the count to shrink or skip levels.
    while (size > b->maxCubeSize && size > 1) {
        size >>= 1;
        ++sizeReduction;
    }
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    const bool block = IsBlockTextureFormat(format);
    std::vector<uint8_t> zeros;
    if (block)
        zeros.assign(size_t(BlockLevelBytes(format, size, size)), 0);
    b->cache.boundTexture[0] = 0;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &baseName);
    currentName = baseName;
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, baseName);
    // Allocates the full chain for all six faces, as a mipmapped cube is incomplete otherwise. A
    // size of 8 makes levels of 8, 4, 2 and 1 per face, 24 images in all.
    for (uint32_t face = 0; face < 6; ++face)
        for (int32_t level = 0, s = size; s >= 1; ++level, s >>= 1)
            AllocateLevel(gl, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, s, s, format, zeros);
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return EndStorage(gl);
}

bool OpenGLCubeTexture::UploadPixels(const void* pixels, int32_t level, int32_t side, int32_t w, int32_t h,
                                     int32_t sourceFormat)
{
    if (!CreateStorage(false) || !IsValid() || level < 0 || level > 30 || side < 0 || side > 5 || w <= 0 ||
        h <= 0 || !pixels)
        return false;
    // Levels are counted from the size asked for, which may be larger than the stored one. The
    // face is square, so one number serves as width and height.
    const int32_t requested = GetSize() >> level;
    if (requested == 0)
        return false;
    const bool block = IsBlockTextureFormat(sourceFormat);
    std::vector<uint8_t> repacked;
    std::unique_ptr<uint8_t[]> converted;
    const uint8_t* data = LevelData(this, pixels, sourceFormat, w, h, requested, requested, &repacked, &converted);
    if (!data)
        return false;
    // Reductions average 8-bit channels: other layouts cannot be stored smaller.
    if (sizeReduction && !block && kTextureFormats[format].baseFormat != 1)
        return false;
    OpenGLContext3DBackend* b = GLOwner(this);
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    const uint32_t faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(side);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_CUBE_MAP, baseName);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment(format));
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    uploadFace = side;
    uploadLevel = level;
    const int32_t stored = size >> level;
    int32_t streamingBase = minimumLevel;
    // Blocks cannot be averaged, so in a reduced cube they move to another level instead: with a
    // reduction of 2, level 2 of a 4096 cube is 1024 wide and becomes GL level 0.
    if (sizeReduction == 0 || block) {
        const int32_t glLevel = level - sizeReduction;
        // Levels 0 and 1 of that example come out negative, being too large to store. They are
        // left out of GL but still marked as uploaded.
        if (glLevel >= 0) {
            if (block) {
                gl.CompressedTexImage2D(faceTarget, glLevel, internalFormat, requested, requested, 0,
                                        BlockLevelBytes(format, requested, requested), data);
                ClampToEdge(gl, GL_TEXTURE_CUBE_MAP);
            } else {
                gl.TexImage2D(faceTarget, glLevel, GLint(internalFormat), requested, requested, 0, glFormat, glType,
                              data);
            }
        }
        MarkLevelUploaded();
    } else if (stored >= 1) {
        // The stored cube is smaller than asked for: the level is reduced to the stored size.
        std::vector<uint8_t> halved(data, data + size_t(requested) * size_t(requested) * 4);
        // Each pass halves once per reduction step: level 1 of a 4096 cube stored as 1024 arrives
        // 2048 wide and leaves 512 wide, which is size >> 1. The level number therefore stays the
        // same.
        int32_t s = requested, t = requested;
        for (int32_t i = 0; i < sizeReduction; ++i)
            halved = HalvePixels32(halved.data(), s, t, &s, &t);
        gl.TexImage2D(faceTarget, level, GLint(internalFormat), s, t, 0, glFormat, glType, halved.data());
        ClampToEdge(gl, GL_TEXTURE_CUBE_MAP);
        MarkLevelUploaded();
    } else {
        // A level below the reduced storage's last: while the face streams and still lacks a
        // smaller level, its reduction stands in for the 1 x 1 level.
        const uint32_t smaller = level + 1 < 32 ? faceMissing[side] >> (level + 1) : 0;
        // The shift leaves the bits of the levels smaller than this one. For level 11 it leaves
        // bit 12 and above; if none is set, or the texture does not stream, the data is not used.
        if (streamingLevels && smaller != 0) {
            MarkLevelUploaded();
            std::vector<uint8_t> texel(data, data + size_t(requested) * size_t(requested) * 4);
            int32_t s = requested, t = requested;
            // At this point the data is just a few texels wide, such as 2 x 2 for level 11 of a
            // 4096 cube, and is averaged down to one texel.
            while (s > 1 || t > 1)
                texel = HalvePixels32(texel.data(), s, t, &s, &t);
            int32_t last = 0;
            // Finds the number of the stored 1 x 1 level: 10 for a size of 1024.
            while ((size >> (last + 1)) >= 1)
                ++last;
            gl.TexImage2D(faceTarget, last, GLint(internalFormat), 1, 1, 0, glFormat, glType, texel.data());
            ClampToEdge(gl, GL_TEXTURE_CUBE_MAP);
            // minimumLevel may lie past the stored chain, 11 against a last level of 10. The base
            // level is held at one that exists.
            streamingBase = std::min(minimumLevel, last);
        }
    }
    if (streamingLevels)
        SetStreamingBase(b, streamingBase);
    staleFaces = 0;
    return FinishUpload(b);
}

// ---- rectangle

OpenGLRectangleTexture::OpenGLRectangleTexture(OpenGLContext3DBackend* backend, int32_t w, int32_t h, int32_t f,
                                               bool optimize)
    : Context3DRectangleTexture(backend, w, h, f, optimize)
{
    target = GL_TEXTURE_2D;
}

OpenGLRectangleTexture::~OpenGLRectangleTexture()
{
    ForgetTexture(this);
    width = height = 0;
}

void OpenGLRectangleTexture::Detach()
{
    ForgetTexture(this);
    width = height = 0;
    Context3DRectangleTexture::Detach();
}

OpenGLContext3DBackend* OpenGLRectangleTexture::GLBackend() const { return GLOwner(this); }

// The size is checked even when storage exists, unlike in the 2D and cube versions. Block formats
// are refused, so no compression is chosen and ResolveFormat gets 0.
bool OpenGLRectangleTexture::CreateStorage(bool)
{
    OpenGLContext3DBackend* b = GLOwner(this);
    if (!b || !CheckSize())
        return false;
    if (baseName)
        return true;
    if (IsBlockTextureFormat(format) || !ResolveFormat(b, format, 0, this))
        return false;
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &baseName);
    if (!baseName)
        return false;
    gl.BindTexture(GL_TEXTURE_2D, baseName);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, glFormat, glType, nullptr);
    // A rectangle has a single level and sides that need not be powers of two. Clamped edges and a
    // filter without mipmaps keep it complete, even on a GL that is limited for such sizes.
    ClampToEdge(gl, GL_TEXTURE_2D);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    currentName = baseName;
    gl.BindTexture(GL_TEXTURE_2D, 0);
    b->cache.boundTexture[0] = 0;
    return EndStorage(gl);
}

// Replaces the whole picture; level and side are ignored. A null pointer is not tested here
// because PrepareLevel answers it with null, but by then the storage has been made.
bool OpenGLRectangleTexture::UploadPixels(const void* pixels, int32_t, int32_t, int32_t w, int32_t h,
                                          int32_t sourceFormat)
{
    if (IsBlockTextureFormat(sourceFormat) || w <= 0 || h <= 0 || !CreateStorage(false) || !IsValid())
        return false;
    std::vector<uint8_t> repacked;
    std::unique_ptr<uint8_t[]> converted;
    const uint8_t* data = PrepareLevel(this, static_cast<const uint8_t*>(pixels), sourceFormat, w, h, width, height,
                                       &repacked, &converted);
    if (!data)
        return false;
    OpenGLContext3DBackend* b = GLOwner(this);
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    const GLFunctions& gl = b->gl();
    gl.ActiveTexture(GL_TEXTURE0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignment(format));
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.BindTexture(GL_TEXTURE_2D, baseName);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, glFormat, glType, data);
    notUploaded = 0;
    return FinishUpload(b);
}

// ---- video textures

OpenGLVideoTexture::OpenGLVideoTexture(OpenGLContext3DBackend* backend) : Context3DVideoTexture(backend)
{
    target = GL_TEXTURE_2D;
}

// The decoder goes first. DropDecoder points currentName back at the texture's own name, which
// ForgetTexture then deletes and clears.
OpenGLVideoTexture::~OpenGLVideoTexture()
{
    DropDecoder(GLOwner(this));
    ForgetTexture(this);
}

void OpenGLVideoTexture::Detach()
{
    // The back end's context is lost or disposed: the decoder's GL objects go while it is there.
    DropDecoder(GLOwner(this));
    ForgetTexture(this);
    // With the stored size at zero, the next picture counts as a change of size and has its wrap
    // modes set again.
    storedWidth_ = storedHeight_ = 0;
    Context3DVideoTexture::Detach();
}

OpenGLContext3DBackend* OpenGLVideoTexture::GLBackend() const { return GLOwner(this); }

// Ends hardware decoding and returns sampling to the texture's own storage. The decoder is moved
// out under the lock but destroyed after it is released, so its destructor does not run while
// another thread waits for the lock.
void OpenGLVideoTexture::DropDecoder(OpenGLContext3DBackend* b)
{
    std::unique_ptr<GLVideoTextureDecoder> going;
    {
        std::lock_guard<std::mutex> hold(decoderLock_);
        going = std::move(decoder_);
        decoderShown_ = false;
        // Sampling goes back to the texture's own storage (none until a picture comes).
        currentName = baseName;
        target = GL_TEXTURE_2D;
        InvalidateSampler();
    }
    if (!going)
        return;
    if (b) {
        GLResourceScope scope(b);
        // The reset is explicit because going is declared outside this block and would otherwise
        // outlive the scope; the decoder's GL objects have to be deleted while the context is
        // current.
        going.reset();
        return;
    }
    going.reset();
}

// Makes a decoder through the back end's factory, if it has one. A decoder without a codec is
// refused. The old one is dropped before the new one is made, so after a false from this point the
// texture has none.
bool OpenGLVideoTexture::CreateHardwareDecoder()
{
    OpenGLContext3DBackend* b = GLOwner(this);
    if (!b || !b->videoTextureDecoders)
        return false;
    // A decoder serves one stream: a new stream gets a new one.
    DropDecoder(b);
    std::unique_ptr<GLVideoTextureDecoder> made = b->videoTextureDecoders();
    if (!made || !made->Codec())
        return false;
    std::lock_guard<std::mutex> hold(decoderLock_);
    decoder_ = std::move(made);
    return true;
}

// The lock covers just the reading of the pointer. The codec still belongs to the decoder, so the
// pointer must not be used after DropDecoder.
KestrelVideo::VideoCodec* OpenGLVideoTexture::GetHardwareDecoder()
{
    std::lock_guard<std::mutex> hold(decoderLock_);
    return decoder_ ? decoder_->Codec() : nullptr;
}

// RenderFrame calls this with decoderLock_ held and decoder_ set. It draws a waiting picture, if
// there is one, and points the sampling state at the decoder's texture; the result is false until
// a first picture has been drawn.
bool OpenGLVideoTexture::RenderDecoderFrame(bool* gpuConverted)
{
    // Before the first picture, and after the stream let go of the last one, the decoder has
    // none to draw: what its texture holds (if anything) stays sampled.
    if (decoder_->HasFrame()) {
        float matrix[9];
        float offset = 0;
        GetColourConversion(matrix, &offset);
        bool changed = false;
        const bool drawn = decoder_->DrawIntoTexture(matrix, &changed, offset);
        // The pass used programs and framebuffers of its own.
        if (gpuConverted)
            *gpuConverted = true;
        // The caller's flag is set before this test, so a failed pass also reports that GL state
        // was touched.
        if (!drawn)
            return false;
        decoderShown_ = true;
    }
    const uint32_t name = decoder_->GetTexture();
    if (!decoderShown_ || !name)
        return false;
    // The decoder may change its texture or use a target other than GL_TEXTURE_2D. Sampler
    // settings belong to a texture, so they have to be applied again after a change.
    if (name != currentName || decoder_->GetTextureTarget() != target) {
        currentName = name;
        target = decoder_->GetTextureTarget();
        InvalidateSampler();
    }
    return true;
}

// Brings the texture up to date with the newest picture. A hardware decoder takes over completely
// when there is one; otherwise the picture is uploaded from memory.
bool OpenGLVideoTexture::RenderFrame(bool* gpuConverted)
{
    OpenGLContext3DBackend* b = GLOwner(this);
    if (!b)
        return false;
    {
        std::lock_guard<std::mutex> hold(decoderLock_);
        if (decoder_)
            return RenderDecoderFrame(gpuConverted);
    }
    if (!baseName)
        RetakeFrame();
    bool ok = true;
    // If no picture is handed over, ok stays true and the result depends on whether an earlier one
    // left a texture behind.
    TakeFrame([&](const uint8_t* pixels, int32_t w, int32_t h) {
        const GLFunctions& gl = b->gl();
        if (!ResolveFormat(b, kVideoFormat, 0, this)) {
            ok = false;
            return;
        }
        gl.ActiveTexture(GL_TEXTURE0);
        if (!baseName) {
            gl.GenTextures(1, &baseName);
            currentName = baseName;
            // Zero differs from the size of a real picture, so a new texture is sure to get its
            // wrap modes below.
            storedWidth_ = storedHeight_ = 0;
        }
        if (!baseName) {
            ok = false;
            return;
        }
        gl.BindTexture(GL_TEXTURE_2D, baseName);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // The image is defined anew for each picture, so a change of size needs no separate
        // allocation.
        gl.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, glFormat, glType, pixels);
        // Wrap modes stay with the texture, so they are set for a new texture or a new size and
        // not for each picture.
        if (w != storedWidth_ || h != storedHeight_) {
            ClampToEdge(gl, GL_TEXTURE_2D);
            InvalidateSampler();
            storedWidth_ = w;
            storedHeight_ = h;
        }
        gl.BindTexture(GL_TEXTURE_2D, 0);
        b->cache.boundTexture[0] = 0;
        ok = gl.GetError() == GL_NO_ERROR;
    });
    return ok && baseName != 0;
}

}  // namespace kestrel_stage3d
