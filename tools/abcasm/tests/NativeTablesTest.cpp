// The tables generated at build time from tests/fixtures/natives.abs: they point at the
// C++ functions the source names, and the block reads back with them as one of the
// program's own blocks.
#include <gtest/gtest.h>

#include "tools/abcasm/SampleNatives.h"
#include "tools/abcasm/tests/SampleNativeFunctions.h"

namespace {

TEST(NativeTablesTest, TablesNameTheSourcesFunctions) {
    EXPECT_EQ(SampleNatives_classCount, 2u);
    EXPECT_EQ(SampleNatives_class_Object, 0);
    EXPECT_EQ(SampleNatives_class_Helper, 1);
    ASSERT_GT(SampleNatives_abcLength, 4u);
    EXPECT_EQ(SampleNatives_abcData[2], 46);  // major version, low byte

    const corvex::NativeMethodInfo* m = SampleNatives_methodEntries;
    ASSERT_EQ(m[0].methodId, 2);
    EXPECT_EQ(m[0].thunk, &sample::twice);
    EXPECT_EQ(m[0].debuggerThunk, &sample::twiceDebug);
    ASSERT_EQ(m[1].methodId, 3);
    EXPECT_EQ(m[1].thunk, &sample::count);
    EXPECT_EQ(m[1].debuggerThunk, &sample::count);
    EXPECT_EQ(m[2].methodId, -1);

    const corvex::NativeClassInfo* c = SampleNatives_classEntries;
    EXPECT_EQ(c[0].createClassClosure, &sample::createObjectClass);
    EXPECT_EQ(c[0].classId, 0);
    EXPECT_EQ(c[0].instanceSize, sizeof(sample::ObjectLayout));
    EXPECT_EQ(c[0].instanceSlotsOffset, sizeof(sample::ObjectLayout));
    EXPECT_EQ(c[0].classSize, 0);
    EXPECT_EQ(c[0].hasCustomConstruct, 1);
    EXPECT_EQ(c[0].isRestricted, 1);
    EXPECT_EQ(c[0].isAbstract, 0);
    EXPECT_EQ(c[1].classId, -1);

    EXPECT_STREQ(SampleNatives_versionedURIs[0], "http://example.com/sample/2");
    EXPECT_EQ(SampleNatives_versionedURIs[1], nullptr);
}

}  // namespace
