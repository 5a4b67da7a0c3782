/*
 * Decodes JPEG data from an SParser into a 32-bit PixelBuffer through libjpeg, optionally
 * smoothing the edges of the 8 x 8 blocks. Begin creates the library object and reads either an
 * image header or bare tables. SetInput can then switch to the parser holding the image, and
 * ReadSize or Decode reads the header if it is still pending. Impl carries the state between these
 * calls, including the library's tables. Library calls that can fail run inside Call, which turns
 * the error exit into a return code. With deblocking on, Decode gathers padded planes, filters
 * them and converts the colours itself.
 */
#include "kestrel/render/bitmap/JpegDecoder.h"

// libjpeg's headers need size_t and FILE declared first.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/SParser.h"

namespace {

constexpr size_t kInputChunk = 512;
constexpr JDIMENSION kMaxOutputSide = 65500;
constexpr uint16_t kDefaultBaseStrength = 256;
constexpr uint32_t kMaxStrength = 0xFFFF;
// Planes carry an 8-pixel border on every side for the edge filter.
constexpr int32_t kBorder = 8;

}  // namespace

// Must stay at one address after Begin: cinfo points at err and src in here, and client_data
// points at the whole struct.
struct JpegDecoder::Impl {
    jpeg_decompress_struct cinfo{};
    // pub comes first, so the library's pointer to it can be cast back to Error in ErrorExit.
    struct Error {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    } err{};
    jpeg_source_mgr src{};
    SParser* parser = nullptr;
    JOCTET buffer[kInputChunk] = {};
    // Bytes of `buffer` that came from the parser (0 for an inserted end marker).
    size_t realBytes = 0;
    bool created = false;
    // An image header is read and its image not yet decoded. Bare tables leave it false, so the
    // next ReadSize or Decode reads a header.
    bool headerRead = false;
    bool baseSet = false;
    uint16_t base = kDefaultBaseStrength;
};

