// What the debugger keeps of one loaded ABC block: the source files its methods come
// from, and per file the methods, the lines that carry code and the breakpoints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/LineBitSet.h"
#include "vm/core/ListImpl.h"

namespace corvex {

class AtomTableObject;
class AvmCore;
class MethodInfo;
class String;

class DebugSourceRecord : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static DebugSourceRecord* create(GC* gc, String* name);
    ~DebugSourceRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    virtual String* name() const { return m_name; }
    virtual int32_t methodCount() const { return int32_t(m_methods.length()); }
    virtual MethodInfo* methodAt(int32_t index) const;
    // Only a line that carries code takes a breakpoint.
    virtual bool setBreakpoint(int32_t line);
    // True when the line had one.
    virtual bool clearBreakpoint(int32_t line);
    virtual bool hasBreakpoint(int32_t line) const { return m_breakpoints.get(line); }

    // Filled while the block is scanned: each method once, each line with code.
    void addMethod(MethodInfo* method);
    void addLineWithCode(int32_t line) { m_linesWithCode.set(line); }
    bool hasCode(int32_t line) const { return m_linesWithCode.get(line); }

private:
    DebugSourceRecord(GC* gc, String* name);

    String* m_name;
    GCList<MethodInfo*> m_methods;
    LineBitSet m_linesWithCode;
    LineBitSet m_breakpoints;
};

class DebugAbcRecord : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // name may be null (blocks loaded without one).
    static DebugAbcRecord* create(AvmCore* core, String* name, int32_t size);
    ~DebugAbcRecord() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    virtual int32_t fileCount() const { return int32_t(m_files.length()); }
    virtual DebugSourceRecord* fileAt(int32_t index) const;
    virtual int32_t size() const { return m_size; }

    String* name() const { return m_name; }
    // The record of the file, or null when no method of the block comes from it.
    DebugSourceRecord* findFile(String* file) const;
    // The record of the file, made and filed when it is new.
    DebugSourceRecord* fileRecord(String* file);

private:
    DebugAbcRecord(AvmCore* core, String* name, int32_t size);

    AvmCore* m_core;
    String* m_name;
    AtomTableObject* m_fileIndex = nullptr;  // interned file name -> index in m_files
    GCList<DebugSourceRecord*> m_files;
    int32_t m_size;
};

}  // namespace corvex
