#include "vm/builtins/RandomDelay.h"
#include "vm/builtins/VMPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

namespace corvex {
namespace {

TEST(VMPlatform, ClocksAgree) {
    double date = platformGetDate();
    int64_t millis = getCurrentTimeMillis();
    EXPECT_LE(std::fabs(double(millis) - date), 50.0);
    EXPECT_EQ(date, std::trunc(date));
}

TEST(VMPlatform, TimeZoneOffsets) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(localTZA(), 3600000.0);
    EXPECT_EQ(daylightSavingTA(1721001600000.0), 3600000.0);  // July 2024
    EXPECT_EQ(daylightSavingTA(1705276800000.0), 0.0);        // January 2024
    // The standard offset stays the same whatever the season of now.
    EXPECT_EQ(localTZAAt(1721001600), 3600000.0);
    EXPECT_EQ(localTZAAt(1705276800), 3600000.0);
    // No zone rule applies to what is not an instant.
    EXPECT_EQ(daylightSavingTA(NAN), 0.0);
    EXPECT_EQ(daylightSavingTA(INFINITY), 0.0);
    EXPECT_EQ(daylightSavingTA(-1e300), 0.0);
    EXPECT_EQ(daylightSavingTA(1e20), 0.0);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(VMPlatform, RandomDevice) {
    unsigned char buf[256] = {};
    EXPECT_TRUE(readRandomDevice(buf, sizeof buf));
    int nonzero = 0;
    for (unsigned char c : buf) nonzero += c != 0;
    EXPECT_GT(nonzero, 200);
}

TEST(VMPlatform, PeriodicTimerTicksAndStops) {
    struct Count : PeriodicTimer::Callback {
        void tick() override { ticks++; }
        std::atomic<int> ticks{0};
    } count;
    PeriodicTimer* t = PeriodicTimer::create(1000, &count);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 2000 && count.ticks < 5; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PeriodicTimer::destroy(t);
    int after = count.ticks;
    EXPECT_GE(after, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count.ticks, after);
    PeriodicTimer::destroy(PeriodicTimer::create(0, &count));  // exits at once, still joined
}

TEST(VMPlatform, TimedConditionWait) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&m);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(platformCondTimedWait(&c, &m, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    bool flag = false;
    std::thread signaller([&] {
        pthread_mutex_lock(&m);
        flag = true;
        platformCondSignal(&c);
        pthread_mutex_unlock(&m);
    });
    bool timedOut = false;
    while (!flag && !timedOut) timedOut = platformCondTimedWait(&c, &m, 10000);
    EXPECT_FALSE(timedOut);
    pthread_mutex_unlock(&m);
    signaller.join();
}

TEST(VMPlatform, StartUpReadsPageSizeAndClockRate) {
    platformInit();
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(getVMPageSize(), page > 0 ? size_t(page) : size_t(4096));
    EXPECT_EQ(getPerformanceFrequency(), 1000000000u);
}

TEST(VMPlatform, LogOutputHookIsTheInstalledHandler) {
    static std::string logged;
    const LogHandler handler = [](const char* text) { logged += text; };
    setLogHandler(handler);
    EXPECT_EQ(getLogOutputHook(), handler);
    writeLogMessage("line\n");
    EXPECT_EQ(logged, "line\n");
    setLogHandler(nullptr);
    EXPECT_EQ(getLogOutputHook(), nullptr);
}

// The word handed to the function lies below the caller's frame, so a scan from it up
// covers what the caller holds, the buffer among it.
TEST(VMPlatform, StackTopLiesBelowTheCaller) {
    struct Seen {
        uintptr_t top = 0;
        uintptr_t word = 1;
        void* buffer = nullptr;
    };
    volatile int callerLocal = 7;
    char buffer[16];
    Seen seen;
    void* result = callWithStackTop(
        [](void* top, void* arg, void* buf) -> void* {
            Seen* s = static_cast<Seen*>(arg);
            s->top = reinterpret_cast<uintptr_t>(top);
            s->word = *static_cast<uintptr_t*>(top);
            s->buffer = buf;
            return buf;
        },
        &seen, buffer);
    keepStackFrame(buffer);
    EXPECT_EQ(result, static_cast<void*>(buffer));
    EXPECT_EQ(seen.buffer, static_cast<void*>(buffer));
    EXPECT_EQ(seen.word, 0u);
    EXPECT_EQ(seen.top % 8, 0u);
    EXPECT_LT(seen.top, reinterpret_cast<uintptr_t>(&callerLocal));
    EXPECT_LT(seen.top, reinterpret_cast<uintptr_t>(buffer));
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// The standard library's minimal-standard engine is the same Lehmer generator.
TEST(JitterGenerator, SequenceFromKnownSeed) {
    std::minstd_rand reference(42);
    uint64_t state = 42;
    for (int i = 0; i < 1000; i++) {
        lehmerDrawBelow(state, kLehmerModulus);
        ASSERT_EQ(state, reference()) << "draw " << i;
    }
    // Seed 1: 48271, then 48271^2 mod (2^31 - 1).
    state = 1;
    EXPECT_EQ(lehmerDrawBelow(state, kLehmerModulus), 48271u);
    EXPECT_EQ(lehmerDrawBelow(state, kLehmerModulus), 182605794u);
}

TEST(JitterGenerator, RejectsDrawsAboveTheLastWholeMultiple) {
    // With bound 2^30 + 1 the largest multiple is 2^30 + 1 itself, so every state from
    // there up is drawn again; the answer is the first state below it. From seed 44488
    // the first draw, 2147480248, is rejected.
    const uint32_t bound = (1u << 30) + 1;
    uint64_t state = 44488;
    std::minstd_rand reference(44488);
    uint32_t expected;
    int draws = 0;
    do {
        expected = reference();
        draws++;
    } while (expected >= bound);
    uint32_t got = lehmerDrawBelow(state, bound);
    EXPECT_EQ(got, expected % bound);
    EXPECT_EQ(state, expected);
    EXPECT_GE(draws, 2);
}

TEST(JitterGenerator, DrawsAreUniformBelowTheBound) {
    uint64_t state = 12345;
    for (uint32_t bound : {1u, 2u, 7u, 1000u, 100000u, kLehmerModulus}) {
        for (int i = 0; i < 2000; i++) ASSERT_LT(lehmerDrawBelow(state, bound), bound);
    }
    // A chi-square check over 10 buckets: 9 degrees of freedom, 27.9 is the 0.1% tail.
    const int kBuckets = 10;
    const int kDraws = 100000;
    int counts[kBuckets] = {};
    for (int i = 0; i < kDraws; i++) counts[lehmerDrawBelow(state, kBuckets)]++;
    double chi = 0;
    for (int c : counts) chi += double(c - kDraws / kBuckets) * (c - kDraws / kBuckets) / (kDraws / kBuckets);
    EXPECT_LT(chi, 27.9);
}

TEST(JitterGenerator, SplitsTheDelayInTicks) {
    int32_t first = -1, second = -1;
    splitRandomDelay(0, &first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    const uint64_t ticks = 100 * getPerformanceFrequency() / 1000000;
    for (int i = 0; i < 200; i++) {
        uint64_t before = jitterGeneratorState();
        splitRandomDelay(100, &first, &second);
        ASSERT_GE(first, 0);
        ASSERT_LT(uint64_t(first), ticks);
        ASSERT_EQ(uint64_t(first) + uint64_t(second), ticks);
        ASSERT_NE(jitterGeneratorState(), 0u);
        ASSERT_NE(jitterGeneratorState(), before);
    }
    uint64_t state = jitterGeneratorState();
    splitRandomDelay(0, &first, &second);
    EXPECT_EQ(jitterGeneratorState(), state);
    // Delays past the generator's range are cut rather than wrapped.
    splitRandomDelay(0xFFFFFFFFu, &first, &second);
    EXPECT_GE(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_EQ(int64_t(first) + second, int64_t(kLehmerModulus));
}

TEST(JitterGenerator, SpinWaitRunsTheClockForward) {
    uint64_t start = getPerformanceCounter();
    uint64_t end = spinWaitTicks(200000);
    EXPECT_GE(end, start + 200000);
    EXPECT_GE(getPerformanceCounter(), end);
    EXPECT_GE(spinWaitTicks(0), start);
}

}  // namespace
}  // namespace corvex
