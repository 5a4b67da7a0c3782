// Test helper: pixel shader byte code written record by record.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace shaderbytes {

// Bit 15 of a register number names an integer register.
constexpr uint16_t kInt = 0x8000;
// Write-mask bits.
constexpr uint8_t kX = 8, kY = 4, kZ = 2, kW = 1, kXY = 12, kXYZ = 14, kXYZW = 15;

// A swizzle of four component selectors (0 x, 1 y, 2 z, 3 w).
constexpr uint8_t Swz(int a, int b = 1, int c = 2, int d = 3) { return uint8_t(a << 6 | b << 4 | c << 2 | d); }
constexpr uint8_t kSame = Swz(0, 1, 2, 3);

// Parameter types and qualifiers.
enum : uint8_t { kFloat = 1, kFloat2 = 2, kFloat3 = 3, kFloat4 = 4, kMat2 = 5, kMat3 = 6, kMat4 = 7, kIntType = 8 };
enum : uint8_t { kIn = 1, kOut = 2 };

// Opcodes of the code records the tests use.
enum : uint8_t {
    kNop = 0x00, kAdd = 0x01, kSub = 0x02, kMul = 0x03, kRcp = 0x04, kDiv = 0x05, kPow = 0x07, kMin = 0x09,
    kMax = 0x0A, kSqrt = 0x16, kAbs = 0x18, kFloor = 0x1A, kMove = 0x1D, kToInt = 0x1E, kToFloat = 0x1F,
    kMatMul = 0x20, kVecMat = 0x21, kMatVec = 0x22, kNormalize = 0x23, kLength = 0x24, kDistance = 0x25,
    kDot = 0x26, kCross = 0x27, kEqual = 0x28, kNotEqual = 0x29, kLess = 0x2A, kLessEqual = 0x2B,
    kNearest = 0x30, kLinear = 0x31, kConst = 0x32, kSelect = 0x33, kIf = 0x34, kElse = 0x35, kEndIf = 0x36,
    kBoolToFloat = 0x38, kAny = 0x3D, kAll = 0x3E,
};

class ShaderBytes {
public:
    // A code record: dst (mask) = op(src with `size` components through `swizzle`); `matrix`
    // 1 to 3 for two by two to four by four; `texture` for the sample records.
    ShaderBytes& Code(uint8_t op, uint16_t dst, uint8_t mask, uint16_t src, int size, uint8_t swizzle = kSame,
                      int matrix = 0, uint8_t texture = 0) {
        Byte(op);
        Short(dst);
        Byte(uint8_t((size - 1) | matrix << 2 | mask << 4));
        Short(src);
        Byte(swizzle);
        Byte(texture);
        return *this;
    }
    // Load constant: every component of the mask gets the value.
    ShaderBytes& Const(uint16_t dst, uint8_t mask, float v) { return ConstBits(dst, mask, std::bit_cast<uint32_t>(v)); }
    ShaderBytes& ConstBits(uint16_t dst, uint8_t mask, uint32_t bits) {
        Byte(kConst);
        Short(dst);
        Byte(uint8_t(mask << 4));
        Big32(bits);
        return *this;
    }
    // dst = condition == 1 ? a : b, `count` components each.
    ShaderBytes& Select(uint16_t dst, uint8_t mask, uint16_t condition, uint8_t conditionSwizzle, uint16_t a,
                        uint8_t aSwizzle, uint16_t b, uint8_t bSwizzle, int count) {
        Code(kSelect, dst, mask, condition, 1, conditionSwizzle);
        Short(a);
        Byte(aSwizzle);
        Byte(uint8_t((count - 1) << 6));
        Short(b);
        Byte(bSwizzle);
        Byte(uint8_t((count - 1) << 6));
        return *this;
    }
    ShaderBytes& If(uint16_t condition, uint8_t swizzle = kSame) { return Code(kIf, 0, 0, condition, 1, swizzle); }
    ShaderBytes& Else() { return Code(kElse, 0, 0, 0, 1); }
    ShaderBytes& EndIf() { return Code(kEndIf, 0, 0, 0, 1); }

