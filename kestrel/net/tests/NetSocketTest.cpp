// The socket base's state machine and write queue, through a socket of the test's own whose
// raw writes take what the case lets them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/NetSocket.h"

namespace {

// Stands in for a connection with no system socket behind it. The base's callbacks append text to
// `events`, so comparing one vector checks which callbacks ran and in what order. WriteRaw follows
// `room` and `failWrites`, which a case may change between two flushes.
class RecordingSocket final : public NetSocket {
public:
    RecordingSocket() : NetSocket(nullptr) {}
    bool ConnectByName(const std::string&, uint16_t) override { return false; }
    bool ConnectToAddress(const std::string&, const std::string&, uint16_t) override { return false; }
    void OnConnectResult(bool failed) override { events.push_back(failed ? "connect failed" : "connected"); }
    void OnClosed() override { events.push_back("closed"); }
    void OnOutputProgress(uint32_t pending, uint32_t total) override {
        events.push_back("progress " + std::to_string(pending) + " " + std::to_string(total));
    }
    void OnDataReceived(bool, const uint8_t*, uint32_t) override {}
    std::string GetHost() const override { return "host"; }
    int32_t GetPort() const override { return 1; }
    std::string GetAddress() const override { return std::string(); }
    // Takes at most `room` bytes a write (all when negative); a room of 0 takes nothing.
    int32_t WriteRaw(const uint8_t* bytes, int32_t length) override {
        // Leaves before anything is recorded, so a failed write changes neither `written` nor
        // `writes`. The -1 differs from a room of 0, which counts as a write that took nothing.
        if (failWrites) return -1;
        // The room holds for one call and is not used up: with room 3, a second call in the same
        // flush would take three more bytes. That is how a case can tell that the flush stopped
        // after its first short write.
        const int32_t n = room < 0 ? length : std::min(room, length);
        written.append(reinterpret_cast<const char*>(bytes), size_t(n));
        ++writes;
        return n;
    }
    void Close() override { ++closes; }
    NetSocket* AsPollable() override { return this; }
    void Poll() override {}

    std::vector<std::string> events;
    std::string written;
    int32_t room = -1;
    int32_t writes = 0;
    int32_t closes = 0;
    bool failWrites = false;
};

// Nothing here deletes a socket. It is cancelled first, then the registry purges it, and the
// registry itself goes before the heap fixture is torn down.
class NetSocketTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry_ = std::make_unique<IdentifiedObjectList>();
        socket_ = new RecordingSocket;
    }
    void TearDown() override {
        // Some cases have cancelled the socket by now, either directly or by closing it after it
        // left the closed state.
        if (!socket_->cancelled.load()) socket_->Cancel();
        registry_->Purge(nullptr);
        registry_.reset();
        CoreHeapFixture::TearDown();
    }
    std::unique_ptr<IdentifiedObjectList> registry_;
    RecordingSocket* socket_ = nullptr;  // the registry's
};

TEST_F(NetSocketTest, EachMoveRaisesTheEventItMeans) {
    struct Case {
        const char* name;
        // State and quiet flag, handed to SetState in this order. Plain numbers let the last row
        // pass 7 and -1, which must change nothing. Quiet silences the closed event alone: closing
        // quietly while still connecting raises "connect failed" all the same.
        std::vector<std::pair<int32_t, bool>> moves;
        std::vector<std::string> events;
        bool closedAndCancelled;
    } cases[] = {
        {"a connect that fails", {{1, false}, {0, false}}, {"connect failed"}, true},
        {"a socket that never connected", {{0, false}}, {}, false},
        {"connecting never connected", {{2, false}, {0, true}}, {"connect failed"}, true},
        {"by name, then the address, then connected", {{1, false}, {2, false}, {3, false}}, {"connected"}, false},
        {"connected twice", {{2, false}, {3, false}, {3, false}}, {"connected"}, false},
        {"the peer's close", {{2, false}, {3, false}, {0, false}}, {"connected", "closed"}, true},
        {"the owner's quiet close", {{2, false}, {3, false}, {0, true}}, {"connected"}, true},
        {"no such state", {{7, false}, {-1, false}}, {}, false},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh socket, since a close after connecting or while connecting
        // cancels it for good.
        auto* s = new RecordingSocket;
        for (const auto& [state, quiet] : c.moves) s->SetState(state, quiet);
        EXPECT_EQ(s->events, c.events) << c.name;
        // True takes both halves: exactly one Close and a cancelled socket.
        EXPECT_EQ(s->closes == 1 && s->cancelled.load(), c.closedAndCancelled) << c.name;
        if (!s->cancelled.load()) s->Cancel();
    }
}

