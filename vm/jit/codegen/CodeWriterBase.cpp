/*
 * Takes the core from the pool, which therefore must not be null.
 */
#include "vm/jit/codegen/CodeWriterBase.h"

#include "vm/exec/PoolObject.h"

namespace corvex {

CodeWriterBase::CodeWriterBase(PoolObject* pool, JitListener* lineInfoSink)
    : m_pool(pool), m_core(pool->core), m_lineInfoSink(lineInfoSink) {}

}  // namespace corvex
