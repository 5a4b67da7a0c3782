#pragma once
// The block compressor behind compressed texture uploads: an image of 32-bit pixels (bytes c0,
// c1, c2, alpha; the player's B, G, R, A) becomes S3 texture compression blocks, one per 4 x 4
// pixels, DXT1-style (8 bytes, colour only) or DXT5-style (16 bytes, alpha then colour). Long
// images are shared among the player's background workers, one element per block.
#include <cstdint>
#include <vector>

class BackgroundWorkerPool;

namespace kestrel_api {

// Encodings of CompressTextureBlocks.
enum TextureBlockMode : int32_t {
    kTextureBlocks8 = 1,   // 8-byte blocks: two RGB 5:6:5 endpoints, 2-bit indexes
    kTextureBlocks16 = 5,  // 16-byte blocks: two alpha endpoints with 3-bit indexes, then the colour block
};

// The two colour endpoints of one block: a bounding box split along the channel of widest
// range, with the extremes of the two halves for narrow blocks and their means for wide ones.
// `pixels` is 4 rows of 16 bytes, each row 16-byte aligned, rows `stride` bytes apart. Writes
// the low endpoint to out[0] and the high one to out[1] (4 bytes each, alpha the block's least
// and greatest alpha); answers the high endpoint's colour bytes as c0 | c1 << 8 | c2 << 16.
uint32_t ChooseDXTBlockEndpoints(const uint8_t* pixels, int32_t stride, uint8_t out[2][4]);

// Pads the image to whole blocks (repeating its last column and row) and encodes it into
// `out`, ceil(width / 4) x ceil(height / 4) blocks row by row. False, `out` untouched, for a
// null image, a size below 1 or above 16384, a stride shorter than a row or a mode that is not
// one of TextureBlockMode. `workers` may be null (all on the calling thread).
bool CompressTextureBlocks(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t mode,
                           std::vector<uint8_t>* out, BackgroundWorkerPool* workers = nullptr);

// The work a background worker is given for a job of the element-range type: `count`
// elements, 16 bytes apart from `base`, each handed to `callback` with `stride`.
struct ElementRangeJob {
    int32_t count = 0;
    uint8_t* base = nullptr;
    int32_t stride = 0;
    void (*callback)(uint8_t* element, int32_t stride) = nullptr;
};
constexpr int32_t kElementRangeSpacing = 16;

// The routine of the element-range job type (the compressor installs it whenever it posts).
void RunElementCallbackRange(void* job);

}  // namespace kestrel_api
