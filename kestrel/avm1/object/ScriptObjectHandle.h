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

// The weak handle of an object: a record on the heap holding the collector's weak reference
// to the object and, for a clip's object, the clip's target path (dot notation). Ordinary
// memory keeps it through a WeakHandleRef. The same rules as ScriptObjectHandle otherwise.
class ScriptWeakHandle : public corvex::GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::Finalized |
                                            corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::ExactlyTraced;

    ScriptObject* Resolve(bool skipCheck = false) const;
    ScriptObject* Live() const;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    std::string path;
    bool byPath = false;

private:
    friend class ScriptObject;
    friend class ScriptObjectAux;
    // Made for `object` (its weak reference taken now); Clear lets go of it for good.
    void Attach(ScriptObject* object);
    void Clear();
    corvex::GCWeakReference* ref_ = nullptr;
};

// What ordinary memory keeps of a weak handle (a load's target, a sound's object, the
// debugger's ids): copies share one pin of the record, so a copy made on any thread touches
// no heap or interpreter. It may outlive the object, its heap and its interpreter, and then resolves to
// nothing without reading the record.
class WeakHandleRef {
public:
    WeakHandleRef() = default;
    // Pins the record through `owner`, the interpreter of its heap.
    WeakHandleRef(ScriptWeakHandle* handle, Interpreter* owner);

    ScriptObject* Resolve(bool skipCheck = false) const;
    ScriptObject* Live() const;
    // The record while its interpreter lives, else null.
    ScriptWeakHandle* get() const;
    ScriptWeakHandle* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const WeakHandleRef& o) const { return Record() == o.Record(); }
    bool operator==(const ScriptWeakHandle* h) const { return Record() == h; }

private:
    struct Pin;
    ScriptWeakHandle* Record() const;
    std::shared_ptr<Pin> pin_;
};

} // namespace avm1
