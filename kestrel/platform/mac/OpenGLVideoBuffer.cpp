/*
 * Turns one video frame into GL textures by way of staging rows, which are heap memory or mapped
 * pixel-buffer objects. InitTextures must run before a fill, since it picks the target, the
 * texture sizes and the kind of staging. A fill then goes begin, write rows, EndFill, and EndFill
 * marks the textures as pending; the GL upload itself waits until BindTexture next binds them.
 * With pixel buffers the context bracket stays open from the begin to EndFill, whereas heap
 * staging needs no context while rows are written. BindTexture and SetTextures open no bracket, so
 * their caller must already have the context current.
 */
#include "kestrel/platform/mac/OpenGLVideoBuffer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/platform/mac/GLErrorLog.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/OpenGLShaderProgram.h"

namespace {

const uint16_t kVideoLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

// The staging rows start on this boundary, and YUV texture 0 is this many texels wide at least.
constexpr uint32_t kRowAlignment = 32;

// Doubles from 1 until v is reached: 0 and 1 give 1, 33 gives 64, 64 stays 64. The cap at 1 << 30
// keeps the shift from overflowing and the loop from running on for larger values.
uint32_t PowerOfTwoAtLeast(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < (1u << 30)) p <<= 1;
    return p;
}

// A row, and a copy of its last element where the texture row has room for it, so that
// filtering at the right edge sees no garbage.
void CopyRow(uint8_t* to, const uint8_t* from, int32_t count, bool repeatLast) {
    // Besides skipping empty rows, this keeps from[count - 1] from reading before the row when
    // count is 0.
    if (count <= 0) return;
    std::memcpy(to, from, size_t(count));
    if (repeatLast) to[count] = from[count - 1];
}

}  // namespace

// Makes no GL call. The target set here is provisional: a virtual call in a base constructor would
// not reach OpenGLVideoBuffer2D's override, so InitTextures asks for the real one.
OpenGLVideoBuffer::OpenGLVideoBuffer(OpenGLContextAccess* access, int32_t w, int32_t h)
    : width(w), height(h), target(GL_TEXTURE_RECTANGLE_ARB), pixelType(GL_UNSIGNED_BYTE), context(access) {}

OpenGLVideoBuffer::~OpenGLVideoBuffer() {
    // A fill left open still has buffers mapped and holds the context bracket; ending it first
    // unmaps them and gives the locks back before ReleaseTextures opens a bracket of its own.
    if (bracketOpen_) EndFill();
    ReleaseTextures();
}

uint32_t OpenGLVideoBuffer::GetTextureTarget() const { return context->GetTextureTarget(); }

// The answer depends on rgbMode, so that flag has to be set before InitTextures asks for the
// target; BeginFillRGB keeps to this order.
uint32_t OpenGLVideoBuffer2D::GetTextureTarget() const {
    return rgbMode ? uint32_t(GL_TEXTURE_2D) : OpenGLVideoBuffer::GetTextureTarget();
}

// Takes the context's own lock, then the critical section with a registered hold, then makes the
// context current. On true the caller owes one CloseVideoContextBracket; on false everything taken
// has been given back and there is nothing to close.
bool OpenVideoContextBracket(OpenGLContextAccess* context) {
    if (!context->LockContext()) return false;
    // An abort unwinding the entry releases a hold it registered.
    context->GetContextLock().lock();
    context->GetContextLock().registerHold();
    // The owner is marked with the video buffer's lock code only once the lock is held, so the
    // mark is written under the lock it describes.
    context->GetContextOwner()->lockCode = kLockVideoBuffer;
    context->GetContextOwner()->lockUser = nullptr;
    if (!context->BeginCurrent(true)) {
        context->GetContextLock().unregisterHold();
        context->GetContextLock().unlock();
        context->UnlockContext();
        return false;
    }
    return true;
}

// Undoes the opening in reverse. The context stops being current while the locks are still held,
// and the hold is unregistered before the unlock so that an abort cannot release a lock already
// given up.
void CloseVideoContextBracket(OpenGLContextAccess* context) {
    context->EndCurrent();
    context->GetContextLock().unregisterHold();
    context->GetContextLock().unlock();
    context->UnlockContext();
}

