// The sampler's records and statistics, on a machine whose call stack the test
// gives and a clock the test moves; the timer is ticked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TelemetrySampler.h"
#include "kestrel/debugger/telemetry/tests/ScriptedSampler.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"

namespace {

using Records = std::vector<std::string>;

// Each test follows the same path: ticks mark time, a sample turns them into a record in the
// buffer, and Flush sends the buffer with the new names and the statistics.
class TelemetrySamplerTest : public tlmtest::ScriptedSamplerTest<TelemetrySampler> {
protected:
    void SetUp() override {
        ScriptedSamplerTest::SetUp();
        // Switched off before Start, so that no thread adds ticks between those of the test.
        sampler->SetTimerThreadEnabled(false);
        sampler->Start(session.get());
    }
    // Ticks at these session times.
    void TickAt(std::initializer_list<uint64_t> times) {
        for (uint64_t t : times) {
            // The clock moves first because a tick is recorded with the session's time at that
            // moment.
            session->now = t;
            sampler->Tick();
        }
    }
    // The records sent since the last call.
    Records Sent() { return (*sent)(); }
    static std::string Value(const char* name, const std::string& v) { return tlmtest::ValueRecord(name, v); }
    // Builds the expected text of a sample. With no tick times the field is null, not an empty
    // list.
    static std::string Sample(uint64_t time, uint32_t ticks, const std::vector<uint64_t>& tickTimes, const std::string& stack) {
        std::string times;
        for (uint64_t t : tickTimes) times += (times.empty() ? "" : ",") + std::to_string(t);
        return Value(".sampler.sample", "Sampler_sample{time=" + std::to_string(time) + ",numticks=" + std::to_string(ticks) +
                                            ",ticktimes=" + (tickTimes.empty() ? "null" : "<Number fixed:" + times + ">") +
                                            ",callstack=<uint fixed:" + stack + ">}");
    }
};

TEST_F(TelemetrySamplerTest, ASampleStandsForTheTicksSinceTheLastAndNamesNewMethodsOnce) {
    // Innermost first: m7 was called by m3. Ids are given in the order methods are first seen, so
    // they become 1 and 2.
    sampler->frames = {7, 3};
    TickAt({1000, 2000});
    // A tick only raises the core's check; the sample is taken by the core afterwards, which
    // clears it again.
    EXPECT_TRUE(core->sampleCheck());
    // The average comes from the sample's time and not from the last tick: 2100 over 2 ticks is
    // 1050.
    session->now = 2100;
    core->takeSample();
    EXPECT_FALSE(core->sampleCheck());
    sampler->Flush();
    // Fewer than 101 ticks: the median is the period.
    EXPECT_EQ((Records{Sample(2100, 2, {1000, 2000}, "1,2"), Value(".sampler.methodNameMap", "b'm7|m3|'"),
                       Value(".sampler.medianInterval", "1000"), Value(".sampler.averageInterval", "1050"),
                       Value(".sampler.maxInterval", "1000")}),
              Sent());
    // The same methods again, and a new one; no tick since: the sample stands for none, the
    // median is not repeated and the average is 0.
    sampler->frames = {9, 7, 3};
    // Only m9 is new. It gets id 3 and is the only name sent, while the stack refers to the others
    // by their old ids.
    session->now = 2500;
    sampler->TakeSample();
    sampler->Flush();
    EXPECT_EQ((Records{Sample(2500, 0, {}, "3,1,2"), Value(".sampler.methodNameMap", "b'm9|'"),
                       Value(".sampler.averageInterval", "0"), Value(".sampler.maxInterval", "0")}),
              Sent());
    EXPECT_EQ(3u, sampler->MethodIdCount());
}

TEST_F(TelemetrySamplerTest, TicksWithoutScriptOnTheStackAreDropped) {
    // Nothing is on the stack, so the three ticks are discarded and not saved up: the next record
    // stands for 1 tick, not 4.
    TickAt({1000, 2000, 3000});
    sampler->TakeSample();
    EXPECT_FALSE(core->sampleCheck());
    EXPECT_EQ(0u, sampler->Samples()->recordCount);
    sampler->frames = {1};
    TickAt({4000});
    sampler->TakeSample();
    ASSERT_EQ(1u, sampler->Samples()->recordCount);
    EXPECT_EQ(1u, sampler->Samples()->records[0].ticks);
}

TEST_F(TelemetrySamplerTest, WhileASampleHoldsTheLockAnOutOfMemoryAbortWouldReleaseIt) {
    sampler->frames = {1};
    TickAt({1000});
    // The lock enters itself in this list while it is held, and the list must be back at this head
    // afterwards.
    corvex::AbortUnwindObject* before = frame->abortUnwindList;
    // The first read is the check for script frames, under the lock.
    const PlatformCriticalSection* held = nullptr;
    uint32_t holds = 0;
    int reads = 0;
    sampler->whileReading = [&] {
        if (reads++ != 0) return;
        // The cast gives null if the head of the list is not a lock, which the assertion below
        // then reports.
        held = dynamic_cast<PlatformCriticalSection*>(frame->abortUnwindList);
        if (held) holds = held->getHoldCount();
    };
    sampler->TakeSample();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(1u, holds);
    EXPECT_EQ(before, frame->abortUnwindList);
}

TEST_F(TelemetrySamplerTest, ADeepStackKeepsItsInnermostFramesAndAMarker) {
    for (uint32_t i = 1; i <= 130; i++) sampler->frames.push_back(i);
    // A stack that is too deep is reported as one more than the maximum, whatever its real depth,
    // here 130.
    EXPECT_EQ(TelemetrySampler::kMaxFrames + 1, sampler->CallDepth());
    TickAt({1000});
    sampler->TakeSample();
    const TelemetrySampler::Record& r = sampler->Samples()->records[0];
    ASSERT_EQ(TelemetrySampler::kMaxFrames, r.frameCount);
    // The last slot is left out because it holds the marker instead of a method.
    for (uint32_t i = 0; i + 1 < TelemetrySampler::kMaxFrames; i++) EXPECT_EQ(i + 1, r.methodIds[i]);
    EXPECT_EQ(TelemetrySampler::kTruncatedFrameId, r.methodIds[TelemetrySampler::kMaxFrames - 1]);
    // The 128th method was given an id (and its name) before the marker took its place.
    EXPECT_EQ(TelemetrySampler::kMaxFrames, sampler->MethodIdCount());
}

TEST_F(TelemetrySamplerTest, TheMedianOfManyTicksIsTheirMiddleInterval) {
    sampler->frames = {1};
    uint64_t t = 0;
    std::vector<uint64_t> times;
    // The same value sets the clock and goes into the expected list, so the two cannot drift
    // apart.
    for (int i = 0; i < 150; i++) TickAt({times.emplace_back(t += 700)});
    // Of the 200 intervals 150 are 700, so the middle one is 700 too, while the mean would be 900.
    for (int i = 0; i < 50; i++) TickAt({times.emplace_back(t += 1500)});
    sampler->TakeSample();
    sampler->Flush();
    const Records sent = Sent();
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), Value(".sampler.medianInterval", "700")));
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), Value(".sampler.maxInterval", "1500")));
    // The sample is sent ahead of the statistics, and its time is that of the last tick because
    // the clock has not moved since.
    EXPECT_EQ(Sample(t, 200, times, "1"), sent[0]);
}

