#pragma once
// A headless GL context for the translator's tests: Mesa through EGL, current for the test's
// life, drawing into its own off-screen buffer. Programs are validated, translated and built
// the way a Program3D upload does it; triangles are drawn from client-side vertex arrays.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/stage3d/agal/ProgramUsage.h"
#include "kestrel/stage3d/gl/GLShaderProgram.h"

namespace glsltest {

class GlslTestContext {
public:
    // Null (with the reason) when no GL answers.
    static std::unique_ptr<GlslTestContext> Create(int32_t width, int32_t height, std::string* why);

    struct Built {
        std::unique_ptr<kestrel_stage3d::GLShaderProgram> program;
        // The first AGAL error (0: both programs passed) and its message.
        int32_t errorId = 0;
        std::string message;
        bool translated = false;
        kestrel_stage3d::ProgramUsage vertexUsage, fragmentUsage;
        std::string vertexSource, fragmentSource;
    };
    // Validates both programs at the profile level (0 baselineConstrained .. 4 standardExtended),
    // checks their linkage, translates and builds them.
    Built Build(const std::vector<uint8_t>& vertex, const std::vector<uint8_t>& fragment, uint32_t profileLevel = 1);

    void Clear(uint32_t argb);
    // Draws triangles from vertices of floatsPerVertex floats; stream k (in `streams`, each a
    // {first float, count} pair) feeds attribute location k.
    void Draw(const std::vector<float>& vertices, int32_t floatsPerVertex,
              const std::vector<std::pair<int32_t, int32_t>>& streams);
    // The pixel at (x, y) from the bottom-left as 0xAARRGGBB.
    uint32_t Pixel(int32_t x, int32_t y) const;
    uint32_t Texture2D(int32_t width, int32_t height, const std::vector<uint32_t>& argbLevel0, bool mipmaps,
                       const std::vector<uint32_t>& argbLevel1 = {});
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    std::string Renderer() const;

private:
    std::unique_ptr<HostGLContext> gl_;
    int32_t width_ = 0, height_ = 0;
};

}  // namespace glsltest
