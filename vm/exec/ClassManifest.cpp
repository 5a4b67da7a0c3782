#include "vm/exec/ClassManifest.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "gc/RCObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CountedRef.h"

namespace corvex {

namespace {

[[noreturn]] void fatal(const char* what, int32_t id, int32_t count) {
    std::fprintf(stderr, "Fatal: class manifest: %s (class %d of %d)\n", what, id, count);
    std::abort();
}

}  // namespace

ClassManifest* ClassManifest::create(GC* gc, int32_t count, ScriptEnv* env) {
    if (count < 0) fatal("negative class count", 0, count);
    size_t bytes = sizeof(ClassManifest) + size_t(count > 0 ? count - 1 : 0) * sizeof(ClassClosure*);
    return ::new (gc->alloc(bytes, kAllocFlags)) ClassManifest(count, env);
}

ClassManifest::ClassManifest(int32_t count, ScriptEnv* env) : m_count(count), m_env(env) {}

ClassManifest::~ClassManifest() {
    for (int32_t i = 0; i < m_count; i++) {
        releaseCounted(m_classes[i]);
        m_classes[i] = nullptr;
    }
    m_env = nullptr;
}

bool ClassManifest::gcTrace(GC* gc, size_t) {
    gc->markItem(m_env);
    for (int32_t i = 0; i < m_count; i++) gc->markItem(m_classes[i]);
    return false;
}

void ClassManifest::checkId(int32_t id) const {
    if (id < 0 || id >= m_count) fatal("class id out of range", id, m_count);
}

// Making a class runs its defining script, which needs script environments and the
// property lookup through the toplevel. Until a class object has been registered
// here, an empty slot is a broken invariant.
ClassClosure* ClassManifest::lazyInitClass(int32_t id) {
    checkId(id);
    if (ClassClosure* c = m_classes[id]) return c;
    fatal("no class object for this class", id, m_count);
}

ClassClosure* ClassManifest::setClass(int32_t id, ClassClosure* c) {
    checkId(id);
    if (ClassClosure* present = m_classes[id]) return present;
    GC::writeBarrierRC(&m_classes[id], c);
    return c;
}

}  // namespace corvex
