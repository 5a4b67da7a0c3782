#include "kestrel/api/ContextMenus.h"

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/MenuCaptions.h"
#include "kestrel/player/PlayerUIStrings.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The built-in groups by their property names.
struct BuiltInName {
    const char* name;
    uint32_t bit;
};
constexpr BuiltInName kBuiltIns[] = {
    {"save", avm1::kMenuBuiltInSave},         {"zoom", avm1::kMenuBuiltInZoom},
    {"quality", avm1::kMenuBuiltInQuality},   {"play", avm1::kMenuBuiltInPlay},
    {"loop", avm1::kMenuBuiltInLoop},         {"rewind", avm1::kMenuBuiltInRewind},
    {"forwardAndBack", avm1::kMenuBuiltInForwardBack}, {"print", avm1::kMenuBuiltInPrint},
};

Atom MenuProperty(PlayerAvmCore* core, Atom o, const char* name)
{
    return core->playerToplevel()->getpublicproperty(o, core->internConstantStringLatin1(name));
}

void SetMenuProperty(PlayerAvmCore* core, Atom o, const char* name, Atom v)
{
    core->playerToplevel()->setpublicproperty(o, core->internConstantStringLatin1(name), v);
}

bool IsA(PlayerAvmCore* core, Atom v, const char* cls)
{
    return isObjectAtom(v) && !isNull(v) &&
           static_cast<ScriptObject*>(atomPtr(v))->traits()->isSubtypeOf(core->findClassByName(cls)->ivtable()->traits);
}

// A new object of `cls` in the world of `like`: a copy is of its original's world.
ScriptObject* ConstructLike(ScriptObject* like, const char* cls) {
    return static_cast<PlayerToplevel*>(like->toplevel())->findClassByName(cls)->constructObject();
}

void Keep(PlayerAvmCore* core, ScriptObject*& slot, ScriptObject* value)
{
    if (slot)
        core->keepRunning(slot, false);
    slot = value;
    if (value)
        core->keepRunning(value, true);
}

// A menu event of `type` at `on`, when something listens.
void Tell(PlayerAvmCore* core, ScriptObject* on, const char* type)
{
    static_cast<EventDispatcherObject*>(on)->DispatchContextMenuEvent(type, false, false, core->shownMenuTarget,
                                                                       core->shownMenuOwner);
}

} // namespace

ScriptObject* ContextMenus::cloneBuiltInItems(MethodEnv* env, ScriptObject* self)
{
    PlayerAvmCore* core = Core(env);
    ScriptObject* copy = ConstructLike(self, "kestrel.ui.ContextMenuBuiltInItems");
    for (const BuiltInName& b : kBuiltIns)
        SetMenuProperty(core, copy->toAtom(), b.name, MenuProperty(core, self->toAtom(), b.name));
    return copy;
}

ScriptObject* ContextMenus::cloneMenu(MethodEnv* env, ScriptObject* self)
{
    PlayerAvmCore* core = Core(env);
    ScriptObject* copy = ConstructLike(self, "kestrel.ui.ContextMenu");
    const Atom items = MenuProperty(core, self->toAtom(), "builtInItems");
    if (isObjectAtom(items) && !isNull(items))
        SetMenuProperty(core, copy->toAtom(), "builtInItems",
            cloneBuiltInItems(env, static_cast<ScriptObject*>(atomPtr(items)))->toAtom());
    // The link is the same request; the clipboard switches are copies.
    SetMenuProperty(core, copy->toAtom(), "link", MenuProperty(core, self->toAtom(), "link"));
    SetMenuProperty(core, copy->toAtom(), "clipboardMenu", MenuProperty(core, self->toAtom(), "clipboardMenu"));
    const Atom clipboard = MenuProperty(core, self->toAtom(), "clipboardItems");
    const Atom cloneClipboard = IsA(core, clipboard, "kestrel.ui.ContextMenuClipboardItems")
                                    ? MenuProperty(core, clipboard, "clone")
                                    : undefinedAtom;
    if (isObjectAtom(cloneClipboard) && !isNull(cloneClipboard)) {
        Atom argv[1] = {clipboard};
        SetMenuProperty(core, copy->toAtom(), "clipboardItems",
                        static_cast<ScriptObject*>(atomPtr(cloneClipboard))->call(0, argv));
    } else {
        SetMenuProperty(core, copy->toAtom(), "clipboardItems", clipboard);
    }
    // The items are copies too, in order.
    const Atom custom = MenuProperty(core, self->toAtom(), "customItems");
    const Atom into = MenuProperty(core, copy->toAtom(), "customItems");
    if (isObjectAtom(custom) && !isNull(custom) && isObjectAtom(into)) {
        auto* from = static_cast<ScriptObject*>(atomPtr(custom));
        auto* to = static_cast<ScriptObject*>(atomPtr(into));
        const uint32_t n = from->getLengthProperty();
        for (uint32_t i = 0; i < n; ++i) {
            const Atom item = from->getUintProperty(i);
            Atom made = item;
            const Atom clone = IsA(core, item, "kestrel.ui.ContextMenuItem") ? MenuProperty(core, item, "clone") : undefinedAtom;
            if (isObjectAtom(clone) && !isNull(clone)) {
                Atom argv[1] = {item};
                made = static_cast<ScriptObject*>(atomPtr(clone))->call(0, argv);
            }
            to->setUintProperty(i, made);
        }
    }
    return copy;
}

