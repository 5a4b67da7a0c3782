#include "host/MacLocalConnectionMemory.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/tests/LocalConnectionTestChannel.h"

namespace {

// A channel of this test's own, so that cases running side by side never meet.
class LocalConnectionMemoryTest : public ::testing::Test {
protected:
    bool Usable(MacLocalConnectionMemory& m) {
        if (m.Segment()) return true;
        ADD_FAILURE() << "no shared memory here";
        return false;
    }

    LocalConnectionTestChannel unique_{0x4B};
    const LocalConnectionChannel& channel_ = unique_.Get();
};

std::vector<uint8_t> MessageTo(const std::string& target, const std::string& body = "body") {
    return LocalConnectionTestMessage(target, body);
}

TEST(LocalConnectionUserKey, FollowsTheMixingStepsAndIsNeverZero) {
    // Worked by hand from the mixing steps for user id 0 and 501.
    auto reference = [](uint32_t u) {
        uint32_t h = u + ~(u << 15);
        h ^= h >> 10;
        h *= 9;
        h ^= h >> 6;
        h *= 16389;
        return h;
    };
    for (uint32_t u : {0u, 501u, 1000u, 0xFFFFFFFFu}) {
        uint32_t h = reference(u);
        uint32_t expected = h == (h >> 16) ? 1 : (h >> 16) ^ h;
        EXPECT_EQ(LocalConnectionUserKey(u), expected);
        EXPECT_NE(LocalConnectionUserKey(u), 0u);
    }
    EXPECT_EQ(LocalConnectionChannel::PerUser(501).semaphoreName, std::to_string(LocalConnectionUserKey(501)));
    EXPECT_EQ(LocalConnectionChannel::Global().key, 0x53414E44);
    EXPECT_EQ(LocalConnectionChannel::Global().semaphoreName, "TallowickSemaphoreDig");
}

TEST_F(LocalConnectionMemoryTest, FirstOneInitialisesAndASecondSeesTheSameRegistry) {
    auto first = std::make_unique<MacLocalConnectionMemory>(channel_);
    if (!Usable(*first)) return;
    EXPECT_EQ(first->Segment()->marker, 1u);
    EXPECT_EQ(first->Segment()->messageLength, 0u);
    EXPECT_EQ(first->FindValue("chat", 3), 0);
    ASSERT_TRUE(first->AddName("chat", 0, 2, '7'));
    EXPECT_FALSE(first->AddName("CHAT", 0, 2, '7'));  // names compare without case
    {
        MacLocalConnectionMemory second(channel_);
        ASSERT_TRUE(Usable(second));
        EXPECT_EQ(second.FindValue("Chat", 3), 7);
        EXPECT_TRUE(std::memcmp(second.Segment()->registry, "chat\0::7\0::3\0", 14) == 0);
    }
    // The second one leaving does not take the segment away; the last one out removes it.
    EXPECT_EQ(first->FindValue("chat", 3), 7);
    int id = *first->segmentId;
    first.reset();
    shmid_ds status{};
    EXPECT_EQ(::shmctl(id, IPC_STAT, &status), -1);
}

TEST_F(LocalConnectionMemoryTest, SearchKindsHideRegistrationsOfOtherSandboxes) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    // Kind characters '1' + k for k = 0..3, plus an entry of the older form.
    ASSERT_TRUE(m.AddName("k0", 9, 0, '5'));
    ASSERT_TRUE(m.AddName("k1", 9, 1, '5'));
    ASSERT_TRUE(m.AddName("k2", 9, 2, '5'));
    ASSERT_TRUE(m.AddName("k3", 9, 3, '5'));
    char* end = m.Segment()->registry;
    while (*end) end += std::strlen(end) + 1;
    std::memcpy(end, "old\0", 5);
    struct Case {
        const char* name;
        int32_t searchKind;
        int32_t value;
    };
    const Case cases[] = {
        {"k0", 1, 0}, {"k1", 1, 5}, {"k2", 1, 0}, {"k3", 1, 5}, {"old", 1, 1},
        {"k0", 0, 5}, {"k1", 0, 0}, {"k2", 2, 5}, {"k1", 2, 0}, {"old", 0, 1},
        {"k0", 3, 5}, {"k1", 3, 5}, {"k3", 3, 5}, {"nope", 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(m.FindValue(c.name, c.searchKind), c.value) << c.name << " " << c.searchKind;

    EXPECT_TRUE(m.RemoveName("K1", 3));
    EXPECT_EQ(m.FindValue("k1", 3), 0);
    EXPECT_EQ(m.FindValue("k2", 3), 5);
    EXPECT_TRUE(m.RemoveName("old", 3));
    EXPECT_EQ(m.FindValue("old", 3), 0);
    EXPECT_EQ(m.FindValue("k3", 3), 5);
    EXPECT_FALSE(m.RemoveName("old", 3));
}

TEST_F(LocalConnectionMemoryTest, MessagesReachRegisteredNamesOnly) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    std::vector<uint8_t> toNobody = MessageTo("nobody");
    EXPECT_EQ(m.PostMessage(toNobody.data(), static_cast<int32_t>(toNobody.size()), 10, 1, 3), kPostRejected);
    const void* data;
    int32_t length;
    EXPECT_FALSE(m.GetMessage(&data, &length));  // cleared at once

    ASSERT_TRUE(m.AddName("box", 3, 3, '4'));
    std::vector<uint8_t> toBox = MessageTo("box");
    EXPECT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 10, 4, 3), kPostDone);
    EXPECT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 10, 4, 3), kPostBusy);
    char name[16];
    ASSERT_TRUE(m.GetTargetName(name, sizeof name));
    EXPECT_STREQ(name, "box");
    EXPECT_FALSE(m.GetTargetName(name, 3));  // no room for the NUL
    ASSERT_TRUE(m.GetMessage(&data, &length));
    EXPECT_EQ(length, static_cast<int32_t>(toBox.size()));
    EXPECT_EQ(std::memcmp(data, toBox.data(), toBox.size()), 0);
    EXPECT_TRUE(m.ClearMessage());

    // The wrong value: newer senders are refused, the newest also lose the message.
    EXPECT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 9, 5, 3), kPostRejected);
    EXPECT_TRUE(m.GetMessage(&data, &length));
    m.ClearMessage();
    EXPECT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 11, 5, 3), kPostRejected);
    EXPECT_FALSE(m.GetMessage(&data, &length));
    EXPECT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 8, 5, 3), kPostDone);
}

