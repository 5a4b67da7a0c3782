#include "vm/jit/codegen/LirVerboseWriter.h"

namespace corvex {

LirIns* LirVerboseWriter::add(LirIns* ins) {
    if (!ins) return ins;
    // A filter may answer with an instruction written before (a folded or common value):
    // it was printed then.
    for (Node* n = m_head; n; n = n->next)
        if (n->ins == ins) return ins;
    Node* node = m_arena->make<Node>();
    node->ins = ins;
    node->next = nullptr;
    if (m_tail) m_tail->next = node;
    else m_head = node;
    m_tail = node;
    return ins;
}

void LirVerboseWriter::flush() {
    char buf[LirPrinter::kInsBufSize];
    for (Node* n = m_head; n; n = n->next) m_log->printf("%s    %s\n", m_prefix, m_printer->formatIns(buf, n->ins));
    m_head = m_tail = nullptr;
}

LirIns* LirVerboseWriter::emit0(LirOpcode op) {
    if (op == LIR_label || op == LIR_start) flush();
    return add(out->emit0(op));
}

LirIns* LirVerboseWriter::emit1(LirOpcode op, LirIns* a) {
    LirIns* ins = out->emit1(op, a);
    switch (op) {
        case LIR_reti:
        case LIR_retq:
        case LIR_retd:
        case LIR_retf:
        case LIR_retf4: return addAndFlush(ins);
        default: return add(ins);
    }
}

}  // namespace corvex
