// JPEG for BitmapData.encode: the canvas rows go to libjpeg as they are stored, four bytes a
// pixel with red, green and blue at offsets 2, 1 and 0 (premultiplied in a transparent
// bitmap), one scan line per call, into a 4096-byte buffer emptied into the output.
#include "kestrel/render/bitmap/BitmapEncoders.h"

// libjpeg's headers need size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

namespace {

constexpr int32_t kMaxSide = 65500;
constexpr size_t kChunk = 4096;

struct Destination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    JOCTET* buffer;
};

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void InitDestination(j_compress_ptr c)
{
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->buffer = static_cast<JOCTET*>((*c->mem->alloc_small)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, kChunk));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kChunk;
}

boolean EmptyOutputBuffer(j_compress_ptr c)
{
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->out->insert(d->out->end(), d->buffer, d->buffer + kChunk);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kChunk;
    return TRUE;
}

void TermDestination(j_compress_ptr c)
{
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->out->insert(d->out->end(), d->buffer, d->buffer + (kChunk - d->pub.free_in_buffer));
}

// libjpeg cannot carry on after an error of its own, so it ends the compression here.
void ErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1); }
void NoMessage(j_common_ptr) {}
void NoEmit(j_common_ptr, int) {}
void NoFormat(j_common_ptr, char*) {}
void NoReset(j_common_ptr) {}

// Kept apart from the canvas lock so that the jump leaves no C++ object half done.
bool Compress(uint8_t* first, int32_t rowBytes, int32_t width, int32_t height, int32_t quality,
              std::vector<uint8_t>* out)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Destination dest{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = NoMessage;
    err.pub.emit_message = NoEmit;
    err.pub.format_message = NoFormat;
    err.pub.reset_error_mgr = NoReset;
    if (setjmp(err.jump)) {
        // What the destination had not yet emptied is lost with the failed image.
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.out = out;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = first + ptrdiff_t(cinfo.next_scanline) * rowBytes;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool EncodeJpeg(Canvas* canvas, const SRECT& rect, int32_t quality, std::vector<uint8_t>* out)
{
    if (!RectInsideCanvas(canvas, rect) || canvas->Width() > kMaxSide || canvas->Height() > kMaxSide)
        return false;
    if (!canvas->LockBits(nullptr))
        return false;
    int32_t rowBytes = 0;
    uint8_t* first = CanvasGetPixelAddress(canvas, rect, &rowBytes);
    const bool ok = first && Compress(first, rowBytes, rect.xmax - rect.xmin, rect.ymax - rect.ymin, quality, out);
    canvas->UnlockBits(true);
    return ok;
}
