/*
 * Offers an atomic compare-and-exchange on domain memory and a sequentially consistent fence. The
 * script entry point finds the calling code's domain, then joins the native one, which checks the
 * address before touching memory.
 */
#include "vm/builtins/ConcurrentMemory.h"

#include <atomic>

#include "vm/core/AvmCore.h"
#include "vm/core/CodeContext.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

int32_t ConcurrentMemory::casi32(Toplevel* t, DomainEnv* env, int32_t address, int32_t expected, int32_t newValue) {
    env->checkGlobalMemory();
    uint32_t size = env->globalMemorySize;
    uint32_t offset = uint32_t(address);
    // size < 4 is tested before size - 4 is formed, as the unsigned difference would wrap. With
    // size 16, address 12 passes, 13 fails the alignment and 16 the range.
    if (address < 0 || offset % 4 != 0 || size < 4 || offset > size - 4) t->throwRangeError(ErrorId::kRangeInvalid);
    auto* word = reinterpret_cast<int32_t*>(env->globalMemoryBase + offset);
    __atomic_compare_exchange_n(word, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    // A failed exchange stores the word it found in expected; after a success expected already
    // equals it.
    return expected;
}

void ConcurrentMemory::mfence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

int32_t ConcurrentMemory::casi32(MethodEnv* env, ScriptObject*, int32_t address, int32_t expected, int32_t newValue) {
    CodeContext* context = env->core()->codeContext();
    DomainEnv* domainEnv = context ? context->domainEnv() : nullptr;
    if (!domainEnv) env->toplevel()->throwRangeError(ErrorId::kRangeInvalid);
    return casi32(env->toplevel(), domainEnv, address, expected, newValue);
}

void ConcurrentMemory::mfence(MethodEnv*, ScriptObject*) { mfence(); }

}  // namespace corvex
