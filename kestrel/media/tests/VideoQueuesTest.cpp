// The pipeline's frame queue (time order, due frames, stale drops) and PCM ring (blocks,
// gaps, format changes, reset), and the payload queue with its skip to the due key frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrel/media/netstream/PayloadQueue.h"
#include "kestrel/media/video/PcmRing.h"
#include "kestrel/media/video/VideoFrameQueue.h"

namespace videoqueuestest {
namespace {

using namespace KestrelVideo;

// Takes frames back and remembers their times.
class FrameOwner : public VideoCodec {
public:
    // Counting does nothing because the owner lives on each test's stack; it is declared ahead of
    // the queue so that it is destroyed after it.
    void AddRef() override {}
    void Release() override {}
    bool GetCapabilities(VideoHost*, CodecCapabilities*) override { return true; }
    bool Configure(const StreamFormat*, OutputFormat*) override { return true; }
    bool Decode(Payload*, bool) override { return true; }
    void ReleaseVideoFrame(VideoFrame& frame) override {
        // Frames without a picture are not recorded, so the list holds only the real pictures that
        // came back.
        if (!frame.Empty()) released.push_back(frame.time);
    }
    std::vector<uint32_t> released;
};

VideoFrame Frame(uint32_t time) {
    VideoFrame f{};
    f.time = time;
    // The value serves as a mark and is not dereferenced here; it makes Empty() false, without
    // which ReleaseVideoFrame would record nothing.
    f.image = reinterpret_cast<void*>(uintptr_t{1});  // any picture reference
    return f;
}

TEST(VideoFrameQueueTest, KeepsTimeOrderAndHoldsOnlyItsCapacity) {
    FrameOwner owner;
    {
        // The inner scope ends the queue before the last check, so frames handed back by its
        // destructor would show up in owner.released too.
        VideoFrameQueue queue(&owner, 3);
        EXPECT_TRUE(queue.Push(Frame(100), 0));
        EXPECT_TRUE(queue.Push(Frame(300), 0));
        EXPECT_TRUE(queue.Push(Frame(200), 0));
        // A refused frame stays with the caller: 400 is neither queued nor passed to
        // ReleaseVideoFrame, as the empty list at the end proves.
        EXPECT_FALSE(queue.Push(Frame(400), 0));
        std::vector<uint32_t> order;
        VideoFrame out{};
        while (queue.Pop(kNextFrame, &out, false)) order.push_back(out.time);
        EXPECT_EQ(order, (std::vector<uint32_t>{100, 200, 300}));
    }
    EXPECT_TRUE(owner.released.empty());
}

TEST(VideoFrameQueueTest, HandsOutAFrameAtTheMidpointAndDropsStaleOnes) {
    FrameOwner owner;
    VideoFrameQueue queue(&owner, 3);
    queue.Push(Frame(100), 0);
    queue.Push(Frame(200), 0);
    VideoFrame out{};
    // lastTime 0: frame 100 is due from (0 + 100) / 2 = 50 on.
    EXPECT_FALSE(queue.Pop(40, &out, false));
    EXPECT_TRUE(queue.Pop(50, &out, false));
    EXPECT_EQ(out.time, 100u);
    // Frames 200 and 300 now wait together. Even counted from 200, frame 300 is due from (200 +
    // 300) / 2 = 250 on, so at 320 the older one goes back to its owner and counts as dropped.
    queue.Push(Frame(300), 0);
    // Frame 200 is due from (100 + 200) / 2 = 150; at 320 it is stale, 300 is considered.
    EXPECT_TRUE(queue.Pop(320, &out, false));
    EXPECT_EQ(out.time, 300u);
    EXPECT_EQ(owner.released, (std::vector<uint32_t>{200}));
    EXPECT_EQ(queue.Dropped(), 1u);
}

TEST(VideoFrameQueueTest, ForcedAndNextFramePopsIgnoreTheClock) {
    FrameOwner owner;
    VideoFrameQueue queue(&owner, 3);
    queue.Push(Frame(5000), 0);
    VideoFrame out{};
    // With no frame shown yet, 5000 is due from (0 + 5000) / 2 = 2500 on, so clock 0 gets nothing
    // until the third argument forces the pop.
    EXPECT_FALSE(queue.Pop(0, &out, false));
    EXPECT_TRUE(queue.Pop(0, &out, true));
    queue.Push(Frame(9000), 0);
    EXPECT_TRUE(queue.Pop(kNextFrame, &out, false));
    EXPECT_EQ(out.time, 9000u);
}

TEST(VideoFrameQueueTest, FlushGivesEveryFrameBack) {
    FrameOwner owner;
    VideoFrameQueue queue(&owner, 3);
    queue.Push(Frame(10), 0);
    queue.Push(Frame(20), 0);
    queue.Flush();
    EXPECT_EQ(queue.Count(), 0u);
    // The flush gives frames back from newest to oldest, and this comparison depends on that
    // order.
    EXPECT_EQ(owner.released, (std::vector<uint32_t>{20, 10}));
    EXPECT_EQ(queue.FreeCount(), 3u);
}

// --- PCM ring ---

int32_t Write(PcmRing& ring, int32_t time, const std::vector<uint8_t>& bytes) {
    // GetWriteBuffer opens a write that a commit has to close. When the room is too small the
    // empty commit closes it again; when the room is 0 no write was opened, so there is nothing to
    // commit.
    uint8_t* area = nullptr;
    const int32_t room = ring.GetWriteBuffer(&area);
    if (room < static_cast<int32_t>(bytes.size())) {
        if (room > 0) ring.CommitData(0, 0);
        return 0;
    }
    std::memcpy(area, bytes.data(), bytes.size());
    ring.CommitData(time, static_cast<int32_t>(bytes.size()));
    // The result is the room that was offered, not the number of bytes stored, so 0 means that
    // nothing was written.
    return room;
}

class FormatEvents : public CodecEvents {
public:
    void OutputChanged(uint32_t, uint32_t) override {}
    void EndOfStream(uint32_t, uint32_t) override {}
    void VideoSizeChanged(uint32_t, uint32_t) override {}
    void FormatChanged(uint32_t time, const void* format) override {
        times.push_back(time);
        // The format is copied so that a test can inspect it after the callback; the pointer must
        // refer to a whole PcmFormat.
        std::memcpy(&last, format, sizeof last);
    }
    void DecoderError(uint32_t, uint32_t) override {}
    void SetState(uint32_t) override {}
    void SetValue(uint32_t) override {}
    void FramesFlushed() override {}
    void Notify(uint32_t, uint32_t, uint32_t) override {}
    void DecoderSwitched() override {}
    void Mark() override {}
    void SetFlags(uint8_t) override {}
    std::vector<uint32_t> times;
    PcmFormat last{};
};

TEST(PcmRingTest, KeepsOneBlockInReserve) {
    PcmRing ring(nullptr, 64, 2);
    // Of two 64-byte blocks one is held back, which leaves (2 - 1) * 64 = 64 bytes free. The
    // 10-byte write then uses up a whole block, so the next request finds no room.
    EXPECT_EQ(ring.FreeBytes(), 64);
    EXPECT_EQ(Write(ring, 0, std::vector<uint8_t>(10, 1)), 64);
    uint8_t* area = nullptr;
    EXPECT_EQ(ring.GetWriteBuffer(&area), 0);  // only the reserve block is left
    EXPECT_EQ(area, nullptr);
}

TEST(PcmRingTest, ReadsDataAcrossBlocksWithTheTimeOfTheFirstByte) {
    PcmRing ring(nullptr, 8, 4);
    // At 1000 bytes per second one byte lasts one millisecond, so a read that starts two bytes
    // into the block of time 100 reports 100 + 2 = 102.
    ring.SetBytesPerSecond(1000);
    Write(ring, 100, {1, 2, 3, 4});
    Write(ring, 104, {5, 6, 7, 8});
    uint8_t out[6] = {};
    int32_t time = -1;
    EXPECT_EQ(ring.Read(out, 2, &time), 2);
    EXPECT_EQ(time, 100);
    EXPECT_EQ(ring.Read(out, 6, &time), 6);  // the rest of the first block, then the second
    EXPECT_EQ(time, 102);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ring.QueuedBytes(), 0);
}

TEST(PcmRingTest, AGapReadsAsSilenceUntilTheNextBlock) {
    PcmRing ring(nullptr, 4096, 4);
    uint8_t* area = nullptr;
    // A gap carries no bytes but still takes a block, so it needs an open write just as data does.
    ASSERT_GT(ring.GetWriteBuffer(&area), 0);
    ring.CommitGap(1000);
    Write(ring, 1500, {9, 9});
    std::vector<uint8_t> out(200000, 7);
    int32_t time = -1;
    // The gap lasts 1500 - 1000 = 500 ms, and at the ring's initial rate of 176400 bytes per
    // second that makes 88200 bytes. The read stops there although the buffer has room for more,
    // so silence and the following data are not mixed in one result.
    EXPECT_EQ(ring.Read(out.data(), static_cast<int32_t>(out.size()), &time), 88200);
    EXPECT_EQ(time, 1000);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[88199], 0);
    EXPECT_EQ(ring.Read(out.data(), 10, &time), 2);
    EXPECT_EQ(time, 1500);
    EXPECT_EQ(out[0], 9);
}

