#pragma once
// The core's side of a player window: the options a window is created with and the base every
// platform window controller derives from, with the edge setters built on its rectangle.
#include <cstdint>

#include "core/SRECT.h"

class PlatformPlayerBase;

struct PlatformWindowOptions {
    static constexpr int kSettings = 3;
    static constexpr int kFlags = 4;
    int32_t settings[kSettings] = {0, 0, 0};
    bool flags[kFlags] = {false, true, true, true};
};

class PlatformWindow : public PlatformWindowOptions {
public:
    explicit PlatformWindow(PlatformPlayerBase* p) : player(p) {}
    virtual ~PlatformWindow() = default;
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    // The window rectangle in device pixels, top-left origin.
    virtual void GetBounds(SRECT* rect) = 0;
    virtual void SetBounds(const SRECT* rect) = 0;

    // Left and top move the rectangle keeping its size; width and height move its far edge.
    void SetX(int32_t x);
    void SetY(int32_t y);
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);

    PlatformPlayerBase* player;  // not owned
};
