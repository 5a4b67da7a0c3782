/*
 * Takes pairs of AGAL programs through validation, linkage check and translation to GLSL on an
 * offscreen GL context, and offers the drawing and read-back a test needs to see what they do.
 * Create has to come first: it makes the context and sets the viewport, and the other methods
 * issue GL calls to whichever context is current. Draw uses the program and textures that the
 * caller has made current. Colours go in and out as 0xAARRGGBB.
 */
#include "kestrel/stage3d/gl/tests/GlslTestContext.h"

#include <epoxy/gl.h>

#include "kestrel/stage3d/agal/AgalValidator.h"
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"

using namespace kestrel_stage3d;

namespace glsltest {

std::unique_ptr<GlslTestContext> GlslTestContext::Create(int32_t width, int32_t height, std::string* why) {
    std::unique_ptr<HostGLContext> gl = HostGLContext::CreateOffscreen(width, height, why);
    if (!gl) return nullptr;
    std::unique_ptr<GlslTestContext> c(new GlslTestContext);
    c->gl_ = std::move(gl);
    c->width_ = width;
    c->height_ = height;
    // This already relies on the new context being current.
    glViewport(0, 0, width, height);
    return c;
}

std::string GlslTestContext::Renderer() const {
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString may return null, which must not reach the std::string constructor.
    return r ? r : "";
}

GlslTestContext::Built GlslTestContext::Build(const std::vector<uint8_t>& vertex, const std::vector<uint8_t>& fragment,
                                              uint32_t profileLevel) {
    Built b;
    // One sink serves both validations and the linkage check, so its id and message describe
    // whichever step failed.
    AgalErrorSink sink(nullptr, true);
    // The order of an upload: fragment, then vertex, then the linkage.
    bool valid = ValidateAgalProgram(fragment.data(), fragment.size(), profileLevel, &sink, "fragment") &&
                 ValidateAgalProgram(vertex.data(), vertex.size(), profileLevel, &sink, "vertex");
    // The && above stops at the first failure, so a bad fragment program hides errors in the
    // vertex program. The usages are gathered after both have passed.
    if (valid) {
        AnalyzeAgalProgram(fragment.data(), fragment.size(), &b.fragmentUsage);
        AnalyzeAgalProgram(vertex.data(), vertex.size(), &b.vertexUsage);
        valid = CheckAgalLinkage(b.fragmentUsage, b.vertexUsage, &sink);
    }
    if (!valid) {
        b.errorId = sink.ErrorId();
        b.message = sink.Message();
        return b;
    }
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Copies, because BuildProgram gets pointers to the originals. The second translation below
    // starts from the usages as analysed.
    ProgramUsage vu = b.vertexUsage, fu = b.fragmentUsage;
    b.program = GLSLShaderTranslator::BuildProgram(vertex.data(), vertex.size(), &b.vertexUsage, fragment.data(),
                                                   fragment.size(), &b.fragmentUsage, vendor, renderer, false);
    b.translated = true;
    if (b.program) {
        b.vertexSource = b.program->Source(0);
        b.fragmentSource = b.program->Source(1);
    } else {
        // The texts, to show what did not build.
        GLSLShaderTranslator t;
        // Replaces the true set above, which tells a translation that failed from GLSL that did
        // not build. If the vertex stage fails, the fragment stage is not tried.
        b.translated = t.TranslateForDevice(0, vertex.data(), vertex.size(), &vu, vendor, renderer, false) &&
                       t.TranslateForDevice(1, fragment.data(), fragment.size(), &fu, vendor, renderer, false);
        b.vertexSource = t.Declarations(0) + "void main() {\n" + t.Body(0) + "}";
        b.fragmentSource = t.Declarations(1) + "void main() {\n" + t.Body(1) + "}";
    }
    return b;
}

void GlslTestContext::Clear(uint32_t argb) {
    // The shift binds tighter than the mask, so red is (argb >> 16) & 0xFF. 0xFF000000 gives (0,
    // 0, 0, 1).
    glClearColor(float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                 float(argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GlslTestContext::Draw(const std::vector<float>& vertices, int32_t floatsPerVertex,
                           const std::vector<std::pair<int32_t, int32_t>>& streams) {
    // With no buffer bound, the attribute pointers are addresses in the caller's vector.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (size_t k = 0; k < streams.size(); ++k) {
        glEnableVertexAttribArray(GLuint(k));
        // Offsets in streams count floats, while the stride is in bytes. With 8 floats per vertex
        // and the stream {4, 4}, the stride is 32 and the data starts 16 bytes in.
        glVertexAttribPointer(GLuint(k), streams[k].second, GL_FLOAT, GL_FALSE, floatsPerVertex * 4,
                              vertices.data() + streams[k].first);
    }
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / size_t(floatsPerVertex)));
    // The pointers lead into the caller's vector, so no array stays enabled after the call.
    for (size_t k = 0; k < streams.size(); ++k) glDisableVertexAttribArray(GLuint(k));
    glFinish();
}

uint32_t GlslTestContext::Pixel(int32_t x, int32_t y) const {
    uint8_t rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The bytes arrive as R, G, B, A and are reordered: {255, 0, 0, 255} becomes 0xFFFF0000. Row 0
    // is the bottom one, as in GL.
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

uint32_t GlslTestContext::Texture2D(int32_t width, int32_t height, const std::vector<uint32_t>& argbLevel0,
                                    bool mipmaps, const std::vector<uint32_t>& argbLevel1) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // GL_BGRA bytes match a 0xAARRGGBB word on a little-endian machine.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, argbLevel0.data());
    if (mipmaps) {
        // Every further level has the colour of level 1's first pixel.
        for (int32_t level = 1, w = width / 2, h = height / 2; w >= 1 || h >= 1; ++level, w /= 2, h /= 2) {
            // Sides that reach 0 are held at 1. An 8x2 texture gets the levels 4x1, 2x1 and 1x1,
            // the full chain that mipmap filtering requires.
            const int32_t lw = w < 1 ? 1 : w, lh = h < 1 ? 1 : h;
            std::vector<uint32_t> pixels(size_t(lw * lh), argbLevel1.empty() ? 0 : argbLevel1[0]);
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, lw, lh, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
            if (lw == 1 && lh == 1) break;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    } else {
        // GL's default minifying filter uses mipmaps, which would leave a larger texture with
        // level 0 alone incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return name;
}

}  // namespace glsltest
