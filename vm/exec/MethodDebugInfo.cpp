/*
 * Keeps each method's debug record in one collected block whose name array runs on past the
 * object's declared end, with localCount as the bound for every access to it.
 */
#include "vm/exec/MethodDebugInfo.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"

namespace corvex {

MethodDebugInfo* MethodDebugInfo::create(AvmCore* core, int32_t localCount, int32_t codeLength, int32_t scopeDepth) {
    if (localCount < 0) localCount = 0;
    GC* gc = core->getGC();
    // The class already declares one name slot, so 5 locals need 4 more pointers, and 0 or 1 need
    // none.
    const size_t extra = size_t(localCount > 0 ? localCount - 1 : 0) * sizeof(String*);
    MethodDebugInfo* info = ::new (gc->allocExtra(sizeof(MethodDebugInfo), extra, kAllocFlags))
        MethodDebugInfo(localCount, codeLength, scopeDepth);
    String* undefined = core->constantString(AvmCore::kUndefinedString);
    for (int32_t i = 0; i < localCount; i++) GC::writeBarrierRC(&info->m_names[i], undefined);
    return info;
}

// The names are counted references and give up their counts here; the file record is not counted
// and is merely cleared.
MethodDebugInfo::~MethodDebugInfo() {
    for (int32_t i = 0; i < localCount; i++) {
        releaseCounted(m_names[i]);
        m_names[i] = nullptr;
    }
    m_file = nullptr;
}

bool MethodDebugInfo::gcTrace(GC* gc, size_t) {
    gc->markItem(m_file);
    for (int32_t i = 0; i < localCount; i++) gc->markItem(m_names[i]);
    return false;
}

void MethodDebugInfo::setFile(DebugAbcRecord* file) { GC::writeBarrier(GC::getGC(this), this, &m_file, file); }

void MethodDebugInfo::widenLineRange(int32_t line, int32_t position) {
    if (m_firstLine == 0 || line < m_firstLine) m_firstLine = line;
    if (m_firstPosition == 0 || position < m_firstPosition) m_firstPosition = position;
    if (m_lastLine == 0 || line > m_lastLine) m_lastLine = line;
}

String* MethodDebugInfo::localName(AvmCore* core, int32_t i) const {
    if (i < 0 || i >= localCount) return core->constantString(AvmCore::kUndefinedString);
    return m_names[i];
}

void MethodDebugInfo::setLocalName(AvmCore* core, int32_t i, String* name) {
    if (i < 0 || i >= localCount || !name) return;
    // The placeholder is the one constant string, so identity tells an unnamed slot.
    if (m_names[i] != core->constantString(AvmCore::kUndefinedString)) return;
    // The interned string is stored, not the one passed in.
    GC::writeBarrierRC(&m_names[i], core->internString(name));
}

}  // namespace corvex
