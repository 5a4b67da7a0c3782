/*
 * Encodes a key frame and one inter frame for each listed macroblock mode, with and without
 * Huffman coding, and decodes the pair with the reference decoder and with ours. It prints how
 * close the two inter frames are in luma and asserts nothing, so the printed lines are its only
 * result.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "Vp6TestSupport.h"
namespace vp6test {
TEST(Vp6Debug, PerMode) {
    for (int mode : {0, 1, 2, 3, 5, 7}) {
        for (int huff : {0, 1}) {
        Stream s; s.name = "dbg"; s.width = 32; s.height = 32; s.codedWidth = 32; s.codedHeight = 32;
        Encoder enc;
        for (int n = 0; n < 2; ++n) {
            FrameOptions o; o.key = n == 0; o.quantizer = 30; o.huffman = huff; o.multiStream = true;
            o.choose = [mode](int, int) { MacroblockChoice c; c.mode = mode; c.vector = {4, 0}; for (int b=0;b<4;++b){c.subModes[b]=2; c.blockVectors[b]={4,0};} return c; };
            s.frames.push_back(enc.EncodeFrame(MovingPicture(32, 32, n, 3), o));
            s.keyFrames.push_back(o.key);
        }
        ScratchDir dir; const std::string flv = dir.File("a.flv"); WriteFile(flv, WriteFlv(s));
        std::string err; auto ref = DecodeWithReference(flv, 32, 32, false, &err); auto ours = DecodeWithOurs(s);
        // A psnr1 of -1.0 means the reference gave fewer than two frames, so nothing was compared.
        printf("mode %d huff %d: frames %zu/%zu psnr1 %.1f size %zu\n", mode, huff, ref.size(), ours.size(), ref.size() > 1 ? Psnr(ref[1].y, ours[1].y) : -1.0, s.frames[1].size());
        }
    }
}
}
