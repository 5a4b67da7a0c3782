// JPEG XR decoding through jxrlib's container and codestream decoder: the image is decoded in its
// own pixel format into a scratch copy, then brought to premultiplied 32-bit pixels.
//
// Built outside the unity files: jxrlib's headers define min and max as macros.
#include "kestrel/render/bitmap/JpegXrDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestrel/render/bitmap/JpegXrContainer.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace {

// How the decoder's pixels of a format are laid out.
enum class Layout { kGray8, kGray16, kRgb24, kBgr24, kRgbx32, kBgrx32, kRgba32, kBgra32, kRgb48, kRgba64 };

struct FormatInfo {
    const GUID* guid;
    Layout layout;
    bool premultiplied;
};

const FormatInfo kFormats[] = {
    {&GUID_PKPixelFormat8bppGray, Layout::kGray8, false},
    {&GUID_PKPixelFormat16bppGray, Layout::kGray16, false},
    {&GUID_PKPixelFormat24bppRGB, Layout::kRgb24, false},
    {&GUID_PKPixelFormat24bppBGR, Layout::kBgr24, false},
    {&GUID_PKPixelFormat32bppRGB, Layout::kRgbx32, false},
    {&GUID_PKPixelFormat32bppBGR, Layout::kBgrx32, false},
    {&GUID_PKPixelFormat32bppRGBA, Layout::kRgba32, false},
    {&GUID_PKPixelFormat32bppPRGBA, Layout::kRgba32, true},
    {&GUID_PKPixelFormat32bppBGRA, Layout::kBgra32, false},
    {&GUID_PKPixelFormat32bppPBGRA, Layout::kBgra32, true},
    {&GUID_PKPixelFormat48bppRGB, Layout::kRgb48, false},
    {&GUID_PKPixelFormat64bppRGBA, Layout::kRgba64, false},
    {&GUID_PKPixelFormat64bppPRGBA, Layout::kRgba64, true},
};

const FormatInfo* FindFormat(const GUID& guid)
{
    for (const FormatInfo& f : kFormats)
        if (std::memcmp(f.guid, &guid, sizeof guid) == 0)
            return &f;
    return nullptr;
}

size_t BytesPerPixel(Layout l)
{
    switch (l) {
    case Layout::kGray8:
        return 1;
    case Layout::kGray16:
        return 2;
    case Layout::kRgb24:
    case Layout::kBgr24:
        return 3;
    case Layout::kRgb48:
        return 6;
    case Layout::kRgba64:
        return 8;
    default:
        return 4;
    }
}

uint32_t Wide(const uint8_t* p, int i) { return uint32_t(p[2 * i] | p[2 * i + 1] << 8) >> 8; }

// One decoded pixel as red, green, blue and alpha (255 without alpha).
void ReadPixel(Layout l, const uint8_t* p, uint32_t c[4])
{
    c[3] = 255;
    switch (l) {
    case Layout::kGray8:
        c[0] = c[1] = c[2] = p[0];
        return;
    case Layout::kGray16:
        c[0] = c[1] = c[2] = Wide(p, 0);
        return;
    case Layout::kRgb24:
    case Layout::kRgbx32:
        c[0] = p[0], c[1] = p[1], c[2] = p[2];
        return;
    case Layout::kBgr24:
    case Layout::kBgrx32:
        c[0] = p[2], c[1] = p[1], c[2] = p[0];
        return;
    case Layout::kRgba32:
        c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3];
        return;
    case Layout::kBgra32:
        c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
        return;
    case Layout::kRgb48:
        c[0] = Wide(p, 0), c[1] = Wide(p, 1), c[2] = Wide(p, 2);
        return;
    case Layout::kRgba64:
        c[0] = Wide(p, 0), c[1] = Wide(p, 1), c[2] = Wide(p, 2), c[3] = Wide(p, 3);
        return;
    }
}

