/*
 * Answers the script calls that change the mouse cursor, lock the mouse, and read keyboard and
 * touch state. Cursor calls enter through the class natives and pass to a delegate, which works on
 * the one ScriptPointer the window's host holds: its map of registered cursors, the kind in force
 * and the custom cursor in force. Registering copies a cursor's frames into that map and leaves
 * the cursor in force alone; a later set looks the name up there. The keyboard and touch natives
 * keep nothing themselves and read the host or the machine's core on each call.
 */
#include "kestrel/api/PointerNatives.h"

#include <cmath>
#include <memory>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/ScriptPointer.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kInvalidParameter = 2004;
constexpr int32_t kNullParameter = 2007;
constexpr int32_t kBadEnumValue = 2008;
// A cursor image is at most this many pixels each way, and its hot spot lies inside that.
constexpr int32_t kCursorSide = 32;

// A null result covers both a worker and a machine without a host, so callers test this one
// pointer and then may use nodeHost() without testing it again.
ScriptPointer* PointerOf(MethodEnv* env)
{
    // A worker's player has no window, so no pointer of its own to set a cursor on.
    DisplayNodeHost* host = Core(env)->workerMachine ? nullptr : Core(env)->nodeHost();
    return host ? host->Pointer() : nullptr;
}

// Read in both directions: SetCursor turns a name into a kind, get_cursor a kind into a name. The
// row with the null name ends the table and must stay last. kCustom has no row, so get_cursor
// deals with it before searching here.
constexpr PlayerToplevel::EnumRow kCursorNames[] = {
    {"auto", ScriptPointer::kAuto}, {"arrow", ScriptPointer::kArrow}, {"button", ScriptPointer::kButton},
    {"hand", ScriptPointer::kHand}, {"ibeam", ScriptPointer::kIBeam}, {nullptr, 0},
};

// 1000 ms for a rate of 0, else the rate's period but no shorter than 1/30 s.
int32_t FrameInterval(double rate)
{
    // NaN has to be caught first, since it fails the comparison below and would reach the
    // rounding, which has no defined result for it.
    if (std::isnan(rate))
        return 33;
    if (rate <= 0)
        return 1000;
    // A rate of 24 gives 41.67, rounded to 42 ms. A rate of 60 gives 16.67, which is raised to
    // 33.33 and rounded to 33 ms. A rate of 0.5 gives 2000 ms, longer than the interval for 0.
    return int32_t(std::lround(std::max(1000.0 / rate, 1000.0 / 30)));
}

} // namespace

MouseCursorDataObject::~MouseCursorDataObject() { data = nullptr; }

bool MouseCursorDataObject::gcTrace(GC* gc, size_t cursor)
{
    // The own field is marked on the call with cursor 0 and not again on later ones, while the
    // base class sees each call with its cursor.
    if (cursor == 0)
        gc->markItem(data);
    return ScriptObject::gcTrace(gc, cursor);
}

ScriptObject* MouseCursorDataObject::get_data(MethodEnv*, MouseCursorDataObject* self) { return self->data; }

void MouseCursorDataObject::set_data(MethodEnv*, MouseCursorDataObject* self, ScriptObject* value)
{
    // gcTrace marks this field by hand, so a store has to go through the collector's barrier; a
    // plain assignment would bypass it.
    GC::writeBarrierRC(&self->data, value);
}

double MouseCursorDataObject::get_frameRate(MethodEnv*, MouseCursorDataObject* self) { return self->frameRate; }

void MouseCursorDataObject::set_frameRate(MethodEnv*, MouseCursorDataObject* self, double rate)
{
    // NaN is kept as given.
    self->frameRate = rate < 0 ? 0 : rate;
}

ScriptObject* MouseCursorDataObject::get_hotSpot(MethodEnv* env, MouseCursorDataObject* self)
{
    // The point is built from the two stored numbers, so changing the returned object does not
    // move the hot spot; a script has to assign the point back.
    return Top(env)->constructPoint(self->hotX, self->hotY);
}

void MouseCursorDataObject::set_hotSpot(MethodEnv* env, MouseCursorDataObject* self, ScriptObject* point)
{
    Top(env)->checkNull(point, "hotSpot");
    AvmCore* core = env->core();
    Toplevel* top = env->toplevel();
    // Both values are read by property name and converted to numbers, without a range check here.
    // NaN or a value outside the image can be stored, and is refused when the cursor is
    // registered.
    self->hotX = core->number(top->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("x")));
    self->hotY = core->number(top->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("y")));
}

