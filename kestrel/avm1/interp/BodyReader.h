#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace avm1 {

// Operand reads from an action body; a read past its end yields 0 or "" and marks it bad.
struct BodyReader {
    const uint8_t* p;
    const uint8_t* end;
    bool bad = false;
    uint8_t U8()
    {
        if (p + 1 > end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    uint16_t U16()
    {
        uint16_t lo = U8();
        return uint16_t(lo | (U8() << 8));
    }
    int16_t S16() { return int16_t(U16()); }
    uint32_t U32()
    {
        uint32_t v = U16();
        return v | (uint32_t(U16()) << 16);
    }
    float F32()
    {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double F64()
    {
        // The high word comes first, each word little-endian.
        uint64_t hi = U32();
        uint64_t lo = U32();
        uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // A NUL-terminated text; a text without its NUL inside the body is bad.
    const char* Str(std::string* out)
    {
        const uint8_t* q = p;
        while (q < end && *q)
            ++q;
        if (q >= end) {
            bad = true;
            p = end;
            out->clear();
            return out->c_str();
        }
        out->assign(reinterpret_cast<const char*>(p), size_t(q - p));
        p = q + 1;
        return out->c_str();
    }
    // The same text where it lies in the body, NUL included ("" when bad).
    const char* StrInPlace()
    {
        const uint8_t* q = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
        if (!q) {
            bad = true;
            p = end;
            return "";
        }
        const char* text = reinterpret_cast<const char*>(p);
        p = q + 1;
        return text;
    }
    int32_t Left() const { return int32_t(end - p); }
};


// ASCII letters folded to lower case.
std::string LowerAscii(std::string s);

} // namespace avm1