// A pixel word 0xAARRGGBB, premultiplied: colours already premultiplied are kept at or below their
// alpha, the others are scaled by it (rounded when the alpha came from its own plane).
uint32_t PixelWord(const uint32_t c[4], bool premultiplied, bool alphaPlane)
{
    const uint32_t a = c[3];
    uint32_t rgb[3];
    for (int k = 0; k < 3; ++k) {
        if (a == 255)
            rgb[k] = c[k];
        else if (premultiplied)
            rgb[k] = c[k] < a ? c[k] : a;
        else if (alphaPlane)
            rgb[k] = (c[k] * a + ((c[k] * a) >> 8) + 1) >> 8;
        else
            rgb[k] = (c[k] * a) >> 8;
    }
    return a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

bool Within(long offset, long count, size_t length)
{
    return offset >= 0 && count >= 0 && size_t(offset) <= length && size_t(count) <= length - size_t(offset);
}

// jxrlib's memory stream over the data (only read) and a container opened on it; false (both
// released) when the data is no JPEG XR container with at least one image, or one whose
// directory jxrlib could not read safely. Entries jxrlib would only complain about on stderr
// are left out of a copy in `readable`, which must outlive the stream.
bool OpenContainer(const uint8_t* data, size_t length, std::vector<uint8_t>* readable, WMPStream** stream,
                   PKImageDecode** container)
{
    if (!data || length < 4 || !JpegXrDirectoryReadable(data, length))
        return false;
    if (JpegXrWithoutUnreadEntries(data, length, readable))
        data = readable->data();
    WMPStream* m = nullptr;
    PKImageDecode* d = nullptr;
    U32 frames = 0;
    if (Failed(CreateWS_Memory(&m, const_cast<uint8_t*>(data), length)) || !m ||
        Failed(PKImageDecode_Create_WMP(&d)) || !d || Failed(d->Initialize(d, m)) ||
        Failed(d->GetFrameCount(d, &frames)) || frames < 1) {
        if (d)
            d->Release(&d);
        if (m)
            m->Close(&m);
        return false;
    }
    // The alpha plane is decoded with the image when the file has one.
    d->WMP.wmiSCP.uAlphaMode = d->WMP.bHasAlpha ? 2 : 0;
    *stream = m;
    *container = d;
    return true;
}

// jxrlib's conversion of a pixel format without a layout above to 8-bit channels, and the
// source's bits a pixel; false when jxrlib has no such conversion.
bool OpenConverter(PKImageDecode* d, const GUID& source, PKFormatConverter** converter, uint32_t* sourceBits)
{
    PKPixelInfo info{};
    info.pGUIDPixFmt = &source;
    if (Failed(PixelFormatLookup(&info, LOOKUP_FORWARD)) || info.cbitUnit == 0)
        return false;
    for (const GUID* target : {&GUID_PKPixelFormat32bppRGBA, &GUID_PKPixelFormat24bppRGB, &GUID_PKPixelFormat8bppGray}) {
        PKFormatConverter* c = nullptr;
        if (Failed(PKCodecFactory_CreateFormatConverter(&c)) || !c)
            return false;
        if (!Failed(c->Initialize(c, d, nullptr, *target))) {
            *converter = c;
            *sourceBits = uint32_t(info.cbitUnit);
            return true;
        }
        c->Release(&c);
    }
    return false;
}

void CloseContainer(WMPStream** stream, PKImageDecode** container)
{
    if (*container) {
        PKImageDecode* d = *container;
        d->Release(&d);
        *container = nullptr;
    }
    if (*stream)
        (*stream)->Close(stream);
    *stream = nullptr;
}

}  // namespace

JpegXrImageReader::JpegXrImageReader(const uint8_t* data, size_t length, PixelBuffer* target, int32_t movieVersion)
    : data_(data), length_(length), target_(target), movieVersion_(movieVersion)
{
}

JpegXrImageReader::~JpegXrImageReader() { Close(); }

void JpegXrImageReader::Close()
{
    if (converter_) {
        PKFormatConverter* c = converter_;
        c->Release(&c);
        converter_ = nullptr;
    }
    CloseContainer(&stream_, &container_);
}

bool JpegXrImageReader::ReadHeader()
{
    Close();
    if (!OpenContainer(data_, length_, &readable_, &stream_, &container_))
        return false;
    PKImageDecode* d = container_;
    I32 w = 0, h = 0;
    PKPixelFormatGUID format{};
    if (Failed(d->GetSize(d, &w, &h)) || Failed(d->GetPixelFormat(d, &format)) || w <= 0 || h <= 0 ||
        !CheckBitmapSize(movieVersion_, w, h) || (!FindFormat(format) && !OpenConverter(d, format, &converter_, &sourceBits_))) {
        Close();
        return false;
    }
    width_ = w;
    height_ = h;
    // The image plane must start inside the data; one cut short still gives its first rows.
    if (d->WMP.nOffImage < 0 || size_t(d->WMP.nOffImage) >= length_) {
        Close();
        return false;
    }
    alphaPlane_ = d->WMP.bHasAlpha != 0;
    PKPixelInfo info{};
    info.pGUIDPixFmt = &format;
    hasAlpha_ = alphaPlane_ || (!Failed(PixelFormatLookup(&info, LOOKUP_FORWARD)) && (info.grBit & PK_pixfmtHasAlpha));
    return true;
}

