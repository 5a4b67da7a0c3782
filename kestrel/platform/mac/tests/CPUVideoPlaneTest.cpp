// The plane the view composites in software: its buffers' life and the pixels the compositor
// is handed, YUV frames converted with the plane's colour (on the background workers for large
// frames), packed RGB rows, the debugging marks and the decoders' frame-sink side.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "gc/GCHeap.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/CPUVideoPlane.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/CanvasVideoPlane.h"

namespace {

using coreplayer::CPUVideoBuffer;
using coreplayer::CPUVideoPlane;

uint32_t PixelOf(const PixelBuffer* p, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, p->Bits() + int64_t(y) * p->RowBytes() + 4 * x, 4);
    return v;
}

uint64_t ExternalBytes() { return corvex::GCHeap::instance()->getExternalBytes(); }

// A 4:2:0 frame of noise.
struct YuvPlanes {
    YuvPlanes(int32_t width, int32_t height, uint32_t seed)
        : lumaStride(width + 3), chromaStride((width + 1) / 2 + 5), y(size_t(lumaStride) * height),
          u(size_t(chromaStride) * ((height + 1) / 2)), v(u.size())
    {
        std::mt19937 random(seed);
        for (auto* plane : {&y, &u, &v})
            for (uint8_t& b : *plane) b = uint8_t(random());
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
    }
    uint8_t Y(int32_t x, int32_t r) const { return y[size_t(r) * lumaStride + x]; }
    uint8_t U(int32_t x, int32_t r) const { return u[size_t(r / 2) * chromaStride + x / 2]; }
    uint8_t V(int32_t x, int32_t r) const { return v[size_t(r / 2) * chromaStride + x / 2]; }
    int32_t lumaStride, chromaStride;
    std::vector<uint8_t> y, u, v;
    const unsigned char* planes[4] = {};
};

class CPUVideoPlanes : public PlayerTest {};

TEST_F(CPUVideoPlanes, BuffersAreMadeResizedAndReleasedAndCountedAsExternalMemory)
{
    CPUVideoPlane plane(nullptr);
    EXPECT_EQ(plane.GetKind(), 18);
    const uint64_t before = ExternalBytes();
    CPUVideoBuffer* buffer = plane.GetBuffer(2, 16, 8);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(plane.BufferAt(2), buffer);
    EXPECT_EQ(plane.bufferCount, 3);
    ASSERT_NE(buffer->Pixels(), nullptr);
    EXPECT_EQ(buffer->Pixels()->Format(), uint32_t(kPixel32));
    EXPECT_FALSE(buffer->Pixels()->HasAlpha());
    EXPECT_TRUE(buffer->Pixels()->producerFilled);
    EXPECT_GT(buffer->Pixels()->LockCount(), 0);
    EXPECT_EQ(ExternalBytes() - before, uint64_t(buffer->Pixels()->RowBytes()) * 8);

    // The same size is the same buffer; another size resizes it in place.
    EXPECT_EQ(plane.GetBuffer(2, 16, 8), buffer);
    EXPECT_EQ(plane.GetBuffer(2, 32, 20), buffer);
    EXPECT_EQ(buffer->GetWidth(), 32);
    EXPECT_EQ(buffer->Pixels()->Width(), 32);
    EXPECT_EQ(buffer->Pixels()->Height(), 20);
    EXPECT_EQ(ExternalBytes() - before, uint64_t(buffer->Pixels()->RowBytes()) * 20);

    plane.ReleaseBuffer(2);
    EXPECT_EQ(plane.BufferAt(2), nullptr);
    EXPECT_EQ(ExternalBytes(), before);
    // Indexes outside the 24 slots hold nothing.
    EXPECT_EQ(plane.GetBuffer(24, 4, 4), nullptr);
    EXPECT_EQ(plane.GetBuffer(-1, 4, 4), nullptr);
}

