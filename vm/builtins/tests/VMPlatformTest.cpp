#include "vm/builtins/VMPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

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

}  // namespace
}  // namespace corvex
