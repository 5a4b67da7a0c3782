/*
 * Encodes source pictures as VP6 test frames, with syntax choices taken from FrameOptions and a
 * seeded random sequence. EncodeFrame runs WriteModels, ChooseModes, ComputeResiduals and
 * PredictDcs in that order, and then writes modes and coefficients, through a boolean coder or as
 * Huffman codes. The probability models and the mode grid carry over between frames and are reset
 * by a key frame, so a stream starts with one and its frames are encoded in order. An embedded
 * decoder takes each finished frame, which checks it and supplies the reference pictures for the
 * next.
 */
#include "Vp6TestEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "kestrel/media/vp6/VP6BitReaders.h"
#include "kestrel/media/vp6/VP6Huffman.h"
#include "kestrel/media/vp6/VP6Prediction.h"
#include "kestrel/media/vp6/VP6Tables.h"

using namespace codecs;

namespace vp6test {

// ---- boolean encoder: the interval arithmetic of the decoder, run forwards ----

void BoolEncoder::Put(int bit, uint32_t split, int shiftRule) {
    // The interval [low_, low_ + range_) is cut at split: a 0 keeps the lower part, a 1 the upper.
    // A negative shiftRule looks the renormalising shift up in the table, any other value is the
    // shift itself.
    uint32_t range = range_;
    if (bit) {
        low_ += split;
        range -= split;
    } else {
        range = split;
    }
    int shift = shiftRule < 0 ? kVP6NormShift[range] : shiftRule;
    range <<= shift;
    count_ += shift;
    // Once count_ reaches zero, a whole byte has left the working window. offset is the part of
    // the shift that completes that byte; what is left of the shift is applied after the byte is
    // out.
    if (count_ >= 0) {
        const int offset = shift - count_;
        // Adding split may have carried out of the pending byte into bytes already stored. The
        // carry turns trailing 0xff bytes into 0 and adds one to the byte before them, so 12 ff ff
        // becomes 13 00 00.
        if ((low_ << (offset - 1)) & 0x80000000u) {
            size_t x = out_.size();
            while (x > 0 && out_[x - 1] == 0xff) out_[--x] = 0;
            if (x > 0) ++out_[x - 1];
        }
        out_.push_back(static_cast<uint8_t>(low_ >> (24 - offset)));
        low_ <<= offset;
        shift = count_;
        low_ &= 0xffffff;
        count_ -= 8;
    }
    low_ <<= shift;
    range_ = range;
}

// p is the chance of a 0 in 256ths. With a range of 255 and p of 128 the split is 1 + (254 * 128
// >> 8) = 128. The added 1 keeps the split above zero even for a tiny p.
void BoolEncoder::Encode(int bit, uint32_t p) { Put(bit, 1 + (((range_ - 1) * p) >> 8), -1); }

// Halves the range with its own rounding, which differs from Encode with 128, so the two can't be
// exchanged. For a range of 128 to 256 both halves lie in 64 to 128, and one shift is enough
// without the table.
void BoolEncoder::Encode128(int bit) { Put(bit, (range_ + 1) >> 1, 1); }

void BoolEncoder::Literal(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Encode128((value >> i) & 1);
}

// The 32 padding bits push the last real bits out of low_. They are appended to the same output,
// so this is called once, after the last symbol.
std::vector<uint8_t> BoolEncoder::Finish() {
    for (int i = 0; i < 32; ++i) Encode(0, 128);
    return out_;
}

// Highest bit first: putting 5 in 3 bits writes 1, 0, 1. Bits gather in acc_ until eight make a
// byte.
void BitWriter::Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        acc_ = (acc_ << 1) | ((value >> i) & 1);
        if (++bits_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ = 0;
            bits_ = 0;
        }
    }
}

// Fills the last partial byte with zero bits. The four zero bytes after it carry no tokens.
std::vector<uint8_t> BitWriter::Finish() {
    if (bits_ > 0) Put(0, 8 - bits_);
    for (int i = 0; i < 4; ++i) out_.push_back(0);
    return out_;
}

// ---- frame writer ----

namespace {

int Group(int k) { return kVP6CoefficientGroup[k]; }

// Positions here have four units to a luma sample, so a macroblock is 64 wide and an 8x8 luma
// block 32. The left and top limits are inclusive, while the far edge must stay strictly below
// right and bottom.
bool InsideWindow(const VP6VectorWindow& w, int x, int y, int size) {
    return x >= w.left && x + size < w.right && y >= w.top && y + size < w.bottom;
}

// Orthonormal 8x8 DCT, scaled by 4 to the transform's input scale.
void ForwardDct(const int r[64], double out[64]) {
    // The cosine table is filled on the first call and kept for later ones.
    static double basis[8][8];
    static bool made = false;
    if (!made) {
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 8; ++n) {
                basis[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16);
            }
        }
        made = true;
    }
    double tmp[64];
    // Rows first, then columns over the row results. A flat residual of 10 gives an orthonormal DC
    // of 80 and so an output of 320, with all other coefficients zero up to rounding.
    for (int y = 0; y < 8; ++y) {
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += basis[k][n] * r[y * 8 + n];
            tmp[y * 8 + k] = s;
        }
    }
    for (int x = 0; x < 8; ++x) {
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += basis[k][n] * tmp[n * 8 + x];
            out[k * 8 + x] = 4 * s;
        }
    }
}

// Repeats the edge samples outside the picture, since whole macroblocks are coded. A 20 sample
// wide picture is coded 32 wide, and x = 25 reads column 19.
uint8_t SourceSample(const std::vector<uint8_t>& plane, int w, int h, int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return plane[static_cast<size_t>(y) * w + x];
}

// A Huffman code held in the low length bits, ready for BitWriter::Put.
struct Code {
    uint32_t bits = 0;
    int length = 0;
};

// Flattens the decoding tree into one code per symbol, which is what a writer needs. An odd slot
// value is a leaf for symbol v >> 1, an even one leads to slot v >> 1: 11 is symbol 5, 10 is slot
// 5. Each step down appends the branch as the lowest bit.
void Codes(const VP6HuffmanTree& tree, int slot, uint32_t prefix, int length, Code* out) {
    for (int branch = 0; branch < 2; ++branch) {
        const int v = tree.slots[slot][branch];
        const uint32_t bits = (prefix << 1) | static_cast<uint32_t>(branch);
        if (v & 1) {
            out[v >> 1] = Code{bits, length + 1};
        } else {
            Codes(tree, v >> 1, bits, length + 1, out);
        }
    }
}

