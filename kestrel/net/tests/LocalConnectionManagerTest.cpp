#include "kestrel/net/LocalConnectionManager.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/MacLocalConnectionMemory.h"
#include "host/tests/LocalConnectionTestChannel.h"

namespace {

// A segment of the case's own, for one manager or several.
class LocalConnectionManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<LocalConnectionManager> Manager() {
        return std::make_unique<LocalConnectionManager>(std::make_unique<MacLocalConnectionMemory>(channel_));
    }

    LocalConnectionTestChannel unique_{0x4D};
    const LocalConnectionChannel& channel_ = unique_.Get();
};

// A listener of the test: what it gets, and what it does on a delivery.
class RecordingListener final : public LocalConnectionListener {
public:
    RecordingListener(const void* owner, std::string name, std::vector<std::string>* got)
        : owner_(owner), name_(std::move(name)), got_(got) {}
    const void* Owner() const override { return owner_; }
    bool OwnerAlive() const override { return alive; }
    const std::string& Name() const override { return name_; }
    char VersionChar() const override { return '3'; }
    void Deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation&) override {
        got_->push_back(name_ + " " + std::string(reinterpret_cast<const char*>(bytes), size_t(length)));
        if (onDeliver) onDeliver();
    }
    bool alive = true;
    std::function<void()> onDeliver;

private:
    const void* owner_;
    std::string name_;
    std::vector<std::string>* got_;
};

class RecordingMessage final : public LocalConnectionMessage {
public:
    RecordingMessage(const std::string& target, const std::string& body, std::vector<std::string>* results)
        : results_(results) {
        data = LocalConnectionTestMessage(target, body);
        builtForVersion = 3;
        senderSwfVersion = 8;
    }
    void OnResult(bool delivered) override { results_->push_back(delivered ? "posted" : "failed"); }

private:
    std::vector<std::string>* results_;
};

std::string Framed(const std::string& target, const std::string& body) {
    const std::vector<uint8_t> m = LocalConnectionTestMessage(target, body);
    return std::string(m.begin(), m.end());
}

TEST_F(LocalConnectionManagerTest, MessagesPassBetweenManagersOneAtATime) {
    auto receiver = Manager();
    auto sender = Manager();
    std::vector<std::string> got, results;
    int owner = 0;
    ASSERT_TRUE(receiver->AddConnection(std::make_unique<RecordingListener>(&owner, "a:chat", &got)));
    // One connection per owner; a name once.
    EXPECT_FALSE(receiver->AddConnection(std::make_unique<RecordingListener>(&owner, "a:other", &got)));
    int other = 0;
    EXPECT_FALSE(sender->AddConnection(std::make_unique<RecordingListener>(&other, "A:CHAT", &got)));
    EXPECT_EQ(sender->GetListenerVersion("A:Chat", 0), 3);
    EXPECT_TRUE(sender->Enqueue(std::make_unique<RecordingMessage>("A:Chat", "one", &results)));
    EXPECT_TRUE(sender->Enqueue(std::make_unique<RecordingMessage>("a:chat", "two", &results)));
    EXPECT_TRUE(sender->Enqueue(std::make_unique<RecordingMessage>("a:none", "three", &results)));
    sender->Idle();
    sender->Idle();
    // The second waits while the first occupies the slot.
    EXPECT_EQ(results, (std::vector<std::string>{"posted"}));
    receiver->Idle();
    sender->Idle();
    receiver->Idle();
    sender->Idle();
    EXPECT_EQ(got,
              (std::vector<std::string>{"a:chat " + Framed("A:Chat", "one"), "a:chat " + Framed("a:chat", "two")}));
    EXPECT_EQ(results, (std::vector<std::string>{"posted", "posted", "failed"}));
    EXPECT_FALSE(sender->HasQueuedMessages());
    // Too long for the slot: never queued.
    EXPECT_FALSE(sender->Enqueue(std::make_unique<RecordingMessage>(
        "a:chat", std::string(LocalConnectionManager::kMaxMessageBytes, 'x'), &results)));
}

TEST_F(LocalConnectionManagerTest, AListenerMayCloseItselfWhileItsMessageIsDelivered) {
    auto receiver = Manager();
    auto sender = Manager();
    std::vector<std::string> got, results;
    int owner = 0;
    auto listener = std::make_unique<RecordingListener>(&owner, "_chat", &got);
    RecordingListener* l = listener.get();
    l->onDeliver = [&] { EXPECT_TRUE(receiver->RemoveConnection(&owner)); };
    ASSERT_TRUE(receiver->AddConnection(std::move(listener)));
    sender->Enqueue(std::make_unique<RecordingMessage>("_chat", "x", &results));
    sender->Idle();
    receiver->Idle();
    EXPECT_EQ(got.size(), 1u);
    EXPECT_FALSE(receiver->HasListeners());
    EXPECT_EQ(sender->GetListenerVersion("_chat", 0), 0);
}

