#include "kestrel/platform/mac/AsyncService.h"

#include <glib.h>

#include <atomic>

#include "kestrel/platform/mac/MacCorePlayer.h"

namespace {

// A bounded service is on its way; no second one is asked for until it has run.
std::atomic<bool> gBoundedServicePending{false};
std::atomic<int64_t> gServicesRequested{0};

// A running movie's service takes about three frame intervals.
constexpr double kFrameShare = 0.33;

} // namespace

int32_t QZ_ServiceASyncOnThread::BudgetFor(const CorePlayer* player)
{
    if (!player || !player->movieStarted()) return kUnboundedBudgetMs;
    const double rate = player->rootMovie->FrameRate();
    if (!(rate > 0)) return kUnboundedBudgetMs;
    return int32_t(1000.0 / rate / kFrameShare);
}

int64_t QZ_ServiceASyncOnThread::ServicesRequested() { return gServicesRequested.load(); }

void QZ_ServiceASyncOnThread::RequestAsyncService(MacCorePlayer* player)
{
    if (!player) return;
    // The budget; one bounded service at a time.
    if (player->movieStarted() && gBoundedServicePending.exchange(true)) return;
    (new QZ_ServiceASyncOnThread(player, BudgetFor(player)))->service();
}

void QZ_ServiceASyncOnThread::service()
{
    if (!MacCorePlayer::IsPlayerAlive(player_)) {
        gBoundedServicePending = false;
        delete this;
        return;
    }
    ++gServicesRequested;
    // Served by the main loop later; the requester never waits.
    g_idle_add_full(G_PRIORITY_DEFAULT, &QZ_ServiceASyncOnThread::doService, this, nullptr);
}

int QZ_ServiceASyncOnThread::doService(void* self)
{
    auto* request = static_cast<QZ_ServiceASyncOnThread*>(self);
    MacCorePlayer* player = request->player_;
    const int32_t budget = request->_maxProcessingTime;
    // However the service ends, the next bounded one may be asked for.
    gBoundedServicePending = false;
    delete request;
    // A player gone since the request.
    if (!MacCorePlayer::IsPlayerAlive(player)) return G_SOURCE_REMOVE;
    // Inside the player's entry, as every call from the main loop (a player whose heap aborted
    // is deleted instead): the messages run scripts and allocate on the player's collector.
    // The core serves the queue unless a service already runs further up.
    player->GuardedEntry([&] { player->ProcessNetworkMessages(uint32_t(budget)); });
    return G_SOURCE_REMOVE;
}