// Stream times are 32-bit: a gap may span more milliseconds than an int32 difference holds.
TEST(PcmRingTest, AGapLongerThanAnInt32SpanReadsAsSilence) {
    PcmRing ring(nullptr, 4096, 4);
    // The low rate keeps the byte count small while the span is huge: 2147483000 + 1000000 =
    // 2148483000 ms is above the int32 maximum of 2147483647, and a wrapped difference would be
    // negative and end the silence at once.
    ring.SetBytesPerSecond(1);
    uint8_t* area = nullptr;
    ASSERT_GT(ring.GetWriteBuffer(&area), 0);
    ring.CommitGap(-1000000);
    Write(ring, 2147483000, {9, 9});
    std::vector<uint8_t> out(100, 7);
    int32_t time = 0;
    EXPECT_EQ(ring.Read(out.data(), 100, &time), 100);
    EXPECT_EQ(time, -1000000);
    EXPECT_EQ(out, std::vector<uint8_t>(100, 0));
}

TEST(PcmRingTest, AGapWithoutEndAdvancesItsTimeBySeconds) {
    PcmRing ring(nullptr, 4096, 4);
    ring.SetBytesPerSecond(100);
    uint8_t* area = nullptr;
    ring.GetWriteBuffer(&area);
    // No block follows, so silence goes on for as long as it is read. Each 60 bytes at 100 bytes
    // per second move the time on by 600 ms, and the five reads cross several whole seconds
    // without losing the remainder.
    ring.CommitGap(2000);
    std::vector<uint8_t> out(60);
    int32_t time = 0;
    std::vector<int32_t> times;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ring.Read(out.data(), 60, &time), 60);
        times.push_back(time);
    }
    EXPECT_EQ(times, (std::vector<int32_t>{2000, 2600, 3200, 3800, 4400}));
}

