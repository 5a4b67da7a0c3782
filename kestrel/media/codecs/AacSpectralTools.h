#pragma once
#include <cstdint>

class AacChannel;

// Builds the dequantisation and tool tables once per process.
void AacBuildSpectralTables();

int32_t DequantizeLong(AacChannel* channel, const int32_t* quantized);
int32_t DequantizeShort(AacChannel* channel, const int32_t* quantized);
int32_t ApplyNoise(AacChannel* channel);
int32_t ApplyNoisePair(AacChannel* left, AacChannel* right);
int32_t ApplyMidSide(AacChannel* left, AacChannel* right);
int32_t ApplyIntensity(AacChannel* left, AacChannel* right);
int32_t ApplyPrediction(AacChannel* channel);
int32_t ApplyTns(AacChannel* channel);

// The process-wide noise generator of noise substitution (for tests).
uint32_t AacNoiseState();
void AacSetNoiseState(uint32_t state);
