// libFuzzer target of a bitmap character's build from its tag: the JPEG family (the library
// behind our own header walk, shared tables, zlib alpha and deblocking; PNG and GIF data
// inside them), the lossless tags and the reduced decode straight from a tag.
// The first byte chooses the tag code and the build; for DefineBits a little-endian u16 then
// gives the length of the movie's shared tables that come first. The rest is the tag's body
// after its character id, in a block of its exact size so that any read past it is caught.
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// Images claiming more pixels than this are only read as far as their header: the fuzzer's
// memory limit, not the player's.
constexpr int64_t kMaxFuzzPixels = 1 << 22;

constexpr int kCodes[] = {stagDefineBits,         stagDefineBitsJPEG2,     stagDefineBitsJPEG3, stagDefineBitsJPEG4,
                          stagDefineBitsLossless, stagDefineBitsLossless2, stagDefineBitsJPEG2, stagDefineBitsJPEG3};

std::vector<uint8_t> Tag(int code, const uint8_t* body, size_t length) {
    std::vector<uint8_t> t;
    const uint16_t word = uint16_t(code << 6 | 0x3F);
    const uint32_t len = uint32_t(length + 2);
    t.insert(t.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                       uint8_t(len >> 24), 1, 0});
    t.insert(t.end(), body, body + length);
    return t;
}

void ReadBack(PixelBuffer& b) {
    if (!b.GetBits()) return;
    b.LockBits();
    uint32_t sum = 0;
    for (int32_t y = 0; y < b.Height(); y += 5)
        for (int32_t x = 0; x < b.Width(); x += 3) sum += b.Sample(x, y).a;
    b.UnlockBits();
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const int code = kCodes[mode & 7];
    ++data;
    --size;
    // The movie's shared tables, for DefineBits.
    std::vector<uint8_t> tableBytes;
    SParser tableParser;
    std::optional<JpegDecoder> tables;
    BitmapBuildEnv env;
    if (code == stagDefineBits) {
        if (size < 2) return 0;
        const size_t n = std::min(size - 2, size_t(data[0] | data[1] << 8));
        tableBytes.assign(data + 2, data + 2 + n);
        data += 2 + n;
        size -= 2 + n;
        tableParser.Attach(tableBytes.data(), 0, int32_t(tableBytes.size()));
        bool fatal = false;
        if (tables.emplace().Begin(&tableParser, &fatal)) env.jpegTables = &*tables;
    }
    const std::vector<uint8_t> tag = Tag(code, data, size);
    // The header first, as a display list sizes a character before it is drawn.
    PixelBuffer header;
    header.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv headerEnv = env;
    header.BuildCharacterBits(&headerEnv, true);
    if (int64_t(header.Width()) * header.Height() > kMaxFuzzPixels) return 0;
    if (mode & 8) {
        // A half-size level from the tag of a top that was never built.
        PixelBuffer level;
        const int scale = 2 << ((mode >> 4) % 3);
        if (DecodeLosslessReduced(&level, &header, scale)) ReadBack(level);
        return 0;
    }
    PixelBuffer full;
    full.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    full.BuildCharacterBits(&env, false);
    ReadBack(full);
    return 0;
}
