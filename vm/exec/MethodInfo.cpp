#include "vm/exec/MethodInfo.h"

#include <new>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

MethodInfo* MethodInfo::create(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition,
                               uint8_t abcFlags, const NativeMethodInfo* native) {
    return ::new (gc->alloc(sizeof(MethodInfo), kAllocFlags))
        MethodInfo(gc, methodId, pool, infoPosition, abcFlags, native);
}

MethodInfo::MethodInfo(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition, uint8_t abcFlags,
                       const NativeMethodInfo* native)
    : signature(gc->emptyWeakRef()),
      flags(uint32_t(abcFlags) | (native ? NEEDS_CODECONTEXT | NEEDS_DXNS : ABC_METHOD)),
      m_pool(pool),
      m_infoPosition(infoPosition),
      m_nativeInfo(native),
      m_methodId(methodId) {}

bool MethodInfo::gcTrace(GC* gc, size_t) {
    gc->markItem(signature);
    gc->markItem(m_pool);
    return false;
}

String* MethodInfo::getMethodName() const {
    AvmCore* core = m_pool->core;
    if (core->config.methodNames) {
        if (String* name = m_pool->getMethodNameString(m_methodId)) {
            if (name->length() == 0) return core->constantString(AvmCore::kAnonymousString);
            return name;
        }
    }
    return String::concat(core, core->newConstantStringLatin1("MethodInfo-"), core->intToString(m_methodId));
}

// No debugger keeps code lengths here, so the estimate counts the parameters only.
int32_t MethodInfo::bytesUsed() const {
    const uint8_t* p = m_infoPosition;
    const uint32_t paramCount = p ? readU32(p) : 0;
    return int32_t(112 + 16 * int64_t(paramCount));
}

void MethodInfo::print(TextWriter& w) const {
    String* name = getMethodName();
    if (name) w.writeString(name);
    else w.write("?");
    w.write("()");
}

}  // namespace corvex
