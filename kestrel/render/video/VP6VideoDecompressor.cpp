/*
 * Decodes VP6 pictures, with or without a second picture for alpha, and renders them into the
 * node's 32-bit frame bitmap. Messages and plain frames differ only in where the display size
 * comes from: messages carry adjustments that are taken off the coded size at each key picture,
 * while frames use the character's bounds. Both paths store this in members before calling
 * DecompressVideo, which depends on them. There the alpha picture is decoded and rendered first,
 * then attached to the main decoder, which decodes the colour picture and renders the two
 * together.
 */
#include "kestrel/render/video/VP6VideoDecompressor.h"

#include "host/PlatformTime.h"
#include "kestrel/media/vp6/VP6Decoder.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/video/VideoCodecLog.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

constexpr int32_t kTwipsPerPixel = 20;
constexpr uint8_t kVideoMessage = 9;
constexpr uint8_t kFilterBit = 0x20;

// A clear top bit marks a key picture. The first byte is read unchecked, so callers make sure
// there is one.
bool KeyPicture(const uint8_t* picture) { return (picture[0] & 0x80) == 0; }

// The mode from bits 1 to 3 of the flags, 0 to 7. For a target that is no video character, -1
// tells DecompressVideo to leave the decoder's post-processing alone.
int32_t Deblocking(const SObject* target) {
    return target && target->character && target->character->type == kCharVideo
               ? (target->character->video.flags >> 1) & 7
               : -1;
}

}  // namespace

VP6VideoDecompressor::VP6VideoDecompressor() { CoreProfiler::LogMessage(VP6LogCategory(), 1, "Created a vp6 decoder"); }

VP6VideoDecompressor::~VP6VideoDecompressor() {
    codecs::VP6DecoderClose(main_);
    codecs::VP6DecoderClose(alpha_);
    CoreProfiler::LogMessage(VP6LogCategory(), 1, "Destroyed a vp6 decoder");
}

bool VP6VideoDecompressor::FlushAfterSeek() { return LogVideoFlush(VP6LogCategory(), true); }

bool VP6VideoDecompressor::Flush() { return LogVideoFlush(VP6LogCategory(), false); }

int32_t VP6VideoDecompressor::GetCodecId(int32_t variant) const {
    return variant == 0 ? kVideoCodecVP6 : variant == 1 ? kVideoCodecVP6Alpha : -1;
}

const codecs::DecodedPicture* VP6VideoDecompressor::GetDecoderHandle() const {
    return main_ ? &main_->picture : nullptr;
}

bool VP6VideoDecompressor::GetDescription(std::string* text) const {
    *text = "Software,VP6,On2,,";
    return true;
}

bool VP6VideoDecompressor::DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                                             bool decodeOnly) {
    const uint8_t* p = nullptr;
    int32_t n = 0;
    uint8_t type = 0;
    // The type is compared without the filter bit, so 0x09 and 0x29 both pass. Two payload bytes
    // are needed, the codec byte and the adjustment byte, as both are read below.
    if (!MessagePayload(message, length, &p, &n, &type) || (type & ~kFilterBit) != kVideoMessage || n < 2 || p[0] < 16)
        return false;
    // One byte holds both adjustments. 0x08 means 0 across and 8 down, so a coded height of 368 is
    // shown as 360.
    adjustH_ = p[1] >> 4;
    adjustV_ = p[1] & 15;
    // Fixed by the first message, with the core count the player sizes its workers by.
    if (decodeMode_ == 2) decodeMode_ = PlatformGetCoreCount() >= 2 ? 1 : 0;
    return DecompressVideo(target, p + 2, n - 2, (p[0] & 15) == kVideoCodecVP6Alpha, allowGpu, decodeOnly);
}

bool VP6VideoDecompressor::DecompressFrame(SObject* target, const uint8_t* data, int32_t length) {
    const CharacterDef* c = target ? target->character : nullptr;
    if (c) {
        // Bounds are in twips: an xmax of 6400 gives 320 pixels. Without a character the size of
        // the previous frame stays in force.
        displayWidth_ = c->bounds.xmax / kTwipsPerPixel;
        displayHeight_ = c->bounds.ymax / kTwipsPerPixel;
    }
    // Both at -1 mean no adjustments. A message sets values from 0 to 15, so the two cases cannot
    // be confused.
    adjustH_ = adjustV_ = -1;
    const bool alpha = c && c->type == kCharVideo && c->video.codec == kVideoCodecVP6Alpha;
    return DecompressVideo(target, data, length, alpha, true, false);
}

bool VP6VideoDecompressor::IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) {
    const CharacterDef* c = target ? target->character : nullptr;
    const bool alpha = c && c->type == kCharVideo && c->video.codec == kVideoCodecVP6Alpha;
    // With alpha the colour picture starts after the three offset bytes, so its first byte is at
    // index 3.
    const int32_t at = alpha ? 3 : 0;
    return data && length > at && KeyPicture(data + at);
}

bool VP6VideoDecompressor::ProbeDisplaySize(codecs::VP6DecoderHandle* handle, const uint8_t* data, int32_t length) {
    uint32_t w = 0, h = 0;
    if (codecs::VP6DecoderProbe(handle, data, length, nullptr, &w, &h) != codecs::kVP6Ok) return false;
    // The size is kept in members because pictures between key pictures are not probed and reuse
    // it.
    displayWidth_ = int32_t(w) - adjustH_;
    displayHeight_ = int32_t(h) - adjustV_;
    return true;
}

