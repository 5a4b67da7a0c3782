#include "kestrel/avm1/PlayerPrintJob.h"

#include <utility>

namespace avm1 {

PlayerPrintJob::~PlayerPrintJob() {
    // What the owner no longer reaches is not printed: the document is dropped.
    printJob_.reset();
    if (std::function<void()> release = std::move(releaseObject_)) release();
}

bool PlayerPrintJob::Create(const void* owner, bool as3Job, std::function<void()> release) {
    if (printJob_ || !owner) return false;
    printJob_ = std::make_unique<PrintJobRecord>();
    printJob_->as3Job = as3Job;
    printJobObject_ = owner;
    releaseObject_ = std::move(release);
    return true;
}

void PlayerPrintJob::EndPrintJob(bool atActionsEnd) {
    // 1. An ActionScript 3 job outlives the run of actions.
    if (!printJob_ || (atActionsEnd && printJob_->as3Job)) return;
    // The job leaves the player first: whatever the steps below call may make a new one.
    std::unique_ptr<PrintJobRecord> job = std::move(printJob_);
    std::function<void()> release = std::move(releaseObject_);
    releaseObject_ = nullptr;
    printJobObject_ = nullptr;
    // 2. The view is the printed timeline's: without one (no page was added, or the clip went)
    // neither the view nor a timeline is touched.
    ScriptThread* timeline = job->printInfo ? job->printInfo->timeline.get() : nullptr;
    const bool hadTimeline = timeline != nullptr;
    // 3. Only a started job prints, and only then do the view and the timeline go back.
    if (job->platformJob && job->jobState == PrintJobRecord::kStarted) {
        if (hadTimeline && holdDisplayContext) holdDisplayContext(true);
        job->platformJob->Finish();
        if (hadTimeline && holdDisplayContext) holdDisplayContext(false);
        job->jobState = PrintJobRecord::kEnded;
        // Also at the end of a run of actions: a movie that forgot send() does not keep its clip
        // stopped on the printed frame.
        if (!resetting && hadTimeline) {
            if (refreshView) refreshView();
            // The timeline may have gone with what the view or the pages ran.
            timeline = job->printInfo ? job->printInfo->timeline.get() : nullptr;
            if (timeline && restoreTimeline)
                restoreTimeline(timeline, int32_t(job->savedFrame), job->printInfo->timelineWasPlaying);
        }
        if (job->printInfo && platformEndPrint) platformEndPrint(*job->printInfo);
    }
    // 4.
    printing = false;
    // 5., 6. A job that did not print drops its document (a printer's spool file goes).
    job->platformJob.reset();
    job->printInfo.reset();
    job.reset();
    // 7.
    if (release) release();
    // 8.
    if (hadTimeline && updateDisplayContext) updateDisplayContext();
}

void PlayerPrintJob::EndIdleJob(double now) {
    if (printJob_ && printJob_->as3Job && printJob_->jobState == PrintJobRecord::kStarted &&
        now - printJob_->lastActivityTime >= kIdleEndMs)
        EndPrintJob(false);
}

}  // namespace avm1
