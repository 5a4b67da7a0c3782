#include "kestrel/stage3d/gl/GLFunctions.h"

namespace kestrel_stage3d {

namespace {
// gl##name is libepoxy's dispatch pointer, read at each call: it changes once resolved.
#define KESTREL_GL_EPOXY(name, result, params, args) \
    result Epoxy##name params { return gl##name args; }
KESTREL_GL_FUNCTIONS(KESTREL_GL_EPOXY)
#undef KESTREL_GL_EPOXY
}  // namespace

const GLFunctions& EpoxyGLFunctions()
{
    static const GLFunctions table = {
#define KESTREL_GL_ENTRY(name, result, params, args) &Epoxy##name,
        KESTREL_GL_FUNCTIONS(KESTREL_GL_ENTRY)
#undef KESTREL_GL_ENTRY
    };
    return table;
}

}  // namespace kestrel_stage3d