bool OpenGLVideoBuffer::OpenBracket() { return OpenVideoContextBracket(context); }

void OpenGLVideoBuffer::CloseBracket() { CloseVideoContextBracket(context); }

// Chooses the layout, then makes staging and a texture for each plane. On failure it returns false
// but deletes nothing: what was made stays in textures[], within textureCount, for ReleaseTextures
// or the destructor to remove.
bool OpenGLVideoBuffer::InitTextures() {
    if (!OpenBracket()) return false;
    // The presenter knows whether its GL has pixel-buffer objects and textures of any size.
    usePixelBuffers = context->GetContextOwner()->hasPixelBuffers;
    const bool npot = context->GetContextOwner()->hasNonPowerOfTwo;
    target = GetTextureTarget();
    uint32_t w0, h0;
    if (rgbMode) {
        mode = kModeRGB;
        w0 = uint32_t(width);
        h0 = uint32_t(height);
    } else {
        // A mode chosen beforehand, such as kModeThreePlanes, is kept; two-texture YUV is just the
        // default.
        if (mode == kModeNone) mode = kModeYUV;
        // A spare column and row: the fill repeats the last column, and the last row's writes
        // stay inside the staging block.
        w0 = (uint32_t(width) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        // For a 640x480 frame this gives 640x481. A width of 642 becomes 672, but a multiple of 32
        // gains no spare column, which is why the fill tests for room before repeating the last
        // one. The added row also rounds chroma up: height 5 gives h0 = 6 and 3 chroma rows.
        h0 = uint32_t(height) + 1;
    }
    if (target == GL_TEXTURE_2D) {
        if (!npot) {
            w0 = PowerOfTwoAtLeast(w0);
            h0 = PowerOfTwoAtLeast(h0);
        }
        // 2D textures are sampled with coordinates from 0 to 1, rectangle textures with texel
        // positions. The scale turns a texel position into either: texel 320 of a 640-wide 2D
        // texture becomes 0.5, while a rectangle keeps 320.
        texCoordScaleX = 1.0f / float(w0);
        texCoordScaleY = 1.0f / float(h0);
    } else {
        texCoordScaleX = texCoordScaleY = 1.0f;
    }
    auto set = [&](uint32_t i, uint32_t w, uint32_t h, uint32_t bytes, uint32_t internal, uint32_t format) {
        textures[i].width = w;
        textures[i].height = h;
        textures[i].bytesPerTexel = bytes;
        textures[i].internalFormat = internal;
        textures[i].format = format;
    };
    switch (mode) {
        case kModeRGB:
            textureCount = 1;
            set(0, w0, h0, 4, GL_RGBA, GL_BGRA);
            break;
        case kModeYUV:
            // The chroma texture has half the columns but two bytes in each, so both pitches come
            // out equal: for 640x480, texture 0 is 640x481 at 1 byte and texture 1 is 320x240 at 2
            // bytes, both with a pitch of 640.
            textureCount = 2;
            set(0, w0, h0, 1, GL_LUMINANCE8, GL_LUMINANCE);
            set(1, w0 / 2, h0 / 2, 2, GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA);
            break;
        case kModeThreePlanes:
            textureCount = 3;
            set(0, w0, h0, 1, GL_LUMINANCE8, GL_LUMINANCE);
            set(1, w0 / 2, h0 / 2, 1, GL_LUMINANCE8, GL_LUMINANCE);
            set(2, w0 / 2, h0 / 2, 1, GL_LUMINANCE8, GL_LUMINANCE);
            break;
        // No layout is set for these, and textureCount stays as it was; on a new buffer that is 0,
        // so the loop below makes nothing.
        case kModeNone:
        case kModePacked:
            break;
        default:
            CoreProfiler::LogError(kVideoLogCategory, -1, "Unknown YUV mode?!");
            break;
    }
    if (mode == kModeRGB || mode == kModeYUV || mode == kModeThreePlanes) pixelType = GL_UNSIGNED_BYTE;
    CoreProfiler::LogMessage(kVideoLogCategory, 1, "Initializing YUV texture (mode=%d) (%dx%d) for target 0x%x", mode,
                             width, height, unsigned(target));
    bool ok = true;
    for (uint32_t i = 0; i < textureCount && ok; ++i) {
        Texture& t = textures[i];
        t.pitch = t.width * t.bytesPerTexel;
        // The extra 32 bytes pay for moving the start of heap staging up to the boundary, which
        // skips at most 31 bytes.
        const size_t bytes = size_t(t.height) * t.pitch + kRowAlignment;
        if (usePixelBuffers) glGenBuffersARB(1, &t.pixelBufferId);
        if (t.pixelBufferId) {
            CoreProfiler::LogMessage(kVideoLogCategory, 1, "Initializing YUV texture[%d] FBO memory w:%d h:%d size:%d ",
                                     int(i), int(t.width), int(t.height), int(t.pitch * t.height));
            glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, t.pixelBufferId);
            // Null data reserves the storage without filling it; the rows arrive later through the
            // mapping.
            glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, GLsizeiptrARB(bytes), nullptr, GL_STREAM_DRAW_ARB);
            // For a pixel buffer, data is non-null just while it is mapped. EndFill and FillYUV
            // rely on this to tell whether there is anything to unmap or to write to.
            t.data = nullptr;
        } else {
            CoreProfiler::LogMessage(kVideoLogCategory, 1, "Initializing YUV texture[%d] memory w:%d h:%d size:%d ",
                                     int(i), int(t.width), int(t.height), int(t.pitch * t.height));
            t.memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
            if (!t.memory) {
                CoreProfiler::LogError(kVideoLogCategory, -1,
                                       "Failed to allocate YUV memory buffer %d pitch:%d, height:%d", int(i),
                                       int(t.pitch), int(t.height));
                ok = false;
                break;
            }
            // Rounds the address up to a multiple of 32: an allocation ending in hex 10 starts its
            // rows at hex 20. The memory field keeps the original pointer, since that is the one
            // free() must get.
            t.data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(t.memory) + kRowAlignment - 1) &
                                                ~uintptr_t(kRowAlignment - 1));
        }
        glGenTextures(1, &t.textureId);
        if (!t.textureId) {
            CoreProfiler::LogError(kVideoLogCategory, -1, "Failed to generate texture %d id", int(i));
            ok = false;
            break;
        }
        CoreProfiler::LogMessage(kVideoLogCategory, 1, "Creating texture[%d] (%dx%d) if=%x, f=%x, type=%x", int(i),
                                 int(t.width), int(t.height), unsigned(t.internalFormat), unsigned(t.format),
                                 unsigned(pixelType));
        glBindTexture(target, t.textureId);
        glEnable(target);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // GL counts the row length in texels, not bytes, hence the division.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(t.pitch / t.bytesPerTexel));
        // With a pixel buffer bound, the null pointer means offset 0 in that buffer; with none
        // bound, it means storage without initial contents.
        glTexImage2D(target, 0, GLint(t.internalFormat), GLsizei(t.width), GLsizei(t.height), 0, t.format, pixelType,
                     nullptr);
        glBindTexture(target, 0);
        if (ReportGLError()) ok = false;
    }
    // While a buffer stays bound here, GL reads upload pointers as offsets into it, so any later
    // upload from plain memory would go wrong. The row length is reset for the same reason: it is
    // context state shared with other uploads.
    if (usePixelBuffers) glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(target, 0);
    glDisable(target);
    CloseBracket();
    return ok;
}

