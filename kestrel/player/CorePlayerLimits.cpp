// Bitmap and networking limits the player decides for its movies.
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/bitmap/BitmapLimits.h"

bool CorePlayer::IsBitmapSizeValid(int32_t width, int32_t height) {
    return CheckBitmapSize(GetActiveMovieVersion(), width, height);
}

int32_t CorePlayer::GetMaxBitmapWidth() { return MaxBitmapSide(GetActiveMovieVersion()); }

int32_t CorePlayer::GetMaxBitmapHeight() { return MaxBitmapSide(GetActiveMovieVersion()); }

int32_t CorePlayer::GetMaxBitmapDimension(int32_t bitmapVersion) {
    return MaxBitmapDimension(GetActiveMovieVersion(), bitmapVersion);
}

const char* CorePlayer::GetNetworkingModeName() const {
    static const char* const kNames[] = {"all", "internal", "none"};
    return networkingMode >= 0 && networkingMode <= 2 ? kNames[networkingMode] : "none";
}
