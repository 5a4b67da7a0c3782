/*
 * Carries the script-visible members of the stage, and holds little state itself: a call usually
 * checks the stage's owner, then reads or changes a value kept by the machine, its stream player,
 * its display list host or the window. Any of these may be absent, so getters have a fallback
 * answer and setters skip the missing part. Full screen, stage videos and Stage3D go through a
 * delegate that is made on first use and then kept. Stage video availability takes two steps:
 * adding a listener raises a flag, and a later check lowers it and sends the event.
 */
#include "kestrel/api/StageObject.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/api/StageDelegate.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// What a stage no window shows answers.
StageServices g_windowlessStage;

// One bit for each edge, so a corner is two bits together: 0x50 is top and left, which get_align
// spells "TL".
constexpr uint32_t kStageAlignLeft = 0x10, kStageAlignRight = 0x20, kStageAlignTop = 0x40, kStageAlignBottom = 0x80;

// The codes are those stored in the colorCorrection field and passed to the player. The row with a
// null name ends the table.
const PlayerToplevel::EnumRow kColorCorrections[] = {{"default", 0}, {"on", 1}, {"off", 2}, {nullptr, 0}};

// Null when the machine has no stream player or that player has no globals, so callers test the
// result before reading a setting.
PlatformGlobals* StageGlobals(PlayerAvmCore* core) {
    CorePlayer* player = core->streamPlayer();
    return player ? player->Globals() : nullptr;
}

}  // namespace

StageObject::StageObject(VTable* vtable, ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}

StageObject::~StageObject() {
    m_softKeyboardRect = nullptr;
    m_delegate = nullptr;
}

// The two references held here are marked on the first step only. The base class gets the cursor
// on every step, and its answer is what the collector sees.
bool StageObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_softKeyboardRect);
        gc->markItem(m_delegate);
    }
    return DisplayObjectObject::gcTrace(gc, cursor);
}

// Looked up on each call and not kept, so a window that comes or goes is noticed at the next
// question. A missing host and a host without a window both lead to the shared windowless answers.
StageServices* StageObject::services() const {
    const DisplayNodeHost* host = static_cast<PlayerAvmCore*>(core())->nodeHost();
    StageServices* s = host ? host->Services() : nullptr;
    return s ? s : &g_windowlessStage;
}

// The machine's factory picks the kind of delegate, so a worker's stage gets its own answers
// without any test here. The pointer is stored through the write barrier because the collector
// must know of the reference.
StageDelegate* StageObject::delegate() {
    if (!m_delegate) {
        auto* machine = static_cast<PlayerAvmCore*>(core());
        StageDelegate* made = PlayerComponentFactory::Of(machine).CreateStageDelegate(
            gc(), machine->nodeHost(), static_cast<PlayerToplevel*>(toplevel()));
        GC::writeBarrierRC(&m_delegate, made);
    }
    return m_delegate;
}

// Looks without making anything: the result is null while there is no delegate, and also while the
// delegate has not yet built its list.
ScriptObject* StageObject::stage3DList() const { return m_delegate ? m_delegate->stage3DsCache() : nullptr; }

void StageObject::listenerAdded(MethodEnv* env, String* internedType) {
    if (!internedType->equalsLatin1("stageVideoAvailability")) return;
    // The stage videos of the planes exist before the listener hears that they may be used.
    if (env) delegate()->GetStageVideos(env, this);
    // Nothing is sent from here. Listeners added between two checks share the one flag, and so the
    // one event.
    videoAvailabilityPending = true;
    LogPrintf(kLogExtVideo, "StageVideo: Listener for Video Availablility added\n");
}

// The flag is lowered before the event goes out, so a listener added while it is being handled
// raises it again for the next check. It is also lowered when there is no display context; nothing
// is sent then, and the call made with contextInstalled true is the one that reaches the
// listeners.
void StageObject::checkVideoAvailability(bool contextInstalled) {
    if (!videoAvailabilityPending && !contextInstalled) return;
    videoAvailabilityPending = false;
    StageServices* s = services();
    if (!s->HasDisplayContext()) return;
    dispatchVideoAvailability(s->VideoPlaneCount() > 0);
}

