// What the display objects of scripts ask of the display list that shows them: nodes for the
// objects that script made, and the moves of nodes that follow the scripts' child lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrel/avm1/FileReferenceLink.h"
#include "kestrel/avm1/XMLSocketLink.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/PlayerPrintJob.h"
#include "kestrel/avm1/natives/PrintJobNatives.h"
#include "kestrel/api/PlatformMenuItem.h"
#include "kestrel/platform/host/GameInputSource.h"

class SObject;
class ScriptPlayer;
class URLStreamHost;
class IntervalMgr;
struct ScriptPointer;
class CapabilityValues;
class SecurityContext;
class CSoundMixer;
class SoundPlayerLink;
class PlayerTelemetry;
struct PlaceInfo;
class SharedObjectHome;
namespace corvex {
class Telemetry;
}

namespace kestrel_api {

class DisplayObjectObject;
class ImeWindow;
class StageServices;

class DisplayNodeHost {
public:
    virtual ~DisplayNodeHost() = default;
    // A new node without a parent for `object`; null when the list takes no more nodes.
    virtual SObject* CreateNode(DisplayObjectObject* object) = 0;
    // A container that script makes, as its constructor starts: when its class is linked to a
    // library sprite, its node shows that sprite, with the sprite's timeline and the objects of
    // its first frame made and constructed. Nothing for any other.
    virtual void ShowLinkedSymbol(DisplayObjectObject* /*object*/) {}
    // `child` goes under `parent` right after `after` (first when null), leaving its old parent.
    virtual void LinkNode(SObject* child, SObject* parent, SObject* after) = 0;
    // `child` leaves its parent; its node stays, without a parent, while its object lives.
    virtual void UnlinkNode(SObject* child) = 0;
    // A loaded movie's root node leaves its parent; the movie keeps the node. False when it
    // had no parent.
    virtual bool RemoveMovieNode(SObject* node) = 0;
    // After a jump made outside a frame script: the frame scripts of the frames now shown
    // run at once (nothing while frame scripts run or timeline objects are made already).
    virtual void RunFrameScriptsNow() = 0;
    // The character placed under `parent` as `info` says, its script object made and
    // constructed, and its node taken out again: script owns it from then on. Null when
    // nothing could be placed; an error of the constructor is reported as uncaught.
    virtual DisplayObjectObject* MakeDetachedTimelineObject(SObject* parent, const PlaceInfo& info) = 0;
    // A timeline object whose class refuses its node: the object leaves its parent's children
    // and lets go of the node, which stays where the timeline placed it, without an object.
    virtual void UnbindTimelineObject(DisplayObjectObject* /*object*/) {}
    // ---- movies that script loaders load
    // Runs f with the list's collector entered (for calls that come from the player's
    // network queue).
    virtual void Enter(const std::function<void()>& f) = 0;
    // Where script loaders start their URL streams; null when the player fetches nothing.
    virtual URLStreamHost* StreamHost() const = 0;
    // A script socket's connection to host:port for the movie of context `requester`, its
    // events going to `listener`; null when none was started, with `*refused` set when the
    // movie may not reach the port.
    virtual std::unique_ptr<avm1::XMLSocketChannel> ConnectSocket(const SecurityContext* /*requester*/,
                                                                  const std::string& /*host*/, int32_t /*port*/,
                                                                  std::shared_ptr<avm1::XMLSocketListener> /*listener*/,
                                                                  bool* refused) {
        *refused = false;
        return nullptr;
    }
    // The same over TLS, for a script's SecureSocket.
    virtual std::unique_ptr<avm1::XMLSocketChannel> ConnectSecureSocket(
        const SecurityContext* /*requester*/, const std::string& /*host*/, int32_t /*port*/,
        const avm1::ChainCertificates& /*chain*/, std::shared_ptr<avm1::XMLSocketListener> /*listener*/,
        bool* refused) {
        *refused = false;
        return nullptr;
    }
    // A file chooser for a script's FileReference, or its upload or download for the movie
    // `requester`; null when none can be shown or started.
    virtual std::unique_ptr<avm1::FileChooserJob> ChooseFiles(const avm1::FileChooserRequest& /*request*/) {
        return nullptr;
    }
    virtual std::unique_ptr<avm1::FileTransferJob> UploadFile(ScriptPlayer* /*requester*/,
                                                              const avm1::FileUploadRequest& /*request*/) {
        return nullptr;
    }
    virtual std::unique_ptr<avm1::FileTransferJob> DownloadFile(ScriptPlayer* /*requester*/,
                                                                const avm1::FileDownloadRequest& /*request*/) {
        return nullptr;
    }
    // Runs `pump` after every frame until it answers false.
    virtual void AddFramePump(std::function<bool()> pump) { (void)pump; }
    // The player's sound mixer and the player's side of it; null when nothing plays sound.
    virtual CSoundMixer* ScriptSoundMixer() { return nullptr; }
    virtual SoundPlayerLink* ScriptSoundPlayer() { return nullptr; }
    // The telemetry session the player's broadcasts and queued script work report their spans
    // to; null without one.
    virtual corvex::Telemetry* TelemetrySession() { return nullptr; }
    // The player's side of that session (its capture categories); null without one.
    virtual PlayerTelemetry* TelemetryOwner() { return nullptr; }
    // The player's script timers; null when the player runs none.
    virtual IntervalMgr* Intervals() const { return nullptr; }
    // The pointer as scripts set it; null when the player shows no pointer.
    virtual ScriptPointer* Pointer() { return nullptr; }
    // Mouse.show and Mouse.hide; answers whether the pointer was visible before.
    virtual bool ShowMouse(bool /*show*/) { return true; }
    // The capability values scripts read; null when the player reports none.
    virtual const CapabilityValues* Capabilities() const { return nullptr; }
    // Whether a lock key (20 caps lock, 144 num lock) is on.
    virtual bool IsKeyToggled(int32_t /*keyCode*/) const { return false; }
    // The keyboards the machine has: kAlphanumericKeyboard, kKeypad, both or none.
    static constexpr uint8_t kAlphanumericKeyboard = 1;
    static constexpr uint8_t kKeypad = 2;
    virtual uint8_t KeyboardTypes() const { return kAlphanumericKeyboard; }
    // The touch screen the machine has: kFingerTouchscreen, kStylusTouchscreen, or anything
    // else for none.
    static constexpr uint8_t kFingerTouchscreen = 1;
    static constexpr uint8_t kStylusTouchscreen = 2;
    virtual uint8_t TouchscreenType() const { return 0; }
    // Whether the machine offers a keyboard on its screen.
    virtual bool HasVirtualKeyboard() const { return false; }
    // Whether a key of the script key code (16 shift, ...) is held now.
    virtual bool IsKeyDown(int32_t /*keyCode*/) const { return false; }
    // A movie's command to the player ("FSCommand:quit" and the like); dropped without a player.
    virtual void FSCommand(const std::string& /*url*/, const std::string& /*argument*/) {}
    // The window outlines what each repaint covers, in the opaque colour given, or stops.
    virtual void ShowRedrawRegions(bool /*show*/, uint32_t /*colour*/) {}
    // The print dialog a script's PrintJob starts with: fills the settings and answers whether
    // the user accepted. None: no job starts.
    virtual bool RunPrintDialog(avm1::PrintSettings* /*settings*/) { return false; }
    // The player's print job, shared with its ActionScript 1 and 2 where the player gives both
    // the same one.
    std::shared_ptr<avm1::PlayerPrintJob> printJob = std::make_shared<avm1::PlayerPrintJob>();
    // Makes the platform's item for a script's menu item (a separator when asked); unset, the
    // items keep their own state.
    std::function<std::shared_ptr<PlatformMenuItem>(bool separator)> menuItems;
    std::shared_ptr<PlatformMenuItem> CreateMenuItem(bool separator)
    {
        std::shared_ptr<PlatformMenuItem> made = menuItems ? menuItems(separator) : nullptr;
        return made ? made : MakeDetachedMenuItem();
    }
    // The player's shared objects, shared with its ActionScript 1 and 2 where the player gives
    // both the same home; null: the machine keeps its own.
    std::shared_ptr<SharedObjectHome> sharedObjects;
    // The game controllers' source, opened once per machine on its first use of GameInput;
    // null: the machine has none.
    virtual std::unique_ptr<GameInputSource> OpenGameInput() { return OpenSdlGameInput(); }
    // The cameras and microphones the movie's scripts reach, shared with its ActionScript 1
    // and 2 (the cameras through the player's manager); null: none exists.
    virtual std::shared_ptr<CameraInstanceManager> CameraManager() { return nullptr; }
    // The player's microphone instances, shared with its ActionScript 1 and 2; null: the player
    // has no microphones.
    virtual std::shared_ptr<MicrophoneInstanceManager> MicrophoneInstances() { return nullptr; }
    // The stage's focus-highlight setting: whether objects that leave it to the movie show
    // the highlight when they take the focus by keys.
    virtual bool FocusRectDefault() const { return true; }
    // The script object of what holds the keyboard focus (null for none or one without a
    // script object), and a script's move of the focus to an object (null: to nothing). An
    // object that is not shown takes no focus.
    virtual DisplayObjectObject* FocusObject() const { return nullptr; }
    // The input method of the window that shows the movie; null: none.
    virtual ImeWindow* InputMethod() const { return nullptr; }
    virtual void SetFocusObject(DisplayObjectObject* /*object*/) {}
    virtual void SetFocusRectDefault(bool /*on*/) {}
    // A new movie whose root clip will go under `parent`, played with the list's timelines;
    // the list owns it until DestroyLoadedMovie.
    virtual ScriptPlayer* CreateLoadedMovie(SObject* parent, const std::string& url) = 0;
    // The content object of a loaded movie that has placed its root: the root's object (the
    // movie's linked class, MovieClip or AVM1Movie), or for a rewritten image the object of its
    // bitmap, whose node moves under `loader`'s. It becomes `loader`'s only child, and it and
    // the objects below it are constructed. Null when the movie shows nothing.
    virtual DisplayObjectObject* AdoptLoadedContent(ScriptPlayer* movie, DisplayObjectObject* loader) = 0;
    // The movie goes with its nodes; their objects let go of them first.
    virtual void DestroyLoadedMovie(ScriptPlayer* movie) = 0;
    // The script object of a node, null for none.
    virtual DisplayObjectObject* ObjectOfNode(SObject* node) const = 0;
    // The pointer drags `sprite` (InputDispatch::StartDrag), or nothing; a touch does
    // (TouchDispatch::StartDrag); the object `sprite` was last dragged over.
    virtual void StartDrag(DisplayObjectObject* /*sprite*/, bool /*lockCenter*/, const double* /*bounds*/) {}
    virtual void StopDrag() {}
    virtual void StartTouchDrag(int32_t /*touchId*/, DisplayObjectObject* /*sprite*/, bool /*lockCenter*/,
                                const double* /*bounds*/) {}
    virtual void StopTouchDrag(int32_t /*touchId*/) {}
    virtual DisplayObjectObject* DropTarget(const DisplayObjectObject* /*sprite*/) const { return nullptr; }
    // Objects for the children of `sprite`'s node that have none yet, made and named as the
    // timeline's would be; children that have one keep it.
    virtual void ConstructTimelineChildren(DisplayObjectObject* /*sprite*/) {}
    // The next value of the player's instance counter, which numbers the automatic names
    // ("instance1" first) of placed and script-made objects alike.
    virtual int32_t NextInstanceNumber() = 0;
    // ---- the stage
    // What the window that shows the stage can do; null: no window shows it.
    virtual StageServices* Services() const { return nullptr; }
    // The stage's colour as 0xAARRGGBB (-1 for none yet); a new one repaints the whole stage.
    virtual int32_t StageBackgroundColor() const { return -1; }
    virtual void SetStageBackgroundColor(uint32_t argb) { (void)argb; }
    // Stage pixels are shown this many view pixels wide when the stage is not scaled.
    virtual float ContentScaleFactor() const { return 1.0f; }
};

} // namespace kestrel_api
