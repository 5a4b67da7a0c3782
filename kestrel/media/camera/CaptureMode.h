#pragma once
// One way a capture device can deliver pictures: a size and a rate.
#include <cstdint>

struct CaptureMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    bool favorArea = false;
    bool excluded = false;  // working flag of the mode choice
};
