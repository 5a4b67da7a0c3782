#include "kestrel/stage3d/gl/DlsymGLContext.h"

#include <dlfcn.h>
#include <epoxy/egl.h>

namespace kestrel_stage3d {

void* DlsymGLContext::GetProcAddress(const char* name)
{
    if (!name)
        return nullptr;
    if (void* found = dlsym(RTLD_DEFAULT, name))
        return found;
    // The GL library is not in the process's namespace when libepoxy opened it privately, and
    // an EGL context's entry points past GL 1.x are only had from EGL.
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

}  // namespace kestrel_stage3d
