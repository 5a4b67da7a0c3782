#pragma once
// The base of a GL drawing context: it registers itself in its owner's table of up to four
// contexts and finds GL entry points (none in the base; DlsymGLContext looks them up).
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel_stage3d {

class GLContextBase;

// What holds a view's GL drawing contexts, one per index.
class GLContextOwner {
public:
    static constexpr int32_t kContexts = 4;
    GLContextBase* Context(int32_t index) const {
        return index >= 0 && index < kContexts ? contexts_[size_t(index)] : nullptr;
    }

private:
    friend class GLContextBase;
    std::array<GLContextBase*, kContexts> contexts_{};
};

class GLContextBase {
public:
    static constexpr int32_t kDefaultSize = 16;

    // Takes the owner's slot at index (replacing the context there); an index outside the
    // table registers nothing.
    GLContextBase(GLContextOwner* owner, int32_t index, bool flag);
    virtual ~GLContextBase();
    GLContextBase(const GLContextBase&) = delete;
    GLContextBase& operator=(const GLContextBase&) = delete;

    // The address of a GL function; null when not found.
    virtual void* GetProcAddress(const char* name);

    GLContextOwner* Owner() const { return owner_; }
    int32_t Index() const { return index_; }
    bool Flag() const { return flag_; }
    int32_t width = kDefaultSize;
    int32_t height = kDefaultSize;

private:
    GLContextOwner* owner_;
    int32_t index_;
    bool flag_;
};

}  // namespace kestrel_stage3d
