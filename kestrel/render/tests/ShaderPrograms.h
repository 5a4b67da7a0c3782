// Test helper: shader programs written instruction by instruction.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "kestrel/render/shader/ShaderInterpreter.h"

inline ShaderInstruction ShaderIn(uint8_t op, int32_t dst, int32_t src = 0, int32_t left = 0, int32_t extra = 0) {
    ShaderInstruction i;
    i.op = op;
    i.dst = dst;
    i.src = src;
    i.left = left;
    i.extra = extra;
    return i;
}

// Slots 0-3 hold the output colour (x, y, z, w); the others are free.
class ShaderCode {
public:
    explicit ShaderCode(int32_t registers) { code_.push_back(ShaderIn(kShaderHeader, 0, 4, registers)); }
    ShaderCode& Op(uint8_t op, int32_t dst, int32_t src, int32_t left) {
        code_.push_back(ShaderIn(op, dst, src, left));
        return *this;
    }
    ShaderCode& Unary(uint8_t op, int32_t dst, int32_t src) { return Op(op, dst, src, dst); }
    ShaderCode& Const(int32_t dst, float v) {
        code_.push_back(ShaderIn(kShaderConstant, dst, 0, 0, std::bit_cast<int32_t>(v)));
        return *this;
    }
    ShaderCode& ConstInt(int32_t dst, int32_t v) {
        code_.push_back(ShaderIn(kShaderConstant, dst, 0, 0, v));
        return *this;
    }
    ShaderCode& Coord(int32_t dst, bool y) {
        code_.push_back(ShaderIn(y ? kShaderCoordY : kShaderCoordX, dst));
        return *this;
    }
    ShaderCode& Sample(int32_t dst, int32_t xs, int32_t ys, uint8_t texture, bool linear, uint8_t mask) {
        ShaderInstruction i = ShaderIn(kShaderSample, dst, xs, ys);
        i.aux1 = linear ? 1 : 0;
        i.aux2 = mask;
        i.aux3 = uint8_t(texture + 1);
        code_.push_back(i);
        return *this;
    }
    ShaderCode& Raw(const ShaderInstruction& i) {
        code_.push_back(i);
        return *this;
    }
    // Output of slots 0-3 with `mask`, the end, and the header's count.
    std::vector<ShaderInstruction> Finish(uint8_t mask = 0xF) {
        ShaderInstruction out = ShaderIn(kShaderOutput, 0);
        out.aux2 = mask;
        code_.push_back(out);
        code_.push_back(ShaderIn(kShaderEnd, 0));
        code_[0].dst = int32_t(code_.size());
        return code_;
    }

private:
    std::vector<ShaderInstruction> code_;
};


// Red = x coordinate - 0.5, green = y coordinate - 0.5, in 1/255 steps; opaque.
inline std::vector<ShaderInstruction> CoordinateColours() {
    ShaderCode p(8);
    p.Coord(4, false).Coord(5, true).Const(6, 0.5f).Const(7, 255.0f).Const(3, 1.0f);
    p.Op(kShaderSubtract, 0, 6, 4).Op(kShaderDivide, 0, 7, 0);
    p.Op(kShaderSubtract, 1, 6, 5).Op(kShaderDivide, 1, 7, 1);
    return p.Finish(0xD);  // x, y, w
}

// Blend shader: the average of destination (input 0) and source (input 1), both read where the
// output is.
inline std::vector<ShaderInstruction> AverageBlendProgram() {
    ShaderCode p(13);
    p.Const(12, 0.5f).Sample(4, 0, 0, 0, false, 0xF).Sample(8, 0, 0, 1, false, 0xF);
    for (int32_t j = 0; j < 4; ++j) p.Op(kShaderAdd, j, 8 + j, 4 + j).Op(kShaderMultiply, j, 12, j);
    return p.Finish();
}

// An instance set of a program, destroyed with it.
struct ShaderSet {
    explicit ShaderSet(const std::vector<ShaderInstruction>& p, bool forBands = false)
        : main(CreateShaderInstances(p.data(), p.size(), nullptr, forBands)) {}
    ~ShaderSet() { DestroyShaderInstances(main); }
    ShaderSet(const ShaderSet&) = delete;
    ShaderSet& operator=(const ShaderSet&) = delete;
    ShaderInterpreter* main;
};
