// Writes a seed corpus for the hinting fuzz target: the programs of the tests' hinted font,
// each as two length bytes, the font program, the control value program and a glyph program.
#include <cstdio>
#include <string>
#include <vector>

#include "modules/text/tests/EngineTestSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string dir = argv[argc - 1];
    std::vector<fonttest::TrueTypeHints> seeds = {fonttest::SampleTrueTypeHints()};
    // A font program that calls itself from a loop, and a glyph program jumping backwards.
    seeds.push_back({{0xB0, 0x00, 0x2C, 0xB1, 0x05, 0x00, 0x2A, 0x2D}, {}, {}, {0xB0, 0x00, 0x2B, 0xB8, 0xFF, 0xFB, 0x1C}});
    int n = 0;
    for (const fonttest::TrueTypeHints& h : seeds) {
        std::vector<uint8_t> b = {uint8_t(h.fontProgram.size()), uint8_t(h.controlValueProgram.size())};
        b.insert(b.end(), h.fontProgram.begin(), h.fontProgram.end());
        b.insert(b.end(), h.controlValueProgram.begin(), h.controlValueProgram.end());
        b.insert(b.end(), h.glyphProgram.begin(), h.glyphProgram.end());
        const std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