MouseClass::MouseClass(VTable* cvtable) : NativeClassOf(cvtable)
{
    // The cursor natives that set, register, unregister or report support go through this
    // delegate, which the component factory supplies; show, hide and get_cursor use the pointer
    // directly.
    m_delegate = PlayerComponentFactory::Of(static_cast<PlayerAvmCore*>(core())).CreateMouseCursorDelegate();
}

void MouseClass::show(MethodEnv* env, MouseClass*)
{
    if (PointerOf(env))
        Core(env)->nodeHost()->ShowMouse(true);
}

void MouseClass::hide(MethodEnv* env, MouseClass*)
{
    if (PointerOf(env))
        Core(env)->nodeHost()->ShowMouse(false);
}

bool StageMouseLockNatives::get_mouseLock(MethodEnv* env, ScriptObject*)
{
    Top(env)->requireStageOwner();
    // The window keeps this up to date: a lock it let go (full screen left, a dialog) reads false.
    const ScriptPointer* p = PointerOf(env);
    // The lock flag alone is not enough: outside full screen the answer is false whatever the flag
    // says.
    return p && p->locked && Core(env)->fullScreen();
}

void StageMouseLockNatives::set_mouseLock(MethodEnv* env, ScriptObject*, bool lock)
{
    Top(env)->requireStageOwner();
    // Tested before the pointer and whatever value is assigned, so even assigning false outside
    // full screen raises the error.
    if (!Core(env)->fullScreen())
        CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotFullScreen);
    // Changed() runs on a real change; assigning the value already held does nothing.
    if (ScriptPointer* p = PointerOf(env); p && p->locked != lock) {
        p->locked = lock;
        p->Changed();
    }
}

bool MouseClass::get_supportsCursor(MethodEnv* env, MouseClass* self) { return self->delegate()->SupportsCursor(env); }

bool MouseClass::get_supportsNativeCursor(MethodEnv* env, MouseClass* self)
{
    return self->delegate()->SupportsNativeCursor(env);
}

String* MouseClass::get_cursor(MethodEnv* env, MouseClass*)
{
    ScriptPointer* p = PointerOf(env);
    if (!p)
        return nullptr;
    // The name comes from the cursor in force itself, not from the map, so it still reads back
    // after another cursor was registered under that name.
    if (p->kind == ScriptPointer::kCustom && p->custom)
        return env->core()->internStringUTF8(p->custom->name.c_str(), int32_t(p->custom->name.size()));
    for (const auto* row = kCursorNames; row->name; ++row)
        if (row->value == p->kind)
            return env->core()->internConstantStringLatin1(row->name);
    // Reached when the kind has no row in the table, such as kCustom without a cursor behind it.
    // The state is put back to auto, so here a read also writes.
    p->kind = ScriptPointer::kAuto;
    p->custom = nullptr;
    return env->core()->internConstantStringLatin1("auto");
}

void MouseClass::set_cursor(MethodEnv* env, MouseClass* self, String* name) { self->delegate()->SetCursor(env, name); }

void MouseClass::registerCursor(MethodEnv* env, MouseClass* self, String* name, MouseCursorDataObject* cursor)
{
    self->delegate()->RegisterCursor(env, name, cursor);
}

bool MouseClass::unregisterCursor(MethodEnv* env, MouseClass* self, String* name)
{
    return self->delegate()->UnregisterCursor(env, name);
}

bool MouseCursorDelegate::SupportsCursor(MethodEnv* env) { return PointerOf(env) != nullptr; }

bool MouseCursorDelegate::SupportsNativeCursor(MethodEnv*) { return true; }

void MouseCursorDelegate::SetCursor(MethodEnv* env, String* name)
{
    ScriptPointer* p = PointerOf(env);
    if (!p)
        return;
    // Comes after the pointer test, so without a pointer even a null name is passed over without
    // an error.
    Top(env)->checkNull(name, "cursor");
    // Registered names are looked up before the built-in ones: once a script has registered
    // "hand", setting "hand" shows its cursor and not the built-in one.
    auto found = p->cursors.find(Utf8Text(name));
    if (found != p->cursors.end()) {
        p->kind = ScriptPointer::kCustom;
        // Shares ownership with the map, which is why the cursor in force outlives its map entry
        // being replaced.
        p->custom = found->second;
    } else {
        // The names are compared exactly: "Arrow" is none of them.
        p->kind = Top(env)->checkEnumArgument(kCursorNames, "cursor", name);
        p->custom = nullptr;
    }
    p->Changed();
}

