// libFuzzer target for the screen-video block decoder: the input is a stream of packets, each
// after a two-byte big-endian length, each checked, configured, decoded and drawn as both
// callers do, the codec id taken from the packet itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/media/video/ScreenVideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScreenVideoZlibDecoder d;
    std::vector<uint8_t> pixels;
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* packet = data + at;
        at += n;
        ScreenVideoPacketHeader h{};
        if (!ScreenVideoReadPacketHeader(packet, int32_t(n), &h)) continue;
        if (!d.Configure(h.width, h.height, h.blockWidth, h.blockHeight)) continue;
        if (d.DecodePacket(packet, int32_t(n), h.codecId) < 0) continue;
        pixels.resize(size_t(d.imageWidth()) * size_t(d.imageHeight()) * 4);
        // Alternate the two row orders.
        if (h.frameType & 1)
            d.Draw(pixels.data(), int64_t(d.imageWidth()) * 4);
        else
            d.Draw(pixels.data() + pixels.size() - size_t(d.imageWidth()) * 4, -int64_t(d.imageWidth()) * 4);
    }
    return 0;
}
