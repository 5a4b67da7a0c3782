#pragma once
// Test streams for the VP6 decoder: moving pictures of our own, the recipes that code them
// with the test encoder (intra and inter frames, vectors of every mode, golden frames, both
// coefficient codings, the filter settings, alpha), and an FLV writer so that an independent
// decoder can read the same frames.
#include <cstdint>
#include <string>
#include <vector>

#include "Vp6TestEncoder.h"

namespace vp6test {

// Frame n of a moving, textured picture (a different pattern per seed).
Picture MovingPicture(int width, int height, int n, int seed);
// A matching alpha picture: shapes with soft edges.
Picture AlphaPicture(int width, int height, int n);

struct Stream {
    std::string name;
    int width = 0, height = 0;  // display size
    int codedWidth = 0, codedHeight = 0;
    bool alpha = false;
    std::vector<std::vector<uint8_t>> frames;       // colour payloads
    std::vector<std::vector<uint8_t>> alphaFrames;  // alpha payloads, when alpha
    std::vector<bool> keyFrames;
};

struct Recipe {
    std::string name;
    int width, height;
    int frames;
    int version;
    int filterHeader;
    bool multiStream;
    bool huffman;
    int quantizer;
    bool alpha;
    int filterMode;  // key-frame filter information when filterHeader != 0
    int varianceThreshold;
    int maxVectorCode;
    int filterSelection;
    int loopFilter;
    double modelUpdates;
    bool reorder;
    int keyInterval;
};

// The recipes the decoder is checked with against the independent decoder.
const std::vector<Recipe>& Recipes();
Stream MakeStream(const Recipe& recipe);

// A key frame and an inter frame whose second macroblock takes the farthest vector up and to
// the left that the window accepts (with the loop filter on), and whose third one leaves the
// window, which ends the frame's macroblocks there.
Stream WindowEdgeStream();

// FLV with one video track (codec 4, or 5 with alpha); the adjustment byte carries the cropping.
std::vector<uint8_t> WriteFlv(const Stream& stream);
// The payload of one FLV video tag after its adjustment byte (codec 5: offset, colour, alpha).
std::vector<uint8_t> TagPayload(const Stream& stream, size_t frame);

}  // namespace vp6test
