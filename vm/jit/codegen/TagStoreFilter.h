// A stage at the foot of the body's chain under a debugger: it drops the store of a kind
// tag that the tag already holds on every path to it, so that writing every local's tag
// before each call costs a store only for the tags that changed. What a tag holds is
// known along straight-line code; at a label nothing is.
#pragma once

#include <cstdint>

#include "vm/jit/Arena.h"
#include "vm/jit/codegen/PrologueWriter.h"

namespace corvex {

class TagStoreFilter : public LirForwardingWriter {
public:
    // n tags of one byte at tags, written in access set tagSet.
    TagStoreFilter(LirWriter* out, Arena* arena, LirIns* tags, int32_t n, AccessSet tagSet);

    LirIns* emit0(LirOpcode op) override;
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override;
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override;

private:
    static constexpr int16_t kUnknown = -1;
    void forgetAll();

    LirIns* m_tags;
    int32_t m_n;
    AccessSet m_set;
    int16_t* m_known;
};

}  // namespace corvex
