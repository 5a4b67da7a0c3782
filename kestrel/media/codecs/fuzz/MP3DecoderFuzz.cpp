// libFuzzer target for the MP3 decoder: arbitrary bytes fed in chunks of a size
// taken from the input, decoded until the decoder wants input that is not there.
#include <cstddef>
#include <cstdint>

#include "kestrel/media/codecs/MP3Decoder.h"
#include "kestrel/media/codecs/MP3FrameHeader.h"

using namespace codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t chunk = 1 + (size_t{data[0]} << 4 | (data[1] & 15));
    const bool smallOutput = (data[1] & 0x80) != 0;
    data += 2;
    size -= 2;
    for (size_t i = 0; i + 4 <= size && i < 64; ++i) {
        MP3FrameHeader header;
        MP3FrameHeader::Parse(data + i, &header);
    }
    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    static int16_t out[4608];
    size_t fed = 0;
    for (int steps = 0; steps < 100000 && h != nullptr; ++steps) {
        if (fed < size) {
            const size_t n = size - fed < chunk ? size - fed : chunk;
            const int32_t taken = MP3Decoder::Feed(&h, static_cast<int32_t>(n), data + fed);
            if (taken > 0) fed += static_cast<size_t>(taken);
        }
        int32_t bytes = 0, rate = 0, channels = 0;
        const int32_t r = MP3Decoder::Decode(&h, out, smallOutput ? 2304 : sizeof(out), &bytes, &rate, &channels);
        if (r == MP3Decoder::kFrame) continue;
        if (r == MP3Decoder::kNeedInput && fed < size) continue;
        if (r == MP3Decoder::kSyncLost) continue;
        break;
    }
    MP3Decoder::Destroy(&h);
    return 0;
}
