// libFuzzer target of a shared object's properties stored in the newer format, as the older
// layer reads them: converted, what it keeps as its bytes written out on its own. Whatever the
// bytes, the conversion ends; every value it keeps as its bytes means the same on its own.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/storage/Amf3Properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    if (Amf3PropertiesToAmf0(data, size, &out) == Amf3PropertiesRead::kDamaged && !out.empty())
        __builtin_trap();
    // The older format's members: what the converter wrote must read back whole. An empty
    // object first stands for the data object, reference 0 of the members' values.
    std::vector<uint8_t> all = {0x03, 0x00, 0x00, 0x09};
    all.insert(all.end(), out.begin(), out.end());
    AMFByteStream in(all.data(), all.size());
    AMFValueReader reader(in);
    AMFValue first;
    if (!reader.ReadAmf0(&first)) __builtin_trap();
    while (!in.AtEnd()) {
        const uint16_t n = in.ReadU16();
        if (in.Failed() || !in.ReadBytes(n)) __builtin_trap();
        AMFValue value;
        if (!reader.ReadAmf0(&value)) __builtin_trap();
        in.ReadU8();
        if (in.Failed()) __builtin_trap();
    }
    return 0;
}