namespace {

using Impl = JpegDecoder::Impl;

Impl* ImplOf(j_decompress_ptr c) { return static_cast<Impl*>(c->client_data); }

// libjpeg requires that error_exit not return. The jump lands in the Call still on the stack, so
// library calls that can fail must run inside one.
void ErrorExit(j_common_ptr c) {
    auto* e = reinterpret_cast<Impl::Error*>(c->err);
    std::longjmp(e->jump, 1);
}
void NoMessage(j_common_ptr) {}
// Warnings arrive here too. Ignoring them lets damaged data that the library can conceal decode to
// the end.
void NoEmit(j_common_ptr, int) {}
void NoReset(j_common_ptr) {}

// Nothing to set up: bytes_in_buffer is zero at the start, so the library's first read goes to
// FillInput.
void InitSource(j_decompress_ptr) {}

// Always supplies at least two bytes and returns TRUE, so the library never suspends for want of
// input.
boolean FillInput(j_decompress_ptr c) {
    Impl* d = ImplOf(c);
    int32_t n = d->parser ? d->parser->GetBytes(d->buffer, int32_t(kInputChunk)) : 0;
    if (n <= 0) {
        // Out of data: an end-of-image marker lets the library finish.
        d->buffer[0] = 0xFF;
        d->buffer[1] = JPEG_EOI;
        n = 2;
        d->realBytes = 0;
    } else {
        d->realBytes = size_t(n);
    }
    d->src.next_input_byte = d->buffer;
    d->src.bytes_in_buffer = size_t(n);
    return TRUE;
}

void SkipInput(j_decompress_ptr c, long n) {
    Impl* d = ImplOf(c);
    if (n <= 0) return;
    // Discards whole buffers until the rest lies inside the current one: skipping 700 with 512
    // buffered refills once and steps 188 further. After the parser runs dry each refill still
    // brings two bytes, so the loop ends.
    while (size_t(n) > d->src.bytes_in_buffer) {
        n -= long(d->src.bytes_in_buffer);
        FillInput(c);
    }
    d->src.next_input_byte += n;
    d->src.bytes_in_buffer -= size_t(n);
}

// Runs from jpeg_finish_decompress but not from an abort, so only a finished image leaves the
// parser just behind its data. If 100 of 512 bytes read are unused, pos moves back by 100.
void TermSource(j_decompress_ptr c) {
    Impl* d = ImplOf(c);
    SParser* p = d->parser;
    if (!p) return;
    // Hand the unread bytes back, then step over trailing APPn segments.
    if (d->realBytes) p->pos -= int32_t(std::min(d->src.bytes_in_buffer, d->realBytes));
    d->src.bytes_in_buffer = 0;
    d->realBytes = 0;
    const uint8_t* data = p->Data();
    while (data && p->pos >= 0 && int64_t(p->tagEnd) - p->pos >= 4 && p->pos + 4 <= p->Length()) {
        const uint8_t* s = data + p->pos;
        if (s[0] != 0xFF || s[1] < 0xE0 || s[1] > 0xEF) break;
        // The big-endian segment length counts its own two bytes but not the two marker bytes,
        // hence the 2.
        p->pos += 2 + (s[2] << 8 | s[3]);
    }
}

// Runs a library call; a negative message code when it took the error exit.
template <typename F>
int Call(Impl* d, F f) {
    // setjmp sits in this frame, so the callers' locals are not affected by the jump. The jump
    // skips destructors, so f must not hold objects that need one.
    if (setjmp(d->err.jump)) return -(d->err.pub.msg_code > 0 ? d->err.pub.msg_code : 1);
    f();
    return 0;
}

// Drops the current image but keeps the library object and its tables, so another image can
// follow. A failure of the abort itself is ignored.
void AbortImage(Impl* d) {
    if (d->created) Call(d, [d] { jpeg_abort_decompress(&d->cinfo); });
    d->headerRead = false;
}

// A zeroed block that may fail to come: a huge image must not end the process.
class WorkBuffer {
public:
    WorkBuffer() = default;
    // At least one byte is requested, so a null block means failure and not a size of zero. A
    // default-constructed buffer is null as well.
    explicit WorkBuffer(size_t n) : block_(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))) {}
    uint8_t* data() const { return block_.get(); }
    uint8_t& operator[](size_t i) const { return block_.get()[i]; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> block_;
};

uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A missing table counts as zero, which gives a threshold of zero.
uint32_t SumQuant(const JQUANT_TBL* t) {
    uint32_t s = 0;
    if (t)
        for (int i = 0; i < DCTSIZE2; ++i) s += t->quantval[i];
    return s;
}