// Run counts from 0 to 73 in 2, 4, 5 or 9 bits. The last form holds c - 10 in 6 bits, so 10 + 63 =
// 73 is the most it can carry, and the look-ahead loops in WriteTokensHuffman stop there. A count
// of 12 is written as 11, 1, 000010.
void WriteCount(BitWriter& w, int c) {
    if (c < 2) {
        w.Put(static_cast<uint32_t>(c), 2);
    } else if (c < 6) {
        w.Put(2, 2);
        w.Put(static_cast<uint32_t>(c - 2), 2);
    } else if (c < 10) {
        w.Put(3, 2);
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(c - 6), 2);
    } else {
        w.Put(3, 2);
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(c - 10), 6);
    }
}

// Searching from the top finds the largest base that does not exceed the magnitude. Both callers
// use the result as an index and ask only for magnitudes above 4.
int CategoryOf(int magnitude) {
    for (int c = 5; c >= 0; --c) {
        if (magnitude >= kVP6CategoryBase[c]) return c;
    }
    return -1;
}

}  // namespace

// decoder_ belongs to this object and is destroyed with it. Its frame buffers are the references
// for ComputeResiduals.
Encoder::Encoder() { decoder_ = VP6DecoderContextCreate(0, 0); }

Encoder::~Encoder() { VP6DecoderContextDestroy(decoder_); }

// A linear congruential generator. The low 8 bits are dropped because the low bits of such a
// generator repeat after short periods.
uint32_t Encoder::Next() {
    random_ = random_ * 1664525u + 1013904223u;
    return random_ >> 8;
}

std::vector<uint8_t> Encoder::EncodeFrame(const Picture& src, const FrameOptions& given) {
    options_ = given;
    FrameOptions& o = options_;
    key_ = o.key;
    // Reseeding per frame makes the random choices depend on this frame's seed and options, not on
    // how many numbers earlier frames drew.
    random_ = o.seed * 2654435761u + 12345u;
    if (key_) {
        version_ = o.version;
        if (version_ <= 6) o.reorder = false;  // keeps every coded coefficient inside its transform
        columns_ = (src.width + 15) / 16;
        rows_ = (src.height + 15) / 16;
        // The grid has three extra cells on each side, so neighbour lookups at the picture's edge
        // need no range checks. ChooseModes never writes the border cells of an inter frame, so
        // they keep Intra and a zero vector.
        const int stride = columns_ + 6;
        gridModes_.assign(static_cast<size_t>(stride) * (rows_ + 6), Intra);
        gridVectors_.assign(gridModes_.size(), VP6MotionVector{0, 0});
        for (int i = 0; i < 12; ++i) neighbourOffsets_[i] = kVP6NeighbourOffsets[i][0] + kVP6NeighbourOffsets[i][1] * stride;
        VP6ModeModelLoadDefaults(&modeModel_);
        VP6VectorModelLoadDefaults(&vectorModel_);
        std::memcpy(coefficientModel_.reorderBand, kVP6DefaultReorderBand, 64);
        // Built from the band table copied just before and from version_, so both must be set by
        // now.
        VP6BuildScanTables(&coefficientModel_, version_);
        filterHeader_ = o.filterHeader;
    } else {
        // Inter frames carry neither field, so the values from the last key frame replace whatever
        // the caller passed.
        o.filterHeader = filterHeader_;
        o.version = version_;
    }
    mbs_.assign(static_cast<size_t>(columns_) * rows_, Macroblock{});

    // The header's filter state, as the reader will hold it after this frame's header.
    if (o.filterHeader != 0 && (key_ || (version_ >= 8 && o.sendFilterInfo))) {
        // The condition above is the one under which WriteFilterInfo is called further down, so
        // the state changes only with frames that carry the fields. Modes other than 2 leave the
        // threshold and vector limit as they were. A threshold of 3 on a key frame of version 7 or
        // lower is held as 3 << 5 = 96, though the stream carries 3.
        filterMode_ = o.filterMode;
        varianceThreshold_ = o.filterMode == 2 ? o.varianceThreshold << (key_ && version_ <= 7 ? 5 : 0) : varianceThreshold_;
        maxVectorCode_ = o.filterMode == 2 ? o.maxVectorCode : maxVectorCode_;
        filterSelection_ = version_ >= 8 ? o.filterSelection : 16;
    }
    if (o.filterHeader != 0 && !key_ && version_ < 8) filterSelection_ = 16;

    BoolEncoder e0;
    if (key_) {
        // Both counts have 8 bits, so a picture may have at most 255 macroblocks, or 4080 samples,
        // each way.
        e0.Literal(static_cast<uint32_t>(rows_), 8);
        e0.Literal(static_cast<uint32_t>(columns_), 8);
        // The counts again in one 18-bit field, rows from bit 10 and columns from bit 2. For 15
        // rows and 20 columns it is 15360 + 80 = 15440.
        e0.Literal(static_cast<uint32_t>(rows_ << 10 | columns_ << 2), 18);
        if (o.filterHeader != 0) WriteFilterInfo(e0, version_, o);
    } else {
        e0.Encode(o.goldenRefresh ? 1 : 0, 128);
        if (o.filterHeader != 0) {
            e0.Encode(o.loopFilter != 0, 128);
            if (o.loopFilter != 0) e0.Encode(o.loopFilter == 3, 128);
            if (version_ >= 8) {
                e0.Encode(o.sendFilterInfo, 128);
                if (o.sendFilterInfo) WriteFilterInfo(e0, version_, o);
            }
        }
    }
    e0.Encode(o.huffman ? 1 : 0, 128);

    // The window the reader checks vectors against.
    window_ = VP6VectorWindow{8, 8, 64 * (columns_ + 6) + 376, 64 * (rows_ + 6) - 8};
    // The order of these four calls matters. WriteModels settles the scan order that PredictDcs
    // uses to find each block's end, ChooseModes settles the vectors that ComputeResiduals
    // predicts with, and PredictDcs replaces the quantised DCs made by ComputeResiduals.
    WriteModels(e0, o);
    ChooseModes(o);
    ComputeResiduals(src, o);
    PredictDcs();

    const bool partition = o.multiStream || o.filterHeader == 0;
    BoolEncoder e1;
    // Without a partition the tokens share e0 with the modes, so each macroblock's mode must be
    // directly followed by its own blocks.
    BoolEncoder& tokens = partition ? e1 : e0;
    // The block contexts serve two passes. PredictDcs has used their DC and reference fields; the
    // token pass uses notNull, which starts clear for the frame above and for each row on the
    // left.
    for (auto& a : aboveY_) a.notNull = 0;
    for (auto& a : aboveU_) a.notNull = 0;
    for (auto& a : aboveV_) a.notNull = 0;
    // Reset once per frame only: the first macroblock of a row is coded against the mode of the
    // last one in the row before.
    previousMode_ = 0;
    for (int row = 0; row < rows_; ++row) {
        for (auto& l : left_) l.notNull = 0;
        for (int col = 0; col < columns_; ++col) {
            const int index = row * columns_ + col;
            if (!key_) WriteMode(e0, index);
            if (!o.huffman) {
                for (int b = 0; b < 6; ++b) WriteBlockBool(tokens, index, b);
            }
        }
    }
    std::vector<uint8_t> first = e0.Finish();
    std::vector<uint8_t> second;
    if (o.huffman) {
        if (!partition) throw std::logic_error("Huffman frames are written with a partition");
        BitWriter w;
        WriteTokensHuffman(w);
        second = w.Finish();
    } else if (partition) {
        second = e1.Finish();
    }

    std::vector<uint8_t> frame;
    // Bit 7 marks an inter frame, the quantizer sits in bits 1 to 6 and so must be 0 to 63, and
    // bit 0 is the multi-stream flag. An inter frame with quantizer 20 and two streams starts with
    // 0x80 | 40 | 1 = 0xa9.
    frame.push_back(static_cast<uint8_t>((key_ ? 0 : 0x80) | (o.quantizer << 1) | (o.multiStream ? 1 : 0)));
    if (key_) frame.push_back(static_cast<uint8_t>(version_ << 3 | o.filterHeader << 1));
    if (partition) {
        // The offset counts from the frame's first byte and includes its own two bytes. With a
        // first partition of 500 bytes a key frame stores 2 + 2 + 500 = 504, an inter frame 503.
        const size_t offset = frame.size() + 2 + first.size();
        // The models have already been changed for this frame while decoder_ has not seen it, so
        // after this throw the two are out of step.
        if (offset > 0xffff) throw std::length_error("frame too large for a partition offset");
        frame.push_back(static_cast<uint8_t>(offset >> 8));
        frame.push_back(static_cast<uint8_t>(offset));
    }
    frame.insert(frame.end(), first.begin(), first.end());
    frame.insert(frame.end(), second.begin(), second.end());
    // Decoding does more than check the frame: it also updates the last and golden frames that the
    // next ComputeResiduals predicts from.
    if (VP6DecodeFrame(decoder_, frame.data(), static_cast<int32_t>(frame.size())) != 0) {
        throw std::logic_error("the writer's own frame was rejected");
    }
    return frame;
}

