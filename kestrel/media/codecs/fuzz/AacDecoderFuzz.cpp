// libFuzzer target of the AAC decoder. The first byte chooses the transport
// and options; the rest is an ADTS stream, or a configuration followed by raw
// access units each preceded by a 2-byte length; an ADTS stream may also be fed
// in small pieces. Every unit is copied into a
// buffer of its exact size so that any read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/codecs/AacDecoder.h"

using namespace codecs;

namespace {

void DecodeUnit(AacDecoder& dec, const uint8_t* data, size_t size, std::vector<uint8_t>& out, bool whole)
{
    std::vector<uint8_t> unit(data, data + size);
    const int32_t len = static_cast<int32_t>(size);
    AacInputBuffer in{unit.empty() ? reinterpret_cast<const uint8_t*>("") : unit.data(), 0, len, len};
    for (int guard = 0; guard < 4096; ++guard) {
        const int32_t before = in.position;
        AacFrameInfo fi{};
        if (dec.ParseFrame(&in, &fi) == 0) {
            AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
            AacOutputInfo oi{};
            dec.DecodeFrame(&ob, &oi);
            if (ob.used > ob.capacity) __builtin_trap();
        }
        if (!whole || in.position == before || in.position >= in.end) break;
        if (in.position < before || in.position > in.end) __builtin_trap();
    }
}

// An ADTS stream fed as a player feeds it: pieces appended to what the decoder
// has not taken yet, each pass over an exact-size copy.
void FeedInPieces(AacDecoder& dec, const uint8_t* data, size_t size, size_t piece, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> pending;
    for (size_t fed = 0; fed < size;) {
        const size_t take = piece < size - fed ? piece : size - fed;
        pending.insert(pending.end(), data + fed, data + fed + take);
        fed += take;
        std::vector<uint8_t> copy(pending);
        const int32_t len = static_cast<int32_t>(copy.size());
        AacInputBuffer in{copy.data(), 0, len, len};
        for (int guard = 0; guard < 4096 && in.position < in.end; ++guard) {
            const int32_t before = in.position;
            AacFrameInfo fi{};
            if (dec.ParseFrame(&in, &fi) == 0) {
                AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
                AacOutputInfo oi{};
                dec.DecodeFrame(&ob, &oi);
                if (ob.used > ob.capacity) __builtin_trap();
            }
            if (in.position < before || in.position > in.end) __builtin_trap();
            if (in.position == before) break;
        }
        pending.erase(pending.begin(), pending.begin() + in.position);
    }
}

}  // namespace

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
    AacDecoder dec;
    AacOptions options{6, (mode >> 3) & 7, 1, (mode >> 2) & 1};
    if (dec.SetOptions(&options) != 0) return 0;
    std::vector<uint8_t> out(1024 * 8 * 4 + 100);
    const int transport = mode & 3;
    if (transport == 0) {
        AacRawParameters params{0, 2, 44100, 2};
        dec.SetRawParameters(&params);
        if (mode & 0x40)
            FeedInPieces(dec, data, size, (mode & 0x80) ? 1 : 333, out);
        else
            DecodeUnit(dec, data, size, out, true);
        return 0;
    }
    if (transport == 1 && size >= 1) {
        size_t configLength = data[0] % 9;
        ++data;
        --size;
        if (configLength > size) configLength = size;
        std::vector<uint8_t> config(data, data + configLength);
        data += configLength;
        size -= configLength;
        AacConfig c{};
        c.data = config.data();
        c.dataLength = static_cast<int32_t>(configLength);
        if (dec.CheckConfig(&c) == 0 && dec.SetConfig(&c) == 0) {
            AacRawParameters params{2, c.audioObjectType, c.samplingFrequency, c.channelConfiguration};
            dec.SetRawParameters(&params);
        }
    } else {
        AacRawParameters params{transport == 2 ? 5 : 2, (mode & 0x40) ? 1 : 2, (mode & 0x80) ? 48000 : 22050, 2};
        dec.SetRawParameters(&params);
    }
    while (size >= 2) {
        size_t len = (size_t(data[0]) << 8 | data[1]) % 2048;
        data += 2;
        size -= 2;
        if (len > size) len = size;
        DecodeUnit(dec, data, len, out, false);
        data += len;
        size -= len;
    }
    return 0;
}
