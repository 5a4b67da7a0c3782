/*
 * Turns the point an input event carries, given in its target's own coordinates, into stage
 * pixels. The four coordinate getters go through one helper, which reads the pair of properties it
 * is told to, converts to twips, lets the target map the point to the stage and converts back. The
 * redraw request just raises a flag on the core and draws nothing itself.
 */
#include "kestrel/api/InputEventNatives.h"

#include <cmath>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The local point (properties `nameX`, `nameY`) in twips (truncated, NaN as 0) through the
// target's parents to the stage, 3D projections included.
double StageCoordinate(MethodEnv* env, ScriptObject* object, bool wantX, const char* nameX = "localX",
                       const char* nameY = "localY")
{
    auto* self = static_cast<EventObject*>(object);
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    ScriptObject* target = self->target();
    Traits* interactive = core->findClassByName("kestrel.display.InteractiveObject")->ivtable()->traits;
    if (!target || !target->traits()->isSubtypeOf(interactive))
        return 0;
    Toplevel* t = env->toplevel();
    auto local = [&](const char* name) {
        double v = AvmCore::number(t->getpublicproperty(self->toAtom(), core->internConstantStringLatin1(name)));
        // Fractions of a twip are cut off before the mapping: with 20 twips to the pixel, a localX
        // of 1.27 is 25.4 twips, becomes 25 and counts as 1.25 pixels.
        return std::isnan(v) ? 0 : std::trunc(v * kTwipsPerPixel);
    };
    // Both coordinates are needed even though one is returned: under a rotated or projected parent
    // the stage x depends on the local y as well.
    double x = local(nameX), y = local(nameY);
    static_cast<DisplayObjectObject*>(target)->localToGlobal(&x, &y);
    return (wantX ? x : y) / kTwipsPerPixel;
}

} // namespace

double InputEventNatives::getStageX(MethodEnv* env, ScriptObject* self) { return StageCoordinate(env, self, true); }

double InputEventNatives::getStageY(MethodEnv* env, ScriptObject* self) { return StageCoordinate(env, self, false); }

double InputEventNatives::getTapStageX(MethodEnv* env, ScriptObject* self)
{
    return StageCoordinate(env, self, true, "tapLocalX", "tapLocalY");
}

double InputEventNatives::getTapStageY(MethodEnv* env, ScriptObject* self)
{
    return StageCoordinate(env, self, false, "tapLocalX", "tapLocalY");
}

void InputEventNatives::updateAfterEvent(MethodEnv* env, ScriptObject*)
{
    static_cast<PlayerAvmCore*>(env->core())->renderAfterEvent = true;
}

} // namespace kestrel_api
