#include "vm/core/DebugAbcRecord.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"

namespace corvex {

namespace {

constexpr uint32_t kInitialListCapacity = 128;
constexpr int32_t kFileIndexCapacity = 2;

}  // namespace

// ---- source files

DebugSourceRecord::DebugSourceRecord(GC* gc, String* name) : m_name(nullptr), m_methods(gc, kInitialListCapacity) {
    GC::writeBarrierRC(&m_name, name);
}

DebugSourceRecord* DebugSourceRecord::create(GC* gc, String* name) {
    return new (gc, kAllocFlags) DebugSourceRecord(gc, name);
}

DebugSourceRecord::~DebugSourceRecord() {
    releaseCounted(m_name);
    m_name = nullptr;
    m_methods.destroy();
}

bool DebugSourceRecord::gcTrace(GC* gc, size_t) {
    gc->markItem(m_name);
    m_methods.gcTrace(gc);
    return false;
}

MethodInfo* DebugSourceRecord::methodAt(int32_t index) const {
    if (index < 0 || uint32_t(index) >= m_methods.length()) return nullptr;
    return m_methods.get(uint32_t(index));
}

void DebugSourceRecord::addMethod(MethodInfo* method) {
    if (m_methods.indexOf(method) < 0) m_methods.add(method);
}

bool DebugSourceRecord::setBreakpoint(int32_t line) {
    if (!m_linesWithCode.get(line)) return false;
    m_breakpoints.set(line);
    return true;
}

bool DebugSourceRecord::clearBreakpoint(int32_t line) {
    if (!m_breakpoints.get(line)) return false;
    m_breakpoints.clear(line);
    return true;
}

// ---- blocks

DebugAbcRecord::DebugAbcRecord(AvmCore* core, String* name, int32_t size)
    : m_core(core), m_name(nullptr), m_files(core->getGC(), kInitialListCapacity), m_size(size) {
    GC::writeBarrierRC(&m_name, name);
}

DebugAbcRecord* DebugAbcRecord::create(AvmCore* core, String* name, int32_t size) {
    GC* gc = core->getGC();
    DebugAbcRecord* r = new (gc, kAllocFlags) DebugAbcRecord(core, name, size);
    GC::writeBarrier(gc, r, &r->m_fileIndex, AtomTableObject::create(gc, kFileIndexCapacity));
    return r;
}

DebugAbcRecord::~DebugAbcRecord() {
    releaseCounted(m_name);
    m_name = nullptr;
    m_fileIndex = nullptr;
    m_files.destroy();
}

bool DebugAbcRecord::gcTrace(GC* gc, size_t) {
    gc->markItem(m_name);
    gc->markItem(m_fileIndex);
    m_files.gcTrace(gc);
    return false;
}

DebugSourceRecord* DebugAbcRecord::fileAt(int32_t index) const {
    if (index < 0 || uint32_t(index) >= m_files.length()) return nullptr;
    return m_files.get(uint32_t(index));
}

// File names are filed interned, so one name is one key whatever string carries it.
DebugSourceRecord* DebugAbcRecord::findFile(String* file) const {
    if (!file) return nullptr;
    const Atom key = m_core->internString(file)->toAtom();
    if (!m_fileIndex->contains(key)) return nullptr;
    const Atom index = m_fileIndex->get(key);
    return atomIsIntptr(index) ? fileAt(int32_t(atomGetIntptr(index))) : nullptr;
}

DebugSourceRecord* DebugAbcRecord::fileRecord(String* file) {
    if (DebugSourceRecord* known = findFile(file)) return known;
    String* name = m_core->internString(file);
    DebugSourceRecord* record = DebugSourceRecord::create(m_core->getGC(), name);
    const uint32_t index = m_files.length();
    m_files.add(record);
    m_fileIndex->add(name->toAtom(), m_core->uintToAtom(index));
    return record;
}

}  // namespace corvex
