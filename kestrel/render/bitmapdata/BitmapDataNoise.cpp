// The generators of bitmap data: random noise, Perlin noise and pixel dissolve. Each is
// deterministic for its seed; the sequences are part of what movies see.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

namespace {

// The minimal-standard multiplicative generator by Schrage's method.
constexpr int32_t kRandM = 2147483647;
constexpr int32_t kRandA = 16807;
constexpr int32_t kRandQ = 127773;
constexpr int32_t kRandR = 2836;

int32_t NextRandom(int32_t state) {
    // kRandM = kRandA * kRandQ + kRandR, so the product modulo kRandM is found without leaving 32
    // bits. State 127773 gives 0 - 2836, and adding kRandM yields 2147480811. States must lie in 1
    // to kRandM - 1: from 0 or kRandM the result is kRandM for ever, which is why callers adjust
    // their seeds.
    int32_t next = kRandA * (state % kRandQ) - kRandR * (state / kRandQ);
    if (next <= 0) next += kRandM;
    return next;
}

// Feedback masks of maximal-length shift registers, by register width.
constexpr uint32_t kDissolveMasks[33] = {
    0,         0,         0x3,       0x6,       0xC,        0x14,       0x30,       0x60,      0xB8,
    0x110,     0x240,     0x500,     0xCA0,     0x1B00,     0x3500,     0x6000,     0xB400,    0x12000,
    0x20400,   0x72000,   0x90000,   0x140000,  0x300000,   0x420000,   0xD80000,   0x1200000, 0x3880000,
    0x7200000, 0x9000000, 0x14000000, 0x32800000, 0x48000000, 0xA3000000};

constexpr int32_t kLattice = 256;
// The lattice is repeated, with two entries to spare, so that a permutation value plus a
// coordinate, at most 255 + 255 = 510, indexes the tables without another wrap.
constexpr int32_t kTableSize = kLattice + kLattice + 2;
// Added to noise coordinates to keep moderate negative offsets above zero. It is a multiple of
// kLattice, so it does not change which lattice entries are used.
constexpr double kNoiseOrigin = 4096;

struct PerlinTables {
    int32_t permutation[kTableSize];
    double gradient[4][kTableSize][2];
};

// The tile size in lattice cells (sw, sh) and the first coordinates beyond the tile (wx, wy),
// which include kNoiseOrigin. Both double with each octave.
struct Stitch {
    bool on = false;
    int64_t sw = 0, wx = 0, sh = 0, wy = 0;
};

double Noise2(const PerlinTables& t, int k, double px, double py, const Stitch& st) {
    // Rounding px - 0.5 finds the cell's lower corner. In the default rounding mode ties go to
    // even, so 4097.0 yields corner 4096 with rx0 = 1; the blend weight is then 1 and the result
    // is the same as from corner 4097 with rx0 = 0.
    int64_t cx = std::lrint(px - 0.5), cy = std::lrint(py - 0.5);
    double rx0 = px - double(cx), rx1 = rx0 - 1, ry0 = py - double(cy), ry1 = ry0 - 1;
    int64_t x0 = cx, x1 = cx + 1, y0 = cy, y1 = cy + 1;
    if (st.on) {
        // Corners on or past the tile's end take the gradients of its start, so opposite edges
        // meet: with sw = 3 and wx = 4099, corner 4099 becomes 4096.
        if (x0 >= st.wx) x0 -= st.sw;
        if (x1 >= st.wx) x1 -= st.sw;
        if (y0 >= st.wy) y0 -= st.sh;
        if (y1 >= st.wy) y1 -= st.sh;
    }
    int32_t bx0 = int32_t(x0 & 0xFF), bx1 = int32_t(x1 & 0xFF), by0 = int32_t(y0 & 0xFF), by1 = int32_t(y1 & 0xFF);
    const int32_t* p = t.permutation;
    int32_t i = p[bx0], j = p[bx1];
    int32_t b00 = p[i + by0], b10 = p[j + by0], b01 = p[i + by1], b11 = p[j + by1];
    // Smooth blend weights, flat at both ends so that no crease shows at cell borders: 0.25
    // becomes 0.15625 and 0.5 stays 0.5.
    double sx = rx0 * rx0 * (3 - 2 * rx0), sy = ry0 * ry0 * (3 - 2 * ry0);
    const auto& g = t.gradient[k];
    // Each corner contributes the dot product of its gradient and the distance from that corner;
    // the four are blended along x, then along y.
    double u = rx0 * g[b00][0] + ry0 * g[b00][1], v = rx1 * g[b10][0] + ry0 * g[b10][1];
    double a = u + sx * (v - u);
    u = rx0 * g[b01][0] + ry1 * g[b01][1];
    v = rx1 * g[b11][0] + ry1 * g[b11][1];
    double b = u + sx * (v - u);
    return a + sy * (b - a);
}

}  // namespace

