// The call stack that the profiler and the debugger read: one entry per script
// frame or named pseudo frame, linked innermost first from the core. Entries live
// in the frames that push them, never on the heap.
#pragma once

#include <cstdint>

#include "gc/EnterFrame.h"
#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class MethodInfo;
class String;

// Receives the values a frame keeps alive (the profiler's and the debugger's view).
class FrameObjectVisitor {
public:
    virtual ~FrameObjectVisitor() = default;
    virtual void object(Atom value) = 0;
};

class CallStackEntry {
public:
    // A pseudo frame named name, linked as the new head of core's call stack after
    // the profiler took a pending sample; a null name makes an unlinked entry.
    CallStackEntry(AvmCore* core, String* name);
    // Leaves the call stack if still linked.
    ~CallStackEntry() { exit(); }
    CallStackEntry(const CallStackEntry&) = delete;
    CallStackEntry& operator=(const CallStackEntry&) = delete;

    // A script frame of method running in env, linked as the new head of the call
    // stack of the method's core after the profiler took a pending sample. values and
    // kinds are the frame's locals and their kind codes (null: all atoms); offsetCell
    // holds the frame's current bytecode offset. Source file and line start cleared.
    // The entry must not be linked already.
    void initMethodFrame(MethodEnv* env, MethodInfo* method, void* values, const uint8_t* kinds,
                         intptr_t* offsetCell);
    // Every field cleared but the method; the entry is not linked.
    void initUnlinked(MethodInfo* m);
    // Unlinks a linked entry (a pending sample first); nothing for an unlinked one.
    void exit() { exitIfLinked(); }
    // The same, answering whether anything was unlinked.
    bool exitIfLinked();
    bool isLinked() const { return core != nullptr; }
    // A script frame's locals, last to first, as atoms; then the objects of its scope
    // chain. Pseudo and native frames have none.
    void enumerateFrameObjects(FrameObjectVisitor& visitor) const;

    uintptr_t functionId = 0;  // non-zero: a native frame without a method
    AvmCore* core = nullptr;   // the core whose call stack holds the entry; null while unlinked
    MethodEnv* env = nullptr;
    MethodInfo* method = nullptr;
    CallStackEntry* next = nullptr;  // the caller's entry
    String* name = nullptr;          // a pseudo frame's name
    intptr_t* offsetCell = nullptr;  // the frame's current bytecode offset
    String* file = nullptr;
    void* frameValues = nullptr;
    const uint8_t* localKinds = nullptr;
    int32_t line = 0;
    int32_t depth = 0;  // entries linked up to and including this one

private:
    void link(AvmCore* c);
};

// Puts back the call-stack head it found when an out-of-memory abort unwinds past
// it, so that no entry of a skipped frame stays linked.
class CallStackGuard : public AbortUnwindObject {
public:
    explicit CallStackGuard(AvmCore* core);
    void unwind() override;

private:
    AvmCore* core_;
    CallStackEntry* savedHead_;
};

}  // namespace corvex
