/*
 * Expands gradient stops into 257-entry premultiplied ramps, once as packed 32-bit words and once
 * as floats. Both builders run the same walk over the stops, which pairs each position with its
 * two neighbouring colours and weights; the builder mixes them unpremultiplied and multiplies by
 * alpha last. In linear mode the stops are converted before the mix and the result is converted
 * back after it, while alpha stays as given. The functions keep no state between calls.
 */
#include "kestrel/render/raster/GradientRamp.h"

#include <cmath>

// Truncates rather than rounds, so dark input collapses: 12 gives 0.94 and becomes 0, 13 becomes
// 1, and 128 becomes 55.
int32_t SrgbChannelToLinear(int32_t c) {
    float x = float(c) / 255.0f;
    double y = x <= 0.04045f ? double(x / 12.92f) : std::pow((double(x) + 0.055) / 1.055, 2.4);
    return int32_t(float(y) * 255.0f);
}

float LinearChannelToSrgb(int32_t c) { return LinearChannelToSrgb(float(c)); }

// Takes a channel on the 0 to 255 scale but returns it on the 0 to 1 scale, so the ramp builders
// multiply by 255 again.
float LinearChannelToSrgb(float c) {
    float x = c / 255.0f;
    float y = x <= 0.003130805f ? x * 12.92f : 1.055f * float(std::pow(double(x), 1.0 / 2.4)) - 0.055f;
    return y;
}

namespace {

struct Channels {
    int32_t a, r, g, b;
};

Channels Split(uint32_t c, bool linear) {
    Channels o{int32_t(c >> 24), int32_t((c >> 16) & 0xFF), int32_t((c >> 8) & 0xFF), int32_t(c & 0xFF)};
    if (linear) {
        o.r = SrgbChannelToLinear(o.r);
        o.g = SrgbChannelToLinear(o.g);
        o.b = SrgbChannelToLinear(o.b);
    }
    return o;
}

// The walk over the stops shared by both ramp builders: for each position
// it hands the previous and next colours with their weights u and d.
template <typename Emit>
void WalkStops(const GradientRecord& g, bool linear, Emit emit) {
    int32_t prevRatio = 0;
    // Slot 0 is read even when the count is 0, which makes the whole ramp that one colour.
    // Starting with both neighbours equal also gives positions before the first stop its flat
    // colour.
    Channels prev = Split(g.colours[0], linear), next = prev;
    int32_t nextRatio = g.ratios[0];
    int32_t nextStop = 1;
    int32_t count = g.count > 16 ? 16 : g.count;
    for (int32_t i = 0; i <= 256; ++i) {
        // Moves on by at most one stop per position. With stops at 0 and 255, position 1 gets
        // weights 254 and 1, position 255 gets 0 and 255, and position 256 runs past the last stop
        // and keeps its colour.
        if (i > nextRatio) {
            prevRatio = nextRatio;
            prev = next;
            if (nextStop < count) {
                nextRatio = g.ratios[nextStop];
                next = Split(g.colours[nextStop], linear);
                ++nextStop;
            } else {
                nextRatio = 256;
            }
        }
        emit(i, prev, next, nextRatio - i, i - prevRatio);
    }
}

}  // namespace

void BuildGradientRamp(const GradientRecord& g, uint32_t* out, uint32_t mode) {
    if (!out) return;
    bool linear = mode == kInterpolateLinearRgb;
    WalkStops(g, linear, [&](int32_t i, const Channels& p, const Channels& n, int32_t u, int32_t d) {
        Channels c = p;
        // The weights sum to the distance between the two stops, which is 0 for equal ratios and
        // at a first stop of ratio 0; the previous colour then stands and the division is avoided.
        if (u + d > 0) {
            c.a = (p.a * u + n.a * d) / (u + d);
            c.r = (p.r * u + n.r * d) / (u + d);
            c.g = (p.g * u + n.g * d) / (u + d);
            c.b = (p.b * u + n.b * d) / (u + d);
        }
        if (linear) {
            c.r = int32_t(double(LinearChannelToSrgb(c.r)) * 255.0);
            c.g = int32_t(double(LinearChannelToSrgb(c.g)) * 255.0);
            c.b = int32_t(double(LinearChannelToSrgb(c.b)) * 255.0);
        }
        if (c.a == 0) {
            c.r = c.g = c.b = 0;
        } else if (c.a < 255) {
            // Multiplying by alpha + 1 and shifting replaces a division by 255 and keeps a channel
            // from exceeding its alpha: 200 at alpha 127 becomes 200 * 128 / 256 = 100.
            c.r = (c.r * (c.a + 1)) >> 8;
            c.g = (c.g * (c.a + 1)) >> 8;
            c.b = (c.b * (c.a + 1)) >> 8;
        }
        out[i] = uint32_t(c.b & 0xFF) | (uint32_t(c.g & 0xFF) << 8) | (uint32_t(c.r & 0xFF) << 16) |
                 (uint32_t(c.a & 0xFF) << 24);
    });
}

// Writes four floats per position in the order red, green, blue, alpha, on the 0 to 255 scale, so
// `out` needs room for 1028 floats.
void BuildGradientRampFloat(const GradientRecord& g, float* out, uint32_t mode) {
    if (!out) return;
    bool linear = mode == kInterpolateLinearRgb;
    WalkStops(g, linear, [&](int32_t i, const Channels& p, const Channels& n, int32_t u, int32_t d) {
        float c[4] = {float(p.r), float(p.g), float(p.b), float(p.a)};
        if (u + d > 0) {
            float w = float(u + d);
            c[0] = float(p.r * u + n.r * d) / w;
            c[1] = float(p.g * u + n.g * d) / w;
            c[2] = float(p.b * u + n.b * d) / w;
            c[3] = float(p.a * u + n.a * d) / w;
        }
        // The float ramp converts the interpolated value itself: truncating first would
        // step the ramp where the integer one cannot.
        if (linear)
            for (int k = 0; k < 3; ++k) c[k] = LinearChannelToSrgb(c[k]) * 255.0f;
        if (c[3] < 255.0f) {
            if (c[3] == 0.0f) {
                c[0] = c[1] = c[2] = 0;
            } else {
                for (int k = 0; k < 3; ++k) c[k] = float(double(c[k]) * (double(c[3]) + 1) * 0.00392156862745098);
            }
        }
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = c[k];
    });
}

// Alphas come in percent and replace the top byte of their colour, truncated: 50 gives 127 and 100
// gives 255. Slots past the clamped count keep their former contents.
void SetGradientRecord(GradientRecord* g, int32_t count, const int32_t* ratios, const int32_t* colours,
                       const float* alphas) {
    if (!g) return;
    count = count < 0 ? 0 : count > 16 ? 16 : count;
    g->count = uint8_t(count);
    for (int32_t i = 0; i < count; ++i) {
        g->ratios[i] = uint8_t(ratios[i] & 0xFF);
        uint32_t a = uint32_t(int64_t(double(alphas[i]) / 100.0 * 255.0)) & 0xFF;
        g->colours[i] = (uint32_t(colours[i]) & 0xFFFFFF) | (a << 24);
    }
}
