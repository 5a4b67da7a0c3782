#pragma once
// The convolution filter: every pixel replaced by a weighted sum of its neighbourhood (a
// correlation with a rectangular kernel), divided, biased, with or without the source alpha.
#include <cstdint>
#include <vector>

#include "kestrel/render/filters/NativeFilter.h"

class NativeConvolutionFilter : public NativeFilter {
public:
    static constexpr int32_t kKind = 34;
    // Scripts set at most 15 x 15 coefficients; files up to 255 x 255.
    static constexpr int32_t kMaxScriptSize = 15;

    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterConvolution; }
    const char* GetClassName() const override { return "kestrel.filters.ConvolutionFilter"; }
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    bool ApplyBand(const FilterBandJob& job) override;
    NativeFilter* Clone() const override;
    bool Equals(const NativeFilter& other) const override;

    // New sizes; the element array only grows (new elements 0), so a kernel made smaller
    // keeps its old elements.
    void ResizeMatrix(int32_t columns, int32_t rows);
    // The 3 x 3 integer path applies to this kernel.
    bool QualifiesForFastPath() const;

    static NativeConvolutionFilter* ReadRecord(SParser& parser);

    int32_t matrixX = 0;
    int32_t matrixY = 0;
    // Row by row; at least matrixX x matrixY elements.
    std::vector<float> matrix;
    float divisor = 1.0f;
    float bias = 0.0f;
    bool preserveAlpha = true;
    bool clamp = true;
    // Straight ARGB: what samples outside the image read without `clamp`.
    uint32_t color = 0;
};
