#pragma once
// The per-window view of a player: it joins the player and the display list it shows to the
// window layer, which it reaches through a ViewClient. It owns the display context the frames
// are rendered into and presents each frame's dirty rectangles through it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/KestrelKey.h"
#include "kestrel/text/field/EditText.h"

class CanvasCacheItem;
class CorePlayer;
class DisplayList;
class SObject;
namespace avm1 {
enum class MouseEvent;
}

namespace corvex {
class ScriptObject;
class Telemetry;
}
namespace kestrel_stage3d {
class Stage3DObject;
class Stage3DView;
}
namespace KestrelVideo {
class VideoCodec;
}

namespace coreplayer {

class View;
class VideoPlane;
class VideoPlaneOwner;

// A stage video's entry in the view's plane list: whose it is, the source it shows and its plane.
struct VideoPlaneNode {
    VideoPlaneNode* next = nullptr;
    const void* owner = nullptr;
    const void* source = nullptr;
    VideoPlane* plane = nullptr;
};

// What the view needs of the display list it presents: pointing it at the display context's
// canvas, rendering the frame's changed areas into it, and the rectangles that changed.
class ViewScreen {
public:
    static constexpr int kMaxDirtyRects = 4;
    virtual ~ViewScreen() = default;
    // The canvas the display list renders into; null when the view has no context.
    virtual void SetTargetCanvas(Canvas* canvas) = 0;
    virtual void InvalidateAll() = 0;
    // Renders the changed areas into the target canvas.
    virtual void UpdateScreen() = 0;
    // Up to kMaxDirtyRects rectangles in pixels; answers their count.
    virtual int CollectDirtyRects(SRECT* rects) = 0;
    virtual void ClearDirtyRects() = 0;
    // The stage point (stage pixels) shown at a point of the view (its pixels); false when
    // the stage is shown squashed to nothing. Without a camera of its own the two are one.
    virtual bool ViewToStage(double x, double y, double* stageX, double* stageY) const
    {
        *stageX = x;
        *stageY = y;
        return true;
    }
    // A stage shown zoomed in can be dragged about: Pan moves what is shown by (dx, dy) view
    // pixels, as far as the stage reaches.
    virtual bool CanPan() const { return false; }
    virtual void Pan(int32_t dx, int32_t dy) { (void)dx, (void)dy; }
};

// Display-context kinds a client is asked for.
enum DisplayContextKind : int32_t { kSoftwareContext = 0, kHardwareContext = 1 };

// A capture of the stage as the screen shows it: where it is on the screen (device pixels), and,
// when asked for, what the screen shows there.
struct StageCaptureRequest {
    bool wantPixels = true;
    SRECT screenRect = SRECT::Make(0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF);
    std::unique_ptr<Canvas> pixels;
};

// The window layer as the view sees it. Every operation has the answer of a view without a
// window; a window's client overrides what it can do.
class ViewClient {
public:
    virtual ~ViewClient() = default;
    virtual void CaptureMouse() {}
    virtual void ReleaseMouse() {}
    virtual bool IsWindowActive() { return false; }
    virtual bool IsIMEEnabled() { return imeEnabled; }
    virtual bool SetIMEEnabled(bool on) { (void)on; return false; }
    virtual const char* GetIMEConversionMode() { return "UNKNOWN"; }
    virtual bool SetIMEConversionMode(const char* mode) { (void)mode; return false; }
    virtual bool SetIMECompositionString(const char* text) { (void)text; return false; }
    virtual bool DoIMEConversion() { return false; }
    // Ends the input method's composition, committing or dropping it; false when the client did
    // not end it (the view then finishes it itself).
    virtual bool EndComposition(bool commit) { (void)commit; return false; }
    // Movies up to version 5 compose through the input method's own window.
    virtual void UpdateNativeCompositionForMovie();
    virtual void ClearNativeComposition() { SetNativeComposition(false); }
    virtual bool SetNativeComposition(bool on) { (void)on; return false; }
    virtual bool IsNativeComposition() { return true; }
    // Drops a composition the input method's own window holds; false when there is none.
    virtual bool CompositionAbandonedNative() { return false; }
    // The script moved the selection within the composition (UTF-16 units).
    virtual void CompositionSelectionChanged(int32_t start, int32_t end) { (void)start, (void)end; }
    virtual void TextFieldFocusHook(bool focused) { (void)focused; }
    // A client with a text editor of its own takes the key presses meant for the focused
    // field: true keeps the key from the field.
    virtual bool KeyPressHook() { return false; }
    virtual bool IsFullScreen() { return false; }
    // Full screen with the keyboard's use (the default client's word is its flag).
    virtual bool IsFullScreenInteractive() { return fullScreen; }
    virtual bool SetFullScreen(bool on, bool interactive) { (void)on, (void)interactive; return false; }
    // Holds the pointer in the window, hidden, reporting its motion only (or lets it go).
    virtual void SetPointerLock(bool locked) { (void)locked; }
    virtual bool CanPresent() { return true; }
    virtual bool PresentReady() { return true; }
    virtual void BeginScreenUpdate() {}
    // The frame when no display context could be made.
    virtual void PresentSoftware() {}
    // {0, width, 0, height} of the client area in pixels; empty without a window.
    virtual void GetClientRect(SRECT* out) { *out = EmptyRect(); }
    virtual void GetDisplayRect(SRECT* out) { *out = EmptyRect(); }
    virtual void InvalidateRect(const SRECT* rect) { (void)rect; }
    // Where the stage is on the screen, with its pixels when the request wants them; false
    // without a window.
    virtual bool CaptureStage(StageCaptureRequest* request) { (void)request; return false; }
    // {0, width, 0, height} of the surface the frame is drawn on, and its origin in the window
    // (cleared); empty without a window.
    virtual void GetSurfaceRect(SRECT* out, SPOINT* origin)
    {
        *out = EmptyRect();
        if (origin) *origin = SPOINT{};
    }
    // The pointer's place as the desktop knows it becomes the view's mouse position.
    virtual void SyncMousePosition() {}
    virtual DisplayContext* CreateDisplayContext(int32_t kind, int32_t mode, DisplaySize* size,
                                                 DisplaySize* screenSize)
    {
        (void)kind, (void)mode, (void)size, (void)screenSize;
        return nullptr;
    }
    // A mouse event's screen point (x in the upper 16 bits, y in the lower) in the view's pixels.
    virtual void MapScreenPoint(int32_t packed, SPOINT* out) { (void)packed, (void)out; }
    virtual void RefreshDisplay() {}
    // A canvas of its own for a capture (null when none can be made).
    virtual Canvas* CreateCaptureCanvas(uint32_t format, int32_t width, int32_t height, uint32_t flags)
    {
        (void)format, (void)width, (void)height, (void)flags;
        return nullptr;
    }
    // The platform's decoder of a codec (null: none).
    virtual KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec)
    {
        (void)codec;
        return nullptr;
    }

