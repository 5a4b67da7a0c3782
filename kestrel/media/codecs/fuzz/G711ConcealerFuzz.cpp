// libFuzzer target of the G.711 converters and concealer. Two bytes choose the
// frame size; then each step is a byte (odd: the frame is lost) and, for a
// received frame, its samples as A-law or mu-law codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/media/codecs/G711.h"

using namespace codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int32_t frameSize = (data[0] << 8 | data[1]) % 1000;
    data += 2;
    size -= 2;
    G711Concealer concealer;
    if (!concealer.Init(frameSize)) return 0;
    const size_t n = static_cast<size_t>(frameSize);
    std::vector<int16_t> frame(n);
    while (size >= 1) {
        const uint8_t step = data[0];
        ++data;
        --size;
        if (step & 1) {
            concealer.ConcealFrame(frame.data());
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t code = i < size ? data[i] : 0;
            frame[i] = (step & 2) ? G711::MuLawToLinear(code) : G711::ALawToLinear(code);
            // Coding is idempotent on reconstruction values.
            if ((step & 2) ? G711::MuLawToLinear(G711::LinearToMuLaw(frame[i])) != frame[i]
                           : G711::ALawToLinear(G711::LinearToALaw(frame[i])) != frame[i])
                __builtin_trap();
        }
        concealer.AddGoodFrame(frame.data());
        const size_t used = n < size ? n : size;
        data += used;
        size -= used;
    }
    return 0;
}
