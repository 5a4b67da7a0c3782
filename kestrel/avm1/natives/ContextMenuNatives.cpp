// ContextMenu and ContextMenuItem: plain script objects (their members are the movie's to
// change), and the reading of a menu when the user right-clicks.
#include "kestrel/avm1/natives/ContextMenuNatives.h"

#include <memory>

#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/player/MenuCaptions.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr const char* kContextMenuKey = "ContextMenu";
// builtInItems' members, in the order of their bits.
constexpr const char* kBuiltInNames[] = {"print", "forward_back", "rewind", "loop", "play", "quality", "zoom", "save"};

// What the last prepared menu holds on to until the next one: the custom items shown, the
// function and the enabled state each had then (kept from the collector), and the clip the menu
// belongs to, weakly: a clip removed while the menu is up hears of no choice.
struct PreparedContextMenu {
    Interpreter* in = nullptr;
    ClipRef owner;
    ObjectVector items;
    ObjectVector functions;
    std::vector<bool> enabled;

    void Release() {
        for (ScriptObject* item : items) in->RemoveRoot(item);
        for (ScriptObject* fn : functions) in->RemoveRoot(fn);
        owner = ClipRef();
        items.clear();
        functions.clear();
        enabled.clear();
    }
};

std::shared_ptr<PreparedContextMenu> PreparedContextMenuOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kContextMenuKey);
    if (!slot) {
        auto made = std::make_shared<PreparedContextMenu>();
        made->in = &in;
        slot = made;
    }
    return std::static_pointer_cast<PreparedContextMenu>(slot);
}

ScriptObject* NewBuiltInItems(Interpreter& in, bool shown) {
    ScriptObject* items = in.NewObject(ObjectKind::kPlain, in.ObjectPrototype());
    for (const char* name : kBuiltInNames) items->SetMemberByName(name, ScriptAtom::Boolean(shown));
    return items;
}

void InitContextMenuItem(Interpreter& in, ScriptObject* o, ArgList args) {
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : ScriptAtom(); };
    // Undefined and null take the defaults.
    auto flag = [&](size_t i, bool fallback) { return arg(i).IsNullish() ? ScriptAtom::Boolean(fallback) : arg(i); };
    in.SetMemberByName(o, "caption", arg(0));
    in.SetMemberByName(o, "onSelect", arg(1));
    in.SetMemberByName(o, "separatorBefore", flag(2, false));
    in.SetMemberByName(o, "enabled", flag(3, true));
    in.SetMemberByName(o, "visible", flag(4, true));
}

// The `menu` that applies to a click on `clip`: its own, else the nearest one above it; *owner
// is the object it belongs to.
ScriptObject* ContextMenuFor(Interpreter& in, ScriptThread* clip, ScriptThread** owner) {
    for (int32_t steps = 0; clip && steps < Interpreter::kMaxProtoSteps; ++steps) {
        if (ScriptObject* menu = in.GetMemberUtf8(in.ClipObject(clip), "menu").AsObject()) {
            *owner = clip;
            return menu;
        }
        clip = in.Clips() ? in.Clips()->Parent(clip) : nullptr;
    }
    return nullptr;
}

}  // namespace

ContextMenuModel PrepareContextMenu(Interpreter& in, ScriptThread* clicked, int32_t version, int32_t languageRow,
                                    ScriptThread* fallback, int32_t rootVersion) {
    ContextMenuModel model;
    std::shared_ptr<PreparedContextMenu> prepared = PreparedContextMenuOf(in);
    prepared->Release();
    ScriptThread* owner = nullptr;
    ScriptObject* menu = ContextMenuFor(in, clicked, &owner);
    if (!menu && fallback) {
        menu = in.GetMemberUtf8(in.ClipObject(fallback), "menu").AsObject();
        owner = fallback;
    }
    if (!menu) return model;
    ScriptObject* target = in.ClipObject(owner);
    prepared->owner = ClipRef(owner);
    // The menu may change itself before it shows.
    in.AddRoot(target);
    in.AddRoot(menu);
    const bool ran = in.CallHandler(menu, "onSelect", {ScriptAtom::Object(target), ScriptAtom::Object(menu)}, version);
    in.RemoveRoot(menu);
    in.RemoveRoot(target);
    if (!ran) return model;
    model.scripted = true;
    // Only a switch given as a boolean changes; any other value leaves the group shown.
    if (ScriptObject* builtIns = in.GetMemberUtf8(menu, "builtInItems").AsObject()) {
        for (uint32_t i = 0; i < sizeof kBuiltInNames / sizeof kBuiltInNames[0]; ++i) {
            const ScriptAtom on = in.GetMemberUtf8(builtIns, kBuiltInNames[i]);
            if (!on.IsBoolean()) continue;
            if (on.AsBool())
                model.builtIns |= 1u << i;
            else
                model.builtIns &= ~(1u << i);
        }
    }
    if (ScriptObject* custom = in.GetMemberUtf8(menu, "customItems").AsObject()) {
        MenuCaptionRules captions(rootVersion > 0 ? rootVersion : 0, languageRow, true);
        const int32_t n = in.ToInt32(in.GetMemberUtf8(custom, "length"));
        int32_t counted = 0;
        for (int32_t i = 0; i < n && counted < kMaxMenuCustomItems; ++i) {
            ScriptObject* item = in.GetMemberUtf8(custom, std::to_string(i).c_str()).AsObject();
            if (!item) continue;
            const ScriptAtom caption = in.GetMemberUtf8(item, "caption");
            if (!caption.IsString()) continue;
            std::string compared;
            const std::string shown = captions.Check(in.ToUtf8(caption), &compared);
            if (shown.empty()) continue;
            // An item nothing happens for is left out.
            ScriptObject* onSelect = in.GetMemberUtf8(item, "onSelect").AsObject();
            if (!onSelect || !onSelect->IsFunction()) continue;
            captions.Remember(std::move(compared));
            ++counted;
            // A hidden item takes its place among the fifteen all the same.
            const ScriptAtom visible = in.GetMemberUtf8(item, "visible");
            if (visible.IsBoolean() && !visible.AsBool()) continue;
            const ScriptAtom enabled = in.GetMemberUtf8(item, "enabled");
            const ScriptAtom separator = in.GetMemberUtf8(item, "separatorBefore");
            ContextMenuEntry entry;
            entry.caption = shown;
            entry.enabled = enabled.IsBoolean() && enabled.AsBool();
            entry.separatorBefore = separator.IsBoolean() && separator.AsBool();
            model.items.push_back(entry);
            prepared->items.push_back(item);
            in.AddRoot(item);
            prepared->functions.push_back(onSelect);
            in.AddRoot(onSelect);
            prepared->enabled.push_back(entry.enabled);
        }
    }
    return model;
}

