/*
 * Pins down the defaults of the manifest and period base classes and the growth rules of
 * KernelArray. The manifest cases build a ListManifest on the stack, set its public fields
 * directly and read the outcome from return codes and fields. Periods hold a reference on their
 * manifest, which the cases follow through RefCount(). The array cases use elements that own text
 * as well as plain integers, so both copying and sizing are exercised.
 */
#include <gtest/gtest.h>

#include <string>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/tests/TimelineDoubles.h"

namespace {

constexpr int64_t kModelS = 1000000000;

TEST(ManifestModel, EmbeddedTracksAreKeptOncePerPid) {
    ListManifest m(UTF8String("u"), nullptr, nullptr, false);
    EXPECT_EQ(m.AddEmbeddedTrack(257, "engl", 5, "Main audio"), 0);
    EXPECT_TRUE(m.TakeEmbeddedTracksChanged());
    // Reading the change flag also clears it, so one added track is reported once.
    EXPECT_FALSE(m.TakeEmbeddedTracksChanged());
    // A repeated pid returns 0 like a new one, but the first entry stays as it was and the change
    // flag is not raised.
    EXPECT_EQ(m.AddEmbeddedTrack(257, "fra", 4, "Other"), 0);
    EXPECT_FALSE(m.TakeEmbeddedTracksChanged());
    ASSERT_EQ(m.embeddedTracks.count, 1u);
    // The language keeps three characters at most: "engl" is stored as "eng".
    EXPECT_STREQ(m.embeddedTracks[0].language, "eng");
    EXPECT_EQ(std::string(m.embeddedTracks[0].description.data), "Main ");
    // Latin-1 bytes become UTF-8 before the cut, which keeps whole characters.
    m.AddEmbeddedTrack(258, nullptr, 3, "d\xe9j\xe0");
    // The limit of 3 counts UTF-8 bytes: "d" takes one and the first accented letter two, so the
    // rest is dropped.
    ASSERT_EQ(m.embeddedTracks.count, 2u);
    EXPECT_EQ(std::string(m.embeddedTracks[1].description.data), "d\xc3\xa9");
    // A null language is stored as an empty string.
    EXPECT_EQ(m.embeddedTracks[1].language[0], 0);
    m.AddEmbeddedTrack(259, "de", 2, "d\xe9j\xe0");
    // With a limit of 2 the accented letter would need bytes 2 and 3, so it is left out whole.
    EXPECT_EQ(std::string(m.embeddedTracks[2].description.data), "d");
    EXPECT_STREQ(m.embeddedTracks[2].language, "de");
}

TEST(ManifestModel, DefaultsOfTheBase) {
    ListManifest m(UTF8String("u"), nullptr, nullptr, false);
    m.total = 12 * kModelS;
    EXPECT_EQ(m.GetEndTime(), 12 * kModelS);
    // The default Clone returns the same object with one more reference, which the caller has to
    // release.
    ManifestBase* same = m.Clone();
    EXPECT_EQ(same, &m);
    EXPECT_EQ(m.RefCount(), 2);
    same->Release();
    // Both start at 5 to prove that the call writes them; 0 to -1 is the empty range.
    int32_t first = 5;
    int32_t last = 5;
    m.GetCuePointRange(0, 1, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, -1);
    // 9 is 1 | (1 << 3): bit 0 is kept and bit 3 is added.
    EXPECT_EQ(m.AdjustTrackMask(1, 3), 9u);
    EXPECT_EQ(m.CollectResourceUrls(nullptr), kNotImplemented);
    m.SubscribeTag(UTF8String("#EXT-X-CUE"));
    m.SubscribeTag(UTF8String("#EXT-X-CUE"));
    KernelArray<TagSubscription> tags;
    tags.Append(TagSubscription());
    m.GetSubscribedTags(&tags);
    ASSERT_EQ(tags.count, 2u);
    EXPECT_EQ(tags[1].sequence, -1);
    // Storing a redirected URL changes nothing until useRedirectedUrl is set.
    m.redirectedUrl.InitFromCString("v");
    EXPECT_EQ(std::string(m.EffectiveUrl().data), "u");
    m.useRedirectedUrl = true;
    EXPECT_EQ(std::string(m.EffectiveUrl().data), "v");
}

TEST(ManifestModel, HeadOrTailCut) {
    ListManifest m(UTF8String("u"), nullptr, nullptr, false);
    // A period covering 10 to 20 can lose its head or its tail but not its middle. Cutting 0 to 14
    // moves the start to 14 and leaves 6; cutting 15 to 30 leaves 5 from the old start. A refused
    // cut leaves both fields unchanged, and a range that starts exactly at 20 counts as outside.
    struct Case {
        int64_t start, end;
        int32_t status;
        int64_t localStart, duration;
    } cases[] = {
        {10 * kModelS, 20 * kModelS, kSuccess, 20 * kModelS, 0},         // the whole period
        {12 * kModelS, 18 * kModelS, kCannotEraseTimeline, 10 * kModelS, 10 * kModelS},  // a hole
        {20 * kModelS, 25 * kModelS, kRangeError, 10 * kModelS, 10 * kModelS},  // after it
        {0, 5 * kModelS, kRangeError, 10 * kModelS, 10 * kModelS},       // before it
        {15 * kModelS, 30 * kModelS, kSuccess, 10 * kModelS, 5 * kModelS},    // the tail
        {0, 14 * kModelS, kSuccess, 14 * kModelS, 6 * kModelS},          // the head
    };
    for (const Case& c : cases) {
        // A new period for each case keeps one cut from affecting the next.
        ListPeriod p(&m);
        p.localStart = 10 * kModelS;
        p.duration = 10 * kModelS;
        EXPECT_EQ(p.RemoveRange(c.start, c.end), c.status) << c.start;
        EXPECT_EQ(p.localStart, c.localStart) << c.start;
        EXPECT_EQ(p.duration, c.duration) << c.start;
    }
    // Each period gave its reference back when it was destroyed, leaving the manifest's own.
    EXPECT_EQ(m.RefCount(), 1);
}

TEST(ManifestModel, PeriodsAndProfilesGetFreshIds) {
    ListManifest m(UTF8String("u"), nullptr, nullptr, false);
    ListPeriod a(&m);
    ListPeriod b(&m);
    EXPECT_GT(b.id, a.id);
    EXPECT_GT(a.id, 0);
    EXPECT_NE(a.profile.id, b.profile.id);
    // One reference is the manifest's own and each of the two periods holds another.
    EXPECT_EQ(m.RefCount(), 3);
    EXPECT_EQ(a.SnapToSegmentStart(1.0, true), -1);
    EXPECT_EQ(a.FailOver(nullptr, nullptr, 0), kCannotFailOver);
    EXPECT_EQ(a.GetMediaStartHint(), INT64_MAX);
}

}  // namespace

