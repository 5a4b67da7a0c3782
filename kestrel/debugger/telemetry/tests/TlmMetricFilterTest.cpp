// The receiver's switches over dotted metric families.
#include <gtest/gtest.h>

#include "kestrel/debugger/telemetry/TlmMetricFilter.h"

namespace {

TEST(TlmMetricFilterTest, DeepestNodeAlongTheNameDecides) {
    TlmMetricFilter f;
    EXPECT_TRUE(f.Match(".rend.tumulus.present"));
    f.Set(".rend", false);
    EXPECT_EQ(1, f.ChangeCount());
    EXPECT_FALSE(f.Match(".rend.tumulus.present"));
    EXPECT_FALSE(f.Match(".rend"));
    EXPECT_TRUE(f.Match(".render"));  // a segment is matched whole
    f.Set(".rend.tumulus", true);
    EXPECT_TRUE(f.Match(".rend.tumulus.present"));
    EXPECT_FALSE(f.Match(".rend.text"));
    // ".rend.*", ".rend." and ".rend" are one query.
    EXPECT_FALSE(f.Match(".rend.*"));
    EXPECT_FALSE(f.Match(".rend."));
}

TEST(TlmMetricFilterTest, EnablingTheFamilyAgainRemovesItsSubtree) {
    TlmMetricFilter f;
    f.Set(".rend", false);
    f.Set(".rend.tumulus", true);
    int64_t grown = f.Size();
    EXPECT_FALSE(f.IsEnabled(".rend.text"));
    int32_t before = f.ChangeCount();
    f.Set(".rend", true);
    EXPECT_GT(f.ChangeCount(), before);
    EXPECT_TRUE(f.IsEnabled(".rend.text"));  // the cached answer was recomputed
    EXPECT_TRUE(f.Match(".rend.tumulus.present"));
    EXPECT_LT(f.Size(), grown);
    // Setting what is already so changes nothing.
    before = f.ChangeCount();
    f.Set(".other", true);
    EXPECT_EQ(before + 1, f.ChangeCount());  // a node was added for it
    f.Set(".other", true);
    EXPECT_EQ(before + 1, f.ChangeCount());
}

TEST(TlmMetricFilterTest, StarDisablesEverythingAndDropsTheTree) {
    TlmMetricFilter f;
    f.Set(".a.b", false);
    f.Set(".c", false);
    f.Set("*", false);
    EXPECT_FALSE(f.Match(".a.b"));
    EXPECT_FALSE(f.Match(".x"));
    EXPECT_EQ(1 + 32, f.Size());  // the root alone
    f.Set("*", true);
    EXPECT_TRUE(f.Match(".a.b"));
}

TEST(TlmMetricFilterTest, CachedAnswersTellNamesApartByCase) {
    TlmMetricFilter f;
    f.Set(".rend", false);
    EXPECT_FALSE(f.IsEnabled(".rend.x"));
    // The tree is case-sensitive, so a cached answer for another spelling
    // must not stand in for this one.
    EXPECT_TRUE(f.IsEnabled(".REND.x"));
    EXPECT_FALSE(f.IsEnabled(".rend.x"));
    EXPECT_EQ(2u, f.CachedAnswers());
}

}  // namespace
