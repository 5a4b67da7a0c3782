/*
 * Exercises the kernel layer: atomics, events, arrays, message queues, threads, clocks, bounded
 * string calls and math wrappers. KernelSync, KernelThreads, KernelServices and KernelQueue are
 * one fixture under four names, and their tests work through its kernel pointer. The
 * KernelLifecycle tests run without that fixture, either with no kernel at all or with one they
 * create and release themselves. Timeouts are passed as pointers to nanoseconds, with 0 for a
 * poll, and several failures are told apart by the last error, where 2 means a timeout.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/KernelMath.h"
#include "mediaengine/kernel/KernelUtilities.h"
#include "mediaengine/kernel/MessageQueue.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/UTF16String.h"

using KernelSync = KernelFixture;
using KernelThreads = KernelFixture;
using KernelServices = KernelFixture;
using KernelQueue = KernelFixture;

// Two threads each drop one of two references, as owners of a shared object would. AtomicDecrement
// returns the new value, so one thread sees 1 and the other 0. If the step were not atomic, both
// or neither could see 0, and the object would be freed twice or not at all. The rounds are
// repeated because such a race shows only now and then.
TEST_F(KernelSync, ExactlyOneDecrementSeesZero) {
    for (int round = 0; round < 200; ++round) {
        int32_t counter = 2;
        std::atomic<int> zeros{0};
        auto drop = [&] {
            if (AtomicDecrement(&counter) == 0) ++zeros;
        };
        std::thread a(drop), b(drop);
        a.join();
        b.join();
        ASSERT_EQ(zeros.load(), 1);
    }
    int32_t c = 0;
    EXPECT_EQ(AtomicIncrement(&c), 1);
}

TEST_F(KernelSync, EventWaitsAndResets) {
    Event manual, autoEv;
    // Init(false) makes an event that stays set until Reset; with Init(true) a successful wait
    // takes the signal away. The checks after each wait show the difference.
    manual.Init(false);
    autoEv.Init(true);
    int64_t zero = 0;
    kernel->SetLastError(0);
    EXPECT_FALSE(autoEv.Wait(&zero));
    EXPECT_EQ(kernel->GetLastError(), 2);
    autoEv.Signal();
    EXPECT_TRUE(autoEv.Wait(&zero));
    EXPECT_FALSE(autoEv.IsSignalled());
    manual.Signal();
    manual.Signal();
    EXPECT_TRUE(manual.Wait(&zero));
    EXPECT_TRUE(manual.IsSignalled());
    // Without this reset the short wait on the same event further down would succeed at once
    // instead of timing out.
    manual.Reset();
    // A timed wait ends with the signal from another thread, before its limit.
    int64_t tenSeconds = 10000000000LL;
    // The signal may come before or after the wait begins. The event holds it until a wait takes
    // it, so both orders pass.
    std::thread t([&] { autoEv.Signal(); });
    EXPECT_TRUE(autoEv.Wait(&tenSeconds)) << "true: signalled, not timed out";
    t.join();
    // And a short one times out after about its limit.
    int64_t twentyMs = 20000000;
    int64_t start = kernel->GetMonotonicTime();
    EXPECT_FALSE(manual.Wait(&twentyMs));
    // The bound is 1 ms below the 20 ms asked for, which leaves room for clock and timer rounding.
    EXPECT_GE(kernel->GetMonotonicTime() - start, 19000000);
    int64_t negative = -5;
    EXPECT_FALSE(manual.Wait(&negative)) << "a negative timeout only polls";
    manual.Destroy();
    autoEv.Destroy();

    // With a mutex that is not recursive the second Lock would hang here, as the same thread
    // already holds it. Each Lock is paired with an Unlock of its own.
    Mutex m;
    ASSERT_EQ(m.Init(), 0);
    m.Lock();
    m.Lock();  // recursive
    m.Unlock();
    m.Unlock();
    m.Destroy();
}

TEST(KernelArray, GrowsByMultiplesOfTwiceTheCapacity) {
    Array<int> a;
    EXPECT_EQ(a.capacity, 8u);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(a.Append(i));
    ASSERT_TRUE(a.Append(8));
    EXPECT_EQ(a.capacity, 16u);
    // Index 40 needs 41 slots. Twice the capacity of 16 is 32, and the next multiple of 32 that
    // holds 41 is 64. The count becomes 41, so the slots between the old end and index 40 count as
    // elements too.
    ASSERT_TRUE(a.InsertAt(40, 99));
    EXPECT_EQ(a.capacity, 64u);
    EXPECT_EQ(a.count, 41u);
    EXPECT_EQ(a.GetAt(40), 99);
    // An insert at the front moves the rest up by one, so the 8 that was at index 8 is found at
    // index 9.
    ASSERT_TRUE(a.InsertAt(0, -1));
    EXPECT_EQ(a.GetAt(0), -1);
    EXPECT_EQ(a.GetAt(9), 8);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetAt(0), 0);

    Array<uint8_t> big;
    bool ok = true;
    uint32_t n = 0;
    // The bound on n ends the loop even if no append is ever refused; n would then be one above
    // the limit and the check below would fail.
    while (ok && n <= kArrayMaxElements) {
        ok = big.Append(1);
        if (ok) ++n;
    }
    EXPECT_EQ(n, kArrayMaxElements);
    EXPECT_EQ(big.count, kArrayMaxElements);
}

// With elements moved one at a time, a shift up has to start at the last and a shift down at the
// first, or values not yet moved are overwritten. The inserts give 11 down to 0, with 100 then
// placed between 7 and 6. Removing index 0 drops the 11, after which index 10 holds the 1, so 2 is
// followed by 0 in the result.
TEST(KernelArray, ElementwiseMovesKeepTheOrderOfRawMoves) {
    for (bool relocatable : {true, false}) {
        Array<int> a;
        a.relocatable = relocatable;
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(a.InsertAt(0, i));  // grows while shifting
        ASSERT_TRUE(a.InsertAt(5, 100));
        a.RemoveAt(0);
        a.RemoveAt(10);
        std::vector<int> got(a.data, a.data + a.count);
        EXPECT_EQ(got, (std::vector<int>{10, 9, 8, 7, 100, 6, 5, 4, 3, 2, 0})) << relocatable;
    }
}

// kArrayMaxElements is itself the first refused index, as an insert there would make the count one
// more than the limit.
TEST(KernelArray, IndicesPastTheLimitAreRefusedAndChangeNothing) {
    // The last index of the range is the one whose count would wrap to 0.
    for (uint32_t index : {kArrayMaxElements, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        Array<int> a;
        ASSERT_TRUE(a.Append(7));
        EXPECT_FALSE(a.InsertAt(index, 1)) << index;
        EXPECT_EQ(a.count, 1u) << index;
        EXPECT_EQ(a.capacity, 8u) << index;
        EXPECT_EQ(a.GetAt(0), 7) << index;
    }
}

TEST_F(KernelQueue, PostsSendsAndUrgentMessagesInOrder) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t zero = 0;
    EXPECT_EQ(q->Receive(&zero), nullptr);
    // Each posting thread is joined before the next starts, which fixes the order of 1 and 2. The
    // urgent message is posted last and still has to come out first.
    std::thread a([&] { q->Post(1, nullptr); });
    a.join();
    std::thread b([&] { q->Post(2, nullptr); });
    b.join();
    q->PostUrgent(7, nullptr);
    int expected[] = {7, 1, 2};
    for (int e : expected) {
        Message* m = q->Receive(&zero);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetType(), e);
        q->Done(m);
    }
    EXPECT_EQ(q->Receive(&zero), nullptr);

    // A sender returns only after the receiver's Done.
    std::atomic<bool> handled{false}, senderBack{false};
    // The message carries only the address of payload. The receiver changes 41 to 42 through it,
    // and the sender is held until Done, so memory owned by a sender stays valid while the message
    // is handled.
    int payload = 41;
    std::thread sender([&] {
        q->SendAndWait(9, &payload);
        senderBack = true;
    });
    Message* m = q->Receive(&kWaitForever);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetType(), 9);
    ++*static_cast<int*>(m->GetData());
    // The pause gives a sender that does not wait for Done time to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(senderBack.load());
    handled = true;
    q->Done(m);
    sender.join();
    EXPECT_TRUE(senderBack.load());
    EXPECT_EQ(payload, 42);

    // Destroying a queue with messages still in it frees them.
    q->Post(3, nullptr);
    q->Post(4, nullptr);
    kernel->DestroyMessageQueue(q);
}

TEST_F(KernelQueue, FullQueueRefusesWithoutBlocking) {
    MessageQueue* q = kernel->CreateMessageQueue();
    for (uint32_t i = 0; i < kArrayMaxElements; ++i) ASSERT_TRUE(q->Post(1, nullptr));
    EXPECT_FALSE(q->Post(2, nullptr));
    EXPECT_FALSE(q->SendAndWait(2, nullptr));  // returns instead of waiting forever
    // Neither refused message took a slot. The refused send has to return by itself, since a
    // message that was never queued gets no Done.
    EXPECT_EQ(q->GetCount(), kArrayMaxElements);
    kernel->DestroyMessageQueue(q);
}

// The event named available has to be set exactly while the queue holds messages, whichever call
// changes it. If it stayed set on an empty queue, receivers would wake for nothing; if it were
// clear on a filled one, they would sleep past a message.
TEST_F(KernelQueue, DirectEditsKeepAvailableExactlyWhileMessagesAreQueued) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t zero = 0;
    kernel->SetLastError(0);
    EXPECT_EQ(q->Receive(&zero), nullptr);
    EXPECT_EQ(kernel->GetLastError(), 2) << "a receive that times out reports it";

    auto* a = new Message(1, nullptr, nullptr);
    auto* b = new Message(2, nullptr, nullptr);
    auto* c = new Message(3, nullptr, nullptr);
    // The lock is held over the whole run of direct edits, so that no other thread can see the
    // list and the event between two steps. The inserts build b, c, a: a is appended, b goes in
    // front of it, and c between them.
    q->Lock();
    ASSERT_TRUE(q->Append(a));
    EXPECT_TRUE(q->available->IsSignalled());
    ASSERT_TRUE(q->InsertAt(0, b));
    ASSERT_TRUE(q->InsertAt(1, c));
    EXPECT_EQ(q->GetAt(0), b);
    EXPECT_EQ(q->GetAt(1), c);
    EXPECT_EQ(q->GetAt(2), a);
    q->RemoveAt(1);
    EXPECT_TRUE(q->available->IsSignalled()) << "messages are left";
    q->RemoveAt(0);
    q->RemoveAt(0);
    EXPECT_FALSE(q->available->IsSignalled()) << "the removal emptied the queue";
    // The refused insert must not set the event either, or a receiver would wake to an empty
    // queue.
    EXPECT_FALSE(q->InsertAt(0xFFFFFFFFu, c)) << "an index past the limit queues nothing";
    EXPECT_EQ(q->GetCount(), 0u);
    EXPECT_FALSE(q->available->IsSignalled());
    ASSERT_TRUE(q->Append(a));
    q->SetAt(0, b);
    EXPECT_EQ(q->GetAt(0), b);
    // RemoveAt, SetAt and Clear only take messages off the list and do not free them, so a, b and
    // c still belong to the test. The queue has to be empty of them before it is destroyed,
    // because destroying it frees what is left inside and the deletes at the end would free them
    // again.
    q->Clear();
    EXPECT_EQ(q->GetCount(), 0u);
    EXPECT_FALSE(q->available->IsSignalled());
    q->Unlock();
    EXPECT_EQ(q->Receive(&zero), nullptr) << "cleared messages are not received";

    // A receive that leaves messages behind leaves available set.
    ASSERT_TRUE(q->Post(4, nullptr));
    ASSERT_TRUE(q->Post(5, nullptr));
    Message* m = q->Receive(&zero);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(q->available->IsSignalled());
    q->Done(m);
    m = q->Receive(&zero);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(q->available->IsSignalled());
    q->Done(m);
    kernel->DestroyMessageQueue(q);
    delete a;
    delete b;
    delete c;
}

namespace {

// Filled in by ProbeBody on the new thread and read by the test after the join. The starting
// values differ from the expected ones, so a body that never ran is noticed.
struct ThreadProbe {
    Thread* self = nullptr;
    Thread* current = nullptr;
    bool joinedSelf = true;
    int32_t errorAfterSelfJoin = 0;
    Event* release = nullptr;
};

void ProbeBody(Thread* t, void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    p->self = t;
    p->current = Thread::Current();
    int64_t forever = kWaitForever;
    // A thread waiting for its own end would wait forever, so the join has to be refused at once
    // even without a time limit.
    p->joinedSelf = t->Join(&forever);
    p->errorAfterSelfJoin = GetKernel()->GetLastError();
    // With a release event the body stays here, which keeps the thread running while the test
    // tries calls on it. With a null release it ends right away.
    if (p->release) p->release->Wait(&forever);
}

}  // namespace

TEST_F(KernelThreads, StartJoinAndErrors) {
    // The test's own thread was not started through Thread, so there is no current object for it.
    EXPECT_EQ(Thread::Current(), nullptr);
    Thread never;
    never.Create();
    int64_t forever = kWaitForever;
    // Joining a thread that was never started succeeds at once, even with an endless timeout.
    EXPECT_TRUE(never.Join(&forever));
    never.Destroy();

    Event release;
    release.Init(false);
    ThreadProbe probe;
    probe.release = &release;
    Thread t;
    t.Create();
    EXPECT_TRUE(t.SetPriority(7)) << "a thread that is not running only records it";
    EXPECT_EQ(t.GetPriority(), 7);
    ASSERT_TRUE(t.Start("a-name-that-is-thirty-chars!!", ProbeBody, &probe));
    kernel->SetLastError(0);
    // Whether a running thread may change its priority depends on the rights of the process, so
    // both outcomes are accepted. A refusal has to leave the recorded value at 7.
    if (t.SetPriority(128)) {
        EXPECT_EQ(t.GetPriority(), 128);
    } else {
        EXPECT_EQ(kernel->GetLastError(), 5) << "refused by the platform";
        EXPECT_EQ(t.GetPriority(), 7);
    }
    char name[64];
    t.GetName(name, sizeof name);
    // The stored name is cut to 23 characters, whatever room the caller's buffer has.
    EXPECT_EQ(std::string(name), std::string("a-name-that-is-thirty-chars!!").substr(0, 23));
    kernel->SetLastError(0);
    // A second start while the body is still held at the release event is refused with error 6.
    EXPECT_FALSE(t.Start("again", ProbeBody, &probe));
    EXPECT_EQ(kernel->GetLastError(), 6);
    int64_t shortWait = 1000000;
    kernel->SetLastError(0);
    // The body cannot end before release is signalled, so this 1 ms join has to time out. The
    // signal must come before the endless join below, or that one would never return.
    EXPECT_FALSE(t.Join(&shortWait));
    EXPECT_EQ(kernel->GetLastError(), 2) << "the join timed out";
    release.Signal();
    EXPECT_TRUE(t.Join(&forever));
    EXPECT_EQ(probe.self, &t);
    EXPECT_EQ(probe.current, &t);
    EXPECT_FALSE(probe.joinedSelf);
    EXPECT_EQ(probe.errorAfterSelfJoin, 4);
    t.GetName(name, sizeof name);
    // Once the thread has ended and been joined its name reads as empty.
    EXPECT_EQ(name[0], 0);
    EXPECT_LE(t.GetStackSize(), 0x100000u);

    // The same thread object runs again.
    ThreadProbe second;
    ASSERT_TRUE(t.Start("second", ProbeBody, &second));
    EXPECT_TRUE(t.Join(&forever));
    EXPECT_EQ(second.current, &t);
    t.Destroy();
    release.Destroy();
}

// The scale is turned round: 0 is the most urgent and maps to the top, which is kept 5 below the
// platform's maximum, and 255 maps to the minimum. On a platform with a range of 1 to 99 the top
// is 94, and 128 has to land within one of 47.
TEST_F(KernelThreads, PriorityMapsOntoTheRoundRobinRange) {
    int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR) - 5;
    EXPECT_EQ(Thread::PlatformPriority(0), hi);
    EXPECT_EQ(Thread::PlatformPriority(255), lo);
    EXPECT_NEAR(Thread::PlatformPriority(128), (lo + hi) / 2, 1);

}

namespace {

std::atomic<int> gHookCalls{0};

// The hook runs in place of the body, so it has to fetch the function given to Start and call it
// itself. The counter is atomic because several threads pass through here at once.
void CountingHook(Thread* t, void* arg) {
    ++gHookCalls;
    Thread::GetEntry(t)(t, arg);
}

// Stores the code it is given and writes back what it then reads. With a last error shared between
// threads, another worker's code could come back instead.
void SetErrorBody(Thread*, void* arg) {
    GetKernel()->SetLastError(*static_cast<int*>(arg));
    *static_cast<int*>(arg) = GetKernel()->GetLastError();
}

}  // namespace

TEST_F(KernelThreads, EntryHookWrapsBodiesAndLastErrorIsPerThread) {
    // Counted afresh, so that the case holds when run again in the same process.
    gHookCalls = 0;
    Thread::SetEntryHook(CountingHook);
    kernel->SetLastError(77);
    // The vector has its full size from the start, so the Thread objects do not move while their
    // threads run.
    std::vector<Thread> threads(4);
    int codes[4] = {10, 11, 12, 13};
    for (int i = 0; i < 4; ++i) {
        threads[i].Create();
        ASSERT_TRUE(threads[i].Start("worker", SetErrorBody, &codes[i]));
    }
    int64_t forever = kWaitForever;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(threads[i].Join(&forever));
        EXPECT_EQ(codes[i], 10 + i);
        threads[i].Destroy();
    }
    // The hook applies to the whole process, so it is taken out again or it would wrap the threads
    // of later tests.
    Thread::SetEntryHook(nullptr);
    EXPECT_EQ(gHookCalls.load(), 4);
    EXPECT_EQ(kernel->GetLastError(), 77);
}

// Each thread writes to a vector of its own, so the sequence counter is the only thing they share.
// 2000 different values with 1 as the lowest and 2000 as the highest leave no gap, and they show
// that a new kernel starts counting at 1.
TEST_F(KernelServices, SequenceNumbersAreUniqueAcrossThreads) {
    std::vector<uint32_t> seen[4];
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&, i] {
            for (int k = 0; k < 500; ++k) seen[i].push_back(kernel->NextSequenceNumber());
        });
    for (auto& t : ts) t.join();
    std::set<uint32_t> all;
    for (auto& v : seen) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 2000u);
}

TEST(KernelLifecycle, WithoutAKernelAThreadStartsNothingAndStillJoinsAndGoes) {
    // An engine object made while no kernel is up (or after the last one went) still tears down.
    ASSERT_EQ(GetKernel(), nullptr);
    Thread t;
    t.Create();
    EXPECT_FALSE(t.Start("no-kernel", [](Thread*, void*) {}, nullptr));
    int64_t forever = kWaitForever;
    EXPECT_TRUE(t.Join(&forever));
    t.Destroy();
}

TEST(KernelLifecycle, WithoutAKernelAThreadStillRecordsAndReports) {
    // Before the first kernel or after the last one the registry lock is gone; the record is
    // still read and written, as no thread can run then.
    ASSERT_EQ(GetKernel(), nullptr);
    Thread t;
    t.Create();
    EXPECT_TRUE(t.SetPriority(9));
    EXPECT_EQ(t.GetPriority(), 9);
    t.SetLastError(5);
    EXPECT_EQ(t.GetLastError(), 5);
    // The buffer starts with text in it, so the check below fails unless GetName writes the empty
    // name itself.
    char name[8] = "x";
    t.GetName(name, sizeof name);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(t.GetStackSize(), 0u);
    EXPECT_EQ(Thread::GetEntry(&t), nullptr);
    t.Destroy();
}

TEST(KernelLifecycle, ModuleMapArgumentsAndUseCount) {
    // A "--modulemap" whose value is not a pair does not hide the argument
    // after it: that one is looked at as well.
    char a0[] = "prog", a1[] = "--modulemap", a2[] = "codec::/usr/lib/media", a3[] = "--modulemap", a4[] = "nocolon",
         a5[] = "--modulemap", a6[] = ":nopath", a7[] = "--modulemap", a8[] = "--modulemap", a9[] = "late:/opt/late",
         a10[] = "--modulemap";
    // The codec value has a double colon and the late value a single one, and both give a clean
    // name and path. A value without a colon, one with an empty name and an option at the very end
    // with no value add nothing. The seventh argument takes the eighth as its value, which is no
    // pair, and the eighth is then read as an option with the late pair.
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    Kernel::Create(11, argv, nullptr);
    // The second Create only adds a use and keeps the first arguments, so the count stays 11. The
    // kernel goes away with the second Release, not the first.
    Kernel::Create(0, nullptr, nullptr);
    auto* k = static_cast<Kernel*>(GetKernel());
    ASSERT_EQ(k->moduleMap->count, 2u);
    EXPECT_EQ(k->moduleMap->data[0]->name.CompareCString("codec"), 0);
    EXPECT_EQ(k->moduleMap->data[0]->path.CompareCString("/usr/lib/media"), 0);
    EXPECT_EQ(k->moduleMap->data[1]->name.CompareCString("late"), 0);
    EXPECT_EQ(k->moduleMap->data[1]->path.CompareCString("/opt/late"), 0);
    EXPECT_EQ(k->GetArgumentCount(), 11);
    Kernel::Release();
    EXPECT_EQ(GetKernel(), k);
    Kernel::Release();
    EXPECT_EQ(GetKernel(), nullptr);
    Kernel::Release();  // no kernel: nothing happens
}

namespace {

// Logs its tag on each call, so the log shows the order of the calls, and returns a fixed answer.
// An answer other than 0 ends the round.
struct Listener : IKernelListener {
    explicit Listener(uint32_t a, std::vector<int>* log, int tag) : answer(a), log_(log), tag_(tag) {}
    uint32_t OnKernelNotify(uint32_t) override {
        log_->push_back(tag_);
        return answer;
    }
    uint32_t answer;
    std::vector<int>* log_;
    int tag_;
};

}  // namespace

namespace {

// The feature bits against the compiler's own detection; other machines report none.
void ExpectCpuFeaturesOfThisMachine(uint32_t features) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const struct {
        const char* name;
        uint32_t bit;
        bool present;
    } cases[] = {{"sse", 0x4, __builtin_cpu_supports("sse") != 0},
                 {"sse2", 0x8, __builtin_cpu_supports("sse2") != 0},
                 {"sse3", 0x10, __builtin_cpu_supports("sse3") != 0},
                 {"sse4.1", 0x40, __builtin_cpu_supports("sse4.1") != 0},
                 {"sse4.2", 0x80, __builtin_cpu_supports("sse4.2") != 0}};
    // Comparing both ways catches a feature that is reported but absent as well as one that is
    // present but not reported.
    for (const auto& c : cases) EXPECT_EQ((features & c.bit) != 0, c.present) << c.name;
#else
    EXPECT_EQ(features, 0u);
#endif
}

}  // namespace

TEST_F(KernelServices, ClocksCalendarListenersAndFacts) {
    DateTime dt;
    int64_t zero = 0;
    kernel->BreakDownUtc(&zero, &dt);
    EXPECT_EQ(dt.year, 1970);
    // Months count from 0 and days from 1, so January is 0 here and November is 10 below, while
    // the year is given in full.
    EXPECT_EQ(dt.month, 0);
    EXPECT_EQ(dt.day, 1);
    EXPECT_EQ(dt.hour + dt.minute + dt.second, 0);
    int64_t t = 1700000000LL * 1000000000LL;  // 2023-11-14 22:13:20 UTC
    kernel->BreakDownUtc(&t, &dt);
    EXPECT_EQ(dt.year, 2023);
    EXPECT_EQ(dt.month, 10);
    EXPECT_EQ(dt.day, 14);
    EXPECT_EQ(dt.hour, 22);
    int64_t m1 = kernel->GetMonotonicTime();
    int64_t ms = 2000000;
    kernel->SleepNanoseconds(&ms);
    EXPECT_GE(kernel->GetMonotonicTime() - m1, ms);
    EXPECT_GT(kernel->GetWallClock(), t);
    EXPECT_GT(kernel->GetClockResolution(), 0);

    std::vector<int> log;
    Listener oldest(0, &log, 1), middle(5, &log, 2), newest(0, &log, 3);
    kernel->AddListener(&oldest);
    kernel->AddListener(&middle);
    kernel->AddListener(&newest);
    // The newest listener is called first. It answers 0, so the middle one is called next, and its
    // 5 stops the round before the oldest. Once the middle one is removed the call gets through to
    // the oldest.
    kernel->NotifyListeners(5);
    EXPECT_EQ(log, (std::vector<int>{3, 2}));
    kernel->RemoveListener(&middle);
    log.clear();
    kernel->NotifyListeners(5);
    EXPECT_EQ(log, (std::vector<int>{3, 1}));

    UTF16String dir;
    ASSERT_TRUE(kernel->GetExecutableDirectory(&dir));
    EXPECT_GT(dir.length, 0u);
    EXPECT_EQ(dir.data[0], '/');
    char os[16];
    EXPECT_STREQ(kernel->GetOSName(os, sizeof os), "Mac OS X");
    uint64_t total, freeMem, swapT, swapF, rss, peak;
    kernel->GetMemoryInfo(&total, &freeMem, &swapT, &swapF);
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(kernel->GetMemoryUsage(&rss, &peak));
    EXPECT_GT(rss, 0u);
    EXPECT_GE(kernel->GetCpuCount(), 1u);
    EXPECT_GE(kernel->GetCpuUsage(), 0.0);
    EXPECT_EQ(kernel->GetProcessId(), static_cast<int32_t>(getpid()));
    ExpectCpuFeaturesOfThisMachine(kernel->GetCpuFeatures());

    Backtrace* bt = kernel->CaptureBacktrace(100, 0);
    ASSERT_NE(bt, nullptr);
    // 100 frames are asked for, but a backtrace holds at most 32. An index equal to the count is
    // already out of range and gives null, and Describe gives an empty text for one far outside.
    EXPECT_LE(bt->GetCount(), 32u);
    EXPECT_EQ(bt->GetAddress(bt->GetCount()), nullptr);
    if (bt->GetCount()) {
        EXPECT_NE(std::string(bt->Describe(0)).find("0x"), std::string::npos);
    }
    EXPECT_STREQ(bt->Describe(1000), "");
    kernel->DeleteObject(bt);
}

namespace {

// Captures from a frame of its own, so that the case knows the return address that follows it.
__attribute__((noinline)) Backtrace* CaptureFromHere(IKernel* k, uint32_t skip, void** caller) {
    *caller = __builtin_return_address(0);
    Backtrace* bt = k->CaptureBacktrace(32, skip);
    __asm__ volatile("" ::: "memory");  // keeps this frame: no tail call
    return bt;
}

}  // namespace

TEST_F(KernelServices, BacktraceDropsOnlyTheCaptureMachineryAndSkip) {
    // With skip 0 the first address lies in the capturing function and its caller's comes next,
    // however many frames the capture takes in this build.
    const struct {
        uint32_t skip;
        uint32_t callerIndex;
    } cases[] = {{0, 1}, {1, 0}};
    for (const auto& c : cases) {
        void* caller = nullptr;
        Backtrace* bt = CaptureFromHere(kernel, c.skip, &caller);
        ASSERT_NE(bt, nullptr);
        // With skip 0 the list starts inside CaptureFromHere and the return address into this test
        // is at index 1. Skip 1 drops that first entry, which moves the same address to index 0.
        EXPECT_EQ(bt->GetAddress(c.callerIndex), caller) << "skip " << c.skip;
        kernel->DeleteObject(bt);
    }
}

TEST_F(KernelServices, TimeZoneOffsetsAndDaylightSaving) {
    constexpr int64_t kHour = 3600LL * 1000000000LL;
    const char* before = getenv("TZ");
    // The text is copied because the setenv calls below may replace the memory that before points
    // to. Afterwards before only tells whether the variable was set at all.
    std::string saved = before ? before : "";
    // Three hours east of UTC, without daylight saving.
    setenv("TZ", "XYZ-3", 1);
    // The C library picks up the changed variable here, so each change of TZ is followed by this
    // call.
    tzset();
    int64_t utc = 1700000000LL * 1000000000LL;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(kernel->UtcToLocal(&utc) - utc, 3 * kHour);
    // The local time is read between two wall clock readings, so the time that passes between the
    // calls cannot fail the check.
    int64_t w1 = kernel->GetWallClock();
    int64_t local = kernel->GetLocalTime();
    int64_t w2 = kernel->GetWallClock();
    EXPECT_GE(local, w1 + 3 * kHour);
    EXPECT_LE(local, w2 + 3 * kHour);
    EXPECT_EQ(kernel->GetDaylightOffset(&utc), 0);
    DateTime dt;
    kernel->BreakDownUtc(&utc, &dt);
    EXPECT_EQ(dt.hour, 22) << "the calendar fields stay in UTC";
    // A zone with daylight saving from March to November.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    const struct {
        const char* when;
        int64_t seconds;
        int64_t offset;
    } cases[] = {{"2023-07-15", 1689400000, kHour}, {"2023-01-15", 1673800000, 0}, {"2023-11-14", 1700000000, 0}};
    // The rule runs from the second Sunday in March to the first Sunday in November, which in 2023
    // is March 12 to November 5. July is inside and gives one hour; January and November 14 are
    // outside and give 0.
    for (const auto& c : cases) {
        int64_t t = c.seconds * 1000000000LL;
        EXPECT_EQ(kernel->GetDaylightOffset(&t), c.offset) << c.when;
    }
    // An unset variable is removed again rather than set to an empty text, which the C library
    // treats differently.
    if (before) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(KernelServices, BoundedCopiesAndFormatting) {
    char buf[8];
    // A copy that does not fit returns null but still leaves as much as there is room for: seven
    // characters and the NUL in eight bytes.
    EXPECT_EQ(kernel->StrCopy(buf, 8, "0123456789"), nullptr);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(kernel->StrCopy(buf, 8, "abc"), buf);
    EXPECT_EQ(kernel->StrCopy(buf, 0, "abc"), nullptr);
    // "abc" and "defg" with the NUL fill the eight bytes exactly, so the next append has no room
    // and leaves the text as it was.
    EXPECT_EQ(kernel->StrCat(buf, 8, "defg"), buf);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(kernel->StrCat(buf, 8, "h"), nullptr);
    EXPECT_STREQ(buf, "abcdefg");
    char unterminated[4] = {'x', 'y', 'z', 'w'};
    // With no NUL inside its four bytes the buffer has no end to append to, so the call fails and
    // empties it.
    EXPECT_EQ(kernel->StrCat(unterminated, 4, "a"), nullptr);
    EXPECT_EQ(unterminated[0], 0);
    EXPECT_EQ(kernel->StrNCopy(buf, 8, "abcdef", 3), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(kernel->StrNCopy(buf, 4, "abcdef", 6), nullptr);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(kernel->StrNCopy(nullptr, 0, "x", 0), nullptr);

    char four[4];
    // -2 means the text was cut to fit and -1 that an argument is missing; otherwise the result is
    // the length. A missing format also empties the buffer.
    EXPECT_EQ(kernel->VSnprintf(four, 4, "%s", "abcdef"), -2);
    EXPECT_STREQ(four, "abc");
    EXPECT_EQ(kernel->VSnprintf(four, 4, "%d", 12), 2);
    EXPECT_EQ(kernel->VSnprintf(nullptr, 4, "%d", 1), -1);
    EXPECT_EQ(kernel->VSnprintf(four, 4, nullptr), -1);
    EXPECT_EQ(four[0], 0);
    char ten[10];
    // The second number is the size of the buffer and the third the most characters to write. Cut
    // by the count, the call returns the full length of 6 though only three are stored. Cut by a
    // buffer of 4, it returns -2.
    EXPECT_EQ(kernel->Snprintf(ten, 10, 3, "%s", "abcdef"), 6);
    EXPECT_STREQ(ten, "abc");
    EXPECT_EQ(kernel->Snprintf(ten, 4, 10, "%s", "abcdef"), -2);
    // Cut to its count, a text longer than the whole buffer still gives no length beyond it.
    EXPECT_EQ(kernel->Snprintf(ten, 10, 3, "%s", "abcdefghijklmnop"), -2);
    EXPECT_STREQ(ten, "abc");
    EXPECT_EQ(kernel->Snprintf(ten, 10, 0, "%s", "x"), 0);
    EXPECT_EQ(ten[0], 0);
    EXPECT_EQ(kernel->Snprintf(nullptr, 0, 0, "%s", "x"), 0);
    EXPECT_EQ(kernel->Snprintf(nullptr, 5, 1, "%s", "x"), -1);
    // The search covers two characters, so the c at index 2 is not reached. Searching for 0 finds
    // the terminator itself.
    EXPECT_EQ(kernel->StrNChr("abc", 2, 'c'), nullptr);
    const char* abc = "abc";
    EXPECT_EQ(kernel->StrNChr(abc, 8, 0), abc + 3);
    const uint16_t wide[] = {'a', 'b', 0};
    EXPECT_EQ(kernel->WideStrLen(wide, 10), 2u);
    EXPECT_EQ(kernel->StrNLen(nullptr, 10), 0u);
}

TEST(KernelUtilities, LocaleTags) {
    struct Case {
        const char* lang;
        const char* tag;
    } cases[] = {{"en_US.UTF-8", "en-US"}, {"de", "de"}, {"english", "en"}, {"zh_Hant_TW", "zh"},
                 {"pt_BR", "pt-BR"},       {"C", "en"},   {nullptr, "en"},     {"POSIX", "en"}};
    // The encoding suffix is dropped, and a territory is kept only when it follows the language
    // directly as two letters, so "zh_Hant_TW" gives just "zh". An unset variable, "C" and "POSIX"
    // fall back to "en".
    for (const Case& c : cases) {
        UTF16String out;
        LocaleFromLang(c.lang, &out);
        EXPECT_EQ(out.CompareCString(c.tag), 0) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(KernelUtilities, RandomBytesFromBothSources) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_TRUE(KernelRandomBytes(a, sizeof a));
    ASSERT_TRUE(KernelRandomBytes(b, sizeof b));
    // Two draws of 64 random bytes agree by chance once in 2^512, so equal buffers mean the source
    // is not random.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    uint8_t c[10] = {};
    // The process-list fallback needs a "ps" program; without one it reports false.
    if (RandomBytesFromProcessList(c, sizeof c)) {
        int nonZero = 0;
        for (uint8_t x : c) nonZero += x != 0;
        EXPECT_GT(nonZero, 0);
    }
}

TEST(KernelUtilities, ReadStdinWithTimeout) {
    // Standard input is replaced by a pipe for this test, and the saved descriptor puts it back at
    // the end.
    int saved = dup(0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    char buf[16];
    int64_t shortWait = 50000000;
    EXPECT_FALSE(KernelReadStdin(buf, sizeof buf, &shortWait)) << "nothing to read: times out";
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    EXPECT_TRUE(KernelReadStdin(buf, sizeof buf, &shortWait));
    EXPECT_STREQ(buf, "hello");
    // A single byte has room for the closing NUL but for no input.
    EXPECT_FALSE(KernelReadStdin(buf, 1, &shortWait)) << "no room";
    ASSERT_EQ(write(fds[1], "more", 4), 4);
    EXPECT_FALSE(KernelReadStdin(buf, sizeof buf, nullptr)) << "no timeout: refused, nothing read";
    EXPECT_TRUE(KernelReadStdin(buf, sizeof buf, &shortWait));
    EXPECT_STREQ(buf, "more");
    // With the last writing end closed a read reports the end of the input, which has to come back
    // as false, not as an empty success.
    close(fds[1]);
    EXPECT_FALSE(KernelReadStdin(buf, sizeof buf, &shortWait)) << "end of input";
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
}

TEST(KernelMath, WrappersKeepTheCLibrarysResults) {
    // -0.0 and 0.0 compare as equal, so only the sign bit can show that the wrapper cleared it.
    EXPECT_FALSE(std::signbit(KernelFabs(-0.0))) << "the sign bit is cleared";
    EXPECT_EQ(KernelFabs(-2.5), 2.5);
    EXPECT_EQ(KernelCeil(-0.5), 0.0);
    EXPECT_EQ(KernelFloor(-0.5), -1.0);
    EXPECT_EQ(KernelSqrt(9.0), 3.0);
    EXPECT_EQ(KernelSin(0.0), 0.0);
    EXPECT_EQ(KernelCos(0.0), 1.0);
    EXPECT_EQ(KernelExp(0.0), 1.0);
    // Rounding follows the current mode: to nearest, ties to even.
    const struct {
        double in;
        int64_t out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-1.5, -2}, {1e12 + 0.25, 1000000000000LL}};
    for (const auto& c : cases) {
        EXPECT_EQ(KernelLrint(c.in), c.out) << c.in;
        // A float has 24 bits of precision and cannot hold 1e12 + 0.25, so that row is checked in
        // double only. Its result does not fit in 32 bits, which shows that KernelLrint returns a
        // wider integer.
        if (c.in > -1e7 && c.in < 1e7) {
            EXPECT_EQ(KernelLrintf(static_cast<float>(c.in)), c.out) << c.in;
        }
    }
}