bool JpegXrImageReader::Decode()
{
    if (!container_) {
        ReadHeader();
        return false;
    }
    PKImageDecode* d = container_;
    PKPixelFormatGUID guid{};
    if (converter_)
        converter_->GetPixelFormat(converter_, &guid);
    else
        d->GetPixelFormat(d, &guid);
    const FormatInfo* format = FindFormat(guid);
    if (!format || !target_)
        return false;
    // An alpha plane outside the data fails the picture, but its colours still decode.
    bool ok = true;
    if (alphaPlane_ && !Within(d->WMP.nOffAlpha, d->WMP.nCbAlpha, length_)) {
        d->WMP.bHasAlpha = FALSE;
        d->WMP.wmiSCP.uAlphaMode = 0;
        ok = false;
    }

    PixelBuffer* t = target_;
    if (!t->Bits() && !t->IsExternal() && !t->Init(kPixel32, width_, height_))
        return false;
    if (t->Format() != kPixel32 || t->Width() < width_ || t->Height() < height_)
        return false;

    const size_t pixelBytes = BytesPerPixel(format->layout);
    // The converter works in place: rows must hold the source's pixels as well.
    const size_t rowBytes = std::max(size_t(width_) * pixelBytes, (size_t(width_) * sourceBits_ + 7) / 8);
    const size_t stride = (rowBytes + 15) & ~size_t(15);
    std::vector<uint8_t> decoded(stride * size_t(height_));
    PKRect all{0, 0, width_, height_};
    // A codestream that fails part way leaves the rows decoded before the fault (the rest stay
    // zero): they are kept as the picture.
    if (converter_)
        converter_->Copy(converter_, &all, decoded.data(), U32(stride));
    else
        d->Copy(d, &all, decoded.data(), U32(stride));
    t->SetHasAlpha(hasAlpha_);
    t->LockBits(true);
    uint8_t* bits = t->LockedBits();
    if (bits) {
        const int32_t rowBytes = t->RowBytes();
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* from = decoded.data() + size_t(y) * stride;
            uint32_t* to = reinterpret_cast<uint32_t*>(bits + int64_t(y) * rowBytes);
            for (int32_t x = 0; x < width_; ++x, from += pixelBytes) {
                uint32_t c[4] = {0, 0, 0, 255};
                ReadPixel(format->layout, from, c);
                to[x] = PixelWord(c, format->premultiplied, alphaPlane_);
            }
        }
    }
    t->UnlockBits();
    return ok;
}

JpegXrSampleImage::JpegXrSampleImage(const uint8_t* data, size_t length) : data_(data), length_(length) {}

JpegXrSampleImage::~JpegXrSampleImage() { Close(); }

void JpegXrSampleImage::Close() { CloseContainer(&stream_, &container_); }

bool JpegXrSampleImage::Open(uint8_t formatTag)
{
    Close();
    int32_t channels = 0;
    switch (formatTag) {
    case 0x08:
        channels = 1;
        break;
    case 0x09:
    case 0x0A:
    case 0x0C:
        channels = 3;
        break;
    case 0x0F:
        channels = 4;
        break;
    default:
        return false;
    }
    // The standard formats share their identifier but for its last byte.
    GUID expected = GUID_PKPixelFormat8bppGray;
    expected.Data4[7] = formatTag;
    if (!OpenContainer(data_, length_, &readable_, &stream_, &container_))
        return false;
    PKImageDecode* d = container_;
    I32 w = 0, h = 0;
    PKPixelFormatGUID format{};
    if (Failed(d->GetSize(d, &w, &h)) || Failed(d->GetPixelFormat(d, &format)) ||
        std::memcmp(&format, &expected, sizeof format) != 0 || w <= 0 || h <= 0 || w >= 65536 || h >= 65536 ||
        d->WMP.nOffImage < 0 || size_t(d->WMP.nOffImage) >= length_) {
        Close();
        return false;
    }
    width_ = w;
    height_ = h;
    channels_ = channels;
    formatTag_ = formatTag;
    return true;
}

bool JpegXrSampleImage::Decode(void* user, BlockOutput block)
{
    if (!container_ || !block)
        return false;
    PKImageDecode* d = container_;
    const size_t pixelBytes = formatTag_ == 0x08 ? 1 : formatTag_ == 0x0C ? 3 : formatTag_ == 0x0F ? 4 : 2;
    const size_t stride = (size_t(width_) * pixelBytes + 15) & ~size_t(15);
    std::vector<uint8_t> decoded(stride * size_t(height_));
    PKRect all{0, 0, width_, height_};
    if (Failed(d->Copy(d, &all, decoded.data(), U32(stride))))
        return false;
    std::vector<int32_t> samples(size_t(16 * 16 * channels_));
    for (int32_t my = 0; my * 16 < height_; ++my)
        for (int32_t mx = 0; mx * 16 < width_; ++mx) {
            std::fill(samples.begin(), samples.end(), 0);
            for (int32_t j = 0; j < 16 && my * 16 + j < height_; ++j)
                for (int32_t i = 0; i < 16 && mx * 16 + i < width_; ++i) {
                    const uint8_t* p = decoded.data() + size_t(my * 16 + j) * stride + size_t(mx * 16 + i) * pixelBytes;
                    int32_t* c = samples.data() + (j * 16 + i) * channels_;
                    const uint32_t word = uint32_t(p[0]) | (pixelBytes == 2 ? uint32_t(p[1]) << 8 : 0);
                    switch (formatTag_) {
                    case 0x08:
                        c[0] = p[0];
                        break;
                    case 0x09:
                        c[0] = int32_t(word >> 10 & 31), c[1] = int32_t(word >> 5 & 31), c[2] = int32_t(word & 31);
                        break;
                    case 0x0A:
                        c[0] = int32_t(word >> 11 & 31), c[1] = int32_t(word >> 5 & 63), c[2] = int32_t(word & 31);
                        break;
                    case 0x0C:
                        c[0] = p[2], c[1] = p[1], c[2] = p[0];
                        break;
                    default:
                        c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
                        break;
                    }
                }
            block(user, mx, my, samples.data());
        }
    return true;
}
