#pragma once
// What one chunk stream remembers of its last message header, on either side of the
// connection: the compressed header forms leave out what this repeats.
#include <cstdint>

struct RtmpChunkHeader {
    uint32_t timestamp = 0;
    // The time field of the last full, stream-less or delta header: what a header-less chunk
    // that starts a new message adds.
    uint32_t delta = 0;
    uint32_t length = 0;
    uint32_t streamId = 0;
    uint8_t type = 0;
    // The last header carried the time in the 4 extra bytes; its header-less chunks do too.
    bool extended = false;
    bool known = false;
};
