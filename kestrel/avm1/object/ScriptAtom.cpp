#include "kestrel/avm1/object/ScriptAtom.h"

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/avm1/object/ScriptHeap.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"

namespace avm1 {

namespace {

// Boxed doubles: pointer-free blocks of 8 bytes.
constexpr int kNumberPartition = 1;

corvex::RCObject* CountedOf(const ScriptAtom& v) {
    return static_cast<corvex::RCObject*>(
        reinterpret_cast<corvex::GCFinalizedObject*>(uintptr_t(v.Word() & ~ScriptAtom::kTagMask)));
}

}  // namespace

void ScriptAtom::SetInt(int32_t v) {
    // The value survives a 29-bit sign extension.
    if (int32_t(uint32_t(v) << 3) >> 3 == v)
        word_ = uint64_t(int64_t(v) * 8);
    else
        SetNumber(double(v));
}

void ScriptAtom::SetUInt(uint32_t v) {
    if (v < 0x10000000u)
        word_ = uint64_t(v) << 3;
    else
        SetNumber(double(v));
}

void ScriptAtom::SetNumber(double d) {
    // 1. Truncated toward zero to an int32 (0x80000000 for what has none), sign-extended from
    // 29 bits, and back.
    const int32_t t = d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN;
    const int32_t i = int32_t(uint32_t(t) << 3) >> 3;
    // 2. The same number (so -0 is 0): an integer.
    if (double(i) == d) {
        word_ = uint64_t(int64_t(i) * 8);
        return;
    }
    // 3. Otherwise a new boxed double.
    void* box = heap::Current()->alloc(sizeof(double), 0, kNumberPartition);
    std::memcpy(box, &d, sizeof d);
    word_ = uint64_t(reinterpret_cast<uintptr_t>(box)) | kTagNumber;
}

ScriptAtom ScriptAtom::Utf8(const char* text, int32_t version) {
    // Before version 6 an absent text is no string at all.
    if (!text && version < 6) return ScriptAtom();
    return String(StringRep16::FromCString(heap::Current(), text, version));
}

void ScriptAtom::SetObject(ScriptObject* o) {
    if (!o || o->Destroying()) {
        word_ = kUndefinedWord;
        return;
    }
    // The object must be visible to the running code.
    if (Interpreter* player = o->Player(); player && !player->MayReach(o, 0)) {
        word_ = kUndefinedWord;
        return;
    }
    // A clip's script object is handed out as its clip value.
    if (o->GetSObject()) {
        SetClipHandle(o->GetHandle());
        return;
    }
    word_ = uint64_t(reinterpret_cast<uintptr_t>(o)) | kTagObject;
}

ScriptObject* ScriptAtom::AsObject() const {
    const ScriptAtom r = Resolved();
    switch (r.word_ & kTagMask) {
        case kTagObject:
            return static_cast<ScriptObject*>(reinterpret_cast<corvex::RCObject*>(r.Pointer()));
        case kTagClip:
            return static_cast<ScriptObjectHandle*>(r.Pointer())->Live();
        default:
            return nullptr;
    }
}

ScriptAtom ScriptAtom::ResolveBound() const { return AsBound()->Value(); }

void IncrementRef(const ScriptAtom& value) {
    if (value.IsCounted() && (value.Word() & ~ScriptAtom::kTagMask)) CountedOf(value)->incrementRef();
}

void DecrementRef(const ScriptAtom& value) {
    if (!value.IsCounted() || !(value.Word() & ~ScriptAtom::kTagMask)) return;
    corvex::RCObject* o = CountedOf(value);
    // An object that the running sweep frees may be finalized already: its count is no
    // longer anybody's.
    corvex::GC* gc = corvex::GC::getGC(o);
    if (gc->isSweeping() && !corvex::GC::isMarked(o)) return;
    o->decrementRef();
}

void ScriptAtomWriteBarrier(corvex::GC* gc, const void* container, ScriptAtom* slot, const ScriptAtom& value) {
    // 1. The old object's count drops; 2. the new one's rises.
    const ScriptAtom old = *slot;
    if (old.Word() != value.Word()) {
        DecrementRef(old);
        IncrementRef(value);
    }
    // 3. A container already marked is queued again for every value that carries a pointer
    // (clip handles included: they are heap objects too).
    if (value.HasPointer() && gc->isMarking()) gc->barrierOnContainer(container);
    // 4. The store.
    *slot = value;
}

void RCScriptAtom::SetCounted(const void* container, const ScriptAtom& value) {
    ScriptAtomWriteBarrier(corvex::GC::getGC(container), container, &atom_, value);
}

void RCScriptAtom::ClearField() {
    DecrementRef(atom_);
    atom_ = ScriptAtom::FromWord(0);
}

void RCScriptAtom::BindToPath(const void* container, const ScriptAtom& path) {
    if (path.IsName()) {
        ScriptBoundValue* box = ScriptBoundValue::Make(corvex::GC::getGC(container), path, atom_.Resolved());
        ScriptAtom bound;
        bound.SetBound(box);
        Set(container, bound);
    } else if (atom_.IsBound()) {
        Set(container, atom_.Resolved());
    }
}

}  // namespace avm1
