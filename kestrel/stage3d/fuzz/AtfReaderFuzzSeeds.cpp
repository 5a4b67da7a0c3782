// Writes a seed corpus for the compressed-texture container target: raw and planar block
// files of both header widths, a cube map and 16-bit level files, made by the tests' writer.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/stage3d/tests/AtfWriter.h"

using namespace atftest;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    // The last argument is the output directory and earlier ones are ignored. It must already
    // exist, since fopen creates no directories.
    std::string dir = argv[argc - 1];
    std::vector<Bytes> seeds;
    seeds.push_back(AtfWriter(3, 1, 1, 1).Sub(Fill(8, 1)).Sub(Fill(32, 2)).Sub(Fill(8, 3)).Sub(Fill(8, 4)).Finish());
    seeds.push_back(AtfWriter(5, 2, 2, 1, true, 2).Sub(Fill(16, 1)).Sub(Fill(32, 2)).Sub(Fill(16, 3)).Finish());
    AtfWriter planar(2, 3, 3, 1);
    // The order of the Sub and Absent calls matters, because the reader takes sub-blocks in
    // sequence; an absent one still holds its place, with length 0.
    planar.Sub(LzmaPlane(Fill(16, 0x21))).Absent();
    planar.Sub(LzmaPlane({7, 1, 2, 4})).Sub(LzmaPlane(Fill(16, 3))).Absent();
    planar.Sub(LzmaPlane({2, 1, 2, 0})).Sub(LzmaPlane(Fill(16, 5))).Absent();
    planar.Sub(LzmaPlane({2, 2, 2, 2})).Sub(LzmaPlane(Fill(16, 7))).Absent();
    seeds.push_back(planar.Finish());
    AtfWriter lossy(13, 3, 3, 1);
    lossy.Absent(4).Absent(3).Absent(3);
    lossy.Sub(LzmaPlane({1, 2, 3, 4})).Sub(LzmaPlane(Fill(24, 9))).Absent().Sub(LzmaPlane({2, 2, 2, 2}));
    lossy.Sub(LzmaPlane({0xE4})).Sub(LzmaPlane(Fill(16, 11))).Absent();
    seeds.push_back(lossy.Finish());
    // Bit 0x80 of the format byte marks a cube, for which the reader expects six faces, hence the
    // loop. Each face gets 8 bytes and then 2, what 2 x 2 and 1 x 1 images take at 16 bits a
    // pixel.
    AtfWriter cube(0x80 | 9, 1, 1, 2);
    for (int i = 0; i < 6; ++i) cube.Sub(Fill(8, uint8_t(i))).Sub(Fill(2, uint8_t(i)));
    seeds.push_back(cube.Finish());
    seeds.push_back(AtfWriter(7, 2, 1, 1, false).Sub(Fill(16, 1)).Finish());
    int n = 0;
    for (const Bytes& b : seeds) {
        // The number advances even if the file can't be opened, so a name always matches its place
        // in the list, seed0 to seed5.
        std::string path = dir + "/seed" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
