#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/ChunkScheduler.h"
#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/net/rtmp/RtmpHandshake.h"
#include "kestrel/net/rtmp/RtmpMessageStream.h"

namespace {

struct Collect : RtmpChunkReader::Sink {
    void OnMessage(std::unique_ptr<RtmpMessage> m) override { messages.push_back(std::move(m)); }
    std::vector<std::unique_ptr<RtmpMessage>> messages;
};

std::unique_ptr<RtmpMessage> Make(uint8_t type, uint32_t length, uint32_t time, uint32_t stream, uint8_t fill = 0) {
    auto m = std::make_unique<RtmpMessage>(length);
    m->SetType(type);
    m->SetLength(length);
    for (uint32_t i = 0; i < length; i++) m->Payload()[i] = uint8_t(fill + i * 7);
    m->SetTimestamp(time);
    m->SetStreamId(stream);
    return m;
}

bool SameMessage(const RtmpMessage& a, const RtmpMessage& b) {
    return a.Type() == b.Type() && a.DataSize() == b.DataSize() && a.Timestamp() == b.Timestamp() &&
           a.StreamId() == b.StreamId() && std::equal(a.Payload(), a.Payload() + a.DataSize(), b.Payload());
}

}  // namespace

// The writer's chunks read back to the same messages, however the bytes are cut and whatever
// header forms, chunk streams and time stamps (extended ones too) they need.
TEST(ChunkStreamTest, WrittenMessagesReadBack) {
    std::mt19937 random(7);
    for (uint32_t chunkSize : {1u, 128u, 4096u, 70000u}) {
        std::vector<std::unique_ptr<RtmpMessage>> sent;
        uint32_t time = 0;
        for (int i = 0; i < 60; i++) {
            const uint8_t type = i % 3 == 0 ? kRtmpAudio : i % 3 == 1 ? kRtmpVideo : kRtmpData;
            const uint32_t length = i % 5 == 0 ? 0 : i % 7 == 0 ? 100000 : uint32_t(random() % 600);
            // Equal deltas (header-less starts), a jump back (a full header) and stamps past 24 bits.
            time = i == 20 ? 5 : i >= 40 ? 0xFFFFF0 + uint32_t(i) * 1000 : time + 40;
            sent.push_back(Make(type, length, time, i < 50 ? 1 : 7, uint8_t(i)));
        }
        RtmpChunkWriter writer(RtmpChunkReader::kDefaultChunkSize);
        std::vector<uint8_t> bytes;
        // The size change travels first, on the control chunk stream.
        writer.WriteMessage(2, *MakeControlMessage(kRtmpSetChunkSize, chunkSize), bytes);
        writer.SetChunkSize(chunkSize);
        for (auto& m : sent) writer.WriteMessage(4 + m->Type() % 3 * 100, *m, bytes);
        for (size_t piece : {size_t(1), size_t(3), size_t(1000), bytes.size()}) {
            Collect sink;
            RtmpChunkReader reader(&sink);
            for (size_t at = 0; at < bytes.size(); at += piece)
                ASSERT_TRUE(reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at))) << reader.Error();
            ASSERT_EQ(sink.messages.size(), sent.size());
            for (size_t i = 0; i < sent.size(); i++)
                EXPECT_TRUE(SameMessage(*sink.messages[i], *sent[i])) << "chunk size " << chunkSize << ", message " << i;
            EXPECT_EQ(reader.ChunkSize(), chunkSize);
            EXPECT_FALSE(reader.HasPartial());
        }
    }
}

