// What a debugger knows of one method: the ABC record its source is filed under, the
// range of lines its code covers and the names of its local registers. The reader makes
// one per method body while a debugger is attached; the pool keeps them by method id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class DebugAbcRecord;
class String;

class MethodDebugInfo : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // Line fields start at 0 (unset); every name slot holds the core's "undefined".
    static MethodDebugInfo* create(AvmCore* core, int32_t localCount, int32_t codeLength, int32_t scopeDepth);
    ~MethodDebugInfo() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    DebugAbcRecord* file() const { return m_file; }
    void setFile(DebugAbcRecord* file);
    int32_t firstSourceLine() const { return m_firstLine; }
    int32_t lastSourceLine() const { return m_lastLine; }
    int32_t firstPosition() const { return m_firstPosition; }
    // Takes in one line of the method's code found at a position: the line range grows
    // to cover it, and the smallest position is kept. 0 in a field means unset.
    void widenLineRange(int32_t line, int32_t position);

    // The name of slot i; the core's "undefined" outside [0, localCount).
    String* localName(AvmCore* core, int32_t i) const;
    // Names slot i once: a slot that already has a name keeps it. Outside the slots
    // nothing happens.
    void setLocalName(AvmCore* core, int32_t i, String* name);

    const int32_t codeLength;
    const int32_t localCount;
    const int32_t scopeDepth;

private:
    MethodDebugInfo(int32_t localCount, int32_t codeLength, int32_t scopeDepth)
        : codeLength(codeLength), localCount(localCount), scopeDepth(scopeDepth) {}

    DebugAbcRecord* m_file = nullptr;
    int32_t m_firstLine = 0;
    int32_t m_lastLine = 0;
    int32_t m_firstPosition = 0;
    String* m_names[1];  // localCount counted strings
};

}  // namespace corvex