// One transposing pass over `in` (rows x cols): filters the vertical block
// edges and writes row r, column c to row c, column r of `out`.
void DeblockPass(const uint8_t* in, int32_t rows, int32_t cols, uint8_t* out, int B) {
    // Passes small corrections, fades larger ones and drops those of 2B or more, since a big step
    // is likely real detail. With B = 4, 3 stays 3, 6 becomes 2 and 10 becomes 0. With B = 0
    // everything becomes 0.
    auto D = [B](int x) {
        if (x > -B && x < B) return x;
        if (x >= B && x < 2 * B) return 2 * B - x;
        if (x <= -B && x > -2 * B) return -2 * B - x;
        return 0;
    };
    const int32_t blocksAcross = cols / 8, bands = rows / 8;
    // The last band of eight rows is left out, and so are the first and last four columns. Those
    // places in `out` keep their old content, so they must fall in the border.
    for (int32_t band = 0; band + 1 < bands; ++band) {
        for (int32_t k = 1; k < blocksAcross; ++k) {
            for (int32_t r = band * 8; r < band * 8 + 8; ++r) {
                const uint8_t* s = in + int64_t(r) * cols + 8 * k - 4;  // s[0] is s0; s[-3] .. s[10] exist
                int flat = 0;
                // Counts equal neighbours among the seven pairs across the edge, which lies
                // between s[3] and s[4]. Six or more mean a flat area, where a block step shows
                // most.
                for (int i = 0; i < 7; ++i) flat += s[i] == s[i + 1];
                uint8_t v[8];
                if (flat < 6) {
                    // Moves only the two samples at the edge towards each other. For 99, 100 |
                    // 108, 109 the value is (-10 + 24 + 4) >> 3 = 2, so with B = 4 they become 102
                    // and 106.
                    int delta = D((s[2] - s[5] + 3 * (s[4] - s[3]) + 4) >> 3);
                    std::memcpy(v, s, 8);
                    v[3] = Clamp255(s[3] + delta);
                    v[4] = Clamp255(s[4] - delta);
                } else {
                    // Flat areas get a sliding mean: each output is the seven samples centred on
                    // it, with the centre counted twice, over eight. R holds the window sum plus 4
                    // for rounding, and each step adds one sample and drops one. The result cannot
                    // exceed 255, so no clamp is needed. B plays no part here.
                    int S = s[-3] + s[-2] + s[-1] + s[0] + s[1] + s[2] + s[3];
                    v[0] = uint8_t((S + s[0] + 4) >> 3);
                    int R = S + s[4] - s[-3] + 4;
                    v[1] = uint8_t((s[1] + R) >> 3);
                    R += s[5] - s[-2];
                    v[2] = uint8_t((s[2] + R) >> 3);
                    R += s[6] - s[-1];
                    v[3] = uint8_t((s[3] + R) >> 3);
                    R += s[7] - s[0];
                    v[4] = uint8_t((s[4] + R) >> 3);
                    R += s[8] - s[1];
                    v[5] = uint8_t((s[5] + R) >> 3);
                    R += s[9] - s[2];
                    v[6] = uint8_t((s[6] + R) >> 3);
                    v[7] = uint8_t((s[7] + s[10] + R - s[3]) >> 3);
                }
                // Writes all eight samples, changed or not, because `out` is a separate buffer.
                // Successive k cover adjoining columns without overlap.
                for (int i = 0; i < 8; ++i) out[int64_t(8 * k - 4 + i) * rows + r] = v[i];
            }
        }
    }
}

}  // namespace

// Filters across vertical edges, then across horizontal ones; the second transposition restores
// the orientation. `work` needs stride * rows bytes, and both sizes must be multiples of 8. A
// threshold of 16 gives B = 4.
void DeblockPlane(uint8_t* plane, uint8_t* work, int32_t stride, int32_t rows, int32_t threshold) {
    int B = threshold / 4;
    if (B > 127) B = 127;
    if (B < 0) B = 0;
    DeblockPass(plane, rows, stride, work, B);
    DeblockPass(work, stride, rows, plane, B);
}

JpegDecoder::JpegDecoder() : impl_(std::make_unique<Impl>()) {}

JpegDecoder::~JpegDecoder() { Destroy(); }

void JpegDecoder::Destroy() {
    // The library's own memory is not released by deleting Impl, so this must run before impl_ is
    // replaced or dropped.
    if (impl_ && impl_->created) {
        Impl* d = impl_.get();
        Call(d, [d] { jpeg_destroy_decompress(&d->cinfo); });
        d->created = false;
    }
}

void JpegDecoder::Reset() {
    Destroy();
    impl_ = std::make_unique<Impl>();
}

// Call it after Begin, whose Reset builds a new Impl and forgets the strength.
void JpegDecoder::SetBaseDeblocking(uint16_t strength) {
    impl_->baseSet = true;
    impl_->base = strength;
}

