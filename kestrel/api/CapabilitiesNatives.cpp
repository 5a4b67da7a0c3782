/*
 * Answers a script's questions about the player from two sources on the display node host: the
 * capabilities report, searched by name, and the touch screen type. The natives reach the host
 * through Core(env) and allow for there being none. In that case a lookup by name gives undefined,
 * a boolean gives false and the touch screen reads as "none".
 */
#include "kestrel/api/CapabilitiesNatives.h"

#include <string>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/player/Capabilities.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

Atom CapabilitiesNatives::capability(MethodEnv* env, ClassClosure*, String* name)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    const CapabilityValues* values = host ? host->Capabilities() : nullptr;
    // Tested before the name is converted, so a null name ends here as undefined, just as a
    // missing report does.
    if (!values || !name)
        return undefinedAtom;
    const CapabilityValues::Value* v = values->Find(Utf8Text(name));
    if (!v)
        return undefinedAtom;
    switch (v->kind) {
    case CapabilityValues::Value::kNumber: return env->core()->doubleToAtom(v->number);
    case CapabilityValues::Value::kBoolean: return v->boolean ? trueAtom : falseAtom;
    // Text leaves the switch and becomes a new string at the end of the method.
    case CapabilityValues::Value::kString: break;
    }
    return env->core()->newStringUTF8(v->text.c_str(), int32_t(v->text.size()))->toAtom();
}

bool CapabilitiesNatives::ReadAvm1Capability(MethodEnv* env, ClassClosure*, const char* name)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    const CapabilityValues* values = host ? host->Capabilities() : nullptr;
    const CapabilityValues::Value* v = values ? values->Find(name) : nullptr;
    return v && v->kind == CapabilityValues::Value::kBoolean && v->boolean;
}

bool CapabilitiesNatives::get_hasPrinting(MethodEnv* env, ClassClosure* cls)
{
    return ReadAvm1Capability(env, cls, "hasPrinting");
}

String* CapabilitiesNatives::get_touchscreenType(MethodEnv* env, ClassClosure*)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    const uint8_t type = host ? host->TouchscreenType() : 0;
    // A type that is neither of the two constants falls through to "none".
    const char* name = type == DisplayNodeHost::kFingerTouchscreen   ? "finger"
                       : type == DisplayNodeHost::kStylusTouchscreen ? "stylus"
                                                                     : "none";
    return env->core()->internConstantStringLatin1(name);
}

}  // namespace kestrel_api
