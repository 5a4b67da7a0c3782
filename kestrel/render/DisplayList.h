#pragma once
// A display list: the tree of display objects under one root, the render target it paints
// into with the rectangles to repaint, and the player core's placement operations that the
// timelines call. It places, moves, removes, swaps and re-parents nodes, rebuilds a
// timeline's children when it goes back to an earlier frame, keeps the registry of live
// timelines and the queues of ActionScript 1 and 2 blocks, and tracks buttons under the
// pointer.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/displaylist/ActionContext.h"
#include "kestrel/render/displaylist/ActionList.h"
#include "kestrel/render/displaylist/DirtyRectList.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/displaylist/ScriptPointer.h"
#include "kestrel/render/displaylist/TextFocusMemory.h"
#include "kestrel/render/displaylist/TimelineRegistry.h"
#include "kestrel/render/video/CanvasVideoPlane.h"
#include "kestrel/swf/MovieHost.h"

class Canvas;
class ScriptInlineImages;
namespace corvex { class Telemetry; }
struct RasterGlobals;

class DisplayList : public MovieHost {
public:
    // Nodes held across work that may destroy them (a button's state change removes what its
    // old state showed, a script run removes clips): each pointer becomes null when its node
    // goes. Watches live on the stack and end in the reverse order of their start.
    struct NodeWatch {
        NodeWatch(DisplayList& owner, SObject* watched);
        NodeWatch(DisplayList& owner, std::vector<SObject*> watched);
        ~NodeWatch();
        NodeWatch(const NodeWatch&) = delete;
        NodeWatch& operator=(const NodeWatch&) = delete;
        DisplayList& list;
        SObject* node;
        std::vector<SObject*> nodes;
        NodeWatch* next;
    };

    // Timelines nested deeper than this stop with kErrorTooDeep.
    static constexpr int kMaxNesting = 64;
    static constexpr int kErrorTooDeep = -6;
    // Nodes beyond this many are refused: a movie cannot grow the list without bound.
    static constexpr int kMaxNodes = 100000;
    // Player messages of the placement (category 2).
    static constexpr int kMessageCategoryPlacement = 2;
    static constexpr int kMessageCategoryWarning = 3;
    static constexpr int kMessageDepthTaken = 29;
    static constexpr int kMessageNoCharacter = 30;
    // Script errors of the re-parenting operations.
    static constexpr int kErrorAddedToOwnChild = 2150;
    // The length of an empty block queued to initialise a clip: the whole rest of the movie.
    static constexpr int32_t kWholeBlock = 0x7FFFFFFF;
    // Messages kept for inspection; older ones are dropped.
    static constexpr size_t kMaxKeptMessages = 256;

    // The button under a pointer, kept so that a button the timeline re-creates takes over
    // its state.
    struct ButtonTrack {
        SObject* button = nullptr;
        uint32_t state = SObject::kButtonIdle;
        const SObject* parent = nullptr;
        const CharacterDef* character = nullptr;
        int16_t depth = 0;
        uint16_t ratio = 0;
        void Reset() { *this = ButtonTrack(); }
        bool Describes(const SObject* node) const;
    };

    struct Message {
        int category;
        int id;
        int32_t argument;
        int32_t second = 0;
    };

    explicit DisplayList(RasterGlobals* globals = nullptr);
    RasterGlobals* Globals() const { return globals_; }
    ~DisplayList() override;
    DisplayList(const DisplayList&) = delete;
    DisplayList& operator=(const DisplayList&) = delete;

    SObject* Root() { return &root_; }
    // The timeline is advanced every frame; not owned.
    void RegisterTimeline(ScriptThread* timeline) override;
    // Forgets the timeline: its registry slot and every queued block that targets it.
    void UnregisterTimeline(ScriptThread* timeline) override;
    // A movie is loaded into the clip: its children go and its own timeline is frozen.
    void ClearClipForLoad(SObject* node) override;
    // The size the header of a loaded PNG, GIF or JPEG gives (JPEG capped at the largest
    // bitmap a current movie may make).
    bool ReadImageSize(int32_t kind, const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height) override;
    // One frame of every registered timeline, in registration order.
    void AdvanceFrame();
    // The tree below the root, one node per line: depth, kind, id, matrix, name.
    std::string Describe() const;
    int NodeCount() const { return nodes_; }
    TimelineRegistry& Timelines() { return registry_; }
    // The two lists of timelines that frame processing walks.
    TimelineChain frameLists[2];