// May be called repeatedly: freed pointers and deleted names are zeroed, so a second pass finds
// nothing left to do. When the context cannot be made current, GL names are kept, and with them
// the pitch.
void OpenGLVideoBuffer::ReleaseTextures() {
    // A buffer without GL objects needs no context: one whose presenter went (its objects
    // went with it) frees its staging memory alone, never reaching for that presenter.
    bool holdsGLObjects = false;
    for (uint32_t i = 0; i < textureCount; ++i)
        holdsGLObjects = holdsGLObjects || textures[i].textureId || textures[i].pixelBufferId;
    const bool current = holdsGLObjects && OpenBracket();
    for (uint32_t i = 0; i < textureCount; ++i) {
        Texture& t = textures[i];
        // Staging memory is ours whatever the context does; GL names wait for a context that
        // can be made current (a later release deletes them).
        std::free(t.memory);
        t.memory = nullptr;
        // Heap staging has just been freed and data pointed into it. A pixel buffer's data is a
        // mapping, which lasts until the buffer itself is deleted below.
        if (!t.pixelBufferId) t.data = nullptr;
        t.uploadPending = false;
        if (holdsGLObjects && !current) continue;
        if (t.textureId) glDeleteTextures(1, &t.textureId);
        if (t.pixelBufferId) glDeleteBuffersARB(1, &t.pixelBufferId);
        t.textureId = t.pixelBufferId = t.pitch = 0;
        t.data = nullptr;
    }
    empty = true;
    // Without the bracket there was no GL work to check and there is nothing to close.
    if (!current) return;
    ReportGLError();
    CloseBracket();
}