    static SRECT EmptyRect() { return SRECT::Make(0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF); }

    bool imeEnabled = true;
    View* view = nullptr;
    bool fullScreen = false;
};

// What takes typed and composed text in the player: the focused text field, or the script
// object that acts as text-input client. Positions and lengths are UTF-16 units.
class TextInputClient {
public:
    virtual ~TextInputClient() = default;
    // False when the text was not taken.
    virtual bool InsertText(const std::u16string& text) = 0;
    // The composition so far; the selection is relative to its start.
    virtual void SetMarkedText(const std::u16string& text, int32_t selectionStart, int32_t selectionEnd) = 0;
    // Ends the composition: commit hands `marked` to the text, else it is dropped.
    virtual void ConfirmComposition(const std::u16string& marked, bool commit) = 0;
    // The rectangle of characters start..end in stage pixels.
    virtual bool FirstRect(int32_t start, int32_t end, SRECT* pixels) = 0;
    virtual bool MarkedRange(int32_t* start, int32_t* end) = 0;
    virtual bool SelectedRange(int32_t* start, int32_t* end, bool* editable) = 0;
    virtual void SetSelectedRange(int32_t start, int32_t end) = 0;
    virtual bool Substring(int32_t start, int32_t end, std::u16string* out) = 0;
    // The file version of the movie the text belongs to.
    virtual int32_t MovieVersion() const = 0;
};