    // MovieHost.
    SObject* PlaceObject(SObject* parent, const PlaceInfo& info) override;
    SObject* MoveObject(SObject* parent, const PlaceInfo& info) override;
    void RemoveChildAtDepth(SObject* parent, int32_t depth) override;
    SObject* RemoveChildOfMovie(SObject* parent, int32_t depth, ScriptPlayer* movie) override;
    bool GetNodeState(SObject* node, NodeState* out) override;
    void CopyDuplicatedState(SObject* source, SObject* copy, int32_t version) override;
    SObject* ReplaceNode(SObject* parent, SObject* old, const PlaceInfo& info, bool carryCache) override;
    void SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex) override;
    void ReportMessage(int32_t group, int32_t number, const char*) override { OutputMessage(group, number, 0); }
    void OutputConsoleMessage(int32_t category, int32_t id) override { OutputMessage(category, id, 0); }
    void PurgeCaches() override;
    const void* ReadBitmapMemory(uint64_t* bytesByKind, int count) override;
    // Counted with the bitmap memory, under the category as its kind.
    std::unique_ptr<PlayerMemoryEntry> RegisterMemory(int32_t category, int64_t bytes) override;
    BitmapCache* PlayerBitmapCache() override { return bitmapCache_.Get(); }
    void ShareBitmapCache(BitmapCache* cache) override { bitmapCache_.Set(cache); }
    GradientRampCache* PlayerRampCache() override { return rampCache_.get(); }
    void ShareRampCache(std::shared_ptr<GradientRampCache> cache) override { rampCache_ = std::move(cache); }
    // The cache this list's pixels are accounted in: its player's, or the process's own for a
    // list no player hosts.
    BitmapCache& Bitmaps();
    void SetBackgroundColor(uint32_t rgb) override { SetBackgroundColor(int32_t(0xFF000000u | rgb), -1); }
    void BeginRewind(SObject* parent) override { BeginRewind(parent, 0); }
    void EndRewind(SObject* /*parent*/) override { EndRewind(0); }
    void MarkSkipAdvance(SObject* node) override;
    ScriptPlayer* ParentMovie(SObject* node) override;
    void Halt() override;
    // The player whose sound mixer the list's timelines play through (none: they play nothing),
    // and whose render quality their scripts read.
    void SetSoundHost(MovieHost* host) { soundHost_ = host; }
    CSoundMixer* GetSoundMixer() override { return soundHost_ ? soundHost_->GetSoundMixer() : nullptr; }
    CSoundMixer* ExistingSoundMixer() override { return soundHost_ ? soundHost_->ExistingSoundMixer() : nullptr; }
    SoundPlayerLink* GetSoundPlayer() override { return soundHost_ ? soundHost_->GetSoundPlayer() : nullptr; }
    void AncestorSoundTransforms(ScriptThread* timeline, std::vector<SoundXform>* out) override;
    bool GetRenderQuality(RenderQuality* out) override { return soundHost_ && soundHost_->GetRenderQuality(out); }
    void SetRenderQuality(const RenderQuality& quality) override
    {
        if (soundHost_)
            soundHost_->SetRenderQuality(quality);
    }
    void StreamSoundTimeline(ScriptThread* timeline, bool playing) override
    {
        if (soundHost_)
            soundHost_->StreamSoundTimeline(timeline, playing);
    }
    bool HeldByStreamSound(ScriptThread* timeline) override
    {
        return soundHost_ && soundHost_->HeldByStreamSound(timeline);
    }
    void SetHalted(bool h) override { halted_ = h; }
    bool IsHalted() const override { return halted_; }
    void EnableDeviceText() override { deviceText = true; }
    int CheckStack() override { return nesting_ > kMaxNesting ? kErrorTooDeep : 0; }
    // Native stack the walks over the tree (drawing, dirty regions, layout, bounds, hit tests)
    // keep free below them: scripts can nest nodes deeper than the thread's stack holds.
    static constexpr size_t kWalkStackReserve = 204800;
    // Less than that is left: the list halts and the caller ends its branch of the walk.
    bool StackShort() {
        if (StackRemaining() >= kWalkStackReserve) return false;
        halted_ = true;
        return true;
    }
    void OnTag(ScriptThread* timeline, int code, int32_t length) override;
    void QueueActions(ActionList list, ScriptThread* target, int32_t offset, int32_t length,
                      int32_t fileOffset, int32_t eventIndex = -1) override;
    void DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) override;
    uint32_t ClipEventHandlers(ScriptThread* timeline) override
    {
        return clipEventHandlers ? clipEventHandlers(timeline) : 0;
    }
    // A handler call with no bytes of its own, for the clip's event.
    void QueueClipEvent(ScriptThread* timeline, int eventIndex, bool initList) override;
    // The keys' handlers of a script object run for the object that holds the keyboard focus.
    bool HasFocus(SObject* node) override { return node && node == keyboardFocus; }
    // The clip events a timeline's script object handles; filled by the ActionScript 1 and 2
    // engine.
    std::function<uint32_t(ScriptThread*)> clipEventHandlers;
    // A timeline has left the list (its clip was removed); the ActionScript 1 and 2 engine
    // lets go of the clip's script object.
    std::function<void(ScriptThread*)> timelineRemoved;
    // A text field was placed: the ActionScript 1 and 2 engine brings it and its bound
    // variable into step before the frame's scripts look at either.
    std::function<void(SObject*)> textFieldPlaced;
    // The player reset: the buttons' tracking ends and the hit cache goes; then the
    // ActionScript 1 and 2 engine drops its drag (`pointerStateCleared`, which it fills).
    void ClearPointerState() override;
    std::function<void()> pointerStateCleared;
    // The limits of the last ScriptLimits tag (0: none given); `scriptLimits` tells the
    // ActionScript 1 and 2 engine, which fills it.
    int32_t scriptRecursionLimit = 0;
    int32_t scriptTimeoutMs = 0;
    std::function<void(int32_t recursion, int32_t timeoutMs)> scriptLimits;
    void SetScriptLimits(int32_t recursion, int32_t timeoutMs) override {
        scriptRecursionLimit = recursion;
        scriptTimeoutMs = timeoutMs;
        if (scriptLimits) scriptLimits(recursion, timeoutMs);
    }
    // The first local-connection manager of the ActionScript 1 and 2 engine (null: none made
    // yet); filled by that engine.
    std::function<LocalConnectionManager*()> localConnections;
    std::array<LocalConnectionManager*, 2> FirstLocalConnectionManagers() override
    {
        return {localConnections ? localConnections() : nullptr, nullptr};
    }
    // Lets the local connections of the ActionScript 1 and 2 engine go; filled by that engine.
    std::function<void()> releaseLocalConnections;
    void ReleaseLocalConnectionsForReset() override
    {
        if (releaseLocalConnections) releaseLocalConnections();
    }
    // Serves the local connections of the ActionScript 1 and 2 engine; filled by that engine.
    std::function<void()> serviceLocalConnections;
    void ServiceLocalConnections(size_t machine) override
    {
        if (machine == 0 && serviceLocalConnections) serviceLocalConnections();
    }
    // Runs the queued actions of the ActionScript 1 and 2 engine; filled by that engine.
    std::function<void()> runQueuedActions;
    void RunQueuedActions() override
    {
        if (runQueuedActions) runQueuedActions();
    }
    // Runs the construct event's blocks at once; filled by that engine. Without it they go.
    std::function<void()> runConstructActions;
    void RunConstructActions() override;
    // The version of the ActionScript 1 and 2 code running now (0: none); filled by that engine.
    std::function<int32_t()> runningActionVersion;
    int32_t RunningActionVersion() override { return runningActionVersion ? runningActionVersion() : 0; }
    // Loads the file `url` of a text field's inline image into its clip `content` (an empty
    // clip under the field's node); filled by the ActionScript 1 and 2 engine, which reaches
    // the player's loads. None: such images stay empty.
    std::function<void(SObject* content, const std::string& url, bool checkPolicyFile)> loadInlineImage;
    // Makes the images of the fields of ActionScript 3 movies; set by that machine's host.
    ScriptInlineImages* scriptInlineImages = nullptr;
    // A loaded movie has its first frame: a text field's image that it fills takes its size.
    void OnMovieStart(ScriptPlayer* movie) override;
    // Sets a variable of a movie's root clip; filled by the ActionScript 1 and 2 engine.
    std::function<void(ScriptPlayer*, const std::string&, const std::string&)> movieVariables;
    void SetMovieVariable(ScriptPlayer* movie, const std::string& name, const std::string& value) override
    {
        if (movieVariables)
            movieVariables(movie, name, value);
    }

    // Removal. The node at `depth` (or the child whose timeline is `timeline`) leaves its
    // parent and is destroyed; null when nothing was removed.
    SObject* RemoveChildAt(SObject* parent, int32_t depth, ScriptThread* timeline = nullptr);
    // Unlinks the node at `*link` and destroys it. True when it was unlinked; false when a
    // clip with unload work is parked at the complement of its depth until the purge, when
    // its removal is already under way, or when a node of an ActionScript 3 movie is still
    // wanted by script (it stays detached, owned by the list).
    bool RemoveObject(SObject** link);
    // Finishes the removals parked for unload handlers.
    void PurgeRemovedClips();
    bool IsRemovalPending(ScriptThread* timeline) const { return removalPending_.count(timeline) != 0; }
    // Exchanges the nodes at two depths, or moves the one node to the free depth.
    void SwapDepths(SObject* parent1, int32_t depth1, SObject* parent2, int32_t depth2);
    // Adds the drawn area of the node, or of its drawn descendants, to the dirty rectangles.
    void InvalidateSubtree(SObject* node);
    // Drops the list's references to the node (button tracking, the hit cache, its queued
    // video render state).
    void ForgetObject(SObject* node);

    // How a video node's frames are drawn, told to its script object as a "renderState" event
    // once the frame work allows it (not from inside the render walk that decoded them).
    struct VideoRenderState {
        SObject* node;
        bool accelerated;
        std::string codec; // "" when the content may not know it
        bool stream;       // the node shows a NetStream's pictures
    };
    void QueueVideoRenderState(SObject* node, bool accelerated, std::string codec, bool stream);
    // The queued states, oldest first; the queue is left empty.
    std::vector<VideoRenderState> TakeVideoRenderStates();

    // What the ActionScript 3 side does when a node of its movies leaves a parent through
    // removal; filled by that layer. Without hooks such nodes are destroyed at once.
    struct Script3Removal {
        // The node has left its parent: its display object gets "removed" and, when it was on
        // the stage, "removedFromStage" for it and its descendants, then forgets its parent.
        std::function<void(SObject*)> removed;
        // The subtree may be destroyed now: no frame work of the scripts is pending for it
        // and no script refers to any of its nodes.
        std::function<bool(SObject*)> mayDestroy;
        // Takes the subtree's nodes out of the scripts' pending frame work, before they go.
        std::function<void(SObject*)> forget;
    };
    Script3Removal script3Removal;

    // Re-parenting by script: 0, or kErrorAddedToOwnChild (the node stays where it was).
    int InsertIntoParent(SObject* node, SObject* parent, int32_t index);
    void RemoveFromParent(SObject* node);
    // Detached nodes made by script belong to the list until destroyed with this.
    SObject* CreateDetachedNode(CharacterDef* character);
    void DestroyDetached(SObject* node);
    // The nodes off the list it keeps, in the order they left it or were made.
    const std::vector<SObject*>& DetachedNodes() const { return detached_; }

    // Rewinds: the node lends its children to the replay, then the two lists merge.
    void BeginRewind(SObject* node, int stack);
    void EndRewind(int stack);
    bool RewindInProgress() const { return !rewind_[0].entries.empty(); }
    static bool SamePlacement(const SMATRIX& m1, const SMATRIX& m2, const ColorTransform& c1,
                              const ColorTransform& c2);

    // Clip initialisation of a placed subtree (ActionScript 1 and 2 clips of version 6 on).
    void InitPlacedClips(SObject* node);
    // Appends a block to a queue; false when nothing was queued.
    bool QueueBlock(::ActionList& list, const ::ActionList::Block& block);
    // Neutralises every queued block of the timeline.
    void ForgetTimelineActions(ScriptThread* timeline);
    ::ActionList initActions;
    ::ActionList constructActions;
    ::ActionList frameActions;
    ::ActionList nextFrameActions;
    // The runs of ActionScript 1 and 2 code in progress.
    ActionRuns actionRuns;
    // Blocks of a timeline whose movie waits for the symbols it imports: held back from the
    // four queues, in order, until its imports are bound.
    void HoldActionsOf(ScriptThread* timeline) override;
    void ReleaseHeldActions(ScriptThread* timeline) override;
    void QueueImportedInitActions(ScriptThread* target, ScriptPlayer* codeMovie, int32_t offset, int32_t length,
                                  int32_t fileOffset) override;
    void MovieDictionaryGoing(ScriptPlayer* movie) override;
    // The held blocks of a timeline, by queue (frame, init, construct, next frame); null when none.
    const ::ActionList* HeldActions(ScriptThread* timeline, int which) const;
    // A run of the player's own code: a context without registers over an empty list of its
    // own, current until popped.
    bool PushSystemActionContext() override;
    void PopActionContext() override { actionRuns.PopActionContext(); }

    // Buttons.
    // Shows state `state` of a button character by placing and removing its records.
    void SetButtonState(SObject* button, uint8_t state, bool force = false);
    // Reads a button character's records in order, each as its state flags (0x1 up, 0x2 over,
    // 0x4 down, 0x8 hit test), character id and placement (at `baseDepth` plus the record's
    // depth); `visit` returning false stops the reading.
    enum ButtonRecordsEnd { kButtonRecordsComplete, kButtonRecordsStopped, kButtonRecordsTruncated, kButtonRecordsBadFilters };
    using ButtonRecordVisitor = std::function<bool(uint8_t flags, uint16_t id, PlaceInfo& info)>;
    static ButtonRecordsEnd ReadButtonRecords(const CharacterDef* button, int32_t baseDepth,
                                              const ButtonRecordVisitor& visit);
    // Runs the transition's actions (condition actions, clip events).
    void RunButtonTransition(SObject* button, int transition, int keyCode = 0);
    // The transition (0 to 8) a change between two button states is; -1 for none.
    static int ButtonTransitionBetween(uint8_t from, uint8_t to);
    // A key press for a button: the first DefineButton2 condition whose key is `key` (a SWF
    // key code: the character, or 1 left, 2 right, 13 enter, 18 tab, ...) queues its actions;
    // true when one did.
    bool RunButtonKeyPress(SObject* button, int key);
    void DoButtonTransition(SObject* button, int transition, bool secondPointer);
    // The pointer is over `target` (or nothing); true when a transition ran.
    bool TrackButton(SObject* target, bool pointerDown, int pointerIndex = 0);
    bool ActsAsButton(const SObject* node);
    ButtonTrack mouseTrack;
    ButtonTrack secondTrack;
    // Buttons whose "enabled" property is false (script-side state of later layers).
    std::function<bool(const SObject*)> isEnabled;
    // What the script engines answer about a node's script object: a property as a truth
    // value (1 true, 0 false, -1 undefined or nothing to ask), whether it is a script button,
    // and whether it is a sprite in button mode.
    std::function<int32_t(const SObject*, const char*)> scriptBooleanProperty;
    // The node of the clip a property of the node's script object names, or null.
    std::function<SObject*(const SObject*, const char*)> scriptClipProperty;
    std::function<bool(const SObject*)> isScriptButton;
    std::function<bool(const SObject*)> inButtonMode;
    // The pointer as the scripts set it.
    ScriptPointer scriptPointer;
    // Mouse.show and Mouse.hide of both script languages. A hide while the pointer is kept
    // shown (a settings dialog is up, or the player prohibits full screen) is only noted as
    // pending; a show clears that. Answers whether the pointer was visible before.
    bool ShowMouse(bool show);

    TextFocusMemory textFocusMemory;
    void BeginSeek(ScriptThread* timeline) override;
    void EndSeek(ScriptThread* timeline) override;
    // Focus. The node holding keyboard focus, and the node whose focus rectangle is shown
    // with the rectangle (device sub-pixels, empty when none is shown).
    SObject* keyboardFocus = nullptr;
    // The nodes about to take the focus while the scripts hear of the change; one that leaves
    // the list meanwhile is set to null here.
    std::vector<SObject*> focusTakers;
    SObject* focusRectNode = nullptr;
    SRECT focusRect;
    bool showFocusRect = true;
    // Moves the focus away from a node that leaves (the script side's focus change); without
    // it the focus is simply dropped.
    std::function<void(SObject*)> onFocusLost;
    // Focus and the focus rectangle leave `node` when they are on it or below it.
    void ReleaseFocusWithin(SObject* node);
    // A shown focus rectangle follows `node` (or, without one, the button under the pointer)
    // and is repainted there.
    void RedrawFocusRect(SObject* node);

    // Keyboard navigation. The object Tab moves from, with its focus bounds when it was taken
    // (device sub-pixels).
    SObject* tabFocus = nullptr;
    SRECT tabFocusRect;
    // One candidate of the tab order: its focus bounds and its sort key.
    struct TabEntry {
        SObject* object = nullptr;
        SRECT bounds;
        int32_t key = 0;
    };
    // Why the focus moves: the pointer, keyboard navigation, or a key that presses the object.
    enum FocusReason : int32_t {
        kFocusByPointer = 1,
        kFocusByKeys = 2,
        kFocusBySettingsDialog = 3,
        kFocusByActivation = 4,
        kFocusByPress = 5
    };
    // The version keyboard navigation follows: the running ActionScript 1 and 2 code's, else
    // the root movie's (the player's own answer when it gives one; 0 while it shuts down).
    // From kFocusEventsVersion on the scripts hear of focus moves by keys.
    static constexpr int32_t kFocusEventsVersion = 9;
    int32_t ActiveMovieVersion();
    // Whether new matrices of this list take the float form: the running ActionScript 1 and 2
    // code's version is above 7, else the root movie or a movie it was loaded into is of
    // version 8 or later. -1 without a root movie to ask.
    int32_t Version8Content();
    // Whether Tab may stop at `node`; `tabIndex` gets the node's own index (-1: none).
    bool IsTabEnabled(const SObject* node, int32_t* tabIndex);
    // The tab-enabled objects below `parent` in child order, depth first. Once an object with
    // a tab index is met, only objects with one are kept (`sawTabIndex` tells).
    void CollectTabObjects(SObject* parent, bool* sawTabIndex, std::vector<SObject*>* out);
    // The objects in tab order: by tab index where any has one (keys become positions), else
    // by position on the screen, top rows first.
    std::vector<TabEntry> BuildTabOrder();
    // Whether a press on `node` gives it the focus: Tab may stop at it and none of its
    // ancestors keeps its children out of the tab order.
    bool TakesFocusByPointer(const SObject* node);
    // With no focus at all, Tab goes on from the object that last had it (while it is still
    // on the list).
    void RestoreLastTabFocus();
    SObject* lastTabFocus = nullptr;
    // Tab (forward) and Shift+Tab: the focus moves to the next object in tab order, wrapping
    // at the end unless `wrapped` is given, which then gets 1 (or -1 backwards) and the focus
    // stays. False when the focus did not move.
    bool TabNext(bool backward, int32_t* wrapped = nullptr);
    // An arrow key moves the focus to the nearest object that way, those in line with the
    // focus first. False when there is none (or no focus to move from).
    enum ArrowDirection : int32_t { kArrowUp = 0, kArrowDown = 1, kArrowRight = 2, kArrowLeft = 3 };
    bool ArrowNavigate(int32_t direction);
    // The focus (and its highlight, when the object's focus-rectangle setting shows one) moves
    // to `node`; null takes it away.
    void SetTabFocus(SObject* node, int32_t reason, bool highlight);
    // The focus holder becomes `node` (null: nothing), whoever asks: the clips' handlers and
    // the Selection listeners hear of it first, then the script objects of both sides.
    void MoveFocusHolder(SObject* node);
    // The highlight goes (the pointer took over); Tab goes on from where the focus is.
    void HideFocusHighlight();
    // A shown highlight moves with its object (both places are repainted).
    void FollowFocusHighlight();
    // After the display changed: a focus whose highlight showed and whose object left goes
    // to the object now in its place, else on to the first in tab order.
    void SyncTabFocus();
    bool tabFocusLost = false;
    SRECT lostTabFocusRect;
    // The player's settings dialog: once, the focus holder is kept aside (with whether the
    // highlight showed) and the focus cleared; while it is open Tab visits only the objects of
    // the dialog's level. Leaving gives the kept holder the focus back.
    void EnterSettingsDialogFocus() override;
    void LeaveSettingsDialogFocus() override;
    void DropSettingsDialogFocus() override;
    bool settingsDialogActive = false;
    bool highlightBeforeDialog = false;
    SObject* focusBeforeDialog = nullptr;
    // The window lost activation: the focus goes, kept (with whether its highlight showed)
    // until the window is active again and it comes back.
    void WindowActivated(bool active);
    SObject* focusBeforeDeactivation = nullptr;
    bool highlightBeforeDeactivation = false;
    // Enter or Space on a focused button, or a clip acting as one: pressed and released. True
    // when one was.
    bool ActivateFocus();
    // What the scripts of the list's objects answer and hear about keyboard focus; each is
    // optional.
    struct ScriptFocusHooks {
        // The object's own answer for "tabFocusable" (whether Tab may stop at it),
        // "tabEnabled", "tabChildren" or "focusRect": 1, 0, or -1 when its scripts leave it to
        // the node's kind and the default.
        std::function<int32_t(const SObject*, const char*)> property;
        // The focus is about to move by keys to `to` (null: out of the movie); true when the
        // scripts kept it where it is.
        std::function<bool(SObject* to, bool shift)> keyFocusChange;
        // The same for a move by the pointer (a click on a text field, or beside it).
        std::function<bool(SObject* to)> pointerFocusChange;
        // The node of the interactive object a press at a stage point (twips) is for, null
        // for the stage itself; false when the scripts have no say (no such movie runs).
        std::function<bool(SPOINT stage, SObject** hit)> pressedObject;
        // The object holding the focus changed (either may be null); the scripts hear of it.
        std::function<void(SObject* from, SObject* to)> moved;
        // A focused object was pressed and released by a key; true when its scripts took it.
        std::function<bool(SObject*)> activated;
        // The nodes of a button's state objects that measure its focus area: the hit-test
        // state's, or with `local` the up, over and down states' (a state without an object
        // adds none).
        std::function<void(const SObject* button, bool local, std::vector<SObject*>* states)> buttonStates;
    };
    ScriptFocusHooks script3Focus;
    // The ActionScript 1 and 2 side of a focus move (the clips' focus handlers); without it
    // the holder is simply replaced.
    std::function<void(SObject*)> moveFocus;
    // Whether objects that leave it to the movie show the focus highlight.
    bool focusRectDefault = true;

    // Listeners for touch and for gesture events on the objects of the list, summed over the
    // nodes placed in it (each node keeps its own counts).
    int32_t touchListenerCount = 0;
    int32_t gestureListenerCount = 0;
    // A node's own counts change by the amounts given; a list that holds the node follows.
    void AddListenerCounts(SObject* node, int32_t touch, int32_t gesture);
    // The node is placed in this list (under its root).
    bool Holds(const SObject* node) const;

    // Render target and dirty rectangles.
    RenderTarget* GetRenderTarget() { return target_; }
    void SetCanvas(Canvas* canvas) { target_->SetCanvas(canvas); }
    int32_t GetSubpixelFactor() const { return target_->SubpixelFactor(); }
    // The factor of `list`, or 4 without one.
    static int32_t GetSubpixelFactor(const DisplayList* list) { return list ? list->GetSubpixelFactor() : 4; }
    // Every node of the tree drops its built render data (edges and fills are made again on
    // the next paint), then the raster context its caches.
    void FreeRenderData();
    void SetDirty() { needsUpdate = true; }
    void InvalidateAll();
    void RepaintAll() override { InvalidateAll(); }
    void MarkAllChanged() override { root_.Modify(SObject::kChanged); }
    void AddDirtyRect(const SRECT& r) { target_->AddDirtyRect(r, true); }
    // `r` in pixels, clipped to viewClip when that is not empty.
    void AddViewDirtyRect(SRECT r);
    void ClearViewDirtyList() { viewDirty.Clear(); }
    void InvalidateHitCache() { hitCacheValid = false, hitCacheNode = nullptr; }
    // Priority -1 always sets the colour; otherwise a stored priority not below it wins.
    void SetBackgroundColor(int32_t argb, int32_t priority);
    void ResetBackgroundColor();

    SMATRIX camera{};
    // The stage videos' planes painted beneath the objects, by layer (not owned). Before a
    // render pass that finds videoPlanesChanged, placeVideoPlanes puts them again, told the
    // camera (twips to sub-pixels), the sub-pixel factor and the canvas (pixels); a new camera
    // or canvas raises it too.
    render::CanvasPlaneSlots videoPlanes{};
    bool videoPlanesChanged = false;
    // Where the stage's GPU layers show their frames beneath the objects (stage pixels; empty:
    // the layer shows nothing there): the render pass leaves those areas transparent.
    static constexpr size_t kGpuLayerSlots = 4;
    std::array<SRECT, kGpuLayerSlots> gpuLayerAreas{};
    // The canvas pixels a rectangle of stage pixels covers through the camera, as the stage is
    // scaled and placed in the view; one to one before a renderer placed the camera.
    SRECT StagePixelsToCanvas(const SRECT& stagePixels) const;
    std::function<void(const SMATRIX& camera, int32_t factor, const SRECT& canvas)> placeVideoPlanes;
    // Each render pass, once the planes are placed and have taken their pictures: planes the
    // presenter draws itself are handed their pictures (those are left transparent in the
    // canvas, see CanvasVideoPlane::drawnByPresenter).
    std::function<void()> presentVideoPlanes;
    // Device pixels per point of the display the list is shown on (2 on a high-density one):
    // the geometry scripts ask for in the list's space may be divided by it.
    float viewScale = 1.0f;
    // The telemetry session the drawing reports its spans to (".rend.update.surface" for each
    // cached surface brought up to date); not owned, null for none.
    corvex::Telemetry* telemetry = nullptr;
    // Where the drawing reports its region records (what it redrew, for which object); not
    // owned, null for none. The records are written only while it is active.
    corvex::TelemetryRegions* regions = nullptr;
    void SetRenderTelemetry(corvex::Telemetry* session, corvex::TelemetryRegions* regionRecords) override {
        telemetry = session;
        regions = regionRecords;
    }
    corvex::TelemetryRegions* ActiveRegions() const { return regions && regions->RegionsActive() ? regions : nullptr; }
    // The names a region record gives for a node: its instance name (none for an unnamed one)
    // and the class name of its script object ("" for none).
    struct RegionNames {
        std::optional<std::string> name;
        std::string symbol;
    };
    virtual RegionNames RegionNamesOf(const SObject* node) const {
        RegionNames names;
        if (node->hasName) names.name = node->name;
        return names;
    }
    // The movie's stage (twips) the camera shows; empty until a renderer sets it.
    SRECT stageRect;
    // The perspective of the stage that 3D objects are projected with, made again when the
    // camera or the sub-pixel factor changed.
    const Projection3D& StageProjection();
    bool needsUpdate = false;
    bool transparent = false;
    // The stage quality as the camera passes it to the rasterizer: bitmaps drawn without
    // smoothing, and bitmaps drawn smaller averaged with more care.
    bool smoothingOff = false;
    bool highQualityMinify = false;
    // Set while one part of the tree is drawn alone (printing, a capture): the stage camera
    // stays as it is unless the sub-pixel factor changes.
    bool cameraLocked = false;
    // The player's option of blending in linear light, which the camera passes to the
    // rasterizer.
    bool linearLight = false;
    // A stage that is not scaled shows one stage pixel as this many view pixels: the content's
    // own scale times the display's backing scale (device pixels per point).
    float contentScale = 1.0f;
    float backingScale = 1.0f;
    // Told after the camera changed (the view lays itself out again); may be empty.
    std::function<void()> onViewChanged;
    // A text field of a loaded movie draws with the platform's fonts rather than outlines.
    bool deviceText = false;
    DirtyRectList viewDirty;
    SRECT viewClip;
    bool hitCacheValid = false;
    SObject* hitCacheNode = nullptr;

    std::function<void(ScriptThread*, int, int32_t)> onTag;
    // 0xAARRGGBB, -1 for none.
    int32_t backgroundColor = -1;
    int32_t backgroundPriority = 0;
    int32_t backgroundColorCopy = -1;
    std::vector<Message> messages;
    // Keeps a message (the oldest goes when the list is full).
    void OutputMessage(int category, int id, int32_t argument, int32_t second = 0);
    int corruptReports = 0;
    int refusedPlacements = 0;
    int queuedActions = 0;
    int abcBlocks = 0;
    // Generated instance names count from here.
    int32_t instanceCounter = 0;
    // Set when a node gained or changed a render target of its own.
    bool renderTargetsChanged = false;
    // Set once a node of the list has a target of its own: from then on every frame lays out
    // the cached surfaces.
    bool cachedSurfacesUsed = false;
    // Set once a node of the list has a 3D transform.
    bool uses3D = false;
    // The player renders through an accelerated compositor: the cached surfaces made from then
    // on keep their alpha even where an opaque background fills them.
    bool acceleratedRendering = false;
    // The node's own render target, made bound to this list when missing.
    RenderTarget* EnsureOwnRenderTarget(SObject* node);
    // A script's cacheAsBitmap: the node draws through a surface of its own while set.
    void SetCacheAsBitmap(SObject* node, bool on);
    // A script's 3D transform (in pixels; null removes it): the node is drawn through a surface
    // of its own, projected in perspective.
    void SetMatrix3D(SObject* node, const Matrix44* m);
    // A script's opaqueBackground: a colour (0xRRGGBB) drawn behind the node's content, or none.
    void SetOpaqueBackground(SObject* node, bool on, uint32_t rgb);
    // A script's scrollRect (twips of the node's space): only that rectangle of the node shows,
    // at the node's origin; off with `on` false.
    void SetScrollRect(SObject* node, bool on, int32_t x, int32_t y, int32_t width, int32_t height);
    // A script's filters: copies of `filters` in order become the node's (none: it has none),
    // until a placement gives it others.
    void SetFilters(SObject* node, const FilterList& filters);
    // The node's filters as they are drawn; null when it has none.
    const FilterList* GetFilters(SObject* node);