TEST_F(CPUVideoPlanes, TheCurrentBufferGivesThePlaneItsSizeAndTheCompositorItsPixels)
{
    CPUVideoPlane plane(nullptr);
    EXPECT_EQ(plane.GetCurrentBits(), nullptr);
    CPUVideoBuffer* a = plane.GetBuffer(0, 8, 6);
    CPUVideoBuffer* b = plane.GetBuffer(5, 10, 4);
    CPUVideoBuffer other(&plane, 8, 6);
    EXPECT_FALSE(plane.SetCurrentBuffer(&other));
    EXPECT_FALSE(plane.SetCurrentBuffer(nullptr));
    ASSERT_TRUE(plane.SetCurrentBuffer(b));
    EXPECT_EQ(plane.currentIndex, 5);
    EXPECT_EQ(plane.width, 10);
    EXPECT_EQ(plane.height, 4);
    EXPECT_TRUE(plane.newFrame);
    EXPECT_EQ(plane.GetCurrentBits(), b->Pixels());
    ASSERT_TRUE(plane.SetCurrentBuffer(a));
    EXPECT_EQ(plane.GetCurrentBits(), a->Pixels());

    // Buffers a producer took are in use until it gives them back.
    coreplayer::VideoPlaneBuffer* taken = plane.AcquireBuffer(8, 6);
    ASSERT_NE(taken, nullptr);
    int32_t index = -1;
    for (int32_t i = 0; i < plane.kMaxBuffers; ++i)
        if (plane.buffers[i] == taken) index = i;
    ASSERT_GE(index, 0);
    EXPECT_TRUE(plane.inUse[index]);
    plane.OnBufferReleased(taken);
    EXPECT_FALSE(plane.inUse[index]);
}

// Pixels the compositor holds outlive a resize or the buffer itself until it asks again.
TEST_F(CPUVideoPlanes, HandedOutPixelsAreFreedOnlyAtTheNextRequest)
{
    CPUVideoPlane plane(nullptr);
    CPUVideoBuffer* buffer = plane.GetBuffer(0, 16, 8);
    ASSERT_TRUE(plane.SetCurrentBuffer(buffer));
    PixelBuffer* shown = plane.GetCurrentBits();
    ASSERT_EQ(shown, buffer->Pixels());
    const uint64_t counted = ExternalBytes();
    ASSERT_TRUE(buffer->SetSize(4, 4));
    EXPECT_NE(buffer->Pixels(), shown);
    // Still readable: the sanitizer would see a freed buffer.
    EXPECT_EQ(shown->Width(), 16);
    EXPECT_NE(shown->Bits(), nullptr);
    EXPECT_LT(ExternalBytes(), counted);
    PixelBuffer* next = plane.GetCurrentBits();
    EXPECT_EQ(next, buffer->Pixels());

    // The buffer goes while its pixels are out: they stay until the plane goes.
    plane.ReleaseBuffer(0);
    EXPECT_EQ(next->Width(), 4);
    EXPECT_EQ(plane.GetCurrentBits(), nullptr);
}