// One underlined run of the text being composed.
struct CompositionClause {
    int32_t start = 0, end = 0;  // end exclusive
    bool thick = false;          // the run being converted
    bool isClause = false;       // a clause of its own rather than plain marked text
};

// Sees the pointer's presses, moves and releases (view pixels) before the movie does; true
// when it took the event, which the movie then never hears of.
class MouseFilter {
public:
    virtual ~MouseFilter() = default;
    virtual bool MouseDown(View& view, int32_t x, int32_t y) = 0;
    virtual bool MouseMove(View& view, int32_t x, int32_t y) = 0;
    virtual bool MouseUp(View& view, int32_t x, int32_t y) = 0;
};

// The mouse as the player last saw it through the view.
struct PlayerMouseState {
    int32_t x = 0, y = 0;      // stage pixels
    int32_t buttonState = -1;  // -1 outside the stage, 0 up, 1 down
    bool leftDown = false, rightDown = false, middleDown = false;
    bool scriptRightDown = false, scriptMiddleDown = false;  // what scripts see
    bool buttonHeld = false;
    int32_t lastWheelDelta = 0;
};

class View {
public:
    // Movie versions from which the view delivers what older movies never saw.
    static constexpr int32_t kKeyUpNeedsDownVersion = 8;
    static constexpr int32_t kOtherButtonsVersion = 15;
    // From this version the clips hear of moves outside the view while a button is held.
    static constexpr int32_t kOutsideMoveVersion = 6;
    static constexpr int32_t kTypedIntoFocusVersion = 10;
    static constexpr int32_t kEnterTellsChangeVersion = 9;
    // Below this version a right click focuses any field under it, not only a selectable one.
    static constexpr int32_t kRightClickSelectableOnlyVersion = 9;
    // Below this version the pointer's coming to or leaving a button takes the keyboard's
    // highlight away.
    static constexpr int32_t kRolloverKeepsHighlightVersion = 9;

    // Names of the presentation modes by index; other indices have the empty name.
    static const char* ModeName(int32_t mode);

    View(CorePlayer* player, ViewScreen* screen);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Replaces the client (the previous one is destroyed); null restores the default client.
    void SetViewClient(std::unique_ptr<ViewClient> client);
    ViewClient* Client() const { return client_.get(); }

    bool EnsureDisplayContext(bool updateAll);
    DisplayContext* CreateDisplayContext(const SRECT* clientRect);
    void SetDisplayContext(DisplayContext* context);
    void ReleaseDisplayContext();
    // Books the display canvas in the player's bitmap memory, again when it changed.
    void AccountDisplayCanvas();
    DisplayContext* GetDisplayContext() const { return displayContext_; }

    // The per-frame render and present.
    void UpdateScreen();
    // Timed as a profiler section of this name, so that the frame-rate graph includes presenting.
    static constexpr const char* kUpdateDirtyScreenSection =
        "void coreplayer::View::UpdateDirtyScreen(GCRef<DisplayList>, int, SRECT *)";
    void UpdateDirtyScreen(int count, const SRECT* rects);
    bool PresentRect(const SRECT* rect, bool finishNow);
    void FinishPresent();
    // The dirty rectangles become window invalidations instead of presents.
    void InvalidateDirtyRects();