void BitmapDataCore::Noise(const SRECT& rect, int32_t seed, uint32_t low, uint32_t high, uint32_t channelOptions,
                           bool grayScale) {
    Canvas* c = canvas_;
    SRECT r = rect;
    // The clip comes before the lock, and a failure at any step returns with nothing locked.
    if (!c || !c->IsValid() || !ClipRectToSize(&r, c->Width(), c->Height()) || !c->LockBits(&r)) return;
    const bool transparent = c->Format() == kCanvasPremultiplied32;
    // Seed 0 becomes 1. Negative seeds are huge as unsigned numbers and are capped to 0x7FFFFFFE,
    // so they all produce the same noise.
    uint32_t s = seed == 0 ? 1u : uint32_t(seed);
    if (s > 0x7FFFFFFEu) s = 0x7FFFFFFEu;
    int32_t state = int32_t(s);
    // low <= high keeps this at least 1 for the modulo below; 0 to 255 gives 256. high must not
    // pass 255, because the channels are shifted into place unmasked.
    const uint32_t range = high - low + 1;
    uint32_t red = 0, green = 0, blue = 0, alpha = 255;
    auto draw = [&]() {
        state = NextRandom(state);
        return low + uint32_t(state) % range;
    };
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        uint32_t* row = PixelAddress(0, y);
        for (int32_t x = r.xmin; x < r.xmax; ++x) {
            if (grayScale) {
                red = green = blue = draw();
            } else {
                // Only selected channels advance the generator, in the fixed order red, green,
                // blue, alpha, so the options and this order shape the whole sequence. Unselected
                // colours stay 0.
                if (channelOptions & kChannelRed) red = draw();
                if (channelOptions & kChannelGreen) green = draw();
                if (channelOptions & kChannelBlue) blue = draw();
            }
            if (transparent && (channelOptions & kChannelAlpha)) alpha = draw();
            uint32_t argb = ((transparent ? alpha : 255u) << 24) | (red << 16) | (green << 8) | blue;
            row[x] = StoredPixel(argb, transparent);
        }
    }
    c->UnlockBits(false);
}