TEST_F(TelemetrySamplerTest, AClosedSessionStillEmptiesTheBufferAndTheNames) {
    sampler->frames = {4};
    TickAt({1000});
    sampler->TakeSample();
    session->SetSessionOpen(false);
    // Nothing is sent, but the records, their tick times and the waiting names are dropped, so the
    // flush after reopening has nothing old to send.
    sampler->Flush();
    EXPECT_EQ(0u, sampler->Samples()->recordCount);
    EXPECT_EQ(0u, sampler->Samples()->tickTimesUsed);
    session->SetSessionOpen(true);
    sampler->Flush();
    for (const std::string& r : transport.Received()) EXPECT_EQ(std::string::npos, r.find(".sampler.")) << r;
    // The method keeps its id; its name is not sent again.
    TickAt({2000});
    sampler->TakeSample();
    sampler->Flush();
    for (const std::string& r : transport.Received()) EXPECT_EQ(std::string::npos, r.find("methodNameMap")) << r;
}

TEST_F(TelemetrySamplerTest, AfterARestartTheAverageIsZeroUntilTheTickCountCatchesUp) {
    sampler->frames = {1};
    TickAt({1000, 2000, 3000});
    sampler->TakeSample();
    sampler->Flush();
    sampler->Stop();
    EXPECT_FALSE(sampler->IsActive());
    // Stopping gives up the buffer, so Samples may be used only between Start and Stop.
    EXPECT_EQ(nullptr, sampler->Samples());
    sampler->Start(session.get());
    // Drops what the first run sent, so that the first record below is the new sample.
    Sent();
    TickAt({4000});
    sampler->TakeSample();
    sampler->Flush();
    const Records sent = Sent();
    // One tick since the restart is still fewer than the three counted before it, which gives 0.
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), Value(".sampler.averageInterval", "0")));
    // Ids survive the restart.
    EXPECT_EQ(Sample(4000, 1, {4000}, "1"), sent[0]);
}

}  // namespace
