#pragma once
// How the player's print job and the window's view meet. While a job's pages go out (the
// system's print operation may run a loop of its own) the view makes and resizes no display
// context; after a job that printed, the view drops its context and the stage is laid out at
// the window's size again, since printing drew the stage at the page's scale; once the job is
// gone the view takes a context of the window's size back.
#include <functional>

#include "kestrel/avm1/PlayerPrintJob.h"

namespace coreplayer {

class View;

// `view` answers the window's view or null (a window that closed); `stageResized` lays the
// stage out for the view's size.
void ConnectPrintJobToView(avm1::PlayerPrintJob& job, std::function<View*()> view, std::function<void()> stageResized);
void DisconnectPrintJobFromView(avm1::PlayerPrintJob& job);

}  // namespace coreplayer
