/*
 * Draws synthetic moving pictures, codes them frame by frame with the test encoder and packs the
 * results as FLV. MakeStream turns a recipe into a stream: for each frame it fills the options,
 * passes the encoder a picture and a callback into Choose, and stores the payload. Frames have to
 * be coded in order through the same encoder, because inter frames predict from earlier ones.
 * Pictures and choices depend only on frame number, position and fixed seeds, so a failing stream
 * can be made again. WriteFlv takes each tag body from TagPayload and matches colour, alpha and
 * key flags by index.
 */
#include "Vp6TestStreams.h"

#include <cmath>

using codecs::VP6MotionVector;

namespace vp6test {

namespace {

// Mixes three numbers into 32 well-spread bits without keeping state, so the same column, row and
// frame give the same choice on each run. Unsigned overflow wraps by definition, which the
// multiplications rely on.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// The picture moves by (1.25, -0.75) samples a frame: (5, -3) in quarter samples.
constexpr double kMoveX = 1.25, kMoveY = -0.75;

// The amplitudes 50, 30 and 20 add up to 100, so values stay within 28 to 228 and clamping never
// flattens the texture.
double Texture(double x, double y, int seed) {
    return 128 + 50 * std::sin(x * 0.31 + seed) * std::cos(y * 0.17) + 30 * std::sin((x + 2 * y) * 0.09 + seed * 0.5) +
           20 * std::sin(x * 1.1) * std::sin(y * 0.9);
}

}  // namespace

Picture MovingPicture(int width, int height, int n, int seed) {
    Picture p;
    p.Resize(width, height);
    // Sampling at x - ox shifts the content right by ox. By frame 4 the background has moved 5
    // samples right and 3 up, while the box has moved 10 right and 6 down, so no single vector
    // fits both.
    const double ox = n * kMoveX, oy = n * kMoveY;
    // A box that moves against the background.
    const double bx = 8 + 2.5 * n, by = 6 + 1.5 * n;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = Texture(x - ox, y - oy, seed);
            if (x >= bx && x < bx + 14 && y >= by && y < by + 10) v = 235 - 3 * (x - bx);
            p.y[static_cast<size_t>(y) * width + x] = Clamp(v);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            // Doubling x puts the chroma sample in luma coordinates, so both planes move together.
            // U varies only across and V only down.
            p.u[static_cast<size_t>(y) * (width / 2) + x] = Clamp(128 + 40 * std::sin((2 * x - ox) * 0.13 + seed));
            p.v[static_cast<size_t>(y) * (width / 2) + x] = Clamp(128 + 35 * std::cos((2 * y - oy) * 0.11 - seed));
        }
    }
    return p;
}

Picture AlphaPicture(int width, int height, int n) {
    Picture p;
    p.Resize(width, height);
    const double cx = width / 2.0 + 6 * std::sin(n * 0.4), cy = height / 2.0 + 4 * std::cos(n * 0.3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // Opaque within a quarter of the width from the centre, then 18 levels less per
            // sample, reaching 0 about 14 samples further out.
            p.y[static_cast<size_t>(y) * width + x] = Clamp(255 - 18 * std::max(0.0, d - width / 4.0));
        }
    }
    return p;
}

const std::vector<Recipe>& Recipes() {
    // name, w, h, frames, version, filterHeader, multiStream, huffman, q, alpha, filterMode,
    // threshold, maxVector, selection, loopFilter, updates, reorder, keyInterval
    static const std::vector<Recipe> recipes = {
        {"intra", 64, 48, 4, 8, 0, false, false, 10, false, 0, 0, 0, 16, 0, 0.0, false, 1},
        {"inter_bilinear", 80, 64, 10, 8, 0, true, false, 24, false, 0, 0, 0, 16, 0, 0.0, false, 100},
        {"inter_bicubic_loop_filter", 60, 44, 10, 8, 1, false, false, 30, false, 1, 0, 0, 5, 2, 0.0, false, 100},
        {"inter_variance_vector_limit", 64, 48, 10, 8, 3, true, false, 18, false, 2, 3, 3, 9, 3, 0.05, false, 100},
        {"version6", 64, 48, 8, 6, 0, false, false, 28, false, 0, 0, 0, 16, 0, 0.05, false, 5},
        {"version7_filtered", 48, 48, 8, 7, 2, false, false, 22, false, 2, 2, 2, 16, 2, 0.0, false, 100},
        {"huffman", 64, 48, 10, 8, 0, false, true, 20, false, 0, 0, 0, 16, 0, 0.1, false, 6},
        {"huffman_filtered", 80, 48, 10, 8, 1, true, true, 35, false, 1, 0, 0, 12, 3, 0.0, true, 100},
        {"model_updates_reorder", 64, 64, 8, 8, 0, true, false, 16, false, 0, 0, 0, 16, 0, 0.25, true, 4},
        {"fine_quantiser", 48, 32, 4, 8, 0, true, false, 0, false, 0, 0, 0, 16, 0, 0.0, false, 2},
        {"alpha", 48, 48, 8, 8, 0, true, false, 24, true, 0, 0, 0, 16, 0, 0.0, false, 100},
        {"alpha_huffman_filtered", 64, 48, 8, 8, 1, true, true, 26, true, 1, 0, 0, 16, 2, 0.05, false, 100},
    };
    return recipes;
}

