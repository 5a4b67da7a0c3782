#pragma once
// Turns rows of Y'CbCr pictures into 32-bit opaque pixels (0xFFRRGGBB) on the CPU. Three tables
// of 256 packed entries, one per plane, are added per pixel: the sum carries blue, green and red
// in 10-bit fields (8 value bits, an overflow bit, a sign bit), so one add converts a pixel and a
// rarely taken branch clamps a field that left 0..255. The tables are rebuilt only when the
// colour standard or the range changes.
#include <cstdint>

#include "mediaengine/engine/EngineComponent.h"

class VideoBuffer;

class ColorConverter final : public EngineComponent {
public:
    explicit ColorConverter(IEngine* engine);

    bool Prepare() { return true; }
    // standard: 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC, 4 BT.2020; fullRange: luma 0..255
    // and chroma 0..255 around 128, else luma 16..235 and chroma 16..240.
    void SetColorSpace(int32_t standard, bool fullRange);
    // count pixels of row y from column x of the picture into destination; a span outside the
    // picture, or a picture without planes, gives opaque black. Formats 1 to 4 (4:2:0; an alpha
    // plane is not read) and 9 (chroma planes at full resolution, read at every second column)
    // are converted; others leave destination as it was.
    bool ConvertRow(VideoBuffer* picture, uint32_t* destination, int32_t x, int32_t y, int32_t count);
    uint32_t ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr) const { return Pack(luma_[y] + cb_[cb] + cr_[cr]); }

    int32_t Standard() const { return standard_; }
    bool FullRange() const { return fullRange_; }
    // How often the tables were built.
    uint32_t Builds() const { return builds_; }

private:
    static uint32_t Pack(uint32_t sum);
    void BuildTables();

    uint32_t luma_[256] = {};
    uint32_t cb_[256] = {};
    uint32_t cr_[256] = {};
    int32_t standard_ = -1;
    bool fullRange_ = true;
    uint32_t builds_ = 0;
};