TEST(PcmRingTest, ResetKeepsOnlyTheLatestFormatChange) {
    FormatEvents events;
    PcmRing ring(&events, 64, 8);
    Write(ring, 0, {1, 2});
    uint8_t* area = nullptr;
    ASSERT_GT(ring.GetWriteBuffer(&area), 0);
    const PcmFormat format{22050, 1, 2, {0, 0}};
    ring.CommitFormat(40, &format);
    Write(ring, 50, {3, 4});
    // Three blocks are queued here: data, format change, data. Reset discards the PCM on both
    // sides but keeps the change, since later data could not be interpreted without it.
    ring.Reset();
    EXPECT_EQ(ring.FilledBlocks(), 1u);
    EXPECT_EQ(ring.QueuedBytes(), 0);
    uint8_t out[4];
    int32_t time = 0;
    // The read returns no PCM yet uses up the format block. By then the listener has been told
    // exactly once, with the block's own time 40, and the byte rate has become 22050 * 1 * 2 =
    // 44100.
    EXPECT_EQ(ring.Read(out, 4, &time), 0);
    EXPECT_EQ(events.times, (std::vector<uint32_t>{40}));
    EXPECT_EQ(events.last.sampleRate, 22050u);
    EXPECT_EQ(ring.BytesPerSecond(), 44100);
    EXPECT_EQ(ring.FilledBlocks(), 0u);
}

