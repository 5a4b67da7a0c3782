#pragma once
// The OpenGL presenter of the GPU cases: drawn off-screen into a Mesa context of width x height
// (its screen and its drawable the same size). Not yet initialised.
#include <cstdint>
#include <memory>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"

inline std::unique_ptr<NSOpenGLDisplayContext> MakeOffscreenPresenter(int32_t width, int32_t height)
{
    auto source = [width, height] { return HostGLContext::CreateOffscreen(width, height, nullptr); };
    return std::make_unique<NSOpenGLDisplayContext>(nullptr, DisplaySize{width, height}, DisplaySize{width, height},
                                                    source);
}