namespace {

// An item of a movie's menu the menu shows, and its caption.
struct ShownItem {
    ScriptObject* item;
    std::string caption;
    bool enabled, separatorBefore;
};

// The items of `menu` the menu shows, in order: of the first fifteen with captions of their own
// (trimmed, not repeated, reading as none of the player's items), the visible ones. Runs inside
// a script call.
void ReadShownItems(PlayerAvmCore* core, ScriptObject* menu, MenuCaptionRules& captions, std::vector<ShownItem>& out)
{
    const Atom custom = MenuProperty(core, menu->toAtom(), "customItems");
    if (!isObjectAtom(custom) || isNull(custom))
        return;
    auto* items = static_cast<ScriptObject*>(atomPtr(custom));
    const uint32_t n = items->getLengthProperty();
    int32_t counted = 0;
    for (uint32_t i = 0; i < n && counted < kMaxMenuCustomItems; ++i) {
        const Atom item = items->getUintProperty(i);
        if (!IsA(core, item, "kestrel.ui.ContextMenuItem"))
            continue;
        // Every script call first: nothing with a destructor may live across a throw.
        const Atom captionValue = MenuProperty(core, item, "caption");
        String* caption = isNull(captionValue) || captionValue == undefinedAtom ? nullptr : core->string(captionValue);
        const bool visible = AvmCore::boolean(MenuProperty(core, item, "visible"));
        const bool enabled = AvmCore::boolean(MenuProperty(core, item, "enabled"));
        const bool separator = AvmCore::boolean(MenuProperty(core, item, "separatorBefore"));
        std::string compared;
        std::string shown = captions.Check(caption ? Utf8Text(caption) : std::string(), &compared);
        if (shown.empty())
            continue;
        captions.Remember(std::move(compared));
        ++counted;
        if (visible)
            out.push_back(ShownItem{static_cast<ScriptObject*>(atomPtr(item)), std::move(shown), enabled, separator});
    }
}

// From this version on a menu may be a link's or offer the clipboard commands.
constexpr int32_t kLinkAndClipboardMenuVersion = 10;

int32_t MovieVersionOf(PlayerAvmCore* core)
{
    ScriptPlayer* root = core->rootMovie();
    return root ? root->GetMovieVersion() : 0;
}

MenuCaptionRules CaptionRulesOf(PlayerAvmCore* core)
{
    CorePlayer* player = core->streamPlayer();
    ScriptPlayer* root = core->rootMovie();
    return MenuCaptionRules(root ? root->GetMovieVersion() : 0,
                            player ? PlayerUILanguageRow(player->GetUserLanguage().c_str()) : 0, true);
}

}  // namespace

