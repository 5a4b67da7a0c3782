/*
 * Fills, traces and releases the box, resolving each value before storing it so that no box ever
 * wraps another.
 */
#include "kestrel/avm1/object/ScriptBoundValue.h"

#include "kestrel/avm1/object/ScriptHeap.h"

namespace avm1 {

ScriptBoundValue* ScriptBoundValue::Make(corvex::GC* gc, const ScriptAtom& path, const ScriptAtom& value) {
    auto* box = new (gc, kAllocFlags) ScriptBoundValue;
    // One Resolved() is enough: a box passed as `value` was itself filled with a resolved value.
    box->value_.Set(box, value.Resolved());
    if (!box->path_.Get().SameWord(path)) box->path_.Set(box, path);
    return box;
}

ScriptBoundValue::~ScriptBoundValue() {
    value_.ClearField();
    path_.ClearField();
}

bool ScriptBoundValue::gcTrace(corvex::GC* gc, size_t) {
    heap::MarkWord(gc, path_.Get().Word());
    heap::MarkWord(gc, value_.Get().Word());
    return false;
}

void ScriptBoundValue::SetValue(const ScriptAtom& value) {
    const ScriptAtom inner = value.Resolved();
    if (!inner.SameWord(value_.Get())) value_.Set(this, inner);
}

}  // namespace avm1
