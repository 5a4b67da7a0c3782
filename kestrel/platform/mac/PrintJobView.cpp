/*
 * Ties three callbacks of a print job to a view that is looked up anew on each call, so once the
 * window has closed they do nothing.
 */
#include "kestrel/platform/mac/PrintJobView.h"

#include <utility>

#include "kestrel/platform/mac/View.h"

namespace coreplayer {

void ConnectPrintJobToView(avm1::PlayerPrintJob& job, std::function<View*()> view, std::function<void()> stageResized)
{
    job.holdDisplayContext = [view](bool hold) {
        if (View* v = view()) v->displayEnabled = !hold;
    };
    job.refreshView = [view, resized = std::move(stageResized)] {
        View* v = view();
        if (!v) return;
        // The old context goes before the layout runs, so stageResized never works against it.
        v->ReleaseDisplayContext();
        if (resized) resized();
    };
    job.updateDisplayContext = [view] {
        if (View* v = view()) v->EnsureDisplayContext(false);
    };
}

void DisconnectPrintJobFromView(avm1::PlayerPrintJob& job)
{
    job.holdDisplayContext = nullptr;
    job.refreshView = nullptr;
    job.updateDisplayContext = nullptr;
}

}  // namespace coreplayer
