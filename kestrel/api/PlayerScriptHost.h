// The display list of a movie whose ActionScript 3 runs: the timelines' script blocks,
// class links and frames go to the player's virtual machine. The machine is made when the
// first script block arrives; the main timeline's document class is constructed once the
// first frame's scripts have run, and a timeline's frame script runs when it enters the frame.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/avm1/natives/ContextMenuNatives.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/FieldInlineObjects.h"

namespace corvex {
class EnterFrame;
class GC;
class GCEnterScope;
class GCWeakReference;
class Isolate;
class MethodJit;
}

namespace kestrel_api {
class DisplayObjectObject;
class ImeClientBridge;
class ImeWindow;
class InputDispatch;
class TouchDispatch;
struct TouchInput;
struct GestureInput;
struct KeyInput;
struct PointerInput;
}

class PlayerScriptHost : public DisplayList, public kestrel_api::DisplayNodeHost, private ScriptInlineImages {
public:
    // The machine's objects live on gc, which must outlive the host. The list paints with
    // `raster`'s workers (null: on the calling thread only).
    PlayerScriptHost(corvex::GC* gc, PlayerAvmCore::TraceOutput traceOutput, RasterGlobals* raster = nullptr);
    ~PlayerScriptHost() override;

    // Null until the first script block.
    PlayerAvmCore* core() const { return core_.get(); }
    // Script's nodes of the movie go with their objects first.
    void MovieDictionaryGoing(ScriptPlayer* movie) override
    {
        ReleaseNodesOfMovie(movie);
        DisplayList::MovieDictionaryGoing(movie);
    }
    // What the ActionScript 3 admission rule asks of a movie the machine knows.
    bool HasScriptDomain(ScriptPlayer* movie) override;
    bool HasLoaderInfo(ScriptPlayer* movie) override;
    // The importer's loader hears of the refusal as a security error; nothing without a loader.
    void ImportAcrossLanguagesRefused(ScriptPlayer* importer, ScriptPlayer* exporter) override;
    // The older machine's, then this machine's.
    std::array<LocalConnectionManager*, 2> FirstLocalConnectionManagers() override;
    // The older machine's connections as the display list serves them, the newer one's here:
    // a call that arrives runs as the player's other calls into script do.
    void ServiceLocalConnections(size_t machine) override;
    void ServiceSharedObjects() override;
    // The machine's script time limit holds while the player shows modal interface.
    void PauseScriptTimer() override
    {
        if (core_)
            core_->pauseScriptTimer();
    }
    void ResumeScriptTimer() override
    {
        if (core_)
            core_->resumeScriptTimer();
    }
    bool HandlingUncaughtError() const override { return core_ && core_->handlingUncaughtError(); }
    void SetMovieUrl(std::string url) { url_ = std::move(url); }
    // Where the machine's local connections meet other players' (the platform's segments when
    // empty); handed to the machine when it is made.
    std::function<std::unique_ptr<LocalConnectionMemory>(bool perUser)> localConnectionMemory;
    // Handed to the machine when it is made (and at once to one made already).
    void SetErrorReport(PlayerAvmCore::ErrorReport report)
    {
        errorReport_ = std::move(report);
        if (core_)
            core_->setErrorReport(errorReport_);
    }
    // This host plays the movie of a worker (before its first script block); without one it
    // plays the player's main movie, and its machine is the primordial worker.
    void SetWorkerIsolate(corvex::Isolate* isolate) { workerIsolate_ = isolate; }
    bool IsSecondaryPlayer() const override { return workerIsolate_ != nullptr; }
    // A worker's host is its worker's player: beside the nesting limit it guards the worker's
    // thread's stack, and a seek that finds it short halts the movie and ends the worker.
    int CheckStack() override;
    // A worker's player halted by its movie's data stops the script its worker runs, as the
    // script time limit would; the main movie's host halts without that.
    void Halt() override;
    void SetHalted(bool h) override;

