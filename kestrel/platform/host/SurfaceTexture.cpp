/*
 * Unpacks a 4:2:2 picture into three-byte texels on the CPU and uploads them to the bound texture,
 * holding the picture's lock only while its rows are read.
 */
#include "kestrel/platform/host/SurfaceTexture.h"

#include <epoxy/gl.h>

#include <vector>

#include "kestrel/media/video/VDAFramework.h"

void* SurfaceOfImage(KestrelVideo::VDAImage* image) { return image ? image->Surface() : nullptr; }

int32_t TexImageSurface2D(uint32_t target, int32_t width, int32_t height, void* surface)
{
    auto* image = static_cast<KestrelVideo::VDAImage*>(surface);
    if (!image || width <= 0 || height <= 0 || image->PixelFormat() != KestrelVideo::kPixelFormatPacked422 ||
        image->Width() < width || image->Height() < height)
        return -1;
    if (!image->LockBaseAddress(true)) return -1;
    const uint8_t* base = image->BaseAddress();
    const int32_t stride = image->BytesPerRow();
    // Each row's pairs take 4 bytes; a row must hold all of them.
    const int32_t pairs = (width + 1) / 2;
    if (!base || stride < 4 * pairs) {
        image->UnlockBaseAddress(true);
        return -1;
    }
    std::vector<uint8_t> texels(size_t(width) * size_t(height) * 3);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = base + ptrdiff_t(y) * stride;
        uint8_t* out = texels.data() + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; ++x) {
            // Pixel 3 uses the pair at byte 4 and its second Y, pair[3].
            const uint8_t* pair = in + 4 * (x / 2);
            out[3 * x] = pair[2];                  // Cr
            out[3 * x + 1] = pair[1 + 2 * (x & 1)];  // Y0 or Y1
            out[3 * x + 2] = pair[0];              // Cb
        }
    }
    image->UnlockBaseAddress(true);
    // Older errors are drained so that the result below tells of this upload.
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are packed without padding: width 5 gives 15 bytes, which an alignment of 4 would step
    // over as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GLenum(target), 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return int32_t(glGetError());
}