void MouseCursorDelegate::RegisterCursor(MethodEnv* env, String* name, MouseCursorDataObject* cursor)
{
    PlayerToplevel* top = CallerTop(env);
    top->checkNull(cursor, "cursorData");
    top->checkNull(name, "name");
    ScriptPointer* p = PointerOf(env);
    ScriptObject* frames = cursor->data;
    // Null arguments have raised their errors by now, but a cursor without data, or a machine
    // without a pointer, is left unregistered without an error.
    if (!frames || !p)
        return;
    const uint32_t count = frames->getLengthProperty();
    if (count == 0)
        top->throwArgumentErrorName(kBadEnumValue, "cursorData");
    // The hot spot is a pixel of the image: 0 to 31 on each axis, nothing between 31 and 32.
    constexpr double kLastHotSpot = kCursorSide - 1;
    // Written as a negated range test so that NaN, which fails each comparison, is refused too.
    // 30.6 passes and is later rounded to 31; 31.5 is refused.
    if (!(cursor->hotX >= 0 && cursor->hotX <= kLastHotSpot && cursor->hotY >= 0 && cursor->hotY <= kLastHotSpot))
        top->throwArgumentErrorName(kBadEnumValue, "hotSpot");
    // Every frame is checked before anything is made: an error leaves this call at once,
    // without running destructors.
    auto bitmapAt = [frames](uint32_t i) -> BitmapDataCore* {
        // Gives null for an element that is not a bitmap, has no core, or has a side outside 1 to
        // 32: 32 by 32 passes, 33 by 1 does not.
        const Atom a = frames->getUintProperty(i);
        auto* bitmap = isObjectAtom(a) ? dynamic_cast<BitmapDataObject*>(static_cast<ScriptObject*>(atomPtr(a))) : nullptr;
        BitmapDataCore* core = bitmap ? bitmap->core() : nullptr;
        if (!core || core->GetWidth() <= 0 || core->GetHeight() <= 0 || core->GetWidth() > kCursorSide ||
            core->GetHeight() > kCursorSide)
            return nullptr;
        return core;
    };
    for (uint32_t i = 0; i < count; ++i)
        if (!bitmapAt(i))
            top->throwArgumentError(kInvalidParameter);
    auto made = std::make_shared<ScriptCursor>();
    made->name = Utf8Text(name);
    // Rounding cannot leave the image, because the check above already limited both values to 0
    // through 31.
    made->hotX = int32_t(std::lround(cursor->hotX));
    made->hotY = int32_t(std::lround(cursor->hotY));
    made->frameInterval = FrameInterval(cursor->frameRate);
    for (uint32_t i = 0; i < count; ++i) {
        BitmapDataCore* core = bitmapAt(i);
        ScriptCursorFrame frame;
        frame.width = core->GetWidth();
        frame.height = core->GetHeight();
        // Pixels are copied row by row, so pixel (x, y) sits at y * width + x: in a frame 32 wide,
        // (3, 2) is at index 67. Being a copy, the cursor does not follow later drawing into the
        // bitmap.
        frame.pixels.reserve(size_t(frame.width) * size_t(frame.height));
        for (int32_t y = 0; y < frame.height; ++y)
            for (int32_t x = 0; x < frame.width; ++x)
                frame.pixels.push_back(core->GetPixel32(x, y));
        made->frames.push_back(std::move(frame));
    }
    // The cursor in force, even one of this name, stays until the cursor is set again.
    p->cursors[made->name] = std::move(made);
}

bool MouseCursorDelegate::UnregisterCursor(MethodEnv* env, String* name)
{
    Top(env)->checkNull(name, "name");
    ScriptPointer* p = PointerOf(env);
    if (!p)
        return false;
    auto found = p->cursors.find(Utf8Text(name));
    if (found == p->cursors.end())
        return false;
    // Compares the cursor objects, not their names. If the name was registered again while the
    // older cursor was in force, the two differ and the older one stays in force.
    if (p->kind == ScriptPointer::kCustom && p->custom == found->second)
        SetCursor(env, env->core()->internConstantStringLatin1("auto"));
    // The iterator is still valid here, because SetCursor looks into the map without changing it.
    p->cursors.erase(found);
    return true;
}

bool KeyboardNatives::get_capsLock(MethodEnv* env, ClassClosure*)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    // Without a host the key reads as not toggled.
    return host && host->IsKeyToggled(20);
}

bool KeyboardNatives::get_numLock(MethodEnv* env, ClassClosure*)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    return host && host->IsKeyToggled(144);
}

