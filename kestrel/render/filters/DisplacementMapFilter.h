#pragma once
// The displacement map filter: every pixel read from a place offset by two channels of a
// second bitmap, the map (128 meaning no movement), mixed bilinearly between four source
// pixels; a mode decides what is read beyond the image's edge.
#include <cstdint>

#include "kestrel/render/filters/NativeFilter.h"

class BitmapDataCore;

class NativeDisplacementMapFilter : public NativeFilter {
public:
    static constexpr int32_t kKind = 36;
    enum Mode : int32_t { kWrap = 0, kClamp = 1, kIgnore = 2, kColor = 3 };

    NativeDisplacementMapFilter() = default;
    ~NativeDisplacementMapFilter() override;
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterDisplacementMap; }
    const char* GetClassName() const override { return "kestrel.filters.DisplacementMapFilter"; }
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    // The auxiliary canvas and rect are the map and its piece.
    bool ApplyBand(const FilterBandJob& job) override;
    NativeFilter* Clone() const override;
    bool Equals(const NativeFilter& other) const override;

    // Holds the map (a reference of the core) in place of the old one.
    void SetMap(BitmapDataCore* map);
    BitmapDataCore* Map() const { return mapBitmap_; }
    // Finds the largest displacement of each component over the map.
    void ScanMap();

    static Mode ModeFromString(const char* s);
    static const char* ModeToString(int32_t mode);

    SPOINT mapPoint;
    // 1 red, 2 green, 4 blue, 8 alpha; anything else moves nothing on that axis.
    int32_t componentX = 0;
    int32_t componentY = 0;
    // Offset in pixels for a channel difference of 256.
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    int32_t mode = kWrap;
    uint32_t color = 0;  // straight ARGB, read beyond the image in color mode
    uint32_t premultipliedColor = 0;
    int32_t maxDisplacementX = 0;
    int32_t maxDisplacementY = 0;
    bool mapScanned = false;

private:
    BitmapDataCore* mapBitmap_ = nullptr;
};
