#pragma once
// The colour matrix filter: every pixel by a 4 x 5 matrix (four weights of the input
// channels and an offset per output channel). Three forms of the matrix, the cheapest exact
// one picked by Prepare: an alpha-only scale, 16-bit fixed point, and floating point.
#include <cstdint>

#include "kestrel/render/filters/NativeFilter.h"

class NativeColorMatrixFilter : public NativeFilter {
public:
    static constexpr int32_t kKind = 35;
    static constexpr int32_t kElements = 20;

    NativeColorMatrixFilter();
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterColorMatrix; }
    const char* GetClassName() const override { return "kestrel.filters.ColorMatrixFilter"; }
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    bool ApplyBand(const FilterBandJob& job) override;
    NativeFilter* Clone() const override;
    bool Equals(const NativeFilter& other) const override;

    // Classifies the matrix; every change of `matrix` is followed by it.
    void Prepare();
    // The result for a source pixel of 0 in a destination of the format.
    uint32_t ZeroResult(uint32_t dstFormat) const;

    static NativeColorMatrixFilter* ReadRecord(SParser& parser);

    // Rows for red (m0..m4), green, blue, alpha: weights of input R, G, B, A, then the offset.
    float matrix[kElements] = {};
    bool fixedReady = false;
    bool alphaOnly = false;
    // Five groups of four lanes (output blue, green, red, alpha): the weights of input red,
    // green, blue and alpha times 2048, then the offsets times 4 plus 2.
    int16_t fixedTable[kElements] = {};

private:
    void TransformFixedRow(const uint32_t* s, uint32_t* d, int32_t n, uint32_t srcFormat, uint32_t dstFormat,
                           uint32_t z) const;
    void TransformFloatRow(const uint32_t* s, uint32_t* d, int32_t n, uint32_t srcFormat, uint32_t dstFormat,
                           uint32_t z) const;
};