// The converter's own pixels for the plane's colour space, rows as the converter pairs them.
// The plane's matrix also maps the standard's primaries, which moves a SMPTE 240M matrix's
// blue-from-Cb coefficient away from the standard's own: the colour space names the standard.
TEST_F(CPUVideoPlanes, YUVFramesConvertWithThePlanesColourSpace)
{
    struct Case {
        int32_t colourSpace;
        bool fullRange;
    };
    for (const Case c : {Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE(testing::Message() << "colour space " << c.colourSpace << (c.fullRange ? " full" : " video"));
        CPUVideoPlane plane(nullptr);
        plane.SetColorSpace(c.colourSpace, c.fullRange);
        int32_t kind = -1;
        bool full = !c.fullRange;
        plane.ConversionKind(&kind, &full);
        EXPECT_EQ(kind, c.colourSpace);
        EXPECT_EQ(full, c.fullRange);
        CPUVideoBuffer* buffer = plane.GetBuffer(0, 11, 7);
        const YuvPlanes yuv(11, 7, 7u + uint32_t(c.colourSpace));
        ASSERT_TRUE(buffer->AnnounceYUV(&yuv));
        ASSERT_TRUE(buffer->FillYUV(const_cast<const unsigned char**>(yuv.planes), 0, 7, yuv.lumaStride,
                                    yuv.chromaStride, 0));
        EXPECT_TRUE(buffer->Updated());
        EXPECT_EQ(buffer->ConverterKind(), c.colourSpace);
        EXPECT_EQ(buffer->ConverterFullRange(), c.fullRange);
        codecs::ColorConverter_t* reference = codecs::CreateColorConverter(c.colourSpace, c.fullRange);
        int32_t wrong = 0;
        for (int32_t r = 0; r < 7; ++r)
            for (int32_t x = 0; x < 10; ++x)
                wrong += PixelOf(buffer->Pixels(), x, r) !=
                         codecs::ConvertPixelTable(reference, yuv.Y(x, r), yuv.U(x, r), yuv.V(x, r));
        EXPECT_EQ(wrong, 0);
        // The odd last column stays as it was: chroma pairs are kept whole.
        EXPECT_EQ(PixelOf(buffer->Pixels(), 10, 3), 0u);
        codecs::DestroyColorConverter(reference);
    }
}

// A matrix told without a colour space names its standard by its blue-from-Cb coefficient.
TEST_F(CPUVideoPlanes, AMatrixOfItsOwnNamesTheStandardByItsCoefficient)
{
    struct Case {
        float blueFromCb;
        float lumaOffset;
        int32_t kind;
        bool fullRange;
    };
    for (const Case c : {Case{2.1124f, 16, 1, false}, Case{1.8556f, 0, 1, true}, Case{1.826f, 0, 2, true},
                         Case{1.772f, 0, 0, true}, Case{2.0172f, 16, 0, false}}) {
        CPUVideoPlane plane(nullptr);
        float matrix[9] = {1, c.blueFromCb, 0, 1, 0, 0, 1, 0, 0};
        plane.SetColourMatrix(matrix, -1, c.lumaOffset);
        int32_t kind = -1;
        bool full = false;
        plane.ConversionKind(&kind, &full);
        EXPECT_EQ(kind, c.kind) << c.blueFromCb;
        EXPECT_EQ(full, c.fullRange) << c.blueFromCb;
    }
}

TEST_F(CPUVideoPlanes, RowsPastTheBufferAreCutAndAnRGBBufferIsLeftAlone)
{
    CPUVideoPlane plane(nullptr);
    CPUVideoBuffer* buffer = plane.GetBuffer(0, 4, 120);
    const YuvPlanes yuv(4, 150, 3);
    // Not announced as YUV: nothing is converted, the call still succeeds.
    ASSERT_TRUE(buffer->FillYUV(const_cast<const unsigned char**>(yuv.planes), 0, 120, yuv.lumaStride,
                                yuv.chromaStride, 0));
    EXPECT_EQ(PixelOf(buffer->Pixels(), 0, 0), 0u);
    ASSERT_TRUE(buffer->AnnounceYUV(&yuv));
    ASSERT_TRUE(buffer->FillYUV(const_cast<const unsigned char**>(yuv.planes), 100, 50, yuv.lumaStride,
                                yuv.chromaStride, 0));
    EXPECT_EQ(PixelOf(buffer->Pixels(), 0, 99), 0u);
    for (int32_t r : {100, 119}) EXPECT_NE(PixelOf(buffer->Pixels(), 0, r), 0u) << r;
    // Nothing at all to convert.
    EXPECT_TRUE(buffer->FillYUV(const_cast<const unsigned char**>(yuv.planes), 120, 5, yuv.lumaStride,
                                yuv.chromaStride, 0));
}

TEST_F(CPUVideoPlanes, LargeFramesAreSplitAmongTheWorkersAndTheCaller)
{
    struct Split {
        int32_t rows, idle, partRows, workerParts;
    };
    for (const Split s : {Split{63, 3, 63, 0}, Split{64, 0, 64, 0}, Split{64, 3, 16, 3}, Split{100, 15, 6, 15},
                          Split{200, 20, 12, 15}}) {
        int32_t part = -1, parts = -1;
        CPUVideoPlane::SplitRows(s.rows, s.idle, &part, &parts);
        EXPECT_EQ(part, s.partRows) << s.rows << " rows, " << s.idle << " idle";
        EXPECT_EQ(parts, s.workerParts) << s.rows << " rows, " << s.idle << " idle";
    }
    // The workers' rows are those the calling thread would have written.
    BackgroundWorkerPool pool(nullptr, 4);
    ASSERT_FALSE(pool.Disabled());
    for (int32_t rows : {63, 64, 201}) {
        const YuvPlanes yuv(38, rows, uint32_t(rows));
        CPUVideoPlane alone(nullptr), shared(nullptr);
        shared.workers = &pool;
        for (CPUVideoPlane* plane : {&alone, &shared}) {
            plane->SetColorSpace(1, false);
            CPUVideoBuffer* buffer = plane->GetBuffer(0, 38, rows);
            ASSERT_TRUE(buffer->AnnounceYUV(&yuv));
            ASSERT_TRUE(buffer->FillYUV(const_cast<const unsigned char**>(yuv.planes), 0, rows, yuv.lumaStride,
                                        yuv.chromaStride, 0));
        }
        const PixelBuffer* a = alone.BufferAt(0)->Pixels();
        const PixelBuffer* b = shared.BufferAt(0)->Pixels();
        EXPECT_EQ(std::memcmp(a->Bits(), b->Bits(), size_t(a->RowBytes()) * rows), 0) << rows << " rows";
        EXPECT_NE(PixelOf(b, 0, rows - 1), 0u);
    }
}

TEST_F(CPUVideoPlanes, PackedRowsFillEveryRow)
{
    CPUVideoPlane plane(nullptr);
    CPUVideoBuffer* buffer = plane.GetBuffer(0, 3, 2);
    const int32_t stride = 11;
    std::vector<uint8_t> rgb(size_t(stride) * 2);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i + 1);
    ASSERT_TRUE(buffer->UploadRows(rgb.data(), stride, coreplayer::VideoPlaneBuffer::kPixelsBGR24));
    const PixelBuffer* p = buffer->Pixels();
    for (int32_t r = 0; r < 2; ++r) {
        const uint8_t* row = p->Bits() + int64_t(r) * p->RowBytes();
        const uint8_t* from = rgb.data() + r * stride;
        // Each pixel but the last takes four bytes from its triple on; the last keeps its fourth.
        EXPECT_EQ(std::memcmp(row, from, 4), 0);
        EXPECT_EQ(std::memcmp(row + 4, from + 3, 4), 0);
        EXPECT_EQ(std::memcmp(row + 8, from + 6, 3), 0);
        EXPECT_EQ(row[11], 0);
    }
    // The filled pixels wait for the compositor to mark them changed itself.
    EXPECT_FALSE(buffer->Updated());

    std::vector<uint8_t> argb(size_t(13) * 2);
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(200 - i);
    ASSERT_TRUE(buffer->FillRGB(argb.data(), 13, false));
    for (int32_t r = 0; r < 2; ++r)
        EXPECT_EQ(std::memcmp(p->Bits() + int64_t(r) * p->RowBytes(), argb.data() + r * 13, 12), 0);
}