TEST_F(LocalConnectionMemoryTest, TargetNamesOfBothFormsAndBrokenHeaders) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    LocalConnectionSegment* s = m.Segment();
    auto put = [&](std::vector<uint8_t> bytes) {
        std::memcpy(s->message, bytes.data(), bytes.size());
        s->messageLength = static_cast<uint32_t>(bytes.size());
    };
    char name[16];
    put({0x0C, 0, 0, 0, 2, 'h', 'i'});
    ASSERT_TRUE(m.GetTargetName(name, sizeof name));
    EXPECT_STREQ(name, "hi");
    for (const std::vector<uint8_t>& bad : std::vector<std::vector<uint8_t>>{
             {0x02},                               // too short
             {0x02, 0, 9, 'a'},                    // name runs past the message
             {0x0C, 0, 0},                         // header cut off
             {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},  // the reserved length
             {0x05, 0, 1, 'a'},                    // not a string
         }) {
        put(bad);
        EXPECT_FALSE(m.GetTargetName(name, sizeof name));
    }
    // A length beyond the message area (another process's garbage) is no message.
    s->messageLength = LocalConnectionSegment::kMessageSize + 1;
    const void* data;
    int32_t length;
    EXPECT_FALSE(m.GetMessage(&data, &length));
    EXPECT_FALSE(m.GetTargetName(name, sizeof name));
}

// Every target the message area can hold is looked up in the registry, however long: a message
// to a name nobody registered is cleared at once rather than holding the only slot until it goes
// stale, and one to a registered name meets the version check.
TEST_F(LocalConnectionMemoryTest, LongTargetNamesAreLookedUpLikeShortOnes) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    const size_t longest = LocalConnectionSegment::kMessageSize - 3;
    for (size_t n : {size_t(1023), size_t(1024), size_t(2000), longest}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> message = MessageTo(std::string(n, 'a'), "");
        EXPECT_EQ(m.PostMessage(message.data(), static_cast<int32_t>(message.size()), 10, 1, 3), kPostRejected);
        EXPECT_EQ(m.Segment()->messageLength, 0u);
    }
    const std::string name(2000, 'b');
    ASSERT_TRUE(m.AddName(name.c_str(), 3, 3, '4'));
    std::vector<uint8_t> message = MessageTo(name);
    EXPECT_EQ(m.PostMessage(message.data(), static_cast<int32_t>(message.size()), 11, 5, 3), kPostRejected);
    EXPECT_EQ(m.Segment()->messageLength, 0u);
    EXPECT_EQ(m.PostMessage(message.data(), static_cast<int32_t>(message.size()), 11, 4, 3), kPostDone);
    EXPECT_EQ(m.Segment()->messageLength, message.size());
}

// The tick count starts again from 0 after 2^31 ticks: a message posted just before that goes
// stale after it like any other, instead of looking as if it came from the future for ever.
TEST_F(LocalConnectionMemoryTest, MessagePostedBeforeTheTickCountWrapsStillGoesStale) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    ASSERT_TRUE(m.AddName("box", 0, 0, '1'));
    std::vector<uint8_t> toBox = MessageTo("box");
    ASSERT_EQ(m.Lock(), 1);
    ASSERT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 10, 1, 0), kPostDone);
    m.Segment()->postTime = 0x7FFFFFF0u;
    m.lockTime = 5;  // 21 ticks later
    EXPECT_FALSE(m.DropStaleMessage());
    m.lockTime = 400;  // 416 ticks later
    EXPECT_TRUE(m.DropStaleMessage());
    m.Unlock();
    EXPECT_EQ(m.Segment()->messageLength, 0u);
    EXPECT_EQ(m.FindValue("box", 3), 0);
}

