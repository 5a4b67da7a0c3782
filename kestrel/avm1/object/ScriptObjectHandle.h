#pragma once
// The weak handle of a script object: what clip values (tag 3) point to, and what loads,
// loader events and player services that wait on a clip or object keep, since the object may
// be replaced or unloaded meanwhile. It lives on the heap as long as something refers to it;
// the object clears it when it goes. For a clip it keeps the clip's target path, so that a
// holder that allows it re-finds a clip made anew at that path.
#include <memory>
#include <string>

#include "gc/GC.h"

namespace avm1 {

class Interpreter;
class ScriptObject;

class ScriptObjectHandle : public corvex::GCFinalizedObject {
public:
    // Pointer-free: the object is not kept alive through its handle.
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::Finalized;

    // The object, or null when it is gone or the running code may not reach it. A dead clip
    // is looked up by its path when `byPath` is set. `skipCheck` skips the security check.
    ScriptObject* Resolve(bool skipCheck = false) const;
    // The object while it lives (a clip object while its clip does), without checks.
    ScriptObject* Live() const;

    std::string path;
    bool byPath = false;

private:
    friend class ScriptObject;
    friend class ScriptObjectAux;
    ScriptObject* target_ = nullptr; // cleared by the object when it goes
};

// The weak handle that ordinary memory keeps (a load's target, a sound's object, the
// debugger's ids): it may outlive the object, its heap and its interpreter, and then
// resolves to nothing. The same rules as ScriptObjectHandle otherwise.
class ScriptWeakHandle {
public:
    ScriptObject* Resolve(bool skipCheck = false) const;
    ScriptObject* Live() const;

    std::string path;
    bool byPath = false;

private:
    friend class ScriptObject;
    friend class ScriptObjectAux;
    ScriptObject* target_ = nullptr; // cleared by the object when it goes
    Interpreter* owner_ = nullptr;
    std::weak_ptr<void> life_;
};

} // namespace avm1
