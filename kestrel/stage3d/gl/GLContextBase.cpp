#include "kestrel/stage3d/gl/GLContextBase.h"

namespace kestrel_stage3d {

GLContextBase::GLContextBase(GLContextOwner* owner, int32_t index, bool flag)
    : owner_(owner), index_(index), flag_(flag) {
    if (owner_ && index_ >= 0 && index_ < GLContextOwner::kContexts) owner_->contexts_[size_t(index_)] = this;
}

GLContextBase::~GLContextBase() {
    // A context that was replaced in its slot leaves the newer one there.
    if (owner_ && owner_->Context(index_) == this) owner_->contexts_[size_t(index_)] = nullptr;
    owner_ = nullptr;
}

void* GLContextBase::GetProcAddress(const char*) { return nullptr; }

}  // namespace kestrel_stage3d
