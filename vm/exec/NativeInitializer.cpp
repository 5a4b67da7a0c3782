#include "vm/exec/NativeInitializer.h"

#include <cstdio>
#include <cstdlib>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"

namespace corvex {

NativeInitializer::NativeInitializer(AvmCore* core, const char* const* versionedURIs, const uint8_t* abcData,
                                     size_t abcLength, uint32_t methodCount, uint32_t classCount)
    : m_core(core),
      m_versionedURIs(versionedURIs),
      m_abcData(abcData),
      m_abcLength(abcLength),
      m_methodCount(methodCount),
      m_classCount(classCount) {
    if (methodCount >= kTableLimit || classCount >= kTableLimit) GCHeap::abortObjectTooLarge();
    // Outside the collected heap: the initializer may live where no collector looks.
    m_methods = static_cast<const NativeMethodInfo**>(FixedMalloc::allocInPartition(
        sizeof(void*) * (methodCount ? methodCount : 1), FixedMalloc::kZero, FixedMalloc::kData));
    m_classes = static_cast<const NativeClassInfo**>(FixedMalloc::allocInPartition(
        sizeof(void*) * (classCount ? classCount : 1), FixedMalloc::kZero, FixedMalloc::kData));
    if (versionedURIs) core->addVersionedURIs(versionedURIs);
}

NativeInitializer::~NativeInitializer() {
    FixedMalloc::freeInPartition(m_methods, FixedMalloc::kData);
    FixedMalloc::freeInPartition(m_classes, FixedMalloc::kData);
}

namespace {
// An id outside the table is a fault in the program's own generated tables: ignoring it
// would leave a native without its entry.
[[noreturn]] void badNativeId(const char* what, int32_t id) {
    std::fprintf(stderr, "internal error: native %s id %d lies outside its table\n", what, int(id));
    std::abort();
}
}  // namespace

void NativeInitializer::fillMethods(const NativeMethodInfo* entries) {
    for (; entries->methodId != -1; entries++) {
        if (uint32_t(entries->methodId) >= m_methodCount) badNativeId("method", entries->methodId);
        m_methods[entries->methodId] = entries;
    }
}

void NativeInitializer::fillClasses(const NativeClassInfo* entries) {
    for (; entries->classId != -1; entries++) {
        if (uint32_t(entries->classId) >= m_classCount) badNativeId("class", entries->classId);
        m_classes[entries->classId] = entries;
    }
}

PoolObject* NativeInitializer::parseBuiltinAbc(Domain* domain) {
    CodeBuffer* code = CodeBuffer::wrapStatic(m_core->getGC(), m_abcData, m_abcLength);
    // Through the core's entry, so an attached debugger knows this block like any other.
    return m_core->parseActionBlock(code, nullptr, domain, this, 76);
}

}  // namespace corvex
