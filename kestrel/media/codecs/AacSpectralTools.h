#pragma once
#include <cstdint>

class AacChannel;

// Builds the dequantisation and tool tables once per process.
void AacBuildSpectralTables();

// |q|^(4/3) for |q| < 8192, and the gain 2^((sf - 100) / 4) of scale factor sf < 256.
const float* AacPow43Table();
const float* AacScaleGainTable();

int32_t ApplyNoise(AacChannel* channel);
int32_t ApplyNoisePair(AacChannel* left, AacChannel* right);
int32_t ApplyMidSide(AacChannel* left, AacChannel* right);
int32_t ApplyIntensity(AacChannel* left, AacChannel* right);
int32_t ApplyPrediction(AacChannel* channel);
int32_t ApplyTns(AacChannel* channel);

// The process-wide noise generator of noise substitution (for tests).
uint32_t AacNoiseState();
void AacSetNoiseState(uint32_t state);
