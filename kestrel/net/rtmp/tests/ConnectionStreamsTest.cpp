// The streams a connection routes to: each is told once that the connection closed, and a
// stream that went after that close is never told again by a later one.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/net/rtmp/NetConnection.h"

namespace {

struct Quiet : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status&) override {}
};

struct CountingStream : RtmpStreamHandler {
    void HandleStreamMessage(std::unique_ptr<RtmpMessage>) override {}
    void HandleConnectionClosed() override { ++closes; }
    int closes = 0;
};

TEST(ConnectionStreamsTest, AStreamIsToldOfOneCloseOnly) {
    Quiet client;
    NetConnection connection(nullptr, &client);
    CountingStream stream;
    connection.ConnectNull();
    connection.AttachStream(1, &stream);
    connection.Close();
    EXPECT_EQ(stream.closes, 1);
    // The stream may go now; connecting and closing again must not reach it.
    connection.ConnectNull();
    connection.Close();
    EXPECT_EQ(stream.closes, 1);
}

}  // namespace
