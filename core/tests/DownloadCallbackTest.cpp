/*
 * Exercises DownloadCallback, which holds a downloaded buffer and hands it to installable package
 * steps, and the PlatformRandomSource maker. The recording classes stand in for the owner and the
 * steps, turning calls into strings the tests compare. Buffers come from FixedMalloc, so the tests
 * of the callback run on the heap fixture, which reports anything left allocated. The steps and
 * the maker are static settings and are reset after use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/DownloadCallback.h"
#include "core/PlatformRandomSource.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/FixedMalloc.h"

namespace {

class RecordingOwner : public DownloadCallbackOwner {
public:
    void RequestURLWithNewObject(const char* url, uint16_t method) override
    {
        // The method number is appended after a space, so one string checks both arguments.
        requests.push_back(std::string(url) + " " + std::to_string(method));
    }
    std::vector<std::string> requests;
};

class RecordingSteps : public AddInPackageSteps {
public:
    int32_t InstallPackage(void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner* owner) override
    {
        Record("install", target, data, length, owner);
        // The two steps return different numbers, which shows that the callback passes back the
        // result of the right one.
        return 11;
    }
    int32_t VerifyPackageSignature(void* target, const uint8_t* data, uint32_t length,
                                   DownloadCallbackOwner* owner) override
    {
        Record("verify", target, data, length, owner);
        return 22;
    }
    std::vector<std::string> calls;
    DownloadCallbackOwner* lastOwner = nullptr;
    void* lastTarget = nullptr;

private:
    void Record(const char* what, void* target, const uint8_t* data, uint32_t length, DownloadCallbackOwner* owner)
    {
        // The block has no terminating zero, so the text must be built from the length.
        calls.push_back(std::string(what) + " " + std::string(reinterpret_cast<const char*>(data), length));
        lastOwner = owner;
        lastTarget = target;
    }
};

// Copies text without its terminator into a FixedMalloc block. Attach passes ownership to the
// callback, so the caller must not free the block afterwards.
uint8_t* DataBlock(const char* text)
{
    size_t n = std::strlen(text);
    auto* p = static_cast<uint8_t*>(corvex::FixedMalloc::allocData(n, 0));
    std::memcpy(p, text, n);
    return p;
}

// Reads the current heap's accounting, so it needs the fixture's heap to exist.
uint64_t InUse(int partition) { return corvex::FixedMalloc::getFixedMalloc(partition)->getUsage(); }

class DownloadCallbackTest : public CoreHeapFixture {
protected:
    void TearDown() override
    {
        // The static pointer may still refer to a RecordingSteps that lived on the finished test's
        // stack.
        DownloadCallback::SetPackageSteps(nullptr);
        CoreHeapFixture::TearDown();
    }
    RecordingOwner owner;
};

TEST_F(DownloadCallbackTest, HoldsTheBytesAndPassesThemToThePackageSteps)
{
    DownloadCallback* cb = new DownloadCallback(&owner);
    // Starting from -1 proves that Get writes both values, since a fresh callback reports zeros.
    int32_t counter = -1, length = -1;
    ASSERT_TRUE(cb->Get(&counter, &length));
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(length, 0);
    int target = 0;
    // No product manager yet: both steps say so.
    EXPECT_EQ(cb->Install(&target), DownloadCallback::kNoPackageSteps);
    EXPECT_EQ(cb->Verify(&target), DownloadCallback::kNoPackageSteps);

    RecordingSteps steps;
    DownloadCallback::SetPackageSteps(&steps);
    // Attaching sets the counter and the length together; the setters below then change them
    // separately.
    cb->Attach(DataBlock("package"), 7);
    cb->Get(&counter, &length);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(cb->Install(&target), 11);
    EXPECT_EQ(cb->Verify(&target), 22);
    EXPECT_EQ(steps.calls, (std::vector<std::string>{"install package", "verify package"}));
    EXPECT_EQ(steps.lastOwner, &owner);
    EXPECT_EQ(steps.lastTarget, &target);
    cb->SetCounter(3);
    cb->SetDataLength(4);
    cb->Get(&counter, &length);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(length, 4);

    // A request drops the bytes and goes to the owner's URL entry.
    EXPECT_TRUE(cb->Request("http://127.0.0.1/addin.pkg", 2));
    EXPECT_EQ(cb->Data(), nullptr);
    cb->Get(&counter, &length);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(owner.requests, (std::vector<std::string>{"http://127.0.0.1/addin.pkg 2"}));
    // The callback must go before TearDown destroys the heap, or its memory counts as left
    // allocated.
    delete cb;
}

TEST_F(DownloadCallbackTest, EachBlockGoesBackToItsPartition)
{
    // Usage is compared with these starting values, so allocations already present do not matter.
    // The callback object and its buffer are counted in different partitions.
    uint64_t objects = InUse(corvex::FixedMalloc::kDefault), data = InUse(corvex::FixedMalloc::kData);
    DownloadCallback* cb = new DownloadCallback(&owner);
    EXPECT_GT(InUse(corvex::FixedMalloc::kDefault), objects);
    cb->Attach(DataBlock("first"), 5);
    // A second attach frees the first buffer rather than losing it.
    cb->Attach(DataBlock("second"), 6);
    // Usage grows by the size of the block, which may exceed the 6 bytes requested. Only the
    // second buffer is counted, so the first has been freed.
    EXPECT_EQ(InUse(corvex::FixedMalloc::kData), data + corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData)->blockSize(cb->Data()));
    delete cb;
    EXPECT_EQ(InUse(corvex::FixedMalloc::kDefault), objects);
    EXPECT_EQ(InUse(corvex::FixedMalloc::kData), data);
}

TEST(PlatformRandomSourceMaker, MakesWhatThePlatformInstalled)
{
    PlatformRandomSource::SetMaker(nullptr);
    // With no maker installed, Make returns null instead of an object.
    EXPECT_EQ(PlatformRandomSource::Make(), nullptr);
    struct Fixed : PlatformRandomSource {
        int32_t ReadBytes(void* buffer, size_t size) override
        {
            if (!buffer) return kNoBuffer;
            std::memset(buffer, 0x5A, size);
            return kOk;
        }
    };
    // The caller owns what Make returns and deletes it below.
    PlatformRandomSource::SetMaker([]() -> PlatformRandomSource* { return new Fixed; });
    PlatformRandomSource* source = PlatformRandomSource::Make();
    ASSERT_NE(source, nullptr);
    uint8_t b[2] = {0, 0};
    EXPECT_EQ(source->ReadBytes(b, 2), PlatformRandomSource::kOk);
    // Checking the last byte shows that the whole requested size was filled.
    EXPECT_EQ(b[1], 0x5A);
    delete source;
    PlatformRandomSource::SetMaker(nullptr);
}

} // namespace
