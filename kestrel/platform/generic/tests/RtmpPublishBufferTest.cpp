// A stream publishing to a server of the test's own that stops reading once the publish came:
// the connection's writer fills the socket and then leaves the stream's media waiting in its
// publish queue. What waits is the publisher's bufferLength and the buffer lengths of its info,
// by kind; once the server reads again it all leaves and they are 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

constexpr uint32_t kPictureBytes = 64 * 1024;
constexpr uint32_t kSoundBytes = 1000;
constexpr uint32_t kPictureSpacingMs = 100;

class RtmpPublishBuffer : public RtmpSocketFixture {
protected:
    void TearDown() override {
        reading = true;
        stream.reset();
        server.reset();
        RtmpSocketFixture::TearDown();
    }
    // Connected and publishing "live" with a minute of buffer time; the server reads nothing
    // after the publish until `reading` is set.
    void Start() {
        server.emplace([](FakeServer& s) { s.Accept(); },
                       [this](FakeServer& s, const RtmpCommand& c, uint32_t) {
                           if (c.name == "createStream")
                               s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
                           if (c.name != "publish") return;
                           published = true;
                           const auto until = std::chrono::steady_clock::now() + tlstest::kPatience;
                           while (!reading && std::chrono::steady_clock::now() < until)
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       });
        ASSERT_TRUE(ConnectTo(server->Url())) << log.Joined();
        stream = std::make_unique<NetStream>(connection.get(), &host, &client);
        stream->SetBufferTime(60000);
        stream->DispatchCommand("publish", {AMFValue::String("live")});
        ASSERT_TRUE(ServiceUntil(*connection, [&] { return published.load(); })) << log.Joined();
        ASSERT_TRUE(stream->CanSendMedia());
    }
    bool Send(uint8_t type, uint32_t timeMs, uint32_t bytes, uint8_t first) {
        std::vector<uint8_t> body(bytes, 0x55);
        body[0] = first;
        return stream->SendStampedMediaMessage(std::unique_ptr<RtmpMessage>(nstest::MakeMessage(type, timeMs, body)));
    }

    std::optional<FakeServer> server;
    std::atomic<bool> published{false}, reading{false};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

}  // namespace

TEST_F(RtmpPublishBuffer, WhatWaitsForTheConnectionIsThePublishersBuffer) {
    Start();
    // Key frames until the socket is full and three of them wait in the queue.
    uint32_t t = 0;
    for (int i = 0; i < 2000 && stream->Publishing().QueuedBytes(1) < 3.0 * kPictureBytes; i++, t += kPictureSpacingMs)
        ASSERT_TRUE(Send(kRtmpVideo, t, kPictureBytes, 0x12));
    ASSERT_GE(stream->Publishing().QueuedBytes(1), 3.0 * kPictureBytes) << "the socket took everything";
    const uint32_t lastPicture = t - kPictureSpacingMs;
    // Then two sounds, within the pictures' span.
    ASSERT_TRUE(Send(kRtmpAudio, lastPicture - 50, kSoundBytes, 0x2E));
    ASSERT_TRUE(Send(kRtmpAudio, lastPicture, kSoundBytes, 0x2E));

    const double pictures = stream->Publishing().QueuedBytes(1) / kPictureBytes;
    const double pictureSpanMs = (pictures - 1) * kPictureSpacingMs;
    EXPECT_DOUBLE_EQ(stream->BufferLength(), pictureSpanMs);
    EXPECT_DOUBLE_EQ(stream->GetBufferByteLength(0, true), 2.0 * kSoundBytes);
    EXPECT_DOUBLE_EQ(stream->GetBufferByteLength(1, true), pictures * kPictureBytes);
    EXPECT_DOUBLE_EQ(stream->GetBufferByteLength(2, true), 0);
    EXPECT_DOUBLE_EQ(stream->GetBufferLength(0, true), 0.05);
    EXPECT_DOUBLE_EQ(stream->GetBufferLength(1, true), pictureSpanMs / 1000);
    EXPECT_DOUBLE_EQ(stream->GetBufferLength(2, true), 0);

    reading = true;
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream->BufferLength() == 0; })) << stream->BufferLength();
    for (int kind = 0; kind < 3; kind++) {
        EXPECT_EQ(stream->GetBufferByteLength(kind, true), 0) << kind;
        EXPECT_EQ(stream->GetBufferLength(kind, true), 0) << kind;
    }
}
