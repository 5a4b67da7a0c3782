/*
 * Points four of the view's callbacks at one ScriptedDisplayList, each forwarding its arguments
 * unchanged.
 */
#include "kestrel/platform/mac/ViewScriptLinks.h"

#include <cstdint>

#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/View.h"

// Assignment replaces what the four callbacks held, so a second call redirects the view to another
// list.
void LinkViewToScripts(coreplayer::View& view, ScriptedDisplayList& scripts)
{
    // Captured by reference, so the view does not own the list. View::WindowActivated calls this
    // after the focus has moved and before UpdateScreen.
    view.runActions = [&scripts] { scripts.RunActions(); };
    view.keyStateToActions = [&scripts](bool down, int32_t keyCode, int32_t ascii) {
        scripts.SetKeyState(down, keyCode, ascii);
    };
    view.keyToActions = [&scripts](bool down, int32_t keyCode, int32_t ascii, int32_t version) {
        scripts.DeliverKey(down, keyCode, ascii, version);
    };
    view.mouseToActions = [&scripts](avm1::MouseEvent event, double x, double y, int32_t delta, int32_t version) {
        scripts.DeliverMouse(event, x, y, delta, version);
    };
}
