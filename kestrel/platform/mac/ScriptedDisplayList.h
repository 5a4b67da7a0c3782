#pragma once
// The display list of a movie whose ActionScript 3 runs, with the collector its script
// machine lives on: what the windowed and headless players and the frame-capture tool share.
// The machine is booted when the movie's first script block arrives.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/GCConfig.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/StageServices.h"

#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/natives/ContextMenuNatives.h"
#include "kestrel/avm1/natives/PrintJobNatives.h"

namespace avm1 {
class ActionRunner;
enum class MouseEvent;
}

class AssetCache;
class CorePlayer;
class FrameLink;
namespace corvex { class GC; }
class LoadedImageDecode;
class PlayerAsyncJobQueue;
class SObject;

struct PlatformGlobals;

// Lines to a stream, each flushed as it is written; to the trace log instead while the
// configuration of `globals` sends traces there.
PlayerAvmCore::TraceOutput TraceTo(FILE* out, const PlatformGlobals* globals = nullptr);

class DisplayContext;
class OpenGLDisplayContext;
namespace render {
class CanvasPlaneOwner;
}
struct SMATRIX;

// The window's side of the stage for the scripts of either language: full screen is asked
// for the way the ActionScript 1 and 2 Stage asks for it (allowed once a window takes the
// request); the window gives its screen, display context and presentation mode.
class ShellStageServices : public kestrel_api::StageServices {
public:
    // The stage videos' planes are composited into `list`'s canvas beneath its objects.
    ShellStageServices(avm1::ActionRunner& actions, PlayerScriptHost& list);
    ~ShellStageServices() override;
    bool FullScreenAllowed() const override;
    // The runner's answer, which the ActionScript 1 and 2 stage asks too.
    bool SettingsDialogVisible() const override;
    void RequestFullScreen(bool on) override;
    // The scripts hear of a switch of the window while it is still being made: they may not
    // ask for the other state from inside it.
    bool FullScreenChanging() const override { return changingFullScreen > 0; }
    void ScreenSize(int32_t* width, int32_t* height) const override;
    bool HasDisplayContext() const override { return CurrentContext() != nullptr; }
    bool DisplayContextDescription(std::string* out) const override;
    bool DisplayContextHardware() const override;
    int32_t RenderMode() const override { return renderMode ? renderMode() : 0; }
    bool DisplayContextInfoAllowed() const override { return displayContextInfoAllowed && displayContextInfoAllowed(); }

    // ---- stage video: a plane for each stage video, whose pictures the render pass paints
    // beneath the stage (its decoders feed the stage video's own node).
    // 8 on a presenter that draws through the GPU, or for content past version 25; else 0
    // (videos draw into the stage).
    int32_t VideoPlaneCount() const override;
    bool VideoColourSpace(int32_t index, int32_t* code) const override;
    void InvalidateVideoPlanes() override;
    void StageVideoPlaced(kestrel_api::StageVideoObject* video) override;
    void StageVideoSourceChanged(kestrel_api::StageVideoObject* video, bool attached) override;
    void RemoveStageVideo(kestrel_api::StageVideoObject* video) override;
    // Whether the stage video at `index` shows a stream's own plane, and the size of the
    // plane's picture.
    bool ShowsStreamPlane(size_t index, int32_t* width = nullptr, int32_t* height = nullptr) const;
    // The stage videos let go of their nodes and planes, and the list of the placement (before
    // the list and its script machine go).
    void ReleaseStageVideos();

    std::function<void(int32_t* width, int32_t* height)> screenSize;
    std::function<DisplayContext*()> displayContext;
    std::function<int32_t()> renderMode;
    // Whether the content may be told the display context and a video's decoder (none: not).
    std::function<bool()> displayContextInfoAllowed;
    // Depth of the switches being told to the scripts.
    int32_t changingFullScreen = 0;

private:
    // One stage video on the stage: the node its sources feed and the plane that shows it.
    struct StageVideoSlot;
    DisplayContext* CurrentContext() const { return displayContext ? displayContext() : nullptr; }
    // The administrator's "DisableHWVideoPlanes".
    bool HardwarePlanesDisabled() const;
    // The OpenGL presenter that may draw the planes (none while the administrator keeps them
    // on the processor), and whether it draws them now.
    OpenGLDisplayContext* PlanePresenter() const;
    // Whether the player lets stage videos decode in hardware.
    bool HardwareDecodingAllowed() const;
    // A slot's hardware decoder plane into the presenter's plane slot `layer` (-1: out of
    // them), placed where the slot's canvas plane is.
    void PlaceHardwarePlane(StageVideoSlot& slot, OpenGLDisplayContext* presenter, int32_t layer);
    bool PresenterDrawsPlanes() const;
    // Whether the stream planes keep their pictures' YUV: where the presenter draws planes, or
    // while there is none yet and planes are not kept off one.
    bool StreamPlanesKeepYUV() const;
    // Places the active stage videos' planes for the list's camera (twips to sub-pixels).
    void PlacePlanes(const SMATRIX& camera, int32_t factor, const SRECT& canvas);
    // Each render pass after the placement: on an OpenGL presenter, each placed stage video's
    // picture goes onto a plane the presenter draws beneath the canvas.
    void PresentPlanes();
    StageVideoSlot* SlotOf(const kestrel_api::StageVideoObject* video);
    // After each frame: the render state of each stage video whose source's first picture
    // came, in the colour its decoder gave it. False once the stage videos were released.
    bool ReportRenderStates();
    bool pumping_ = false;
    bool released_ = false;
    avm1::ActionRunner& actions_;
    PlayerScriptHost& list_;
    std::unique_ptr<render::CanvasPlaneOwner> planeOwner_;
    std::vector<std::unique_ptr<StageVideoSlot>> stageVideos_;
};