// Readies the staging rows for writing. With heap staging they are writable at any time, so this
// just stores the converter. With pixel buffers it maps each one and, on true, leaves the context
// locked and current until EndFill, so a fill should be short and must be ended on every path.
bool OpenGLVideoBuffer::BeginFill(codecs::ColorConverter_t* converter) {
    converter_ = converter;
    if (!usePixelBuffers) return true;
    if (!OpenBracket()) return false;
    bracketOpen_ = true;
    bool mapped = true;
    for (uint32_t i = 0; i < textureCount && mapped; ++i) {
        Texture& t = textures[i];
        if (!t.pixelBufferId) continue;
        glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, t.pixelBufferId);
        t.data = static_cast<uint8_t*>(glMapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_WRITE_ONLY_ARB));
        mapped = t.data != nullptr;
    }
    if (!mapped) {
        // Some buffers may already be mapped. EndFill unmaps those with a data pointer and closes
        // the bracket, so the caller has nothing to undo after false.
        EndFill();
        return false;
    }
    return true;
}

bool OpenGLVideoBuffer::BeginFillRGB() {
    // The first RGB fill rebuilds the buffer: the YUV textures have the wrong size and format for
    // 4-byte texels. Release comes first, while textureCount still covers the old textures;
    // InitTextures then sets it to 1. Later RGB fills skip this.
    if (!rgbMode) {
        ReleaseTextures();
        rgbMode = true;
        if (!InitTextures()) return false;
    }
    if (!usePixelBuffers) return true;
    if (!OpenBracket()) return false;
    bracketOpen_ = true;
    Texture& t = textures[0];
    if (t.pixelBufferId) {
        glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, t.pixelBufferId);
        t.data = static_cast<uint8_t*>(glMapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_WRITE_ONLY_ARB));
        if (!t.data) {
            EndFill();
            return false;
        }
    }
    return true;
}

// Ends either kind of fill. Pixel buffers must be unmapped before GL may read from them, so that
// happens here, and only those that were mapped are marked for upload. The converter is dropped
// too and has to be given again for the next fill.
void OpenGLVideoBuffer::EndFill() {
    if (usePixelBuffers) {
        for (uint32_t i = 0; i < textureCount; ++i) {
            Texture& t = textures[i];
            if (!t.pixelBufferId || !t.data) continue;
            glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, t.pixelBufferId);
            glUnmapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB);
            t.data = nullptr;
            t.uploadPending = true;
        }
        if (bracketOpen_) {
            // Unbound while the context is still current, so that other code using the context
            // does not inherit the buffer.
            glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
            bracketOpen_ = false;
            CloseBracket();
        }
    } else {
        for (uint32_t i = 0; i < textureCount; ++i) textures[i].uploadPending = true;
    }
    converter_ = nullptr;
    empty = false;
}