// The result is an index into the reason names in dispatchVideoAvailability. With no plane and
// hardware video disabled it is 1, "wModeIncompatible"; with no plane otherwise it is 2,
// "userDisabled".
int32_t StageObject::videoUnavailableReason(bool available) const {
    if (available) return 0;
    // No plane while hardware video is on: the user turned stage video off.
    return services()->HardwareVideoDisabled() ? 1 : 2;
}

// The display context is asked only when videos are available; otherwise the driver is "unknown"
// whatever the context is.
const char* StageObject::videoDriver(bool available) const {
    if (!available) return "unknown";
    return services()->DisplayContextHardware() ? "hardware" : "software";
}

void StageObject::dispatchVideoAvailability(bool available) {
    static const char* const kReasons[] = {"noError", "wModeIncompatible", "userDisabled", "oldDriver"};
    const int32_t reason = videoUnavailableReason(available);
    const char* driver = videoDriver(available);
    LogPrintf(kLogExtVideo, "StageVideo: Dispatching Stage Video Availablility, status: %savailable, driver: %s\n",
              available ? "" : "un", driver);
    // The range test keeps the index inside the four names, and a code outside them is reported as
    // plain "unavailable". For example, one plane on a hardware context sends "available",
    // "noError", "hardware".
    DispatchStageVideoAvailabilityEvent(available ? "available" : "unavailable",
                                        reason >= 0 && reason < 4 ? kReasons[reason] : "unavailable", driver);
}

// ---- natives

void StageObject::set_frameRate(MethodEnv* env, StageObject*, double rate) {
    Top(env)->requireStageOwner();
    // What is no positive rate (NaN too) runs at a hundredth of a frame a second.
    if (!(rate > 0))
        rate = 0.01;
    else if (rate >= 1000)
        rate = 1000;
    PlayerAvmCore* core = Core(env);
    // The limited rate goes to the machine and the root movie first, so both already hold it when
    // the player is told of the change.
    core->setFrameRate(rate);
    if (ScriptPlayer* root = core->rootMovie()) {
        root->frameRate = rate;
        // Milliseconds for each frame: a rate of 25 gives 40. The limits above keep the rate
        // between 0.01 and 1000, so the interval lies between 100000 and 1 and the division never
        // meets zero.
        root->frameInterval = 1000.0 / rate;
    }
    if (CorePlayer* player = core->streamPlayer()) player->FrameRateChanged(rate);
}

String* StageObject::get_align(MethodEnv* env, StageObject*) {
    Top(env)->requireStageOwner();
    const uint32_t bits = Core(env)->stageAlign();
    // Room for all four letters and the closing zero.
    char letters[5];
    int n = 0;
    // The letters come out in the fixed order T, B, L, R, whatever order a script once wrote them
    // in. No bits set gives an empty string.
    if (bits & kStageAlignTop) letters[n++] = 'T';
    if (bits & kStageAlignBottom) letters[n++] = 'B';
    if (bits & kStageAlignLeft) letters[n++] = 'L';
    if (bits & kStageAlignRight) letters[n++] = 'R';
    letters[n] = 0;
    return env->core()->newStringUTF8(letters);
}

void StageObject::set_align(MethodEnv* env, StageObject*, String* value) {
    Top(env)->requireStageOwner();
    Top(env)->checkNull(value, "align");
    uint32_t bits = 0;
    // Bits are joined with OR, so the order of letters and repeated letters make no difference. An
    // empty string leaves zero and clears the alignment.
    for (int32_t i = 0; i < value->length(); ++i) bits |= avm1::StageAlignLetterBit(value->charAt(i));
    Core(env)->setStageAlign(bits);
}

bool StageObject::get_showDefaultContextMenu(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    return self->showDefaultContextMenu;
}

void StageObject::set_showDefaultContextMenu(MethodEnv* env, StageObject* self, bool value) {
    Top(env)->requireStageOwner();
    // An unchanged value stops here, so the host receives the command only when the setting really
    // flips.
    if (value == self->showDefaultContextMenu) return;
    self->showDefaultContextMenu = value;
    if (DisplayNodeHost* host = Core(env)->nodeHost()) host->FSCommand("FSCommand:showmenu", value ? "true" : "false");
}

