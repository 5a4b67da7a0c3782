/*
 * Runs a player's background jobs one after another on a worker thread and returns their results
 * through the player's message queue. EnqueueBackgroundJob makes the manager on demand, Loop takes
 * jobs from the head of the list, and a CompletionNotice brings each finished one to
 * HandleCompletion. When a wait times out with nothing left, an IdleNotice lets HandleIdleNotice
 * close the manager. The worker and the other threads share the list, current_, completed_,
 * timedOut_ and stopRequested_ under lock_.
 */
#include "kestrel/platform/mac/BackgroundWorkManager.h"

#include "core/PlatformCondition.h"
#include "kestrel/platform/mac/MacFileManager.h"
#include "kestrel/player/CorePlayer.h"

namespace {

class IdleNotice : public NetworkAsyncMessage {
public:
    using NetworkAsyncMessage::NetworkAsyncMessage;
    // The cast holds because Loop makes these notices with its own manager's id.
    void Deliver(IdentifiedObject* target) override { static_cast<BackgroundWorkManager*>(target)->HandleIdleNotice(); }
};

// Owns the job from its making on: HandleCompletion only borrows it, so a delivered job is also
// freed with its notice.
class CompletionNotice : public NetworkAsyncMessage {
public:
    CompletionNotice(int64_t id, BackgroundJob* job) : NetworkAsyncMessage(id), job_(job) {}
    // A notice dropped undelivered (its manager was closed) takes its job with it.
    ~CompletionNotice() override { delete job_; }
    void Deliver(IdentifiedObject* target) override
    {
        static_cast<BackgroundWorkManager*>(target)->HandleCompletion(job_);
    }

private:
    BackgroundJob* job_;
};

}  // namespace

BackgroundJobContext::BackgroundJobContext() = default;
BackgroundJobContext::~BackgroundJobContext() = default;

MacFileManager* BackgroundJobContext::GetFileManager()
{
    if (!files_) files_ = std::make_unique<MacFileManager>();
    return files_.get();
}

BackgroundWorkManager::BackgroundWorkManager(CorePlayer* player) : IdentifiedObject(player) {}

BackgroundWorkManager::~BackgroundWorkManager()
{
    thread_.StopAndWait(2000);
    for (BackgroundJob* job = head_; job;) {
        BackgroundJob* next = job->link;
        job->Abandon();
        delete job;
        job = next;
    }
    pthread_cond_destroy(&condition_);
}

bool BackgroundWorkManager::Start()
{
    // Cleared before the thread starts, since ThreadBody sets it at its end; clearing it
    // afterwards could wipe out the true of a body that had already returned.
    idle = false;
    if (thread_.Start(ThreadBody, this, 0, nullptr)) return true;
    idle = true;
    return false;
}

void BackgroundWorkManager::ThreadBody(void* self)
{
    auto* manager = static_cast<BackgroundWorkManager*>(self);
    manager->Loop();
    // The last touch of the manager: from here the main thread may delete it.
    manager->idle = true;
}

void BackgroundWorkManager::Post(NetworkAsyncMessage* message)
{
    // Post owns the message either way; deleting a CompletionNotice here deletes its job too.
    if (cancelled.load() || !owner) {
        delete message;
        return;
    }
    owner->PostNetworkMessage(message);
}

void BackgroundWorkManager::Loop()
{
    BackgroundJobContext context;
    for (;;) {
        BackgroundJob* job = nullptr;
        {
            CriticalSectionLock hold(lock_);
            while (!head_) {
                if (stopRequested_) {
                    timedOut_ = false;
                    break;
                }
                BeforeWait();
                // A timeout does not end the thread: it waits again, and each further idle timeout
                // posts another notice until a job comes or Close sets stopRequested_.
                timedOut_ = !PlatformConditionWait(&condition_, &lock_, idleTimeout.load());
                // Offers to stop only when every finished job has been handed over.
                if (timedOut_ && !head_ && !stopRequested_ && completed_ == 0)
                    Post(new IdleNotice(id));
            }
            if (head_) {
                timedOut_ = false;
                job = head_;
                head_ = job->link;
                if (!head_) tail_ = nullptr;
                job->link = nullptr;
                // Set under the same lock as the removal, so Close and HandleIdleNotice find the
                // job either in the list or here.
                current_ = job;
            }
        }
        if (!job) {
            LoopEnded();
            return;
        }
        // Jobs run without the lock, so queueing never waits for one.
        job->Run(context);
        bool abandoned;
        {
            CriticalSectionLock hold(lock_);
            current_ = nullptr;
            // A job abandoned by Close while it ran never completes.
            abandoned = stopRequested_;
            // Counted before the notice is posted, so HandleCompletion cannot decrement first.
            // With two jobs finished and one handed over it is 1, which holds back the idle
            // notice.
            if (!abandoned) ++completed_;
        }
        if (abandoned)
            delete job;
        else
            Post(new CompletionNotice(id, job));
    }
}

void BackgroundWorkManager::Enqueue(BackgroundJob* job)
{
    CriticalSectionLock hold(lock_);
    job->link = nullptr;
    const bool wasEmpty = head_ == nullptr;
    if (tail_)
        tail_->link = job;
    else
        head_ = job;
    tail_ = job;
    // The worker waits only while the list is empty, so adding to a non-empty one needs no
    // wake-up.
    if (wasEmpty) PlatformConditionBroadcast(&condition_);
}

void BackgroundWorkManager::HandleIdleNotice()
{
    // Still held when OnIdle calls Close, which takes it again, so lock_ must allow the same
    // thread to enter twice.
    CriticalSectionLock hold(lock_);
    // A job queued since the notice was posted keeps the thread.
    if (timedOut_ && !head_ && !current_) OnIdle();
}

void BackgroundWorkManager::OnIdle()
{
    Cancel();
    Close();
}

void BackgroundWorkManager::HandleCompletion(BackgroundJob* job)
{
    {
        CriticalSectionLock hold(lock_);
        --completed_;
    }
    job->Complete(owner);
}

void BackgroundWorkManager::Close()
{
    // Detached first, so that the next EnqueueBackgroundJob makes a new manager and does not queue
    // on one that is stopping.
    if (owner && owner->backgroundWorkManager == this) owner->backgroundWorkManager = nullptr;
    CriticalSectionLock hold(lock_);
    // The running job finishes, but its result is not wanted.
    if (current_) current_->Abandon();
    for (BackgroundJob* job = head_; job;) {
        BackgroundJob* next = job->link;
        job->Abandon();
        delete job;
        job = next;
    }
    head_ = tail_ = nullptr;
    stopRequested_ = true;
    PlatformConditionBroadcast(&condition_);
}

// Takes the job over in every case: without a player, or when the thread does not start, it is
// abandoned and deleted here.
void EnqueueBackgroundJob(BackgroundJob* job, CorePlayer* player)
{
    if (!job) return;
    BackgroundWorkManager* manager = player ? player->backgroundWorkManager : nullptr;
    if (player && !manager) {
        manager = new BackgroundWorkManager(player);
        if (manager->Start()) {
            player->backgroundWorkManager = manager;
        } else {
            // Not started: cancelled and idle, the registry's purge takes it.
            manager->Cancel();
            manager = nullptr;
        }
    }
    if (!manager) {
        job->Abandon();
        delete job;
        return;
    }
    manager->Enqueue(job);
}