// The keys of an event that went to another sandbox's object are that sandbox's to read.
bool KeyboardNatives::isAccessible(MethodEnv* env, ClassClosure*)
{
    const SecurityContext* receiver = Core(env)->keyEventContext.get();
    // With no receiver recorded there is nothing to protect, so access is granted. Once there is
    // one, a caller without a security context is refused.
    if (!receiver)
        return true;
    SecurityContext* caller = Top(env)->currentSecurityContext();
    return caller && (caller == receiver || caller->CanAccess(receiver, true));
}

String* KeyboardNatives::get_physicalKeyboardType(MethodEnv* env, ClassClosure*)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    // Without a host the answer is "alphanumeric", not "none". A host that reports both kinds also
    // gives "alphanumeric", since that flag is tested first.
    const uint8_t types = host ? host->KeyboardTypes() : DisplayNodeHost::kAlphanumericKeyboard;
    const char* name = (types & DisplayNodeHost::kAlphanumericKeyboard) ? "alphanumeric"
                       : (types & DisplayNodeHost::kKeypad)             ? "keypad"
                                                                        : "none";
    return env->core()->internConstantStringLatin1(name);
}

bool KeyboardNatives::get_hasVirtualKeyboard(MethodEnv* env, ClassClosure*)
{
    DisplayNodeHost* host = Core(env)->nodeHost();
    return host && host->HasVirtualKeyboard();
}

namespace {

// The values are also the bits that set_inputMode tests against the touch capabilities, so they
// cannot be renumbered freely.
constexpr PlayerToplevel::EnumRow kInputModes[] = {{"none", 0}, {"gesture", 2}, {"touchPoint", 1}, {nullptr, 0}};

} // namespace

String* MultitouchNatives::get_inputMode(MethodEnv* env, ClassClosure*)
{
    // Reports the core's effective mode rather than the field set_inputMode writes, so it need not
    // be read as an echo of the last assignment.
    return Top(env)->enumToString(kInputModes, "inputMode", Core(env)->effectiveInputMode());
}

void MultitouchNatives::set_inputMode(MethodEnv* env, ClassClosure*, String* mode)
{
    // A known mode the device lacks is dropped without an error: with capabilities of 1, "gesture"
    // gives 2 & 1 = 0 and the earlier mode stays.
    const int32_t wanted = Top(env)->checkEnumArgument(kInputModes, "inputMode", mode);
    // "none" is always taken; another mode only when the touch device offers it.
    if (wanted == 0 || (wanted & Core(env)->touchCapabilities))
        Core(env)->inputMode = uint8_t(wanted);
}

namespace {

// The touch device's capability, told to the root movie's machine only: a worker's movie has
// no window to be touched.
bool OffersTouch(MethodEnv* env, uint8_t capability)
{
    return !Core(env)->workerMachine && (Core(env)->touchCapabilities & capability) != 0;
}

}  // namespace

bool MultitouchNatives::get_supportsTouchEvents(MethodEnv* env, ClassClosure*)
{
    return OffersTouch(env, PlayerAvmCore::kTouchPoints);
}

bool MultitouchNatives::get_supportsGestureEvents(MethodEnv* env, ClassClosure*)
{
    return OffersTouch(env, PlayerAvmCore::kGestures);
}

Atom MultitouchNatives::get_supportedGestures(MethodEnv* env, ClassClosure*)
{
    // Without gesture support the result is null, not an empty vector, so scripts have to test for
    // it.
    if (!(Core(env)->touchCapabilities & PlayerAvmCore::kGestures)) return nullObjectAtom;
    // A new vector each time: a script's change to one is its own.
    Toplevel* top = env->toplevel();
    auto* vectors = static_cast<VectorClass*>(top->builtinClass(Toplevel::kVectorClass));
    // Starts at length 0, and each name is then written at the index equal to the current length,
    // which appends it.
    TypedVectorObject* names = vectors->newVector(top->builtinClass(Toplevel::kStringClass), 0);
    uint32_t i = 0;
    for (const char* type : kGestureEventTypes)
        names->setUintProperty(i++, env->core()->internConstantStringLatin1(type)->toAtom());
    return names->toAtom();
}

int32_t MultitouchNatives::get_maxTouchPoints(MethodEnv* env, ClassClosure*)
{
    // A device that takes touch points takes up to five at once.
    return Core(env)->touchCapabilities & PlayerAvmCore::kTouchPoints ? 5 : 0;
}

bool MultitouchNatives::get_mapTouchToMouse(MethodEnv* env, ClassClosure*) { return Core(env)->mapTouchToMouse; }

void MultitouchNatives::set_mapTouchToMouse(MethodEnv* env, ClassClosure*, bool map) { Core(env)->mapTouchToMouse = map; }

}  // namespace kestrel_api