    void InAbcDecodeFrame(ScriptPlayer* movie, const std::function<void()>& decode) override;
    void InPseudoFrame(const char* name, const std::function<void()>& work) override;
    void TakePendingSample() override;
    void InCallStackGuard(const std::function<void()>& work) override;
    void DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) override;
    bool BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character) override;
    CharacterDef* FindCharacterForClass(ScriptPlayer* movie, const char* className) override;
    CharacterDef* FindRegisteredFont(ScriptPlayer* movie, const std::string& key, bool compact) override;
    void RunReadyScripts(ScriptPlayer* movie) override;
    void SetScriptLimits(int32_t recursion, int32_t timeoutMs) override;
    // The workers of the player's machine (or, in a worker, of the group it belongs to) stop.
    void StopForMemoryAbort() override;
    corvex::GC* Collector() override { return gc_; }
    // The developer settings of script execution, before the first script block: as3jit 2
    // compiles every method, 0 interprets every method, anything else runs the default
    // policy (compiled on first call, loops moved into compiled code where allowed);
    // as3osr 0 turns moving loops off, a positive value is the loop threshold, a negative
    // one keeps the default. Without a call the default policy runs.
    void SetScriptExecution(int32_t as3jit, int32_t as3osr);
    // The process settings that apply to a new machine: jitter, cache sizes and, unless
    // SetScriptExecution chose otherwise, how scripts run.
    void ApplyProcessSettings();
    // The user's setting for workers (on unless turned off); applies at once to a machine
    // made already.
    void SetWorkersEnabled(bool enabled)
    {
        workersDisabled_ = !enabled;
        if (core_)
            core_->workersDisabled = workersDisabled_;
    }
    // What the window's touch device offers (PlayerAvmCore::touchCapabilities); applies at
    // once to a machine made already.
    void SetTouchCapabilities(uint8_t capabilities)
    {
        touchCapabilities_ = capabilities;
        if (core_)
            core_->touchCapabilities = capabilities;
    }
    // The Multitouch input mode (PlayerAvmCore::inputMode) the machines made from now on start
    // with; in effect while the touch device offers it.
    void SetInitialInputMode(uint8_t mode) { initialInputMode_ = mode; }
    uint8_t InitialInputMode() const { return initialInputMode_; }
    // The method compiler the machine runs with (null when every method is interpreted).
    const corvex::MethodJit* Compiler() const { return jit_.get(); }
    // Script objects of removed nodes let go of them before the nodes go.
    void RemoveChildAtDepth(SObject* parent, int32_t depth) override;
    void EndRewind(SObject* parent) override;
    // What the timeline moves, its objects' scripts read moved.
    SObject* MoveObject(SObject* parent, const PlaceInfo& info) override;

    // Around one advance of the display list: FrameAdvanced, once the timelines entered
    // their new frames, broadcasts "enterFrame"; AfterFrame broadcasts "frameConstructed",
    // runs the frame scripts of the frames entered, then broadcasts "exitFrame". AfterFrame
    // also follows the movie's first frame: the document object is made then.
    // ServiceSharedObjects follows the frames.
    void FrameAdvanced();
    void AfterFrame();
    // Events that other workers sent this movie's objects of workers and channels (also
    // dispatched by FrameAdvanced).
    void DeliverWorkerNotices();
    // The window that shows the movie gained (true) or lost the focus.
    void Activate(bool active);
    // The view that shows the stage is now width by height pixels: a stage that does not
    // scale takes that size and hears "resize" when it changed; a scaled one keeps the movie's.
    void ViewResized(int32_t width, int32_t height);
    // The window entered (true) or left full screen: "fullScreen" for the stage.
    // `interactive`: the stage took the keyboard with full screen.
    void FullScreenChanged(bool fullScreen, bool interactive = false);
    // The user let the movie have the keyboard in full screen.
    void FullScreenInteractiveAccepted();
    // The player throttled ("throttle"), paused ("pause") or resumed its frames ("resume").
    void Throttle(const char* state, double targetFrameRate);
    // The sound output's device changed ("userSelection" or "deviceChange"): the scripts'
    // AudioDeviceManager hears "audioOutputChange".
    void AudioOutputChanged(const char* reason);
    // The frame rate of the movie whose script blocks this machine ran first (0 before).
    double RootFrameRate() const;
    // Input from the window or an input script, as script events on the objects under the
    // pointer or at the stage's focus (nothing before the document object exists). True when
    // a listener asked for the stage to be drawn at once (updateAfterEvent).
    bool DeliverPointer(const kestrel_api::PointerInput& input);
    bool DeliverKey(const kestrel_api::KeyInput& input);
    // Touches reach the scripts while the movie's input mode is "touchPoint", gestures while it
    // is "gesture"; false (nothing done) otherwise, and as DeliverPointer when they are told.
    bool DeliverTouch(const kestrel_api::TouchInput& input);
    bool DeliverGesture(const kestrel_api::GestureInput& input);
    // Whether a touch's primary contact also acts as the mouse (Multitouch.mapTouchToMouse).
    bool TouchActsAsMouse() const;
    // The user's edits of a field that has a script object: "textInput" before text goes in
    // (false when a listener cancelled it) and "change" after.
    // The context menu a right click where the pointer last was brings up (scripted false when
    // no object there or above it gives one), and the choice of its custom item `index`. From
    // the keyboard the menu is the focused object's, or none when nothing has the focus.
    avm1::ContextMenuModel PrepareContextMenu(bool fromKeyboard = false);
    // A right click where the pointer last was is the movie's own (it listens for it): no menu.
    bool TakesRightClick();
    // False when the menu has no such item, or it is disabled.
    bool ChooseContextMenuItem(size_t index);
    // The last prepared menu's clipboard command (0 cut to 4 select all) to the object it was
    // brought up over, and its link's Open.
    bool ChooseContextMenuClipboardCommand(int32_t command);
    bool OpenContextMenuLink();
    bool HasTextFieldObject(SObject* node);
    bool TextInput(SObject* node, const std::u16string& text);
    // The rich-text clipboard calls of a script text field (useRichTextClipboard).
    std::optional<std::string> CopyRichText(SObject* node);
    bool PasteRichText(SObject* node, const std::string& richText);
    // Text typed while the keys are with a script object that is no text field: its
    // "textInput". False when no such object holds them.
    bool TypedIntoFocus(const std::u16string& text);
    // An edit command ("cut", "copy", "paste", "clear", "selectAll") while such an object holds
    // the keys: the event, bubbling and cancelable, at it. -1 when no such object holds them,
    // 1 when a listener prevented it, else 0.
    int EditCommandToFocus(const char* type);
    void TextChanged(SObject* node);
    // The user scrolled a field: its script object hears "scroll" when its scroll moved.
    void TextScrolled(SObject* node);
    // A clicked link of a field: true when it was an "event:" link of a field with a script
    // object, which heard it as "link" (nothing is to be followed then).
    bool TextLink(SObject* node, const std::string& url);
    // The window's input method while no text field has the focus: `request` runs as one script
    // call with the bridge to the client of the composition and the movie's focused interactive
    // object. False, and nothing run, without such an object.
    bool ImeRequest(const std::function<void(kestrel_api::ImeClientBridge&, kestrel_api::DisplayObjectObject*)>& request);
    // Told whenever the keyboard focus moved to another object (or away).
    std::function<void()> focusMoved;
    // The window's input method (none without a window); set by whoever shows the movie.
    kestrel_api::ImeWindow* inputMethod = nullptr;
    kestrel_api::ImeWindow* InputMethod() const override { return inputMethod; }
    // The object of the main timeline (null before its class was constructed).
    kestrel_api::DisplayObjectObject* RootClip() const;
    // The script object of a display-list node (null for none yet).
    kestrel_api::DisplayObjectObject* ObjectOf(SObject* node) const;
    // The names of the node's script object.
    RegionNames RegionNamesOf(const SObject* node) const override;

    // The nodes of the scripts' objects. Script owns a node it made or moved: the timeline's
    // bookkeeping leaves it alone, and it is destroyed once its object is collected.
    SObject* CreateNode(kestrel_api::DisplayObjectObject* object) override;
    void ShowLinkedSymbol(kestrel_api::DisplayObjectObject* object) override;
    void LinkNode(SObject* child, SObject* parent, SObject* after) override;
    void UnlinkNode(SObject* child) override;
    bool RemoveMovieNode(SObject* node) override;
    void RunFrameScriptsNow() override;
    kestrel_api::DisplayObjectObject* MakeDetachedTimelineObject(SObject* parent, const PlaceInfo& info) override;
    void UnbindTimelineObject(kestrel_api::DisplayObjectObject* object) override;
    void Enter(const std::function<void()>& f) override;
    URLStreamHost* StreamHost() const override { return streamHost_; }
    // The player whose streams script loaders use (null: none).
    void SetStreamHost(URLStreamHost* host) { streamHost_ = host; }
    // The player's telemetry: the movies report to its session, the root movie's telemetry tag
    // reaches it, and the machine gets a sampler when it asks for one.
    void AttachTelemetry(PlayerTelemetry* telemetry) override;
    corvex::Telemetry* TelemetrySession() override;
    PlayerTelemetry* TelemetryOwner() override { return telemetry_; }
    void StartDetailedMetrics(const uint8_t* digest) override;
    std::unique_ptr<avm1::XMLSocketChannel> ConnectSocket(const SecurityContext* requester, const std::string& host,
                                                          int32_t port, std::shared_ptr<avm1::XMLSocketListener> listener,
                                                          bool* refused) override
    {
        *refused = false;
        return connectSocket ? connectSocket(requester, host, port, std::move(listener), refused) : nullptr;
    }
    // Where script sockets connect (the platform's sockets); without it nothing connects.
    std::function<std::unique_ptr<avm1::XMLSocketChannel>(const SecurityContext* requester, const std::string& host,
                                                          int32_t port, std::shared_ptr<avm1::XMLSocketListener> listener,
                                                          bool* refused)>
        connectSocket;
    std::unique_ptr<avm1::XMLSocketChannel> ConnectSecureSocket(const SecurityContext* requester,
                                                                const std::string& host, int32_t port,
                                                                const avm1::ChainCertificates& chain,
                                                                std::shared_ptr<avm1::XMLSocketListener> listener,
                                                                bool* refused) override
    {
        *refused = false;
        return connectSecureSocket ? connectSecureSocket(requester, host, port, chain, std::move(listener), refused)
                                   : nullptr;
    }
    // Where script secure sockets connect.
    std::function<std::unique_ptr<avm1::XMLSocketChannel>(
        const SecurityContext* requester, const std::string& host, int32_t port, const avm1::ChainCertificates& chain,
        std::shared_ptr<avm1::XMLSocketListener> listener, bool* refused)>
        connectSecureSocket;
    std::unique_ptr<avm1::FileChooserJob> ChooseFiles(const avm1::FileChooserRequest& request) override {
        return chooseFiles ? chooseFiles(request) : nullptr;
    }
    std::unique_ptr<avm1::FileTransferJob> UploadFile(ScriptPlayer* requester,
                                                      const avm1::FileUploadRequest& request) override {
        return uploadFile ? uploadFile(requester, request) : nullptr;
    }
    std::unique_ptr<avm1::FileTransferJob> DownloadFile(ScriptPlayer* requester,
                                                        const avm1::FileDownloadRequest& request) override {
        return downloadFile ? downloadFile(requester, request) : nullptr;
    }
    // Where script file references go (the platform's choosers and transfers).
    std::function<std::unique_ptr<avm1::FileChooserJob>(const avm1::FileChooserRequest& request)> chooseFiles;
    std::function<std::unique_ptr<avm1::FileTransferJob>(ScriptPlayer* requester, const avm1::FileUploadRequest& request)>
        uploadFile;
    std::function<std::unique_ptr<avm1::FileTransferJob>(ScriptPlayer* requester,
                                                         const avm1::FileDownloadRequest& request)>
        downloadFile;
    void AddFramePump(std::function<bool()> pump) override { framePumps_.push_back(std::move(pump)); }
    IntervalMgr* Intervals() const override { return intervals_; }
    CSoundMixer* ScriptSoundMixer() override { return GetSoundMixer(); }
    SoundPlayerLink* ScriptSoundPlayer() override { return GetSoundPlayer(); }
    ScriptPointer* Pointer() override { return &scriptPointer; }
    bool ShowMouse(bool show) override { return DisplayList::ShowMouse(show); }
    const CapabilityValues* Capabilities() const override { return &capabilities; }
    // The player's answers, and the platform's once a player reports them.
    CapabilityValues capabilities;
    bool IsKeyToggled(int32_t keyCode) const override { return keyToggled && keyToggled(keyCode); }
    // The window's lock-key state.
    std::function<bool(int32_t keyCode)> keyToggled;
    uint8_t KeyboardTypes() const override { return keyboardTypes; }
    // The keyboards of the machine the window runs on: a desktop has its letter keys.
    uint8_t keyboardTypes = kAlphanumericKeyboard;
    // A window whose seat takes touch points is touched by fingers unless told otherwise.
    uint8_t TouchscreenType() const override
    {
        if (touchscreenType)
            return touchscreenType;
        return (touchCapabilities_ & PlayerAvmCore::kTouchPoints) ? kFingerTouchscreen : 0;
    }
    // The machine's touch screen when it is known to be another than the window's touch device
    // tells (a stylus); 0 to follow the device.
    uint8_t touchscreenType = 0;
    bool HasVirtualKeyboard() const override { return hasVirtualKeyboard; }
    // A desktop window types on the machine's keys.
    bool hasVirtualKeyboard = false;
    bool IsKeyDown(int32_t keyCode) const override { return keyDown && keyDown(keyCode); }
    // The keys the window holds down.
    std::function<bool(int32_t keyCode)> keyDown;
    bool FocusRectDefault() const override { return focusRectDefault; }
    kestrel_api::DisplayObjectObject* FocusObject() const override;
    // The object that holds the keys when it is no text field (whose keys are the field's own).
    kestrel_api::DisplayObjectObject* ScriptKeyTarget() const;
    void SetFocusObject(kestrel_api::DisplayObjectObject* object) override;
    void SetFocusRectDefault(bool on) override { focusRectDefault = on; }
    void FSCommand(const std::string& url, const std::string& argument) override
    {
        if (fsCommand) fsCommand(url, argument);
    }
    // Where the movie's commands to the player go; none: they are dropped.
    std::function<void(const std::string& url, const std::string& argument)> fsCommand;
    void ShowRedrawRegions(bool show, uint32_t colour) override
    {
        if (redrawRegions) redrawRegions(show, colour);
    }
    // The window's outline of repainted regions; none: the request is dropped.
    std::function<void(bool show, uint32_t colour)> redrawRegions;
    // Two clicks closer than this (milliseconds) make a double click: the desktop's interval,
    // which the platform sets; taken when the pointer's first event comes.
    int32_t doubleClickMs = 480;
    bool RunPrintDialog(avm1::PrintSettings* settings) override { return printDialog && printDialog(settings); }
    // The dialog scripts' print jobs start with; none: they do not start.
    avm1::PrintDialog printDialog;
    std::unique_ptr<GameInputSource> OpenGameInput() override
    {
        return openGameInput ? openGameInput() : DisplayNodeHost::OpenGameInput();
    }
    // Where the game controllers come from; none: the desktop's.
    std::function<std::unique_ptr<GameInputSource>()> openGameInput;
    // The player's camera manager when one was given, else (with cameraServices) the host's own.
    std::shared_ptr<CameraInstanceManager> CameraManager() override;
    std::shared_ptr<MicrophoneInstanceManager> MicrophoneInstances() override;
    avm1::CameraServices cameraServices;
    std::shared_ptr<CameraInstanceManager> cameraManager;
    // The player's microphones, where it shares them with its ActionScript 1 and 2; else made on
    // first use with microphoneServices (none without devices).
    std::shared_ptr<MicrophoneInstanceManager> microphones;
    MicrophoneServices microphoneServices;
    void SetIntervals(IntervalMgr* intervals);
    // The player's sandbox state, which the Security class acts on.
    void SetSecurityState(SecurityPlayerState* state)
    {
        securityState_ = state;
        if (core_)
            core_->securityState = state;
    }
    ScriptPlayer* CreateLoadedMovie(SObject* parent, const std::string& url) override;
    kestrel_api::DisplayObjectObject* AdoptLoadedContent(ScriptPlayer* movie, kestrel_api::DisplayObjectObject* loader) override;
    void DestroyLoadedMovie(ScriptPlayer* movie) override;
    kestrel_api::DisplayObjectObject* ObjectOfNode(SObject* node) const override { return ObjectOf(node); }
    void StartDrag(kestrel_api::DisplayObjectObject* sprite, bool lockCenter, const double* bounds) override;
    void StopDrag() override;
    void StartTouchDrag(int32_t touchId, kestrel_api::DisplayObjectObject* sprite, bool lockCenter,
                        const double* bounds) override;
    void StopTouchDrag(int32_t touchId) override;
    // The player's reset, for the print job and the shared objects both languages share and
    // for the pointer state of both.
    void EndPrintJobForReset() override;
    void ReleaseCapturesForReset() override;
    // The ActionScript 1 and 2 side of the same release; none: those scripts have no devices.
    std::function<void()> releaseAvm1Captures;
    void FlushSharedObjectsForReset(bool reportErrors) override;
    // The older machine's local connections, then this machine's.
    void ReleaseLocalConnectionsForReset() override;
    void ClearPointerState() override;
    kestrel_api::DisplayObjectObject* DropTarget(const kestrel_api::DisplayObjectObject* sprite) const override;
    void ConstructTimelineChildren(kestrel_api::DisplayObjectObject* sprite) override;
    int32_t NextInstanceNumber() override { return ++instanceCounter; }
    // The window's side of the stage (null: no window shows it); borrowed.
    void SetStageServices(kestrel_api::StageServices* services) { stageServices_ = services; }
    kestrel_api::StageServices* Services() const override { return stageServices_; }
    int32_t StageBackgroundColor() const override { return backgroundColor; }
    void SetStageBackgroundColor(uint32_t argb) override { SetBackgroundColor(int32_t(argb), -1); }
    float ContentScaleFactor() const override { return contentScale; }
    // The window installed a new display context: the stage's "stageVideoAvailability"
    // listeners hear of it with the next frame.
    void StageDisplayContextInstalled() { stageContextInstalled_ = true; }
    // Destroys the parentless nodes owned by script whose objects were collected.
    void ReleaseCollectedNodes();
    size_t ScriptNodeCount() const { return scriptNodes_.size() + collected_.size(); }

