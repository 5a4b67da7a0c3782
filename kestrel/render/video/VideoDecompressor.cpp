/*
 * Holds what the software decoders share: reference counting, the node's frame bitmap, the
 * unpacking of messages and the conversion of planar pictures to pixels. Before writing, a
 * subclass calls PrepareSurfaces to give the node a bitmap of the picture's size, then puts its
 * writing between LockBitmap and FinishBitmap. The row and pixel getters and the whole-bitmap
 * converters instead work from the picture behind GetDecoderHandle and return false when there is
 * none. ConvertBand does the 32-bit conversion for one range of rows, which lets ConvertToBitmap
 * spread a picture over workers.
 */
#include "kestrel/render/video/VideoDecompressor.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/video/VideoPixels.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// Atomic, so decompressors made on different threads get different serials. The increment comes
// first, so the first one gets 1.
std::atomic<uint64_t> lastSerial{0};

}  // namespace

VideoDecompressor::VideoDecompressor() : serial_(++lastSerial) { SetColorMatrix(0, false); }

VideoDecompressor::~VideoDecompressor() = default;

void VideoDecompressor::Release() {
    // The object deletes itself when the last reference goes, so a caller must not touch it
    // afterwards. A call with the count already at 0 does nothing.
    if (refCount_ > 0 && --refCount_ == 0) delete this;
}

bool VideoDecompressor::GetDescription(std::string*) const { return false; }

void VideoDecompressor::AttachTo(SObject* node) {
    if (!node) return;
    if (!node->Aux().videoFrame) {
        auto* frame = new PixelBuffer();
        // Nothing shows until a frame is decoded.
        frame->notDisplayable = true;
        node->SetVideoFrame(frame);
    }
    // A negative id, from a subclass that names no hardware codec, skips the choice.
    if (const int32_t codec = HardwareCodecId(); codec >= 0) ChooseDecoder(node, codec);
    // Tall pictures convert on the workers the node's list paints with.
    if (const DisplayList* list = node->GetDisplayList())
        if (const RasterGlobals* globals = list->Globals(); globals && globals->useBackgroundWorkers)
            SetWorkers(globals->pool);
    node->SetAttachedProducer(this);
}

void VideoDecompressor::ChooseDecoder(SObject* target, int32_t codecId) {
    if (!target) return;
    MediaLog(MediaLogCategory::kExtVideo, 0, "INFO: SW decoder(%d) has been enabled\r\n", codecId);
}

void VideoDecompressor::FrameSize(SObject*, int32_t* width, int32_t* height) {
    // Both sizes are 0 until the decoder has a luma plane, so an open decoder with no picture
    // reports no size.
    const codecs::DecodedPicture* p = GetDecoderHandle();
    *width = p && p->planes && p->planes->Y ? p->width : 0;
    *height = p && p->planes && p->planes->Y ? p->height : 0;
}

uint32_t VideoDecompressor::PixelAt(int32_t x, int32_t y) {
    // Opaque black is the answer when there is no picture to sample, because GetPixel32 then
    // leaves the value alone.
    uint32_t out = 0xFF000000u;
    GetPixel32(x, y, &out);
    return out;
}

void VideoDecompressor::SetColorMatrix(uint32_t index, bool fullRange) {
    // The matrix the stream's planes and video textures take for the same standard.
    ComputeYUVToRGBMatrix(index, fullRange, matrix_);
    matrixIndex_ = index;
    fullRange_ = fullRange;
    // Limited-range luma has its black at 16, full-range luma at 0.
    lumaOffset_ = fullRange ? 0 : 16;
}

bool VideoDecompressor::MessagePayload(const uint8_t* message, int32_t length, const uint8_t** payload, int32_t* size,
                                       uint8_t* type) {
    if (!message || length < 4) return false;
    // The length is a 24-bit big-endian number after the type byte. Bytes 09 00 01 00 declare 256;
    // if the message has only 104 bytes, the payload is cut to the 100 present.
    const int32_t declared = message[1] << 16 | message[2] << 8 | message[3];
    if (type) *type = message[0];
    *payload = message + 4;
    *size = declared < length - 4 ? declared : length - 4;
    return true;
}

PixelBuffer* VideoDecompressor::FrameBitmap(SObject* target) {
    if (!target) return nullptr;
    if (!target->Aux().videoFrame) target->SetVideoFrame(new PixelBuffer());
    return target->Aux().videoFrame;
}

