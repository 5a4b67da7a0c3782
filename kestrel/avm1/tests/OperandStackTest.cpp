/*
 * Pushes 129 integers onto one operand stack, checking its capacity at the edges of the first
 * block and then reading back used and spare slots.
 */
#include <gtest/gtest.h>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/avm1/interp/OperandStack.h"

namespace {

using avm1::OperandStack;
using avm1::ScriptAtom;

TEST(OperandStackTest, GrowsFrom128ByDoubling)
{
    corvex::GC gc(corvex::GCHeap::instance(), corvex::GCConfig());
    avm1::heap::SetThreadDefault(&gc);
    OperandStack stack;
    stack.push_back(ScriptAtom::Int(0));
    EXPECT_EQ(stack.capacity(), 128u);
    for (int i = 1; i < 128; ++i)
        stack.push_back(ScriptAtom::Int(i));
    EXPECT_EQ(stack.capacity(), 128u);
    // Values 0 to 127 fill all 128 slots, so this 129th push must grow the stack, leaving slots
    // 129 to 255 spare.
    stack.push_back(ScriptAtom::Int(128));
    EXPECT_EQ(stack.capacity(), 256u);
    // The values below the top kept their places; the room above reads undefined.
    for (int i = 0; i <= 128; ++i)
        EXPECT_EQ(stack[size_t(i)].AsInt(), i) << i;
    for (size_t i = stack.size(); i < stack.capacity(); ++i)
        EXPECT_TRUE(stack.data()[i].IsUndefined()) << i;
    // Release comes while gc is still the thread's default heap; the default is cleared before gc
    // leaves scope, so no dangling pointer stays behind.
    stack.Release();
    avm1::heap::SetThreadDefault(nullptr);
}

}  // namespace
