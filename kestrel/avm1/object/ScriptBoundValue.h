#pragma once
// The box through which a member bound to a classic text field holds its value and its full
// variable path: it stands in the member's slot in place of the plain value while a field
// shows that member. Every reader resolves it first. Reference-counted, exactly traced.
#include "gc/RCObject.h"
#include "kestrel/avm1/object/ScriptAtom.h"

namespace avm1 {

class ScriptBoundValue : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::RefCounted |
                                            corvex::GCAllocFlags::ExactlyTraced;

    // A box of `value` (resolved, never itself bound) under `path` (a name).
    static ScriptBoundValue* Make(corvex::GC* gc, const ScriptAtom& path, const ScriptAtom& value);
    ~ScriptBoundValue() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    const ScriptAtom& Path() const { return path_.Get(); }
    const ScriptAtom& Value() const { return value_.Get(); }
    // Stores a new inner value, skipped when it is the same word.
    void SetValue(const ScriptAtom& value);

private:
    ScriptBoundValue() = default;
    RCScriptAtom path_;
    RCScriptAtom value_;
};

}  // namespace avm1