void VideoDecompressor::PrepareSurfaces(SObject* target, int32_t width, int32_t height, bool, bool alpha, int32_t) {
    PixelBuffer* bmp = FrameBitmap(target);
    if (!bmp) return;
    // A size outside the limits drops the old pixels but keeps the PixelBuffer, so LockBitmap
    // finds nothing of that size to write to.
    if (width > kMaxSide || height > kMaxSide || width < 0 || height < 0) {
        if (bmp->Bits() || bmp->IsExternal()) bmp->FreeBits(true);
        return;
    }
    PrepareCharacterTexture(target, width, height);
    // The bitmap stays while it holds 32-bit pixels of this size fed by this decompressor.
    if (bmp->Format() == uint32_t(kBitmapFormat32) && bmp->Bits() && !bmp->IsExternal() && bmp->Width() == width &&
        bmp->Height() == height && bmp->HasAlpha() == alpha) {
        bmp->SetProducer(this);
        // Still pending when an earlier dispatch found no display list; each further picture tries
        // again.
        if (renderStatePending_) DispatchRenderState(target);
        return;
    }
    // Hold on to this decompressor while the old pixels (and with them the producer) go.
    AddRef();
    target->FreeRenderData();
    bmp->FreeBits(true);
    // A size of zero gets no pixels, but the flags and the producer below are set all the same.
    if (width > 0 && height > 0) bmp->Init(uint32_t(kBitmapFormat32), width, height);
    bmp->SetHasAlpha(alpha);
    bmp->producerFilled = true;
    bmp->SetProducer(this);
    // Set before the dispatch, which clears it only once it has a list to queue on.
    renderStatePending_ = true;
    DispatchRenderState(target);
    Release();
}

void VideoDecompressor::PrepareCharacterTexture(SObject* target, int32_t width, int32_t height) {
    const CharacterDef* c = target->character;
    // Only video characters flagged as texture targets go further; for others the frame bitmap is
    // all there is.
    if (!c || c->type != kCharVideo || !(c->video.flags & CharacterDef::Video::kTextureTarget)) return;
    VideoCharacterTexture* texture = target->Aux().videoTexture;
    if (!texture) return;
    if (!texture->HasTexture()) {
        void* made = nullptr;
        if (texture->CreateTexture(width, height, &made)) texture->SetTexture(made);
    }
    // The size goes first, as the texture expects the colour conversion after each SetSize.
    texture->SetSize(width, height);
    // The texture takes the node's 32-bit bitmap, which this decompressor fills converted even
    // where the GPU is allowed: the picture comes as RGB, no matrix applies.
    texture->SetColourConversion(nullptr, VideoCharacterTexture::kColourCodeRGB, float(lumaOffset_));
}

void VideoDecompressor::DispatchRenderState(SObject* target) {
    if (!target || target->kind != kCharVideo) return;
    DisplayList* list = target->renderTarget ? target->renderTarget->displayList : nullptr;
    if (!list) return;
    renderStatePending_ = false;
    // The script side tells the description only to the player's own content.
    std::string codec;
    if (!GetDescription(&codec)) codec.clear();
    list->QueueVideoRenderState(target, false, std::move(codec), showsStream_);
}

bool VideoDecompressor::LockBitmap(PixelBuffer* bmp, int32_t width, int32_t height, uint8_t** bits, int32_t* rowBytes) {
    // An exact match is required because callers write whole rows of the given width through the
    // raw pointer.
    if (!bmp || bmp->Format() != uint32_t(kBitmapFormat32) || bmp->Width() != width || bmp->Height() != height)
        return false;
    bmp->LockBits(true);
    *bits = bmp->Bits();
    *rowBytes = bmp->RowBytes();
    // The pixels can be checked only under the lock, so the lock is given back here: a false
    // return means nothing is held.
    if (!*bits) {
        bmp->UnlockBits();
        return false;
    }
    return true;
}

// Call this once after each successful LockBitmap or LockSharedArea. The half levels are
// invalidated and the bitmap made displayable while the lock is still held.
void VideoDecompressor::FinishBitmap(PixelBuffer* bmp) {
    bmp->InvalidateHalfLevels(nullptr);
    bmp->notDisplayable = false;
    bmp->UnlockBits();
}

namespace {

// The bitmap's pixels locked for writing, and the rows and columns it shares with the picture;
// null (and unlocked) for a bitmap of another format or without pixels.
uint8_t* LockSharedArea(PixelBuffer* bmp, uint32_t format, const codecs::DecodedPicture& p, int32_t* rows,
                        int32_t* width) {
    // The bitmap may differ in size from the picture, so the smaller of each side is used: a 320
    // by 240 picture in a 640 by 200 bitmap gives 320 columns and 200 rows.
    if (bmp->Format() != format) return nullptr;
    bmp->LockBits(true);
    uint8_t* bits = bmp->Bits();
    if (!bits) {
        bmp->UnlockBits();
        return nullptr;
    }
    *rows = bmp->Height() < p.height ? bmp->Height() : p.height;
    *width = bmp->Width() < p.width ? bmp->Width() : p.width;
    return bits;
}

void ConvertPictureRows(const VideoRowBand& band) {
    VideoDecompressor::ConvertBand(band.base, band.rowBytes, band.width,
                                   static_cast<const codecs::DecodedPicture*>(band.source), band.first, band.end);
}

}  // namespace

VideoBandSplit VideoDecompressor::SplitPictureRows(int32_t rows, int32_t idle) {
    if (rows <= 0 || idle <= 0) return {rows, 0};
    // Dividing by one more than the idle workers leaves a share over: 480 rows with 3 idle give
    // bands of 120 rows for 3 workers.
    return {rows / (idle + 1), idle};
}