TEST_F(CPUVideoPlanes, ADeliveredFrameIsMarkedWhenPlanesStayOnTheProcessor)
{
    for (bool marks : {false, true}) {
        CPUVideoPlane plane(nullptr);
        plane.debugMarks = marks;
        CPUVideoBuffer* buffer = plane.GetBuffer(0, 16, 8);
        const YuvPlanes yuv(16, 8, 5);
        coreplayer::CPUVideoFrame frame;
        for (int i = 0; i < 3; ++i) frame.planes[i] = yuv.planes[i];
        frame.lumaStride = yuv.lumaStride;
        frame.chromaStride = yuv.chromaStride;
        frame.rowCount = 8;
        frame.colourSpace = 1;
        frame.fullRange = true;
        ASSERT_TRUE(buffer->DeliverYUVFrame(frame));
        EXPECT_TRUE(buffer->MarkerPending());
        EXPECT_EQ(buffer->LastColourSpace(), 1);
        EXPECT_TRUE(buffer->LastFullRange());
        const uint32_t blue = 0xFF0000FFu;
        for (auto [x, y] : {std::pair{1, 1}, {4, 4}, {11, 2}, {14, 4}})
            EXPECT_EQ(PixelOf(buffer->Pixels(), x, y) == blue, marks) << x << "," << y;
        for (auto [x, y] : {std::pair{0, 1}, {5, 1}, {1, 0}, {1, 5}, {15, 3}})
            EXPECT_NE(PixelOf(buffer->Pixels(), x, y), blue) << x << "," << y;
        // The compositor sees the frame once as changed.
        EXPECT_TRUE(buffer->Updated());
        EXPECT_EQ(buffer->TakeUpdatedBits(), buffer->Pixels());
        EXPECT_FALSE(buffer->Updated());
    }
    // A frame too small for the marks gets none.
    CPUVideoPlane plane(nullptr);
    plane.debugMarks = true;
    CPUVideoBuffer* tiny = plane.GetBuffer(0, 4, 3);
    tiny->MarkFrame();
    EXPECT_TRUE(tiny->MarkerPending());
    EXPECT_EQ(PixelOf(tiny->Pixels(), 1, 1), 0u);
}