TEST_F(LocalConnectionMemoryTest, TooLongMessageIsRejectedNotReportedPosted) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    ASSERT_TRUE(m.AddName("box", 3, 3, '1'));
    std::vector<uint8_t> huge = MessageTo("box", std::string(LocalConnectionSegment::kMessageSize, 'x'));
    EXPECT_EQ(m.PostMessage(huge.data(), static_cast<int32_t>(huge.size()), 10, 1, 3), kPostRejected);
    EXPECT_EQ(m.Segment()->messageLength, 0u);
}

TEST_F(LocalConnectionMemoryTest, StaleMessageGoesWithEveryRegistrationOfItsTarget) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    ASSERT_TRUE(m.AddName("box", 0, 0, '1'));
    ASSERT_TRUE(m.AddName("other", 0, 0, '1'));
    // A second registration of the same name, as another sandbox may leave it.
    char* end = m.Segment()->registry;
    while (*end) end += std::strlen(end) + 1;
    std::memcpy(end, "BOX\0::2\0::3\0", 13);
    std::vector<uint8_t> toBox = MessageTo("box");
    ASSERT_EQ(m.PostMessage(toBox.data(), static_cast<int32_t>(toBox.size()), 10, 1, 0), kPostDone);
    EXPECT_FALSE(m.DropStaleMessage());  // just posted

    ASSERT_EQ(m.Lock(), 1);
    m.Segment()->postTime = static_cast<uint32_t>(m.LockTime()) - (m.MessageTimeout() + 1);
    EXPECT_TRUE(m.DropStaleMessage());
    m.Unlock();
    EXPECT_EQ(m.FindValue("box", 3), 0);
    EXPECT_EQ(m.FindValue("other", 3), 1);
    EXPECT_EQ(m.Segment()->messageLength, 0u);
}

TEST_F(LocalConnectionMemoryTest, AddNameThatWouldCrossTheEndWritesNothing) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    char* r = m.Segment()->registry;
    // Fill the registry with one long name so that only a few bytes are left.
    const size_t size = LocalConnectionSegment::kRegistrySize;
    std::memset(r, 'a', size - 20);
    std::memcpy(r + size - 20, "\0::1\0::1\0", 10);
    size_t terminator = size - 11;
    ASSERT_EQ(r[terminator], '\0');
    std::vector<char> before(r, r + size);
    EXPECT_FALSE(m.AddName("abc", 0, 0, '1'));  // 13 bytes needed, 11 left
    EXPECT_EQ(std::memcmp(before.data(), r, size), 0);
    EXPECT_TRUE(m.AddName("a", 0, 0, '1'));  // 11 bytes fit exactly
    EXPECT_EQ(m.FindValue("a", 0), 1);
}

TEST_F(LocalConnectionMemoryTest, RegistryWithoutATerminatorIsNotWalkedPastItsEnd) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    std::memset(m.Segment()->registry, 'z', LocalConnectionSegment::kRegistrySize);
    EXPECT_EQ(m.FindValue("zz", 3), 0);
    EXPECT_FALSE(m.AddName("zz", 3, 0, '1'));
    EXPECT_FALSE(m.RemoveName("zz", 3));
}

TEST_F(LocalConnectionMemoryTest, NestedLocksWaitOnceAndPostAtTheOutermostUnlock) {
    MacLocalConnectionMemory m(channel_);
    if (!Usable(m)) return;
    sem_t* probe = ::sem_open(channel_.semaphoreName.c_str(), 0);
    ASSERT_NE(probe, SEM_FAILED);
    int value = -1;
    EXPECT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.Lock(), 2);
    ::sem_getvalue(probe, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m.Unlock(), 1);
    ::sem_getvalue(probe, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m.Unlock(), 0);
    ::sem_getvalue(probe, &value);
    EXPECT_EQ(value, 1);
    // An unlock without a lock leaves the semaphore as it is.
    EXPECT_EQ(m.Unlock(), 0);
    ::sem_getvalue(probe, &value);
    EXPECT_EQ(value, 1);
    ::sem_close(probe);
}

TEST_F(LocalConnectionMemoryTest, ForeignSegmentIsRefused) {
    int id = ::shmget(channel_.key, sizeof(LocalConnectionSegment), IPC_CREAT | 0600);
    if (id == -1) GTEST_SKIP() << "no shared memory here";
    void* at = ::shmat(id, nullptr, 0);
    ASSERT_NE(at, reinterpret_cast<void*>(-1));
    {
        // Someone is attached, so nothing initialises the zero marker.
        MacLocalConnectionMemory m(channel_);
        EXPECT_EQ(m.Segment(), nullptr);
        EXPECT_EQ(m.Lock(), 0);
        EXPECT_EQ(m.FindValue("x", 3), 0);
        EXPECT_EQ(m.PostMessage("x", 1, 10, 1, 3), kPostBusy);
    }
    ::shmdt(at);
    ::shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
