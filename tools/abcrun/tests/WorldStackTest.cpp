// The runner's world when a block starts with the stack below every reserve kept for making an
// overflow's error: each error's making overflows again, and the block still ends with an
// error, not the process; the world runs the next block as before.
#include <alloca.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "tools/abcrun/Runner.h"

namespace abcrun {
namespace {

constexpr size_t kThreadStack = size_t(16) << 20;
// Where the block starts, above the thread's lowest address: a page under the last reserve the
// world opens, so that what the machine does there has the most room it can have below every
// reserve (three interpreter frames of a build without optimisation and with address checks
// take most of it).
const uintptr_t kRoomLeft = World::kLastReserveEnd - (4 << 10);

struct BlockRuns {
    std::vector<uint8_t> block;
    bool booted = false;
    int nearTheEnd = -1;
    int afterwards = -1;
};

__attribute__((noinline)) int runNearTheEnd(World& world, const std::vector<uint8_t>& block, uintptr_t low) {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    volatile char* used = static_cast<char*>(alloca(here - (low + kRoomLeft)));
    used[0] = 0;
    return world.runBlock(block.data(), block.size());
}

void* runThread(void* arg) {
    BlockRuns& r = *static_cast<BlockRuns*>(arg);
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    Options options;
    options.reportUncaught = false;
    World world(options, reinterpret_cast<uintptr_t>(low));
    r.booted = world.booted();
    if (!r.booted) return nullptr;
    r.nearTheEnd = runNearTheEnd(world, r.block, reinterpret_cast<uintptr_t>(low));
    r.afterwards = world.runBlock(r.block.data(), r.block.size());
    return nullptr;
}

TEST(RunnerWorld, OverflowsWithoutRoomForTheirErrorsEndTheBlockOnly) {
    BlockRuns r;
    r.block = abcasm::assemble("t.abs", R"(
script {
    init {
        getlocal0
        pushscope
        findpropstrict Object
        constructprop Object, 0
        pop
        returnvoid
    }
}
)").block.bytes();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attr, runThread, &r));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(r.booted);
    EXPECT_EQ(kExitUncaught, r.nearTheEnd);
    EXPECT_EQ(kExitOk, r.afterwards);
}

}  // namespace
}  // namespace abcrun
