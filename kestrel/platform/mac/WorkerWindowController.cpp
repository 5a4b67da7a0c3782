/*
 * Stands in for a window with just a content width and height, which both setters overwrite and
 * GetWindowRect reads back, and picks a player's controller by its factory's type.
 */
#include "kestrel/platform/mac/WorkerWindowController.h"

#include "kestrel/api/PlayerComponentFactory.h"

void WorkerWindowController::Create(const PlatformWindowOptions& options)
{
    // Assigns the options base alone; contentWidth and contentHeight keep their values.
    static_cast<PlatformWindowOptions&>(*this) = options;
}

void WorkerWindowController::ResizeContent(int32_t width, int32_t height)
{
    contentWidth = width;
    contentHeight = height;
}

void WorkerWindowController::GetWindowRect(SRECT* rect) const
{
    *rect = SRECT::Make(0, contentWidth, 0, contentHeight);
}

void WorkerWindowController::SetWindowRect(const SRECT* rect)
{
    // The position is dropped: x from 100 to 740 reads back as 0 to 640.
    contentWidth = rect->xmax - rect->xmin;
    contentHeight = rect->ymax - rect->ymin;
}

std::unique_ptr<MacWindowController> CreateWindowController(const kestrel_api::PlayerComponentFactory& factory,
                                                            PlatformPlayerBase* player, coreplayer::View* view,
                                                            FILE* verboseOut)
{
    // The pointer cast yields null for any other factory, which falls through to the windowed
    // controller.
    if (dynamic_cast<const kestrel_api::WorkerComponentFactory*>(&factory))
        return std::make_unique<WorkerWindowController>(player, view, verboseOut);
    return std::make_unique<MacWindowController>(player, view, verboseOut);
}
