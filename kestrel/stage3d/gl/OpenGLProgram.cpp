#include "kestrel/stage3d/gl/OpenGLProgram.h"

#include "kestrel/stage3d/agal/AgalErrorSink.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace kestrel_stage3d {

namespace {
constexpr int32_t kProgramNotMade = 3614;
}

OpenGLProgram::OpenGLProgram(OpenGLContext3DBackend* backend) : Context3DProgram(backend) {}

OpenGLProgram::~OpenGLProgram() { ReleaseProgram(); }

void OpenGLProgram::Detach()
{
    ReleaseProgram();
    Context3DProgram::Detach();
}

void OpenGLProgram::ReleaseProgram() { linked_ = false; }

bool OpenGLProgram::Activate(OpenGLContext3DBackend*, const Context3DDrawState&, bool) { return linked_; }

bool OpenGLProgram::Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode,
                           size_t fragmentLength, AgalErrorSink* sink)
{
    ReleaseProgram();
    auto* b = static_cast<OpenGLContext3DBackend*>(backend());
    if (!b)
        return false;
    {
        GLResourceScope scope(b);
        if (scope.failed())
            return false;
        b->cache.currentProgram = 0;
    }
    if (!AnalyzeAgal(fragmentCode, fragmentLength, vertexCode, vertexLength, b->GetAgalProfileLevel(), sink))
        return false;
    // The GL program is made by the GLSL translator, which this library does not hold yet.
    if (sink)
        sink->SetTextError(kProgramNotMade, "the OpenGL renderer cannot translate shader programs");
    return false;
}

}  // namespace kestrel_stage3d
