// libFuzzer target of the speech decoders behind the sound decoder interface
// (Nellymoser, G.711 A-law and mu-law, and Speex), made by the player's factory: the input is a script of blocks
// attached one after another and requests of every size, with and without an
// output buffer, and concealment calls. Nothing may be written past the room
// a request gives, nor more samples reported than asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs;

// Decoder objects and codec state come from the player's heap.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static constexpr uint32_t kCodecs[8] = {0x50, 0x60, 0x70, 0x80, 0xB0, 0xB0, 0x40, 0xB0};
    const uint32_t codec = kCodecs[data[0] & 7];
    std::unique_ptr<SoundDecompressor> dec(CreateBuiltinSoundDecompressor(int32_t(codec), nullptr));
    if (!dec) __builtin_trap();
    std::vector<std::vector<uint8_t>> blocks;  // kept alive while attached
    SoundDescriptor descriptor[2];
    int current = 0;
    constexpr int16_t kSentinel = 0x7A7A;
    std::vector<int16_t> out(2048 + 16);
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const int32_t amount = int32_t(data[at + 1]) * 8 + (op >> 3);
        at += 2;
        switch (op & 3) {
        case 0: {  // attach the next bytes of the input as a block
            const size_t length = std::min<size_t>(size_t(amount), size - at);
            blocks.emplace_back(data + at, data + at + length);
            at += length;
            current ^= 1;
            descriptor[current] = SoundDescriptor{};
            descriptor[current].flags = codec | SoundDescriptor::kSixteenBit;
            descriptor[current].data = blocks.back().data();
            descriptor[current].dataLength = static_cast<int32_t>(length);
            dec->Setup(&descriptor[current], (op & 4) != 0, 0);
            break;
        }
        case 1:
        case 2: {  // decode or skip
            const int32_t frames = std::min<int32_t>(amount, 2048);
            std::fill(out.begin(), out.end(), kSentinel);
            const bool skip = (op & 3) == 2;
            const int32_t n = dec->Decompress(skip ? nullptr : reinterpret_cast<uint8_t*>(out.data()), frames, nullptr);
            if (n < 0 || n > frames) __builtin_trap();
            for (size_t i = size_t(std::max(frames, 0)); i < out.size(); ++i)
                if (out[i] != kSentinel) __builtin_trap();
            break;
        }
        default: {  // a lost packet
            const int32_t frames = std::min<int32_t>(amount, 2048);
            std::fill(out.begin(), out.end(), kSentinel);
            const int32_t n = dec->Conceal(out.data(), frames);
            if (n < 0 || n > std::max(frames, 0)) __builtin_trap();
            for (size_t i = size_t(std::max(frames, 0)); i < out.size(); ++i)
                if (out[i] != kSentinel) __builtin_trap();
            break;
        }
        }
    }
    return 0;
}