// The per-track arrays are sized in one step: new entries take the fill value,
// dropped ones are destroyed, and the block grows by the kernel's rule.
TEST(KernelArrayResize, GrowsToTheFillAndShrinksKeepingTheBlock) {
    KernelArray<UTF8String> urls;
    ASSERT_EQ(urls.capacity, 8u);
    // Nine elements do not fit the initial 8, so the capacity doubles to 16.
    ASSERT_TRUE(urls.Resize(9, UTF8String("none")));
    EXPECT_EQ(urls.capacity, 16u);
    ASSERT_EQ(urls.count, 9u);
    for (const UTF8String& u : urls) EXPECT_EQ(u.CompareCString("none"), 0);
    urls[3] = UTF8String("http://127.0.0.1/a.ts");
    ASSERT_TRUE(urls.Resize(4));
    EXPECT_EQ(urls[3].CompareCString("http://127.0.0.1/a.ts"), 0);
    // The fill lies in the block being replaced, so its value has to survive the growth. From 16
    // the block grows in steps of 32, and 33 elements need 64.
    ASSERT_TRUE(urls.Resize(33, urls[3]));  // the fill may be one of the array's own
    EXPECT_EQ(urls.capacity, 64u);
    EXPECT_EQ(urls[32].CompareCString("http://127.0.0.1/a.ts"), 0);
    const UTF8String* block = urls.data;
    ASSERT_TRUE(urls.Resize(0));
    EXPECT_EQ(urls.count, 0u);
    EXPECT_EQ(urls.data, block);
    EXPECT_EQ(urls.capacity, 64u);

    // With no initial capacity there is nothing to double, so the block gets exactly the 3
    // elements asked for.
    KernelArray<int64_t> lengths(0);
    ASSERT_TRUE(lengths.Resize(3, INT64_MAX));
    EXPECT_EQ(lengths.capacity, 3u);
    EXPECT_EQ(lengths[2], INT64_MAX);
    EXPECT_FALSE(lengths.Resize(kArrayMaxElements + 1));
    EXPECT_EQ(lengths.count, 3u);
}

// Inserts grow the block to a multiple of twice its capacity, an index past the end
// fills the gap with empty elements, and the element limit leaves the array as it was.
TEST(KernelArrayInsert, GrowthGapsLimitAndRangeRemoval) {
    KernelArray<UTF8String> names;
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(names.Append(UTF8String(std::to_string(i).c_str())));
    EXPECT_EQ(names.capacity, 16u);
    // The insert shifts names[8] up one place; reading the reference after the shift would give
    // "7" instead of "8".
    ASSERT_TRUE(names.InsertAt(1, names[8]));  // the value may be one of the array's own
    const char* order[] = {"0", "8", "1", "2", "3", "4", "5", "6", "7", "8"};
    ASSERT_EQ(names.count, 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(names[i].CompareCString(order[i]), 0) << i;
    // Both ends are included: indexes 2, 3 and 4 go, which leaves 7 of 10.
    names.RemoveRange(2, 4);
    ASSERT_EQ(names.count, 7u);
    EXPECT_EQ(names[2].CompareCString("4"), 0);
    EXPECT_EQ(names[6].CompareCString("8"), 0);

    KernelArray<UTF8String> gap;
    // Index 20 needs 21 elements, and the next multiple of 16 is 32.
    ASSERT_TRUE(gap.InsertAt(20, UTF8String("x")));
    EXPECT_EQ(gap.count, 21u);
    EXPECT_EQ(gap.capacity, 32u);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(gap[i].length, 0u) << i;
    EXPECT_EQ(gap[20].CompareCString("x"), 0);

    KernelArray<int32_t> five;
    for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(five.Append(i));
    five.RemoveRange(2, 4);
    ASSERT_EQ(five.count, 2u);
    EXPECT_EQ(five[1], 1);
    EXPECT_FALSE(five.InsertAt(kArrayMaxElements, 7));
    // Adding one to this index wraps to 0 in 32 bits, so the limit has to be checked without
    // relying on that sum.
    EXPECT_FALSE(five.InsertAt(UINT32_MAX, 7));
    EXPECT_EQ(five.count, 2u);
    EXPECT_EQ(five.capacity, 8u);
    EXPECT_EQ(five[0], 0);
    EXPECT_EQ(five[1], 1);
}
