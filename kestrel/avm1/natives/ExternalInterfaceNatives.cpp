// kestrel.external.ExternalInterface: calls to and from the application that hosts the
// player. This player is the application itself and hosts no container script, so the class
// says it is not available, call answers null and addCallback registers nothing, as they do
// in any player without a container.
#include "kestrel/avm1/natives/NativeSupport.h"

namespace avm1 {
namespace natives {

void InstallExternalInterface(Interpreter& in)
{
    ScriptObject* external = Package(in, "external");
    ScriptObject* proto = in.NewObject();
    ScriptObject* cls = ClassIn(in, external, "ExternalInterface", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    cls->AddProperty(in.Name("available"), ScriptAtom::Object(in.NewNative([](NativeCall&) {
                         return ScriptAtom::Boolean(false);
                     })),
                     ScriptAtom::Null(), kDontEnum | kDontDelete);
    cls->SetMemberByName("objectID", ScriptAtom::Null(), kHidden);
    Method(in, cls, "call", [](NativeCall&) { return ScriptAtom::Null(); });
    Method(in, cls, "addCallback", [](NativeCall&) { return ScriptAtom::Boolean(false); });
}

} // namespace natives
} // namespace avm1
