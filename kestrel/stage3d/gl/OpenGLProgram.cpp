#include "kestrel/stage3d/gl/OpenGLProgram.h"

#include <string>

#include "kestrel/stage3d/agal/AgalErrorSink.h"
#include "kestrel/stage3d/gl/GLContextScope.h"
#include "kestrel/stage3d/gl/GLSLShaderTranslator.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace kestrel_stage3d {

namespace {
constexpr int32_t kProgramNotMade = 3614;
// The back end's frames are upside down in GL: every vertex program's y is multiplied by it.
constexpr float kYflip = -1.0f;
// Compression support bit that asks the fragment rewrite to sample alpha-compressed textures
// through a second unit.
constexpr uint32_t kTwinSamplerCompression = 1u << 5;
}  // namespace

OpenGLProgram::OpenGLProgram(OpenGLContext3DBackend* backend) : Context3DProgram(backend) {}

OpenGLProgram::~OpenGLProgram() { ReleaseProgram(); }

void OpenGLProgram::Detach()
{
    ReleaseProgram();
    Context3DProgram::Detach();
}

void OpenGLProgram::ReleaseProgram()
{
    if (!program)
        return;
    auto* b = static_cast<OpenGLContext3DBackend*>(backend());
    if (!b) {
        // No back end, no context to delete the GL objects in.
        program->ForgetGLObjects();
        program.reset();
        return;
    }
    GLResourceScope scope(b);
    if (scope.failed())
        program->ForgetGLObjects();
    program.reset();
}

bool OpenGLProgram::Activate(const Context3DDrawState& record, bool programChanged)
{
    if (!program)
        return false;
    if (programChanged)
        program->Use();
    program->UploadVertexConstants(&record.vertexConstants[0][0]);
    program->UploadFragmentConstants(&record.fragmentConstants[0][0]);
    program->UploadYflip(kYflip);
    return true;
}

bool OpenGLProgram::Upload(const uint8_t* vertexCode, size_t vertexLength, const uint8_t* fragmentCode,
                           size_t fragmentLength, AgalErrorSink* sink)
{
    ReleaseProgram();
    auto* b = static_cast<OpenGLContext3DBackend*>(backend());
    if (!b)
        return false;
    GLResourceScope scope(b);
    if (scope.failed())
        return false;
    // Translation makes the new program current behind the cache's back.
    b->cache.currentProgram = 0;
    if (!AnalyzeAgal(fragmentCode, fragmentLength, vertexCode, vertexLength, b->GetAgalProfileLevel(), sink))
        return false;
    const bool twinSamplers = (b->GetCompressionSupport() & kTwinSamplerCompression) != 0;
    std::string buildLog;
    program = GLSLShaderTranslator::BuildProgram(vertexCode, vertexLength, &vertexUsage, fragmentCode, fragmentLength,
                                                 &fragmentUsage, b->vendor.c_str(), b->renderer.c_str(), twinSamplers,
                                                 b->gl(), &buildLog);
    if (program)
        return true;
    // What the driver said of the GLSL is what a developer needs to see.
    if (sink)
        sink->SetTextError(kProgramNotMade, buildLog);
    return false;
}

}  // namespace kestrel_stage3d
