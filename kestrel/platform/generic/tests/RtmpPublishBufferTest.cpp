// A stream publishing to a server of the test's own over a socket the test can hold full: while
// it is, the connection's writer takes nothing and the stream's media wait in its publish queue.
// What waits is the publisher's bufferLength and the buffer lengths of its info, by kind; once
// the socket takes again it all leaves and they are 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/platform/generic/RtmpSocketTransport.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

constexpr uint32_t kPictureBytes = 4000;
constexpr uint32_t kSoundBytes = 1000;

// A socket transport that says it is full while `held`.
class HeldTransport final : public RtmpTransport {
public:
    HeldTransport(std::unique_ptr<RtmpTransport> inner, const std::atomic<bool>* held)
        : inner_(std::move(inner)), held_(held) {}
    bool Connect(const std::string& host, uint16_t port, Listener* listener) override {
        return inner_->Connect(host, port, listener);
    }
    bool Send(const uint8_t* bytes, size_t length) override { return inner_->Send(bytes, length); }
    size_t QueuedOutput() override { return *held_ ? std::numeric_limits<size_t>::max() : inner_->QueuedOutput(); }
    void Close() override { inner_->Close(); }

private:
    std::unique_ptr<RtmpTransport> inner_;
    const std::atomic<bool>* held_;
};

class HeldTransports final : public RtmpTransportFactory {
public:
    explicit HeldTransports(const std::atomic<bool>* held) : held_(held) {}
    std::unique_ptr<RtmpTransport> CreateTransport(bool secure) override {
        return std::make_unique<HeldTransport>(sockets_.CreateTransport(secure), held_);
    }

private:
    RtmpSocketTransportFactory sockets_{nullptr};
    const std::atomic<bool>* held_;
};

class RtmpPublishBuffer : public RtmpSocketFixture {
protected:
    void TearDown() override {
        stream.reset();
        connection.reset();
        server.reset();
        RtmpSocketFixture::TearDown();
    }
    // Connected and publishing "live" with a minute of buffer time, the socket held.
    void Start() {
        server.emplace([](FakeServer& s) { s.Accept(); }, [](FakeServer& s, const RtmpCommand& c, uint32_t) {
            if (c.name == "createStream")
                s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
        });
        connection = std::make_unique<NetConnection>(&transports, &log);
        ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
        stream = std::make_unique<NetStream>(connection.get(), &host, &client);
        stream->SetBufferTime(60000);
        stream->DispatchCommand("publish", {AMFValue::String("live")});
        ASSERT_TRUE(ServiceUntil(*connection, [&] {
            const std::vector<RtmpCommand> commands = server->Commands();
            return std::any_of(commands.begin(), commands.end(),
                               [](const RtmpCommand& c) { return c.name == "publish"; });
        })) << log.Joined();
        ASSERT_TRUE(stream->CanSendMedia());
        held = true;
    }
    void Send(uint8_t type, uint32_t timeMs, uint32_t bytes, uint8_t first) {
        std::vector<uint8_t> body(bytes, 0x55);
        body[0] = first;
        ASSERT_TRUE(
            stream->SendStampedMediaMessage(std::unique_ptr<RtmpMessage>(nstest::MakeMessage(type, timeMs, body))));
    }

    std::atomic<bool> held{false};
    HeldTransports transports{&held};
    std::optional<FakeServer> server;
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

}  // namespace

TEST_F(RtmpPublishBuffer, WhatWaitsForTheConnectionIsThePublishersBuffer) {
    Start();
    // Three key frames 100 ms apart, two sounds between the last two.
    Send(kRtmpVideo, 1000, kPictureBytes, 0x12);
    Send(kRtmpVideo, 1100, kPictureBytes, 0x12);
    Send(kRtmpAudio, 1150, kSoundBytes, 0x2E);
    Send(kRtmpVideo, 1200, kPictureBytes, 0x12);
    Send(kRtmpAudio, 1200, kSoundBytes, 0x2E);

    EXPECT_EQ(stream->BufferLength(), 200u);
    EXPECT_EQ(stream->GetBufferByteLength(0, true), 2.0 * kSoundBytes);
    EXPECT_EQ(stream->GetBufferByteLength(1, true), 3.0 * kPictureBytes);
    EXPECT_EQ(stream->GetBufferByteLength(2, true), 0);
    EXPECT_DOUBLE_EQ(stream->GetBufferLength(0, true), 0.05);
    EXPECT_DOUBLE_EQ(stream->GetBufferLength(1, true), 0.2);
    EXPECT_EQ(stream->GetBufferLength(2, true), 0);

    // The socket takes again: the next sound wakes the writer, and all of it leaves.
    held = false;
    Send(kRtmpAudio, 1250, kSoundBytes, 0x2E);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream->BufferLength() == 0; })) << stream->BufferLength();
    for (int kind = 0; kind < 3; kind++) {
        EXPECT_EQ(stream->GetBufferByteLength(kind, true), 0) << kind;
        EXPECT_EQ(stream->GetBufferLength(kind, true), 0) << kind;
    }
    EXPECT_TRUE(server->WaitFor([](const RtmpMessage& m) { return m.Type() == kRtmpAudio && m.Timestamp() == 1250; }))
        << "what waited went to the server";
}
