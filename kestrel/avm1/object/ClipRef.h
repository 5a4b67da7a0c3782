#pragma once
// A weak reference to a timeline through its counted handle: it reads null once the timeline
// is gone, so script objects, functions and running blocks never reach a destroyed clip.
#include <utility>

#include "kestrel/swf/CountedHandle.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

class ClipRef {
public:
    ClipRef() = default;
    explicit ClipRef(ScriptThread* t) : h_(t ? t->GetHandle() : nullptr)
    {
        if (h_)
            h_->Retain();
    }
    ClipRef(const ClipRef& o) : h_(o.h_)
    {
        if (h_)
            h_->Retain();
    }
    ClipRef& operator=(ClipRef o) noexcept
    {
        std::swap(h_, o.h_);
        return *this;
    }
    ~ClipRef()
    {
        if (h_)
            h_->Release();
    }
    // Whether a handle is held (of a timeline that may be gone).
    bool Held() const { return h_ != nullptr; }
    // Whether the reference is what ClipRef(t) would make: t's own handle (a live timeline's
    // handle names it until the timeline closes), or none for null.
    bool Refers(const ScriptThread* t) const { return t ? h_ && h_->target == t : !h_; }
    ScriptThread* get() const { return h_ && h_->target && !h_->target->closed ? h_->target : nullptr; }

private:
    CountedHandle<ScriptThread>* h_ = nullptr;
};

} // namespace avm1