bool BitmapDataCore::PerlinNoise(const SRECT& rect, int32_t numOctaves, int32_t seed, bool stitch, bool fractalNoise,
                                 double baseX, double baseY, uint32_t channelOptions, bool grayScale,
                                 const double* offsetsX, const double* offsetsY) {
    // Lattice cells per pixel: a base of 100 gives 0.01. A base of 0 gives frequency 0, so the
    // noise does not vary along that axis.
    double fx = baseX != 0 ? 1 / std::fabs(baseX) : 0, fy = baseY != 0 ? 1 / std::fabs(baseY) : 0;
    Canvas* c = canvas_;
    SRECT r = rect;
    if (!c || !c->IsValid() || !ClipRectToSize(&r, c->Width(), c->Height()) || !c->LockBits(&r)) return false;
    const bool transparent = c->Format() == kCanvasPremultiplied32;
    int32_t state = seed;
    // The remainder of a negative number is zero or negative, so this lands in the generator's
    // valid range: 0 becomes 1 and -5 becomes 6.
    if (state <= 0) state = 1 - (state % (kRandM - 1));
    if (state > kRandM - 1) state = kRandM - 1;
    // 4. A lattice gradient of zero length stays zero rather than dividing by it.
    auto t = std::make_unique<PerlinTables>();
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < kLattice; ++i) {
            t->permutation[i] = i;
            for (int j = 0; j < 2; ++j) {
                state = NextRandom(state);
                // Components run from -1 to 255/256 before they are scaled to unit length.
                t->gradient[k][i][j] = double((state % (kLattice + kLattice)) - kLattice) / kLattice;
            }
            double* g = t->gradient[k][i];
            double len = std::sqrt(g[0] * g[0] + g[1] * g[1]);
            if (len != 0) {
                g[0] /= len;
                g[1] /= len;
            }
        }
    for (int i = kLattice - 1; i > 0; --i) {
        state = NextRandom(state);
        // The partner comes from the whole table, not just the entries up to i. Changing that, or
        // the order of draws, would change the picture for every seed.
        std::swap(t->permutation[i], t->permutation[state % kLattice]);
    }
    // Must run upwards: for i = 256 and 257 it reads entries that its first two passes wrote.
    for (int i = 0; i < kLattice + 2; ++i) {
        t->permutation[kLattice + i] = t->permutation[i];
        for (int k = 0; k < 4; ++k) {
            t->gradient[k][kLattice + i][0] = t->gradient[k][i][0];
            t->gradient[k][kLattice + i][1] = t->gradient[k][i][1];
        }
    }
    const int32_t width = r.xmax - r.xmin, height = r.ymax - r.ymin;
    if (width <= 0 || height <= 0) {
        c->UnlockBits(false);
        return false;
    }
    Stitch base;
    if (stitch) {
        // Moves the frequency to the nearer one, by ratio, that fits whole cells into the size.
        // For 1/30 over 100 pixels the choices are 0.03 and 0.04; 0.04 is off by 1.2 and 0.03 by
        // 1.11, so 0.03 wins with 3 cells. When the lower choice is 0, its ratio is infinite and
        // the upper one is taken. Frequency 0 returns early, as it would divide by zero.
        auto adjust = [](double f, int32_t size) {
            if (f == 0) return f;
            double lo = std::floor(f * size) / size, hi = std::ceil(f * size) / size;
            return hi / f > f / lo ? lo : hi;
        };
        fx = adjust(fx, width);
        fy = adjust(fy, height);
        base.on = true;
        base.sw = std::lrint(fx * width);
        base.wx = base.sw + int64_t(kNoiseOrigin);
        base.sh = std::lrint(fy * height);
        base.wy = base.sh + int64_t(kNoiseOrigin);
    }
    // 7. Computed channels in order; the k-th uses gradient set k.
    enum { kR, kG, kB, kA };
    int computed[4];
    int nComputed = 0;
    int setOf[4] = {-1, -1, -1, -1};
    if (grayScale) {
        setOf[kR] = nComputed;
        computed[nComputed++] = kR;
    } else {
        // The indices 0 to 2 shifted into bits match the red, green and blue options. Sets go by
        // position among the computed channels: with only blue and alpha chosen, blue uses set 0
        // and alpha set 1.
        for (int ch = kR; ch <= kB; ++ch)
            if (channelOptions & (1u << ch)) {
                setOf[ch] = nComputed;
                computed[nComputed++] = ch;
            }
    }
    if ((channelOptions & kChannelAlpha) && transparent) {
        setOf[kA] = nComputed;
        computed[nComputed++] = kA;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = PixelAddress(r.xmin, r.ymin + y);
        for (int32_t x = 0; x < width; ++x) {
            int32_t value[4] = {0, 0, 0, 255};
            for (int n = 0; n < nComputed; ++n) {
                int ch = computed[n];
                double sum = 0, amplitude = 255, fxo = fx, fyo = fy;
                // A fresh copy for each channel, since the octave loop doubles it.
                Stitch st = base;
                for (int32_t o = 0; o < numOctaves; ++o) {
                    // Offsets are added before scaling, so they count in pixels and each octave
                    // can move separately.
                    double px = (x + offsetsX[o]) * fxo + kNoiseOrigin, py = (y + offsetsY[o]) * fyo + kNoiseOrigin;
                    double v = Noise2(*t, setOf[ch], px, py, st);
                    sum += amplitude * (fractalNoise ? v : std::fabs(v));
                    amplitude /= 2;
                    fxo *= 2;
                    fyo *= 2;
                    if (st.on) {
                        st.sw *= 2;
                        // Doubles the tile but not the origin inside wx: with sw = 3, 4099 becomes
                        // 4102, which is 6 + 4096.
                        st.wx = 2 * st.wx - int64_t(kNoiseOrigin);
                        st.sh *= 2;
                        st.wy = 2 * st.wy - int64_t(kNoiseOrigin);
                    }
                }
                // Fractal sums are signed and are centred, so a sum of 0 gives 127; turbulence
                // adds absolute values and starts from 0.
                value[ch] = fractalNoise ? int32_t(std::lrint(sum + 255)) >> 1 : int32_t(std::lrint(sum));
            }
            int32_t a = std::clamp(value[kA], 0, 255);
            int32_t rgb[3];
            // The pixel is written directly in premultiplied form, where no colour may exceed
            // alpha: red 180 under alpha 100 is stored as 100.
            for (int ch = kR; ch <= kB; ++ch) rgb[ch] = std::clamp(grayScale ? value[kR] : value[ch], 0, a);
            row[x] = (uint32_t(a) << 24) | (uint32_t(rgb[kR]) << 16) | (uint32_t(rgb[kG]) << 8) | uint32_t(rgb[kB]);
        }
    }
    c->UnlockBits(false);
    return true;
}

