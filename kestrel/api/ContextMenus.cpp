#include "kestrel/api/ContextMenus.h"

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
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
    for (ScriptObject*& item : core->shownMenuItems)
        Keep(core, item, nullptr);
    core->shownMenuItems.clear();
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
        // After the event: its listeners may have changed the items.
        ReadShownItems(core, menu, captions, shown);
    });
    for (ShownItem& item : shown) {
        core->shownMenuItems.push_back(nullptr);
        Keep(core, core->shownMenuItems.back(), item.item);
        model.items.push_back(avm1::ContextMenuEntry{std::move(item.caption), item.enabled, item.separatorBefore});
    }
    return model;
}

bool ChooseScriptContextMenuItem(PlayerAvmCore* core, size_t index)
{
    if (!core->shownMenu || !core->shownMenuTarget || !core->shownMenuOwner || core->halted() ||
        index >= core->shownMenuItems.size())
        return false;
    ScriptObject* item = core->shownMenuItems[index];
    bool chosen = false;
    // The choice is the user's. Held outside the script call, which a throw leaves.
    PlayerAvmCore::UserGestureScope byUser(core);
    core->callIntoScript([&] {
        // The movie may have disabled it meanwhile.
        if (!AvmCore::boolean(MenuProperty(core, item->toAtom(), "enabled")))
            return;
        chosen = true;
        Tell(core, item, "menuItemSelect");
    });
    return chosen;
}

}  // namespace kestrel_api