// Mode 2 is written as a 1 with its two parameters, mode 1 as 0 then 1, and mode 0 as 0 then 0.
// The threshold goes out unshifted.
void WriteFilterInfo(BoolEncoder& e, int version, const FrameOptions& o) {
    e.Encode(o.filterMode == 2, 128);
    if (o.filterMode == 2) {
        e.Literal(static_cast<uint32_t>(o.varianceThreshold), 5);
        e.Literal(static_cast<uint32_t>(o.maxVectorCode), 3);
    } else {
        e.Encode(o.filterMode == 1, 128);
    }
    if (version >= 8) e.Literal(static_cast<uint32_t>(o.filterSelection), 4);
}

// Even values from 2 * 1 = 2 to 2 * 127 = 254, so 0 is never produced.
uint8_t Encoder::NewProbability() { return static_cast<uint8_t>(2 * (1 + Next() % 127)); }

// modelUpdates is a fraction: 0.05 accepts about 500 of 10000 draws, 0 none and 1 all. Every call
// draws a number, whatever the fraction.
bool Encoder::Update() { return (Next() % 10000) < options_.modelUpdates * 10000; }

// Each change is made to the encoder's own model and written to the stream together, since the
// tokens that follow are coded with the changed model.
void Encoder::WriteModels(BoolEncoder& e, const FrameOptions& o) {
    if (!key_) {
        // Mode models: a predefined set and deltas now and then.
        for (int ctx = 0; ctx < 3; ++ctx) {
            const bool useSet = Update();
            e.Encode(useSet, 174);
            if (useSet) {
                const int set = static_cast<int>(Next() % 16);
                e.Literal(static_cast<uint32_t>(set), 4);
                // The set replaces both weights of all ten modes in this context, and the deltas
                // below are then added to the new weights.
                for (int m = 0; m < 10; ++m) {
                    modeModel_.repeatWeight[ctx][m] = kVP6PredefinedModeWeights[ctx][set][m][0];
                    modeModel_.typeWeight[ctx][m] = kVP6PredefinedModeWeights[ctx][set][m][1];
                }
            }
            const bool deltas = Update();
            e.Encode(deltas, 254);
            if (deltas) {
                for (int m = 0; m < 10; ++m) {
                    for (int which = 0; which < 2; ++which) {
                        // The values reach each branch of WriteModeDelta: no change, the short
                        // forms 4 and 8, the steps 12 to 24, and the literals 36 and 300. All are
                        // multiples of 4, because the literal form stores a quarter of the
                        // magnitude.
                        static constexpr int kMagnitudes[] = {0, 4, 8, 12, 16, 20, 24, 36, 300};
                        uint8_t& w = which == 0 ? modeModel_.repeatWeight[ctx][m] : modeModel_.typeWeight[ctx][m];
                        int magnitude = kMagnitudes[Next() % 9];
                        bool negative = Next() & 1;
                        // Weights stay inside 0..255: readers differ on what a delta past the ends does.
                        if (w + (negative ? -magnitude : magnitude) < 0) negative = false;
                        if (w + (negative ? -magnitude : magnitude) > 255) negative = true;
                        // A weight of 10 with -12 has been flipped to +12 and becomes 22. A weight
                        // of 100 can take 300 in neither direction, so its delta becomes 0, and
                        // the sign no longer matters because it isn't written.
                        if (w - magnitude < 0 && w + magnitude > 255) magnitude = 0;
                        WriteModeDelta(e, magnitude, negative);
                        w = static_cast<uint8_t>(w + (negative ? -magnitude : magnitude));
                    }
                }
            }
        }
        // Must come after the last weight change and before WriteMode, which codes with the
        // derived probabilities.
        VP6ModeModelDerive(&modeModel_);
        // Vector models.
        auto vectorUpdate = [&](uint8_t* p, uint8_t updateProbability) {
            const bool u = Update();
            e.Encode(u, updateProbability);
            if (u) {
                *p = NewProbability();
                e.Probability(*p);
            }
        };
        // Index 0 is the horizontal component and 1 the vertical. Short form and sign alternate
        // per component, then come both short trees, then both sets of long bits.
        for (int c = 0; c < 2; ++c) {
            vectorUpdate(&vectorModel_.shortForm[c], kVP6VectorShortFormSignUpdate[2 * c]);
            vectorUpdate(&vectorModel_.sign[c], kVP6VectorShortFormSignUpdate[2 * c + 1]);
        }
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 7; ++i) vectorUpdate(&vectorModel_.shortTree[c][i], kVP6VectorShortTreeUpdate[c][i]);
        }
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 8; ++i) vectorUpdate(&vectorModel_.longBits[c][i], kVP6VectorLongBitsUpdate[c][i]);
        }
    }
    // Coefficient models.
    VP6CoefficientModel& m = coefficientModel_;
    // Holds the last probability sent for each node. On a key frame an entry that isn't sent takes
    // this value, or 128 if none came before: if node 3 gets 60 for luma DC and nothing for chroma
    // DC, chroma also gets 60, and it carries on into the AC tables. On inter frames unsent
    // entries keep their old values.
    uint8_t defaults[11];
    std::memset(defaults, 128, sizeof(defaults));
    for (int pt = 0; pt < 2; ++pt) {
        for (int node = 0; node < 11; ++node) {
            const bool u = Update();
            e.Encode(u, kVP6DcUpdate[pt][node]);
            if (u) {
                defaults[node] = m.dcValue[pt][node] = NewProbability();
                e.Probability(defaults[node]);
            } else if (key_) {
                m.dcValue[pt][node] = defaults[node];
            }
        }
    }
    // Must precede the run updates below, which change single entries of these defaults.
    if (key_) std::memcpy(m.run, kVP6DefaultRun, sizeof(m.run));
    e.Encode(o.reorder, 128);
    if (o.reorder) {
        // Position 0 is the DC and is never reordered.
        for (int position = 1; position < 64; ++position) {
            const bool u = (Next() % 3) == 0;
            e.Encode(u, kVP6ReorderUpdate[position]);
            if (u) {
                m.reorderBand[position] = static_cast<uint8_t>(Next() % 16);
                e.Literal(m.reorderBand[position], 4);
            }
        }
        // The band changes take effect only through the rebuilt scan tables, which PredictDcs and
        // both token writers read.
        VP6BuildScanTables(&m, version_);
    }
    for (int r = 0; r < 2; ++r) {
        for (int node = 0; node < 14; ++node) {
            const bool u = Update();
            e.Encode(u, kVP6RunUpdate[r][node]);
            if (u) {
                m.run[r][node] = NewProbability();
                e.Probability(m.run[r][node]);
            }
        }
    }
    // The stream goes through ct before pt, while acValue is indexed by pt first. The update table
    // follows the stream's order.
    for (int ct = 0; ct < 3; ++ct) {
        for (int pt = 0; pt < 2; ++pt) {
            for (int group = 0; group < 6; ++group) {
                for (int node = 0; node < 11; ++node) {
                    const bool u = Update();
                    e.Encode(u, kVP6AcUpdate[ct][pt][group][node]);
                    if (u) {
                        defaults[node] = m.acValue[pt][ct][group][node] = NewProbability();
                        e.Probability(defaults[node]);
                    } else if (key_) {
                        m.acValue[pt][ct][group][node] = defaults[node];
                    }
                }
            }
        }
    }
    // WriteBlockBool codes DCs with dcContext, so this has to follow the DC updates, also in
    // frames where nothing else changed.
    VP6DeriveDcContexts(&m);
}

