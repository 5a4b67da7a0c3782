// The publish queue of a stream that publishes with a buffer time: its buffer time's floor,
// what it drops when the connection falls behind (disposable frames, then video up to a key
// frame, then everything), the buffer notices in the order they happened, and the messages
// leaving through its chunk queues with the stream's id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/PublishQueue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

constexpr uint8_t kKey = 0x12, kInter = 0x22, kDisposable = 0x32, kMp3 = 0x2e;

RtmpMessage* Media(uint8_t type, uint32_t time, uint8_t first) {
    RtmpMessage* m = RtmpMessage::Create(1);
    m->Payload()[0] = first;
    m->SetDataSize(1);
    m->SetType(type);
    m->SetTimestamp(time);
    return m;
}

struct Queue {
    Queue() {
        queue.SetBufferTime(1000);
        queue.SetStreamId(5);
    }
    std::vector<uint32_t> Times(int kind) {
        std::vector<uint32_t> out;
        while (RtmpMessage* m = queue.GetChunkQueue(kind)->Pull()) {
            EXPECT_EQ(m->StreamId(), 5u);
            out.push_back(m->Timestamp());
            delete m;
        }
        return out;
    }
    uint32_t now = 10000;
    PublishQueue queue{[this] { return now; }};
};

TEST(PublishQueue, ItsBufferTimeIsHalfASecondAtLeastAndZeroSwitchesItOff) {
    const struct {
        uint32_t set, stored;
    } cases[] = {{200, 500}, {1, 500}, {500, 500}, {1200, 1200}, {0, 0}};
    Queue q;
    for (const auto& c : cases) {
        q.queue.SetBufferTime(c.set);
        EXPECT_EQ(q.queue.BufferTime(), c.stored) << c.set;
        EXPECT_EQ(q.queue.IsActive(), c.stored != 0) << c.set;
    }
    // Switched off, or without a stream id, it takes nothing.
    q.queue.Enqueue(Media(kRtmpAudio, 0, kMp3));
    q.queue.SetBufferTime(1000);
    q.queue.SetStreamId(0);
    q.queue.Enqueue(Media(kRtmpAudio, 0, kMp3));
    q.queue.SetStreamId(5);
    EXPECT_TRUE(q.Times(0).empty());
}

TEST(PublishQueue, VideoStartsAtAKeyFrameAndLeavesWithTheStreamsId) {
    Queue q;
    q.queue.Enqueue(Media(kRtmpVideo, 0, kInter));
    q.queue.Enqueue(Media(kRtmpVideo, 40, kKey));
    q.queue.Enqueue(Media(kRtmpVideo, 80, kInter));
    q.queue.Enqueue(Media(kRtmpAudio, 0, kMp3));
    q.queue.Enqueue(Media(kRtmpData, 0, 2));  // not media: dropped
    EXPECT_EQ(q.queue.Span(), 80u);
    EXPECT_EQ(q.Times(1), (std::vector<uint32_t>{40, 80}));
    EXPECT_EQ(q.Times(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(q.queue.Span(), 0u);
}

TEST(PublishQueue, AConnectionThatFallsBehindLosesMediaNotThePublisher) {
    struct Case {
        uint32_t queuedUpTo;           // audio and video queued from 0 in steps of 100 ms
        uint8_t next;                  // the video frame then submitted
        std::vector<uint32_t> audio;   // what is left of each kind
        std::vector<uint32_t> video;
        bool waitsForKey;
    };
    const Case cases[] = {
        // Past the buffer time only disposable frames go.
        {1200, kDisposable, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200},
         {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200}, false},
        {1200, kInter, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200},
         {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300}, false},
        // Past one and a half, the video up to the next key frame.
        {1600, kInter, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600}, {},
         true},
        {1600, kKey, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600}, {1700},
         false},
        // Past twice, everything.
        {2100, kKey, {}, {2200}, false},
    };
    for (const Case& c : cases) {
        Queue q;
        for (uint32_t t = 0; t <= c.queuedUpTo; t += 100) {
            q.queue.Enqueue(Media(kRtmpAudio, t, kMp3));
            q.queue.Enqueue(Media(kRtmpVideo, t, t == 0 ? kKey : kInter));
        }
        q.queue.Enqueue(Media(kRtmpVideo, c.queuedUpTo + 100, c.next));
        EXPECT_EQ(q.queue.WaitsForKeyFrame(), c.waitsForKey) << c.queuedUpTo << " " << int(c.next);
        EXPECT_EQ(q.Times(0), c.audio) << c.queuedUpTo << " " << int(c.next);
        EXPECT_EQ(q.Times(1), c.video) << c.queuedUpTo << " " << int(c.next);
    }
}

TEST(PublishQueue, BufferNoticesComeOnceASecondInTheOrderTheyHappened) {
    for (bool fillFirst : {true, false}) {
        Queue q;
        std::vector<std::string> heard;
        auto check = [&] { q.queue.CheckBufferEvents([&](const std::string& code) { heard.push_back(code); }); };
        auto fill = [&] {
            for (uint32_t t = 0; t <= 1100; t += 100) q.queue.Enqueue(Media(kRtmpAudio, t, kMp3));
            q.queue.Enqueue(Media(kRtmpAudio, 1200, kMp3));
        };
        auto drain = [&] { q.Times(0); };
        if (fillFirst) {
            fill();
            q.now += 10;
            drain();
        } else {
            q.queue.Enqueue(Media(kRtmpAudio, 0, kMp3));
            drain();
            q.now += 10;
            fill();
        }
        check();
        EXPECT_TRUE(heard.empty()) << "within a second of the last check";
        q.now += 1000;
        check();
        const std::vector<std::string> inOrder =
            fillFirst ? std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Empty"}
                      : std::vector<std::string>{"NetStream.Buffer.Empty", "NetStream.Buffer.Full"};
        EXPECT_EQ(heard, inOrder);
        q.now += 1000;
        check();
        EXPECT_EQ(heard.size(), 2u) << "each once";
    }
}

}  // namespace