    // Keyboard: a key going down (a consumed key suppresses the press that follows), its press,
    // and its going up. True when something changed.
    bool HandleKeyDown(const KestrelKey* key, bool* suppressPress);
    bool HandleKeyUp(const KestrelKey* key);
    bool HandleKeyPress(const KestrelKey* key, bool force, int32_t* out);
    // Tab and Shift+Tab move the focus between the movie's buttons, clips and fields; while a
    // focused button's highlight shows, the arrows move the focus to the nearest object that
    // way and Enter or Space press it. True when the key was taken.
    bool HandleFocusKeys(const KestrelKey* key, int32_t* out);
    // The Edit menu: the commands that apply to the focused field (the field's edit-menu bits,
    // 0 without one; all of them while a script object that is no text field holds the keys
    // of a later ActionScript 3 movie), and a command given to the view as its special key (9 cut, 10 copy,
    // 11 paste, 7 clear, 12 select all).
    int32_t EditMenuState() const;
    bool PerformEditCommand(int32_t specialKey);
    // What a right click at a view point finds for the context menu: a field's link (its URL
    // and window, "" for none), a field that can be typed into, or neither; `field` (when given)
    // gets the field's node.
    enum ContextText : int32_t { kContextNoText = 0, kContextLink = 1, kContextEditableText = 2 };
    int32_t ContextTextAt(int32_t x, int32_t y, std::string* url, std::string* target, SObject** field = nullptr) const;
    // The same for a menu the keyboard asked for: the focused object's (an ActionScript 3
    // object's focus counts as editable text; a link is only ever the pointer's).
    int32_t FocusContextText() const;