// The magnitude must be a multiple of 4 and at most 4 * 127 = 508, the reach of the 7-bit literal.
// 300 is sent as the literal 75.
void Encoder::WriteModeDelta(BoolEncoder& e, int magnitude, bool negative) {
    e.Encode(magnitude != 0, 205);
    if (magnitude == 0) return;
    e.Encode128(negative);
    if (magnitude == 8 || magnitude == 4) {
        e.Encode(0, 171);
        e.Encode(magnitude == 4, 83);
        return;
    }
    e.Encode(1, 171);
    const bool literal = magnitude > 24 || magnitude % 4 != 0 || magnitude == 36;
    e.Encode(literal, 199);
    if (literal) {
        e.Literal(static_cast<uint32_t>(magnitude / 4), 7);
        return;
    }
    static constexpr int kSteps[] = {12, 16, 20};
    static constexpr int kProbabilities[] = {140, 125, 104};
    // A magnitude of 16 is written as 0 for "not 12" and then 1. 24 has no flag of its own: three
    // zeros mean it.
    for (int i = 0; i < 3; ++i) {
        e.Encode(magnitude == kSteps[i], kProbabilities[i]);
        if (magnitude == kSteps[i]) return;
    }
}

// Turns the requested modes into ones the stream can carry and fills the grids. It goes in raster
// order because the candidates of a macroblock come from grid cells, and its own cell must hold
// the final mode before later ones look at it.
void Encoder::ChooseModes(const FrameOptions& o) {
    if (key_) {
        std::fill(gridModes_.begin(), gridModes_.end(), Intra);
        for (auto& mb : mbs_) mb.mode = Intra;
        return;
    }
    const int stride = columns_ + 6;
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < columns_; ++col) {
            Macroblock& mb = mbs_[static_cast<size_t>(row) * columns_ + col];
            const int cell = (row + 3) * stride + col + 3;
            MacroblockChoice choice;
            if (o.choose) choice = o.choose(col, row);
            VP6Candidates previous, golden;
            VP6FindCandidates(gridModes_.data(), gridVectors_.data(), cell, neighbourOffsets_, kVP6RefPrevious, &previous);
            VP6FindCandidates(gridModes_.data(), gridVectors_.data(), cell, neighbourOffsets_, kVP6RefGolden, &golden);
            // The macroblock's place in window units. At column 0 and row 0 this is (384, 192), so
            // with the window's edge at 8 a vector may reach -376 across and -184 down.
            const int x = 64 * (col + 3) + 192, y = 64 * (row + 3);
            // WriteDelta has 8 bits for a difference, hence the limit of 255. Wanting 300 against
            // a prediction of 60 fits with 240; against 20 it would need 280, and the mode falls
            // back to the no-vector mode of the same reference.
            auto fits = [&](VP6MotionVector v, VP6MotionVector predicted) {
                return std::abs(v.x - predicted.x) <= 255 && std::abs(v.y - predicted.y) <= 255 &&
                       (!o.keepWindow || InsideWindow(window_, x + v.x, y + v.y, 64));
            };
            VP6MotionVector v{0, 0};
            int mode = choice.mode;
            switch (mode) {
                case InterNearPrevious: v = previous.first; break;
                case InterNearerPrevious: v = previous.second; break;
                case InterNearGolden: v = golden.first; break;
                case InterNearerGolden: v = golden.second; break;
                case InterDeltaPrevious: v = choice.vector; if (!fits(v, VP6DeltaPrediction(previous))) mode = InterNoVectorPrevious; break;
                case InterDeltaGolden: v = choice.vector; if (!fits(v, VP6DeltaPrediction(golden))) mode = InterNoVectorGolden; break;
                default: break;
            }
            if (mode == InterNoVectorPrevious || mode == InterNoVectorGolden || mode == Intra) v = VP6MotionVector{0, 0};
            // A near or nearer vector comes from a neighbour and may leave the window at this
            // position. The zero vector is inside for every macroblock, so the fallback needs no
            // second check.
            if (o.keepWindow && !InsideWindow(window_, x + v.x, y + v.y, 64)) {
                mode = InterNoVectorPrevious;
                v = VP6MotionVector{0, 0};
            }
            mb.mode = mode;
            for (auto& bv : mb.vectors) bv = v;
            if (mode == InterFourVectors) {
                int sumX = 0, sumY = 0;
                bool ok = true;
                for (int b = 0; b < 4; ++b) {
                    int sub = choice.subModes[b];
                    VP6MotionVector bv{0, 0};
                    if (sub == InterDeltaPrevious) {
                        bv = choice.blockVectors[b];
                        const VP6MotionVector p = VP6DeltaPrediction(previous);
                        // Only this block falls back, to sub-mode 0 with a zero vector; the other
                        // three keep their choice.
                        if (std::abs(bv.x - p.x) > 255 || std::abs(bv.y - p.y) > 255) sub = 0, bv = VP6MotionVector{0, 0};
                    } else if (sub == InterNearPrevious) {
                        bv = previous.first;
                    } else if (sub == InterNearerPrevious) {
                        bv = previous.second;
                    } else {
                        sub = 0;
                    }
                    // Each 8x8 block is checked at its own place with size 32. Unlike the checks
                    // above, this one applies even when keepWindow is off, and a single failing
                    // block turns the whole macroblock into InterNoVectorPrevious.
                    ok = ok && InsideWindow(window_, x + 32 * (b & 1) + bv.x, y + 32 * (b >> 1) + bv.y, 32);
                    mb.subModes[b] = sub;
                    mb.vectors[b] = bv;
                    sumX += bv.x;
                    sumY += bv.y;
                }
                if (!ok) {
                    mb.mode = InterNoVectorPrevious;
                    for (auto& bv : mb.vectors) bv = VP6MotionVector{0, 0};
                } else {
                    // Both chroma blocks share one vector, averaged from the sums of the four luma
                    // vectors.
                    mb.vectors[4] = mb.vectors[5] = VP6MotionVector{VP6ChromaAverage(sumX), VP6ChromaAverage(sumY)};
                }
            }
            gridModes_[cell] = static_cast<uint8_t>(mb.mode);
            // Neighbours see one vector per macroblock; with four vectors it is that of the last
            // block, at the bottom right.
            gridVectors_[cell] = mb.mode == InterFourVectors ? mb.vectors[3] : mb.vectors[0];
        }
    }
}

