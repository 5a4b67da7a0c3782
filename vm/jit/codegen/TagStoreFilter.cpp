/*
 * Keeps a table of the last constant byte stored at each displacement from the tags' base:
 * emitStore compares and updates it, while labels and calls that take the tags wipe it.
 */
#include "vm/jit/codegen/TagStoreFilter.h"

namespace corvex {

TagStoreFilter::TagStoreFilter(LirWriter* out, Arena* arena, LirIns* tags, int32_t n, AccessSet tagSet)
    : LirForwardingWriter(out), m_tags(tags), m_n(n < 0 ? 0 : n), m_set(tagSet) {
    m_known = static_cast<int16_t*>(arena->allocate(sizeof(int16_t) * size_t(m_n ? m_n : 1)));
    forgetAll();
}

void TagStoreFilter::forgetAll() {
    for (int32_t i = 0; i < m_n; i++) m_known[i] = kUnknown;
}

LirIns* TagStoreFilter::emit0(LirOpcode op) {
    // Other edges may come in here with other tags.
    if (op == LIR_label) forgetAll();
    return out->emit0(op);
}

LirIns* TagStoreFilter::emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    if (base == m_tags && disp >= 0 && disp < m_n) {
        if (op == LIR_sti2c && set == m_set && value->isop(LIR_immi)) {
            // The mask leaves 0 to 255, so no kind can equal kUnknown, which is -1.
            const int16_t kind = int16_t(value->immI() & 0xFF);
            // A dropped store gives null instead of an instruction. Storing 3 twice at
            // displacement 5, with no wipe between, writes one store.
            if (m_known[disp] == kind) return nullptr;
            m_known[disp] = kind;
        } else {
            m_known[disp] = kUnknown;
        }
    }
    return out->emitStore(op, value, base, disp, set);
}

LirIns* TagStoreFilter::emitCall(const CallDescriptor* ci, LirIns** args) {
    // A routine given the tags may write them.
    for (int k = 0; k < ci->argArrayLength(); k++)
        if (args[k] == m_tags) forgetAll();
    return out->emitCall(ci, args);
}

}  // namespace corvex