String* StageObject::get_colorCorrection(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    CorePlayer* player = Core(env)->streamPlayer();
    // The player's setting wins, since it covers all its stages; the stage's own field answers
    // only when there is no player.
    const int32_t code = player ? player->GetColorCorrection() : self->colorCorrection;
    return Top(env)->enumToString(kColorCorrections, "colorCorrection", code);
}

void StageObject::set_colorCorrection(MethodEnv* env, StageObject* self, String* value) {
    Top(env)->requireStageOwner();
    // A null or unknown name throws in the check, before the field or the player is touched.
    self->colorCorrection = Top(env)->checkEnumArgument(kColorCorrections, "colorCorrection", value);
    // The player applies it to what every stage of it shows.
    if (CorePlayer* player = Core(env)->streamPlayer()) player->SetColorCorrection(self->colorCorrection);
}

String* StageObject::get_colorCorrectionSupport(MethodEnv* env, StageObject* self) {
    CorePlayer* player = Core(env)->streamPlayer();
    // With a player, only its answer 2 counts as support; without one the window decides.
    const bool supported =
        player ? player->GetColorCorrectionSupport() == 2 : self->services()->ColorManagementSupported();
    // Support is tested first, so a player whose correction is on by default still reads
    // "unsupported" where it cannot work. Without a player the best answer is "defaultOff".
    const char* support = !supported                                  ? "unsupported"
                          : player && player->colorCorrectionDefaultOn ? "defaultOn"
                                                                        : "defaultOff";
    return env->core()->internConstantStringLatin1(support);
}

// Answers true only when a creator and a caller are both known, differ, and the caller is refused
// access. An object without a creation context, or a movie without a security context, counts as
// reachable.
bool StageObject::creatorInaccessible(MethodEnv* env, const DisplayObjectObject* object) {
    const PlayerCodeContext* made = object ? object->creationContext() : nullptr;
    if (!made) return false;
    // The root movie's code has a context without a movie of its own.
    const ScriptPlayer* movie = made->movie() ? made->movie() : Core(env)->rootMovie();
    const SecurityContext* creator = movie ? movie->securityContext.get() : nullptr;
    if (!creator) return false;
    SecurityContext* caller = Top(env)->currentSecurityContext();
    return caller && caller != creator && !caller->CanAccess(creator, false);
}

bool StageObject::isFocusInaccessible(MethodEnv* env, StageObject*) {
    DisplayNodeHost* host = Core(env)->nodeHost();
    // No host or no focused object passes null on, which gives false.
    return creatorInaccessible(env, host ? host->FocusObject() : nullptr);
}

String* StageObject::get_quality(MethodEnv* env, StageObject*) {
    Top(env)->requireStageOwner();
    CorePlayer* player = Core(env)->streamPlayer();
    // Without a player the quality reads "HIGH"; a player that gives no name makes the result
    // null.
    const char* name = player ? player->GetQualityName() : "HIGH";
    return name ? env->core()->internConstantStringLatin1(name) : nullptr;
}

void StageObject::set_quality(MethodEnv* env, StageObject*, String* value) {
    Top(env)->requireStageOwner();
    Top(env)->checkNull(value, "quality");
    // Null is refused even when there is no player, but any other value then has no effect.
    if (CorePlayer* player = Core(env)->streamPlayer()) {
        StringUTF8Buffer name(value);
        player->SetQualityByName(name.c_str());
    }
}

String* StageObject::get_displayState(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    return self->delegate()->GetDisplayState(env);
}

void StageObject::set_displayState(MethodEnv* env, StageObject* self, String* value) {
    // The check goes through the caller's toplevel, as do the errors the delegate throws for this
    // setter.
    CallerTop(env)->requireStageOwner();
    self->delegate()->SetDisplayState(env, self, value);
}

ScriptObject* StageObject::get_fullScreenSourceRect(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    return self->delegate()->GetFullScreenSourceRect(env, self);
}

void StageObject::set_fullScreenSourceRect(MethodEnv* env, StageObject* self, ScriptObject* rect) {
    Top(env)->requireStageOwner();
    // A null rectangle is valid here: the delegate clears the stored edges, which means the whole
    // stage.
    self->delegate()->SetFullScreenSourceRect(env, self, rect);
}