bool VideoDecompressor::ConvertToBitmap(PixelBuffer* bmp) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!bmp || !p || !p->planes || !p->planes->Y || !p->planes->U || !p->planes->V) return false;
    // Four bytes a pixel go only where the rows hold them.
    int32_t rows = 0, width = 0;
    uint8_t* bits = LockSharedArea(bmp, uint32_t(kBitmapFormat32), *p, &rows, &width);
    if (!bits) return false;
    const VideoRowBand whole{ConvertPictureRows, p, bits, bmp->RowBytes(), width, 0, rows};
    // A bitmap of at most kCallerOnlyRows rows gets no workers and is converted by the caller
    // alone. The lock is held until FinishBitmap below.
    ConvertVideoRowBands(whole, rows, workers_, bmp->Height() > kCallerOnlyRows ? kMaxVideoBandWorkers : 0,
                         SplitPictureRows);
    FinishBitmap(bmp);
    return true;
}

bool VideoDecompressor::ConvertToBitmap16(PixelBuffer* bmp) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!bmp || !p) return false;
    int32_t rows = 0, width = 0;
    uint8_t* bits = LockSharedArea(bmp, uint32_t(kPixel16), *p, &rows, &width);
    if (!bits) return false;
    // Sample positions are 16.16 fixed point, so row 3 is passed as 196608. The byte offset is
    // worked out in 64 bits.
    for (int32_t i = 0; i < rows; ++i)
        GetRow16(0, int64_t(i) << 16, width, reinterpret_cast<uint16_t*>(bits + int64_t(i) * bmp->RowBytes()), false);
    FinishBitmap(bmp);
    return true;
}

void VideoDecompressor::ConvertBand(uint8_t* bits, int32_t rowBytes, int32_t width,
                                    const codecs::DecodedPicture* source, int32_t startRow, int32_t endRow) {
    if (!source || !source->planes || !bits || endRow <= startRow || width <= 0) return;
    const codecs::PlaneSet& in = *source->planes;
    if (!in.Y || !in.U || !in.V) return;
    // The converter pairs a band's rows from its first one on, each pair on one chroma row: a
    // band starting on an odd row converts that row alone.
    if (startRow % 2 != 0 && endRow - startRow > 1) {
        ConvertBand(bits, rowBytes, width, source, startRow, startRow + 1);
        ++startRow;
    }
    const int32_t rows = endRow - startRow;
    // With a negative rowBytes, bits points at row 0 and later rows lie below it in memory. For
    // -1280 and rows 0 to 239, the band's lowest address is bits less 239 * 1280.
    const bool bottomUp = rowBytes <= 0;
    const int32_t stride = bottomUp ? -rowBytes : rowBytes;
    // The converter stores a bottom-up band from its last row in memory up.
    uint8_t* first = bottomUp ? bits - int64_t(endRow - 1) * stride : bits + int64_t(rowBytes) * startRow;
    // Each chroma row serves two luma rows, hence the halved start: row 6 reads chroma row 3. A
    // missing alpha plane stays null rather than becoming an offset from null.
    codecs::PlaneSet band{in.Y + int64_t(startRow) * source->lumaStride,
                          in.U + int64_t(startRow / 2) * source->chromaStride,
                          in.V + int64_t(startRow / 2) * source->chromaStride,
                          in.A ? in.A + int64_t(startRow) * source->alphaStride : nullptr};
    codecs::ConvertTarget target{
        codecs::ConvertTarget::kPixels32, width, uint32_t(rows), bottomUp ? 1u : 0u, uint32_t(stride), first};
    codecs::RenderDecodedPicture(source, width, rows, band, source->lumaStride, source->chromaStride,
                                 source->alphaStride, &target);
}

// The coordinates are 16.16 fixed point here too. Without a picture the output is untouched, so
// callers must check the result.
bool VideoDecompressor::GetRow32(int64_t x, int64_t y, int32_t count, uint32_t* out) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!p) return false;
    codecs::DecodedPictureSampleRow(p, x, y, count, out);
    return true;
}

bool VideoDecompressor::GetPixel32(int64_t x, int64_t y, uint32_t* out) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!p) return false;
    codecs::DecodedPictureSamplePixel(p, x, y, out);
    return true;
}

bool VideoDecompressor::GetRow16(int64_t x, int64_t y, int32_t count, uint16_t* out, bool format5) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!p) return false;
    codecs::DecodedPictureSampleRow16(p, x, y, count, out, format5 ? 5 : 4);
    return true;
}

bool VideoDecompressor::GetPixel16(int64_t x, int64_t y, uint16_t* out, bool format5) const {
    const codecs::DecodedPicture* p = GetDecoderHandle();
    if (!p) return false;
    codecs::DecodedPictureSamplePixel16(p, x, y, out, format5 ? 5 : 4);
    return true;
}

// This goes through the virtual PixelAt, so a subclass without a decoder handle can still answer.
// ReadRow32 has no such detour and returns false for it.
uint32_t VideoDecompressor::ReadPixel32(int32_t x, int32_t y) { return PixelAt(x, y); }

bool VideoDecompressor::ReadRow32(int32_t u, int32_t v, int32_t count, uint32_t* out) {
    return GetRow32(u, v, count, out);
}
