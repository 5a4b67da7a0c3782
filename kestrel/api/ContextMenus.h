// The context menus of ActionScript 3 display objects as the player's menu shows them: the
// menu a right click brings up, its custom items, and the choice of one.
#pragma once

#include <cstddef>

#include "kestrel/avm1/natives/ContextMenuNatives.h"

class PlayerAvmCore;

namespace corvex {
class MethodEnv;
class ScriptObject;
}  // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;

struct ContextMenus {
    static corvex::ScriptObject* cloneBuiltInItems(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::ScriptObject* cloneMenu(corvex::MethodEnv* env, corvex::ScriptObject* self);
};

// The menu of `target` or of the nearest object above it that has one: "menuSelect" goes to
// it first; the model lists its visible custom items and the built-in groups it keeps. The
// menu and the click are kept (by the machine) for ChooseScriptContextMenuItem.
avm1::ContextMenuModel PrepareScriptContextMenu(PlayerAvmCore* core, DisplayObjectObject* target);
// "menuItemSelect" to custom item `index` of the last prepared menu; false when there is no
// such item or it is disabled.
bool ChooseScriptContextMenuItem(PlayerAvmCore* core, size_t index);
// A clipboard command of the last prepared menu (0 cut, 1 copy, 2 paste, 3 clear, 4 select all):
// its event, bubbling and cancelable, to the object the menu was brought up over. False without
// a menu.
bool ChooseScriptClipboardCommand(PlayerAvmCore* core, int32_t command);
// The Open item of the last prepared menu's link: its page in the player's window, as asked by
// the root movie. False without a link, or when its headers may not be sent.
bool OpenScriptContextMenuLink(PlayerAvmCore* core);

}  // namespace kestrel_api