    // Mouse, in the view's pixels.
    bool HandleMouseDown(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleMouseUp(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleMouseMove(int32_t x, int32_t y, bool force, bool relative);
    bool HandleRightMouseDown(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleRightMouseUp(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleMiddleMouseDown(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleMiddleMouseUp(int32_t x, int32_t y, uint32_t modifiers);
    bool HandleMouseWheel(int32_t delta, int32_t x, int32_t y);
    // exited: the pointer left the window; else it entered.
    void HandleMouseExit(bool exited);
    // Whether the pointer is held; a lock that no longer may hold (full screen left, a dialog
    // up) is let go here, and the cursor shows again.
    bool IsMouseLocked();
    // The movie asks for the pointer to be held (or let go); it is held only in full screen,
    // while no dialog is up (a settings dialog's question counts).
    void SetMouseLock(bool requested);
    // The button pass of a press, release or move at a point of the view (pixels): the button under
    // the pointer changes state, its actions run, the screen follows when `updateScreen` says
    // so and the cursor is chosen again. True when a button changed.
    bool TrackButtons(int32_t x, int32_t y, bool updateScreen);
    // The frames moved things under the pointer where it last was: the buttons follow as for a
    // move there (the frame's drawing shows them).
    bool TrackButtonsAfterFrames();
    // The player's telemetry session, which times every input handler as a span; null without one.
    corvex::Telemetry* TelemetrySession() const;
    // Every clip of an ActionScript 1 or 2 movie hears a mouse or key event (its onClipEvent
    // handlers, a ClipEventFlag of ScriptThread.h); the actions run. True when any clip wanted it.
    bool SendClipEvent(uint32_t event);
    // The cursor for what lies under the mouse (the PlatformPlayerBase cursor types: a shape the
    // scripts chose; else 2 over a button that shows the hand or a text field's link, 4 over
    // text that selects, 3 over a stage that can be dragged, else 1; 0 while the mouse is
    // locked); kept in cursorType.
    int32_t UpdateCursor();
    // The cursor computed again and shown where the pointer did not move: what lies under it
    // changed (the stage was zoomed or scaled).
    void RefreshCursor();

    // Text input and composition, served by the text-input client; each answers false (or does
    // nothing) while the player is gone or no client takes text.
    bool InsertText(const std::u16string& text);
    bool SetMarkedText(const std::u16string& text, int32_t selectionStart, int32_t selectionEnd);
    void FinishComposition(bool commit);
    // The rectangle in stage twips; empty when there is none.
    bool GetFirstRect(int32_t start, int32_t end, SRECT* out);
    bool GetSelectedRange(int32_t* start, int32_t* end, bool* editable);
    void SetSelectedRange(int32_t start, int32_t end);
    bool GetMarkedRange(int32_t* start, int32_t* end);
    bool GetSubstring(int32_t start, int32_t end, std::u16string* out);
    // Text of movies up to version 5 composes in a mode of its own that input methods cannot end.
    bool IsOldMovieIMEMode() const;
    static constexpr int32_t kOldIMEModeVersion = 5;
    // A script abandons the composition: the input method's own window drops it, else the
    // client ends it, and the view finishes it where the client did not or a script takes text.
    // Nothing happens while the script client itself is being called.
    void CompositionAbandoned(bool commit);
    bool inImeClientCall = false;
    // The stage as the screen shows it (the client's capture).
    bool CaptureStage(StageCaptureRequest* request);

    // ---- stage video, canvases and the stage's GPU layers (ViewVideoPlanes.cpp)
    static constexpr int32_t kCpuPlaneSlots = 8;
    static constexpr int32_t kStage3DSlots = 4;
    // The administrator's "DisableHWVideoPlanes": planes stay on the processor.
    bool HardwareVideoPlanesDisabled() const;
    // The display context's hardware plane, else one the view composites in software (a
    // CPUVideoPlane, owned by the caller).
    VideoPlane* CreateVideoPlane(VideoPlaneOwner* owner = nullptr);
    void* CreatePlatformVideoObject(int32_t kind, int32_t flag);
    // The display context's decoder of the codec; unless `contextOnly`, else the client's.
    KestrelVideo::VideoCodec* CreateVideoDecoder(int32_t codec, bool contextOnly);
    KestrelVideo::VideoCodec* CreateStreamVideoDecoder(int32_t codec);
    // The plane list (nodes not owned; the newest first).
    void AddVideoPlane(VideoPlaneNode* node);
    VideoPlaneNode* GetVideoPlaneAt(int32_t n) const;
    VideoPlaneNode* FindVideoPlane(const void* owner) const;
    VideoPlaneNode* FindVideoPlaneBySource(const void* source) const;
    void InvalidateVideoPlanes(bool redrawAll);
    // The node leaves the list; the display context and the software pass let go of its plane.
    void RemoveVideoPlane(VideoPlaneNode* node);
    // Every node leaves the list and lets go of its plane: the stage video of the movies a
    // player reset drops shows no more.
    void ClearVideoPlanes();
    // The display context's canvas; without one, a capture canvas of the client (flag
    // Canvas::kFlagSubCanvas); else null.
    Canvas* CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags);
    // The stage's GPU layers by index (borrowed: the stage keeps them).
    kestrel_stage3d::Stage3DObject* GetStage3D(int32_t index) const;
    // A replaced layer's context is disposed (it may be made again).
    void SetStage3D(int32_t index, kestrel_stage3d::Stage3DObject* stage3D);
    void UpdateStage3DPlanes();
    void ProcessStage3DRequests(kestrel_stage3d::Stage3DView* view);
    void SetImeClient(corvex::ScriptObject* client) { imeClient_ = client; }
    corvex::ScriptObject* GetImeClient() const { return imeClient_; }
    void SetLastFocusLoser(SObject* node) { lastFocusLoser_ = node; }
    SObject* GetLastFocusLoser() const { return lastFocusLoser_; }
    // The window went to or from full screen: the movie's scripts hear of it, those of the
    // later language first, then the "Stage" listeners of the earlier one ("onFullScreen").
    void OnFullScreenChanged(bool fullScreen, bool interactive);
    void DispatchFullScreenInteractiveAccepted();
    std::function<void(bool fullScreen, bool interactive)> fullScreenToScripts;
    std::function<void()> fullScreenInteractiveAcceptedToScripts;
    VideoPlaneNode* videoPlanes = nullptr;
    int32_t planeCount = 0;
    bool planesChanged = false;
    // Planes the view composites itself, by their order in the plane pass.
    std::array<VideoPlane*, kCpuPlaneSlots> cpuPlanes{};

    void SetRenderMode(int32_t mode) { renderMode = mode; }
    int32_t GetRenderMode() const { return renderMode; }
    // The context of the old mode goes; the next present makes one for the new mode.
    void RebuildDisplayContext()
    {
        if (displayContext_) ReleaseDisplayContext();
    }
    // The wmode text of the last context made ("" before any).
    const std::string& CreatedMode() const { return createdMode_; }

    CorePlayer* player;
    int32_t cursorType = 1;
    int32_t renderMode = 0;
    // The host may present in hardware; the administrator's DisableHardwareAcceleration and the
    // user's display setting may still forbid it.
    bool accelerationAllowed = true;
    bool AccelerationAllowed();
    bool displayEnabled = true;
    SRECT dirtyClipRect = ViewClient::EmptyRect();
    bool keyPressSuppressed = false;
    int32_t keysDown = 0;
    int32_t lastKeyLocation = 0;
    bool mouseLocked = false;
    // The display list the view shows, whose buttons follow the pointer in movies of
    // ActionScript 1 and 2 (borrowed; null: no buttons are tracked), and what runs the
    // actions their transitions queue.
    DisplayList* displayList = nullptr;
    std::function<void()> runActions;
    // Where the keys the view takes go for the movie's ActionScript 1 and 2 keyboard state
    // (its script key code and character), before the clips hear of them, and then for its
    // Key object's listeners (for a movie of `version`); none: nowhere.
    std::function<void(bool down, int32_t keyCode, int32_t ascii)> keyStateToActions;
    std::function<void(bool down, int32_t keyCode, int32_t ascii, int32_t version)> keyToActions;
    // Where the pointer's moves, presses, releases and wheel turns go for the movie's
    // ActionScript 1 and 2 Mouse object (at a stage point in twips; `delta` lines of a wheel
    // turn), for a movie of `version`, once the clips heard of them; none: nowhere.
    std::function<void(avm1::MouseEvent event, double stageX, double stageY, int32_t delta, int32_t version)>
        mouseToActions;
    // A movie's script hid the pointer (or showed it again): the cursor follows at once.
    void SetScriptHidesMouse(bool hidden);
    // The pointer the movie's scripts chose changed: the cursor is chosen again.
    void ScriptPointerChanged();
    bool ScriptHidesMouse() const { return scriptHidesMouse_; }
    // The player's context menu opened over the view, or closed. The user needs the pointer to
    // choose an item: a script's hiding asked for meanwhile waits until the menu is gone (a
    // pointer hidden before it opened stays hidden).
    void ContextMenuShown(bool open);
    bool ContextMenuOpen() const { return contextMenuOpen_; }
    // The player's current key record and mouse state.
    KestrelKey currentKey;
    PlayerMouseState mouse;
    // Asked in order before the movie; the view owns none of them.
    std::vector<MouseFilter*> mouseFilters;
    // Told of every input the view delivers: "key down", "key up", "key press", "mouse down",
    // "mouse up", "mouse move", "right down", "right up", "middle down", "middle up",
    // "mouse wheel", "mouse leave", "mouse enter".
    std::function<void(const char* what, const View& view)> inputObserver;
    // Told each time the view installs a new display context.
    std::function<void()> displayContextInstalled;
    // The display list's focused text field (a node carrying a classic field), or null.
    SObject* FocusedTextFieldNode() const;
    // The object of an ActionScript 3 movie that holds the keyboard focus, or null.
    SObject* ScriptFocusObject() const;
    // The pointer moves the keyboard focus to a text-field node (null: away from any field), as
    // any focus move: the movie's scripts hear of it and may keep it where it is, then the
    // fields. False when the node did not get it.
    bool FocusTextField(SObject* node);
    // A press beside every field: the interactive object of a script movie under the point
    // takes the focus where it may, any other press takes the focus away.
    void FocusPressedObject(int32_t x, int32_t y);
    // The window lost activation (the focus goes, the scripts hearing of it) or got it back
    // (the focus comes back where it was, a field with its selection).
    void WindowActivated(bool active);
    // The same focus move alone, for a caller inside the player's frame: its actions run and
    // it redraws with the frame.
    bool MoveFocusForActivation(bool active);
    // The settings dialogs take the content's focus when the first shows and give it back once
    // the last has gone; a focused field hears of both as it does of the window's activation.
    bool MoveFocusForSettingsDialog(bool shown);
    // The caret of the focused field shows and hides every 35 ticks of 1/60 s; a key or press
    // in the field shows it again for a full period.
    void BlinkCaret();
    void ResetCaretBlink();
    // Text fields copy to and paste from the desktop's clipboard (the shell's windows ask
    // for it; without it fields have no clipboard).
    static void UseDesktopClipboardForTextFields();
    // The user changed a field's text (a text-field node): its bound variable takes the text.
    std::function<void(SObject*)> textFieldEdited;
    // A field with a script object hears the user's edits: whether a node's field has one,
    // and its "textInput" before typed or composed text goes in (false: a listener cancelled).
    std::function<bool(SObject*)> textFieldHasScript;
    std::function<bool(SObject*, const std::u16string& text)> textFieldInput;
    // The rich-text clipboard of a script text field: its selection as rich text, and the
    // clipboard's rich text pasted through it (false: not taken).
    std::function<std::optional<std::string>(SObject*)> textFieldCopyRichText;
    std::function<bool(SObject*, const std::string& richText)> textFieldPasteRichText;
    // A character typed while a script object that is no text field holds the keys (a later
    // ActionScript 3 movie): its "textInput"; false when nothing took it.
    std::function<bool(const std::u16string& text)> typedIntoScriptFocus;
    // An edit command while such an object holds the keys: its event of `type` ("cut",
    // "paste", ...). -1 when nothing took it, 1 when a listener prevented it, else 0.
    std::function<int(const char* type)> editCommandToScriptFocus;
    // The user scrolled a field without editing it (the wheel, a drag past its edge).
    std::function<void(SObject*)> textFieldScrolled;
    // A link in a text field (a text-field node) was clicked: its URL and window.
    std::function<void(SObject*, const std::string& url, const std::string& window)> textFieldLink;
    // The text being composed (null when no composition runs) and its clauses.
    std::unique_ptr<std::u16string> markedText;
    std::vector<CompositionClause> compositionClauses;
    // Not owned; null when nothing takes text.
    TextInputClient* textInputClient = nullptr;

private:
    // What the focused field tells of the user's edits, for the node it belongs to.
    class FieldInputClient : public EditTextClient {
    public:
        explicit FieldInputClient(View* view) : view_(view) {}
        bool HasScriptObject() override;
        bool TextInput(const std::u16string& text) override;
        void FollowLink(const std::string& url, const std::string& target) override;
        void CommitComposition() override;
        void SelectInComposition(int32_t start, int32_t end) override;
        void ResetCaretBlink() override;
        std::optional<std::string> CopyRichText() override;
        bool PasteRichText(const std::string& richText) override;
        SObject* node = nullptr;

    private:
        View* view_;
    };
    FieldInputClient fieldClient_{this};
    // `move` moves the list's focus; the text fields it leaves and reaches follow, telling
    // this view.
    void MoveFocusWithFields(const std::function<void()>& move);
    // The node's field, telling this view of the user's edits from now on.
    EditText* InputField(SObject* node);
    // Input is dropped while the player is gone, halted or paused.
    bool Accepting() const;
    // No player, or one halted or going away: the pointer reaches nothing.
    bool Halted() const;
    // The movie is running (and so takes button and move events).
    bool MovieRunning() const;
    int32_t MovieVersion() const;
    void Tell(const char* what) const
    {
        if (inputObserver) inputObserver(what, *this);
    }
    // Button transitions of a change of the pointer; true when one ran.
    bool FollowButtons(SObject* under);
    // A key press for the movie's buttons (their key conditions) and button clips (keyPress
    // handlers); true when one took it.
    bool PressButtonKey(int32_t key);
    // The key as the movie's keyboard state, or to its Key listeners with `listeners`.
    void KeyToActions(bool listeners);
    void MouseToActions(avm1::MouseEvent event, int32_t x, int32_t y, int32_t delta);
    bool scriptHidesMouse_ = false;
    bool contextMenuOpen_ = false;
    // Whether the scripts' hiding held all along since the context menu opened.
    bool hiddenSinceMenuOpened_ = false;
    // The text-field side of the input entries; true when a field took the event.
    SObject* TextFieldAt(int32_t x, int32_t y, SPOINT* local) const;
    // The stage point (twips) shown at a view point; false when none is.
    bool StageTwipsAt(int32_t x, int32_t y, SPOINT* out) const;
    // The pointer moves the focus to `node` (null: away), the scripts hearing of it first and
    // able to keep it where it is; false when the node did not get it.
    bool MoveFocusByPointer(SObject* node);
    // A script movie of the version that types into its focused objects holds the focus.
    bool ScriptMovieTypesIntoFocus() const;
    // The edit command of a key to the script object that holds the keys: -1 when the key is
    // none or nothing took it, else editCommandToScriptFocus's answer.
    int EditCommandToScriptFocus(const KestrelKey* key);
    // The Edit menu command a desktop shortcut (Control or Command with X, C, V or A) stands
    // for; 0 for other keys.
    static int32_t EditCommandOfShortcut(const KestrelKey& key);
    // Whether a mouse filter took the event (`MouseFilter::MouseDown`, ...).
    bool Filtered(bool (MouseFilter::*op)(View&, int32_t, int32_t), int32_t x, int32_t y);
    bool TextFieldPress(int32_t x, int32_t y, uint32_t modifiers);
    // A right click on a field that is not the focus gives it the focus, the caret going to
    // the character under the pointer; false when nothing changed.
    bool TextFieldRightPress(int32_t x, int32_t y);
    // The links of every shown field that has a style sheet follow the pointer at the view
    // point (x, y); true when one changed.
    bool UpdateLinkHovers(int32_t x, int32_t y);
    bool TextFieldDrag(int32_t x, int32_t y, int32_t type);
    bool TextFieldKey(const KestrelKey* key);
    bool TextFieldWheel(int32_t delta, int32_t x, int32_t y);
    void TextFieldChanged(SObject* node);
    void FollowTextFieldLink(SObject* node);
    int64_t caretChangeTicks_ = 0;
    int64_t lastFieldPressMs_ = INT64_MIN / 2;
    // The system's double-click time, read at the first press in a field; -1 before.
    int64_t fieldDoubleClickMs_ = -1;
    int32_t lastFieldPressX_ = 0, lastFieldPressY_ = 0, fieldClickCount_ = 0;
    bool fieldPressed_ = false;
    // A press on a link of a field that cannot be selected (compared, never followed).
    const SObject* pressedLinkField_ = nullptr;
    // The movie's buttons and clips are the view's to drive (not those of the later script language).
    bool DrivesClips() const;
    SObject* ButtonUnder(int32_t x, int32_t y) const;
    void ApplyCursor();
    // What text lies under the pointer, for the cursor.
    enum TextUnder : int32_t { kNoTextUnder = 0, kLinkUnder = 1, kSelectableTextUnder = 2 };
    int32_t TextCursorAt(int32_t x, int32_t y) const;
    int32_t textCursor_ = kNoTextUnder;
    bool MouseLockAllowed();
    // A settings dialog is up asking the user something: always outside interactive full
    // screen, and inside it while the keyboard is not yet the movie's.
    bool PermissionPromptShowing();
    void HoldPointer(bool locked);
    ViewScreen* screen_;
    std::unique_ptr<ViewClient> client_;
    // A drag of a zoomed-in stage from a press on no button: the pointer's last point (view
    // pixels).
    bool panning_ = false;
    int32_t panX_ = 0, panY_ = 0;
    // The node whose hand-cursor question was last answered, and its answer.
    const SObject* handTarget_ = nullptr;
    bool handAnswer_ = true;
    // Guards the exchange of the display context.
    PlatformCriticalSection lock_;
    DisplayContext* displayContext_ = nullptr;
    std::string createdMode_;
    // The display canvas's entry in the player's bitmap memory, and the canvas it counts.
    std::unique_ptr<CanvasCacheItem> displayCanvasItem_;
    const Canvas* accountedCanvas_ = nullptr;
    std::array<kestrel_stage3d::Stage3DObject*, kStage3DSlots> stage3Ds_{};
    corvex::ScriptObject* imeClient_ = nullptr;
    SObject* lastFocusLoser_ = nullptr;
};

} // namespace coreplayer