bool ChooseContextMenuItem(Interpreter& in, size_t index, int32_t version) {
    std::shared_ptr<PreparedContextMenu> prepared = PreparedContextMenuOf(in);
    if (index >= prepared->items.size()) return false;
    // The menu showed the item as it was then: one shown disabled cannot be chosen, one shown
    // enabled runs even when the movie disabled it since (the next menu shows that).
    if (!prepared->enabled[index]) return false;
    ScriptThread* clip = prepared->owner.get();
    ScriptObject* owner = clip ? in.ClipObject(clip) : nullptr;
    if (!owner) return false;
    ScriptObject* item = prepared->items[index];
    // What runs is the function the item had when the menu was shown: a script that replaces it
    // while the menu is up changes the next menu.
    ArgBuffer args;
    args.push_back(ScriptAtom::Object(owner));
    args.push_back(ScriptAtom::Object(item));
    in.CallHandlerFunction(item, prepared->functions[index], args.List(), version);
    return true;
}

namespace natives {

void InstallContextMenu(Interpreter& in) {
    ScriptObject* itemProto = in.NewObject();
    Class(
        in, "ContextMenuItem", itemProto,
        [](NativeCall& c) {
            if (ScriptObject* o = FilledObject(c)) InitContextMenuItem(c.interp, o, c.args);
            return ScriptAtom();
        },
        false);
    Method(in, itemProto, "copy", [](NativeCall& c) -> ScriptAtom {
        ScriptObject* self = c.thisValue.AsObject();
        ScriptObject* cls = c.interp.GetMemberUtf8(c.interp.Global(), "ContextMenuItem").AsObject();
        if (!self || !cls) return ScriptAtom();
        AtomVector args;
        for (const char* name : {"caption", "onSelect", "separatorBefore", "enabled", "visible"})
            args.push_back(c.interp.GetMemberUtf8(self, name));
        return c.interp.Construct(cls, std::move(args));
    });

    ScriptObject* menuProto = in.NewObject();
    Class(
        in, "ContextMenu", menuProto,
        [](NativeCall& c) {
            ScriptObject* o = FilledObject(c);
            if (!o) return ScriptAtom();
            c.interp.SetMemberByName(o, "onSelect", c.Arg(0));
            c.interp.SetMemberByName(o, "builtInItems", ScriptAtom::Object(NewBuiltInItems(c.interp, true)));
            c.interp.SetMemberByName(o, "customItems", ScriptAtom::Object(c.interp.NewArray()));
            return ScriptAtom();
        },
        false);
    Method(in, menuProto, "copy", [](NativeCall& c) -> ScriptAtom {
        Interpreter& in = c.interp;
        ScriptObject* self = c.thisValue.AsObject();
        ScriptObject* cls = in.GetMemberUtf8(in.Global(), "ContextMenu").AsObject();
        if (!self || !cls) return ScriptAtom();
        ScriptAtom made = in.Construct(cls, {in.GetMemberUtf8(self, "onSelect")});
        ScriptObject* copy = made.AsObject();
        if (!copy) return made;
        // The built-in switches are shared; the custom items are copies.
        in.SetMemberByName(copy, "builtInItems", in.GetMemberUtf8(self, "builtInItems"));
        AtomVector items;
        if (ScriptObject* custom = in.GetMemberUtf8(self, "customItems").AsObject()) {
            const int32_t n = in.ToInt32(in.GetMemberUtf8(custom, "length"));
            for (int32_t i = 0; i < n && i < 0x10000; ++i) {
                ScriptAtom item = in.GetMemberUtf8(custom, std::to_string(i).c_str());
                ScriptObject* o = item.AsObject();
                items.push_back(o ? in.CallMethodByName(o, "copy", item, {}) : ScriptAtom());
            }
        }
        in.SetMemberByName(copy, "customItems", ScriptAtom::Object(in.NewArray(items)));
        return made;
    });
    Method(in, menuProto, "hideBuiltInItems", [](NativeCall& c) {
        if (ScriptObject* self = c.thisValue.AsObject())
            c.interp.SetMemberByName(self, "builtInItems", ScriptAtom::Object(NewBuiltInItems(c.interp, false)));
        return ScriptAtom();
    });
    for (ScriptObject* proto : {itemProto, menuProto})
        for (const char* name : {"copy", "hideBuiltInItems"})
            if (ScriptVariable* at = proto->FindVariable(in.Name(name), true)) proto->SetVariableFlags(at, kVersion7);
    in.AddTeardown([&in] {
        if (std::shared_ptr<void>& slot = in.Extension(kContextMenuKey))
            std::static_pointer_cast<PreparedContextMenu>(slot)->Release();
    });
}

}  // namespace natives
}  // namespace avm1