avm1::ContextMenuModel PrepareScriptContextMenu(PlayerAvmCore* core, DisplayObjectObject* target)
{
    avm1::ContextMenuModel model;
    Keep(core, core->shownMenu, nullptr);
    Keep(core, core->shownMenuTarget, nullptr);
    Keep(core, core->shownMenuOwner, nullptr);
    Keep(core, core->shownMenuLink, nullptr);
    for (ScriptObject*& item : core->shownMenuItems)
        Keep(core, item, nullptr);
    core->shownMenuItems.clear();
    core->shownMenuItemsEnabled.clear();
    if (!target || core->halted())
        return model;
    MenuCaptionRules captions = CaptionRulesOf(core);
    std::vector<ShownItem> shown;
    core->callIntoScript([&] {
        // The clicked object's own menu, else the nearest one above it.
        for (DisplayObjectObject* o = target; o; o = o->parent()) {
            const Atom menu = MenuProperty(core, o->toAtom(), "contextMenu");
            if (!IsA(core, menu, "kestrel.ui.ContextMenu"))
                continue;
            Keep(core, core->shownMenu, static_cast<ScriptObject*>(atomPtr(menu)));
            Keep(core, core->shownMenuTarget, target);
            Keep(core, core->shownMenuOwner, o);
            break;
        }
        // Away from the root timeline's objects (nothing under the pointer, or an object put
        // on the stage itself), the root timeline's menu is the movie's: it is its own target.
        auto* stage = static_cast<DisplayObjectObject*>(core->stage());
        DisplayObjectObject* root = stage && stage->numChildren() > 0 ? stage->childAt(0) : nullptr;
        if (!core->shownMenu && root) {
            const Atom menu = MenuProperty(core, root->toAtom(), "contextMenu");
            if (IsA(core, menu, "kestrel.ui.ContextMenu")) {
                Keep(core, core->shownMenu, static_cast<ScriptObject*>(atomPtr(menu)));
                Keep(core, core->shownMenuTarget, root);
                Keep(core, core->shownMenuOwner, root);
            }
        }
        ScriptObject* menu = core->shownMenu;
        if (!menu)
            return;
        Tell(core, menu, "menuSelect");
        model.scripted = true;
        const Atom builtIns = MenuProperty(core, menu->toAtom(), "builtInItems");
        if (isObjectAtom(builtIns) && !isNull(builtIns)) {
            model.builtIns = 0;
            for (const BuiltInName& b : kBuiltIns)
                if (AvmCore::boolean(MenuProperty(core, builtIns, b.name)))
                    model.builtIns |= b.bit;
        }
        // A link's menu and the clipboard commands, for content that has them.
        if (MovieVersionOf(core) >= kLinkAndClipboardMenuVersion) {
            const Atom link = MenuProperty(core, menu->toAtom(), "link");
            if (IsA(core, link, "kestrel.net.URLRequest")) {
                const Atom url = MenuProperty(core, link, "url");
                model.link = true;
                model.linkUrl = isNullOrUndefined(url) ? std::string() : Utf8Text(core->string(url));
                Keep(core, core->shownMenuLink, static_cast<ScriptObject*>(atomPtr(link)));
            }
            model.clipboardMenu = AvmCore::boolean(MenuProperty(core, menu->toAtom(), "clipboardMenu"));
            const Atom clipboard = MenuProperty(core, menu->toAtom(), "clipboardItems");
            if (IsA(core, clipboard, "kestrel.ui.ContextMenuClipboardItems")) {
                model.hasClipboardItems = true;
                for (int32_t i = 0; i < 5; ++i)
                    model.clipboardAllows[i] =
                        AvmCore::boolean(MenuProperty(core, clipboard, avm1::kClipboardEventTypes[i]));
            }
        }
        // After the event: its listeners may have changed the items.
        ReadShownItems(core, menu, captions, shown);
    });
    for (ShownItem& item : shown) {
        core->shownMenuItems.push_back(nullptr);
        Keep(core, core->shownMenuItems.back(), item.item);
        core->shownMenuItemsEnabled.push_back(item.enabled);
        model.items.push_back(avm1::ContextMenuEntry{std::move(item.caption), item.enabled, item.separatorBefore});
    }
    return model;
}

bool ChooseScriptContextMenuItem(PlayerAvmCore* core, size_t index)
{
    if (!core->shownMenu || !core->shownMenuTarget || !core->shownMenuOwner || core->halted() ||
        index >= core->shownMenuItems.size())
        return false;
    // The menu showed the item as it was then: one shown disabled cannot be chosen, one shown
    // enabled is chosen even when the movie disabled it since (the next menu shows that).
    if (!core->shownMenuItemsEnabled[index])
        return false;
    ScriptObject* item = core->shownMenuItems[index];
    // The choice is the user's. Held outside the script call, which a throw leaves.
    PlayerAvmCore::UserGestureScope byUser(core);
    core->callIntoScript([&] { Tell(core, item, "menuItemSelect"); });
    return true;
}

bool ChooseScriptClipboardCommand(PlayerAvmCore* core, int32_t command)
{
    if (command < 0 || command >= 5 || !core->shownMenu || !core->shownMenuTarget || core->halted())
        return false;
    auto* target = static_cast<EventDispatcherObject*>(core->shownMenuTarget);
    PlayerAvmCore::UserGestureScope byUser(core);
    // Code may read the general clipboard while it handles a paste the user asked for, and for
    // no longer than a script may run.
    CorePlayer* player = core->streamPlayer();
    const bool paste = command == 2;
    if (paste && player)
        player->OpenClipboardForPaste(true);
    // Bubbling and cancelable, as the edit commands of the keyboard are.
    target->DispatchSimpleEvent(avm1::kClipboardEventTypes[command], true, true);
    if (paste && player)
        player->OpenClipboardForPaste(false);
    return true;
}

bool OpenScriptContextMenuLink(PlayerAvmCore* core)
{
    ScriptObject* link = core->shownMenuLink;
    if (!link || core->halted())
        return false;
    bool opened = false;
    PlayerAvmCore::UserGestureScope byUser(core);
    core->callIntoScript([&] {
        ScriptRequestValues v;
        ReadRequestValues(core->playerToplevel(), link, &v);
        // The root movie asks, into the window it shows in.
        opened = QueueNavigation(core, v, "_self", core->rootMovie()) == nullptr;
    });
    // Once opened the link is let go.
    Keep(core, core->shownMenuLink, nullptr);
    return opened;
}

}  // namespace kestrel_api