uint32_t StageObject::get_fullScreenWidth(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    // The delegate gives 0 for a side that is not positive, so the cast cannot turn a negative
    // number into a huge one. A screen 1920 wide at a content scale of 1.5 reads 1280.
    return uint32_t(self->delegate()->GetFullScreenWidth(env));
}

uint32_t StageObject::get_fullScreenHeight(MethodEnv* env, StageObject* self) {
    Top(env)->requireStageOwner();
    return uint32_t(self->delegate()->GetFullScreenHeight(env));
}

Atom StageObject::get_stageVideos(MethodEnv* env, StageObject* self) {
    // The owner check is the first step of the delegate's method, in the worker's variant too. The
    // list is never null, so it can be turned into an atom directly.
    return self->delegate()->GetStageVideos(env, self)->toAtom();
}

Atom StageObject::get_stage3Ds(MethodEnv* env, StageObject* self) {
    return self->delegate()->GetStage3Ds(env, self)->toAtom();
}

uint32_t StageObject::get_color(MethodEnv* env, StageObject*) {
    const DisplayNodeHost* host = Core(env)->nodeHost();
    // Opaque white when there is no host.
    return host ? uint32_t(host->StageBackgroundColor()) : 0xFFFFFFFFu;
}

void StageObject::set_color(MethodEnv* env, StageObject*, uint32_t color) {
    Top(env)->requireStageOwner();
    // The top byte is forced to FF, so the background is opaque whatever the script passes:
    // 0x00336699 is stored as 0xFF336699.
    if (DisplayNodeHost* host = Core(env)->nodeHost()) host->SetStageBackgroundColor(color | 0xFF000000u);
}

bool StageObject::get_wmodeGPU(MethodEnv*, StageObject* self) { return self->delegate()->GetWmodeGPU(); }

ScriptObject* StageObject::get_softKeyboardRect(MethodEnv* env, StageObject* self) {
    // Made on first use and the same object from then on: no keyboard of this player covers
    // the stage.
    if (!self->m_softKeyboardRect) GC::writeBarrierRC(&self->m_softKeyboardRect, NewRectangle(env, 0, 0, 0, 0));
    return self->m_softKeyboardRect;
}

bool StageObject::get_allowsFullScreen(MethodEnv* env, StageObject* self) {
    return self->delegate()->GetAllowsFullScreen(env);
}

bool StageObject::get_allowsFullScreenInteractive(MethodEnv* env, StageObject* self) {
    // The one full-screen mode keeps the keyboard the movie's.
    const PlatformGlobals* g = StageGlobals(Core(env));
    // This setting switches off the interactive mode alone. When it is not set, the answer is the
    // same as for allowsFullScreen.
    if (g && g->fullScreenInteractiveDisable) return false;
    return self->delegate()->GetAllowsFullScreen(env);
}

double StageObject::get_contentsScaleFactor(MethodEnv* env, StageObject*) {
    const DisplayNodeHost* host = Core(env)->nodeHost();
    return host ? double(host->ContentScaleFactor()) : 1.0;
}

double StageObject::get_browserZoomFactor(MethodEnv*, StageObject*) {
    // A standalone window is never zoomed by a page.
    return 1.0;
}

namespace {

// The display context's description as an interned string; null when it could not be asked.
String* StageContextDescription(AvmCore* core, const StageServices* s) {
    std::string text;
    // Null means failure only; a description that was read but is empty still gives a string,
    // which the caller accepts.
    if (!s->DisplayContextDescription(&text)) return nullptr;
    return core->internStringUTF8(text.data(), int32_t(text.size()));
}

}  // namespace

String* StageObject::get_displayContextInfo(MethodEnv* env, StageObject* self) {
    StageServices* s = self->services();
    // The order matters: where the information is not allowed the script gets null and no error,
    // even if there is no display context. Only after that do a missing context and a failed read
    // each throw their own error.
    if (!s->DisplayContextInfoAllowed()) return nullptr;
    if (!s->HasDisplayContext())
        CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotSufficientlyLoaded);
    String* result = StageContextDescription(env->core(), s);
    if (!result) CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kOperationFailed);
    return result;
}

void StageObject::notImplemented(MethodEnv* env, StageObject*) {
    CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, PlayerErrorId::kStageNotImplemented);
}

}  // namespace kestrel_api
