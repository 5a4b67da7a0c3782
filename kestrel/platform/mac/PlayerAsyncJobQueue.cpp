#include "kestrel/platform/mac/PlayerAsyncJobQueue.h"

#include <memory>

#include "kestrel/platform/mac/BackgroundWorkManager.h"

namespace {

// One asynchronous job as a job of the background work thread, which deletes it after its
// completion or abandonment.
class AsyncJobRun final : public BackgroundJob {
public:
    explicit AsyncJobRun(AsyncJob* job) : job_(job) {}
    void Run(BackgroundJobContext&) override { job_->Run(); }
    void Complete(CorePlayer*) override
    {
        if (!abandoned_)
            job_->Complete();
    }
    void Abandon() override
    {
        if (abandoned_)
            return;
        abandoned_ = true;
        job_->Abandon();
    }

private:
    std::unique_ptr<AsyncJob> job_;
    bool abandoned_ = false;
};

} // namespace

void PlayerAsyncJobQueue::Queue(AsyncJob* job)
{
    if (job)
        EnqueueBackgroundJob(new AsyncJobRun(job), player_);
}
