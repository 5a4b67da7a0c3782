#pragma once
// The frame around every batch of GL calls of the back end: the host's lock, the use
// tracker consulted and updated, and the context made current. ownerChanged tells the
// caller that somebody else used the context since its own last turn, so cached GL state
// cannot be trusted.
#include <cstdint>

namespace kestrel_stage3d {

class GLContextHost;
struct GLContextUseTracker;

enum GLContextUseKind : int32_t {
    kGLUseDrawing = 5,
    kGLUseResources = 6,
    kGLUseTeardown = 10,
    // Never displaces the tracked user.
    kGLUsePassive = 21,
    // As a partner kind: there is none.
    kGLUseNoPartner = 22,
};

class GLContextScope {
public:
    GLContextScope(GLContextHost* host, int32_t kind, const void* owner, int32_t partnerKind,
                   const void* partnerOwner, bool force);
    ~GLContextScope();
    GLContextScope(const GLContextScope&) = delete;
    GLContextScope& operator=(const GLContextScope&) = delete;

    bool failed() const { return failed_; }
    bool ownerChanged() const { return ownerChanged_; }

private:
    GLContextHost* host_;
    bool notLocked_ = true;
    bool failed_ = true;
    GLContextUseTracker* tracker_ = nullptr;
    bool ownerChanged_ = false;
};

}  // namespace kestrel_stage3d