// Writes a slice of the frame into staging, so a picture may arrive in several calls within one
// fill. The plane pointers are those of the whole picture, not of the slice: firstRow is added
// here.
bool OpenGLVideoBuffer::FillYUV(const uint8_t* const planes[4], int32_t firstRow, int32_t rowCount, int32_t yStride,
                                int32_t uvStride, int32_t alphaStride) {
    if (firstRow < 0) return false;
    // Clips the slice to the frame: with height 480, rows from 470 with a count of 16 become 10
    // rows. A slice wholly below the frame writes nothing and still counts as success.
    if (firstRow + rowCount > height) rowCount = height - firstRow;
    if (rowCount <= 0) return true;
    if (!textures[0].textureId) return false;
    // Rows go only where the staging data is writable now.
    for (uint32_t i = 0; i < textureCount; ++i)
        if (!textures[i].data) return false;
    const Texture& t0 = textures[0];
    switch (mode) {
        case kModeNone:
        case kModePacked:
            break;
        case kModeRGB: {
            // RGB texels are made by the converter given to BeginFill or SetConverter since the
            // last fill ended; without one there is no way to convert the planes.
            if (!converter_) return false;
            codecs::ConvertTarget out{codecs::ConvertTarget::kPixels32,     width, uint32_t(rowCount), 0, t0.pitch,
                                      t0.data + size_t(firstRow) * t0.pitch};
            // The alpha plane, when there is one, becomes the texels' alpha.
            uint8_t* const alpha = planes[3] ? const_cast<uint8_t*>(planes[3]) + ptrdiff_t(alphaStride) * firstRow
                                             : nullptr;
            // In 4:2:0 one chroma row serves two luma rows, so the chroma planes advance by half
            // of firstRow: a slice from row 16 starts at chroma row 8.
            const codecs::PlaneSet rows{const_cast<uint8_t*>(planes[0]) + ptrdiff_t(yStride) * firstRow,
                                        const_cast<uint8_t*>(planes[1]) + ptrdiff_t(uvStride) * (firstRow / 2),
                                        const_cast<uint8_t*>(planes[2]) + ptrdiff_t(uvStride) * (firstRow / 2), alpha};
            codecs::DecodedPicture picture{};
            picture.converter = converter_;
            codecs::RenderDecodedPicture(&picture, width, rowCount, rows, yStride, uvStride, alphaStride, &out);
            break;
        }
        case kModeYUV:
        case kModeThreePlanes: {
            for (int32_t r = firstRow; r < firstRow + rowCount; ++r)
                CopyRow(t0.data + size_t(r) * t0.pitch, planes[0] + ptrdiff_t(yStride) * r, width,
                        width < int32_t(t0.width));
            // A slice of a single row updates luminance alone and leaves the chroma rows as they
            // were.
            if (rowCount < 2) break;
            // The chroma columns of every luma column: an odd width's last column has its own.
            const int32_t chromaWidth = std::min((width + 1) / 2, int32_t(textures[1].width));
            // The chroma rows of the luma rows written; a last odd luma row takes the row before.
            const int32_t chromaRows = (firstRow + rowCount + 1) / 2 - firstRow / 2;
            // Luma rows 2 to 4 (firstRow 2, rowCount 3) give (2 + 3 + 1) / 2 - 1 = 2 chroma rows,
            // numbers 1 and 2. The second bound keeps the writes inside the chroma texture.
            for (int32_t c = firstRow / 2; c < firstRow / 2 + chromaRows && c < int32_t(textures[1].height); ++c) {
                const uint8_t* u = planes[1] + ptrdiff_t(uvStride) * c;
                const uint8_t* v = planes[2] + ptrdiff_t(uvStride) * c;
                if (mode == kModeYUV) {
                    uint8_t* out = textures[1].data + size_t(c) * textures[1].pitch;
                    for (int32_t x = 0; x < chromaWidth; ++x) {
                        // U lands in the luminance byte and V in the alpha byte of each texel,
                        // which is the order a conversion program has to read them in.
                        out[2 * x] = u[x];
                        out[2 * x + 1] = v[x];
                    }
                    // Repeats the last U, V pair as CopyRow does for single bytes. At width 33
                    // there are 17 chroma columns in a 32-texel row, so texel 17 gets a copy of
                    // texel 16.
                    if (chromaWidth > 0 && chromaWidth < int32_t(textures[1].width)) {
                        out[2 * chromaWidth] = u[chromaWidth - 1];
                        out[2 * chromaWidth + 1] = v[chromaWidth - 1];
                    }
                } else {
                    const bool repeat = chromaWidth < int32_t(textures[1].width);
                    CopyRow(textures[1].data + size_t(c) * textures[1].pitch, u, chromaWidth, repeat);
                    CopyRow(textures[2].data + size_t(c) * textures[2].pitch, v, chromaWidth, repeat);
                }
            }
            break;
        }
        default:
            CoreProfiler::LogError(kVideoLogCategory, -1, "Unknown YUV mode?!");
            break;
    }
    empty = false;
    return true;
}

