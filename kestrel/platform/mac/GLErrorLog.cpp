/*
 * Takes at most one pending GL error per call and passes it to the log, under a category
 * registered once at static initialisation.
 */
#include "kestrel/platform/mac/GLErrorLog.h"

#include <epoxy/gl.h>

#include "kestrel/platform/host/CoreProfiler.h"

namespace {

const uint16_t kGLErrorLogCategory = CoreProfiler::RegisterLogCategory("OPENGL");

}  // namespace

void LogGLError(uint32_t error)
{
    CoreProfiler::LogError(kGLErrorLogCategory, -int32_t(error), "GL Error: 0x%x", unsigned(error));
}

uint32_t ReportGLError()
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) LogGLError(error);
    return error;
}
