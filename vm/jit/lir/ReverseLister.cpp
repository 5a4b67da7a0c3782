/*
 * Formats each instruction as it is read and pushes an arena copy of the text onto the front of a
 * list, so finish, called after the last read, prints in program order.
 */
#include "vm/jit/lir/ReverseLister.h"

#include <cstring>

namespace corvex {

LirIns* ReverseLister::read() {
    // Once the start is reached, further reads return it again without adding a line.
    if (m_last && m_last->isop(LIR_start)) return m_last;
    LirIns* ins = in->read();
    char buf[LirPrinter::kInsBufSize];
    m_printer->formatIns(buf, ins);
    size_t n = std::strlen(buf) + 1;
    char* copy = static_cast<char*>(m_arena->allocate(n));
    std::memcpy(copy, buf, n);
    m_head = m_arena->make<Line>(Line{copy, m_head});
    if (!m_tail) m_tail = m_head;
    m_last = ins;
    return ins;
}

void ReverseLister::finish() {
    m_log->printf("\n");
    m_log->printf("=== BEGIN %s ===\n", m_title);
    int i = 0;
    for (Line* l = m_head; l; l = l->next) m_log->printf("  %02d: %s\n", i++, l->text);
    m_log->printf("=== END %s ===\n", m_title);
    m_log->printf("\n");
}

}  // namespace corvex
