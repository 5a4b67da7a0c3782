/*
 * Decodes Sorenson Spark pictures in software and converts them into the node's 32-bit frame
 * bitmap. Messages lose their header and first byte and then join plain frames in DecompressVideo,
 * which probes the picture's size, prepares and locks the bitmap, and lets the decoder write
 * straight into it. The decoder is bound to one picture size, so a change of size closes it, opens
 * another and runs the same data again. Once decoder_ is null, nothing more is decoded.
 */
#include "kestrel/render/video/SorensonVideoDecompressor.h"

#include <mutex>

#include "kestrel/media/sorenson/SorensonBits.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoCodecLog.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// The decoders' shared tables are taken and given back by every player of the process.
std::mutex& TableLock() {
    // A function-local static is built on first use and thread-safely, so a decompressor made
    // during static initialisation still finds a working mutex.
    static std::mutex lock;
    return lock;
}

constexpr int32_t kInitialWidth = 320, kInitialHeight = 240;

}  // namespace

SorensonVideoDecompressor::SorensonVideoDecompressor() {
    CoreProfiler::LogMessage(SorensonLogCategory(), 1, "Created a sorenson decoder");
    {
        std::lock_guard<std::mutex> hold(TableLock());
        codecs::SorensonDequantTableAcquire();
    }
    // Replaced by one of the picture's size when a frame of another size arrives.
    decoder_ = codecs::SorensonDecoderOpen(kInitialWidth, kInitialHeight);
    SetColorMatrix(0, false);
}

SorensonVideoDecompressor::~SorensonVideoDecompressor() {
    // The reverse of the constructor: the decoder goes before the share of the tables it was
    // opened under.
    codecs::SorensonDecoderClose(decoder_);
    {
        std::lock_guard<std::mutex> hold(TableLock());
        codecs::SorensonDequantTableRelease();
    }
    CoreProfiler::LogMessage(SorensonLogCategory(), 1, "Destroyed a sorenson decoder");
}

bool SorensonVideoDecompressor::FlushAfterSeek() { return LogVideoFlush(SorensonLogCategory(), true); }

bool SorensonVideoDecompressor::Flush() { return LogVideoFlush(SorensonLogCategory(), false); }

const codecs::DecodedPicture* SorensonVideoDecompressor::GetDecoderHandle() const {
    return decoder_ ? &decoder_->picture : nullptr;
}

bool SorensonVideoDecompressor::GetDescription(std::string* text) const {
    *text = "Software,Sorenson,Sorenson,,";
    return true;
}

bool SorensonVideoDecompressor::DecompressMessage(SObject* target, const uint8_t* message, int32_t length,
                                                  bool allowGpu, bool decodeOnly) {
    const uint8_t* p = nullptr;
    int32_t n = 0;
    // A first byte below 16 has a zero frame type in its high four bits: 0x12 is accepted, 0x02 is
    // refused. That byte is then dropped, since the picture starts after it.
    if (!MessagePayload(message, length, &p, &n) || n < 1 || p[0] < 16) return false;
    return DecompressVideo(target, p + 1, n - 1, allowGpu, decodeOnly);
}

bool SorensonVideoDecompressor::DecompressFrame(SObject* target, const uint8_t* data, int32_t length) {
    return DecompressVideo(target, data, length, true, false);
}

bool SorensonVideoDecompressor::IsKeyFrame(SObject*, const uint8_t* data, int32_t length) {
    // Without a decoder (one too large a picture closed) every frame counts as a key frame.
    if (!decoder_) return true;
    int32_t type = -1;
    uint32_t w = 0, h = 0;
    return data && length > 0 && codecs::SorensonDecoderProbe(decoder_, data, uint32_t(length), &type, &w, &h) == 0 &&
           type == codecs::kSorensonIntra;
}

bool SorensonVideoDecompressor::DecompressVideo(SObject* target, const uint8_t* data, int32_t length, bool allowGpu,
                                                bool decodeOnly) {
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter,
                              "bool SorensonVideoDecompressor::DecompressVideo(GCRef<SObject>, unsigned char *, int, "
                              "bool, bool)");
    if (!data || length <= 0 || !decoder_) return false;
    if (target && target->character && target->character->type == kCharVideo) {
        // Bits 1 to 3 of the flags hold the deblocking mode. Flags of 5 give (5 >> 1) & 7 = 2,
        // which selects the filter always; 0 leaves the choice to the picture's header.
        const int32_t deblocking = (target->character->video.flags >> 1) & 7;
        const int32_t option[2] = {codecs::kSorensonOptionPostFilter,
                                   deblocking == 0   ? codecs::kSorensonPostFilterByHeader
                                   : deblocking == 1 ? 1
                                                     : codecs::kSorensonPostFilterAlways};
        if (codecs::SorensonDecoderSetOption(decoder_, option) != 0) return false;
    }
    if (!target) decodeOnly = true;
    // A second pass happens only after a size change. A 640 by 480 picture sent to the 320 by 240
    // decoder fails once, then decodes in one opened at 640 by 480.
    for (;;) {
        int32_t type = 0;
        uint32_t width = 0, height = 0;
        if (codecs::SorensonDecoderProbe(decoder_, data, uint32_t(length), &type, &width, &height) != 0) return false;
        CoreProfiler::LogMessage(SorensonLogCategory(), 2, "Decoding a frame %d by %d", int32_t(width),
                                 int32_t(height));
        if (target) PrepareSurfaces(target, int32_t(width), int32_t(height), allowGpu, false, kBitmapFormat32);
        PixelBuffer* bmp = target ? target->Aux().videoFrame : nullptr;
        uint8_t* bits = nullptr;
        int32_t rowBytes = 0;
        // The lock needs a bitmap of exactly the probed size. Without it the decoder gets no
        // output and the picture stays in its planes, which still counts as a decoded frame.
        const bool intoBitmap = !decodeOnly && LockBitmap(bmp, int32_t(width), int32_t(height), &bits, &rowBytes);
        codecs::ConvertTarget out{
            codecs::ConvertTarget::kPixels32, int32_t(width), height, 0, uint32_t(rowBytes), bits};
        const int32_t status =
            codecs::SorensonDecoderDecode(decoder_, data, uint32_t(length), intoBitmap ? &out : nullptr);
        // Unlock before looking at the status: the failure paths return and a size change loops
        // round to lock again, so a later unlock would be missed.
        if (intoBitmap) FinishBitmap(bmp);
        // A size change is told as a failure too: the picture is decoded again by a new decoder.
        if (status != 0) CoreProfiler::LogError(SorensonLogCategory(), status, "Failed to decode a frame");
        if (status == codecs::kSorensonSizeChanged) {
            codecs::SorensonDecoderClose(decoder_);
            // Cleared at once because the next two returns leave the object alive: later calls
            // must see null, not a closed handle.
            decoder_ = nullptr;
            if (width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide)) return false;
            decoder_ = codecs::SorensonDecoderOpen(int32_t(width), int32_t(height));
            if (!decoder_) return false;
            SetColorMatrix(0, false);
            continue;
        }
        if (status != 0) return false;
        if (bmp && !decodeOnly) bmp->notDisplayable = false;
        CountFrame();
        return true;
    }
}
