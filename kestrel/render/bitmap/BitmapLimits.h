#pragma once
// What the player allows of a decoded image before any memory is taken for
// it, and the signatures by which image data is recognised.
#include <cstddef>
#include <cstdint>

// Movie version the decoders assume when no movie is known.
constexpr int32_t kLatestMovieVersion = 13;

// Whether a bitmap of this size may be created for a movie of this version:
// the side and area limits grow with the version. Negative sizes never pass.
bool CheckBitmapSize(int32_t movieVersion, int32_t width, int32_t height);
// The longest side a bitmap may have for a movie of this version (0: none, as while the
// player shuts down). Versions 10 to 12 report 8192 although their size test stops at 8191.
int32_t MaxBitmapSide(int32_t movieVersion);
// The longest side of a bitmap whose own format version is `bitmapVersion`, for a movie of
// `movieVersion`.
int32_t MaxBitmapDimension(int32_t movieVersion, int32_t bitmapVersion);

// At least 8 bytes, equal to the PNG signature.
bool IsPngSignature(const uint8_t* data, size_t length);
// At least 6 bytes, "GIF87a" or "GIF89a".
bool IsGifSignature(const uint8_t* data, size_t length);
