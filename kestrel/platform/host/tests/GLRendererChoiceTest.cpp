// Which OpenGL renderer the window takes for presenting: a graphics processor's, and one that
// draws with the processor only when that was asked for.
#include <gtest/gtest.h>

#include "core/testing/ScopedVariable.h"
#include "kestrel/platform/host/GLContext.h"

namespace {

TEST(GLRendererChoice, RenderersThatDrawWithTheProcessorAreKnownByName)
{
    struct Case {
        const char* renderer;
        bool processor;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HostGLContext::RendersOnTheProcessor(c.renderer), c.processor) << c.renderer;
}

TEST(GLRendererChoice, AProcessorRendererIsAskedForThroughMesasVariable)
{
    struct Case {
        const char* value;  // null: not set
        bool asked;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"1", true}, {"true", true}};
    for (const Case& c : cases) {
        kestrel::testing::ScopedVariable variable("LIBGL_ALWAYS_SOFTWARE", c.value);
        EXPECT_EQ(HostGLContext::ProcessorRendererAsked(), c.asked) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