TEST_F(NetSocketTest, QueuedBytesGoOutOnlyOnceConnected) {
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    // A closed socket queues nothing.
    EXPECT_FALSE(socket_->QueueBytes(hello, 5));
    // Connecting is enough for the queue to accept bytes: five from the string and one zero byte
    // make six.
    socket_->SetState(NetSocket::kConnectingToAddress, false);
    EXPECT_TRUE(socket_->QueueString("hello"));
    EXPECT_TRUE(socket_->QueueByte(0));
    EXPECT_EQ(socket_->QueuedOutput(), 6u);
    // A flush before the connection stands must write nothing, keep the queue and report no
    // progress.
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, "");
    socket_->SetState(NetSocket::kConnected, false);
    socket_->FlushWriteQueue();
    // The length of 6 is needed to keep the trailing zero byte in the expected string; built from
    // the literal alone it would end at the "o".
    EXPECT_EQ(socket_->written, std::string("hello\0", 6));
    EXPECT_EQ(socket_->BytesSent(), 6u);
    EXPECT_EQ(socket_->events, (std::vector<std::string>{"connected", "progress 0 6"}));
}

TEST_F(NetSocketTest, APartialOrRefusedWriteEndsTheFlushAndTheRestWaits) {
    socket_->SetState(NetSocket::kConnectingByName, false);
    socket_->SetState(NetSocket::kConnected, false);
    ASSERT_TRUE(socket_->QueueString("abcdefgh"));
    socket_->room = 3;
    // Three of the eight bytes go out, so the report reads 5 pending and 3 sent. The short write
    // ends the flush instead of being tried again at once.
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, "abc");
    EXPECT_EQ(socket_->writes, 1);
    socket_->room = 0;
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, "abc");
    // A failed write keeps the five waiting bytes and does not close the socket: the events below
    // hold no "closed", and the next flush sends the rest.
    socket_->failWrites = true;
    socket_->FlushWriteQueue();
    socket_->failWrites = false;
    socket_->room = -1;
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, "abcdefgh");
    EXPECT_EQ(socket_->QueuedOutput(), 0u);
    // Only the flushes that wrote something report.
    EXPECT_EQ(socket_->events, (std::vector<std::string>{"connected", "progress 5 3", "progress 0 8"}));
}

// A queue larger than one chunk goes out whole, piece by piece.
TEST_F(NetSocketTest, AQueueOfManyChunksGoesOutWholeInOrder) {
    socket_->SetState(NetSocket::kConnectingToAddress, false);
    socket_->SetState(NetSocket::kConnected, false);
    std::string big;
    // The letters repeat every 26 bytes, so a lost, doubled or swapped piece shows up in the
    // comparison unless its length is a multiple of 26.
    for (int i = 0; i < 300000; ++i) big.push_back(char('a' + i % 26));
    // Two queueings: the second runs past the first chunk into a new one.
    ASSERT_TRUE(socket_->QueueBytes(reinterpret_cast<const uint8_t*>(big.data()), 1000));
    ASSERT_TRUE(socket_->QueueBytes(reinterpret_cast<const uint8_t*>(big.data()) + 1000, uint32_t(big.size() - 1000)));
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, big);
    // The room is unlimited here, so more than one write can only come from the queue handing over
    // its bytes in pieces.
    EXPECT_GT(socket_->writes, 1);
    EXPECT_EQ(socket_->BytesSent(), big.size());
}

// Leaving the closed state counts the bytes afresh.
TEST_F(NetSocketTest, BytesSentCountFromTheLastConnect) {
    socket_->SetState(NetSocket::kConnectingToAddress, false);
    socket_->SetState(NetSocket::kConnected, false);
    ASSERT_TRUE(socket_->QueueString("abc"));
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->BytesSent(), 3u);
    socket_->SetState(NetSocket::kClosed, true);
    // The close has cancelled this socket, yet it can still leave the closed state, and that step
    // sets the count back to 0.
    socket_->SetState(NetSocket::kConnectingByName, false);
    EXPECT_EQ(socket_->BytesSent(), 0u);
}

// A cancelled socket that still writes tells its owner that nothing waits any more, whatever
// is left in the queue.
TEST_F(NetSocketTest, ProgressOfACancelledSocketReportsNothingPending) {
    socket_->SetState(NetSocket::kConnectingToAddress, false);
    socket_->SetState(NetSocket::kConnected, false);
    ASSERT_TRUE(socket_->QueueString("abcdefgh"));
    // Cancelling neither empties the queue nor stops a flush. Of eight bytes three go out and five
    // stay queued, but the owner is told 0 pending.
    socket_->Cancel();
    socket_->room = 3;
    socket_->FlushWriteQueue();
    EXPECT_EQ(socket_->written, "abc");
    EXPECT_EQ(socket_->QueuedOutput(), 5u);
    EXPECT_EQ(socket_->events, (std::vector<std::string>{"connected", "progress 0 3"}));
}

}  // namespace
