// How a playing stream hands its queued messages to its decoder: each message's payload kind,
// frame type and header length; refusals that leave the message queued; the headers and key
// frame kept for a restart; client-side seeks by video information frames; what waits in the
// pending list; retention while decoding on the decoder's threads; PCM from the transcoder; the
// decoder's sound a drain took before its time, kept for the next pull; and a Sorenson file
// ffmpeg made, appended to a stream whose decoder is the real video pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/StreamPayload.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/VideoPipeline.h"

namespace streamdecoderfeedtest {
namespace {

using namespace KestrelVideo;

struct Seen {
    uint32_t type, time, frameType, headerLength, length;
    int32_t shown;  // Time ()
    uint8_t first;  // first data byte, 0 without data
};

// A decoder that records what it takes, takes at most `room` payloads (-1 any number), and
// answers PCM blocks when it stands for a transcoder.
class RecordingDecoder final : public VideoCodec {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    bool GetCapabilities(VideoHost*, CodecCapabilities*) override { return true; }
    bool Configure(const StreamFormat*, OutputFormat*) override { return true; }
    bool Decode(Payload* p, bool) override {
        if (room == 0 || (videoRoom == 0 && p->type == Payload::kVideo)) return false;
        if (videoRoom > 0 && p->type == Payload::kVideo) --videoRoom;
        if (room > 0) --room;
        seen.push_back({p->type, p->time, p->frameType, p->headerLength, p->length, p->Time(),
                        p->data && p->length ? p->data[0] : uint8_t(0)});
        p->Release();
        pcmOwed += pcmPerPayload;
        return true;
    }
    bool Seek(uint32_t t) override {
        seeks.push_back(t);
        return true;
    }
    void SetQueueLimit(int32_t limit) override { queueLimits.push_back(limit); }
    void GetStatistics(CodecStatistics* s) override {
        s->videoQueued = queuedVideoBytes;
        s->droppedTotal += newlyDropped;
        newlyDropped = 0;
    }
    bool PullAudio(AudioBlock* block) override {
        if (pcmOwed == 0) return false;
        const uint32_t n = std::min(pcmOwed, block->capacity);
        std::memset(block->data, 0x11, n);
        block->byteCount = n;
        block->time = 500;
        pcmOwed -= n;
        return true;
    }
    int refs = 1;
    int room = -1;
    int videoRoom = -1;  // pictures it takes (-1 any number)
    uint32_t pcmPerPayload = 0;
    uint32_t pcmOwed = 0;
    uint32_t queuedVideoBytes = 0;
    uint32_t newlyDropped = 0;
    std::vector<Seen> seen;
    std::vector<uint32_t> seeks;
    std::vector<int32_t> queueLimits;
};

using nstest::MakeMessage;

class DecoderFeed : public ::testing::Test {
protected:
    DecoderFeed() {
        connection.ConnectNull();
        stream.SetDecoder(&decoder);
        stream.SetBufferTime(1000);
        stream.playbackQueue.SetBufferTime(1000);
        stream.playbackQueue.waitForKeyFrame = false;
    }
    ~DecoderFeed() override { stream.SetDecoder(nullptr); }
    void Queue(uint8_t typeByte, uint32_t time, std::vector<uint8_t> body) {
        stream.playbackQueue.Enqueue(MakeMessage(typeByte, time, std::move(body)), true);
    }
    bool SubmitHead(int kind) { return stream.SubmitPayload(stream.PeekHead(kind), false); }

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    RecordingDecoder decoder;
    NetStream stream{&connection, &host, &client};
};

// The start of play, chosen from the queue once the buffer is full: pictures that lead the
// sound start play at most half a second before it, the decoder hearing a marker at that time
// before anything else so that its sound starts there in silence; sound that leads starts play
// itself.
TEST_F(DecoderFeed, PicturesThatLeadTheSoundStartPlayAtMostHalfASecondBeforeIt) {
    const struct {
        uint32_t videoMs, audioMs;
        int32_t startMs;
        bool marker;
    } cases[] = {
        {1000, 1800, 1300, true},
        {1000, 1200, 1000, true},
        {1200, 1000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.videoMs);
        RecordingDecoder codec;
        NetStream s{&connection, &host, &client};
        s.SetDecoder(&codec);
        s.SetBufferTime(1000);
        s.playbackQueue.SetBufferTime(1000);
        s.playbackQueue.waitForKeyFrame = false;
        s.mode = NetStream::kPlaying;
        s.streamFormat.audioFormat = 0x30;
        s.heldTimeMs = -1;
        s.timeHeld = true;
        s.playbackQueue.Enqueue(MakeMessage(9, c.videoMs, {0x12, 1, 2, 3}), true);
        s.playbackQueue.Enqueue(MakeMessage(8, c.audioMs, {0x3E, 0, 0, 0, 0}), true);
        s.playbackQueue.MarkSourceComplete();
        s.Service();
        EXPECT_FALSE(s.timeHeld);
        EXPECT_EQ(s.Time() * 1000, c.startMs);
        ASSERT_FALSE(codec.seen.empty());
        if (c.marker) {
            EXPECT_EQ(codec.seen[0].type, uint32_t(Payload::kAudioMarker));
            EXPECT_EQ(codec.seen[0].time, uint32_t(c.startMs));
        } else {
            for (const Seen& seen : codec.seen) EXPECT_NE(seen.type, uint32_t(Payload::kAudioMarker));
        }
        s.SetDecoder(nullptr);
    }
}

// Each tick reads the decoder's statistics: the video it holds counts in the buffer's bytes
// (when the decoder is asked about), the pictures it dropped add up in the info; a close
// starts them again.
TEST_F(DecoderFeed, TheDecodersQueueAndDroppedPicturesReachTheInfo) {
    stream.mode = NetStream::kPlaying;
    Queue(9, 0, {0x12, 1, 2, 3, 4});
    const double queued = stream.GetBufferByteLength(1, true);
    EXPECT_EQ(queued, 5);
    decoder.queuedVideoBytes = 700;
    decoder.newlyDropped = 3;
    stream.Service();
    EXPECT_EQ(stream.GetBufferByteLength(1, true), queued + 700);
    EXPECT_EQ(stream.GetBufferByteLength(1, false), queued);
    EXPECT_EQ(stream.GetBufferByteLength(0, true), 0) << "the sound it holds is not told";
    EXPECT_EQ(stream.GetDroppedFrames(), 3);
    decoder.queuedVideoBytes = 0;
    decoder.newlyDropped = 2;
    stream.Service();
    EXPECT_EQ(stream.GetBufferByteLength(1, true), queued);
    EXPECT_EQ(stream.GetDroppedFrames(), 5) << "a running total";
    stream.Service();
    EXPECT_EQ(stream.GetDroppedFrames(), 5);
    stream.DispatchCommand("close", {});
    EXPECT_EQ(stream.GetDroppedFrames(), 0);
}

// A new buffer time while the decoder runs gives it the queue limit of that time.
TEST_F(DecoderFeed, ABufferTimeChangeGivesTheDecoderItsQueueLimit) {
    const std::pair<uint32_t, int32_t> cases[] = {{100, 2000}, {400, 100}, {3000, 2000}, {1000, 650}, {0, 0}};
    for (auto [bufferMs, limit] : cases) {
        stream.SetBufferTime(bufferMs);
        ASSERT_FALSE(decoder.queueLimits.empty()) << bufferMs;
        EXPECT_EQ(decoder.queueLimits.back(), limit) << bufferMs;
        EXPECT_EQ(stream.streamFormat.queueLimit, limit) << bufferMs;
    }
}

TEST_F(DecoderFeed, EachMessageBecomesAPayloadOfItsKind) {
    const struct {
        uint8_t typeByte;
        std::vector<uint8_t> body;
        uint32_t type, frameType, headerLength;
        bool synthesized;
    } cases[] = {
        {8, {}, Payload::kAudioMarker, 0, 0, true},                // an empty audio message marks time
        {8, {0x2F, 1, 2}, Payload::kAudio, 0, 1, false},           // MP3
        {8, {0xAF, 0x00, 0x12}, Payload::kAudio, 4, 2, false},     // AAC sequence header
        {8, {0xAF, 0x01, 0x21}, Payload::kAudio, 0, 2, false},     // AAC frame
        {9, {0x17, 0x00, 0, 0, 0, 1}, Payload::kVideo, 4, 5, false},  // H.264 sequence header
        {9, {0x17, 0x01, 0, 0, 0, 9}, Payload::kVideo, 1, 5, false},  // H.264 key frame
        {9, {0x27, 0x01, 0, 0, 0, 9}, Payload::kVideo, 2, 5, false},
        {9, {0x17, 0x02, 0, 0, 0, 0}, Payload::kVideo, 4, 5, false},  // end of sequence
        {9, {0x32, 1, 2}, Payload::kVideo, 3, 1, false},              // disposable Sorenson
        {9, {0x42, 1, 2}, Payload::kVideo, 0, 1, false},              // frame type 4 is no key frame
        {9, {0x62, 1, 2}, Payload::kVideo, 0, 1, false},              // nor is 6
        {9, {0x17, 0x01}, Payload::kVideo, 1, 2, false},              // a header never runs past the data
    };
    uint32_t time = 0;
    for (const auto& c : cases) {
        time += 10;
        Queue(c.typeByte, time, c.body);
        const int kind = c.typeByte == 8 ? RtmpMessage::kAudioKind : RtmpMessage::kVideoKind;
        ASSERT_TRUE(SubmitHead(kind)) << int(c.body.empty() ? 0 : c.body[0]);
        ASSERT_FALSE(decoder.seen.empty());
        const Seen& s = decoder.seen.back();
        EXPECT_EQ(c.type, s.type) << time;
        EXPECT_EQ(c.frameType, s.frameType) << time;
        EXPECT_EQ(c.headerLength, s.headerLength) << time;
        EXPECT_EQ(time, s.time);
        EXPECT_EQ(c.synthesized, stream.timeSynthesized) << time;
        EXPECT_EQ(nullptr, stream.PeekHead(kind)) << "the message left its queue";
    }
    // What a restart needs: the AAC and H.264 headers and the last key frame taken.
    ASSERT_NE(nullptr, stream.lastAacPayload);
    EXPECT_EQ(30u, stream.lastAacPayload->time);
    ASSERT_NE(nullptr, stream.heldAvcHeader);
    EXPECT_EQ(50u, stream.heldAvcHeader->time);
    ASSERT_NE(nullptr, stream.lastKeyFrame);
    EXPECT_EQ(120u, stream.lastKeyFrame->time);
}

// Sound of a format no decoder of the player reads (9, 12 to 15) never enters the queue, so it
// never reaches the decoder; an empty message of any kind still marks the time.
TEST_F(DecoderFeed, SoundNoDecoderReadsNeverEntersTheQueue) {
    for (uint8_t format : {0x92, 0xC2, 0xD2, 0xE2, 0xF2}) {
        Queue(8, 10, {format, 1, 2});
        EXPECT_EQ(nullptr, stream.PeekHead(RtmpMessage::kAudioKind)) << int(format);
    }
    Queue(8, 20, {});
    EXPECT_NE(nullptr, stream.PeekHead(RtmpMessage::kAudioKind));
}

// The feed goes oldest first, pictures first at equal times; when the decoder refuses one kind
// (its queue of pictures is full), the other kind goes on.
TEST_F(DecoderFeed, AKindTheDecoderRefusesDoesNotHoldBackTheOther) {
    for (uint32_t t = 0; t <= 200; t += 20) {
        if (t % 40 == 0) Queue(9, t, {uint8_t(t == 0 ? 0x12 : 0x22), 1});
        Queue(8, t, {0x2E, 1});
    }
    decoder.videoRoom = 2;
    stream.FeedDecoder();
    std::vector<std::pair<uint32_t, uint32_t>> got;  // (type, time)
    for (const Seen& s : decoder.seen) got.emplace_back(s.type, s.time);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {Payload::kVideo, 0},   {Payload::kAudio, 0},   {Payload::kAudio, 20},  {Payload::kVideo, 40},
        {Payload::kAudio, 40},  {Payload::kAudio, 60},  {Payload::kAudio, 80},  {Payload::kAudio, 100},
        {Payload::kAudio, 120}, {Payload::kAudio, 140}, {Payload::kAudio, 160}, {Payload::kAudio, 180},
        {Payload::kAudio, 200}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(stream.lastAudioFedMs, 200);
    EXPECT_EQ(stream.lastVideoFedMs, 40);
    ASSERT_NE(stream.PeekHead(RtmpMessage::kVideoKind), nullptr);
    EXPECT_EQ(stream.PeekHead(RtmpMessage::kVideoKind)->Timestamp(), 80u) << "the refused picture stays queued";
}

TEST_F(DecoderFeed, AFilteredMessageGoesUndecoded) {
    // Its type is no longer video's: it waits with the data messages.
    Queue(9 | kRtmpFilterBit, 10, {0x12, 1, 2});
    EXPECT_TRUE(SubmitHead(RtmpMessage::kOtherKind));
    EXPECT_TRUE(decoder.seen.empty());
    EXPECT_EQ(nullptr, stream.PeekHead(RtmpMessage::kOtherKind));
}

TEST_F(DecoderFeed, ARefusedMessageStaysQueuedAndNothingIsKept) {
    decoder.room = 0;
    Queue(9, 10, {0x17, 0x00, 0, 0, 0, 1});
    RtmpMessage* head = stream.PeekHead(RtmpMessage::kVideoKind);
    EXPECT_FALSE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(head, stream.PeekHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(nullptr, stream.heldAvcHeader);
    EXPECT_EQ(0.0, stream.GetPlaybackBytesPerSecond());
    decoder.room = -1;
    EXPECT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_NE(nullptr, stream.heldAvcHeader);
}

TEST_F(DecoderFeed, ASeekStartWithNothingBehindItLeavesItsQueueAndReportsFalse) {
    Queue(9, 100, {0x52, 0x00});
    EXPECT_FALSE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(nullptr, stream.PeekHead(RtmpMessage::kVideoKind));
    EXPECT_FALSE(stream.clientSeekActive);
    EXPECT_TRUE(decoder.seen.empty());
}

TEST_F(DecoderFeed, ASeekStartBeforeASeekEndSeeksNothing) {
    stream.needFirstFrame = true;
    Queue(9, 100, {0x52, 0x00});
    Queue(9, 100, {0x52, 0x01});
    EXPECT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_TRUE(stream.clientSeekActive);
    EXPECT_TRUE(decoder.seeks.empty());
    EXPECT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_FALSE(stream.clientSeekActive);
    EXPECT_TRUE(decoder.seen.empty());
}

TEST_F(DecoderFeed, AClientSideSeekReplaysTheHeaderAndRetimesFramesByTheirFollowers) {
    stream.streamFormat.videoCodec = kCodecH264;
    stream.streamFormat.audioFormat = 160;
    Queue(9, 0, {0x17, 0x00, 0, 0, 0, 1});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    Payload* header = stream.heldAvcHeader;
    ASSERT_NE(nullptr, header);

    stream.needFirstFrame = true;
    Queue(9, 2000, {0x52, 0x00});
    Queue(9, 2000, {0x27, 0x01, 0, 0, 0, 7});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(decoder.seeks, (std::vector<uint32_t>{2001}));
    EXPECT_TRUE(stream.clientSeekActive);
    // The held header again, then a marker of sound (no audio waits).
    ASSERT_EQ(2u, stream.pendingPayloads.Count());
    EXPECT_EQ(header, stream.pendingPayloads[0]);
    EXPECT_EQ(Payload::kAudioMarker, stream.pendingPayloads[1]->type);
    EXPECT_EQ(2001u, stream.pendingPayloads[1]->time);

    // The last frame waits for its follower; the pending list goes first.
    EXPECT_FALSE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(0u, stream.pendingPayloads.Count());
    ASSERT_EQ(3u, decoder.seen.size());
    EXPECT_EQ(Payload::kAudioMarker, decoder.seen[1].type);  // everything but video first
    EXPECT_EQ(Payload::kVideo, decoder.seen[2].type);
    EXPECT_EQ(header, stream.heldAvcHeader) << "the same header is not taken again";
    Queue(9, 2040, {0x27, 0x01, 0, 0, 0, 8});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(1999u, decoder.seen.back().time);  // followed by a picture: one ms earlier
    Queue(9, 2040, {0x52, 0x01});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_EQ(2041u, decoder.seen.back().time);  // followed by the seek's end: one ms later
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    EXPECT_FALSE(stream.clientSeekActive);
}

TEST_F(DecoderFeed, ANewSequenceHeaderFromThePendingListReplacesTheHeldOne) {
    Queue(9, 0, {0x17, 0x00, 0, 0, 0, 1});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    Payload* first = stream.heldAvcHeader;
    auto* second = new StreamPayload(Payload::kVideo, 10);
    static const uint8_t kHeader[] = {0x17, 0x00, 0, 0, 0, 2};
    second->data = kHeader;
    second->length = sizeof kHeader;
    second->frameType = StreamPayload::kConfiguration;
    ASSERT_TRUE(stream.pendingPayloads.Append(second));
    EXPECT_FALSE(stream.SubmitPayload(nullptr, false));
    EXPECT_EQ(second, stream.heldAvcHeader);
    EXPECT_NE(first, stream.heldAvcHeader);
    EXPECT_EQ(1, second->RefCount());  // the decoder released its own
}

TEST_F(DecoderFeed, DecodingOnTheDecodersThreadsRetainsWhatWasTaken) {
    stream.stateFlags |= NetStream::kDecodeThreadsState;
    Queue(9, 0, {0x12, 1, 2, 3});
    Queue(9, 40, {0x22, 1, 2, 3});
    Queue(8, 0, {0x2F, 1, 2});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
    ASSERT_TRUE(SubmitHead(RtmpMessage::kAudioKind));
    EXPECT_EQ(2u, stream.videoMessageQueue.VideoPayloads().Count());
    EXPECT_EQ(1u, stream.videoMessageQueue.AudioPayloads().Count());
    EXPECT_EQ(11u, stream.videoMessageQueue.TotalBytes());
    EXPECT_EQ(nullptr, stream.lastKeyFrame);  // the retained groups stand for it
    stream.Close(false);
    EXPECT_EQ(0u, stream.videoMessageQueue.TotalBytes());
}

TEST_F(DecoderFeed, AudioThroughTheTranscoderBecomesPcmPayloadsOfAtMost4092Bytes) {
    RecordingDecoder transcoder;
    transcoder.pcmPerPayload = 5000;
    stream.audioTranscoder = &transcoder;
    stream.audioViaTranscoder = true;
    stream.outputFormat.sampleRate = 44100;
    stream.outputFormat.channels = 2;
    stream.outputFormat.bytesPerSample = 2;
    Queue(8, 100, {0xAF, 0x01, 9, 9});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kAudioKind));
    ASSERT_EQ(1u, transcoder.seen.size());
    ASSERT_EQ(1u, stream.pendingPayloads.Count());
    Payload* pcm = stream.pendingPayloads[0];
    EXPECT_EQ(4093u, pcm->length);
    EXPECT_EQ(15u, pcm->data[0]);  // 44.1 kHz, 16-bit, stereo
    EXPECT_EQ(0x11u, pcm->data[4092]);
    EXPECT_EQ(1u, pcm->headerLength);
    EXPECT_EQ(500u, pcm->time);
    // The rest of the sound comes out before the next message is taken.
    Queue(8, 120, {0xAF, 0x01, 9, 9});
    ASSERT_TRUE(SubmitHead(RtmpMessage::kAudioKind));
    ASSERT_EQ(1u, decoder.seen.size());
    EXPECT_EQ(4093u, decoder.seen[0].length);
    ASSERT_EQ(2u, stream.pendingPayloads.Count());
    EXPECT_EQ(5000u - 4092u + 1u, stream.pendingPayloads[0]->length);
    stream.audioTranscoder = nullptr;
    EXPECT_FALSE(stream.SubmitPayload(nullptr, false));
    EXPECT_EQ(0u, stream.pendingPayloads.Count());
}

// A decoder whose sound is a script of blocks, each of one byte value; a seek flushes them and
// answers one block at the time sought.
class ScriptedSound final : public nstest::TakingCodec {
public:
    struct Block {
        uint32_t time;
        uint8_t value;
    };
    explicit ScriptedSound(std::vector<Block> script) : blocks(std::move(script)) {}
    bool Seek(uint32_t t) override {
        blocks = {{t, 9}};
        return true;
    }
    bool PullAudio(AudioBlock* block) override {
        if (blocks.empty() || block->capacity < kBlockBytes) return false;
        std::memset(block->data, blocks.front().value, kBlockBytes);
        block->byteCount = kBlockBytes;
        block->time = blocks.front().time;
        blocks.erase(blocks.begin());
        return true;
    }
    static constexpr uint32_t kBlockBytes = 1024;
    std::vector<Block> blocks;
};

// 16-bit stereo at 8 kHz: a block of 256 frames lasts 32 ms.
class DecodedSound : public DecoderFeed {
protected:
    DecodedSound() {
        stream.outputFormat.sampleRate = 8000;
        stream.outputFormat.channels = 2;
        stream.outputFormat.bytesPerSample = 2;
        stream.SetDecoder(&sound);
    }
    ~DecodedSound() override { stream.SetDecoder(nullptr); }
    struct Pulled {
        int32_t frames;
        uint8_t value;  // of the first and the last byte
        uint32_t time;
    };
    Pulled Pull(int32_t frames) {
        std::vector<uint8_t> pcm(size_t(frames) * 4, 0);
        uint32_t time = 0;
        const int32_t got = stream.PullDecodedAudio(pcm.data(), frames, &time);
        if (got <= 0) return {got, 0, 0};
        const uint8_t first = pcm[0];
        return {got, first == pcm[size_t(got) * 4 - 1] ? first : uint8_t(0xEE), time};
    }
    ScriptedSound sound{{{0, 1}, {32, 2}, {64, 3}, {96, 4}, {128, 5}}};
};

TEST_F(DecodedSound, TheBlockADrainTookBeforeItsTimeComesFromTheNextPull) {
    const struct {
        const char* what;
        std::vector<int32_t> drains;
        std::vector<std::pair<int32_t, Pulled>> pulls;  // frames asked, what came
    } cases[] = {
        {"between two blocks", {40}, {{256, {256, 3, 64}}, {256, {256, 4, 96}}, {256, {256, 5, 128}}, {256, {0, 0, 0}}}},
        {"again before it is due", {40, 50}, {{256, {256, 3, 64}}, {256, {256, 4, 96}}}},
        {"again once it is due", {40, 70}, {{256, {256, 4, 96}}, {256, {256, 5, 128}}}},
        {"in smaller pulls", {40}, {{100, {100, 3, 64}}, {1024, {156, 3, 76}}, {1024, {256, 4, 96}}}},
        {"past the end", {40, 500}, {{256, {0, 0, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sound.blocks = {{0, 1}, {32, 2}, {64, 3}, {96, 4}, {128, 5}};
        for (int32_t now : c.drains) stream.DrainUnheardSound(now);
        for (const auto& [frames, want] : c.pulls) {
            const Pulled got = Pull(frames);
            EXPECT_EQ(want.frames, got.frames);
            EXPECT_EQ(int(want.value), int(got.value));
            EXPECT_EQ(want.time, got.time);
        }
        stream.DrainUnheardSound(1000);
    }
}

TEST_F(DecodedSound, AHeldBlockGoesWithASeekAClosingOrAnotherDecoder) {
    ScriptedSound other{{{300, 7}}};
    const struct {
        const char* what;
        std::function<void()> act;
        Pulled next;
    } cases[] = {
        {"a seek in the stream's media",
         [&] {
             stream.needFirstFrame = true;
             Queue(9, 2000, {0x52, 0x00});
             Queue(9, 2000, {0x27, 0x01, 0, 0, 0, 7});
             ASSERT_TRUE(SubmitHead(RtmpMessage::kVideoKind));
         },
         {256, 9, 2001}},
        {"a close", [&] { stream.Close(false); }, {256, 4, 96}},
        {"another decoder", [&] { stream.SetDecoder(&other); }, {256, 7, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stream.SetDecoder(&sound);
        sound.blocks = {{0, 1}, {32, 2}, {64, 3}, {96, 4}};
        stream.DrainUnheardSound(40);
        c.act();
        const Pulled got = Pull(256);
        EXPECT_EQ(c.next.frames, got.frames);
        EXPECT_EQ(int(c.next.value), int(got.value));
        EXPECT_EQ(c.next.time, got.time);
    }
    stream.SetDecoder(&sound);
}

TEST(MediaMessageTests, WhatAMessageIsAndBigEndianNumbers) {
    const struct {
        uint8_t typeByte;
        std::vector<uint8_t> body;
        bool avc, header, info;
    } cases[] = {
        {9, {0x17, 0x00}, true, true, false},  {9, {0x17, 0x01}, true, false, false},
        {9, {0x57, 0x00}, true, false, true},  {9, {0x17}, false, false, false},
        {9, {0x52, 0x01}, false, false, true}, {9, {0x52}, false, false, false},
        {8, {0x17, 0x00}, false, false, false}, {9 | kRtmpFilterBit, {0x57, 0x00}, false, false, false},
    };
    for (const auto& c : cases) {
        RtmpMessage* m = MakeMessage(c.typeByte, 0, c.body);
        EXPECT_EQ(c.avc, IsAvcVideoMessage(m)) << int(c.typeByte) << " " << int(c.body[0]);
        EXPECT_EQ(c.header, IsAvcSequenceHeader(m)) << int(c.body[0]);
        EXPECT_EQ(c.info, IsVideoInfoFrame(m)) << int(c.body[0]);
        EXPECT_EQ(c.body[0], FirstDataByte(m));
        delete m;
    }
    EXPECT_FALSE(IsAvcVideoMessage(nullptr));
    EXPECT_EQ(0, FirstDataByte(nullptr));

    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(0x0102u, ReadBigEndian(bytes, 2));
    EXPECT_EQ(0x03040506u, ReadBigEndian(bytes, 6));
    EXPECT_EQ(0u, ReadBigEndian(bytes, 0));
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    WriteBigEndian(out, 0x11223344, 6);
    EXPECT_EQ(0, std::memcmp(out, "\x00\x00\x11\x22\x33\x44", 6));
    WriteBigEndian(out, 0xABCD, 2);
    EXPECT_EQ(0, std::memcmp(out, "\xAB\xCD\x11\x22\x33\x44", 6));
    WriteBigEndian(out, 7, -1);
    EXPECT_EQ(0xAB, out[0]);
}

// A Sorenson file of ffmpeg's, appended to a stream whose decoder is the video pipeline: every
// picture comes out, in order, as ffmpeg decodes it.
TEST(StreamDecoderFeed, AnAppendedFilePlaysThroughTheVideoPipelineAsFfmpegDecodesIt) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "spark.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 40 "
                                 "-c:v flv -q:v 4 -g 12 -an '" + flv + "'"));
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", 176, 144);
    ASSERT_EQ(40u, reference.size());

    PlainVideoHost videoHost;
    auto* pipeline = new VideoPipeline(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &videoHost);
    OutputFormat out{};
    ASSERT_TRUE(pipeline->Configure(&format, &out));

    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    {
        NetStream stream{&connection, &host, &client};
        stream.SetDecoder(pipeline);
        stream.streamFormat = format;
        stream.DispatchCommand("play", {AMFValue::Null()});
        stream.AppendBytes(bytes.data(), bytes.size());
        stream.AppendBytesAction("endSequence");
        std::vector<videotest::YuvFrame> got;
        std::vector<uint32_t> times;
        for (int i = 0; i < 4000 && got.size() < reference.size(); ++i) {
            host.now += 5;
            stream.Service();
            videotest::TakeDecodedPictures(pipeline, &got, &times);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(reference.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(uint32_t(i * 40), times[i]) << "frame " << i;
            EXPECT_GE(videotest::LumaPsnr(reference[i], got[i]), 45.0) << "frame " << i;
        }
        EXPECT_TRUE(client.Saw("NetStream.Buffer.Full")) << client.Joined();
        stream.SetDecoder(nullptr);
    }
    pipeline->Release();
    EXPECT_EQ(0, videoHost.buffers.load());
}

// A stream of a connection made with null, playing and asked to make its own decoder.
class StreamDecoderSetup : public ::testing::Test {
protected:
    StreamDecoderSetup() {
        connection.ConnectNull();
        stream.DispatchCommand("play", {AMFValue::Null()});
        stream.decoderRestartPending = true;
    }
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

// The same file with sound, and a stream that makes its own decoder: from the queued messages
// it takes the codecs (Sorenson Spark, MP3), makes and configures the pipeline with its own
// video host once enough is buffered, and every picture comes out as ffmpeg decodes it while
// the pipeline's sound comes out as PCM of the file's rate.
TEST_F(StreamDecoderSetup, AStreamMakesItsOwnPipelineFromWhatItPlays) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "spark.flv";
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=22050 -frames:v 40 -t 1.6 -c:v flv -q:v 4 -g 12 "
                                 "-c:a libmp3lame -ar 22050 -ac 1 '" + flv + "'"));
    const std::vector<uint8_t> bytes = videotest::ReadFile(flv);
    const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(flv, dir / "ref.yuv", 176, 144);
    ASSERT_EQ(40u, reference.size());

    stream.AppendBytes(bytes.data(), bytes.size());
    stream.AppendBytesAction("endSequence");
    std::vector<videotest::YuvFrame> got;
    size_t pcmBytes = 0;
    for (int i = 0; i < 4000 && (got.size() < reference.size() || pcmBytes < 22050 * 2); ++i) {
        host.now += 5;
        stream.Service();
        if (!stream.decoder) continue;
        videotest::TakeDecodedPictures(stream.decoder, &got);
        // As a sound device would: a block every tick (the ring pads the end with silence).
        uint8_t pcm[512];
        AudioBlock block{pcm, sizeof pcm, 0, 0};
        if (stream.decoder->PullAudio(&block)) pcmBytes += block.byteCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(stream.decoder, nullptr) << client.Joined();
    EXPECT_EQ(stream.streamFormat.videoCodec, kCodecSorenson);
    EXPECT_EQ(stream.streamFormat.audioFormat, 32u);
    EXPECT_EQ(stream.outputFormat.sampleRate, 22050u);
    EXPECT_EQ(stream.outputFormat.channels, 1);
    EXPECT_FALSE(stream.audioViaTranscoder);
    ASSERT_EQ(reference.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_GE(videotest::LumaPsnr(reference[i], got[i]), 45.0) << "frame " << i;
    // Over a second of 16-bit mono sound at 22050 Hz.
    EXPECT_GE(pcmBytes, 22050u * 2);
    EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
}

// A completion notice in the media is a second sign that nothing more comes: once the decoder
// was given everything queued it is told the end (and so plays out what it holds), though the
// appended data never ended and no stop came.
TEST_F(StreamDecoderSetup, ACompletionNoticeInTheMediaEndsTheDecodersInput) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::vector<uint8_t> bytes = nstest::FfmpegFlv(dir.path(), 0.6);
    ASSERT_FALSE(bytes.empty()) << "ffmpeg made no file";
    stream.AppendBytes(bytes.data(), bytes.size());
    // Ticks until `done` holds, however slowly the decoder's threads run (at most half a minute).
    auto tickUntil = [&](const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            host.now += 5;
            stream.Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    // Everything queued went to the decoder, which heard of no end.
    ASSERT_TRUE(tickUntil([&] {
        return stream.decoder && stream.playbackQueue.QueuedBytes(RtmpMessage::kAudioKind) == 0 &&
               stream.playbackQueue.QueuedBytes(RtmpMessage::kVideoKind) == 0 && stream.GetPlayTime() > 100;
    })) << client.Joined();
    for (int i = 0; i < 50; ++i) {
        host.now += 5;
        stream.Service();
    }
    EXPECT_FALSE(stream.endOfStreamSent) << client.Joined();
    nstest::FlvWriter tag;
    tag.Data(100, "onPlayStatus", {AMFValue::Object({{"code", AMFValue::String("NetStream.Play.Complete")},
                                                    {"level", AMFValue::String("status")}})});
    // The tag alone, without the file header a writer starts with.
    stream.AppendBytes(tag.bytes.data() + 13, tag.bytes.size() - 13);
    EXPECT_TRUE(tickUntil([&] { return bool(stream.endOfStreamSent); })) << client.Joined();
    EXPECT_FALSE(stream.playbackQueue.sourceComplete);
    // The notice itself waits for the end of play.
    EXPECT_TRUE(std::find(client.calls.begin(), client.calls.end(), "onPlayStatus") == client.calls.end());
}

// Pictures of a codec no decoder takes fail the play: "NetStream.Play.Failed", then
// "NetStream.Play.Stop", and the stream is closed.
TEST_F(StreamDecoderSetup, ACodecNoDecoderTakesFailsThePlay) {
    for (uint32_t t = 0; t < 1000; t += 40)
        stream.playbackQueue.Enqueue(MakeMessage(9, t, {uint8_t(t == 0 ? 0x11 : 0x21), 1, 2, 3}), false);
    for (int i = 0; i < 100 && !client.Saw("NetStream.Play.Stop"); ++i) {
        host.now += 10;
        stream.Service();
    }
    EXPECT_EQ(stream.videoCodecId, 1u);
    EXPECT_EQ(stream.decoder, nullptr);
    ASSERT_EQ(client.codes, (std::vector<std::string>{"NetStream.Play.Failed", "NetStream.Play.Stop"})) << client.Joined();
    EXPECT_EQ(client.levels[0], "status");
    EXPECT_EQ(stream.mode, NetStream::kIdle);
}

// The stream's format from its queue heads: the sound header byte (a little late sound gets a
// marker at the pictures' time, much later or empty sound does not count), and the decoder's
// queue limit from the buffer time.
TEST_F(StreamDecoderSetup, TheFormatComesFromTheQueueHeads) {
    const struct {
        int64_t audioAt;  // -1: no sound
        bool emptyAudio;
        uint32_t expected;
        bool marker;
    } sounds[] = {{-1, false, kNoCodec, false}, {0, false, 0x2E, false},   {100, false, 0x2E, true},
                  {300, false, kNoCodec, false}, {0, true, 175, false}};
    for (const auto& c : sounds) {
        NetStream fresh{&connection, &host, &client};
        fresh.playbackQueue.Enqueue(MakeMessage(9, 1000, {0x12, 0, 0}), false);
        if (c.audioAt >= 0)
            fresh.playbackQueue.Enqueue(
                MakeMessage(8, uint32_t(1000 + c.audioAt), c.emptyAudio ? std::vector<uint8_t>{} : std::vector<uint8_t>{0x2E, 1}),
                false);
        EXPECT_EQ(fresh.DetectAudioFormat(), c.expected) << c.audioAt;
        ASSERT_EQ(fresh.pendingPayloads.Count(), c.marker ? 1u : 0u) << c.audioAt;
        if (c.marker) {
            EXPECT_EQ(fresh.pendingPayloads[0]->type, Payload::kAudioMarker);
            EXPECT_EQ(fresh.pendingPayloads[0]->time, 1000u);
        }
        ASSERT_TRUE(fresh.PrepareStreamFormat());
        EXPECT_EQ(fresh.streamFormat.videoCodec, kCodecSorenson);
    }
    const struct {
        uint32_t bufferMs;
        int32_t limit;
    } limits[] = {{0, 0}, {1, 2000}, {349, 2000}, {350, 100}, {400, 100}, {1000, 650}, {2349, 1999}, {2350, 2000}, {9000, 2000}};
    for (const auto& c : limits) {
        NetStream fresh{&connection, &host, &client};
        fresh.playbackQueue.SetBufferTime(c.bufferMs);
        ASSERT_TRUE(fresh.PrepareStreamFormat());
        EXPECT_EQ(fresh.streamFormat.queueLimit, c.limit) << c.bufferMs;
        EXPECT_EQ(fresh.streamFormat.videoCodec, kNoCodec);
        EXPECT_EQ(fresh.streamFormat.audioFormat, kNoCodec);
    }
}

}  // namespace
}  // namespace streamdecoderfeedtest