// Writes the whole frame into texture 0's staging; it must run between BeginFillRGB and EndFill,
// since a pixel buffer has no data pointer outside them.
bool OpenGLVideoBuffer::FillRGB(const uint8_t* rows, int32_t stride, bool packed24) {
    const Texture& t0 = textures[0];
    if (height <= 0) return true;
    // Only a buffer switched to RGB has rows of 4-byte texels to take them.
    if (!t0.data || !rows || t0.bytesPerTexel != 4 || uint32_t(width) > t0.width || uint32_t(height) > t0.height)
        return false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = rows + ptrdiff_t(stride) * y;
        uint8_t* to = t0.data + size_t(y) * t0.pitch;
        if (packed24) {
            for (int32_t x = 0; x < width; ++x) {
                // Three source bytes spread to four: pixel 2 is read from bytes 6 to 8 and written
                // to bytes 8 to 11, the last of them opaque alpha.
                to[4 * x] = from[3 * x];
                to[4 * x + 1] = from[3 * x + 1];
                to[4 * x + 2] = from[3 * x + 2];
                to[4 * x + 3] = 255;
            }
        } else {
            std::memcpy(to, from, size_t(width) * 4);
        }
    }
    return true;
}

bool OpenGLVideoBuffer::UploadRows(const uint8_t* firstRow, int32_t stride, PixelKind kind) {
    // The arguments are tested before BeginFillRGB, so a call with no rows or an unsupported pixel
    // kind does not turn a YUV buffer into an RGB one.
    if (!firstRow || (kind != kPixelsBGR24 && kind != kPixelsBGRA32) || !BeginFillRGB()) return false;
    const bool ok = FillRGB(firstRow, stride, kind == kPixelsBGR24);
    // Runs even when FillRGB refused the rows, because the mapping and the context bracket are
    // open by now.
    EndFill();
    return ok;
}

bool OpenGLVideoBuffer::UploadYUV(const uint8_t* const planes[3], int32_t lumaStride, int32_t chromaStride,
                                  int32_t colourIndex, bool fullRange) {
    // The null converter is fine here: RGB buffers are turned away first, and the YUV modes copy
    // planes without converting.
    if (!planes || !planes[0] || !planes[1] || !planes[2] || rgbMode || !BeginFill(nullptr)) return false;
    const uint8_t* const all[4] = {planes[0], planes[1], planes[2], nullptr};
    const bool ok = FillYUV(all, 0, height, lumaStride, chromaStride, 0);
    EndFill();
    if (!ok) return false;
    int32_t index = -1;
    bool full = false;
    // The plane is told of a colour only when it has none or a different one, so a stream of like
    // frames does not set it again for each picture.
    if (plane && (!plane->GetColour(&index, &full) || index != colourIndex || full != fullRange))
        plane->SetColour(colourIndex, fullRange);
    return true;
}

// The frame must have exactly this buffer's size; a mismatch returns false before the frame is
// locked or anything is written.
bool OpenGLVideoBuffer::FillFromFrame(KestrelVideo::YUVFrameBuffer* frame) {
    if (!frame || frame->format == KestrelVideo::YUVFrameBuffer::kNone || int32_t(frame->width) != width ||
        int32_t(frame->height) != height)
        return false;
    // The frame stays locked while its planes are read, and its lock is taken before the
    // context's. Code that needs both should keep that order, or two threads could each wait for
    // the other.
    const KestrelVideo::YUVFrameBuffer::Planes& p = frame->Lock();
    const uint8_t* planes[4] = {p.Y, p.U, p.V, p.A};
    bool ok = BeginFill(frame->GetConverter());
    if (ok) {
        // FillYUV takes one stride for both chroma planes, so V is stepped by strideU and has to
        // be laid out like U.
        ok = FillYUV(planes, 0, height, p.strideY, p.strideU, p.strideA);
        EndFill();
    }
    frame->Unlock();
    if (!ok) return false;
    // The colour description travels with the frame.
    const int32_t space = int32_t(frame->colourMatrix);
    const bool full = frame->fullRange != 0;
    // The matrix is recomputed only when the description changes. The initial colourSpace of -1
    // makes the first frame with another value count as a change.
    if (space != colourSpace || full != fullRange) {
        colourSpace = space;
        fullRange = full;
        ComputeYUVToRGBMatrix(uint32_t(space), full, colourMatrix);
        // Limited-range video puts black at luma code 16 and full range at 0; this is the offset
        // that goes with the matrix.
        lumaOffset = full ? 0.0f : 16.0f;
    }
    if (plane) {
        int32_t index = -1;
        bool planeFull = false;
        plane->GetColour(&index, &planeFull);
        if (index != space || planeFull != full) plane->SetColour(space, full);
    }
    return true;
}

