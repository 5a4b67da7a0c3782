// Writes a seed corpus for the AGAL program target: programs of the tests' assembler that
// between them use every register kind, the conditionals, indirect reads and samplers.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace agaltest;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    std::string dir = argv[argc - 1];
    std::vector<std::vector<uint8_t>> seeds;
    seeds.push_back(PassThroughVertex().bytes);
    seeds.push_back(TexturedFragment().bytes);
    seeds.push_back(ConstantFragment().bytes);
    Program indirect(0);
    indirect.Op(0, Dst(vt, 0), Src(va, 0)).Op(0, Dst(op, 0), Indirect(vt, 0, 2, 4)).Op(0, Dst(v, 1), Src(vc, 3));
    seeds.push_back(indirect.bytes);
    Program branches(1, 2);
    branches.Op(0, Dst(vt, 0), Src(v, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    branches.Op(3, Dst(vt, 1), Src(vt, 0), Src(vc, 1)).Op(32).Op(2, Dst(vt, 1), Src(vt, 0), Src(vc, 2)).Op(33);
    branches.Op(40, Dst(vt, 2), Src(v, 0), Sampler(1, 1, 4, 0, 2, 1)).Op(3, Dst(op, 0), Src(vt, 1), Src(vt, 2));
    branches.Op(0, Dst(od, 0, 1), Src(vt, 1, 0));
    seeds.push_back(branches.bytes);
    int n = 0;
    for (const std::vector<uint8_t>& b : seeds) {
        std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