// The four header forms as a peer writes them, by hand.
TEST(ChunkStreamTest, HeaderFormsByHand) {
    const std::vector<uint8_t> bytes = {
        // Full header: chunk stream 4, time 1000, 2 bytes, audio, stream 1.
        0x04, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x02, 0x08, 0x01, 0x00, 0x00, 0x00, 0xAA, 0xBB,
        // Without stream id: delta 20, 1 byte, video.
        0x44, 0x00, 0x00, 0x14, 0x00, 0x00, 0x01, 0x09, 0xCC,
        // Delta only: 30.
        0x84, 0x00, 0x00, 0x1E, 0xDD,
        // No header: the same delta again.
        0xC4, 0xEE,
        // Chunk stream 64 + 6, two-byte basic header form, extended stamp.
        0x00, 0x06, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x55,
    };
    Collect sink;
    RtmpChunkReader reader(&sink);
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size())) << reader.Error();
    ASSERT_EQ(sink.messages.size(), 5u);
    const uint32_t times[] = {1000, 1020, 1050, 1080, 0x01020304};
    const uint8_t types[] = {8, 9, 9, 9, 18};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(sink.messages[i]->Timestamp(), times[i]) << i;
        EXPECT_EQ(sink.messages[i]->Type(), types[i]) << i;
    }
    EXPECT_EQ(sink.messages[0]->StreamId(), 1u);
    EXPECT_EQ(sink.messages[3]->Payload()[0], 0xEE);
    EXPECT_EQ(sink.messages[4]->StreamId(), 0u);
}

TEST(ChunkStreamTest, AbortDropsTheUnfinishedMessage) {
    RtmpChunkWriter writer;
    std::vector<uint8_t> bytes;
    auto big = Make(kRtmpVideo, 300, 0, 1);
    writer.WriteChunk(5, *big, 0, bytes);  // the first 128 bytes only
    writer.WriteMessage(2, *MakeAbortMessage(5), bytes);
    writer.WriteMessage(5, *Make(kRtmpVideo, 10, 40, 1), bytes);
    Collect sink;
    RtmpChunkReader reader(&sink);
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size())) << reader.Error();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0]->DataSize(), 10u);
}

// A peer that breaks the chunk stream stops the reader with a reason.
TEST(ChunkStreamTest, BrokenStreamsAreRefused) {
    auto chunkSize = [](uint32_t size) {
        std::vector<uint8_t> b;
        RtmpChunkWriter().WriteMessage(2, *MakeControlMessage(kRtmpSetChunkSize, size), b);
        return b;
    };
    std::vector<uint8_t> cutInto;
    {
        RtmpChunkWriter w;
        w.WriteChunk(4, *Make(kRtmpVideo, 300, 0, 1), 0, cutInto);
        RtmpChunkWriter other;  // a second full header on the same chunk stream
        other.WriteMessage(4, *Make(kRtmpAudio, 5, 0, 1), cutInto);
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a chunk size of 0", chunkSize(0)},
        {"a chunk size of 2^31", chunkSize(0x80000000u)},
        {"a header that cuts into a message", cutInto},
        {"a compressed header first", {0x44, 0, 0, 0, 0, 0, 1, 8, 0}},
        {"a header-less chunk first", {0xC5}},
    };
    for (const Case& c : cases) {
        Collect sink;
        RtmpChunkReader reader(&sink);
        EXPECT_FALSE(reader.Feed(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(reader.Failed()) << c.what;
        EXPECT_FALSE(reader.Error().empty()) << c.what;
        // Once broken, it stays broken.
        EXPECT_FALSE(reader.Feed(c.bytes.data(), c.bytes.size())) << c.what;
    }
}

TEST(ChunkStreamTest, UnfinishedMessagesAreBounded) {
    // Headers that each claim the largest message on a chunk stream of their own, and no data:
    // the reader refuses before it has made room for more than its bound.
    // Full headers in the two-byte form (chunk streams 64 and up), 128 bytes of data each.
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 64; i++) {
        bytes.insert(bytes.end(), {0x00, uint8_t(i), 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0});
        bytes.insert(bytes.end(), 128, 0);
    }
    Collect sink;
    RtmpChunkReader reader(&sink);
    EXPECT_FALSE(reader.Feed(bytes.data(), bytes.size()));
    EXPECT_NE(reader.Error().find("unfinished"), std::string::npos) << reader.Error();
    EXPECT_LE(RtmpMessageBytes.load(), int64_t(RtmpChunkReader::kMaxPendingBytes) + 64);
}

TEST(ChunkStreamTest, HandshakeEchoesTheServersBlock) {
    RtmpHandshake h;
    const std::vector<uint8_t> hello = h.Start(1234);
    ASSERT_EQ(hello.size(), 1537u);
    EXPECT_EQ(hello[0], 3);
    EXPECT_EQ(hello[4], 1234 & 0xFF);
    std::vector<uint8_t> server(1 + 2 * 1536);
    server[0] = 3;
    for (size_t i = 1; i < server.size(); i++) server[i] = uint8_t(i);
    server.insert(server.end(), {0xAB, 0xCD});  // the chunk stream begins in the same read
    std::vector<uint8_t> reply;
    size_t used = 0;
    // In two pieces: the echo goes out as soon as the server's block is complete.
    EXPECT_EQ(h.Feed(server.data(), 1000, &reply, &used), RtmpHandshake::State::kSent);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(h.Feed(server.data() + 1000, server.size() - 1000, &reply, &used), RtmpHandshake::State::kDone);
    EXPECT_EQ(used, 1 + 2 * 1536 - 1000u);
    ASSERT_EQ(reply.size(), 1536u);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), server.begin() + 1));

    RtmpHandshake other;
    other.Start(0);
    const uint8_t encrypted[] = {6};
    EXPECT_EQ(other.Feed(encrypted, 1, &reply, &used), RtmpHandshake::State::kFailed);
    EXPECT_NE(other.Error().find("version 6"), std::string::npos);
}

