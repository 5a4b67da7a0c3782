/*
 * Checks that RandomSourceAdapter passes on the success or failure of the platform's random
 * source, and that its last release frees both itself and that source. The fixture installs a
 * maker returning a ScriptedSource, whose static `answer` sets the outcome and whose static `live`
 * counts instances. The maker has to be in place before an adapter is built, and TearDown takes it
 * out again so that it does not reach later tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/PlatformRandomSource.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/FixedMalloc.h"
#include "kestrel/net/rtmfp/RandomSourceAdapter.h"

namespace {

// A source that answers what the test sets, counting the live ones.
struct ScriptedSource : PlatformRandomSource {
    static inline int32_t answer = kOk;
    static inline int live = 0;
    ScriptedSource() { ++live; }
    ~ScriptedSource() override { --live; }
    int32_t ReadBytes(void* buffer, size_t size) override
    {
        if (!buffer) return kNoBuffer;
        // The pattern is not zero, so finding it in the last byte of a zeroed array shows that the
        // whole length was filled.
        if (answer == kOk) std::memset(buffer, 0xA5, size);
        return answer;
    }
};

class RandomSourceAdapterTest : public CoreHeapFixture {
protected:
    void SetUp() override
    {
        CoreHeapFixture::SetUp();
        ScriptedSource::answer = PlatformRandomSource::kOk;
        PlatformRandomSource::SetMaker([]() -> PlatformRandomSource* { return new ScriptedSource; });
    }
    void TearDown() override
    {
        PlatformRandomSource::SetMaker(nullptr);
        CoreHeapFixture::TearDown();
    }
};

TEST_F(RandomSourceAdapterTest, FillSucceedsExactlyWhenTheSourceDoes)
{
    RandomSourceAdapter adapter; // as the key agreement makes it
    EXPECT_EQ(adapter.RefCount(), 1);
    uint8_t bytes[16] = {};
    EXPECT_TRUE(adapter.Fill(bytes, sizeof bytes));
    EXPECT_EQ(bytes[15], 0xA5);
    EXPECT_FALSE(adapter.Fill(nullptr, 4));
    ScriptedSource::answer = PlatformRandomSource::kFailed;
    EXPECT_FALSE(adapter.Fill(bytes, sizeof bytes));
}

TEST_F(RandomSourceAdapterTest, TheLastReleaseFreesTheSourceAndTheBlock)
{
    // The baseline for the adapter's own block: usage must rise after `new` and come back to
    // exactly this figure.
    uint64_t data = corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData)->getUsage();
    auto* adapter = new RandomSourceAdapter;
    EXPECT_EQ(ScriptedSource::live, 1);
    EXPECT_GT(corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData)->getUsage(), data);
    adapter->Retain();
    adapter->Release();
    EXPECT_EQ(ScriptedSource::live, 1);
    adapter->Release();
    EXPECT_EQ(ScriptedSource::live, 0);
    EXPECT_EQ(corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData)->getUsage(), data);
}

TEST_F(RandomSourceAdapterTest, WithoutAPlatformSourceFillFails)
{
    // Replaces the fixture's maker before the adapter is built, leaving it no source to draw on.
    PlatformRandomSource::SetMaker(nullptr);
    RandomSourceAdapter adapter;
    uint8_t b[4];
    EXPECT_FALSE(adapter.Fill(b, sizeof b));
}

} // namespace