// Predicts from the decoder's reconstructed frames, not from earlier source pictures, so
// quantisation errors don't build up from frame to frame. It must run before decoder_ is given the
// current frame.
void Encoder::ComputeResiduals(const Picture& src, const FrameOptions& o) {
    const VP6FrameBuffer* previous = decoder_->frames[kVP6LastFrame];
    const VP6FrameBuffer* golden = decoder_->frames[kVP6GoldenFrame];
    VP6PredictionSettings settings{};
    settings.filterHeader = o.filterHeader != 0;
    settings.loopFilter = o.filterHeader != 0 && o.loopFilter != 0 && !key_;
    settings.loopFilterThreshold = kVP6LoopFilterThreshold[o.quantizer];
    settings.filterMode = filterMode_;
    settings.varianceThreshold = varianceThreshold_;
    settings.maxVectorCode = maxVectorCode_;
    settings.filterSelection = filterSelection_;
    const int q = o.quantizer;
    int16_t dequant[64];
    // The factor 4 cancels the one in ForwardDct. An orthonormal coefficient of 80 with a table
    // step of 20 gives 320 / 80 = 4.
    for (int i = 0; i < 64; ++i) dequant[i] = static_cast<int16_t>(4 * (i == 0 ? kVP6DcQuant[q] : kVP6AcQuant[q]));
    alignas(16) uint8_t copy[12 * 16];
    alignas(16) uint8_t prediction[64];
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < columns_; ++col) {
            Macroblock& mb = mbs_[static_cast<size_t>(row) * columns_ + col];
            const int reference = VP6ReferenceOf(mb.mode);
            for (int b = 0; b < 6; ++b) {
                const bool luma = b < 4;
                const int x = luma ? 16 * col + 8 * (b & 1) : 8 * col;
                const int y = luma ? 16 * row + 8 * (b >> 1) : 8 * row;
                const std::vector<uint8_t>& plane = luma ? src.y : (b == 4 ? src.u : src.v);
                const int pw = luma ? src.width : src.width / 2, ph = luma ? src.height : src.height / 2;
                if (mb.mode == Intra) {
                    // Intra blocks have no reference: their prediction is a flat 128.
                    std::memset(prediction, 128, 64);
                } else {
                    const VP6FrameBuffer* ref = reference == kVP6RefGolden ? golden : previous;
                    const uint8_t* refPlane = luma ? ref->y : (b == 4 ? ref->u : ref->v);
                    const int stride = luma ? ref->lumaStride : ref->chromaStride;
                    // Chroma blocks are checked with the position and size of the whole
                    // macroblock, luma blocks with their own.
                    const int wx = 64 * (col + 3) + 192 + (luma ? 32 * (b & 1) : 0);
                    const int wy = 64 * (row + 3) + (luma ? 32 * (b >> 1) : 0);
                    if (!InsideWindow(window_, wx + mb.vectors[b].x, wy + mb.vectors[b].y, luma ? 32 : 64)) {
                        // The reader stops before this macroblock: nothing to predict.
                        std::memset(prediction, 128, 64);
                    } else if (mb.mode == InterNoVectorPrevious || mb.mode == InterNoVectorGolden) {
                        // The no-vector modes copy the reference samples directly, without the
                        // filter settings that VP6PredictBlock works with.
                        for (int r = 0; r < 8; ++r) std::memcpy(prediction + 8 * r, refPlane + (y + r) * stride + x, 8);
                    } else {
                        VP6PredictBlock(settings, refPlane, stride, x, y, mb.vectors[b], luma, copy, prediction);
                    }
                }
                int residual[64];
                for (int r = 0; r < 8; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        residual[r * 8 + c] = SourceSample(plane, pw, ph, x + c, y + r) - prediction[r * 8 + c];
                    }
                }
                double coefficients[64];
                ForwardDct(residual, coefficients);
                Block& block = mb.blocks[b];
                for (int k = 0; k < 64; ++k) {
                    // q is stored in zigzag order, so q[0] is the DC. Reordered scans reach it
                    // through positionOf.
                    const double v = coefficients[kVP6Zigzag[k]] / dequant[k];
                    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
                    block.q[k] = static_cast<int16_t>(std::clamp(static_cast<int>(std::lround(v)), -2114, 2114));
                }
            }
        }
    }
}

