// A window as a video plane sees it (a screen of a size, windowed unless told, no full-screen
// source rectangle unless given) and a plane that counts its placements, for the tests of the
// planes and of those that place them.
#pragma once
#include <cstdint>

#include "core/SRECT.h"
#include "kestrel/media/video/VideoPlane.h"

namespace videotest {

struct TestOwner : coreplayer::VideoPlaneOwner {
    TestOwner() = default;
    TestOwner(int32_t width, int32_t height)
        : screen(SRECT::Make(0, width, 0, height)), windowed(SRECT::Make(0, width, 0, height)) {}

    bool fullScreen = false;
    SRECT screen = SRECT::Make(0, 1920, 0, 1080);
    SRECT windowed = SRECT::Make(0, 1920, 0, 1080);
    SPOINT origin{};
    SRECT fsr;  // none

    bool IsFullScreen() const override { return fullScreen; }
    void GetScreenRect(SRECT* s, SPOINT* o) const override {
        *s = screen;
        *o = origin;
    }
    void GetWindowedScreenRect(SRECT* s) const override { *s = windowed; }
    SRECT GetFullScreenSourceRect() const override { return fsr; }
};

struct TestPlane : coreplayer::VideoPlane {
    explicit TestPlane(coreplayer::VideoPlaneOwner* owner, uint32_t flags = kClipToScreen)
        : VideoPlane(owner), flags(flags) {}
    uint32_t GetPlacementFlags() const override { return flags; }
    bool OnPositionChanged() override {
        ++changes;
        return placed;
    }
    uint32_t flags;
    int changes = 0;
};

}  // namespace videotest
