#pragma once
#include <cstdint>

namespace codecs {

class AacChannel;

// Builds the dequantisation and tool tables once per process.
void AacBuildSpectralTables();

// |q|^(4/3) for |q| < 8192, and the gain 2^((sf - 100) / 4) of scale factor sf < 256.
const float* AacPow43Table();
const float* AacScaleGainTable();

// Noise substitution draws from `noise`, the generator state of one decoder:
// a decoder's output never depends on what other decoders have decoded.
constexpr uint32_t kAacNoiseSeed = 0x3FE53259u;
int32_t ApplyNoise(AacChannel* channel, uint32_t& noise);
int32_t ApplyNoisePair(AacChannel* left, AacChannel* right, uint32_t& noise);
int32_t ApplyMidSide(AacChannel* left, AacChannel* right);
int32_t ApplyIntensity(AacChannel* left, AacChannel* right);
int32_t ApplyPrediction(AacChannel* channel);
int32_t ApplyTns(AacChannel* channel);

}  // namespace codecs