namespace {

struct Source {
    std::vector<std::unique_ptr<RtmpMessage>> messages;
    size_t next = 0;
    static RtmpMessage* Pull(void* self) {
        auto* s = static_cast<Source*>(self);
        return s->next < s->messages.size() ? s->messages[s->next++].release() : nullptr;
    }
};

}  // namespace

// Audio (weight 100) is not held back behind a large video message (weight 1): its messages
// go out between the video's chunks.
TEST(ChunkStreamTest, SchedulerSharesOutputByWeight) {
    ChunkScheduler scheduler;
    ChunkQueue audio, video;
    Source audioSource, videoSource;
    for (int i = 0; i < 10; i++) audioSource.messages.push_back(Make(kRtmpAudio, 100, uint32_t(i) * 23, 1));
    videoSource.messages.push_back(Make(kRtmpVideo, 128 * 50, 0, 1));
    audio.SetPullCallback(&Source::Pull, &audioSource);
    video.SetPullCallback(&Source::Pull, &videoSource);
    scheduler.Add(&video, 1, 1);
    scheduler.Add(&audio, 100, 0);
    RtmpChunkWriter writer;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(scheduler.Fill(writer, bytes, SIZE_MAX));
    Collect sink;
    RtmpChunkReader reader(&sink);
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size())) << reader.Error();
    ASSERT_EQ(sink.messages.size(), 11u);
    EXPECT_EQ(sink.messages.back()->Type(), kRtmpVideo);
    for (int i = 0; i < 10; i++) EXPECT_EQ(sink.messages[i]->Type(), kRtmpAudio);

    // A queue removed in the middle of a message has it aborted, and the peer drops it.
    ChunkQueue half;
    Source halfSource;
    halfSource.messages.push_back(Make(kRtmpVideo, 1000, 0, 1));
    halfSource.messages.push_back(Make(kRtmpVideo, 10, 0, 1));
    half.SetPullCallback(&Source::Pull, &halfSource);
    scheduler.Add(&half, 1, 1);
    bytes.clear();
    EXPECT_TRUE(scheduler.Fill(writer, bytes, 1));  // one chunk only
    scheduler.Remove(&half);
    scheduler.Add(&half, 1, 1);
    scheduler.Fill(writer, bytes, SIZE_MAX);
    sink.messages.clear();
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size())) << reader.Error();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0]->DataSize(), 10u);
}

TEST(ChunkStreamTest, ChannelDropsTheOldestWhenFull) {
    RtmpMessageStream channel;
    channel.queueLimit = 1000;
    channel.dropCount = 500;
    channel.streamId = 3;
    for (uint32_t i = 0; i < 1001; i++) channel.QueueMessage(Make(kRtmpAudio, 1, i, 0).release());
    EXPECT_EQ(channel.QueuedCount(), 501u);
    EXPECT_EQ(channel.DroppedCount(), 500u);
    std::unique_ptr<RtmpMessage> first(channel.chunkQueue()->Pull());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Timestamp(), 500u);
    EXPECT_EQ(first->StreamId(), 3u);
}
