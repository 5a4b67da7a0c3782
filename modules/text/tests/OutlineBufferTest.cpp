// How much of the caller's buffer the outline builder fills before it collects the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/text/cff/OutlineBuilder.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// A buffer whose byte count is no multiple of four still takes every record that fits in it
// with room to spare: a contour's move and line into 29 to 31 bytes need no second buffer, and
// so no client allocator to grow it.
TEST(OutlineBuilder, BuffersOfPartialWordsTakeTheRecordsThatFit) {
    struct Case {
        uint64_t capacity;
        bool fits;
    } cases[] = {{28, false}, {29, true}, {31, true}, {32, true}};
    for (const Case& c : cases) {
        TestAllocator a;
        EngineStatus status = 0;
        OutlineBuilder b;
        OutlineBuilder::Init(&b, a.get(), &status);
        std::vector<int32_t> words(16, -1);
        GlyphOutline o{};
        o.words = words.data();
        o.wordCapacity = c.capacity;
        OutlineBuilder::Begin(&b, &o, kOutlineDefault);
        const PathSegment move{{0, 0}, {0x10000, 0x20000}, {}, {}, PathMoveTo};
        ASSERT_TRUE(b.sink.moveTo(&b.sink, &move));
        // Without a client allocator a buffer that overflowed cannot be grown.
        OutlineBuilder::Finish(&b, nullptr, &o);
        EXPECT_EQ(status == 0, c.fits) << c.capacity;
        if (c.fits) {
            EXPECT_EQ(o.wordCount, 3) << c.capacity;
            EXPECT_EQ(o.words[0], PathMoveTo);
            EXPECT_EQ(o.words[2], 0x20000);
            EXPECT_EQ(o.words[3], -1) << "nothing past the record";
        }
        OutlineBuilder::Free(&b);
    }
}

}  // namespace
