#pragma once
// HarfBuzz's hb-shape (Debian's libharfbuzz-bin) as the tests' shaping reference: glyph ids,
// clusters (character indices), offsets and advances in font units, in logical order.
#include <ostream>
#include <string>
#include <vector>

namespace fonttest {

struct ShapedGlyph {
    uint32_t glyph;
    uint32_t cluster;
    int32_t xOffset, yOffset, xAdvance;
    bool operator==(const ShapedGlyph&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ShapedGlyph& g);

// features: hb-shape's --features list, empty for its defaults.
std::vector<ShapedGlyph> HarfBuzz(const std::string& font, const std::string& utf8, const std::string& scratch,
                                  const char* script = "Latn", bool rightToLeft = false,
                                  const std::string& features = "", int faceIndex = 0);

// A scratch folder of the test's own, removed on scope exit.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
};

}  // namespace fonttest