bool JpegDecoder::Begin(SParser* parser, bool* fatal) {
    if (fatal) *fatal = false;
    Reset();
    Impl* d = impl_.get();
    d->parser = parser;
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = ErrorExit;
    d->err.pub.output_message = NoMessage;
    d->err.pub.emit_message = NoEmit;
    d->err.pub.reset_error_mgr = NoReset;
    // err must be filled in first, since creation can already take the error exit. client_data is
    // set afterwards, in time for FillInput, which needs it during the header read.
    if (Call(d, [d] { jpeg_create_decompress(&d->cinfo); }) < 0) return false;
    d->created = true;
    d->cinfo.client_data = d;
    d->src.init_source = InitSource;
    d->src.fill_input_buffer = FillInput;
    d->src.skip_input_data = SkipInput;
    d->src.resync_to_restart = jpeg_resync_to_restart;
    d->src.term_source = TermSource;
    d->cinfo.src = &d->src;
    int header = 0;
    // FALSE accepts a stream of tables without an image. That succeeds with headerRead false, and
    // the tables remain for the image given through SetInput.
    int r = Call(d, [d, &header] { header = jpeg_read_header(&d->cinfo, FALSE); });
    if (r < 0) {
        // Call returns the negated message code, so -r restores it for the comparison.
        if (fatal) *fatal = -r == JERR_BAD_HUFF_TABLE;
        AbortImage(d);
        return false;
    }
    d->headerRead = header == JPEG_HEADER_OK;
    return true;
}

// Unread bytes of the old parser are discarded, and the empty buffer makes the next read fetch
// from the new one. Tables already loaded stay in cinfo.
void JpegDecoder::SetInput(SParser* parser) {
    impl_->parser = parser;
    impl_->src.bytes_in_buffer = 0;
    impl_->realBytes = 0;
}

int32_t JpegDecoder::ImageWidth() const { return impl_->headerRead ? int32_t(impl_->cinfo.image_width) : 0; }
int32_t JpegDecoder::ImageHeight() const { return impl_->headerRead ? int32_t(impl_->cinfo.image_height) : 0; }

namespace {

bool ReadImageHeader(Impl* d) {
    if (!d->created) return false;
    // Makes ReadSize followed by Decode read the header once. In the call below TRUE makes a
    // stream without an image an error.
    if (d->headerRead) return true;
    int header = 0;
    if (Call(d, [d, &header] { header = jpeg_read_header(&d->cinfo, TRUE); }) < 0 || header != JPEG_HEADER_OK) {
        AbortImage(d);
        return false;
    }
    d->headerRead = true;
    return true;
}

}  // namespace

bool JpegDecoder::ReadSize(PixelBuffer* buffer) {
    Impl* d = impl_.get();
    if (!ReadImageHeader(d)) return false;
    buffer->SetHeader(kPixel32, int32_t(d->cinfo.image_width), int32_t(d->cinfo.image_height));
    return true;
}

