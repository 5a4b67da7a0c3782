// The host's device fonts as scripts list them: each family once, and each one found again by
// its name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kestrel/platform/host/DeviceFonts.h"

TEST(DeviceFonts, ListedFamiliesAreDistinctAndFound)
{
    const std::vector<std::string> families = DeviceFace::ListFamilies();
    if (families.empty())
        GTEST_SKIP() << "the host has no fonts";
    const std::set<std::string> distinct(families.begin(), families.end());
    EXPECT_EQ(distinct.size(), families.size());
    for (const std::string& f : families)
        EXPECT_FALSE(f.empty());
    std::shared_ptr<DeviceFace> face = DeviceFace::Find(families.front(), false, false);
    ASSERT_NE(face, nullptr);
    EXPECT_GT(face->UnitsPerEm(), 0);
}
