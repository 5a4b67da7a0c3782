#pragma once
// Builds AGAL programs token by token for the tests and the fuzz target's seeds.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace agaltest {

// Register types.
enum : uint32_t { va = 0, vc = 1, vt = 2, op = 3, v = 4, fs = 5, od = 6 };
constexpr uint32_t kXyzw = 0xE4;
constexpr uint32_t kMaskAll = 0xF;

inline uint32_t Dst(uint32_t type, uint32_t index, uint32_t mask = kMaskAll)
{
    return (index & 0xFFFF) | (mask & 0xFF) << 16 | (type & 0xFF) << 24;
}
inline uint64_t Src(uint32_t type, uint32_t index, uint32_t swizzle = kXyzw)
{
    return uint64_t(index & 0xFFFF) | uint64_t(swizzle & 0xFF) << 24 | uint64_t(type & 0xFF) << 32;
}
// A swizzle from the components read into x, y, z and w.
constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 2 | z << 4 | w << 6; }
// vc[indexType indexNumber . component + offset]
inline uint64_t Indirect(uint32_t indexType, uint32_t indexNumber, uint32_t component, int32_t offset = 0,
                         uint32_t swizzle = kXyzw)
{
    return uint64_t(indexNumber & 0xFFFF) | uint64_t(uint8_t(offset)) << 16 | uint64_t(swizzle & 0xFF) << 24 |
           uint64_t(vc) << 32 | uint64_t(indexType & 0xFF) << 40 | uint64_t(component & 0xFF) << 48 |
           uint64_t(1) << 63;
}
inline uint64_t Sampler(uint32_t index, uint32_t dimension = 0, uint32_t flags = 0, uint32_t wrap = 0,
                        uint32_t mipmap = 0, uint32_t filter = 1)
{
    return uint64_t(index & 0xFFFF) | uint64_t(fs) << 32 | uint64_t(dimension & 0xF) << 44 |
           uint64_t(flags & 0xF) << 48 | uint64_t(wrap & 0xF) << 52 | uint64_t(mipmap & 0xF) << 56 |
           uint64_t(filter & 0xF) << 60;
}

class Program {
public:
    explicit Program(uint8_t programType, uint32_t version = 1)
    {
        bytes = {0xA0, uint8_t(version), uint8_t(version >> 8), uint8_t(version >> 16), uint8_t(version >> 24), 0xA1,
                 programType};
    }
    Program& Op(uint32_t opcode, uint32_t destination = 0, uint64_t source1 = 0, uint64_t source2 = 0)
    {
        Put32(opcode);
        Put32(destination);
        Put64(source1);
        Put64(source2);
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    void Put32(uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(x >> (8 * i)));
    }
    void Put64(uint64_t x)
    {
        Put32(uint32_t(x));
        Put32(uint32_t(x >> 32));
    }
};

// A vertex program that transforms va0 by vc0-vc3 and passes va1 on in v0.
inline Program PassThroughVertex(uint32_t version = 1)
{
    Program p(0, version);
    p.Op(24, Dst(op, 0), Src(va, 0), Src(vc, 0)).Op(0, Dst(v, 0), Src(va, 1));
    return p;
}
// A fragment program that samples fs0 at v0.
inline Program TexturedFragment(uint32_t version = 1)
{
    Program p(1, version);
    p.Op(40, Dst(vt, 0), Src(v, 0), Sampler(0)).Op(0, Dst(op, 0), Src(vt, 0));
    return p;
}
// A fragment program that writes its constant fc0.
inline Program ConstantFragment(uint32_t version = 1)
{
    Program p(1, version);
    p.Op(0, Dst(op, 0), Src(vc, 0));
    return p;
}

}  // namespace agaltest
