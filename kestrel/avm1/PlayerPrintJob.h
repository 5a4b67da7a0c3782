#pragma once
// The player's print job: one at a time for the whole player, made and driven by the PrintJob
// class of either script language, and ended in one place whoever ends it (send, a failed start
// or page, the owning object's end, the end of a run of actions, 15 idle seconds, the player's
// reset). Ending prints what a started job collected, puts the printed timeline back on the
// frame it showed, gives the view back its updates and frees the job.
#include <cstdint>
#include <functional>
#include <memory>

#include "kestrel/avm1/PrintPages.h"
#include "kestrel/avm1/object/ClipRef.h"

namespace avm1 {

// The print settings made at start and, once the first page is added, the printed timeline.
struct PlatformPrintInfo {
    PrintSettings settings;
    ClipRef timeline;
    bool timelineWasPlaying = false;
};

struct PrintJobRecord {
    enum State : uint32_t { kCreated = 0, kStarted = 1, kEnded = 2 };
    std::unique_ptr<PlatformPrintInfo> printInfo;
    // Collects the pages; made from the print settings after the dialog.
    std::unique_ptr<PrintPageRenderer> platformJob;
    // The printed timeline's frame when the first page was added (counted from 0).
    uint32_t savedFrame = 0;
    int32_t pageCount = 0;
    // The player's clock at the start and at each page added.
    double lastActivityTime = 0;
    uint32_t jobState = kCreated;
    bool as3Job = false;
};

class PlayerPrintJob {
public:
    // A started job of the ActionScript 3 class ends after this long without a page.
    static constexpr double kIdleEndMs = 15000;

    PlayerPrintJob() = default;
    ~PlayerPrintJob();
    PlayerPrintJob(const PlayerPrintJob&) = delete;
    PlayerPrintJob& operator=(const PlayerPrintJob&) = delete;

    // A job for `owner` (the script object that drives it), when the player has none; the
    // owner is held until the job ends (`release` lets go of it). False when another job exists.
    bool Create(const void* owner, bool as3Job, std::function<void()> release = nullptr);
    PrintJobRecord* Job() const { return printJob_.get(); }
    const void* Owner() const { return printJob_ ? printJobObject_ : nullptr; }
    // The job of `owner`, or null.
    PrintJobRecord* JobOf(const void* owner) const { return printJob_ && printJobObject_ == owner ? Job() : nullptr; }

    // The job ends. At the end of a run of actions (atActionsEnd) an ActionScript 3 job is left
    // alone; any other ends: a started one's pages go out and, unless the player is resetting,
    // the view is refreshed and the printed timeline goes back to its frame. Safe without a job.
    void EndPrintJob(bool atActionsEnd);
    // A started ActionScript 3 job whose last activity is kIdleEndMs or more before `now` ends.
    void EndIdleJob(double now);

    // Set while a start runs and, for a job of ActionScript 1 and 2, until the job ends: the
    // frames wait meanwhile.
    bool printing = false;
    // Set by the player while it resets.
    bool resetting = false;

    // What the view does around the end of a job that printed a timeline: its display context
    // is held (no remaking or resizing) while the pages go out, then refreshed, and given back
    // once the job is gone. A job without a printed timeline leaves the view alone. Each may be
    // none.
    std::function<void(bool hold)> holdDisplayContext;
    std::function<void()> refreshView;
    std::function<void()> updateDisplayContext;
    // The printed timeline goes to `frame` and stops, and plays on when it was playing.
    std::function<void(ScriptThread* timeline, int32_t frame, bool play)> restoreTimeline;
    // Told once a started job printed, with its settings.
    std::function<void(const PlatformPrintInfo& info)> platformEndPrint;

private:
    std::unique_ptr<PrintJobRecord> printJob_;
    const void* printJobObject_ = nullptr;
    std::function<void()> releaseObject_;
};

}  // namespace avm1
