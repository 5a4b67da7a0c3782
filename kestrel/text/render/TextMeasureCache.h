#pragma once
// Widths of advanced anti-aliased glyph runs measured with pixel grid fitting, which places
// every glyph through the rasterizer's fitting: worth keeping, as a field measures its text on
// every layout. A key is four words (its own size in bytes, the font's id, and two words that
// tell how the run was measured) followed by the run's codes; it stays valid while fonts come
// and go, because the id is the hash of the font's outlines and the codes may carry whatever
// else decides the width (glyph index, advance). The cache starts over once its keys and
// values pass a megabyte, and long runs are not kept at all.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class TextMeasureCache {
public:
    static constexpr size_t kByteLimit = 0x100000;
    static constexpr int32_t kLongestRun = 1023;

    // False when the run is not cached (or is too long to be).
    bool Lookup(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count, float* width);
    // Keeps the width, unless the run is too long.
    void Insert(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count, float width);
    void Clear();
    size_t Bytes() const { return bytes_; }
    size_t Entries() const { return widths_.size(); }

    // The player's cache.
    static TextMeasureCache& Shared();

private:
    static bool MakeKey(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count, std::string* key);

    std::mutex lock_;
    std::unordered_map<std::string, float> widths_;
    size_t bytes_ = 0;
};
