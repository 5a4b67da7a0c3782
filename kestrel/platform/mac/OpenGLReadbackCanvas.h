#pragma once
// A canvas for pixels read back from the presenter's back buffer: plain memory in OpenGL's
// bottom-to-top row order, seen by the rest of the player as an ordinary top-down canvas
// through a pointer at the last row and a negative row stride.
#include <cstdint>
#include <memory>

#include "kestrel/platform/host/Canvas.h"

class OpenGLReadbackCanvas : public Canvas {
public:
    OpenGLReadbackCanvas(void* view, int32_t width, int32_t height);
    int64_t GetByteSize() const override { return int64_t(Width()) * Height() * 4; }
    bool IsValid() const override { return memory_ != nullptr; }
    // The memory's first byte: where the bottom row goes.
    uint8_t* Memory() const { return memory_.get(); }

private:
    std::unique_ptr<uint8_t[]> memory_;
};