// Returns the register's state, which a later call can take as its seed to go on with the
// dissolve. Calls that fail early return the seed unchanged.
uint32_t PixelDissolveCanvas(BitmapDataHost* host, Canvas* source, const SRECT& sourceRect, Canvas* destination,
                             SPOINT destPoint, uint32_t seed, int32_t numPixels, uint32_t colour) {
    if (!destination || !source) return seed;
    SRECT S, D;
    if (!ClipCopyRects(source->Width(), source->Height(), destination->Width(), destination->Height(), sourceRect,
                       destPoint, &S, &D))
        return seed;
    if (source->Format() > 1 || destination->Format() > 1) return seed;
    // 2. A source of the other transparency is first copied into the destination's.
    std::unique_ptr<Canvas> temporary;
    Canvas* from = source;
    if (source->Format() != destination->Format()) {
        int32_t w = S.xmax - S.xmin, h = S.ymax - S.ymin;
        temporary.reset(host->CreateCanvas(w, h, destination->Format() == kCanvasPremultiplied32, kCopyCanvasFlags));
        if (!temporary || !temporary->IsValid()) return seed;
        SurfaceLock lock;
        SurfaceLock::Begin(&lock, source);
        SurfaceLock::CopyPixelsTo(&lock, temporary.get(), S, SPOINT{}, nullptr, nullptr, true, nullptr, host->workers);
        SurfaceLock::End(&lock);
        from = temporary.get();
        // The copy holds just the source rectangle, so that rectangle now starts at the origin.
        S = SRECT::Make(0, w, 0, h);
    }
    if (!destination->IsValid() || !from->IsValid() || !destination->LockBits(&D)) return seed;
    if (!from->LockBits(&S)) {
        destination->UnlockBits(false);
        return seed;
    }
    int32_t drb = 0, srb = 0;
    uint8_t* dBase = CanvasGetPixelAddress(destination, D, &drb);
    const uint8_t* sBase = CanvasGetPixelAddress(from, S, &srb);
    const uint32_t w = uint32_t(D.xmax - D.xmin), h = uint32_t(D.ymax - D.ymin);
    // Bits needed for the largest coordinate: width 100 has 99 as its last column and takes 7
    // bits.
    const int bx = int(std::bit_width(w - 1)), by = int(std::bit_width(h - 1));
    const int n = bx + by;
    uint32_t state = seed;
    // Both sides above 1 give at least one bit each, so n is 2 or more and picks a real mask; 32
    // is the last entry in the table.
    if (dBase && sBase && w > 1 && h > 1 && n <= 32) {
        const uint32_t mask = kDissolveMasks[n];
        if (destination->Format() == kCanvasOpaque32) colour |= 0xFF000000u;
        // When source and destination are one canvas, the dissolve paints the fill colour instead
        // of copying pixels.
        const bool sameCanvas = from == destination;
        auto write = [&](uint32_t x, uint32_t y) {
            uint32_t* d = reinterpret_cast<uint32_t*>(dBase + int64_t(y) * drb) + x;
            *d = sameCanvas ? colour : reinterpret_cast<const uint32_t*>(sBase + int64_t(y) * srb)[x];
        };
        // 6. The register never produces 0, so the corner is written first.
        write(0, 0);
        // A zero state would shift to zero for ever.
        if (state == 0) state = mask;
        const uint32_t xMask = (1u << bx) - 1;
        // Only positions inside the rectangle count towards numPixels; the others just step the
        // register. The corner written above is not counted, so a count of 0 still writes it.
        for (int32_t written = 0; written < numPixels;) {
            // The low bits are the column and the rest the row: with bx = 2, state 6 is x = 2, y =
            // 1.
            uint32_t x = state & xMask, y = state >> bx;
            if (x < w && y < h) {
                write(x, y);
                ++written;
            }
            // Shifts right and applies the mask when a 1 drops out. With the 4-bit mask 0xC, state
            // 1 goes to 12, 6, 3, then 13.
            state = (state >> 1) ^ ((state & 1) ? mask : 0);
        }
    }
    from->UnlockBits(false);
    destination->UnlockBits(false);
    return state;
}