TEST_F(LocalConnectionManagerTest, ListenersWhoseOwnersWentGiveTheirNamesUp) {
    auto receiver = Manager();
    auto other = Manager();
    std::vector<std::string> got;
    int a = 0, b = 0;
    auto listener = std::make_unique<RecordingListener>(&a, "_chat", &got);
    RecordingListener* l = listener.get();
    ASSERT_TRUE(receiver->AddConnection(std::move(listener)));
    l->alive = false;
    // The same player frees the name for a new connection of its own.
    EXPECT_TRUE(receiver->AddConnection(std::make_unique<RecordingListener>(&b, "_chat", &got)));
    EXPECT_EQ(other->GetListenerVersion("_chat", 0), 3);
    receiver->Shutdown();
    EXPECT_EQ(other->GetListenerVersion("_chat", 0), 0);
}

// A name still held by a connection whose owner this player gave up: the manager asks for what
// nothing counts to go, tries again, then asks for a full collection and tries a third time.
// A name another player holds stays taken after both.
TEST_F(LocalConnectionManagerTest, ATakenNameIsTriedAgainAfterEachReclaim) {
    struct Case {
        const char* what;
        int freedAt;  // 0 by the first reclaim, 1 by the full one, -1 never
        bool added;
        std::vector<std::string> asked;
    } cases[] = {{"counted", 0, true, {"reap"}},
                 {"cycle", 1, true, {"reap", "full"}},
                 {"another player's", -1, false, {"reap", "full"}}};
    for (const Case& c : cases) {
        auto receiver = Manager();
        auto other = Manager();
        std::vector<std::string> got, asked;
        int a = 0, b = 0;
        auto listener = std::make_unique<RecordingListener>(&a, "_chat", &got);
        RecordingListener* held = listener.get();
        ASSERT_TRUE((c.freedAt < 0 ? other : receiver)->AddConnection(std::move(listener))) << c.what;
        receiver->reclaim = [&](bool full) {
            asked.push_back(full ? "full" : "reap");
            if (c.freedAt == int(full)) held->alive = false;
        };
        EXPECT_EQ(receiver->AddConnection(std::make_unique<RecordingListener>(&b, "_chat", &got)), c.added) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

TEST_F(LocalConnectionManagerTest, ASlotLongerThanTheMessageAreaIsNeverRead) {
    auto receiver = Manager();
    MacLocalConnectionMemory memory(channel_);
    ASSERT_NE(memory.segment, nullptr);
    std::vector<std::string> got;
    int owner = 0;
    ASSERT_TRUE(receiver->AddConnection(std::make_unique<RecordingListener>(&owner, "_chat", &got)));
    // Another process wrote a length past the message area.
    const std::vector<uint8_t> m = LocalConnectionTestMessage("_chat", "x");
    memory.Lock();
    std::copy(m.begin(), m.end(), memory.segment->message);
    memory.segment->messageLength = LocalConnectionSegment::kMessageSize + 100;
    memory.Unlock();
    receiver->Idle();
    EXPECT_TRUE(got.empty());
}

}  // namespace

namespace {

// The time of the last message handed to a listener, on the manager's clock.
TEST_F(LocalConnectionManagerTest, DeliveriesAndPostsAreTimedOnTheManagersClock) {
    auto receiver = Manager();
    auto sender = Manager();
    double now = 250;
    receiver->clock = [&] { return now; };
    std::vector<std::string> got, results;
    int owner = 0;
    ASSERT_TRUE(receiver->AddConnection(std::make_unique<RecordingListener>(&owner, "a:chat", &got)));
    EXPECT_EQ(receiver->LastActivityTime(), -1);
    ASSERT_TRUE(sender->Enqueue(std::make_unique<RecordingMessage>("a:chat", "one", &results)));
    sender->Idle();
    receiver->Idle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(receiver->LastActivityTime(), 250);
    // Nothing for this player: the time stays.
    now = 400;
    receiver->Idle();
    EXPECT_EQ(receiver->LastActivityTime(), 250);
    // A message of its own put into the slot counts as well, delivered or not.
    now = 500;
    ASSERT_TRUE(receiver->Enqueue(std::make_unique<RecordingMessage>("b:nobody", "two", &results)));
    receiver->Idle();
    EXPECT_FALSE(receiver->HasQueuedMessages());
    EXPECT_EQ(receiver->LastActivityTime(), 500);
}

}  // namespace
