// A reader stage that remembers the text of every instruction passing through it and, at the
// end, lists them in program order (the input delivers them last first).
#pragma once

#include "vm/jit/JitLog.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {

class ReverseLister : public LirFilter {
public:
    ReverseLister(LirFilter* in, Arena* arena, LirPrinter* printer, const char* title, JitLog* log)
        : LirFilter(in), m_arena(arena), m_printer(printer), m_title(title), m_log(log) {}

    LirIns* read() override;
    void finish();

private:
    struct Line {
        const char* text;
        Line* next;
    };
    Arena* m_arena;
    LirPrinter* m_printer;
    const char* m_title;
    JitLog* m_log;
    Line* m_head = nullptr;
    Line* m_tail = nullptr;
    LirIns* m_last = nullptr;
};

}  // namespace corvex
