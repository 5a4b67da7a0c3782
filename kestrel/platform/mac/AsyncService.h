#pragma once
// Serving a player's queue of messages from other threads on the main thread: each request
// becomes one service on the main loop with a time budget. Once the movie runs, a service may
// take about three frame intervals and only one such service is on its way at a time; before,
// the queue is served until it is empty.
#include <cstdint>

class CorePlayer;
class MacCorePlayer;

class QZ_ServiceASyncOnThread {
public:
    // The budget of a service before the movie runs: in effect, until the queue is empty.
    static constexpr int32_t kUnboundedBudgetMs = 3600000;

    // Any thread: asks the main loop to serve the player's queue.
    static void RequestAsyncService(MacCorePlayer* player);
    // The budget of a service requested now.
    static int32_t BudgetFor(const CorePlayer* player);
    // Services asked of the main loop so far (for tests).
    static int64_t ServicesRequested();

private:
    QZ_ServiceASyncOnThread(MacCorePlayer* player, int32_t maxProcessingTime)
        : player_(player), _maxProcessingTime(maxProcessingTime)
    {
    }
    void service();
    static int doService(void* self);

    MacCorePlayer* player_;
    int32_t _maxProcessingTime;
};