int32_t OpenGLVideoBuffer::SetConverter(codecs::ColorConverter_t* converter) {
    converter_ = converter;
    return 0;
}

bool OpenGLVideoBuffer::SetValuePair(int32_t first, int32_t second) {
    firstValue_ = first;
    secondValue_ = second;
    return true;
}

// Puts texture j on unit j and points the program's sampler j at that unit. Without a usable
// program the textures are still bound and uploaded.
void OpenGLVideoBuffer::SetTextures(OpenGLShaderProgram* program) {
    CoreProfiler::LogMessage(kVideoLogCategory, 2, "Setting textures video texture %p", static_cast<void*>(this));
    ReportGLError();
    if (textureCount == 0) return;
    const bool samplers = program && program->Prepare();
    for (uint32_t j = 0; j < textureCount; ++j) {
        if (samplers) {
            // A location of -1 means the program has no such sampler in use; its texture is bound
            // all the same.
            const int32_t at = program->SamplerLocation(int(j));
            if (at != -1) glUniform1iARB(at, GLint(j));
        }
        BindTexture(int32_t(j), int32_t(j));
    }
}

// An index out of range binds and uploads nothing and just answers texture 0's name. Otherwise the
// unit is left active and the texture bound and enabled on it, for the draw that follows.
uint32_t OpenGLVideoBuffer::BindTexture(int32_t unit, int32_t index) {
    CoreProfiler::LogMessage(kVideoLogCategory, 2, "Getting textures video texture %p", static_cast<void*>(this));
    if (index < 0 || uint32_t(index) >= textureCount) return textures[0].textureId;
    Texture& t = textures[index];
    glActiveTextureARB(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(target, t.textureId);
    glEnable(target);
    if (t.uploadPending) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(t.pitch / t.bytesPerTexel));
        // Rows are packed with no padding beyond the pitch, so GL must not round their starts. The
        // default of 4 is put back after the upload for other users of the context.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        CoreProfiler::LogMessage(kVideoLogCategory, 2, "Uploading video frame %p texture %d (%d bytes)",
                                 static_cast<void*>(this), int(index), int(t.bytesPerTexel * t.width * t.height));
        if (t.pixelBufferId) glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, t.pixelBufferId);
        // The whole texture is sent, padding included, whichever rows were written. With a pixel
        // buffer bound, null means offset 0 in it; otherwise the rows come from aligned heap
        // staging.
        glTexSubImage2D(target, 0, 0, 0, GLsizei(t.width), GLsizei(t.height), t.format, pixelType,
                        t.pixelBufferId ? nullptr : t.data);
        if (t.pixelBufferId) glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (ReportGLError()) {
            CoreProfiler::LogError(kVideoLogCategory, -1, "GL ERROR sub image %i,%i - %i,%i", 0, 0, int(t.width),
                                   int(t.height));
            CoreProfiler::LogError(kVideoLogCategory, -1, "tex: %ix%i (%i), %p %i", int(t.width), int(t.height),
                                   int(t.textureId), static_cast<void*>(t.memory), int(t.pitch));
            // uploadPending stays set on this path, so the next bind tries the upload again.
            return 0;
        }
        t.uploadPending = false;
    }
    return textures[0].textureId;
}