class ScriptedDisplayList {
public:
    // Every line the scripts write (trace, uncaught errors) goes to `trace`; the collector is
    // made with `collector`'s switches.
    explicit ScriptedDisplayList(PlayerAvmCore::TraceOutput trace, const corvex::GCConfig& collector = {},
                                 RasterGlobals* raster = nullptr);
    ~ScriptedDisplayList();
    ScriptedDisplayList(const ScriptedDisplayList&) = delete;
    ScriptedDisplayList& operator=(const ScriptedDisplayList&) = delete;

    corvex::GC* Collector() const { return gc_.get(); }
    PlayerScriptHost& List() { return *host_; }
    // After the movie's first frame was placed: its document object is made.
    void FirstFrameDone();
    // The frame events around every later advance of the timelines.
    void Hook(FrameLink& link);
    // Movies and images that scripts load into levels and clips come through the player's
    // streams, fetched by the platform's transfers; script paths name the clips.
    // Images that a script loader loads are decoded on the player's background thread.
    void LinkLoads(CorePlayer& player);
    // The sandbox of the code that runs, when it is not the requesting movie's (a function
    // of another movie, a timer set by one); null otherwise.
    std::shared_ptr<SecurityContext> CallerContextOf(ScriptPlayer* requester);
    // The player goes: scripts start no more loads through it.
    // System.capabilities of the scripts gets the player's and the platform's values.
    void QueryPlatformCapabilities(CorePlayer& player);
    void UnlinkLoads();
    // The movie's sounds (its timelines' and those scripts start) play through the player's
    // mixer from now on; before, or after UnlinkSound, they play nothing.
    void LinkSound(CorePlayer& player);
    void UnlinkSound();
    // The window's keyboard: both script languages ask it which keys are held and which lock
    // keys are on; null hooks leave each to the key events it was given.
    using KeyQuery = std::function<bool(int32_t keyCode)>;
    void LinkKeys(KeyQuery down, KeyQuery toggled);
    // The view that shows the stage is now `width` by `height` pixels, or entered or left full
    // screen: the stage of either script language follows and tells its listeners.
    void ViewResized(int32_t width, int32_t height);
    void FullScreenChanged(bool fullScreen, bool interactive = false);
    // The scale mode (0 showAll, 1 noBorder, 2 exactFit, 3 noScale) an ActionScript 1 or 2
    // script gave the stage, -1 while none did.
    int32_t ScriptScaleMode() const;
    // Where the ActionScript 1 and 2 requests to enter (true) or leave full screen go, and
    // what is told when such a script changes the stage's scale mode or alignment.
    void SetFullScreenRequestHandler(std::function<void(bool enter)> handler);
    // Whether the player's settings dialog is up, for the stages of both script languages.
    void SetSettingsDialogQuery(std::function<bool()> query);
    void SetStageLayoutHandler(std::function<void()> handler);
    // The stage's questions about the window (its screen, display context, presentation).
    ShellStageServices& StageWindow() { return *stageWindow_; }
    // The scale mode and alignment (StageRenderer's camera flags) an ActionScript 1 or 2
    // script gave the stage, -1 while none did.
    int32_t ScriptStageLayout() const;
    // The part of the stage (stage pixels) a script of either language asked full screen to
    // show, the ActionScript 3 stage's first; false when none did.
    bool FullScreenSourceRect(SRECT* pixels) const;
    // Loaded images whose pixels the background decode has built.
    int32_t ImagesDecoded() const { return *imagesDecoded_; }
    // A script error stopped the movie.
    bool ScriptHalted() const { return host_->core() && host_->core()->halted(); }
    // The ActionScript 1 and 2 side, which runs the blocks.
    avm1::ActionRunner& Actions() { return *actions_; }
    // ActionScript 1 and 2 blocks run so far.
    int32_t ActionBlocksRun() const { return actionBlocksRun_; }
    // Runs the ActionScript 1 and 2 blocks queued (by buttons, say) since the last frame.
    void RunActions();
    // A frame's scripts: the older language's queued actions come first, then the newer one's
    // constructors, frame scripts and frame events.
    void RunFrameActions();
    // A key went down or up (its script key code and character): the ActionScript 1 and 2
    // keyboard state follows and the Key object's listeners run, as a movie of `version`.
    void DeliverKey(bool down, int32_t keyCode, int32_t ascii, int32_t version);
    // The keyboard state alone, for the clips that hear of the key first.
    void SetKeyState(bool down, int32_t keyCode, int32_t ascii);
    // The pointer moved, went down or up, or the wheel turned (at a stage point in twips): a
    // dragged clip follows and the Mouse object's listeners run, as a movie of `version`.
    void DeliverMouse(avm1::MouseEvent event, double stageX, double stageY, int32_t delta, int32_t version);
    // The movie's menu for a right click where the pointer was last delivered (its onSelect
    // runs first), and the user's choice of one of its custom items (of the ActionScript 3
    // document's menu with `actionScript3`). What the item's handler asked to load or open
    // goes out right after it, not with the next frame. From the keyboard the menu is the
    // focused object's, else level 0's.
    avm1::ContextMenuModel PrepareContextMenu(bool fromKeyboard = false);
    void ChooseContextMenuItem(size_t index, bool actionScript3 = false);
    // The ActionScript 3 menu's clipboard command (0 cut to 4 select all) and its link's Open,
    // each served as a custom item's choice is.
    void ChooseContextMenuClipboardCommand(int32_t command);
    void OpenContextMenuLink();
    // The user edited the text of a field (a text-field node): a bound variable takes it and
    // the movie's change handlers run.
    void TextFieldEdited(SObject* node);
    // The user scrolled the field (the wheel, a drag past its edge).
    void TextFieldScrolled(SObject* node);
    // A link clicked in a field (a text-field node) loads as a getURL of the field's timeline.
    void FollowTextFieldLink(SObject* node, const std::string& url, const std::string& window);
    // The host calls a function a movie registered for the page, by its name, and then runs
    // what the call queued; false when nothing is registered under the name.
    bool CallExternalCallback(const std::string& name, const std::string& request, std::string* reply);
    // Told when the movie's script turns the redraw outlines on or off (in an ARGB colour).
    void SetRedrawRegionsHandler(std::function<void(bool show, uint32_t colour)> handler);
    // Where System.showSettings goes (the panel number; answers what the script gets for -2).
    void SetSettingsPanelHandler(std::function<bool(int32_t panel)> handler);
    void SetSettingsHelpHandler(std::function<bool(const std::string& panel, const std::string& language)> handler);
    // Where the FSCommands of the movie's ActionScript 1 and 2 go (the URL "FSCommand:name"
    // and the argument); none: they are dropped.
    void SetFSCommandHandler(std::function<void(const std::string& url, const std::string& argument)> handler);
    // The print dialog of the ActionScript 1 and 2 PrintJob; none: no job starts.
    void SetPrintDialog(avm1::PrintDialog dialog);
    // The cameras and microphones the movie's scripts reach; none: no camera exists. The
    // cameras are those of the manager given (the player's), else of one the list keeps; both
    // script languages use the same.
    void SetCameraManager(std::shared_ptr<CameraInstanceManager> cameras);
    void SetCameraServices(avm1::CameraServices services);
    void SetMicrophoneServices(avm1::MicrophoneServices services);
    // The print command: the main timeline's printable frames (those labelled "#p", else the
    // current one) as pages of the document the settings name. The pages printed; 0 when the
    // document could not be made.
    int32_t PrintFrames(const avm1::PrintSettings& settings);
    // The movie may be printed by the print command: its main timeline has no frame labelled
    // "!#p".
    bool Printable();

private:
    // Script work: through the linked player, which runs it on its action thread while a
    // debugger is attached; here without one.
    void RunScript(std::function<void()> work);
    // A script waits at a breakpoint on the linked player's action thread: what would run
    // script work here beside it, returning what it made, runs nothing.
    bool ScriptWaits() const;
    // Runs what the user chose from the context menu; when it ran (true), its requests go out.
    void ChosenFromMenu(const std::function<bool()>& run);
    std::unique_ptr<corvex::GC> gc_; // outlives the list
    std::unique_ptr<PlayerScriptHost> host_;
    std::shared_ptr<CameraInstanceManager> cameras_;
    // Expires when the list goes: the player's hooks into it check it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Runs the list's queued ActionScript 1 and 2 blocks after each frame.
    std::unique_ptr<avm1::ActionRunner> actions_;
    // The player LinkLoads linked: its telemetry and debugger hear the traced lines.
    std::atomic<CorePlayer*> tracePlayer_{nullptr};
    std::unique_ptr<ShellStageServices> stageWindow_;
    int32_t actionBlocksRun_ = 0;
    CorePlayer* linkedPlayer_ = nullptr; // whose streams and sockets the scripts use
    int32_t viewWidth_ = 0;
    int32_t viewHeight_ = 0;
    bool fullScreen_ = false;
    bool scriptLaidOutStage_ = false;
    std::function<void()> onStageLayout_;
    std::unique_ptr<PlayerAsyncJobQueue> jobs_;
    std::vector<std::unique_ptr<LoadedImageDecode>> imageDecodes_;
    std::shared_ptr<int32_t> imagesDecoded_ = std::make_shared<int32_t>(0);
    // The cache of signed libraries as the settings movies see it, set up on first use.
    std::unique_ptr<AssetCache> signedLibraries_;
    AssetCache& SignedLibraries();
};