namespace {

// The macroblock decisions of inter frame n: every mode, vectors near the true motion.
MacroblockChoice Choose(int col, int row, int n, int sinceGolden) {
    const uint32_t h = Hash(static_cast<uint32_t>(col), static_cast<uint32_t>(row), static_cast<uint32_t>(n));
    const int pick = static_cast<int>(h % 100);
    // Jitter of -3 to 3 quarter samples around the background motion gives x from 2 to 8 and y
    // from -6 to 0.
    const int jx = static_cast<int>((h >> 8) % 7) - 3, jy = static_cast<int>((h >> 12) % 7) - 3;
    const VP6MotionVector motion{static_cast<int16_t>(5 + jx), static_cast<int16_t>(-3 + jy)};
    // The golden frame may be several frames old, so the motion grows with the distance: three
    // frames back gives (15, -9) before jitter.
    const VP6MotionVector goldenMotion{static_cast<int16_t>(5 * sinceGolden + jx), static_cast<int16_t>(-3 * sinceGolden + jy)};
    MacroblockChoice c;
    if (pick < 30) {
        c.mode = codecs::InterDeltaPrevious;
        c.vector = motion;
    } else if (pick < 42) {
        c.mode = codecs::InterNearPrevious;
    } else if (pick < 50) {
        c.mode = codecs::InterNearerPrevious;
    } else if (pick < 58) {
        c.mode = codecs::InterNoVectorPrevious;
    } else if (pick < 64) {
        c.mode = codecs::Intra;
    } else if (pick < 70) {
        c.mode = codecs::InterNoVectorGolden;
    } else if (pick < 78) {
        c.mode = codecs::InterDeltaGolden;
        c.vector = goldenMotion;
    } else if (pick < 83) {
        c.mode = codecs::InterNearGolden;
    } else if (pick < 87) {
        c.mode = codecs::InterNearerGolden;
    } else {
        c.mode = codecs::InterFourVectors;
        static constexpr int kSub[4] = {0, 2, 3, 4};
        for (int b = 0; b < 4; ++b) {
            // Two hash bits per block, from bit 16 up, pick its sub-mode. The offsets below make
            // the four vectors differ: x by -4, -1, 2 and 5, y by 0 to -3.
            c.subModes[b] = kSub[(h >> (16 + 2 * b)) & 3];
            c.blockVectors[b] = VP6MotionVector{static_cast<int16_t>(motion.x + 3 * b - 4), static_cast<int16_t>(motion.y - b)};
        }
    }
    return c;
}

}  // namespace

Stream MakeStream(const Recipe& r) {
    Stream s;
    s.name = r.name;
    s.width = r.width;
    s.height = r.height;
    // Rounds up to whole macroblocks: 60x44 is coded as 64x48.
    s.codedWidth = (r.width + 15) / 16 * 16;
    s.codedHeight = (r.height + 15) / 16 * 16;
    s.alpha = r.alpha;
    // Each track has its own encoder, since each predicts from its own earlier frames.
    Encoder colour, alpha;
    int sinceGolden = 0;
    for (int n = 0; n < r.frames; ++n) {
        FrameOptions o;
        o.key = n % r.keyInterval == 0;
        o.quantizer = r.quantizer;
        o.version = r.version;
        o.filterHeader = r.filterHeader;
        o.multiStream = r.multiStream || r.huffman;
        o.huffman = r.huffman;
        o.filterMode = r.filterMode;
        o.varianceThreshold = r.varianceThreshold;
        o.maxVectorCode = r.maxVectorCode;
        o.filterSelection = r.filterSelection;
        o.loopFilter = r.loopFilter;
        o.modelUpdates = o.key ? r.modelUpdates * 2 : r.modelUpdates;
        o.reorder = r.reorder && (n % 3 == 0);
        o.seed = static_cast<uint32_t>(n * 7 + 1);
        // Every fourth inter frame refreshes the golden frame; version 8 inter frames now and then
        // resend the filter information.
        o.goldenRefresh = !o.key && n % 4 == 3;
        o.sendFilterInfo = n % 5 == 2;
        if (o.key) sinceGolden = 0;
        // Distance from this frame to the golden frame it predicts from. With a key frame at 0 and
        // a refresh at 3, frames 1 to 4 get 1, 2, 3 and 1: the refreshing frame still counts from
        // the old one.
        const int frameSinceGolden = sinceGolden + 1;
        o.choose = [n, frameSinceGolden](int col, int row) { return Choose(col, row, n, frameSinceGolden); };
        s.frames.push_back(colour.EncodeFrame(MovingPicture(r.width, r.height, n, 3), o));
        if (r.alpha) {
            // The copy keeps the key flag and the mode choices, so one keyFrames entry serves both
            // tracks; only the seed differs.
            FrameOptions a = o;
            a.seed = o.seed + 99;
            s.alphaFrames.push_back(alpha.EncodeFrame(AlphaPicture(r.width, r.height, n), a));
        }
        s.keyFrames.push_back(o.key);
        sinceGolden = (o.key || o.goldenRefresh) ? 0 : frameSinceGolden;
    }
    return s;
}

