// The BitmapData members that move blocks of pixels between the bitmap and byte arrays or
// vectors, and the histogram. Script values are straight ARGB; a transparent bitmap stores
// them premultiplied. Every script error is raised before the canvas is locked or after it is
// unlocked: an error unwinds without running destructors.
#include <cstdint>
#include <cstring>

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The same number that checkValid raises, used here when the bitmap has a core but its canvas
// cannot be locked.
constexpr int32_t kInvalidBitmapData = 2015;

// Pixel count of a rectangle whose xmax and ymax are exclusive: x 2 to 5 and y 1 to 3 give 3 * 2 =
// 6. The empty case is answered first, so reversed ends never reach the unsigned product.
uint32_t Area(const SRECT& r) { return r.IsEmpty() ? 0 : uint32_t(r.xmax - r.xmin) * uint32_t(r.ymax - r.ymin); }

// The canvas locked for the rows of `r`; null (nothing locked) when it cannot be.
uint8_t* LockRows(BitmapDataCore* core, const SRECT& r, int32_t* rowBytes)
{
    // On success the caller owes one UnlockBits. The returned address is that of the rectangle's
    // top left pixel, so rows and columns are then counted from the rectangle and not from the
    // bitmap.
    Canvas* canvas = core->GetCanvas();
    if (!canvas || !canvas->IsValid() || !canvas->LockBits(nullptr))
        return nullptr;
    uint8_t* first = CanvasGetPixelAddress(canvas, r, rowBytes);
    // The lock is already held here, so it must be given back before null is returned; true tells
    // the canvas that nothing was written.
    if (!first)
        canvas->UnlockBits(true);
    return first;
}

uint32_t* Row(uint8_t* first, int32_t rowBytes, int32_t y)
{
    // The offset is widened before the multiplication, so it cannot overflow 32 bits on a large
    // bitmap.
    return reinterpret_cast<uint32_t*>(first + ptrdiff_t(y) * rowBytes);
}

// visit(stored pixel) over r row after row with the canvas locked (for writing when `write`);
// false, with nothing visited or locked, when the canvas cannot be locked.
template <class Visit>
bool VisitPixels(BitmapDataCore* core, const SRECT& r, bool write, Visit visit)
{
    // The visitor gets a reference into the canvas, so assigning to it stores the pixel. It must
    // not raise a script error, as the unlock below would then be skipped.
    int32_t rowBytes = 0;
    uint8_t* first = LockRows(core, r, &rowBytes);
    if (!first)
        return false;
    for (int32_t y = 0; y < r.ymax - r.ymin; ++y) {
        uint32_t* row = Row(first, rowBytes, y);
        for (int32_t x = 0; x < r.xmax - r.xmin; ++x)
            visit(row[x]);
    }
    core->GetCanvas()->UnlockBits(!write);
    return true;
}

// Writes 0x11223344 as 44 33 22 11 in little endian order and as 11 22 33 44 otherwise, whatever
// the machine's own order.
void PutWord(uint8_t* at, uint32_t argb, bool littleEndian)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(argb >> (littleEndian ? 8 * i : 24 - 8 * i));
}

// The inverse of PutWord. Reading byte by byte means the array position need not be a multiple of
// four.
uint32_t TakeWord(const uint8_t* at, bool littleEndian)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w |= uint32_t(at[i]) << (littleEndian ? 8 * i : 24 - 8 * i);
    return w;
}

