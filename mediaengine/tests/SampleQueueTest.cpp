/*
 * Checks the order, byte count, duration, dropping and flushing of SampleQueue, first on one
 * thread and then with a producer racing a consumer. Every sample carries a sequence number in
 * extra and writes it to a shared Tracker when it is destroyed. Comparing the numbers popped with
 * the numbers destroyed shows which samples came out and which the queue dropped. The fixture runs
 * Init before each test and Destroy after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleQueue.h"

namespace {

// Records when a sample dies, so a test can tell popped samples from dropped ones.
struct Tracker {
    std::mutex mutex;
    std::vector<int64_t> destroyed;
};

struct TrackedSample : MediaSample {
    Tracker* tracker;
    TrackedSample(Tracker* t, int64_t seq, int32_t type, int64_t timeNs, int32_t bytes) : tracker(t) {
        extra = seq;
        sampleType = type;
        // Any type that is not one of the two audio types counts as video, caption data included.
        kind = (type == kSampleAudioFormatChange || type == kSampleAudioFrame) ? kMediaAudio : kMediaVideo;
        time = timeNs;
        size = bytes;
    }
    ~TrackedSample() override {
        // The destructor takes the tracker's mutex, which is not recursive, so a thread must not
        // release a sample while holding it.
        std::lock_guard<std::mutex> l(tracker->mutex);
        tracker->destroyed.push_back(extra);
    }
};

class SampleQueueTest : public ::testing::Test {
protected:
    void SetUp() override { q.Init(); }
    void TearDown() override { q.Destroy(); }
    MediaSample* Make(int64_t seq, int32_t type, int64_t timeMs, int32_t bytes = 10) {
        return new TrackedSample(&tracker, seq, type, timeMs * kMs, bytes);
    }
    int64_t Seq(MediaSample* s) { return s ? s->extra : -1; }
    // Gives -1 for an empty queue, so real sequence numbers must not be negative. The number is
    // read before Release, which may destroy the sample.
    int64_t PopSeq() {
        MediaSample* s = q.Pop();
        int64_t seq = Seq(s);
        if (s) s->Release();
        return seq;
    }
    SampleQueue q;
    // Declared after q and therefore destroyed before it, so no tracked sample may outlive
    // TearDown: its destructor would write to a dead tracker.
    Tracker tracker;
};

}  // namespace

TEST_F(SampleQueueTest, PushAtFrontAndPop) {
    q.Push(Make(1, kSampleFrame, 0), false);
    q.Push(Make(2, kSampleFrame, 40), false);
    // Pushed at the front, sample 3 comes out before 1 and 2 although its time is the latest.
    q.Push(Make(3, kSampleFrame, 80), true);
    EXPECT_EQ(q.GetByteCount(), 30);
    EXPECT_EQ(q.GetDurationMs(), -40);  // back (40) minus front (80)
    EXPECT_EQ(PopSeq(), 3);
    EXPECT_EQ(PopSeq(), 1);
    EXPECT_EQ(PopSeq(), 2);
    EXPECT_EQ(PopSeq(), -1);
    EXPECT_EQ(q.GetByteCount(), 0);
    EXPECT_EQ(q.GetDurationMs(), 0);
    EXPECT_EQ(q.freeNodes.count, 3u) << "nodes are kept for reuse";
    // Times in nanoseconds, to check rounding: 1999999 ns is just short of 2 ms and must be
    // reported as 1. With b alone in the queue, front and back are the same sample and the
    // duration is 0.
    MediaSample* a = new TrackedSample(&tracker, 1, kSampleFrame, 1999999, 1);
    MediaSample* b = new TrackedSample(&tracker, 2, kSampleFrame, 0, 1);
    q.Push(b, false);
    EXPECT_EQ(q.GetDurationMs(), 0);
    q.Push(a, false);
    EXPECT_EQ(q.GetDurationMs(), 1);
    q.Flush(false);
}

// Samples lie 40 ms apart, so index i has time 40 * i. In the second case the key frame at 80 ms
// is within the limit of 100, so samples 0 and 1 are dropped and 2 is returned. A codec config
// serves as a restart point too, a format change at the front is not skipped, and without a
// restart point the front sample comes out with nothing dropped.
TEST_F(SampleQueueTest, PopUpToRestartsAtAKeyFrame) {
    struct Case {
        std::vector<int32_t> types;
        int64_t upToMs;
        int64_t expectSeq;
        int32_t expectDropped;
        // Captions count as dropped but not as pictures: the last case drops a key frame, a
        // caption and a frame, which gives 3 and 2.
        int32_t expectPictures;  // of the dropped
    } cases[] = {
        {{kSampleKeyFrame, kSampleFrame, kSampleFrame, kSampleFrame}, 100, 0, 0, 0},
        {{kSampleKeyFrame, kSampleFrame, kSampleKeyFrame, kSampleFrame}, 100, 2, 2, 2},
        {{kSampleFrame, kSampleAVCConfig, kSampleFrame, kSampleFrame}, 60, 1, 1, 1},
        {{kSampleVideoFormatChange, kSampleKeyFrame, kSampleFrame}, 100, 0, 0, 0},
        {{kSampleFrame, kSampleFrame, kSampleFrame}, 100, 0, 0, 0},
        {{kSampleKeyFrame, kSampleCaptionData, kSampleFrame, kSampleKeyFrame, kSampleFrame}, 140, 3, 3, 2},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.types.size(); ++i) q.Push(Make(static_cast<int64_t>(i), c.types[i], 40 * i), false);
        int32_t dropped = -1, pictures = -1;
        MediaSample* s = q.PopUpTo(c.upToMs * kMs, dropped, &pictures);
        EXPECT_EQ(Seq(s), c.expectSeq);
        EXPECT_EQ(dropped, c.expectDropped);
        EXPECT_EQ(pictures, c.expectPictures);
        if (s) s->Release();
        q.Flush(false);
    }
    // Starts at a nonzero value to show that an empty queue still writes the count. The picture
    // count may be left out.
    int32_t dropped = 5;
    EXPECT_EQ(q.PopUpTo(0, dropped), nullptr);
    EXPECT_EQ(dropped, 0);
}

TEST_F(SampleQueueTest, FlushKeepsOnlyTheNewestFormatChange) {
    q.Push(Make(1, kSampleVideoFormatChange, 0), false);
    q.Push(Make(2, kSampleKeyFrame, 0), false);
    q.Push(Make(3, kSampleVideoFormatChange, 40), false);
    q.Push(Make(4, kSampleFrame, 40), false);
    q.Flush(true);
    EXPECT_EQ(q.GetByteCount(), 10);
    EXPECT_EQ(q.front, q.back);
    EXPECT_EQ(PopSeq(), 3);
    // Sample 3 dies last, when PopSeq releases it, so the list is sorted before it is compared.
    std::sort(tracker.destroyed.begin(), tracker.destroyed.end());
    EXPECT_EQ(tracker.destroyed, (std::vector<int64_t>{1, 2, 3, 4}));
    q.Push(Make(5, kSampleAudioFormatChange, 0), false);
    q.Flush(false);
    EXPECT_EQ(q.GetByteCount(), 0);
    EXPECT_EQ(PopSeq(), -1);
}

// A producer thread pushes frames with format-change markers while the
// consumer pops and now and then flushes (keeping the newest marker). Every
// sample is either popped once or dropped once by a flush, popping keeps the
// order, and each flush drops exactly what was queued except the newest
// marker, which is the next sample out.
TEST_F(SampleQueueTest, ProducerConsumerWithFormatChangesAndFlushes) {
    constexpr int kSamples = 20000;
    std::vector<int32_t> typeOf(kSamples, -1);
    constexpr int kFlushEvery = 500;
    std::atomic<bool> done{false};
    std::atomic<int> flushRequests{0};
    std::thread producer([&] {
        // The fixed seed repeats the same types and sizes in every run; only the interleaving of
        // the threads varies.
        std::mt19937 rng(7);
        for (int i = 0; i < kSamples; ++i) {
            int32_t type = (rng() % 50 == 0) ? kSampleVideoFormatChange : (i % 10 == 0 ? kSampleKeyFrame : kSampleFrame);
            typeOf[static_cast<size_t>(i)] = type;
            q.Push(Make(i, type, i, 1 + static_cast<int32_t>(rng() % 100)), false);
            if (i % kFlushEvery == kFlushEvery - 1) ++flushRequests;  // the consumer flushes when it sees this
            if (rng() % 64 == 0) std::this_thread::yield();
        }
        // Set after the last push and the last flush request, so a consumer that sees it knows
        // both are final.
        done = true;
    });

    std::vector<int64_t> popped, dropped;
    size_t destroyedSeen = 0;
    // Returns the numbers destroyed since the previous call and moves the mark past them.
    auto takeDestroyed = [&] {
        std::lock_guard<std::mutex> l(tracker.mutex);
        std::vector<int64_t> fresh(tracker.destroyed.begin() + static_cast<long>(destroyedSeen), tracker.destroyed.end());
        destroyedSeen = tracker.destroyed.size();
        return fresh;
    };
    int flushes = 0, flushesThatKept = 0;
    int64_t expectNext = -1;  // a kept marker must be the next sample out
    for (;;) {
        if (flushes < flushRequests.load()) {
            // The result is thrown away on purpose: it moves the mark past samples this thread
            // popped and released, so that the next call returns only what the flush destroyed.
            takeDestroyed();  // popped samples released so far
            // Hold the queue still (its lock is recursive) to see what the flush meets.
            q.lock.Lock();
            std::vector<int64_t> queued;
            int64_t newestMarker = -1;
            // The walk runs from front to back and the producer appends at the back, so the last
            // marker met is the newest and queued is already in ascending order.
            for (SampleQueue::Node* n = q.front; n; n = n->towardBack) {
                queued.push_back(n->sample->extra);
                if (n->sample->sampleType == kSampleVideoFormatChange) newestMarker = n->sample->extra;
            }
            q.Flush(true);
            int64_t kept = q.front ? q.front->sample->extra : -1;
            EXPECT_EQ(q.front, q.back);
            q.lock.Unlock();
            std::vector<int64_t> gone = takeDestroyed();
            std::sort(gone.begin(), gone.end());
            EXPECT_EQ(kept, newestMarker);
            std::vector<int64_t> expected;
            for (int64_t x : queued)
                if (x != kept) expected.push_back(x);
            EXPECT_EQ(gone, expected) << "a flush drops exactly what was queued, less the kept marker";
            dropped.insert(dropped.end(), gone.begin(), gone.end());
            ++flushes;
            if (kept >= 0) {
                ++flushesThatKept;
                // If another flush comes before the next pop, this marker is either kept again or
                // replaced by a newer one, and expectNext follows.
                expectNext = kept;
            }
            continue;
        }
        MediaSample* s = q.Pop();
        if (!s) {
            // The order matters: done is read first, because an empty queue is final only once the
            // producer has stopped. Pending flush requests must be served too, or the count
            // checked below would fall short.
            if (done.load() && !q.front && flushes == flushRequests.load()) break;
            std::this_thread::yield();
            continue;
        }
        if (expectNext >= 0) {
            EXPECT_EQ(s->extra, expectNext);
            expectNext = -1;
        }
        popped.push_back(s->extra);
        s->Release();
    }
    producer.join();

    std::vector<int> seen(kSamples, 0);
    for (int64_t p : popped) ++seen[static_cast<size_t>(p)];
    for (int64_t d : dropped) ++seen[static_cast<size_t>(d)];
    // A 0 here means a lost sample and a 2 one that was both popped and dropped, or delivered
    // twice.
    for (int i = 0; i < kSamples; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << "sample " << i;
    EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end()));
    // 20000 samples with a request after every 500 make 40 flushes.
    EXPECT_EQ(flushes, kSamples / kFlushEvery);
    EXPECT_EQ(q.GetByteCount(), 0);
    printf("%d flushes, %d kept a format change\n", flushes, flushesThatKept);
}
