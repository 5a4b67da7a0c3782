#pragma once
// The decoders of video that a display object shows by itself: the frames of a movie's video
// characters (DefineVideoStream with its VideoFrame tags) and the messages of a stream or camera
// handed to the node. A decompressor decodes one compressed frame at a time into the node's frame
// bitmap and keeps the decoded YUV picture, from which the bitmap's pixels are also fetched on
// demand. Frames go to 32-bit pixels of the node's bitmap: this player composes on the processor,
// so no GPU canvas, surface or plane is ever made, and no hardware decoder is attached.
#include <cstdint>
#include <string>

#include "kestrel/render/video/VideoPixels.h"

class SObject;

namespace codecs {
struct DecodedPicture;
}

// FLV and DefineVideoStream codec ids.
enum VideoCodecId : int32_t {
    kVideoCodecSorenson = 2,
    kVideoCodecScreenVideo = 3,
    kVideoCodecVP6 = 4,
    kVideoCodecVP6Alpha = 5,
    kVideoCodecScreenVideo2 = 6,
};

class VideoDecompressor : public VideoProducer {
public:
    // The largest picture side shown; larger pictures free the bitmap's pixels.
    static constexpr int32_t kMaxSide = 32766;
    // Bitmap format of the pictures (32-bit pixels).
    static constexpr int32_t kBitmapFormat32 = 5;

    VideoDecompressor();
    ~VideoDecompressor() override;
    VideoDecompressor(const VideoDecompressor&) = delete;
    VideoDecompressor& operator=(const VideoDecompressor&) = delete;

    // The codec id of a variant: VP6 0 -> 4, 1 -> 5; Sorenson 0 -> 2; screen video 0 -> 3,
    // 1 -> 6; -1 for any other.
    virtual int32_t GetCodecId(int32_t variant) const = 0;
    // A stream's or camera's video message: type byte, 24-bit big-endian payload size, payload.
    virtual bool DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                                   bool decodeOnly) = 0;
    // The data of one VideoFrame tag of the target's character.
    virtual bool DecompressFrame(SObject* target, const uint8_t* data, int32_t length) = 0;
    virtual bool IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) = 0;
    // The decoder's picture, null for screen video or before a decoder exists.
    virtual const codecs::DecodedPicture* GetDecoderHandle() const = 0;
    virtual bool FlushAfterSeek() { return true; }
    virtual bool Flush() { return true; }
    // "Software,<codec>,<vendor>,," for the decoders that have one; false for screen video.
    virtual bool GetDescription(std::string* text) const;

    // Counted; the last Release deletes.
    void AddRef() override { ++refCount_; }
    void Release() override;
    uint32_t RefCount() const { return refCount_; }
    uint32_t FramesDecoded() const { return framesDecoded_; }
    // Never shared by two decompressors of the process, even when one is made where a freed one
    // lay: what a plane uploaded is known by it, not by the address.
    uint64_t Serial() const { return serial_; }
    // Makes this decompressor the node's attached producer (which takes a reference), with a
    // frame bitmap that shows nothing until a frame is decoded, and chooses how its frames are
    // decoded. The caller keeps its own reference.
    void AttachTo(SObject* node);
    // The URL of the stream the decoder is fed from; empty for a movie's own video or a camera.
    void SetStreamUrl(const std::string& url) { streamUrl_ = url; }
    // The decoder shows a NetStream's pictures (whatever its URL), which its render state says.
    void SetShowsStream() { showsStream_ = true; }
    const std::string& StreamUrl() const { return streamUrl_; }

    // VideoProducer: the decoded picture's size and its pixels, fetched from the YUV picture.
    void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) override;
    uint32_t PixelAt(int32_t x, int32_t y) override;

    // The colour matrix planes and textures would take (index 0 to 3 a colour standard) and the
    // luma offset of the range: 16 for video range, 0 for full range.
    void SetColorMatrix(uint32_t index, bool fullRange);
    const float* ColorMatrix() const { return matrix_; }
    uint32_t MatrixIndex() const { return matrixIndex_; }
    bool FullRange() const { return fullRange_; }
    uint16_t LumaOffset() const { return lumaOffset_; }

    // The whole decoded picture into a 32-bit bitmap of its size (or the rows and columns the
    // bitmap has); a picture of more than kCallerOnlyRows rows in bands on the idle workers of
    // the pool given to SetWorkers. False without a picture.
    virtual bool ConvertToBitmap(PixelBuffer* bmp) const;
    // The picture into a 16-bit (x1r5g5b5) bitmap, row by row through the pixel fetch; rows and
    // columns the bitmap has beyond the picture stay as they were. False without a picture
    // source or for a bitmap of another format.
    bool ConvertToBitmap16(PixelBuffer* bmp) const;
    // Rows [startRow, endRow) of the picture into a 32-bit destination of `width` pixels a row
    // (rowBytes <= 0: a bottom-up destination whose row 0 is at bits).
    static void ConvertBand(uint8_t* bits, int32_t rowBytes, int32_t width, const codecs::DecodedPicture* source,
                            int32_t startRow, int32_t endRow);
    // The player's background workers, when it uses them; null converts on the calling thread.
    void SetWorkers(BackgroundWorkerPool* workers) { workers_ = workers; }
    BackgroundWorkerPool* Workers() const { return workers_; }
    // Pictures of this many rows or fewer convert on the calling thread alone.
    static constexpr int32_t kCallerOnlyRows = 479;
    // A picture's rows split into equal parts for `idle` workers and the caller, which also
    // takes what the division leaves.
    static VideoBandSplit SplitPictureRows(int32_t rows, int32_t idle);
    // Pixel fetch for the rasterizer: x and y of rows in 16.16 fixed point, of single pixels
    // whole pixels; false without a picture.
    bool GetRow32(int64_t x, int64_t y, int32_t count, uint32_t* out) const;
    bool GetPixel32(int64_t x, int64_t y, uint32_t* out) const;
    bool GetRow16(int64_t x, int64_t y, int32_t count, uint16_t* out, bool format5) const;
    bool GetPixel16(int64_t x, int64_t y, uint16_t* out, bool format5) const;

    // The rasterizer's fetches of the picture (16.16 positions; opaque black outside it).
    uint32_t ReadPixel32(int32_t x, int32_t y) override;
    bool ReadRow32(int32_t u, int32_t v, int32_t count, uint32_t* out) override;
    // Rasterizer bands with a scratch row of their own beside the main context's.
    static constexpr int32_t kScratchBands = 15;

