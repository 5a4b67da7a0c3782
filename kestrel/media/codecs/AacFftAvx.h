#pragma once

namespace codecs {

// The radix-2 decimation-in-frequency stages of half-length 8 and more of an
// n-point complex FFT over split real and imaginary arrays (32-byte aligned),
// eight lanes at a time. Stage twiddles of half-length h are at [h, 2h) of
// stageRe and stageIm. Only to be called where the processor has AVX.
void AacFftWideStagesAvx(float* re, float* im, int n, const float* stageRe, const float* stageIm);

// Whether the processor running us has AVX (checked once).
bool AacHaveAvx();

}  // namespace codecs