void Encoder::PredictDcs() {
    const int blocksAcross = columns_ * 2;
    const VP6BlockContext empty{0, kVP6RefNone, 0};
    aboveY_.assign(static_cast<size_t>(blocksAcross), empty);
    aboveU_.assign(static_cast<size_t>(columns_), empty);
    aboveV_.assign(static_cast<size_t>(columns_), empty);
    // The latest DC for each plane and reference, kept across rows. Both chroma planes start at
    // 128 for reference 0, everything else at 0.
    int16_t prevDc[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
    for (int row = 0; row < rows_; ++row) {
        for (auto& l : left_) l = empty;
        for (int col = 0; col < columns_; ++col) {
            Macroblock& mb = mbs_[static_cast<size_t>(row) * columns_ + col];
            const int reference = VP6ReferenceOf(mb.mode);
            for (int b = 0; b < 6; ++b) {
                VP6BlockContext& above = BlockAbove(col, b);
                VP6BlockContext& left = BlockLeft(b);
                const int plane = b < 4 ? 0 : b - 3;
                const int predictor = VP6DcPredictor(above, left, reference, prevDc[plane][reference]);
                Block& block = mb.blocks[b];
                // The full DC is saved before q[0] is overwritten, because neighbours are
                // predicted from full values. A DC of 30 with a predictor of 25 leaves 5 to be
                // coded, while the contexts record 30.
                const int16_t dc = block.q[0];
                block.q[0] = static_cast<int16_t>(dc - predictor);
                prevDc[plane][reference] = above.dc = left.dc = dc;
                above.referenceFrame = left.referenceFrame = static_cast<int16_t>(reference);
                // end is one past the last non-zero coefficient in scan order, counted after the
                // DC became a difference. A block whose only coefficient was predicted exactly
                // therefore has end 0 and counts as empty.
                block.end = 0;
                for (int k = 0; k < 64; ++k) {
                    if (block.q[coefficientModel_.positionOf[k]] != 0) block.end = k + 1;
                }
            }
        }
    }
}

// Each macroblock column has two luma entries. Block 3 of column 5 uses entry 11, which block 1 of
// the same macroblock has just updated.
VP6BlockContext& Encoder::BlockAbove(int col, int b) {
    if (b < 4) return aboveY_[static_cast<size_t>(2 * col + (b & 1))];
    return b == 4 ? aboveU_[static_cast<size_t>(col)] : aboveV_[static_cast<size_t>(col)];
}

// Entry 0 is the upper luma row, 1 the lower, 2 is U and 3 is V.
VP6BlockContext& Encoder::BlockLeft(int b) { return left_[b < 2 ? 0 : (b < 4 ? 1 : b - 2)]; }

// Looks the candidates up again in the finished grid. They equal those of ChooseModes only as long
// as the neighbour offsets point to cells earlier in raster order.
void Encoder::WriteMode(BoolEncoder& e, int index) {
    const Macroblock& mb = mbs_[static_cast<size_t>(index)];
    const int row = index / columns_, col = index % columns_;
    const int cell = (row + 3) * (columns_ + 6) + col + 3;
    VP6Candidates previous, golden;
    VP6FindCandidates(gridModes_.data(), gridVectors_.data(), cell, neighbourOffsets_, kVP6RefPrevious, &previous);
    VP6FindCandidates(gridModes_.data(), gridVectors_.data(), cell, neighbourOffsets_, kVP6RefGolden, &golden);
    const int ctx = VP6ModeContext(previous);
    const int p = previousMode_;
    const int mode = mb.mode;
    e.Encode(mode == p, modeModel_.sameModeProbability[ctx][p]);
    if (mode != p) {
        // A changed mode is coded as a path through a binary tree, with n[i] the probability at
        // node i. InterDeltaGolden is 1, 1, 0, 1 at nodes 0, 2, 6 and 7.
        const uint8_t* n = modeModel_.modeTreeProbability[ctx][p];
        switch (mode) {
            case InterNoVectorPrevious: e.Encode(0, n[0]); e.Encode(0, n[1]); e.Encode(0, n[3]); break;
            case InterDeltaPrevious: e.Encode(0, n[0]); e.Encode(0, n[1]); e.Encode(1, n[3]); break;
            case InterNearPrevious: e.Encode(0, n[0]); e.Encode(1, n[1]); e.Encode(0, n[4]); break;
            case InterNearerPrevious: e.Encode(0, n[0]); e.Encode(1, n[1]); e.Encode(1, n[4]); break;
            case Intra: e.Encode(1, n[0]); e.Encode(0, n[2]); e.Encode(0, n[5]); break;
            case InterFourVectors: e.Encode(1, n[0]); e.Encode(0, n[2]); e.Encode(1, n[5]); break;
            case InterNoVectorGolden: e.Encode(1, n[0]); e.Encode(1, n[2]); e.Encode(0, n[6]); e.Encode(0, n[7]); break;
            case InterDeltaGolden: e.Encode(1, n[0]); e.Encode(1, n[2]); e.Encode(0, n[6]); e.Encode(1, n[7]); break;
            case InterNearGolden: e.Encode(1, n[0]); e.Encode(1, n[2]); e.Encode(1, n[6]); e.Encode(0, n[8]); break;
            default: e.Encode(1, n[0]); e.Encode(1, n[2]); e.Encode(1, n[6]); e.Encode(1, n[8]); break;
        }
    }
    previousMode_ = mode;
    if (mode == InterDeltaPrevious) WriteDelta(e, mb.vectors[0], VP6DeltaPrediction(previous));
    if (mode == InterDeltaGolden) WriteDelta(e, mb.vectors[0], VP6DeltaPrediction(golden));
    if (mode == InterFourVectors) {
        // Maps a sub-mode's number to its 2-bit code. All four codes come first, then the vectors
        // of the delta blocks.
        static constexpr int kIndex[5] = {0, 0, 1, 2, 3};
        for (int b = 0; b < 4; ++b) e.Literal(static_cast<uint32_t>(kIndex[mb.subModes[b]]), 2);
        for (int b = 0; b < 4; ++b) {
            if (mb.subModes[b] == InterDeltaPrevious) WriteDelta(e, mb.vectors[b], VP6DeltaPrediction(previous));
        }
    }
}

void Encoder::WriteDelta(BoolEncoder& e, VP6MotionVector wanted, VP6MotionVector predicted) {
    const int deltas[2] = {wanted.x - predicted.x, wanted.y - predicted.y};
    for (int c = 0; c < 2; ++c) {
        const int v = std::abs(deltas[c]);
        const bool longForm = v >= 8;
        e.Encode(longForm, vectorModel_.shortForm[c]);
        if (longForm) {
            // Bit 3 comes last because it can be implied. The long form means at least 8, so with
            // bits 4 to 7 clear bit 3 must be set: for 12 it is left out, for 20 it is written as
            // 0.
            for (int bit : {0, 1, 2, 7, 6, 5, 4}) e.Encode((v >> bit) & 1, vectorModel_.longBits[c][bit]);
            if (v & 0xF0) e.Encode((v >> 3) & 1, vectorModel_.longBits[c][3]);
        } else {
            const uint8_t* s = vectorModel_.shortTree[c];
            // 5 is written as 1 (at least 4), 0 (below 6), 1 (odd). A difference of 0 gets no
            // sign.
            e.Encode(v >= 4, s[0]);
            if (v < 4) {
                e.Encode(v >= 2, s[1]);
                e.Encode(v & 1, v < 2 ? s[2] : s[3]);
            } else {
                e.Encode(v >= 6, s[4]);
                e.Encode(v & 1, v < 6 ? s[5] : s[6]);
            }
        }
        if (v != 0) e.Encode(deltas[c] < 0, vectorModel_.sign[c]);
    }
}

// The value must not be zero; the caller has already coded that. lo holds the nodes up to 4 and hi
// those from 5: for a DC they are the context-adjusted and the plain table, for an AC the same
// one. ct tells the next coefficient whether this magnitude was 1 or larger.
void Encoder::WriteValue(BoolEncoder& e, int value, const uint8_t* lo, const uint8_t* hi, int* ct) {
    const int magnitude = std::abs(value);
    e.Encode(magnitude > 1, lo[2]);
    *ct = magnitude > 1 ? 2 : 1;
    if (magnitude > 1) {
        e.Encode(magnitude > 4, lo[3]);
        if (magnitude <= 4) {
            e.Encode(magnitude > 2, lo[4]);
            if (magnitude > 2) e.Encode(magnitude == 4, hi[5]);
        } else {
            const int category = CategoryOf(magnitude);
            e.Encode(category >= 2, hi[6]);
            if (category < 2) {
                e.Encode(category == 1, hi[7]);
            } else {
                e.Encode(category >= 4, hi[8]);
                e.Encode(category & 1, category < 4 ? hi[9] : hi[10]);
            }
            // The distance from the category's base, highest bit first, each bit with its own
            // probability.
            const int extra = magnitude - kVP6CategoryBase[category];
            for (int i = 0; i < kVP6CategoryBits[category]; ++i) {
                e.Encode((extra >> (kVP6CategoryBits[category] - 1 - i)) & 1, kVP6CategoryProbabilities[category][i]);
            }
        }
    }
    e.Encode128(value < 0);
}

void Encoder::WriteBlockBool(BoolEncoder& e, int index, int b) {
    const Macroblock& mb = mbs_[static_cast<size_t>(index)];
    const Block& block = mb.blocks[b];
    const int col = index % columns_;
    const VP6CoefficientModel& m = coefficientModel_;
    const int pt = b < 4 ? 0 : 1;
    VP6BlockContext& above = BlockAbove(col, b);
    VP6BlockContext& left = BlockLeft(b);
    // The context is the number of neighbours, above and left, with a non-zero coded DC: 0, 1 or
    // 2. What counts is the difference left by PredictDcs, not the full DC.
    const uint8_t* n = m.dcContext[pt][above.notNull + left.notNull];
    int ct = 0;
    if (block.q[0] == 0) {
        e.Encode(0, n[0]);
        above.notNull = left.notNull = 0;
    } else {
        e.Encode(1, n[0]);
        above.notNull = left.notNull = 1;
        WriteValue(e, block.q[0], n, m.dcValue[pt], &ct);
    }
    int k = 1;
    while (k < 64) {
        const uint8_t* p = m.acValue[pt][ct][Group(k)];
        // Two zeros end the block. A block with a coefficient at position 63 leaves the loop
        // without them.
        if (k >= block.end) {
            e.Encode(0, p[0]);
            e.Encode(0, p[1]);
            break;
        }
        // With k below end a non-zero coefficient lies ahead, so the scan for it stops in time.
        int j = k;
        while (block.q[m.positionOf[j]] == 0) ++j;
        if (j > k) {
            e.Encode(0, p[0]);
            e.Encode(1, p[1]);
            const uint8_t* r = m.run[k >= 6 ? 1 : 0];
            const int run = j - k;
            e.Encode(run > 4, r[0]);
            if (run <= 4) {
                e.Encode(run > 2, r[1]);
                e.Encode((run - 1) & 1, run <= 2 ? r[2] : r[3]);
            } else {
                e.Encode(run > 8, r[4]);
                if (run <= 8) {
                    e.Encode(run > 6, r[5]);
                    e.Encode((run - 1) & 1, run <= 6 ? r[6] : r[7]);
                } else {
                    // Runs of 9 and more are sent as run - 9, lowest bit first: 11 gives 0, 1, 0,
                    // 0, 0, 0.
                    for (int i = 0; i < 6; ++i) e.Encode(((run - 9) >> i) & 1, r[8 + i]);
                }
            }
            ct = 0;
            k = j;
            continue;
        }
        // After a zero run the next coefficient can't be zero, so its flag is left out. At k = 1 a
        // ct of 0 comes from a zero DC instead, and the flag is needed.
        if (k < 2 || ct != 0) e.Encode(1, p[0]);
        WriteValue(e, block.q[m.positionOf[k]], p, p, &ct);
        ++k;
    }
}

// Plans the runs over all blocks in two passes and writes in a third, since a count is sent before
// the blocks it covers.
void Encoder::WriteTokensHuffman(BitWriter& w) {
    VP6HuffmanTables tables;
    VP6BuildHuffmanTables(coefficientModel_, &tables);
    Code dc[2][kVP6TokenSymbols], run[2][kVP6RunSymbols], ac[2][3][4][kVP6TokenSymbols];
    for (int pt = 0; pt < 2; ++pt) {
        Codes(tables.dc[pt], 0, 0, 0, dc[pt]);
        Codes(tables.run[pt], 0, 0, 0, run[pt]);
        for (int ct = 0; ct < 3; ++ct) {
            for (int g = 0; g < 4; ++g) Codes(tables.ac[pt][ct][g], 0, 0, 0, ac[pt][ct][g]);
        }
    }
    auto put = [&](const Code& c) { w.Put(c.bits, c.length); };
    const VP6CoefficientModel& m = coefficientModel_;
    // Blocks in decoding order.
    std::vector<const Block*> order;
    for (const Macroblock& mb : mbs_) {
        for (int b = 0; b < 6; ++b) order.push_back(&mb.blocks[b]);
    }
    const size_t count = order.size();
    auto ptOf = [](size_t i) { return i % 6 < 4 ? 0 : 1; };
    // DC decisions first: they decide which blocks reach their AC.
    std::vector<int> dcAction(count);  // 0 covered by a DC run, 1 end of block, 2 zero with a run count, 3 value
    std::vector<int> dcCount(count, 0), acAction(count, 0), acCount(count, 0);
    int nullDc[2] = {0, 0}, nullAc[2] = {0, 0};
    for (size_t i = 0; i < count; ++i) {
        const int pt = ptOf(i);
        const Block& block = *order[i];
        // Tested before the empty case: a covered block has no DC token, even when it is wholly
        // empty, and goes on to its AC.
        if (nullDc[pt] > 0) {
            --nullDc[pt];
            dcAction[i] = 0;
        } else if (block.end == 0) {
            dcAction[i] = 1;
        } else if (block.q[0] == 0) {
            int c = 0;
            // Counts the following blocks of the same plane type with a zero DC. For luma DCs of
            // 0, 0, 7, where the first block has AC, the first sends a count of 1, the second is
            // covered and the third sends its value.
            for (size_t j = i + 1; j < count && c < 73; ++j) {
                if (ptOf(j) != pt) continue;
                if (order[j]->q[0] != 0) break;
                ++c;
            }
            dcAction[i] = 2;
            dcCount[i] = nullDc[pt] = c;
        } else {
            dcAction[i] = 3;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        // A block ended at its DC has no AC part, so it neither uses up nor adds to a run of
        // blocks without AC.
        if (dcAction[i] == 1) continue;
        const int pt = ptOf(i);
        if (nullAc[pt] > 0) {
            --nullAc[pt];
            acAction[i] = 0;  // covered
            continue;
        }
        acAction[i] = 1;
        if (order[i]->end <= 1) {
            int c = 0;
            for (size_t j = i + 1; j < count && c < 73; ++j) {
                if (ptOf(j) != pt || dcAction[j] == 1) continue;
                if (order[j]->end > 1) break;
                ++c;
            }
            acCount[i] = nullAc[pt] = c;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const int pt = ptOf(i);
        const Block& block = *order[i];
        int ct = 0;
        auto putValue = [&](int value, const Code* codes) {
            const int magnitude = std::abs(value);
            if (magnitude <= 4) {
                put(codes[magnitude]);
            } else {
                const int category = CategoryOf(magnitude);
                put(codes[5 + category]);
                w.Put(static_cast<uint32_t>(magnitude - kVP6CategoryBase[category]), kVP6CategoryBits[category]);
            }
            w.Put(value < 0 ? 1 : 0, 1);
            ct = magnitude == 1 ? 1 : 2;
        };
        switch (dcAction[i]) {
            // This continue belongs to the for loop and skips the AC part as well.
            case 1: put(dc[pt][kVP6EndOfBlock]); continue;
            case 2: put(dc[pt][0]); WriteCount(w, dcCount[i]); break;
            case 3: putValue(block.q[0], dc[pt]); break;
            default: break;
        }
        if (acAction[i] == 0) continue;
        int k = 1;
        while (k < 64) {
            const int g = std::min(Group(k), 3);
            if (k >= block.end) {
                put(ac[pt][ct][g][kVP6EndOfBlock]);
                // The count follows only an end at the first AC position, which is the case the
                // second pass counted, with end at most 1.
                if (k == 1) WriteCount(w, acCount[i]);
                break;
            }
            int j = k;
            while (block.q[m.positionOf[j]] == 0) ++j;
            if (j > k) {
                // Lengths 1 to 8 have their own symbols, longer ones an escape and length - 9,
                // here highest bit first. Unlike in WriteBlockBool, the value after the run is
                // coded with its full token.
                put(ac[pt][ct][g][0]);
                const int length = j - k;
                if (length <= 8) {
                    put(run[k >= 6 ? 1 : 0][length - 1]);
                } else {
                    put(run[k >= 6 ? 1 : 0][kVP6RunEscape]);
                    w.Put(static_cast<uint32_t>(length - 9), 6);
                }
                ct = 0;
                k = j;
                continue;
            }
            putValue(block.q[m.positionOf[k]], ac[pt][ct][g]);
            ++k;
        }
    }
}

}  // namespace vp6test
