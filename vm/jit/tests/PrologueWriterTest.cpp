// The entry's buffer and the body's: the body read backwards goes on into the entry,
// whatever was added to the entry while the body was written.
#include <gtest/gtest.h>

#include <vector>

#include "vm/jit/Arena.h"
#include "vm/jit/codegen/PrologueWriter.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::readAll;

TEST(PrologueWriterTest, TheBodyReadsOnIntoTheWholeEntry) {
    // The entry's last instruction, once the body is started, of each operation form the
    // entry may end with.
    enum Last { kStore, kOverflowBranch, kOverflowGuard, kComment };
    for (Last last : {kStore, kOverflowBranch, kOverflowGuard, kComment}) {
        SCOPED_TRACE(int(last));
        testing::ProcessHeap heap;
        Arena arena;
        uint32_t config = 0;
        LirBuffer entryBuffer(&arena), bodyBuffer(&arena);
        LirBufferWriter entryWriter(&entryBuffer, &config), bodyWriter(&bodyBuffer, &config);
        PrologueWriter entry(&entryWriter);
        LirForwardingWriter redirect(&entry);
        LirIns* start = redirect.emit0(LIR_start);
        LirIns* env = redirect.emitParam(0, 0);
        LirIns* area = redirect.emitAlloc(16);
        EXPECT_EQ(entry.last(), area);
        // The body, in its own buffer after a skip to the entry as it is now.
        LirIns* skip = bodyWriter.emitSkip(entry.last());
        redirect.setOut(&bodyWriter);
        LirIns* label = redirect.emit0(LIR_label);
        LirIns* one = redirect.emitImmInt(1, false);
        // The entry grows while the body is written.
        LirIns* loaded = entry.emitLoad(LIR_ldi, env, 8, 4, LoadQualifier::Const);
        LirIns* added = nullptr;
        switch (last) {
            case kStore: added = entry.emitStore(LIR_sti, loaded, area, 0, 4); break;
            case kOverflowBranch: added = entry.emitOverflowBranch(LIR_addjovi, loaded, loaded, nullptr); break;
            case kOverflowGuard: added = entry.emitOverflowGuard(LIR_addxovi, loaded, loaded, nullptr); break;
            case kComment: added = entry.emitComment("entry"); break;
        }
        EXPECT_EQ(entry.last(), added);
        LirIns* ret = redirect.emit1(LIR_reti, one);
        skip->setOprnd(1, entry.last());
        const std::vector<LirIns*> expected = {ret, one, label, added, loaded, area, env, start};
        EXPECT_EQ(readAll(ret), expected);
        // Nothing of the body went into the entry's buffer.
        EXPECT_EQ(entry.last(), added);
    }
}

}  // namespace
}  // namespace corvex
