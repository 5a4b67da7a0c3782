// libFuzzer target of the shader byte code decoder. Whatever decodes is also run over a few
// pixels with a texture input, so that a program the decoder lets through cannot make the
// interpreter read or write outside its registers and buffers. The input is copied into a
// block of its exact size so that any read past it is caught.
#include <cstdint>
#include <vector>

#include "kestrel/render/shader/ShaderByteCode.h"
#include "kestrel/render/shader/ShaderInterpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    ShaderByteCodeDecoder decoder(copy.data(), copy.size());
    if (!decoder.Decode()) return 0;
    const std::vector<ShaderInstruction>& p = decoder.Program();
    constexpr int32_t kW = 5, kH = 2;
    std::vector<uint32_t> out(kW * kH), texture(16, 0x80402010u);
    ShaderInputEntry table[kShaderSlots] = {};
    table[0] = ShaderInputEntry{kW, kH, ShaderInputEntry::Format(kShaderPixels8, 4, kW * 4),
                                reinterpret_cast<uint8_t*>(out.data())};
    table[1] = ShaderInputEntry{4, 4, ShaderInputEntry::Format(kShaderPixels8, 4, 16),
                                reinterpret_cast<uint8_t*>(texture.data())};
    ShaderInterpreter* it = CreateShaderInstances(p.data(), p.size(), table, false);
    if (!it) __builtin_trap();  // every decoded program must be one the interpreter takes
    ShaderInputSlot& s = it->slots[0];
    s.laneStepX = 1;
    s.rowStepY = 1;
    for (int k = 0; k < 4; ++k) {
        s.laneX[k] = s.rowStartX[k] = float(k) + 0.5f;
        s.laneY[k] = s.rowStartY[k] = 0.5f;
    }
    it->Run(4, kH, 4);
    DestroyShaderInstances(it);
    return 0;
}
