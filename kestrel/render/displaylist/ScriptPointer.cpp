// The pointer as scripts of either language show and hide it.
#include "kestrel/render/DisplayList.h"

bool DisplayList::ShowMouse(bool show)
{
    ScriptPointer& pointer = scriptPointer;
    const bool wasVisible = !pointer.hidden;
    // The user needs the pointer while the player's settings dialog is up, and a player that
    // prohibits full screen keeps it as well.
    const bool keptShown = settingsDialogActive || (playerKeepsMouseShown && playerKeepsMouseShown());
    if (!show && keptShown) {
        pointer.hidePending = true;
        return wasVisible;
    }
    pointer.hidePending = false;
    if (pointer.hidden == show) {
        pointer.hidden = !show;
        pointer.Changed();
    }
    return wasVisible;
}