private:
    BitmapCacheHold bitmapCache_;
    std::shared_ptr<GradientRampCache> rampCache_;
    int32_t seekNesting_ = 0;
    // A range of `codeMovie`'s image queued on `list` for `target`.
    void QueueRange(::ActionList& list, ScriptThread* target, ScriptPlayer* codeMovie, int32_t offset, int32_t length,
                    int32_t fileOffset, int32_t eventIndex);
    // A field placed where the remembered one was takes its state and the focus.
    void RestoreRememberedFocus(SObject* node);

    struct HeldActionLists {
        ::ActionList lists[4];
    };
    std::map<ScriptThread*, std::unique_ptr<HeldActionLists>> heldActions_;
    // The queues in the order the held lists keep them.
    ::ActionList* HeldQueue(int which);

    MovieHost* soundHost_ = nullptr;
    // Each node being rebuilt keeps its own set-aside children, so a rewind that starts
    // inside another loses nothing.
    struct RewindEntry {
        SObject* parent;
        SObject* savedChildren;
    };
    struct RewindStack {
        std::vector<RewindEntry> entries;
        bool needsTextSync = false;
    };

    // The node being destroyed while the focus leaves it: the script side hears of the focus
    // change then, and nothing it places under that node may outlive it.
    SObject* focusLeavingDoomed_ = nullptr;
    NodeWatch* nodeWatches_ = nullptr;
    void Destroy(SObject* node);
    // Destroy's part for one node whose children are gone.
    void DestroyChildless(SObject* node);
    void DestroyChildren(SObject* node);
    void DestroyList(SObject* first);
    SObject* Parent(SObject* parent) { return parent ? parent : &root_; }
    // The target children of `parent` draw into.
    RenderTarget* ChildTarget(SObject* parent);
    void RebindSubtree(SObject* node);
    void AttachSpriteTimeline(SObject* node, const PlaceInfo& info);
    // A timeline without frames for buttons, text fields and videos: their clip events go
    // to it. Not advanced by the frame loop.
    void AttachFramelessTimeline(SObject* node);
    // The cache-as-bitmap, opaque-background and filter settings of a placement record (a
    // move record with `move`).
    void ApplyCacheSettings(SObject* node, const PlaceInfo& info, bool move);
    // A rewind keeps `x` in place of `d`: x takes d's cache settings and filters.
    void CopyCacheSettings(SObject* x, const SObject* d);
    // Readies the descendants of a clip for unloading; true when any has unload work.
    bool UnloadChildren(SObject* node);
    // Neutralises the timeline's queued blocks, keeping its load and unload events when asked.
    void ForgetQueuedBlocks(ScriptThread* timeline, bool keepLoadAndUnload);
    bool KeepOnRewind(const SObject* old, const SObject* fresh) const;
    // Removes `x`, an old node the merge does not keep, linked at `at` of the new list; `at`
    // moves past it when its removal waits for unload work.
    void RemoveMerged(SObject* parent, SObject**& at, SObject* x);
    void TakePlacement(SObject* old, SObject* fresh);
    static int32_t MovieVersion(const SObject* node);
    // The root clip of a movie the player preloaded, while it is that movie's.
    static bool IsPreloadRoot(const SObject* node);
    static bool IsScript3(const SObject* node);

    RasterGlobals* globals_ = nullptr;
    RenderTarget* target_ = nullptr;
    SObject root_;
    bool halted_ = false;
    int nesting_ = 0;
    int nodes_ = 0;
    TimelineRegistry registry_;
    std::vector<std::unique_ptr<ScriptThread>> retired_;
    std::vector<VideoRenderState> videoRenderStates_;
    RewindStack rewind_[2];
    bool mergeInProgress_ = false;
    bool removalsPending_ = false;
    bool purging_ = false;
    std::unordered_set<ScriptThread*> removalPending_;
    std::vector<SObject*> detached_;
    std::unique_ptr<Projection3D> stageProjection_;
    SMATRIX projectionCamera_{};
    int32_t projectionFactor_ = 0;
};
