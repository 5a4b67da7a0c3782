#pragma once
// Building a bitmap character's pixels from its tag: lossless bitmaps, and the
// JPEG-family tags whose data may be JPEG (with zlib alpha and deblocking),
// PNG or GIF. A header-only build gives format, size and alpha without pixels.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrel/render/bitmap/BitmapLimits.h"

namespace corvex {
class Telemetry;
}

class BitmapCache;
class JpegDecoder;
class PixelBuffer;
struct BitmapBuildContext;

enum class ImageKind : int {
    kNone = 0,
    kGif = 1,
    kPng = 2,
    kJpeg = 3,
    kJpegXr = 4,
    kCompressedTexture = 5,
    kLossless = 6,
};

// The kind of image data from its first bytes (JPEG when nothing else fits).
ImageKind SniffImageKind(const uint8_t* data, size_t length);

// What a build needs of the movie that defined the character.
struct BitmapBuildEnv {
    // No movie: characters that need the movie's shared JPEG tables fail.
    bool hasMovie = true;
    int32_t movieVersion = kLatestMovieVersion;
    // The movie's decoder holding its shared JPEG tables, or null.
    JpegDecoder* jpegTables = nullptr;
    // The player's cache, where built pixels are accounted and from which
    // they are rebuilt after a purge; null to build once, unaccounted.
    BitmapCache* cache = nullptr;
    // The player's telemetry session: each build is a span of it while it records. Null:
    // builds are not measured.
    corvex::Telemetry* telemetry = nullptr;
    // Set by the build when the tag is corrupt enough to halt the player.
    bool halt = false;
    // Set when the build failed (the image then has no pixels).
    bool failed = false;
};

// A full build of a character's pixels in three steps, so that the decoding may run on another
// thread: Prepare on the main thread (the cache item, the tag and its image kind; whether there
// is anything to decode), Decode anywhere (it touches only the buffer and its own memory), and
// Finish on the main thread (a free requested meanwhile, halting and failure in `env`, the
// cache's account).
class BitmapBuildSteps {
public:
    BitmapBuildSteps(PixelBuffer* buffer, BitmapBuildEnv* env);
    ~BitmapBuildSteps();
    BitmapBuildSteps(const BitmapBuildSteps&) = delete;
    BitmapBuildSteps& operator=(const BitmapBuildSteps&) = delete;

    bool Prepare();
    void Decode();
    void Finish();

private:
    std::unique_ptr<BitmapBuildContext> c_;
    bool ready_ = false;
};

// Decodes a half-size level straight from the lossless or JPEG tag of the top
// of its chain at 1/scale (2, 4 or 8) of the full size, without building the
// full image; PNG and GIF data are not reduced this way.
bool DecodeLosslessReduced(PixelBuffer* level, PixelBuffer* top, int scale);
