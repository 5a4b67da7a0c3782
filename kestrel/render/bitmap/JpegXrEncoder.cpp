// JPEG XR for BitmapData.encode through jxrlib's encoder: red, green, blue (and alpha, still
// premultiplied, for a transparent bitmap) for every pixel of the rectangle, into a growing
// memory stream that becomes the output.
//
// Built outside the unity files: jxrlib's headers define min and max as macros.
#include <cstddef>
#include <cstring>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace {

// The memory stream the encoder writes its file into; it may seek back to fill in offsets.
struct GrowingStream {
    // Has to stay the first member: StreamOf casts the WMPStream pointer the encoder hands back
    // straight to the GrowingStream around it.
    WMPStream stream;
    std::vector<uint8_t>* bytes;
    // Size of the output vector when encoding began. Positions the encoder sees count from here,
    // so bytes already in the vector are kept and offsets inside the file still start at zero.
    size_t start;
    size_t position;
};

GrowingStream* StreamOf(WMPStream* s) { return reinterpret_cast<GrowingStream*>(s); }

// Only clears the caller's pointer. The stream object lives on Encode's stack and the bytes belong
// to Encode's caller, so there is nothing to free.
ERR StreamClose(WMPStream** s)
{
    if (s)
        *s = nullptr;
    return WMP_errSuccess;
}

Bool StreamAtEnd(WMPStream* s)
{
    GrowingStream* g = StreamOf(s);
    return g->start + g->position >= g->bytes->size();
}

ERR StreamRead(WMPStream* s, void* to, size_t count)
{
    GrowingStream* g = StreamOf(s);
    // All or nothing: a read that would pass the end copies no bytes and leaves the position where
    // it was.
    if (g->start + g->position + count > g->bytes->size())
        return WMP_errBufferOverflow;
    std::memcpy(to, g->bytes->data() + g->start + g->position, count);
    g->position += count;
    return WMP_errSuccess;
}

ERR StreamWrite(WMPStream* s, const void* from, size_t count)
{
    GrowingStream* g = StreamOf(s);
    // The vector grows only when a write passes its end, so a write after seeking back overwrites
    // in place. With start 0, size 100 and position 90, 20 bytes give end 110 and the vector grows
    // by 10. If the position was set past the end, resize fills the gap with zeros.
    const size_t end = g->start + g->position + count;
    if (end > g->bytes->size())
        g->bytes->resize(end);
    if (count)
        std::memcpy(g->bytes->data() + g->start + g->position, from, count);
    g->position += count;
    return WMP_errSuccess;
}

// Any position is accepted and nothing is allocated here; growth waits for the next write.
ERR StreamSetPos(WMPStream* s, size_t position)
{
    StreamOf(s)->position = position;
    return WMP_errSuccess;
}

ERR StreamGetPos(WMPStream* s, size_t* position)
{
    *position = StreamOf(s)->position;
    return WMP_errSuccess;
}

// The encoder's quantization index of the script's 0..100: 0 is lossless.
U8 QuantizationIndex(uint32_t q)
{
    if (q == 0)
        return 1;
    // Three ranges, each rising, with steps between them: 1..15 give 2..30, 16..48 give 34..66,
    // and 49..100 give 69..120.
    if (q <= 15)
        return U8(2 * q);
    if (q <= 48)
        return U8(q + 18);
    return U8(q + 20);
}

// Every value other than the two subsampled ones selects full-resolution chroma.
COLORFORMAT ColorFormatOf(JpegXrColorSpace c)
{
    switch (c) {
        case JpegXrColorSpace::k420:
            return YUV_420;
        case JpegXrColorSpace::k422:
            return YUV_422;
        default:
            return YUV_444;
    }
}

// Canvas rows (blue, green, red, alpha bytes) as the encoder's RGB or RGBA samples.
void FetchPixels(const uint8_t* first, int32_t rowBytes, int32_t width, int32_t height, bool alpha,
                 std::vector<uint8_t>* samples)
{
    const size_t channels = alpha ? 4 : 3;
    samples->resize(size_t(width) * size_t(height) * channels);
    uint8_t* out = samples->data();
    for (int32_t y = 0; y < height; ++y) {
        // The product is formed in ptrdiff_t, so large canvases do not overflow 32 bits. Source
        // pixels are four bytes apart even when alpha is left out of the samples.
        const uint8_t* p = first + ptrdiff_t(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            *out++ = p[2];
            *out++ = p[1];
            *out++ = p[0];
            if (alpha)
                *out++ = p[3];
        }
    }
}

