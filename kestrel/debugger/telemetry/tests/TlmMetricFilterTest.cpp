// The receiver's switches over dotted metric families.
#include <gtest/gtest.h>

#include <string>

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

// A switch for ".rend.*.text" is one for the whole family: a new branch ends at the segment
// that ".*" follows, so nothing below it keeps another state.
TEST(TlmMetricFilterTest, AWildcardInsideANameEndsTheNewBranch) {
    TlmMetricFilter f;
    f.Set(".rend.*.text", false);
    EXPECT_FALSE(f.Match(".rend.tumulus"));
    EXPECT_FALSE(f.Match(".rend.text"));
    EXPECT_TRUE(f.Match(".render"));
    EXPECT_EQ(int64_t(3 * 32 + 1 + 0 + 4), f.Size());  // "*", "" and "rend"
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

// A name comes from the receiver and may hold any number of segments: the filter walks,
// builds and frees its tree without recursing, so a deep tree cannot exhaust the stack.
TEST(TlmMetricFilterTest, ANameOfManySegments) {
    TlmMetricFilter f;
    std::string deep;
    for (int i = 0; i < 400000; i++) deep += ".a";
    f.Set(deep.c_str(), false);
    EXPECT_FALSE(f.Match(deep.c_str()));
    EXPECT_TRUE(f.Match(deep.substr(0, deep.size() - 2).c_str()));
    EXPECT_FALSE(f.IsEnabled((deep + ".b").c_str()));
    EXPECT_EQ(int64_t(400000) * (1 + 32) + 1 + 32 + 32, f.Size());  // root, "", then each "a"
    // Enabling the leaf again folds the whole chain back into the root.
    f.Set(deep.c_str(), true);
    EXPECT_EQ(1 + 32, f.Size());
    f.Set(deep.c_str(), false);
    // Families side by side, each with a subtree, go with the filter too.
    for (int i = 0; i < 2000; i++) f.Set((".w" + std::to_string(i) + ".x.y").c_str(), false);
    EXPECT_FALSE(f.Match(".w1999.x.y.z"));
    EXPECT_TRUE(f.Match(".w1999.x"));
    EXPECT_TRUE(f.Match(".w2000.x.y"));
}

}  // namespace
