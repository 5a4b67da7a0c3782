/*
 * Drives BackgroundWorkerPool through its cycle: AcquireIdleWorkers reserves workers, PostJob
 * hands each one a job, and WaitForJob makes it available again. The job routine is static, so
 * tests that run CountJob records install RunCountJob before they build a pool, and the fixture
 * clears it afterwards. Job records are declared outside the pool's scope, because jobs may still
 * be running while the pool is destroyed. The cases cover sizing, empty and unknown jobs, several
 * posting threads, and both outcomes of shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/WorkerThreadsFixture.h"
#include "host/PlatformTime.h"
#include "host/TThreadWait.h"

namespace {

using workerthreads::ThreadCount;
using workerthreads::WaitFor;

class BackgroundWorkerPoolTest : public WorkerThreadsFixture {
protected:
    void TearDown() override {
        // The routine belongs to the class, not to a pool, so without this reset the next test
        // would inherit it.
        BackgroundWorkerPool::SetJobRoutine(kJobElementRange, nullptr);
        WorkerThreadsFixture::TearDown();
    }
};

// A job record: counts its runs, optionally after a pause or once a gate opens.
struct CountJob {
    std::atomic<int> runs{0};
    int sleepMs = 0;
    std::atomic<bool>* gate = nullptr;
};

void RunCountJob(void* data) {
    auto* job = static_cast<CountJob*>(data);
    if (job->sleepMs) PlatformSleepMs(job->sleepMs);
    while (job->gate && !job->gate->load()) PlatformSleepMs(5);
    // The count goes up last, so a record still at 0 has not finished, even if its job has
    // started.
    job->runs.fetch_add(1);
}

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST_F(BackgroundWorkerPoolTest, SizedByProcessorsAndAcquisitionRules) {
    {
        BackgroundWorkerPool pool(nullptr, 8);
        EXPECT_EQ(8, pool.Count());
        // Without an output array nothing is reserved, which is why the next call can still obtain
        // the same 7. One of the 8 workers is held back unless the last argument is true.
        EXPECT_EQ(7, pool.AcquireIdleWorkers(15, nullptr, false));  // only counts
        BackgroundWorker* got[16];
        EXPECT_EQ(7, pool.AcquireIdleWorkers(15, got, false));
        EXPECT_EQ(0, pool.AcquireIdleWorkers(15, nullptr, false));
        EXPECT_EQ(1, pool.AcquireIdleWorkers(15, nullptr, true));  // the one held back
        // Acquired workers become available again through a posted job and a wait; only then can
        // all 8 be taken below.
        for (int i = 0; i < 7; ++i) got[i]->PostJob(kJobNothing, nullptr);
        for (int i = 0; i < 7; ++i) got[i]->WaitForJob();
        EXPECT_EQ(8, pool.AcquireIdleWorkers(15, got, true));
        for (int i = 0; i < 8; ++i) {
            got[i]->PostJob(kJobNothing, nullptr);
            got[i]->WaitForJob();
        }
    }
    {
        BackgroundWorkerPool pool(nullptr, 32);
        // The pool stops at 16 workers, even for 32 processors.
        EXPECT_EQ(16, pool.Count());
    }
    BackgroundWorkerPool single(nullptr, 1);
    // With one processor the pool is disabled, and asking for the held-back worker yields none
    // either.
    EXPECT_TRUE(single.Disabled());
    BackgroundWorker* got[1];
    EXPECT_EQ(0, single.AcquireIdleWorkers(1, got, true));
}

TEST_F(BackgroundWorkerPoolTest, EmptyJobSignalsItsCompletion) {
    BackgroundWorkerPool pool(nullptr, 2);
    BackgroundWorker* w;
    ASSERT_EQ(1, pool.AcquireIdleWorkers(1, &w, false));
    w->PostJob(kJobNothing, nullptr);
    // The waiter is woken by the worker, not by its own wait steps running out.
    EXPECT_FALSE(w->done->Wait(TThreadWait::kForever));
    w->WaitForJob();
    EXPECT_TRUE(w->idle.load());
    // An unknown type does nothing and completes too.
    ASSERT_EQ(1, pool.AcquireIdleWorkers(1, &w, false));
    w->PostJob(99, nullptr);
    w->WaitForJob();
}

TEST_F(BackgroundWorkerPoolTest, ManyJobsFromSeveralThreadsRunExactlyOnce) {
    BackgroundWorkerPool::SetJobRoutine(kJobElementRange, RunCountJob);
    BackgroundWorkerPool pool(nullptr, 6);
    const int kThreads = 4, kRounds = 300;
    // A round uses at most four records, three posted and one run by the caller, giving 4 * 300 *
    // 4 = 4800.
    std::vector<CountJob> jobs(kThreads * kRounds * 4);
    std::atomic<int> posted{0}, selfRun{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            // Thread t owns the 1200 records from t * 1200, so no two threads touch the same
            // record and next needs no lock.
            size_t next = static_cast<size_t>(t) * kRounds * 4;
            for (int r = 0; r < kRounds; ++r) {
                BackgroundWorker* got[3];
                // n may be anything from 0 to 3 as the threads compete for workers; the caller
                // does its own share regardless.
                int n = pool.AcquireIdleWorkers(3, got, false);
                for (int i = 0; i < n; ++i) {
                    got[i]->PostJob(kJobElementRange, &jobs[next++]);
                    posted++;
                }
                RunCountJob(&jobs[next++]);  // the caller's own share
                selfRun++;
                for (int i = 0; i < n; ++i) got[i]->WaitForJob();
            }
        });
    }
    for (auto& c : callers) c.join();
    int ran = 0;
    for (auto& j : jobs) {
        // Unused records stay at 0. With no record above 1, the sum below can match only if every
        // submitted job ran once.
        EXPECT_LE(j.runs.load(), 1);
        ran += j.runs.load();
    }
    EXPECT_EQ(posted.load() + selfRun.load(), ran);
    EXPECT_GT(posted.load(), 0);
}

TEST_F(BackgroundWorkerPoolTest, ShutdownRunsPendingJobsFirst) {
    BackgroundWorkerPool::SetJobRoutine(kJobElementRange, RunCountJob);
    std::vector<CountJob> jobs(8);
    {
        BackgroundWorkerPool pool(nullptr, 8);
        BackgroundWorker* got[8];
        ASSERT_EQ(8, pool.AcquireIdleWorkers(8, got, true));
        for (int i = 0; i < 8; ++i) {
            // The pause keeps jobs unfinished when the closing brace destroys the pool.
            jobs[i].sleepMs = 50;
            got[i]->PostJob(kJobElementRange, &jobs[i]);
        }
        // The pool goes with every job still pending or running.
    }
    for (auto& j : jobs) EXPECT_EQ(1, j.runs.load());
}

TEST_F(BackgroundWorkerPoolTest, AJobOutlastingShutdownFinishesSafely) {
    BackgroundWorkerPool::SetJobRoutine(kJobElementRange, RunCountJob);
    std::atomic<bool> gate{false};
    CountJob slow;
    slow.gate = &gate;
    auto t0 = std::chrono::steady_clock::now();
    {
        BackgroundWorkerPool pool(nullptr, 2);
        BackgroundWorker* w;
        ASSERT_EQ(1, pool.AcquireIdleWorkers(1, &w, false));
        w->PostJob(kJobElementRange, &slow);
    }
    // Gave up after the 2000 ms wait with the job still running; the worker frees
    // itself when done.
    EXPECT_GE(MsSince(t0), 1900);
    // The gate is still closed, so the destructor cannot have returned because the job finished.
    EXPECT_EQ(slow.runs.load(), 0);
    gate = true;
    // The wait also keeps gate and slow alive until the worker's last access to them, the
    // increment.
    EXPECT_TRUE(WaitFor([&] { return slow.runs.load() == 1; }));
}
