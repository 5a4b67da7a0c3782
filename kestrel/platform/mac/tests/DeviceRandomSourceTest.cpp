/*
 * Exercises a random source that reads bytes from a device file, from opening it through reading
 * to disposal. Small subclasses override the path getters to steer which file gets opened, then
 * call Open() again from their own constructors. The tests then compare the status of ReadBytes
 * for good, missing and exhausted devices. The last two cases cover the free functions that create
 * a source and install it behind PlatformRandomSource, where the maker is static state shared by
 * the whole process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"

#include "kestrel/platform/mac/DeviceRandomSource.h"

namespace {

// A source whose devices do not exist, or whose primary one does not.
class MissingDevices : public DeviceRandomSource {
public:
    // Open() has to run here: during a base constructor, virtual calls do not yet reach these
    // overrides. fallbackToo_ is set first because the fallback getter reads it.
    explicit MissingDevices(bool fallbackToo) : fallbackToo_(fallbackToo) { Open(); }
    const char* GetPrimaryDevicePath() const override { return "/nonexistent/random-device"; }
    const char* GetFallbackDevicePath() const override
    {
        return fallbackToo_ ? "/nonexistent/random-fallback" : "/dev/urandom";
    }

private:
    bool fallbackToo_;
};

TEST(DeviceRandomSource, ReadsWhatItIsAskedFor)
{
    DeviceRandomSource source;
    ASSERT_TRUE(source.IsOpen());
    EXPECT_STREQ(source.GetPrimaryDevicePath(), "/dev/urandom");
    EXPECT_STREQ(source.GetFallbackDevicePath(), "/dev/random");
    struct Case {
        size_t size;
        bool withBuffer;
        int32_t status;
    } cases[] = {{0, true, DeviceRandomSource::kOk}, {1, true, DeviceRandomSource::kOk}, {4096, true, DeviceRandomSource::kOk},
                 {16, false, DeviceRandomSource::kNoBuffer}};
    for (const Case& c : cases) {
        // The extra byte keeps data() non-null for size 0; an empty vector may return null, which
        // would turn that case into the kNoBuffer one.
        std::vector<uint8_t> buffer(c.size + 1, 0);
        EXPECT_EQ(source.ReadBytes(c.withBuffer ? buffer.data() : nullptr, c.size), c.status) << c.size;
    }
    // Two reads of 32 bytes are not the same bytes.
    uint8_t a[32], b[32];
    ASSERT_EQ(source.ReadBytes(a, sizeof a), DeviceRandomSource::kOk);
    ASSERT_EQ(source.ReadBytes(b, sizeof b), DeviceRandomSource::kOk);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(DeviceRandomSource, FallsBackAndFailsCleanly)
{
    MissingDevices fallback(false);
    EXPECT_TRUE(fallback.IsOpen());
    uint8_t bytes[8];
    EXPECT_EQ(fallback.ReadBytes(bytes, sizeof bytes), DeviceRandomSource::kOk);
    MissingDevices none(true);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.ReadBytes(bytes, sizeof bytes), DeviceRandomSource::kFailed);
    // A null buffer is reported as such even when no device is open, so kNoBuffer takes precedence
    // over kFailed.
    EXPECT_EQ(none.ReadBytes(nullptr, sizeof bytes), DeviceRandomSource::kNoBuffer);
}

// A "device" that holds fewer bytes than a caller asks for.
class ShortDevice : public DeviceRandomSource {
public:
    explicit ShortDevice(std::string path) : path_(std::move(path)) { Open(); }
    const char* GetPrimaryDevicePath() const override { return path_.c_str(); }

private:
    std::string path_;
};

TEST(DeviceRandomSource, AShortReadFailsThoughSomeBytesArrived)
{
    kestrel::testing::ScratchFolder dir;
    const std::string path = dir / "four-bytes";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the source opens it.
    std::ofstream(path, std::ios::binary) << "abcd";
    ShortDevice source(path);
    ASSERT_TRUE(source.IsOpen());
    uint8_t bytes[8] = {};
    // Eight bytes are asked for and four exist, so the partial read counts as a failure.
    EXPECT_EQ(source.ReadBytes(bytes, sizeof bytes), DeviceRandomSource::kFailed);
    EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0) << "the bytes read stay where they were put";
    // The device is used up: nothing more comes, and that fails too.
    EXPECT_EQ(source.ReadBytes(bytes, 1), DeviceRandomSource::kFailed);
}

} // namespace

TEST(DeviceRandomSource, MadeAndLetGoOfByItsUsers)
{
    DeviceRandomSource* source = CreateDeviceRandomSource();
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->IsOpen());
    uint8_t bytes[1024];
    EXPECT_EQ(source->ReadBytes(bytes, sizeof bytes), PlatformRandomSource::kOk);
    DeviceRandomSource::Delete(source);
    DeviceRandomSource::Delete(nullptr);
}

TEST(DeviceRandomSource, InstalledAsTheSourceOfTheLowerLayers)
{
    InstallDeviceRandomSource();
    PlatformRandomSource* source = PlatformRandomSource::Make();
    // The cast yields null for a null pointer as well as for another type, so one check covers
    // both.
    ASSERT_NE(dynamic_cast<DeviceRandomSource*>(source), nullptr);
    uint8_t bytes[8];
    EXPECT_EQ(source->ReadBytes(bytes, sizeof bytes), PlatformRandomSource::kOk);
    delete source;
    PlatformRandomSource::SetMaker(nullptr);
}
