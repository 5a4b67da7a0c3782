// Bitmap and networking limits the player decides for its movies, and the root movie's context.
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/swf/ScriptPlayer.h"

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

SecurityContext* CorePlayer::GetRootSecurityContext() {
    ScriptPlayer* root = RootScriptMovie();
    if (!root) return nullptr;
    // A root movie whose first tag was only just read gets its context on first ask.
    root->AssignSecurityContext();
    return root->securityContext.get();
}