protected:
    // The codec a hardware decoder would be asked for when the decompressor is attached (VP6 4,
    // Sorenson Spark 2); -1 for the decompressors that never ask.
    virtual int32_t HardwareCodecId() const { return -1; }
    // The choice between a hardware decoder of the display and software: no display offers
    // decoders to a decompressor here, so it is always software; the file log tells it.
    void ChooseDecoder(SObject* target, int32_t codecId);
    // A message's type byte and payload (at most its declared size); false for a message too
    // short for its header.
    static bool MessagePayload(const uint8_t* message, int32_t length, const uint8_t** payload, int32_t* size,
                               uint8_t* type = nullptr);
    // Before every decoded frame: the target's frame bitmap becomes width x height 32-bit pixels
    // fed by this decompressor (kept when it already is), or loses its pixels when a side passes
    // kMaxSide.
    void PrepareSurfaces(SObject* target, int32_t width, int32_t height, bool allowGpu, bool alpha,
                         int32_t bitmapFormat);
    // A node whose character feeds a video texture: the texture's storage made when it has
    // none, then the picture's size and colour coding told.
    void PrepareCharacterTexture(SObject* target, int32_t width, int32_t height);
    // The target's frame bitmap, made when the node has none.
    static PixelBuffer* FrameBitmap(SObject* target);
    // The frame bitmap's pixels for a decoder to write the picture into; false without a picture
    // of that size. FinishBitmap rebuilds the scaled copies and unlocks.
    static bool LockBitmap(PixelBuffer* bmp, int32_t width, int32_t height, uint8_t** bits, int32_t* rowBytes);
    static void FinishBitmap(PixelBuffer* bmp);
    // A new picture: the rows the rasterizer kept of the old one are stale.
    void CountFrame() {
        ++framesDecoded_;
        ForgetScratchRows();
    }
    // A video node's script object learns, once after the decompressor starts and after each
    // new bitmap, how its frames are drawn: always "software" here.
    void DispatchRenderState(SObject* target);

private:
    uint32_t refCount_ = 0;
    uint32_t framesDecoded_ = 0;
    uint64_t serial_;
    BackgroundWorkerPool* workers_ = nullptr;
    std::string streamUrl_;
    bool showsStream_ = false;
    float matrix_[9] = {};
    uint32_t matrixIndex_ = 0;
    bool fullRange_ = false;
    uint16_t lumaOffset_ = 16;
    bool renderStatePending_ = true;
};

// Whether CreateVideoDecompressor makes one for the codec id.
bool VideoCodecHasDecompressor(int32_t codecId);
// The decompressor of a codec id: 4 and 5 VP6, 2 Sorenson Spark, 3 and 6 screen video (both
// versions); null for any other (the 0 of script-made videos gets none). Uncounted: the caller takes the first
// reference.
VideoDecompressor* CreateVideoDecompressor(int32_t codecId);