void CopyToByteArray(MethodEnv* env, BitmapDataCore* core, ScriptObject* rect, ByteArray& data)
{
    PlayerToplevel* caller = CallerTop(env);
    const SRECT r = ClippedPixelRectOf(env, core, rect);
    const uint64_t bytes = uint64_t(Area(r)) * 4;
    // Summed in 64 bits so that an end beyond the 32-bit range is noticed instead of wrapping to a
    // small length.
    const uint64_t end = uint64_t(data.position) + bytes;
    if (end > 0xFFFFFFFFu)
        caller->throwMemoryError(ErrorId::kOutOfMemory);
    // An empty rectangle leaves the array's length and position as they were.
    if (bytes == 0)
        return;
    // Room first: growing may raise a script error.
    if (data.getLength() < end)
        data.setLength(uint32_t(end), false);
    // Taken only after the array has its final length, since growing may move its bytes.
    uint8_t* to = data.writableBytes() + data.position;
    const bool transparent = core->IsTransparent(), little = data.endian == DataIOBase::kLittleEndian;
    if (!VisitPixels(core, r, false, [&](uint32_t& p) {
            PutWord(to, StraightPixel(p, transparent), little);
            to += 4;
        }))
        caller->throwArgumentError(kInvalidBitmapData);
    // The position ends up behind the last pixel: from 8, a 3 by 2 rectangle writes 24 bytes and
    // leaves 32. When the lock fails it stays put, though the array may have grown.
    data.position = uint32_t(end);
}

}  // namespace