bool JpegDecoder::Decode(PixelBuffer* buffer, bool* fatal, uint16_t deblocking, int scale) {
    if (fatal) *fatal = false;
    Impl* d = impl_.get();
    // 1. Header and scale.
    if (!ReadImageHeader(d)) return false;
    jpeg_decompress_struct& c = d->cinfo;
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) scale = 1;
    c.scale_num = 8;
    // The ratio 8 / (8 * scale) is 1 / scale. libjpeg rounds the size up, so 101 pixels at scale 2
    // give 51.
    c.scale_denom = unsigned(8 * scale);
    // 2. Deblocking strength and the output colour space.
    uint32_t a = deblocking, b = d->baseSet ? d->base : kDefaultBaseStrength;
    // Without a base strength only a nonzero `deblocking` turns the filter on; once a base is set,
    // it can do so alone.
    bool deblock = d->baseSet ? (a != 0 || b != 0) : a != 0;
    uint32_t strength = b;
    // Both factors count 256 as one: 512 with a base of 128 gives 256. From 0x1000000 on the
    // quotient would no longer fit 16 bits, so it is capped.
    if (a != 0) strength = a * b >= 0x1000000 ? kMaxStrength : a * b / 256;
    if (c.jpeg_color_space == JCS_GRAYSCALE) {
        c.out_color_space = JCS_GRAYSCALE;
    } else if (c.jpeg_color_space == JCS_YCbCr && deblock) {
        // The filter works on separate planes, so the library must leave YCbCr unconverted; step 7
        // converts it.
        c.out_color_space = JCS_YCbCr;
    } else {
        // Other colour spaces are not filtered. CMYK and YCCK keep the library's default output,
        // which is CMYK.
        deblock = false;
        if (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB) c.out_color_space = JCS_EXT_BGRX;
    }
    // 3. Start.
    if (Call(d, [&c] { jpeg_start_decompress(&c); }) < 0) {
        AbortImage(d);
        return false;
    }
    const int32_t width = int32_t(c.output_width), height = int32_t(c.output_height);
    const int comps = c.output_components;
    if (c.output_width > kMaxOutputSide || c.output_height > kMaxOutputSide || width == 0 || height == 0) {
        AbortImage(d);
        return false;
    }
    // 4. Pixels.
    if (!buffer->Bits() && !buffer->IsExternal()) {
        if (!buffer->Init(kPixel32, width, height)) {
            AbortImage(d);
            return false;
        }
    }
    // Existing pixels may be larger than the image, which then fills the top left corner. A
    // mismatch leaves them untouched.
    if (buffer->Format() != kPixel32 || buffer->Width() < width || buffer->Height() < height) {
        AbortImage(d);
        return false;
    }
    // For use only after LockBits, since it unlocks before freeing.
    auto failFreeing = [&] {
        buffer->UnlockBits();
        buffer->FreeBits(false);
        AbortImage(d);
        return false;
    };
    // 5. Work buffers; without them the image fails like a damaged one, its pixels freed.
    const int32_t W = (width + 31) & ~7, H = (height + 31) & ~7;
    WorkBuffer planes, work, line;
    if (deblock) {
        planes = WorkBuffer(size_t(W) * H * comps);
        work = WorkBuffer(size_t(W) * H);
    }
    const bool direct = !deblock && c.out_color_space == JCS_EXT_BGRX && comps == 4;
    if (!direct) line = WorkBuffer(size_t(width) * comps);
    if ((deblock && (!planes.data() || !work.data())) || (!direct && !line.data())) {
        buffer->FreeBits(false);
        AbortImage(d);
        return false;
    }
    // 6. Scanlines.
    buffer->LockBits(true);
    uint8_t* bits = buffer->LockedBits();
    const int32_t rowBytes = buffer->RowBytes();
    if (!bits) return failFreeing();
    while (c.output_scanline < c.output_height) {
        const int32_t y = int32_t(c.output_scanline);
        auto* out = reinterpret_cast<uint32_t*>(bits + int64_t(y) * rowBytes);
        JSAMPROW row = direct ? reinterpret_cast<JSAMPROW>(out) : line.data();
        JDIMENSION got = 0;
        if (Call(d, [&c, &row, &got] { got = jpeg_read_scanlines(&c, &row, 1); }) < 0) return failFreeing();
        if (got == 0) break;
        if (deblock) {
            for (int k = 0; k < comps; ++k) {
                uint8_t* p = planes.data() + size_t(W) * H * k + size_t(y + kBorder) * W;
                for (int32_t x = 0; x < width; ++x) p[kBorder + x] = line[size_t(x) * comps + k];
                // The side borders repeat the row's first and last samples, so the filter sees no
                // false step at the picture's rim.
                std::memset(p, line[size_t(k)], kBorder);
                std::memset(p + kBorder + width, line[size_t(width - 1) * comps + k], size_t(W - kBorder - width));
            }
        } else if (direct) {
            // The library does not promise a value for the fourth byte, so alpha is set to opaque
            // here.
            for (int32_t x = 0; x < width; ++x) out[x] |= 0xFF000000u;
        } else if (c.out_color_space == JCS_GRAYSCALE) {
            for (int32_t x = 0; x < width; ++x) out[x] = 0xFF000000u | uint32_t(line[size_t(x)]) * 0x010101u;
        } else if (c.out_color_space == JCS_CMYK) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = &line[size_t(x) * 4];
                uint32_t k = p[3];
                // Multiplies two samples and divides by about 255 without a division: 255 * 255
                // gives (65025 + 254 + 1) >> 8 = 255. The samples are taken as inverted, so 255
                // means no ink and a k of 0 gives black.
                auto ch = [k](uint32_t v) { return (v * k + (v * k) / 256 + 1) >> 8; };
                out[x] = 0xFF000000u | ch(p[0]) << 16 | ch(p[1]) << 8 | ch(p[2]);
            }
        } else {
            std::memset(out, 0, size_t(width) * 4);
        }
    }
    // 7. Edge filter, then the planes become pixels.
    if (deblock) {
        for (int k = 0; k < comps; ++k) {
            uint8_t* p = planes.data() + size_t(W) * H * k;
            // The top and bottom borders repeat the first and last image rows, side borders
            // included, so this has to wait until the scanlines are in.
            for (int32_t r = 0; r < kBorder; ++r) std::memcpy(p + size_t(r) * W, p + size_t(kBorder) * W, size_t(W));
            for (int32_t r = height + kBorder; r < H; ++r)
                std::memcpy(p + size_t(r) * W, p + size_t(height + kBorder - 1) * W, size_t(W));
        }
        // Sixteen-bit tables summed and scaled overflow 32 bits; past the filter's limit every
        // threshold acts alike.
        const uint64_t t0 = uint64_t(SumQuant(c.quant_tbl_ptrs[0])) * strength / 16384;
        // At strength 256 a luma table summing to 1024 gives t0 = 1024 * 256 / 16384 = 16, its
        // average step. Without a second table chroma shares t0.
        const uint64_t t1 = c.quant_tbl_ptrs[1] ? (t0 + SumQuant(c.quant_tbl_ptrs[1])) * strength / 16384 : t0;
        auto threshold = [](uint64_t t) { return int32_t(std::min<uint64_t>(t, INT32_MAX)); };
        DeblockPlane(planes.data(), work.data(), W, H, threshold(t0));
        if (comps == 3) {
            DeblockPlane(planes.data() + size_t(W) * H, work.data(), W, H, threshold(t1));
            DeblockPlane(planes.data() + size_t(W) * H * 2, work.data(), W, H, threshold(t1));
        }
        for (int32_t y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(bits + int64_t(y) * rowBytes);
            size_t at = size_t(y + kBorder) * W + kBorder;
            const uint8_t* Y = planes.data() + at;
            if (comps != 3) {
                for (int32_t x = 0; x < width; ++x) out[x] = 0xFF000000u | uint32_t(Y[x]) * 0x010101u;
                continue;
            }
            const uint8_t* Cb = Y + size_t(W) * H;
            const uint8_t* Cr = Cb + size_t(W) * H;
            for (int32_t x = 0; x < width; ++x) {
                // JPEG's YCbCr to RGB in 16.16 fixed point; 91881 / 65536 is about 1.402. Y = 100,
                // Cb = 128, Cr = 228 gives red 100 + 140 = 240, green 100 - 71 = 29 and blue 100.
                // Clamping is needed because sums can leave 0 to 255.
                int dr = Cr[x] - 128, e = Cb[x] - 128;
                uint32_t r = Clamp255(Y[x] + ((dr * 91881) >> 16));
                uint32_t bl = Clamp255(Y[x] + ((e * 116130) >> 16));
                uint32_t g = Clamp255(Y[x] - ((dr * 46802 + e * 22554) >> 16));
                out[x] = 0xFF000000u | r << 16 | g << 8 | bl;
            }
        }
    }
    // 8. Done.
    buffer->UnlockBits();
    // Finishing also runs TermSource, which repositions the parser. An error here only resets the
    // library: the pixels are complete enough to keep, and the result stays true.
    if (Call(d, [&c] { jpeg_finish_decompress(&c); }) < 0) AbortImage(d);
    // The next ReadSize or Decode must read a new header; until then ImageWidth and ImageHeight
    // return 0.
    d->headerRead = false;
    return true;
}
