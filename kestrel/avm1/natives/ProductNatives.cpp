// System.Product: one of the maker's add-in products by its name, through the core's product
// manager and the desktop's side the player gives it; and the table's product procedures of
// class 2201, which take the product's name first.
#include <string>
#include <string_view>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/player/ProductManager.h"

namespace avm1 {

namespace {

using namespace natives;

// The characters a product's download path may hold, element by element.
constexpr std::string_view kPathCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_";

ProductManager ManagerOf(Interpreter& in, const ScriptAtom& name) {
    ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    return ProductManager(loads ? loads->streamPlayer : nullptr, in.ToUtf8(name));
}

// The product procedure `index` for the product this names, and the call's first argument after
// the name when `passFirstArgument` and there is one.
ScriptAtom OnOwnProduct(NativeCall& c, int32_t index, bool passFirstArgument) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self) return ScriptAtom();
    AtomVector args{c.interp.GetMemberUtf8(self, "name")};
    if (passFirstArgument && !c.args.empty()) args.push_back(c.args[0]);
    NativeCall call{c.interp, c.thisValue, ArgList(args.data(), args.size()), c.callee, false};
    return ProductCall(call, index);
}

}  // namespace

namespace natives {

ScriptAtom ProductCall(NativeCall& c, int32_t index) {
    if (c.args.empty()) return ScriptAtom();
    ProductManager product = ManagerOf(c.interp, c.args[0]);
    switch (index) {
        case kProductIsRunning:
            return ScriptAtom::Boolean(product.IsRunning());
        case kProductIsInstalled:
            return ScriptAtom::Boolean(product.IsInstalled());
        case kProductLaunch: {
            const std::string parameters = c.args.size() > 1 ? c.interp.ToUtf8(c.args[1]) : std::string();
            return ScriptAtom::Boolean(product.Launch(c.args.size() > 1 ? parameters.c_str() : nullptr));
        }
        case kProductInstalledVersion:
            return ScriptAtom::Utf8(product.InstalledVersion().c_str(), c.interp.Version());
        default:
            return ScriptAtom();
    }
}

void InstallProduct(Interpreter& in) {
    ScriptObject* system = in.GetMemberUtf8(in.Global(), "System").AsObject();
    if (!system) return;
    ScriptObject* proto = in.NewObject();
    // new System.Product(name): the name, fixed once given.
    ClassIn(
        in, system, "Product", proto,
        [](NativeCall& c) {
            if (ScriptObject* self = c.thisValue.AsObject()) {
                self->SetMemberByName("name", c.Arg(0));
                for (uint32_t i = 0; i < self->SlotCount(); ++i)
                    if (!self->Slot(i)->IsHole())
                        self->SetVariableFlags(self->Slot(i), kDontEnum | kDontDelete | kReadOnly);
            }
            return ScriptAtom();
        },
        false);
    Method(in, proto, "isRunning", [](NativeCall& c) { return OnOwnProduct(c, kProductIsRunning, false); });
    Method(in, proto, "isInstalled", [](NativeCall& c) { return OnOwnProduct(c, kProductIsInstalled, false); });
    Method(in, proto, "installedVersion",
           [](NativeCall& c) { return OnOwnProduct(c, kProductInstalledVersion, false); });
    Method(in, proto, "launch", [](NativeCall& c) { return OnOwnProduct(c, kProductLaunch, true); });
    Method(in, proto, "validate", [](NativeCall& c) {
        const std::string text = c.interp.ToUtf8(c.Arg(0));
        return ScriptAtom::Boolean(text.find_first_not_of(kPathCharacters) == std::string::npos);
    });
}

}  // namespace natives
}  // namespace avm1