TEST(PcmRingTest, ACommitLargerThanTheSpaceStoresNothing) {
    PcmRing ring(nullptr, 16, 3);
    uint8_t* area = nullptr;
    ASSERT_EQ(ring.GetWriteBuffer(&area), 16);
    // One byte more than the 16 offered is refused as a whole, not cut short, and the write stays
    // open so that a commit of valid size can still finish it.
    ring.CommitData(0, 17);
    EXPECT_EQ(ring.FilledBlocks(), 0u);
    EXPECT_EQ(ring.GetWriteBuffer(&area), 0);  // the write is still open
    ring.CommitData(5, 16);
    EXPECT_EQ(ring.QueuedBytes(), 16);
}

// --- Payload queue ---

class TestPayload : public Payload {
public:
    // Each payload counts as 10 bytes, which makes TotalBytes() ten times the count. The counter
    // must outlive the payload, because the destructor writes to it. In the cases below frame type
    // 1 is a key frame, 2 depends on earlier frames and 4 is configuration.
    TestPayload(uint32_t t, uint32_t frame, int* alive) : alive_(alive) {
        type = kVideo;
        time = t;
        frameType = frame;
        length = 10;
        ++*alive_;
    }
    ~TestPayload() override { --*alive_; }

private:
    int* alive_;
};

TEST(PayloadQueueTest, PopUntilTakesTheKeyFrameThatIsDue) {
    struct Case {
        int32_t clock;
        uint32_t expected;
        uint32_t dropped;
    };
    // The later frames are not key frames, so decoding could not start at them even when the clock
    // has passed them. At clock 0 nothing is due, and the head is still handed out.
    for (const Case c : {Case{1000, 900, 0}, Case{1100, 900, 0}, Case{0, 900, 0}}) {
        int alive = 0;
        {
            PayloadQueue queue;
            queue.Push(new TestPayload(900, 1, &alive));
            queue.Push(new TestPayload(940, 2, &alive));
            queue.Push(new TestPayload(980, 2, &alive));
            queue.Push(new TestPayload(1020, 2, &alive));
            // The odd start value shows that PopUntil writes the count even when it drops nothing.
            uint32_t dropped = 99;
            Payload* p = queue.PopUntil(c.clock, &dropped);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->time, c.expected) << c.clock;
            EXPECT_EQ(dropped, c.dropped) << c.clock;
            EXPECT_EQ(queue.Count(), 3u);
            // A popped payload belongs to the caller, while the three left behind are freed by the
            // queue's destructor at the end of the scope.
            p->Release();
        }
        EXPECT_EQ(alive, 0);
    }
}

TEST(PayloadQueueTest, PopUntilDropsEverythingBeforeALaterKeyFrame) {
    int alive = 0;
    PayloadQueue queue;
    queue.Push(new TestPayload(0, 1, &alive));
    queue.Push(new TestPayload(40, 2, &alive));
    queue.Push(new TestPayload(80, 1, &alive));
    queue.Push(new TestPayload(120, 2, &alive));
    uint32_t dropped = 0;
    // Frame 120 is due at 130 as well, but the newest due key frame is 80. So 0 and 40 are
    // destroyed, 80 is returned and 120 stays queued, which leaves two payloads alive.
    Payload* p = queue.PopUntil(130, &dropped);
    EXPECT_EQ(p->time, 80u);
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(queue.TotalBytes(), 10u);
    EXPECT_EQ(queue.Span(), 0u);
    p->Release();
}

