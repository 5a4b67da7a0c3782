#pragma once
// The OpenGL back end's Program3D: both AGAL programs validated and summarised by the core,
// translated to GLSL and linked into one GL program, which draws make current and feed the
// constants that changed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/gl/GLShaderProgram.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;

class OpenGLProgram : public Context3DProgram {
public:
    explicit OpenGLProgram(OpenGLContext3DBackend* backend);
    ~OpenGLProgram() override;
    void Detach() override;
    bool IsValid() const override { return program != nullptr; }
    bool Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode, size_t fragmentLength,
                AgalErrorSink* sink) override;
    void ReleaseProgram();
    // Makes the GL program current when the draw changed programs, then sends the constants
    // that differ from what it last received and "yflip". False while no GL program was made.
    bool Activate(const Context3DDrawState& record, bool programChanged);

    // Null until an upload built one.
    std::unique_ptr<GLShaderProgram> program;
};

}  // namespace kestrel_stage3d