TEST_F(CPUVideoPlanes, DecodersWriteThroughTheFrameSink)
{
    CPUVideoPlane plane(nullptr);
    coreplayer::VideoFrameSink* sink = plane.FrameSink();
    sink->SetFrameSize(8, 4);
    uint8_t* at = nullptr;
    int32_t rowBytes = 0;
    ASSERT_TRUE(sink->LockFrame(SRECT::Make(2, 4, 1, 3), &at, &rowBytes));
    CPUVideoBuffer* ring = plane.SinkBuffer(0);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->GetWidth(), 8);
    EXPECT_EQ(at, ring->Pixels()->Bits() + rowBytes + 8);
    // The writer may deliver alpha.
    EXPECT_TRUE(ring->Pixels()->HasAlpha());
    EXPECT_FALSE(ring->YUVMode());
    // Outside the frame there is no address.
    EXPECT_FALSE(sink->LockFrame(SRECT::Make(8, 9, 0, 1), &at, &rowBytes));

    EXPECT_EQ(sink->GetCurrentBits(), nullptr);
    coreplayer::VideoSinkPlane planes[6];
    coreplayer::VideoSinkLayout layouts[6];
    for (int i = 0; i < 6; ++i) {
        planes[i].rowBytes = 10 + i;
        layouts[i].width = 20 + i;
    }
    sink->SetPlaneDescriptors(planes, layouts, 6);
    coreplayer::VideoSinkPlane back[4];
    coreplayer::VideoSinkLayout backLayouts[4];
    ASSERT_EQ(sink->GetPlaneDescriptors(back, backLayouts), 4);
    EXPECT_EQ(back[3].rowBytes, 13);
    EXPECT_EQ(backLayouts[3].width, 23);
    PixelBuffer* shown = sink->GetCurrentBits();
    EXPECT_EQ(shown, ring->Pixels());

    // The ring goes while its pixels are out: they stay until the sink is asked again.
    sink->ReleaseAll();
    EXPECT_EQ(plane.SinkBuffer(0), nullptr);
    EXPECT_EQ(sink->GetPlaneDescriptors(nullptr, nullptr), 0);
    EXPECT_EQ(shown->Width(), 8);
    EXPECT_EQ(sink->GetCurrentBits(), nullptr);
    sink->SetPlaneDescriptors(planes, layouts, 0);
    EXPECT_EQ(sink->GetPlaneDescriptors(nullptr, nullptr), 0);
}

// The display list's render pass paints the current buffer beneath the stage through a canvas
// plane it is the frame source of, and each new frame at the next pass.
TEST_F(CPUVideoPlanes, TheRenderPassPaintsTheCurrentBufferBeneathTheStage)
{
    constexpr int32_t kWidth = 40, kHeight = 30;
    DisplayList list;
    CGBitmapCanvas canvas(nullptr, kWidth, kHeight, kCanvasPremultiplied32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    StageRenderer renderer(&list);
    renderer.SetCanvas(&canvas);
    renderer.SetStageCamera(SRECT::Make(0, kWidth * 20, 0, kHeight * 20), SRECT::Make(0, kWidth, 0, kHeight), 2,
                            StageRenderer::kExactFit);
    auto shownAt = [&](int32_t x, int32_t y) {
        EXPECT_TRUE(canvas.LockBits(nullptr));
        uint32_t p;
        std::memcpy(&p, canvas.GetBits() + int64_t(y) * canvas.GetRowBytes() + 4 * x, 4);
        canvas.UnlockBits(true);
        return p;
    };
    auto fill = [](CPUVideoBuffer* buffer, uint32_t colour) {
        std::vector<uint32_t> rows(size_t(buffer->GetWidth()) * buffer->GetHeight(), colour);
        ASSERT_TRUE(buffer->FillRGB(reinterpret_cast<const uint8_t*>(rows.data()), buffer->GetWidth() * 4, false));
    };

    CPUVideoPlane cpu(nullptr);
    CPUVideoBuffer* buffer = cpu.GetBuffer(0, 8, 8);
    fill(buffer, 0xFFFF0000u);
    ASSERT_TRUE(cpu.SetCurrentBuffer(buffer));
    render::CanvasPlaneOwner owner;
    owner.canvas = SRECT::Make(0, kWidth, 0, kHeight);
    render::CanvasVideoPlane shown(&owner, nullptr);
    shown.SetFrameSource(&cpu);
    shown.SetClipRect(SRECT::Make(10, 26, 5, 21));
    shown.SetLayer(0);
    list.videoPlanes[0] = &shown;
    renderer.UpdateScreen();
    EXPECT_EQ(shownAt(18, 13), 0xFFFF0000u);
    EXPECT_EQ(shownAt(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(shownAt(30, 25), 0xFFFFFFFFu);

    fill(buffer, 0xFF0000FFu);
    renderer.UpdateScreen();
    EXPECT_EQ(shownAt(18, 13), 0xFF0000FFu);
    // Without a current buffer there is nothing to paint.
    cpu.ReleaseBuffer(0);
    renderer.InvalidateAll();
    renderer.UpdateScreen();
    EXPECT_EQ(shownAt(18, 13), 0xFFFFFFFFu);
    list.videoPlanes[0] = nullptr;
}

}  // namespace
