// The entry's buffer and the body's: the body read backwards goes on into the entry,
// whatever was added to the entry while the body was written; and the stage that drops
// tag stores the tag holds already.
#include <gtest/gtest.h>

#include <vector>

#include "vm/jit/Arena.h"
#include "vm/jit/codegen/PrologueWriter.h"
#include "vm/jit/codegen/TagStoreFilter.h"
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

TEST(TagStoreFilterTest, ATagIsStoredOnlyWhenItChangesAlongStraightCode) {
    Arena arena;
    uint32_t config = 0;
    LirBuffer buffer(&arena);
    LirBufferWriter bottom(&buffer, &config);
    bottom.emit0(LIR_start);
    LirIns* tags = bottom.emitAlloc(8);
    LirIns* other = bottom.emitAlloc(8);
    constexpr AccessSet kTagSet = 2;
    TagStoreFilter filter(&bottom, &arena, tags, 3, kTagSet);
    auto tag = [&](int32_t i, int32_t kind) {
        return filter.emitStore(LIR_sti2c, filter.emitImmInt(kind, false), tags, i, kTagSet) != nullptr;
    };
    EXPECT_TRUE(tag(0, 4));
    EXPECT_FALSE(tag(0, 4));
    EXPECT_TRUE(tag(1, 4));
    EXPECT_TRUE(tag(0, 7));
    EXPECT_TRUE(tag(0, 4));
    // A label can be reached with other tags: each is written again.
    filter.emit0(LIR_label);
    EXPECT_TRUE(tag(0, 4));
    EXPECT_TRUE(tag(1, 4));
    EXPECT_FALSE(tag(1, 4));
    // A store of a value not known at compile time, or of another width, leaves the tag unknown.
    LirIns* v = filter.emitImmInt(4, false);
    LirIns* sum = filter.emit2(LIR_addi, v, v);
    EXPECT_NE(filter.emitStore(LIR_sti2c, sum, tags, 1, kTagSet), nullptr);
    EXPECT_TRUE(tag(1, 4));
    // Stores elsewhere, and past the tags, are no tags.
    EXPECT_NE(filter.emitStore(LIR_sti2c, v, other, 0, kTagSet), nullptr);
    EXPECT_NE(filter.emitStore(LIR_sti2c, v, other, 0, kTagSet), nullptr);
    EXPECT_NE(filter.emitStore(LIR_sti2c, v, tags, 3, kTagSet), nullptr);
    EXPECT_NE(filter.emitStore(LIR_sti2c, v, tags, 3, kTagSet), nullptr);
    EXPECT_FALSE(tag(0, 4));
}

}  // namespace
}  // namespace corvex
