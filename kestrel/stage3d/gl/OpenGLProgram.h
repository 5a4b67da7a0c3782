#pragma once
// The OpenGL back end's Program3D: both AGAL programs validated and summarised by the core;
// turning them into a GL program needs the GLSL translator and its program objects.
#include <cstddef>
#include <cstdint>

#include "kestrel/stage3d/Context3DResource.h"

namespace kestrel_stage3d {

class OpenGLContext3DBackend;

class OpenGLProgram : public Context3DProgram {
public:
    explicit OpenGLProgram(OpenGLContext3DBackend* backend);
    ~OpenGLProgram() override;
    void Detach() override;
    bool IsValid() const override { return linked_; }
    bool Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode, size_t fragmentLength,
                AgalErrorSink* sink) override;
    void ReleaseProgram();
    // Makes the GL program current and sends the constants that changed and "yflip"; false
    // while no GL program was made.
    bool Activate(OpenGLContext3DBackend* backend, const Context3DDrawState& record, bool programChanged);

private:
    bool linked_ = false;
};

}  // namespace kestrel_stage3d
