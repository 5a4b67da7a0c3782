#pragma once
// A GL drawing context whose entry points are the process's own: looked up by name in its
// default symbol namespace, where the GL library the player links sits, and else through EGL,
// which is where a Mesa context's functions are found.
#include "kestrel/stage3d/gl/GLContextBase.h"

namespace kestrel_stage3d {

class DlsymGLContext : public GLContextBase {
public:
    DlsymGLContext(GLContextOwner* owner, int32_t index, bool flag) : GLContextBase(owner, index, flag) {}
    ~DlsymGLContext() override = default;
    void* GetProcAddress(const char* name) override;
};

}  // namespace kestrel_stage3d