bool VP6VideoDecompressor::DecompressVideo(SObject* target, const uint8_t* data, int32_t length, bool hasAlpha,
                                           bool allowGpu, bool decodeOnly) {
    static const int32_t counter = CoreProfiler::NewCounterId();
    const ProfiledScope timed(counter,
                              "bool VP6VideoDecompressor::DecompressVideo(GCRef<SObject>, unsigned char *, int, bool, "
                              "bool, bool)");
    CoreProfiler::LogMessage(VP6LogCategory(), 2, "Decoding a frame with%s alpha", hasAlpha ? "" : "out");
    if (!data || length < 0) return false;
    const bool adjusted = !(adjustH_ == -1 && adjustV_ == -1);
    const int32_t deblocking = Deblocking(target);
    const uint8_t* picture = data;
    int32_t pictureLength = length;
    const uint8_t* alphaPicture = nullptr;
    int32_t alphaLength = 0;
    if (!hasAlpha) {
        // A frame without alpha drops the alpha decoder, so when alpha returns it starts afresh
        // with a new one.
        codecs::VP6DecoderClose(alpha_);
        alpha_ = nullptr;
    } else {
        if (length < 3) return false;
        // The offset is big-endian and counts from the end of these three bytes. Bytes 00 01 2C
        // give 300: colour is at 3 to 302 and alpha starts at 303, so at least 303 bytes are
        // required.
        const int32_t offset = data[0] << 16 | data[1] << 8 | data[2];
        if (length < offset + 3) return false;
        if (!alpha_ && !(alpha_ = codecs::VP6DecoderOpen())) return false;
        if (deblocking >= 0) codecs::VP6DecoderSetPostProcessing(alpha_, deblocking, false);
        picture = data + 3;
        pictureLength = offset;
        alphaPicture = data + 3 + offset;
        alphaLength = length - 3 - offset;
        // The colour picture decides whether this is a key frame. The probe must come before the
        // alpha render below, which already needs the new display size.
        if (adjusted && offset > 0 && KeyPicture(picture) && !ProbeDisplaySize(alpha_, alphaPicture, alphaLength))
            return false;
        if (codecs::VP6DecoderDecode(alpha_, alphaPicture, alphaLength) != codecs::kVP6Ok) return false;
        codecs::VP6DecoderRender(alpha_, nullptr, displayWidth_, displayHeight_, nullptr, nullptr);
    }
    if (!main_) {
        if (!(main_ = codecs::VP6DecoderOpen())) return false;
        codecs::VP6DecoderSetPostProcessing(main_, -1, decodeMode_ == 1);
        SetColorMatrix(0, false);
    }
    if (deblocking >= 0) codecs::VP6DecoderSetPostProcessing(main_, deblocking, decodeMode_ == 1);
    if (adjusted && pictureLength > 0 && KeyPicture(picture)) {
        // With alpha the alpha picture's header gives the size, but the colour handle reads it: a
        // probe clears its handle's output, and the alpha output just rendered must stay for the
        // attachment below, which takes it only when the colour output is empty or of its size.
        const bool probed = hasAlpha ? ProbeDisplaySize(main_, alphaPicture, alphaLength)
                                     : ProbeDisplaySize(main_, picture, pictureLength);
        if (!probed) return false;
    }
    // Attached anew for each frame, null included, so the main decoder does not keep an alpha
    // handle that was closed above.
    codecs::VP6DecoderAttachAlpha(main_, hasAlpha ? alpha_ : nullptr);
    if (codecs::VP6DecoderDecode(main_, picture, pictureLength) != codecs::kVP6Ok) return false;
    // The bitmap is sized once the frame decoded, and only for a display size its pictures can
    // fill: a character claiming a far larger picture than its frames carry would otherwise take
    // a bitmap of that size for nothing (its render fails all the same).
    const codecs::VP6DecoderContext* context = main_->context();
    // The decoded area is counted in blocks of 8 pixels: 80 blocks across allow a display width of
    // up to 640.
    if (displayWidth_ > context->blocksAcross * 8 || displayHeight_ > context->blocksDown * 8) return false;
    if (target) PrepareSurfaces(target, displayWidth_, displayHeight_, allowGpu, hasAlpha, kBitmapFormat32);
    PixelBuffer* bmp = target ? target->Aux().videoFrame : nullptr;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    // Without a usable bitmap the frame is still rendered with no output, and that result decides
    // whether the call succeeds.
    if (decodeOnly || !LockBitmap(bmp, displayWidth_, displayHeight_, &bits, &rowBytes)) {
        if (codecs::VP6DecoderRender(main_, nullptr, displayWidth_, displayHeight_, nullptr, nullptr) != codecs::kVP6Ok)
            return false;
        CountFrame();
        return true;
    }
    codecs::ConvertTarget out{
        codecs::ConvertTarget::kPixels32, displayWidth_, uint32_t(displayHeight_), 0, uint32_t(rowBytes), bits};
    const int32_t status = codecs::VP6DecoderRender(main_, &out, displayWidth_, displayHeight_, nullptr, nullptr);
    // The bitmap is unlocked whatever the render returned; returning on a bad status first would
    // leave it locked.
    FinishBitmap(bmp);
    if (status != codecs::kVP6Ok) return false;
    CountFrame();
    return true;
}