// Appends one whole image file to `out`. The samples must be packed, with no padding between rows.
// When a step fails the result is false, and bytes written until then remain in `out`.
bool Encode(const std::vector<uint8_t>& samples, int32_t width, int32_t height, const GUID& format, size_t pixelBytes,
            bool alpha, uint32_t quantization, JpegXrColorSpace colorSpace, uint32_t trimFlexBits,
            std::vector<uint8_t>* out)
{
    GrowingStream stream{};
    stream.bytes = out;
    stream.start = out->size();
    stream.stream.Close = StreamClose;
    stream.stream.EOS = StreamAtEnd;
    stream.stream.Read = StreamRead;
    stream.stream.Write = StreamWrite;
    stream.stream.SetPos = StreamSetPos;
    stream.stream.GetPos = StreamGetPos;

    CWMIStrCodecParam params{};
    params.bdBitDepth = BD_LONG;
    params.cfColorFormat = ColorFormatOf(colorSpace);
    params.olOverlap = OL_ONE;
    params.bfBitstreamFormat = SPATIAL;
    params.sbSubband = SB_ALL;
    params.uiDefaultQPIndex = QuantizationIndex(quantization);
    params.uiDefaultQPIndexAlpha = params.uiDefaultQPIndex;
    // To jxrlib 0 means no alpha and 2 means colour together with alpha. The requested flexbit
    // trimming applies only to opaque images.
    params.uAlphaMode = alpha ? 2 : 0;
    params.uiTrimFlexBits = U8(alpha ? 0 : trimFlexBits);

    PKImageEncode* encoder = nullptr;
    if (Failed(PKImageEncode_Create_WMP(&encoder)) || !encoder)
        return false;
    // Releasing the encoder closes its stream, so it may be released only once it has one.
    encoder->pStream = &stream.stream;
    // Each later call runs only if the ones before it succeeded, so err keeps the first failure,
    // while Release below is reached either way.
    ERR err = encoder->Initialize(encoder, &stream.stream, &params, sizeof params);
    if (!Failed(err))
        err = encoder->SetPixelFormat(encoder, format);
    if (!Failed(err))
        err = encoder->SetSize(encoder, width, height);
    if (!Failed(err))
        err = encoder->SetResolution(encoder, 0.0f, 0.0f);  // a bitmap has no physical size
    // The last argument is the row stride, for example 10 pixels of 3 bytes make 30. The cast is
    // there because the interface takes a non-const pointer.
    if (!Failed(err))
        err = encoder->WritePixels(encoder, U32(height), const_cast<U8*>(samples.data()),
                                   U32(size_t(width) * pixelBytes));
    encoder->Release(&encoder);
    return !Failed(err);
}

}  // namespace

bool EncodeJpegXr(Canvas* canvas, const SRECT& rect, bool transparent, uint32_t quantization,
                  JpegXrColorSpace colorSpace, uint32_t trimFlexBits, std::vector<uint8_t>* out)
{
    // The rectangle is tested first, so a rejected one never takes the lock and needs no unlock.
    if (!RectInsideCanvas(canvas, rect) || !canvas->LockBits(nullptr))
        return false;
    const int32_t width = rect.xmax - rect.xmin, height = rect.ymax - rect.ymin;
    int32_t rowBytes = 0;
    std::vector<uint8_t> samples;
    const uint8_t* first = CanvasGetPixelAddress(canvas, rect, &rowBytes);
    // The pixels are copied while the canvas is locked; the encoding then works on the copy after
    // the unlock.
    if (first)
        FetchPixels(first, rowBytes, width, height, transparent, &samples);
    canvas->UnlockBits(true);
    return first && Encode(samples, width, height,
                           transparent ? GUID_PKPixelFormat32bppPRGBA : GUID_PKPixelFormat24bppRGB,
                           transparent ? 4 : 3, transparent, quantization, colorSpace, trimFlexBits, out);
}

bool EncodeJpegXrPixels(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, uint8_t formatTag,
                        std::vector<uint8_t>* out)
{
    struct Packed {
        uint8_t tag;
        uint8_t bytes;
        bool alpha;
    };
    // Identifier byte, bytes a pixel and alpha of the accepted formats. A tag missing here is
    // refused.
    static constexpr Packed kPacked[] = {{0x08, 1, false}, {0x09, 2, false}, {0x0A, 2, false}, {0x0C, 3, false},
                                         {0x0F, 4, true},  {0x13, 2, false}, {0x15, 6, false}, {0x3A, 8, true},
                                         {0x3E, 2, false}};
    const Packed* packed = nullptr;
    for (const Packed& p : kPacked)
        if (p.tag == formatTag)
            packed = &p;
    // The null test must come first because the size test reads packed->bytes. A 10 x 4 image with
    // tag 0x0C needs at least 120 bytes; surplus bytes are ignored.
    if (!packed || width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * packed->bytes)
        return false;
    // The standard formats share their identifier but for its last byte.
    GUID format = GUID_PKPixelFormat8bppGray;
    format.Data4[7] = formatTag;
    // Quantization 0 becomes the lossless index, chroma keeps full resolution and no flexbits are
    // trimmed.
    return Encode(pixels, width, height, format, packed->bytes, packed->alpha, 0, JpegXrColorSpace::k444, 0, out);
}
