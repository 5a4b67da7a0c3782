#pragma once
// A VP6 writer of our own for the tests, the benchmark and the fuzz seeds: the boolean encoder
// mirrors the decoder's boolean decoder, and the frame writer keeps the same models as the
// reader (it shares their tables and derivations), so every symbol it writes is the one the
// reader reads back. It reconstructs through our own decoder, so its residuals are exact
// against the reference it predicts from; how good its pictures are does not matter to the
// tests, which compare decoders with each other.
#include <cstdint>
#include <functional>
#include <vector>

#include "kestrel/media/vp6/VP6DecoderContext.h"
#include "kestrel/media/vp6/VP6Models.h"

namespace vp6test {

class BoolEncoder {
public:
    void Encode(int bit, uint32_t probability);
    void Encode128(int bit);
    void Literal(uint32_t value, int bits);
    // The 7-bit form of a probability (p even, or 1).
    void Probability(uint8_t p) { Literal(p >> 1, 7); }
    std::vector<uint8_t> Finish();

private:
    void Put(int bit, uint32_t split, int shiftRule);
    std::vector<uint8_t> out_;
    uint32_t low_ = 0;
    uint32_t range_ = 255;
    int count_ = -24;
};

class BitWriter {
public:
    void Put(uint32_t value, int bits);
    std::vector<uint8_t> Finish();  // zero-padded to a whole byte

private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// A picture of 8-bit planes, chroma at half size.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    void Resize(int w, int h) {
        width = w;
        height = h;
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
        v.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    }
};

// What a macroblock of an inter frame is to be: a mode and, for the delta modes, the vector
// wanted (the writer codes it relative to the prediction); four vectors for mode 7.
struct MacroblockChoice {
    int mode = codecs::Intra;
    codecs::VP6MotionVector vector{0, 0};
    int subModes[4] = {0, 0, 0, 0};  // 0, 2, 3 or 4 for mode 7
    codecs::VP6MotionVector blockVectors[4] = {};
};

struct FrameOptions {
    bool key = true;
    int quantizer = 20;
    int version = 8;  // key frames
    int filterHeader = 0;
    bool multiStream = true;
    bool huffman = false;
    bool goldenRefresh = false;
    int loopFilter = 0;  // 0, 2 or 3
    // Filter information, sent on key frames with a filter header and on version 8 inter frames
    // when sendFilterInfo.
    bool sendFilterInfo = true;
    int filterMode = 1;
    int varianceThreshold = 0;  // the 5-bit value sent
    int maxVectorCode = 0;
    int filterSelection = 16;
    // Chance (0..1) that each model probability is re-sent with a new value.
    double modelUpdates = 0.0;
    bool reorder = false;
    uint32_t seed = 1;
    // False lets the chosen vectors leave the window the reader checks (damaged streams).
    bool keepWindow = true;
    // Per macroblock (column, row); unset: intra everywhere.
    std::function<MacroblockChoice(int, int)> choose;
};

// The filter fields of a key frame, or of a version 8 inter frame that sends them.
void WriteFilterInfo(BoolEncoder& e, int version, const FrameOptions& o);

class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Codes one frame of the picture (coded size: the picture size rounded up to 16).
    std::vector<uint8_t> EncodeFrame(const Picture& source, const FrameOptions& options);
    // The writer's own decode of what it wrote (bordered frames of our decoder).
    const codecs::VP6DecoderContext* Reconstruction() const { return decoder_; }

private:
    struct Block {
        int16_t q[64];  // by zigzag index, DC already made relative to its predictor
        int end;        // coding index after the last non-zero coefficient
    };
    struct Macroblock {
        int mode;
        codecs::VP6MotionVector vectors[6];
        int subModes[4];
        Block blocks[6];
    };

    void ChooseModes(const FrameOptions& o);
    void ComputeResiduals(const Picture& source, const FrameOptions& o);
    void PredictDcs();
    void WriteModels(BoolEncoder& e, const FrameOptions& o);
    void WriteMode(BoolEncoder& e, int mbIndex);
    void WriteDelta(BoolEncoder& e, codecs::VP6MotionVector wanted, codecs::VP6MotionVector predicted);
    void WriteBlockBool(BoolEncoder& e, int mbIndex, int b);
    void WriteTokensHuffman(BitWriter& w);
    void WriteModeDelta(BoolEncoder& e, int magnitude, bool negative);
    void WriteValue(BoolEncoder& e, int value, const uint8_t* lo, const uint8_t* hi, int* ct);
    codecs::VP6BlockContext& BlockAbove(int col, int b);
    codecs::VP6BlockContext& BlockLeft(int b);
    uint8_t NewProbability();
    bool Update();

    codecs::VP6DecoderContext* decoder_ = nullptr;
    int columns_ = 0, rows_ = 0, version_ = 8;
    bool key_ = true;
    int filterHeader_ = 0, filterMode_ = 0, varianceThreshold_ = 0, maxVectorCode_ = 0, filterSelection_ = 16;
    codecs::VP6VectorWindow window_{};
    FrameOptions options_;
    std::vector<Macroblock> mbs_;
    std::vector<uint8_t> gridModes_;
    std::vector<codecs::VP6MotionVector> gridVectors_;
    int32_t neighbourOffsets_[12] = {};
    int previousMode_ = 0;
    codecs::VP6ModeModel modeModel_{};
    codecs::VP6VectorModel vectorModel_{};
    codecs::VP6CoefficientModel coefficientModel_{};
    std::vector<codecs::VP6BlockContext> aboveY_, aboveU_, aboveV_;
    codecs::VP6BlockContext left_[4] = {};
    uint32_t random_ = 1;
    uint32_t Next();
};

}  // namespace vp6test
