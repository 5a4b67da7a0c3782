// The part both code writers of the compiler begin with, the method's code writer and the
// invoker compiler: the pool whose code is written and its core, the two arenas the writer
// takes its LIR and its side records from (emptied when the writer goes), and where the
// positions of the method's source lines go.
#pragma once

#include "vm/jit/Arena.h"

namespace corvex {

class AvmCore;
class JitListener;
class PoolObject;

class CodeWriterBase {
public:
    // lineInfoSink: who hears of the code's source lines; without one the writer records none.
    explicit CodeWriterBase(PoolObject* pool, JitListener* lineInfoSink = nullptr);
    CodeWriterBase(const CodeWriterBase&) = delete;
    CodeWriterBase& operator=(const CodeWriterBase&) = delete;

    // The LIR, its printer and everything the LIR refers to: for the whole compilation.
    Arena* codeArena() { return &m_codeArena; }
    // The writer chain's stages and their tables.
    Arena* pipelineArena() { return &m_pipelineArena; }

protected:
    PoolObject* const m_pool;
    AvmCore* const m_core;
    Arena m_codeArena;
    Arena m_pipelineArena;
    JitListener* const m_lineInfoSink;
    // Conditional values are built with conditional moves rather than branches.
    const bool m_useCmov = true;
};

}  // namespace corvex