private:
    // The list's keyboard focus asks and tells the script objects of its nodes.
    void HookKeyFocus();
    // The images of text fields' HTML text, made by the fields' script objects.
    SObject* MakeInlineImage(SObject* field, InlineObject& o) override;
    void MoveInlineImage(SObject* content, double x, double y) override;
    void RemoveInlineImage(SObject* field, SObject* content) override;
    SObject* MaskInlineImage(SObject* field, SObject* content, int32_t width, int32_t height) override;
    void ScaleInlineImage(SObject* content, double xScale, double yScale) override;
    void InlineImageArrived(SObject* field) override;
    // The script object that holds the focus when `node` does: the stage for its own node.
    kestrel_api::DisplayObjectObject* FocusHolderOf(SObject* node) const;
    struct Roots;
    // Each call from the player enters the collector for that call alone, so the hosts of
    // several movies can be made and destroyed in any order.
    class Entry;
    bool EnsureCore();
    // A worker's player that halts stops its script and finishes its worker.
    void InterruptHaltedWorker();
    // The player's limit when the host plays for one, else the last ScriptLimits value (0:
    // the machine's default).
    uint32_t EffectiveTimeLimit() const;
    void ConstructDocument(ScriptPlayer* movie);
    void RunFrameScripts();
    // The scripts' part of the end of a frame.
    void RunFrameEnd();
    // What is under a pointer held still may have changed with the frame.
    void RecheckPointer();
    // While the player is paused nothing queued is made or run: the objects a jump placed and
    // the frame scripts wait until it resumes.
    bool QueuedWorkHeld() const;
    // "allComplete" for its listeners once the root movie has loaded whole.
    void AnnounceAllComplete();
    // The events that loads from bytes left for this frame.
    void DeliverLoaderEvents(bool completion);
    // Gives every node below the main timeline's its script object (the linked class, or
    // MovieClip for sprites and Shape for the rest) and runs the new objects' constructors
    // in tree order once all of them exist; objects whose nodes are gone let go of them.
    void SyncObjects();
    // The objects of the nodes of `live` (parents first) that have none yet, then their
    // constructors; the caller guards against re-entry.
    void MakeObjects(const std::vector<SObject*>& live);
    // The library sprite linked to the class of a script-made object (null for none): the node
    // that shows it, taken out of a placement with its own timeline.
    static CharacterDef* LinkedSprite(kestrel_api::DisplayObjectObject* object);
    // The library sprite or button linked to the class of a script-made object (null for none).
    static CharacterDef* LinkedSymbol(kestrel_api::DisplayObjectObject* object);
    SObject* PlaceSymbolNode(kestrel_api::DisplayObjectObject* object, CharacterDef* symbol);
    void Detach(SObject* node);
    // The nodes script owns that show characters of a movie whose dictionary goes are
    // destroyed; their objects let go of them.
    void ReleaseNodesOfMovie(const ScriptPlayer* movie);
    // The script object for a node the timeline placed, not yet constructed: the class linked
    // to its character, else by its kind.
    kestrel_api::DisplayObjectObject* NewObjectForNode(SObject* node);
    // Runs the constructor of an object the timeline made; an error is reported, not thrown.
    void ConstructTimelineObject(kestrel_api::DisplayObjectObject* o);
    // Before `node`'s subtree is destroyed: the nodes in it that script owns leave it whole.
    void RescueScriptNodes(SObject* node);
    static void LetGo(kestrel_api::DisplayObjectObject* o);

    // The machine's sampler goes to the player's telemetry when it wants one, and is taken
    // back (stopped) before the machine or the telemetry goes; it starts once the machine booted.
    void LinkTelemetrySampler(bool coreReady);
    void UnlinkTelemetrySampler();
    void TelemetryCoreReady();
    // A Video showing a NetStream's pictures tells its render state: logged, and its values
    // recorded while telemetry runs.
    void LogStreamRenderState(const char* status, const char* codec, bool accelerated);

    corvex::GC* gc_;
    URLStreamHost* streamHost_ = nullptr;
    PlayerTelemetry* telemetry_ = nullptr;
    IntervalMgr* intervals_ = nullptr;
    // Work that runs after each frame until it answers false (file transfers' polls).
    std::vector<std::function<bool()>> framePumps_;
    // The player's table may go before this list does.
    std::weak_ptr<void> intervalsLife_;
    SecurityPlayerState* securityState_ = nullptr;
    kestrel_api::StageServices* stageServices_ = nullptr;
    bool stageContextInstalled_ = false;
    std::vector<std::unique_ptr<ScriptPlayer>> loadedMovies_;
    PlayerAvmCore::TraceOutput traceOutput_;
    PlayerAvmCore::ErrorReport errorReport_;
    std::string url_;
    corvex::Isolate* workerIsolate_ = nullptr;
    int32_t as3jit_ = 1;
    int32_t as3osr_ = -1;
    bool executionChosen_ = false;
    // The player's timer and event jitter, worked out with its first machine.
    bool jitterKnown_ = false;
    int32_t timerJitter_ = 0, eventJitter_ = 0;
    bool workersDisabled_ = false;
    uint8_t touchCapabilities_ = 0;
    uint8_t initialInputMode_ = 0;
    // Declared before the machine: compiled code stays until every method that uses it is gone.
    std::unique_ptr<corvex::MethodJit> jit_;
    std::unique_ptr<PlayerAvmCore> core_;
    Roots* roots_ = nullptr;
    bool bootFailed_ = false;
    uint32_t timeoutMs_ = 0;
    uint16_t recursionLimit_ = 0;  // from the movie's ScriptLimits; 0: the core's default
    // Script objects by node, held weakly: their parents' child lists keep them.
    std::unordered_map<SObject*, corvex::GCWeakReference*> objects_;
    // Nodes whose symbol's class is no display object, with their characters: they get none.
    std::unordered_map<SObject*, const CharacterDef*> unlinkable_;
    // The nodes script owns, with their objects both ways; the collector's watch moves a node
    // whose object dies to collected_.
    struct NodeWatch;
    void Adopt(SObject* node, kestrel_api::DisplayObjectObject* object);
    bool ScriptOwned(SObject* node) const { return scriptNodes_.count(node) || collected_.count(node); }
    std::unordered_map<SObject*, kestrel_api::DisplayObjectObject*> scriptNodes_;
    std::unordered_map<const void*, SObject*> nodeOfObject_;
    std::unordered_set<SObject*> collected_;
    // The nodes of script-made objects that show a library sprite, in the order they were made:
    // without a parent they are where their timelines' objects live.
    std::vector<SObject*> symbolNodes_;
    // The bitmaps a collected node's drawing shows, let go once the node is destroyed.
    std::unordered_map<SObject*, kestrel_api::BitmapUsers> heldBitmaps_;
    std::unique_ptr<NodeWatch> nodeWatch_;
    std::unique_ptr<kestrel_api::InputDispatch> input_;
    std::unique_ptr<kestrel_api::TouchDispatch> touch_;
    // Runs `deliver` on the touch dispatch while the movie's input mode is `mode`; as DeliverTouch.
    bool DeliverToTouch(uint8_t mode, const std::function<void(kestrel_api::TouchDispatch&)>& deliver);
    std::unique_ptr<kestrel_api::InputDispatch> MakeInputDispatch();
    std::unique_ptr<kestrel_api::ImeClientBridge> ime_;
    bool TakeRenderRequest();
    bool syncing_ = false;
    bool runningFrameScripts_ = false;
    bool documentPending_ = false;
    bool allCompleteSent_ = false;
    // The view size the stage was last told of (0 for none).
    int32_t viewWidth_ = 0;
    int32_t viewHeight_ = 0;
};
