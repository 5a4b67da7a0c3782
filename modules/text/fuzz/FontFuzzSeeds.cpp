// Writes a seed corpus for the font fuzz target: small OpenType fonts of the tests' writers
// whose charstrings use subroutines, curves, flex, stems and hint masks, and a TrueType font
// with simple, off-curve-only and composite glyphs, once without and once with hinting programs.
#include <cstdio>
#include <string>
#include <vector>

#include "modules/text/tests/EngineTestSupport.h"

using namespace fonttest;

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string dir = argv[argc - 1];
    std::vector<std::vector<uint8_t>> seeds;
    const Cs square = Cs().N(50).N(10).N(20).Op(21).N(100).N(0).N(0).N(100).N(-100).N(0).Op(5).Op(14);
    seeds.push_back(MakeCffFont(MakeCff({square.b}, {}, {})));
    seeds.push_back(MakeSampleCffFont());
    seeds.push_back(MakeTrueTypeFont());
    seeds.push_back(MakeTrueTypeFont(SampleTrueTypeHints()));
    int n = 0;
    for (const std::vector<uint8_t>& b : seeds) {
        const std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
