/*
 * Flattens a message into one buffer, a four-byte header before the payload.
 */
#include "kestrel/player/DecoderMessage.h"

#include <algorithm>

#include "kestrel/net/rtmp/RtmpMessage.h"

std::vector<uint8_t> DecoderMessage(const RtmpMessage& m)
{
    const uint32_t size = m.DataSize();
    std::vector<uint8_t> out(4 + size_t(size));
    out[0] = m.TypeByte();
    // The size goes high byte first: 300 gives 0, 1, 44.
    out[1] = uint8_t(size >> 16);
    out[2] = uint8_t(size >> 8);
    out[3] = uint8_t(size);
    if (size)
        std::copy(m.Payload(), m.Payload() + size, out.begin() + 4);
    return out;
}
