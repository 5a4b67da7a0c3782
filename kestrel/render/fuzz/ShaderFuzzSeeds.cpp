// Writes a seed corpus for the shader decoder's fuzz target: kernels of the tests' byte code
// builder that between them use every record family.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/render/tests/ShaderByteCodeBuilder.h"

using namespace shaderbytes;

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    // The last argument is the directory, so anything given before it is ignored; it has to exist
    // already, since fopen makes no directories.
    std::string dir = argv[argc - 1];
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(TintKernel());
    ShaderBytes flow;
    // kInt | 1 is given its bits before If and Select name it as their operand.
    flow.Output(1).OutCoord(0).ConstBits(kInt | 1, kX, 1).If(kInt | 1).Const(1, kXYZW, 0.5f).Else();
    flow.Code(kLinear, 1, kXYZW, 0, 2, Swz(0, 1), 0, 0).EndIf();
    flow.Select(1, kXY, kInt | 1, kSame, 0, kSame, 1, Swz(2, 3), 2);
    seeds.push_back(flow.bytes);
    ShaderBytes maths;
    // The default has 16 values of 0.25, one for each element of the 4 by 4 matrix.
    maths.Output(2).Param(kIn, kMat4, 4, kXYZW, "m").ParamFloats(kMat4, "defaultValue", std::vector<float>(16, 0.25f));
    maths.Const(2, kXYZW, 2).Code(kVecMat, 2, kXYZW, 4, 1, kSame, 3).Code(kMatMul, 4, 0, 4, 1, kSame, 3);
    maths.Code(kNormalize, 2, kXYZ, 2, 3).Code(kCross, 2, kXYZ, 2, 3).Code(kLess, 2, kXYZW, 2, 4);
    maths.Code(kToFloat, 2, kXYZW, kInt | 0, 4).Code(kDistance, 2, kXY, 2, 2);
    seeds.push_back(maths.bytes);
    int n = 0;
    for (const std::vector<uint8_t>& b : seeds) {
        std::string path = dir + "/seed" + std::to_string(n++);
        // The number has already advanced here, so a seed whose file cannot be opened leaves a gap
        // and the later seeds keep their names.
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
