// The publish queue of a stream that publishes with a buffer time: its buffer time's floor,
// what it drops when the connection falls behind (disposable frames, then video up to a key
// frame, then everything), the buffer notices in the order they happened, and the messages
// leaving through its chunk queues with the stream's id.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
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

// A microphone and a camera as they reach the queue, on the stream's clock: sound every 20 or
// 23 ms, pictures every 33 to 66 ms with a key frame every 30th, the camera starting later than
// the microphone, and a writer that takes every sound it is given but pictures only at its own
// pace. However far the pictures fall behind, the sound goes out whole; the pictures that go
// start again at a key frame after every loss.
TEST(PublishQueue, PicturesFallingBehindNeverCostTheSound) {
    struct Case {
        const char* name;
        uint32_t cameraStartsAt;
        uint32_t videoPullEvery;  // ms between two pictures the writer takes
        bool picturesLost;
    };
    const Case cases[] = {
        {"a link that keeps up", 417, 10, false},
        {"a link too slow for the pictures", 417, 90, true},
        {"a link far too slow, the camera late", 1250, 400, true},
    };
    const uint32_t audioSteps[] = {20, 23, 20, 23, 23};
    const uint32_t videoSteps[] = {33, 34, 33, 66, 33, 50};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue q;
        q.queue.SetBufferTime(500);
        std::vector<uint32_t> audioSent, audioOut;
        std::vector<std::pair<uint32_t, uint8_t>> videoOut;
        std::vector<uint32_t> videoSent;
        bool full = false;
        uint32_t nextAudio = 0, nextVideo = c.cameraStartsAt, nextVideoPull = 0;
        size_t a = 0, v = 0;
        for (uint32_t t = 0; t < 20000; ++t) {
            q.now = t;
            if (t == nextAudio) {
                q.queue.Enqueue(Media(kRtmpAudio, t, kMp3));
                audioSent.push_back(t);
                nextAudio += audioSteps[a++ % std::size(audioSteps)];
            }
            if (t == nextVideo) {
                q.queue.Enqueue(Media(kRtmpVideo, t, v % 30 == 0 ? kKey : kInter));
                videoSent.push_back(t);
                nextVideo += videoSteps[v++ % std::size(videoSteps)];
            }
            if (t % 20 == 19)
                while (RtmpMessage* m = q.queue.GetChunkQueue(0)->Pull()) {
                    audioOut.push_back(m->Timestamp());
                    delete m;
                }
            if (t >= nextVideoPull) {
                if (RtmpMessage* m = q.queue.GetChunkQueue(1)->Pull()) {
                    videoOut.emplace_back(m->Timestamp(), uint8_t(m->Payload()[0]));
                    delete m;
                }
                nextVideoPull = t + c.videoPullEvery;
            }
            q.queue.CheckBufferEvents([&](const std::string& code) { full = full || code == "NetStream.Buffer.Full"; });
        }
        while (RtmpMessage* m = q.queue.GetChunkQueue(0)->Pull()) {
            audioOut.push_back(m->Timestamp());
            delete m;
        }
        EXPECT_EQ(audioOut, audioSent);
        ASSERT_FALSE(videoOut.empty());
        EXPECT_EQ(videoOut[0].second, kKey);
        size_t lost = 0;
        for (size_t i = 1, sent = 0; i < videoOut.size(); ++i) {
            while (videoSent[sent] != videoOut[i - 1].first) ++sent;
            if (videoSent[sent + 1] != videoOut[i].first) {
                ++lost;
                EXPECT_EQ(videoOut[i].second, kKey) << "after the loss before " << videoOut[i].first;
            }
        }
        EXPECT_EQ(lost > 0, c.picturesLost);
        EXPECT_EQ(full, c.picturesLost);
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
