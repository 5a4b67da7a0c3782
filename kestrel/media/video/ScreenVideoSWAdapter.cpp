/*
 * Feeds each screen-video packet into the inherited block grid and, from outputFrom_ on, draws the
 * whole grid into a new canvas of the host's. Init only checks the codec id; the grid is set up
 * per packet by Configure, which keeps it while the picture and block sizes stay the same.
 */
#include "kestrel/media/video/ScreenVideoSWAdapter.h"

#include <new>

#include "kestrel/media/video/VideoCanvas.h"

namespace KestrelVideo {

VideoCodec* CreateScreenVideoAdapter(void* platformPlayer) {
    return new (std::nothrow) ScreenVideoSWAdapter(platformPlayer);
}

bool ScreenVideoSWAdapter::Init() {
    return format_.videoCodec == kCodecScreenVideo || format_.videoCodec == kCodecScreenVideo2;
}

bool ScreenVideoSWAdapter::DecompressVideo(Payload* payload, VideoFrame& frame) {
    if (!payload->data) return false;
    const int32_t length = static_cast<int32_t>(payload->length);
    // A frame with a picture size.
    ScreenVideoPacketHeader header{};
    if (payload->length > uint32_t(INT32_MAX) || !ScreenVideoReadPacketHeader(payload->data, length, &header))
        return false;
    // The grid, then the packet's blocks.
    if (!ScreenVideoDecoder::Configure(header.width, header.height, header.blockWidth, header.blockHeight)) return false;
    // Packets before outputFrom_ are decoded too: a packet carries only the changed blocks, so a
    // skipped one would leave old blocks in later pictures.
    if (DecodePacket(payload->data, length, header.codecId) < 0) return false;
    // Shown frames are drawn whole into a canvas of the host's; without one the blocks wait
    // for the next packet that gets one.
    if (static_cast<int64_t>(payload->time) >= outputFrom_ && format_.host) {
        VideoCanvas* canvas = format_.host->CreateCanvas(uint32_t(header.width), uint32_t(header.height), 0,
                                                         kCanvasFlags);
        if (canvas) {
            frame.gpuSurface = canvas;
            if (canvas->LockBits()) {
                uint8_t* bits = canvas->GetBits();
                const int64_t rowBytes = canvas->GetRowBytes();
                if (bits && canvas->GetWidth() >= header.width && canvas->GetHeight() >= header.height) {
                    // Draw starts at the top row, which a bottom-up canvas stores last: with 240
                    // rows of 1280 bytes it begins at byte 305920 and steps by -1280.
                    if (canvas->IsBottomUp())
                        Draw(bits + (canvas->GetHeight() - 1) * rowBytes, -rowBytes);
                    else
                        Draw(bits, rowBytes);
                }
                canvas->UnlockBits(false);
            }
            frame.displayWidth = uint32_t(header.width);
            frame.displayHeight = uint32_t(header.height);
            frame.time = payload->time;
        }
    }
    // Also reached with nothing shown: true then means only that the blocks were updated.
    ++framesDecoded_;
    return true;
}

}  // namespace KestrelVideo
