// The components that take a turn in the network idle step: serviced in order (twice when
// added twice), removed whole by one removal, also from inside their own service, and never
// while another thread is inside their service.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "kestrel/player/MediaComponentManager.h"

#include <chrono>
#include <csetjmp>
#include <unistd.h>

namespace {

struct Component : KestrelVideo::MediaComponent {
    Component(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    bool service() override {
        log->push_back(name);
        if (during) during();
        return worked;
    }
    void displayContextReleased() override { log->push_back(name + " released"); }
    void displayContextChanged() override { log->push_back(name + " changed"); }
    std::vector<std::string>* log;
    std::string name;
    bool worked = false;
    std::function<void()> during;
};

TEST(MediaComponentManager, ComponentsAreServicedInOrderAndRemovedWhole) {
    MediaComponentManager m;
    std::vector<std::string> log;
    Component a(&log, "a"), b(&log, "b");
    EXPECT_FALSE(m.ServiceComponents());
    m.AddComponent(&a);
    m.AddComponent(&b);
    m.AddComponent(&a);
    EXPECT_FALSE(m.ServiceComponents());
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));
    b.worked = true;
    log.clear();
    EXPECT_TRUE(m.ServiceComponents());
    m.RemoveComponent(&a);
    EXPECT_EQ(m.Count(), 1u);
    log.clear();
    m.ServiceComponents();
    EXPECT_EQ(log, std::vector<std::string>{"b"});
    m.DisplayContextReleased();
    m.DisplayContextChanged();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "b released", "b changed"}));
}

TEST(MediaComponentManager, AComponentMayRemoveItselfOrAddAnotherWhileServiced) {
    MediaComponentManager m;
    std::vector<std::string> log;
    Component a(&log, "a"), b(&log, "b"), c(&log, "c");
    a.during = [&] { m.RemoveComponent(&a); };
    b.during = [&] {
        m.AddComponent(&c);
        b.during = nullptr;
    };
    m.AddComponent(&a);
    m.AddComponent(&b);
    m.ServiceComponents();
    // a left at once, and b, now first, waited for the next pass; there c, which b adds, has
    // its turn in the same pass.
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    log.clear();
    m.ServiceComponents();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(m.Count(), 2u);
}

// A removal on another thread waits for the service that is running to return.
TEST(MediaComponentManager, ARemovalWaitsForAServiceOnAnotherThread) {
    MediaComponentManager m;
    std::vector<std::string> log;
    Component a(&log, "a");
    std::mutex lock;
    std::condition_variable changed;
    bool inService = false, mayReturn = false;
    std::atomic<bool> removed{false};
    a.during = [&] {
        std::unique_lock<std::mutex> hold(lock);
        inService = true;
        changed.notify_all();
        changed.wait(hold, [&] { return mayReturn; });
        // The removal is still waiting.
        EXPECT_FALSE(removed.load());
    };
    m.AddComponent(&a);
    std::thread servicing([&] { m.ServiceComponents(); });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return inService; });
    }
    std::thread removing([&] {
        m.RemoveComponent(&a);
        removed = true;
    });
    {
        std::lock_guard<std::mutex> hold(lock);
        mayReturn = true;
    }
    changed.notify_all();
    servicing.join();
    removing.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(m.Count(), 0u);
}

// A notice runs with the manager locked: an out-of-memory abort inside one lets the lock go,
// so another thread can still add a component afterwards.
TEST(MediaComponentManager, AnAbortInsideANoticeLetsTheManagerGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::GCHeap* heap = kestrel::testing::AbortingProcessHeap();
            heap->settings().returnMemory = false;
            MediaComponentManager m;
            std::vector<std::string> log;
            struct Greedy : Component {
                using Component::Component;
                void displayContextReleased() override {
                    corvex::GCHeap* h = corvex::GCHeap::instance();
                    h->settings().heapLimit = h->getTotalHeapSize() + 40;
                    h->allocBlock(0, 100);  // past the hard limit
                }
            } greedy(&log, "greedy");
            m.AddComponent(&greedy);
            bool aborted = false;
            {
                corvex::GCHeap::enterLockAcquire();
                corvex::EnterFrame frame;
                corvex::GCHeap::enterLockRelease();
                if (setjmp(frame.jmpbuf) == 0)
                    m.DisplayContextReleased();
                else
                    aborted = true;
            }
            if (!aborted) _exit(2);
            std::atomic<bool> added{false};
            Component other(&log, "other");
            std::thread adding([&] {
                m.AddComponent(&other);
                added = true;
            });
            for (int i = 0; i < 500 && !added; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!added) _exit(3);  // the thread still waits for the lock
            adding.join();
            _exit(m.Count() == 2 ? 7 : 4);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
