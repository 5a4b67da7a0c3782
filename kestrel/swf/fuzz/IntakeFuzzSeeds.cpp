// Writes the seed corpus of the intake fuzz target: small movies of every compression,
// each behind the mode byte that feeds it whole or 7 bytes at a time.
#include <cstdio>
#include <string>

#include "kestrel/swf/tests/support/SwfBuilder.h"

using swftest::Compression;
using swftest::SwfBuilder;

// Builds one movie per compression and writes it twice, once behind each mode byte, into the
// directory named by the first argument, which must already exist. The exit status is 2 without
// that argument and 1 at the first file that cannot be opened; seeds written before it stay.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    SwfBuilder inner;
    // Places character 1, which the outer movie defines ahead of the sprite holding this timeline.
    inner.PlaceObject2(1, 1).ShowFrame().RemoveObject2(1).ShowFrame().End();
    swftest::Matrix m;
    m.hasScale = true;
    // 16.16 fixed point: 0x18000 / 0x10000 = 1.5.
    m.scaleX = 0x18000;
    m.tx = 40;
    std::string name = "n";
    int n = 0;
    for (Compression c : {Compression::kNone, Compression::kZlib, Compression::kLzma}) {
        // LZMA compression needs SWF version 13 or later.
        SwfBuilder b(c == Compression::kLzma ? 13 : 9);
        b.FileAttributes(0)
            .SetBackgroundColor(1, 2, 3)
            .DefineShape(1, {0, 100, 0, 100})
            .DefineShape(2, {0, 10, 0, 10}, 83)
            .DefineSprite(3, inner)
            .DefineBinaryData(4, {1, 2, 3})
            .PlaceObject2(1, 3, &m, &name)
            .FrameLabel("a")
            .ShowFrame()
            .PlaceObject2(1, -1, &m, nullptr, true)
            .PlaceObject(2, 2)
            .ShowFrame()
            .RemoveObject2(2)
            .ShowFrame()
            .End();
        std::vector<uint8_t> bytes = b.Build(c);
        for (uint8_t mode : {uint8_t(0x33), uint8_t(0x21)}) {
            // The count runs on across both loops so that no seed overwrites another: zlib, second
            // in the list, gets seed2 and seed3.
            std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f)
                return 1;
            std::fputc(mode, f);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