ScriptObject* BitmapDataClass::getPixels(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect)
{
    BitmapDataCore* core = self->checkValid(env);
    CallerTop(env)->checkNull(rect, "rect");
    // The caller gets this array with its position behind the pixels, so a script has to set it
    // back before reading them.
    auto* out = static_cast<ByteArrayObject*>(env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    CopyToByteArray(env, core, rect, out->byteArray());
    return out;
}

void BitmapDataClass::copyPixelsToByteArray(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect,
                                            ScriptObject* data)
{
    BitmapDataCore* core = self->checkValid(env);
    CallerTop(env)->checkNull(rect, "rect");
    CallerTop(env)->checkNull(data, "data");
    CopyToByteArray(env, core, rect, static_cast<ByteArrayObject*>(data)->byteArray());
}

void BitmapDataClass::setPixels(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect, ScriptObject* input)
{
    BitmapDataCore* core = self->checkValid(env);
    CallerTop(env)->checkNull(rect, "rect");
    CallerTop(env)->checkNull(input, "inputByteArray");
    const SRECT r = ClippedPixelRectOf(env, core, rect);
    if (r.IsEmpty())
        return;
    ByteArray& data = static_cast<ByteArrayObject*>(input)->byteArray();
    int32_t rowBytes = 0;
    // Locked directly instead of through VisitPixels because the input may run out before the
    // rectangle is full.
    uint8_t* first = LockRows(core, r, &rowBytes);
    if (!first)
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    const bool transparent = core->IsTransparent(), little = data.endian == DataIOBase::kLittleEndian;
    const int32_t width = r.xmax - r.xmin, height = r.ymax - r.ymin;
    // Whole words only; the words a short array still holds are stored before its end is reported.
    const uint32_t words = std::min<uint64_t>(data.available() / 4, uint64_t(width) * uint32_t(height));
    const uint8_t* from = data.readableBytes() + data.position;
    // The word index is split into row and column by the clipped width: with width 4, word 5 goes
    // to row 1, column 1. The width is not zero because empty rectangles returned earlier.
    for (uint32_t i = 0; i < words; ++i, from += 4)
        Row(first, rowBytes, int32_t(i / uint32_t(width)))[i % uint32_t(width)] =
            StoredPixel(TakeWord(from, little), transparent);
    core->GetCanvas()->UnlockBits(false);
    // Only whole words are consumed. With 30 bytes for a 4 by 3 rectangle, 7 words are stored, the
    // position moves by 28 and 2 bytes remain.
    data.position += words * 4;
    if (words > 0) {
        // Rounded up so that a partly filled last row is redrawn too: 7 words at width 4 touch (7
        // + 3) / 4 = 2 rows.
        const int32_t rows = int32_t((words + uint32_t(width) - 1) / uint32_t(width));
        core->InvalidateRect(SRECT::Make(r.xmin, r.xmax, r.ymin, r.ymin + rows));
    }
    // Fewer than four bytes are left in this case, so the read raises the end of data error. It
    // comes last, when the canvas is unlocked and the stored rows are reported.
    if (words < uint64_t(width) * uint32_t(height))
        data.readU32();
}

ScriptObject* BitmapDataClass::getVector(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect)
{
    BitmapDataCore* core = self->checkValid(env);
    CallerTop(env)->checkNull(rect, "rect");
    const SRECT r = ClippedPixelRectOf(env, core, rect);
    auto* cls = static_cast<TypedVectorClass*>(env->toplevel()->builtinClass(ObjectEncodingClasses::kUIntVectorClass));
    // Created at full size before the lock, because an allocation may raise a script error. An
    // empty rectangle gives an empty vector.
    auto* out = static_cast<UIntVectorObject*>(cls->createVector(Area(r), false));
    if (r.IsEmpty())
        return out;
    const bool transparent = core->IsTransparent();
    uint32_t i = 0;
    // Values follow the clipped rectangle row by row: at width 3, the pixel in column 1 of row 1
    // has index 4.
    if (!VisitPixels(core, r, false, [&](uint32_t& p) { out->storeValue(i++, StraightPixel(p, transparent)); }))
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    return out;
}

void BitmapDataClass::setVector(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect, ScriptObject* input)
{
    BitmapDataCore* core = self->checkValid(env);
    CallerTop(env)->checkNull(rect, "rect");
    CallerTop(env)->checkNull(input, "imputVector");
    const SRECT r = ClippedPixelRectOf(env, core, rect);
    auto* values = static_cast<UIntVectorObject*>(input);
    // Checked against the clipped area before any pixel changes, so unlike setPixels a short input
    // stores nothing. Surplus values are ignored.
    if (values->getLength() < Area(r))
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    if (r.IsEmpty())
        return;
    const bool transparent = core->IsTransparent();
    uint32_t i = 0;
    if (!VisitPixels(core, r, true, [&](uint32_t& p) { p = StoredPixel(values->entry(i++), transparent); }))
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    core->InvalidateRect(r);
}

ScriptObject* BitmapDataClass::histogram(MethodEnv* env, BitmapDataObject* self, ScriptObject* rect)
{
    BitmapDataCore* core = self->checkValid(env);
    // A null rectangle means the whole bitmap, where the other members here refuse it.
    const SRECT r = rect ? ClippedPixelRectOf(env, core, rect) : BitmapDataBounds(core);
    // Counted before any script object is made, so nothing is held across an allocation's error.
    double counts[4][256] = {};
    const bool transparent = core->IsTransparent();
    // An empty rectangle skips the visit and still yields four vectors, all zeros.
    if (!r.IsEmpty() && !VisitPixels(core, r, false, [&](uint32_t& stored) {
            const uint32_t p = StraightPixel(stored, transparent);
            // Channels are kept in the order red, green, blue, alpha. A straight pixel 0x80FF0010
            // raises red 255, green 0, blue 16 and alpha 128 by one each.
            counts[0][(p >> 16) & 0xFF] += 1;
            counts[1][(p >> 8) & 0xFF] += 1;
            counts[2][p & 0xFF] += 1;
            counts[3][p >> 24] += 1;
        }))
        CallerTop(env)->throwArgumentError(kInvalidBitmapData);
    Toplevel* t = env->toplevel();
    auto* numbers = static_cast<TypedVectorClass*>(t->builtinClass(ObjectEncodingClasses::kDoubleVectorClass));
    auto* vectors = static_cast<VectorClass*>(t->builtinClass(ObjectEncodingClasses::kVectorClass));
    // The outer vector has the Number vector class as its element type, so each of its four
    // entries is itself a vector of 256 counts.
    auto* out = static_cast<ObjectVectorObject*>(vectors->newVector(numbers, 4));
    for (uint32_t c = 0; c < 4; ++c) {
        auto* channel = static_cast<DoubleVectorObject*>(numbers->createVector(256, false));
        for (uint32_t v = 0; v < 256; ++v)
            channel->storeValue(v, counts[c][v]);
        out->storeConverted(c, channel->toAtom());
    }
    return out;
}

}  // namespace kestrel_api
