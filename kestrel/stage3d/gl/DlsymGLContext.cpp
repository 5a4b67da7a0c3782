#include "kestrel/stage3d/gl/DlsymGLContext.h"

#include <dlfcn.h>

namespace kestrel_stage3d {

void* DlsymGLContext::GetProcAddress(const char* name) { return name ? dlsym(RTLD_DEFAULT, name) : nullptr; }

}  // namespace kestrel_stage3d
