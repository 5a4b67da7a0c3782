// Writes a seed corpus for the image decoders' fuzz targets: small PNG files
// of every colour type and depth and GIF files of several layouts, written by
// the tests' fixture writers from our own pixels.
#include <cstdio>
#include <string>

#include "kestrel/render/tests/ImageFixtures.h"

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    std::string kind = argv[1], dir = argv[2];
    int n = 0;
    auto save = [&](const fixtures::Bytes& b) {
        std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    };
    if (kind == "png") {
        const int layouts[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                  {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        for (auto& l : layouts)
            for (bool interlaced : {false, true}) {
                fixtures::PngSpec s;
                s.colourType = l[0];
                s.depth = l[1];
                s.width = 11;
                s.height = 6;
                s.interlaced = interlaced;
                s.paletteSize = l[0] == 3 ? (1 << l[1]) : 0;
                s.transparentEntries = l[0] == 3 ? s.paletteSize / 2 : 0;
                s.colourKey = l[0] == 0 || l[0] == 2;
                save(fixtures::WritePng(s));
            }
    } else {
        for (int bits : {1, 4, 8})
            for (bool interlaced : {false, true}) {
                fixtures::GifSpec s;
                s.colourBits = bits;
                s.interlaced = interlaced;
                s.screenWidth = 12;
                s.screenHeight = 9;
                s.width = 10;
                s.height = 7;
                s.left = 1;
                s.top = 1;
                s.transparent = 1;
                save(fixtures::WriteGif(s));
            }
    }
    return 0;
}
