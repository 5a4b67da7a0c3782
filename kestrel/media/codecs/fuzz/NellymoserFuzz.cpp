// libFuzzer target of the Nellymoser codec. The first byte chooses a ring size
// and starting bit; the rest is decoded frame after frame from that ring (so
// every envelope and allocation a damaged frame can carry is met), and the
// decoded samples are encoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/codecs/Nellymoser.h"

using namespace codecs;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    NellymoserHandle* decoder = nullptr;
    NellymoserHandle* encoder = nullptr;
    if (Nellymoser::CreateDecoder(&decoder) != 0 || Nellymoser::CreateEncoder(&encoder) != 0) __builtin_trap();
    const uint16_t ringSize = static_cast<uint16_t>(1 + (mode & 0x7F));
    std::vector<int16_t> samples(Nellymoser::kFrameSamples);
    for (size_t at = 0; at < size; at += ringSize) {
        std::vector<uint8_t> ring(ringSize, 0);
        for (size_t i = 0; i < ringSize && at + i < size; ++i) ring[i] = data[at + i];
        NellymoserBuffers b{samples.data(), 0, ring.data(), ringSize, 0, static_cast<uint8_t>(mode >> 7 ? 3 : 0), 0, 0};
        if (Nellymoser::Decode(decoder, &b) != 0) __builtin_trap();
        if (b.readPosition >= ringSize || b.sampleCount != Nellymoser::kFrameSamples) __builtin_trap();
        if (Nellymoser::Encode(encoder, &b) != 0) __builtin_trap();
    }
    if (Nellymoser::DestroyDecoder(&decoder) != 0 || Nellymoser::DestroyEncoder(&encoder) != 0) __builtin_trap();
    return 0;
}