    ShaderBytes& Version(uint32_t v = 1) {
        Byte(0xA5);
        Little32(v);
        return *this;
    }
    ShaderBytes& Name(const std::string& name) {
        Byte(0xA4);
        Short(uint16_t(name.size()));
        Text(name, false);
        return *this;
    }
    ShaderBytes& Meta(const std::string& key, uint16_t value) {
        Byte(0xA0);
        Byte(8);
        Text(key);
        Short(value);
        return *this;
    }
    ShaderBytes& MetaText(const std::string& key, const std::string& value) {
        Byte(0xA0);
        Byte(12);
        Text(key);
        Text(value);
        return *this;
    }
    ShaderBytes& Param(uint8_t qualifier, uint8_t type, uint16_t reg, uint8_t mask, const std::string& name) {
        Byte(0xA1);
        Byte(qualifier);
        Byte(type);
        Short(reg);
        Byte(mask);
        Text(name);
        return *this;
    }
    // The coordinate input in register `reg`, x and y.
    ShaderBytes& OutCoord(uint16_t reg) { return Param(kIn, kFloat2, reg, kXY, "_OutCoord"); }
    ShaderBytes& Output(uint16_t reg, uint8_t type = kFloat4, uint8_t mask = kXYZW, const std::string& name = "dst") {
        return Param(kOut, type, reg, mask, name);
    }
    ShaderBytes& ParamFloats(uint8_t type, const std::string& key, const std::vector<float>& values) {
        Byte(0xA2);
        Byte(type);
        Text(key);
        for (float v : values) Big32(std::bit_cast<uint32_t>(v));
        return *this;
    }
    ShaderBytes& ParamInts(uint8_t type, const std::string& key, const std::vector<uint16_t>& values) {
        Byte(0xA2);
        Byte(type);
        Text(key);
        for (uint16_t v : values) Short(v);
        return *this;
    }
    ShaderBytes& ParamText(const std::string& key, const std::string& value) {
        Byte(0xA2);
        Byte(12);
        Text(key);
        Text(value);
        return *this;
    }
    ShaderBytes& Texture(uint8_t index, uint8_t channels, const std::string& name) {
        Byte(0xA3);
        Byte(index);
        Byte(channels);
        Text(name);
        return *this;
    }
    ShaderBytes& Raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }

    std::vector<uint8_t> bytes;

private:
    void Byte(uint8_t b) { bytes.push_back(b); }
    void Short(uint16_t v) {
        Byte(uint8_t(v));
        Byte(uint8_t(v >> 8));
    }
    void Little32(uint32_t v) {
        Short(uint16_t(v));
        Short(uint16_t(v >> 16));
    }
    void Big32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) Byte(uint8_t(v >> s));
    }
    void Text(const std::string& s, bool zero = true) {
        for (char c : s) Byte(uint8_t(c));
        if (zero) Byte(0);
    }
};

// The kernel the filter tests use: "src" (texture 0) read at the output coordinate, nearest,
// times the float4 parameter "tint" (default 1, 1, 1, 1).
//   r0.xy = the output coordinate; r1 = sample(src, r0.xy); r1 *= r2 (tint); output r1.
inline std::vector<uint8_t> TintKernel() {
    ShaderBytes b;
    b.Version().Name("Tint").Meta("namespaceVersion", 3).MetaText("vendor", "Kestrel tests");
    b.OutCoord(0).Texture(0, 4, "src").Output(1);
    b.Param(kIn, kFloat4, 2, kXYZW, "tint").ParamFloats(kFloat4, "defaultValue", {1, 1, 1, 1});
    b.ParamText("description", "colour factor");
    b.Code(kNearest, 1, kXYZW, 0, 2, Swz(0, 1, 0, 0), 0, 0);
    b.Code(kMul, 1, kXYZW, 2, 4);
    return b.bytes;
}

}  // namespace shaderbytes
