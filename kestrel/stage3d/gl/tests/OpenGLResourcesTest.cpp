/*
 * Exercises texture, cube, rectangle, vertex and index resources on a GL context and checks what
 * GL really holds afterwards. A test sets any driver strings or OS version first, because Start()
 * builds the back end from them, then creates a resource through the back end and uploads to it.
 * Results are read back inside host->WithContext, which makes the context current, or taken from
 * the calls that gl recorded. Uploads report failure through their return value, so refused input
 * is tested by that bool. Resources are handed back with Release(), and the last test lets them
 * outlive their back end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GLBackendFixture.h"
#include "kestrel/stage3d/gl/OpenGLBuffers.h"
#include "kestrel/stage3d/gl/OpenGLTextures.h"

namespace gltest {
namespace {

// BGRA words of one texture level as GL holds them.
std::vector<uint32_t> ReadLevel(GLBackendTestContext* host, GLenum target, uint32_t name, GLenum face, int32_t level,
                                int32_t w, int32_t h)
{
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    host->WithContext([&] {
        glBindTexture(target, name);
        // Four-byte texels make each row a multiple of four bytes, so GL adds no row padding and
        // the tightly sized vector is filled exactly, even for odd widths.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // GL_BGRA bytes read as little-endian words give 0xAARRGGBB, the same form as the colours
        // the tests upload.
        glGetTexImage(face, level, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(target, 0);
    });
    return out;
}

std::vector<uint32_t> Solid(int32_t w, int32_t h, uint32_t colour)
{
    return std::vector<uint32_t>(size_t(w) * size_t(h), colour);
}

TEST_F(GLBackendTest, TextureLevelsUploadAndReadBack)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 4, 1, false, 0));
    const uint32_t colours[] = {0xFF102030, 0x80405060, 0xFF708090, 0x11223344};
    // An 8x4 texture has four levels: 8x4, 4x2, 2x1 and 1x1. At level 3 the height shifts to 0, so
    // max() holds it at 1.
    for (int32_t level = 0; level < 4; ++level) {
        const int32_t w = std::max(1, 8 >> level), h = std::max(1, 4 >> level);
        const std::vector<uint32_t> px = Solid(w, h, colours[level]);
        ASSERT_TRUE(t->UploadPixels(px.data(), level, 0, w, h, 1)) << level;
    }
    EXPECT_TRUE(t->IsValid());
    // Levels are uploaded one by one, and this reaches zero only when none of the four is still
    // outstanding.
    EXPECT_EQ(t->missingLevels, 0u);
    for (int32_t level = 0; level < 4; ++level) {
        const int32_t w = std::max(1, 8 >> level), h = std::max(1, 4 >> level);
        EXPECT_EQ(ReadLevel(host.get(), GL_TEXTURE_2D, t->baseName, GL_TEXTURE_2D, level, w, h),
                  Solid(w, h, colours[level]))
            << level;
    }
    // Beyond the last level there is nothing to upload to.
    const uint32_t one = 0;
    EXPECT_FALSE(t->UploadPixels(&one, 4, 0, 1, 1, 1));
    t->Release();
}

TEST_F(GLBackendTest, ASmallerImageIsPaddedWithZeros)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(128, 64, 1, false, 0));
    const std::vector<uint32_t> px = Solid(100, 60, 0xFFAABBCC);
    ASSERT_TRUE(t->UploadPixels(px.data(), 0, 0, 100, 60, 1));
    const std::vector<uint32_t> got = ReadLevel(host.get(), GL_TEXTURE_2D, t->baseName, GL_TEXTURE_2D, 0, 128, 64);
    // The 100x60 image sits in the corner of the 128x64 level. Its last texel is row 59, column
    // 99; index 100 is the first texel to its right and 60 * 128 = 7680 the first one below it,
    // and both must be zero rather than leftover memory.
    EXPECT_EQ(got[0], 0xFFAABBCCu);
    EXPECT_EQ(got[size_t(59) * 128 + 99], 0xFFAABBCCu);
    EXPECT_EQ(got[100], 0u);
    EXPECT_EQ(got[size_t(60) * 128], 0u);
    t->Release();
}

// One row of the table: the texture format to create, the BGRA word uploaded to it, the word that
// GL gives back at eight bits a channel, and the unpack alignment the upload must set.
struct FormatCase {
    int32_t format;
    uint32_t source;
    uint32_t expected;
    GLint alignment;
};

class TextureFormats : public GLBackendTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TextureFormats, BitmapPixelsReachEveryUncompressedFormat)
{
    const FormatCase& c = GetParam();
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(4, 4, c.format, false, 0));
    const std::vector<uint32_t> px = Solid(4, 4, c.source);
    // Forgets the pixel-store calls made before the upload, so that entry 0 below is the first one
    // the upload itself makes.
    gl.pixelStores.clear();
    ASSERT_TRUE(t->UploadPixels(px.data(), 0, 0, 4, 4, 1));
    EXPECT_EQ(ReadLevel(host.get(), GL_TEXTURE_2D, t->baseName, GL_TEXTURE_2D, 0, 4, 4)[5], c.expected);
    ASSERT_FALSE(gl.pixelStores.empty());
    // The pixels alone cannot prove this: a row of four 16-bit texels is 8 bytes, which is laid
    // out the same under alignment 2 and 4.
    EXPECT_EQ(gl.pixelStores[0], std::make_pair(GLenum(GL_UNPACK_ALIGNMENT), c.alignment));
    t->Release();
}

// The sources are chosen to survive the conversion or to change predictably. For 4444, 0xF0F000F0
// keeps the top nibbles F, F, 0, F, which widen to 0xFFFF00FF. Pure red is exact in 565, black is
// the same in linear and sRGB, and 0x00FFFFFF shows that colour is not multiplied by a zero alpha.
INSTANTIATE_TEST_SUITE_P(Table, TextureFormats,
                         ::testing::Values(FormatCase{1, 0x80FF0000, 0x80FF0000, 4},    // bgra
                                           FormatCase{2, 0xFF00FF00, 0xFF00FF00, 4},    // rgbaHalfFloat
                                           FormatCase{4, 0x00FFFFFF, 0x00FFFFFF, 4},    // rgbaFloat
                                           FormatCase{9, 0xFFFF0000, 0xFFFF0000, 2},    // bgrPacked565
                                           FormatCase{10, 0xF0F000F0, 0xFFFF00FF, 2},   // bgraPacked4444
                                           FormatCase{11, 0xFF000000, 0xFF000000, 4})); // bgraSRGB

TEST_F(GLBackendTest, CubeFacesAndLevelsUploadAndReadBack)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLCubeTexture*>(backend->CreateCubeTexture(4, 1, false, 0));
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t level = 0; level < 3; ++level) {
            const int32_t s = 4 >> level;
            // Each image gets its own colour, with the face in red and the level in blue, so a
            // swapped face or level shows up: face 3, level 2 is 0xFF030002.
            const std::vector<uint32_t> px = Solid(s, s, 0xFF000000u | uint32_t(face) << 16 | uint32_t(level));
            ASSERT_TRUE(t->UploadPixels(px.data(), level, face, s, s, 1));
        }
    // Ready only after all 18 images, six faces of 4x4, 2x2 and 1x1, have been uploaded.
    EXPECT_TRUE(t->IsReady(false));
    for (int32_t face = 0; face < 6; ++face)
        for (int32_t level = 0; level < 3; ++level) {
            const int32_t s = 4 >> level;
            // Face numbers are offsets from POSITIVE_X, so they follow GL's order +X, -X, +Y, -Y,
            // +Z, -Z.
            EXPECT_EQ(ReadLevel(host.get(), GL_TEXTURE_CUBE_MAP, t->baseName,
                                GL_TEXTURE_CUBE_MAP_POSITIVE_X + uint32_t(face), level, s, s),
                      Solid(s, s, 0xFF000000u | uint32_t(face) << 16 | uint32_t(level)));
        }
    // Faces run from 0 to 5, so 6 is the first one out of range.
    EXPECT_FALSE(t->UploadPixels(Solid(4, 4, 0).data(), 0, 6, 4, 4, 1));
    t->Release();
}

TEST_F(GLBackendTest, ACubeLargerThanTheGPUAllowsIsStoredHalved)
{
    // Renderer and OS version together lead to the 512 limit, and both must be in place before
    // Start() works it out.
    gl.strings[GL_RENDERER] = "Intel HD Graphics 3000";
    SetOSVersion(10, 6, 8);
    ASSERT_TRUE(Start());
    ASSERT_EQ(backend->maxCubeSize, 512);
    auto* t = static_cast<OpenGLCubeTexture*>(backend->CreateCubeTexture(1024, 1, false, 0));
    std::vector<uint32_t> px(size_t(1024) * 1024);
    // The width is even, so the parity of i is the parity of the column in every row. Each 2x2
    // block then averages to (0xFE + 0 + 0xFE + 0) / 4 = 0x7F.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (i & 1) ? 0xFF000000 : 0xFF0000FE;  // columns that average to 0x7F blue
    ASSERT_TRUE(t->UploadPixels(px.data(), 0, 2, 1024, 1024, 1));
    // GetSize() keeps reporting the size that was asked for, while the size field holds what is
    // stored. Code that sizes GL storage needs the second.
    EXPECT_EQ(t->GetSize(), 1024);
    EXPECT_EQ(t->size, 512);
    const std::vector<uint32_t> got =
        ReadLevel(host.get(), GL_TEXTURE_CUBE_MAP, t->baseName, GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, 512, 512);
    EXPECT_EQ(got[0], 0xFF00007Fu);
    // The last requested level has no place in the halved storage: accepted, nothing sent.
    const uint32_t texel = 0xFFFFFFFF;
    // A 1024 cube has levels 0 to 10, but 512 storage ends at level 9.
    EXPECT_TRUE(t->UploadPixels(&texel, 10, 2, 1, 1, 1));
    t->Release();
    // A layout the reduction cannot average is refused rather than read past its end.
    auto* packed = static_cast<OpenGLCubeTexture*>(backend->CreateCubeTexture(1024, 9, false, 0));
    // Two bytes a texel make this 2 MiB, half of what a reduction reading four-byte texels would
    // walk through.
    std::vector<uint16_t> pixels565(size_t(1024) * 1024, 0xF800);
    EXPECT_FALSE(packed->UploadPixels(pixels565.data(), 0, 0, 1024, 1024, 9));
    packed->Release();
}

TEST_F(GLBackendTest, CompressedTexturesNeedTheGPUsCompression)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(backend->GetCompressionSupport() & 1) << "Mesa without S3TC";
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 8, 6, false, 0));
    ASSERT_TRUE(t->CreateStorage(false));
    EXPECT_EQ(t->internalFormat, uint32_t(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
    // An 8x8 image is four 4x4 blocks, and DXT1 takes 8 bytes for each.
    std::vector<uint8_t> blocks(4 * 8, 0xFF);
    EXPECT_TRUE(t->UploadPixels(blocks.data(), 0, 0, 8, 8, 6));
    t->Release();

    // The extensions are hidden before Start() runs again, so the new back end finds no S3TC and
    // the same format gets no storage.
    host->hiddenExtensions = {"GL_EXT_texture_compression_s3tc", "GL_EXT_texture_compression_dxt1",
                              "GL_EXT_texture_compression_dxt5"};
    ASSERT_TRUE(Start());
    auto* plain = static_cast<OpenGLTexture*>(backend->CreateTexture(8, 8, 6, false, 0));
    EXPECT_FALSE(plain->CreateStorage(false));
    // The core falls back to "bgra" by dropping the native compression.
    plain->SetNativeCompression(0);
    EXPECT_EQ(plain->format, 1);
    EXPECT_TRUE(plain->CreateStorage(false));
    plain->Release();
}

TEST_F(GLBackendTest, RectangleTexturesTakeOneLevelOfAnySize)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLRectangleTexture*>(backend->CreateRectangleTexture(5, 3, 1, false));
    const std::vector<uint32_t> px = Solid(5, 3, 0xFF123456);
    ASSERT_TRUE(t->UploadPixels(px.data(), 0, 0, 5, 3, 1));
    // The rectangle texture lives on the ordinary GL_TEXTURE_2D target, and its 5x3 size is kept
    // without rounding up to powers of two.
    EXPECT_EQ(ReadLevel(host.get(), GL_TEXTURE_2D, t->baseName, GL_TEXTURE_2D, 0, 5, 3), px);
    EXPECT_FALSE(t->UploadPixels(px.data(), 0, 0, 0, 3, 1));
    t->Release();
    // 4x4 is a whole compression block, so it is the format and not the size that is refused here.
    auto* compressed = backend->CreateRectangleTexture(4, 4, 6, false);
    EXPECT_FALSE(compressed->CreateStorage(false));
    compressed->Release();
}

TEST_F(GLBackendTest, ResourceWorkWithoutTheContextChangesNothing)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(4, 4, 1, false, 0));
    // The lock is refused only after the texture exists, which leaves the upload as the one step
    // that cannot enter the context.
    host->refuseLock = true;
    const std::vector<uint32_t> px = Solid(4, 4, 1);
    gl.Reset();
    EXPECT_FALSE(t->UploadPixels(px.data(), 0, 0, 4, 4, 1));
    EXPECT_EQ(gl.StateCalls(), 0);
    EXPECT_FALSE(t->IsValid());
    // Allowed again before Release(), so that clean-up runs with a context it can enter.
    host->refuseLock = false;
    t->Release();
}

// ---- buffers

std::vector<float> ReadBuffer(GLBackendTestContext* host, GLenum target, uint32_t name, size_t floats)
{
    std::vector<float> out(floats);
    host->WithContext([&] {
        glBindBuffer(target, name);
        // The count is in floats, while GL wants bytes.
        glGetBufferSubData(target, 0, GLsizeiptr(floats * 4), out.data());
        glBindBuffer(target, 0);
    });
    return out;
}

TEST_F(GLBackendTest, VertexUploadsLandAtTheirOffsetAndBadRangesAreRefused)
{
    ASSERT_TRUE(Start());
    // Four vertices of two floats each: 8 bytes a vertex, 32 bytes in all.
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(4, 2, 0));
    ASSERT_TRUE(vb->IsValid());
    ASSERT_TRUE(vb->usesBufferObject);
    const double all[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(vb->UploadFromDoubles(all, 0, 4));
    const float two[] = {10, 20, 30, 40};
    // Stride 8, first vertex 2, two vertices: the data lands at byte 16 and replaces floats 4 to
    // 7, leaving the first four alone.
    EXPECT_TRUE(vb->UploadFromBytes(reinterpret_cast<const uint8_t*>(two), 8, 2, 2));
    EXPECT_EQ(ReadBuffer(host.get(), GL_ARRAY_BUFFER, vb->bufferName, 8),
              (std::vector<float>{1, 2, 3, 4, 10, 20, 30, 40}));
    // Vertex 3 plus a count of 2 ends at 5, past the four vertices; the next call fails likewise
    // with 1 + 4.
    EXPECT_FALSE(vb->UploadFromBytes(reinterpret_cast<const uint8_t*>(two), 8, 3, 2));
    EXPECT_FALSE(vb->UploadFromDoubles(all, 1, 4));
    EXPECT_FALSE(vb->UploadFromBytes(reinterpret_cast<const uint8_t*>(two), 4, 0, 1));  // stride under a vertex
    EXPECT_FALSE(vb->UploadFromBytes(nullptr, 8, 0, 1));
    EXPECT_FALSE(vb->UploadFromBytes(reinterpret_cast<const uint8_t*>(two), 8, 0, 0));
    vb->Release();
}

TEST_F(GLBackendTest, IndexUploadsNarrowAndTrackTheirRange)
{
    ASSERT_TRUE(Start());
    auto* ib = static_cast<OpenGLIndexBuffer*>(backend->CreateIndexBuffer(6, 0));
    ASSERT_TRUE(ib->IsValid());
    const uint32_t ints[] = {0x10005, 7, 9};
    // Indices are stored in 16 bits, so 0x10005 keeps its low half and becomes 5.
    ASSERT_TRUE(ib->UploadFromInts(ints, 3, 3));
    const uint16_t shorts[] = {1, 2, 3};
    ASSERT_TRUE(ib->UploadFromShorts(shorts, 0, 3));
    std::vector<uint16_t> got(6);
    host->WithContext([&] {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->bufferName);
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 12, got.data());
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    });
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 2, 3, 5, 7, 9}));
    // The later upload of 1, 2, 3 at the front must not lower the maximum that the earlier one
    // set.
    EXPECT_EQ(ib->highestIndex, 9);
    // 4 + 3 = 7 overruns the six indices, whereas 3 + 3 below fills the buffer exactly and is
    // accepted.
    EXPECT_FALSE(ib->UploadFromShorts(shorts, 4, 3));
    EXPECT_FALSE(ib->UploadFromShorts(nullptr, 0, 1));
    EXPECT_TRUE(ib->UploadFromShorts(shorts, 3, 3));
    ib->Release();
}

TEST_F(GLBackendTest, OldDriversKeepBuffersInClientMemory)
{
    gl.strings[GL_RENDERER] = "NVIDIA GeForce 9400M OpenGL Engine";
    gl.strings[GL_VERSION] = "2.1 NVIDIA-1.6.0";
    ASSERT_TRUE(Start());
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(2, 1, 0));
    ASSERT_TRUE(vb->IsValid());
    EXPECT_FALSE(vb->usesBufferObject);
    gl.Reset();
    const double v[] = {0.5, 0.25};
    ASSERT_TRUE(vb->UploadFromDoubles(v, 0, 2));
    // Without a buffer object the upload is a plain write to the buffer's own memory and needs no
    // GL call.
    EXPECT_EQ(gl.StateCalls(), 0);
    float got[2];
    std::memcpy(got, vb->memory.get(), 8);
    EXPECT_EQ(got[1], 0.25f);
    vb->Release();
}

TEST_F(GLBackendTest, ShadowCopiesHoldUploadsUntilTheDraw)
{
    gl.strings[GL_VENDOR] = "Imagination Technologies";
    gl.strings[GL_RENDERER] = "PowerVR SGX 535";
    ASSERT_TRUE(Start());
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(4, 1, 0));
    // Here a buffer has both: the GL object that draws read from and a copy in client memory that
    // takes the uploads first.
    ASSERT_TRUE(vb->usesBufferObject && vb->memory);
    gl.Reset();
    const double v[] = {1, 2};
    ASSERT_TRUE(vb->UploadFromDoubles(v, 1, 2));
    EXPECT_EQ(gl.Count("BufferData") + gl.Count("BufferSubData"), 0);
    // Pending bytes are counted from the start of the buffer to the end of the upload, (1 + 2) * 4
    // = 12, not just the 8 bytes written.
    EXPECT_EQ(vb->pendingBytes, 12);
    // Large buffers get none.
    auto* big = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(8192, 1, 0));
    EXPECT_FALSE(big->memory);
    auto* indices = static_cast<OpenGLIndexBuffer*>(backend->CreateIndexBuffer(16383, 0));
    EXPECT_TRUE(indices->memory);
    auto* moreIndices = static_cast<OpenGLIndexBuffer*>(backend->CreateIndexBuffer(16384, 0));
    EXPECT_FALSE(moreIndices->memory);
    for (Context3DResource* r : std::initializer_list<Context3DResource*>{vb, big, indices, moreIndices})
        r->Release();
}

TEST_F(GLBackendTest, ADetachedResourceLetsGoOfItsGLObjects)
{
    ASSERT_TRUE(Start());
    auto* t = static_cast<OpenGLTexture*>(backend->CreateTexture(4, 4, 1, false, 0));
    // glIsTexture is false for a name that never became a texture, so the texture needs real
    // storage for the check after the reset to mean anything.
    ASSERT_TRUE(t->CreateStorage(false));
    auto* vb = static_cast<OpenGLVertexBuffer*>(backend->CreateVertexBuffer(4, 1, 0));
    // The names are copied now because the resources give them up when they are detached.
    const uint32_t textureName = t->baseName, bufferName = vb->bufferName;
    // Destroying the back end deletes the GL objects but not the resources, which the test still
    // holds. They must answer IsValid() and take Release() with no back end behind them.
    backend.reset();
    EXPECT_FALSE(t->IsValid());
    EXPECT_FALSE(vb->IsValid());
    EXPECT_EQ(t->backend(), nullptr);
    host->WithContext([&] {
        EXPECT_FALSE(glIsTexture(textureName));
        EXPECT_FALSE(glIsBuffer(bufferName));
    });
    t->Release();
    vb->Release();
}

}  // namespace
}  // namespace gltest
