// Any bytes as a vertex and as a fragment program, lowered and translated to GLSL without the
// validation an upload runs first (and for each device variant): the translator must answer,
// never read past the program or its summary, nor crash. No GL is called.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"

using namespace kestrel_stage3d;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const devices[][2] = {
        {nullptr, nullptr}, {"NVIDIA Corporation", "NVIDIA Tegra"}, {"Qualcomm", "Adreno (TM) 330"}};
    for (const auto& device : devices) {
        GLSLShaderTranslator t;
        t.Begin(nullptr);
        for (int32_t kind : {kVertexShaderKind, kFragmentShaderKind}) {
            ProgramUsage usage;
            AnalyzeAgalProgram(data, size, &usage);
            const bool translated = t.TranslateForDevice(kind, data, size, &usage, device[0], device[1], kind == 1);
            if (translated != (t.State(kind) == GLSLShaderTranslator::kTranslated))
                __builtin_trap();
        }
    }
    return 0;
}
