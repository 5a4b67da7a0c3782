// System.Product: one of the maker's add-in products by its name, through the core's product
// manager and the desktop's side the player gives it; and the table's product procedures of
// class 2201, which take the product's name first.
#include <string>
#include <string_view>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/ProductManager.h"

namespace avm1 {

namespace {

using namespace natives;

// The most folders a product's download path may have.
constexpr int32_t kMaxPathFolders = 0x10000;
// The characters a product's download path may hold, element by element.
constexpr std::string_view kPathCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_";

CorePlayer* PlayerOf(Interpreter& in) {
    ScriptLoads* loads = in.Clips() ? in.Clips()->Loads() : nullptr;
    return loads ? loads->streamPlayer : nullptr;
}

ProductManager ManagerOf(Interpreter& in, const ScriptAtom& name) { return ProductManager(PlayerOf(in), in.ToUtf8(name)); }

bool ValidPathName(const std::string& text) { return text.find_first_not_of(kPathCharacters) == std::string::npos; }

// download([source[, name[, folders]]]): with a name, the path of the folders (an array, each
// followed by "/") and the name, every element checked first; a bad one answers false.
ScriptAtom Download(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self) return ScriptAtom();
    AtomVector args{c.thisValue, c.interp.GetMemberUtf8(self, "name")};
    if (!c.args.empty()) args.push_back(c.args[0]);
    if (c.args.size() > 1) {
        std::string path;
        if (ScriptObject* folders = c.Arg(2).AsObject(); folders && folders->Kind() == ObjectKind::kArray) {
            const int32_t n = c.interp.ToInt32(c.interp.GetMemberUtf8(folders, "length"));
            // A path of a length no folder tree has is refused before it is built, as the
            // movie sets the array's length and the path would take all memory.
            if (n > kMaxPathFolders) return ScriptAtom::Boolean(false);
            for (int32_t i = 0; i < n; ++i) {
                const std::string folder = c.interp.ToUtf8(c.interp.GetMemberUtf8(folders, std::to_string(i).c_str()));
                if (!ValidPathName(folder)) return ScriptAtom::Boolean(false);
                path += folder + "/";
            }
        }
        const std::string name = c.interp.ToUtf8(c.args[1]);
        if (!ValidPathName(name)) return ScriptAtom::Boolean(false);
        path += name;
        args.push_back(ScriptAtom::Utf8(path.c_str(), c.interp.Version()));
    }
    NativeCall call{c.interp, c.thisValue, ArgList(args.data(), args.size()), c.callee, false};
    return ProductCall(call, kProductDownload);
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

ScriptAtom ProductNativeProc(NativeCall& c) { return ProductCall(c, MethodIndex(c)); }

ScriptAtom ProductCall(NativeCall& c, int32_t index) {
    if (index == kProductDownload) {
        // (product, name[, source[, path]]). Products come only from where the administrator's
        // settings say: a source or path a movie names does not choose what is installed.
        if (c.args.size() < 2) return ScriptAtom::Boolean(false);
        CorePlayer* player = PlayerOf(c.interp);
        ProductManager product = ManagerOf(c.interp, c.args[1]);
        return ScriptAtom::Boolean(player && product.IsValid() && player->StartProductDownload(product.name(), nullptr));
    }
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
    Method(in, proto, "download", Download);
    Method(in, proto, "validate", [](NativeCall& c) { return ScriptAtom::Boolean(ValidPathName(c.interp.ToUtf8(c.Arg(0)))); });
}

}  // namespace natives
}  // namespace avm1