Stream WindowEdgeStream() {
    Stream s;
    s.name = "window_edge";
    s.width = s.codedWidth = 64;
    s.height = s.codedHeight = 48;
    Encoder e;
    for (int n = 0; n < 2; ++n) {
        FrameOptions o;
        o.key = n == 0;
        o.filterHeader = 1;
        o.filterMode = 1;
        o.loopFilter = 2;
        o.quantizer = 30;
        // Needed for the third macroblock's vector to get out of the window.
        o.keepWindow = false;
        o.choose = [](int col, int row) {
            MacroblockChoice c;
            c.mode = codecs::InterDeltaPrevious;
            // In quarter samples. The third vector reaches just one sample higher than the second,
            // -188 against -184; macroblocks not named here keep a zero vector.
            if (row == 0 && col == 0) c.vector = VP6MotionVector{-185, -184};
            if (row == 0 && col == 1) c.vector = VP6MotionVector{-440, -184};
            if (row == 0 && col == 2) c.vector = VP6MotionVector{-440, -188};
            return c;
        };
        s.frames.push_back(e.EncodeFrame(MovingPicture(64, 48, n, 1), o));
        s.keyFrames.push_back(o.key);
    }
    return s;
}

std::vector<uint8_t> TagPayload(const Stream& s, size_t i) {
    if (!s.alpha) return s.frames[i];
    std::vector<uint8_t> out;
    // The offset is the colour size, counted from after these three bytes, high byte first: 1000
    // is written 00 03 E8. Three bytes hold sizes below 16 MiB.
    const size_t offset = s.frames[i].size();
    out.push_back(static_cast<uint8_t>(offset >> 16));
    out.push_back(static_cast<uint8_t>(offset >> 8));
    out.push_back(static_cast<uint8_t>(offset));
    out.insert(out.end(), s.frames[i].begin(), s.frames[i].end());
    out.insert(out.end(), s.alphaFrames[i].begin(), s.alphaFrames[i].end());
    return out;
}

std::vector<uint8_t> WriteFlv(const Stream& s) {
    std::vector<uint8_t> out = {'F', 'L', 'V', 1, 0x01, 0, 0, 0, 9, 0, 0, 0, 0};
    auto put24 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    // Columns cropped go in the high four bits and rows in the low four. Rounding up to 16 adds at
    // most 15, so both fit; 60x44 gives 0x44.
    const uint8_t adjustment = static_cast<uint8_t>((s.codedWidth - s.width) << 4 | (s.codedHeight - s.height));
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const std::vector<uint8_t> payload = TagPayload(s, i);
        // The 2 covers the frame type and codec byte and the adjustment byte.
        const uint32_t size = static_cast<uint32_t>(payload.size() + 2);
        const size_t start = out.size();
        out.push_back(9);
        put24(size);
        put24(static_cast<uint32_t>(i * 40));  // 25 frames a second
        // Top byte of the timestamp, left 0, so times must stay below 2^24 milliseconds, about 4.6
        // hours.
        out.push_back(0);
        put24(0);
        out.push_back(static_cast<uint8_t>((s.keyFrames[i] ? 1 : 2) << 4 | (s.alpha ? 5 : 4)));
        out.push_back(adjustment);
        out.insert(out.end(), payload.begin(), payload.end());
        // Measured before the size field itself is appended: the 11-byte tag header plus the body,
        // so a 100-byte payload gives 113.
        const uint32_t tagSize = static_cast<uint32_t>(out.size() - start);
        out.push_back(static_cast<uint8_t>(tagSize >> 24));
        put24(tagSize);
    }
    return out;
}

}  // namespace vp6test
