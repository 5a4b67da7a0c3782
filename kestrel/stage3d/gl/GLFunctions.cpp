/*
 * Expands the function list into two sources for a GLFunctions table: wrappers around libepoxy's
 * pointers, and a by-name lookup through a GL context.
 */
#include "kestrel/stage3d/gl/GLFunctions.h"

#include "kestrel/stage3d/gl/GLContextBase.h"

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
    // Built once, on the first call. The initialiser is positional, and it lines up because the
    // struct's members expand from the same list.
    static const GLFunctions table = {
#define KESTREL_GL_ENTRY(name, result, params, args) &Epoxy##name,
        KESTREL_GL_FUNCTIONS(KESTREL_GL_ENTRY)
#undef KESTREL_GL_ENTRY
    };
    return table;
}

bool LoadGLFunctions(GLContextBase* context, GLFunctions* out)
{
    if (!context || !out)
        return false;
    // Filled locally and copied out at the end, so a lookup that fails halfway leaves out as it
    // was.
    GLFunctions table;
// The name is made by joining literals: Clear is looked up as "glClear".
#define KESTREL_GL_LOOKUP(name, result, params, args)                                          \
    table.name = reinterpret_cast<decltype(table.name)>(context->GetProcAddress("gl" #name)); \
    if (!table.name)                                                                           \
        return false;
    KESTREL_GL_FUNCTIONS(KESTREL_GL_LOOKUP)
#undef KESTREL_GL_LOOKUP
    *out = table;
    return true;
}

}  // namespace kestrel_stage3d
