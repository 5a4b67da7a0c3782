#pragma once
// The file choosers movies open through FileReference: each runs on a thread of its own
// ("BrowseInfo") that waits while the desktop shows the chooser on the main thread, so the
// player goes on between the chooser's events.
#include <memory>

#include "kestrel/avm1/FileReferenceLink.h"

class MacCorePlayer;

// Null when the chooser cannot be started, or while the player has one open (whichever script
// language asked for it).
std::unique_ptr<avm1::FileChooserJob> StartScriptFileChooser(MacCorePlayer* player,
                                                             const avm1::FileChooserRequest& request);
