// A debugger's view of one live frame of the call stack: where it is in the source, its
// receiver, arguments and locals, with write access to the last two. Valid only while
// the frame it shows is running.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class CallStackEntry;
class DebugSourceRecord;
class Debugger;
class MethodInfo;
class String;

class DebugFrameView : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers;
    static DebugFrameView* create(Debugger* debugger, CallStackEntry* entry, int32_t frameIndex);

    // The file record and line of the frame; false when either is unknown.
    virtual bool sourceLocation(DebugSourceRecord** file, int32_t* line);
    // Arguments and locals are new arrays of boxed values (null when there are none).
    virtual bool arguments(Atom** values, int32_t* count);
    // The locals after the parameters; for a method with an arguments object or rest
    // array the first is that array.
    virtual bool locals(Atom** values, int32_t* count);
    virtual bool setArgument(int32_t index, Atom value);
    // The arguments object or rest array itself cannot be replaced.
    virtual bool setLocal(int32_t index, Atom value);
    virtual bool thisObject(Atom* value);
    virtual bool methodName(String** name);
    virtual bool registerName(int32_t index, String** name);
    // The frame's scope chain as a new array, innermost first: the scopes the frame pushed,
    // then those its method closes over. Entries of the frame not in use read null or
    // undefined.
    virtual bool scopeChain(Atom** values, int32_t* count);

    int32_t frameIndex() const { return m_frameIndex; }

private:
    DebugFrameView(CallStackEntry* entry, int32_t frameIndex) : m_entry(entry), m_frameIndex(frameIndex) {}
    // The method of a script frame, with its signature; null for a pseudo frame.
    MethodInfo* method() const;
    int32_t paramCount() const;
    int32_t localsAfterParams() const;
    // Boxes count locals from first into a new array.
    Atom* boxed(int32_t first, int32_t count) const;

    CallStackEntry* m_entry;
    Debugger* m_debugger = nullptr;
    int32_t m_frameIndex;
};

}  // namespace corvex