TEST(PayloadQueueTest, PopUntilChoosesByFrameTypeAndClock) {
    struct Frame {
        uint32_t time, frameType;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        int32_t clock;
        uint32_t expected, dropped;
    };
    // Configuration must not be skipped: at the head it is returned at once, and further back it
    // ends the search even if a due key frame follows. In the fourth case 900 and 940 are dropped
    // and 960 is taken ahead of 1000.
    const Case cases[] = {
        {"later key frame due", {{900, 1}, {940, 2}, {1000, 1}, {1040, 2}}, 1100, 1000, 2},
        {"clock behind the queue", {{900, 1}, {940, 2}, {1000, 1}, {1040, 2}}, 500, 900, 0},
        {"configuration at the head", {{900, 4}, {940, 1}, {980, 2}}, 5000, 900, 0},
        {"configuration stops the walk", {{900, 1}, {940, 2}, {960, 4}, {1000, 1}}, 5000, 960, 2},
        {"no key frame at all", {{900, 2}, {940, 2}, {980, 2}}, 5000, 900, 0},
    };
    for (const Case& c : cases) {
        int alive = 0;
        {
            PayloadQueue queue;
            for (const Frame& f : c.frames) queue.Push(new TestPayload(f.time, f.frameType, &alive));
            uint32_t dropped = 99;
            Payload* p = queue.PopUntil(c.clock, &dropped);
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(p->time, c.expected) << c.name;
            EXPECT_EQ(dropped, c.dropped) << c.name;
            EXPECT_EQ(queue.Count(), c.frames.size() - 1 - c.dropped) << c.name;
            EXPECT_EQ(queue.TotalBytes(), 10u * queue.Count()) << c.name;
            p->Release();
        }
        EXPECT_EQ(alive, 0) << c.name;
    }
    PayloadQueue empty;
    uint32_t dropped = 99;
    // An empty queue returns null and still sets the count to 0.
    EXPECT_EQ(empty.PopUntil(0, &dropped), nullptr);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(empty.Pop(), nullptr);
    EXPECT_EQ(empty.Span(), 0u);
}

TEST(PayloadQueueTest, SpanIsTheTimeFromOldestToNewest) {
    int alive = 0;
    PayloadQueue queue;
    queue.Push(new TestPayload(300, 1, &alive));
    EXPECT_EQ(queue.Span(), 0u);
    queue.Push(new TestPayload(340, 2, &alive));
    queue.Push(new TestPayload(420, 2, &alive));
    EXPECT_EQ(queue.Span(), 120u);
    EXPECT_EQ(queue.TotalBytes(), 30u);
    // Taking 300 off makes 340 the oldest, so the span shrinks from 420 - 300 = 120 to 420 - 340 =
    // 80.
    queue.Pop()->Release();
    EXPECT_EQ(queue.Span(), 80u);
    queue.Flush(false);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.TotalBytes(), 0u);
    EXPECT_EQ(alive, 0);
    // Nodes freed by the flush are reused.
    queue.Push(new TestPayload(500, 1, &alive));
    EXPECT_EQ(queue.Span(), 0u);
    queue.Flush(false);
    EXPECT_EQ(alive, 0);
}

TEST(PayloadQueueTest, FlushCanKeepTheNewestFormatChange) {
    int alive = 0;
    PayloadQueue queue;
    auto* change = new TestPayload(10, 0, &alive);
    change->type = Payload::kVideoCodec;
    auto* older = new TestPayload(5, 0, &alive);
    older->type = Payload::kAudioFormat;
    queue.Push(older);
    queue.Push(change);
    queue.Push(new TestPayload(20, 1, &alive));
    // Only one change survives, whatever its kind: the audio format of time 5 is destroyed because
    // the codec change of time 10 is newer.
    queue.Flush(true);
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(alive, 1);
    Payload* p = queue.Pop();
    EXPECT_EQ(p, change);
    p->Release();
    EXPECT_EQ(alive, 0);

    // A codec change followed by newer video keeps only the change; without the flag all goes.
    for (const bool keep : {true, false}) {
        PayloadQueue q;
        auto* codec = new TestPayload(30, 0, &alive);
        codec->type = Payload::kVideoCodec;
        q.Push(codec);
        q.Push(new TestPayload(40, 1, &alive));
        q.Push(new TestPayload(80, 2, &alive));
        q.Flush(keep);
        EXPECT_EQ(q.Count(), keep ? 1u : 0u);
        EXPECT_EQ(q.TotalBytes(), keep ? 10u : 0u);
        EXPECT_EQ(alive, keep ? 1 : 0);
        // Without the flag the flush has already destroyed the codec payload, so its pointer may
        // be used only in this branch.
        if (keep) {
            EXPECT_EQ(q.Pop(), codec);
            codec->Release();
        }
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace videoqueuestest
