/*
 * Decodes screen video packets into blocks and paints them into the target's 32-bit frame bitmap.
 * Both entry points end in Decode, which reads the header, configures the blocks and decodes
 * before it touches the target, so a packet that fails any of these leaves the bitmap as it was.
 */
#include "kestrel/render/video/ScreenVideoDecompressor.h"

#include "kestrel/render/SObject.h"

int32_t ScreenVideoDecompressor::GetCodecId(int32_t variant) const {
    return variant == 0 ? kVideoCodecScreenVideo : variant == 1 ? kVideoCodecScreenVideo2 : -1;
}

bool ScreenVideoDecompressor::DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool,
                                                bool decodeOnly) {
    const uint8_t* p = nullptr;
    int32_t n = 0;
    return MessagePayload(message, length, &p, &n) && Decode(target, p, n, decodeOnly);
}

bool ScreenVideoDecompressor::DecompressFrame(SObject* target, const uint8_t* data, int32_t length) {
    return Decode(target, data, length, false);
}

bool ScreenVideoDecompressor::IsKeyFrame(SObject*, const uint8_t* data, int32_t length) {
    // The high four bits hold the frame type, so 0x13 passes and 0x23 does not.
    return data && length > 4 && (data[0] & 0xF0) == 0x10;
}

void ScreenVideoDecompressor::FrameSize(SObject*, int32_t* width, int32_t* height) {
    *width = columns() > 0 ? imageWidth() : 0;
    *height = rows() > 0 ? imageHeight() : 0;
}

uint32_t ScreenVideoDecompressor::PixelAt(int32_t, int32_t) {
    // Screen video is only ever drawn into its bitmap's own pixels.
    return 0xFF000000u;
}

bool ScreenVideoDecompressor::Decode(SObject* target, const uint8_t* packet, int32_t length, bool skipDraw) {
    ScreenVideoPacketHeader h{};
    if (!ScreenVideoReadPacketHeader(packet, length, &h)) return false;
    if (!Configure(h.width, h.height, h.blockWidth, h.blockHeight)) return false;
    if (DecodePacket(packet, length, h.codecId) < 0) return false;
    if (target) {
        PrepareSurfaces(target, h.width, h.height, false, false, kBitmapFormat32);
        PixelBuffer* bmp = target->Aux().videoFrame;
        uint8_t* bits = nullptr;
        int32_t rowBytes = 0;
        // A skipped draw or a refused lock is no failure: the blocks already hold the picture and
        // the frame still counts.
        if (!skipDraw && LockBitmap(bmp, h.width, h.height, &bits, &rowBytes)) {
            Draw(bits, rowBytes);
            FinishBitmap(bmp);
        }
    }
    CountFrame();
    return true;
}
