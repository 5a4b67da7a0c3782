#pragma once
// Runs the ActionScript 1 and 2 blocks a display list queued: init actions first, then the
// frame's blocks, each on its timeline; the interpreter reaches the timelines through this
// runner's clip operations over the display list's nodes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <functional>

#include "kestrel/avm1/PrintPages.h"
#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/ContextMenuNatives.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/RenderQuality.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/text/field/EditTextTable.h"

class ActionList;
class DisplayList;
class EditText;
struct PlatformGlobals;
class ScriptPlayer;
class SObject;

namespace avm1 {

class ActionRunner : public ClipHost {
public:
    // `root` is the main timeline (level 0); trace lines go to `trace`. Script objects live on
    // `heap` (the one the ActionScript 3 machine uses), or on a heap of their own without it.
    ActionRunner(DisplayList& list, ScriptThread* root, Interpreter::Output trace, corvex::GC* heap = nullptr);
    ~ActionRunner() override;

    Interpreter& Interp() { return interp_; }
    // Runs every queued block (init actions before frame actions) and empties the lists, then
    // the engine's frame services. Returns the number of blocks run.
    int32_t RunQueued();
    // The same in two halves, for a frame whose other script work comes between them.
    int32_t RunQueuedBlocks();
    void RunFrameServices() { interp_.RunFrameServices(); }
    void DoActions() override;
    bool HasQueuedActions() override;
    uint32_t EventJitterMicros() override;
    uint32_t TimerJitterMicros() override;
    // Blocks stopped by a limit or by malformed code (the queue was then dropped).
    int32_t Aborts() const { return aborts_; }
    // A key went down or up (its script key code and character): the keyboard state follows
    // and Key's listeners run as handlers of a movie of `version`; a limit that stops them
    // drops what was queued, as for a block.
    void DeliverKey(bool down, int32_t keyCode, int32_t ascii, int32_t version);
    // The keyboard state alone, before the clips hear of the key.
    void SetKeyState(bool down, int32_t keyCode, int32_t ascii);
    void SetRoot(ScriptThread* root) { root_ = ClipRef(root); }
    // The pointer moved, went down or up, or the wheel turned (`delta` lines), at a stage
    // point (twips): a dragged clip follows it and Mouse's listeners run as handlers of a
    // movie of `version`; a limit that stops them drops what was queued.
    void DeliverMouse(MouseEvent event, double stageX, double stageY, int32_t delta, int32_t version);
    // Brings a dragged clip to the pointer (each frame, and as the pointer moves); nothing
    // while the player is paused.
    void FollowDrag();
    // The clip being dragged, or null.
    ScriptThread* Dragged() const { return drag_.clip.get(); }
    // The script menu of a right click on `node` (null: the stage), after its onSelect ran;
    // and the choice of one of its custom items.
    ContextMenuModel PrepareContextMenu(SObject* node);
    // The same for what lies topmost under the pointer where it was last delivered.
    ContextMenuModel PrepareContextMenuAtPointer();
    // From the keyboard: the menu of the focused object, else level 0's.
    ContextMenuModel PrepareContextMenuFromKeyboard();
    bool ChooseContextMenuItem(size_t index);
    // The view's redraw outlines, as showRedrawRegions asks; set by a run in a window.
    std::function<void(bool show, uint32_t colour)> onRedrawRegions;
    // The player's settings panel; set by a run in a window.
    std::function<bool(int32_t panel)> onShowSettings;
    // The settings help page of a panel in a language; set by a run in a window.
    std::function<bool(const std::string& panel, const std::string& language)> onSettingsHelp;
    // The screen the view is on; set by a run in a window.
    std::function<void(int32_t* width, int32_t* height)> screenSize;

    // ClipHost.
    ScriptThread* Root() override;
    void InActionsRun(const std::function<void()>& run) override;
    // The player that hosts the list keeps the time limit.
    bool KeepsScriptTimeLimit() override;
    void ScriptPeriodStarted() override;
    bool ScriptTimeLimitStops() override;
    ScriptThread* Parent(ScriptThread* clip) override;
    std::string ExportName(ScriptThread* clip) override;
    ScriptThread* Child(ScriptThread* clip, const std::string& name, bool caseSensitive) override;
    void ChildNames(ScriptThread* clip, std::vector<std::string>* names) override;
    void Play(ScriptThread* clip) override;
    void Stop(ScriptThread* clip) override;
    void GotoFrame(ScriptThread* clip, int32_t frame, bool play) override;
    bool GotoLabel(ScriptThread* clip, const std::string& label, bool play, bool anyCase) override;
    void StopAllSounds(ScriptThread* clip) override;
    void ToggleQuality() override;
    // The player's render quality (the list's own without a player).
    RenderQuality Quality();
    void SetQuality(const RenderQuality& quality);
    ScriptBuffer* FrameActions(ScriptThread* clip, int32_t frame, const std::string* label,
                               std::vector<std::pair<int32_t, int32_t>>* blocks) override;
    void NextFrame(ScriptThread* clip) override;
    void PrevFrame(ScriptThread* clip) override;
    ScriptAtom GetProperty(ScriptThread* clip, int32_t index) override;
    void SetProperty(ScriptThread* clip, int32_t index, const ScriptAtom& value, double number) override;
    bool GetClipMember(ScriptThread* clip, const std::string& name, ScriptAtom* out) override;
    bool SetClipMember(ScriptThread* clip, const std::string& name, const ScriptAtom& value) override;
    bool GetDisplayProperty(ScriptThread* clip, const std::string& name, ScriptAtom* out) override;
    bool SetDisplayProperty(ScriptThread* clip, const std::string& name, const ScriptAtom& value) override;
    bool GetFieldProperty(ScriptThread* clip, const std::string& name, ScriptAtom* out) override;
    bool SetFieldProperty(ScriptThread* clip, const std::string& name, const ScriptAtom& value) override;
    std::string TargetPath(ScriptThread* clip, bool dotted) override;
    int32_t LevelNumber(ScriptThread* clip) override;
    void RemoveClip(ScriptThread* clip, int32_t version) override;
    ScriptThread* DuplicateClip(ScriptThread* clip, const std::string& name, int32_t depth) override;
    void FSCommand(const std::string& url, const std::string& argument) override
    {
        if (fsCommand) fsCommand(url, argument);
    }

    // Where the movie's FSCommands go; none: they are dropped.
    std::function<void(const std::string& url, const std::string& argument)> fsCommand;

    void LoadMovie(ScriptThread* from, const std::string& url, const std::string& window, uint8_t flags) override;
    void OpenPage(ScriptThread* from, const std::string& url, const std::string& window, const std::string& data) override;
    ScriptLoads* Loads() override { return &loads_; }
    ScriptThread* AttachClip(ScriptThread* clip, const std::string& linkage, const std::string& name,
                             int32_t depth) override;
    SObject* AttachBitmapNode(ScriptThread* clip, int32_t depth, int32_t width, int32_t height) override;
    ScriptThread* CreateTextField(ScriptThread* clip, const std::string& name, int32_t depth, int32_t x, int32_t y,
                                  int32_t width, int32_t height) override;
    bool IsTextField(ScriptThread* clip) override;
    bool IsButton(ScriptThread* clip) override;
    bool IsVideo(ScriptThread* clip) override;
    bool HasInstanceName(ScriptThread* clip) override;
    bool VideoFlags(ScriptThread* clip, uint8_t* flags) override;
    void SetVideoFlags(ScriptThread* clip, uint8_t flags) override;
    bool VideoFrameSize(ScriptThread* clip, int32_t* width, int32_t* height) override;
    bool ClearVideo(ScriptThread* clip) override;
    void DetachVideoSource(ScriptThread* clip) override;
    bool Depth(ScriptThread* clip, int32_t* depth) override;
    void ChildDepths(ScriptThread* clip, std::vector<int32_t>* depths) override;
    void Levels(std::vector<ScriptThread*>* levels) override;
    ScriptThread* Level(int32_t level) override;
    bool ChildAtDepth(ScriptThread* clip, int32_t depth, ScriptThread** child) override;
    void ChildClips(ScriptThread* clip, std::vector<ScriptThread*>* clips) override;
    bool SwapDepths(ScriptThread* clip, int32_t depth) override;
    bool Siblings(ScriptThread* a, ScriptThread* b) override;
    bool MapPoint(ScriptThread* clip, bool toStage, double* x, double* y) override;
    bool LocalBounds(ScriptThread* clip, bool withoutStrokes, SRECT* out) override;
    bool HitTestPoint(ScriptThread* clip, int32_t x, int32_t y, bool shape) override;
    void StartDrag(ScriptThread* clip, bool lockCenter, const SRECT* bounds) override;
    // The clip goes where the pointer drags it once more, then is dragged no more.
    void StopDrag() override;
    bool Bytes(ScriptThread* clip, int32_t* loaded, int32_t* total) override;
    bool SetMask(ScriptThread* clip, ScriptThread* mask) override;
    int32_t MovieVersion(ScriptThread* clip) override;
    bool LockRoot(ScriptThread* clip) override;
    void SetLockRoot(ScriptThread* clip, bool on) override;
    bool ShowMouse(bool show) override;
    // A hide asked for while the player kept the pointer shown.
    bool MouseHidePending() const;
    bool HasView() override { return stage_.hasView; }
    void ScreenSize(int32_t* width, int32_t* height) override
    {
        *width = *height = 0;
        if (screenSize) screenSize(width, height);
    }
    double ViewScale() override { return viewScale ? viewScale() : 1.0; }
    // The window's input method; without its hooks the answers are those of no view.
    struct ImeLink {
        std::function<bool(bool* on)> enabled;
        std::function<bool(bool on)> setEnabled;
        std::function<bool(std::string* mode)> conversionMode;
        std::function<bool(const std::string& mode)> setConversionMode;
        std::function<bool(const std::string& text)> setCompositionString;
        std::function<bool()> doConversion;
    } ime;
    bool ImeEnabled(bool* on) override { return ime.enabled && ime.enabled(on); }
    bool SetImeEnabled(bool on) override { return ime.setEnabled && ime.setEnabled(on); }
    bool ImeConversionMode(std::string* mode) override { return ime.conversionMode && ime.conversionMode(mode); }
    bool SetImeConversionMode(const std::string& mode) override
    {
        return ime.setConversionMode && ime.setConversionMode(mode);
    }
    bool SetImeCompositionString(const std::string& text) override
    {
        return ime.setCompositionString && ime.setCompositionString(text);
    }
    bool DoImeConversion() override { return ime.doConversion && ime.doConversion(); }
    bool HasTextInputTarget() override;
    // The view's scale factor (none: 1).
    std::function<double()> viewScale;
    int32_t RenderMode() override { return renderMode ? renderMode() : 0; }
    // How the player draws (none: software).
    std::function<int32_t()> renderMode;
    void ShowRedrawRegions(bool show, uint32_t colour) override
    {
        if (onRedrawRegions) onRedrawRegions(show, colour);
    }
    bool ShowSettings(int32_t panel) override { return onShowSettings && onShowSettings(panel); }
    bool OpenSettingsHelp(const std::string& panel, const std::string& language) override
    {
        return onSettingsHelp && onSettingsHelp(panel, language);
    }
    bool PrintPage(ScriptThread* clip, const SRECT* area, int32_t frame, cairo_t* cr, PrintPageRenderer* asBitmap,
                   int32_t* width, int32_t* height) override;
    // The player's print command: the main timeline's frames labelled "#p", one page each into
    // `cr` (without such labels the current frame, or with `allFrames` every frame), within the
    // stage, or within the timeline's bounds on its frame labelled "#b". The timeline goes back
    // to its frame, playing again when it was. The pages printed.
    int32_t PrintMainTimeline(cairo_t* cr, bool allFrames);
    // Prints the frames of `clip` (null: the main timeline) as `flags` (PrintFlags) ask, as pages
    // of the job `begin` starts: each page's area scaled to the paper, as vectors or as bitmap
    // tiles. The timeline goes back to its frame, playing again when it was. The pages printed.
    int32_t PrintFrames(ScriptThread* clip, uint32_t flags, const BeginPrint& begin);
    // A getURL of "Print:" or "PrintAsBitmap:" (with "#bframe" or "#bmax" after it) prints the
    // clip the window names, or the main timeline, through `beginPrint`.
    bool PrintURL(ScriptThread* from, const std::string& url, const std::string& window) override;
    // Where print URLs start their jobs; none: they print nothing.
    BeginPrint beginPrint;
    bool FocusPath(std::string* path) override;
    bool SetFocus(ScriptThread* clip, int32_t version) override;
    bool SetFocusToVariable(ScriptThread* from, const std::string& path, int32_t version) override;
    EditText* ClipTextField(ScriptThread* clip) override;
    EditText* FocusedTextField() override;
    void TextFieldChanged(ScriptThread* clip) override;
    void ForEachTextField(const std::function<bool(EditText*)>& visit) override;
    void ClipMemberDeleted(ScriptThread* clip, const std::string& name) override;
    void ClipMemberStored(ScriptThread* clip, StringRep16* name) override;
    bool GetBoundFieldScroll(const std::string& path, bool max, ScriptAtom* out) override;
    bool SetBoundFieldScroll(const std::string& path, const ScriptAtom& value) override;
    int32_t CharacterKind(ScriptThread* clip) override;

    // The view is `width` x `height` pixels now: with the noScale mode the stage takes that
    // size, and Stage's listeners hear onResize when it changed; the other modes keep the
    // movie's size.
    void ResizeView(int32_t width, int32_t height, bool fullScreen);
    // The window went to or from full screen: Stage's listeners hear onFullScreen with it.
    void FullScreenChanged(bool fullScreen);
    StageState* Stage() override;
    void StageLayoutChanged() override;
    void RequestFullScreen(bool enter) override
    {
        if (fullScreenRequest) fullScreenRequest(enter);
    }
    // Where scripts' full-screen requests go (none: they are refused), and where changes of
    // the scale mode or alignment go (the view lays the movie out again).
    std::function<void(bool enter)> fullScreenRequest;
    std::function<void()> onStageLayout;
    bool SettingsDialogVisible() override { return settingsDialogVisible && settingsDialogVisible(); }
    // Whether the player's settings dialog is up (none: never).
    std::function<bool()> settingsDialogVisible;

    // Where the loads of movies and variables into levels and clips go (the player core);
    // `flags` keeps the action's method bits, its clip-target bit and its variables flag; the calling clip's
    // variables are in the URL's query for GET and in `data` (form-encoded) for POST. Without
    // it getURL loads nothing.
    std::function<void(ScriptPlayer* requester, const std::string& url, LoadTarget target, uint32_t flags,
                       const std::string& data)>
        onLoadMovie;
    // Where a getURL into a browser window goes (no clip or level of that name): the page
    // `url` in the window as the movie named it, with the calling clip's variables in its
    // query for GET, or in `data` for POST. Without it no page is opened.
    std::function<void(ScriptPlayer* requester, const std::string& url, const std::string& window,
                       const std::string& data)>
        onOpenPage;
    // Where a text field's "asfunction:" link goes (the player core's queue): `call` runs the
    // function the link names, on the main timeline of the field's movie, with the link's
    // argument when it has one. Without it such a link is a getURL like any other.
    using LinkCall = std::function<void(const std::string& name, const std::string* argument)>;
    std::function<void(ScriptPlayer* requester, const std::string& url, LinkCall call)> onScriptLink;
    // Where print URLs and commands wait to be served (the player core's queue), with the
    // movie that asked. Without it they run at once.
    std::function<void(ScriptPlayer* requester, std::function<void()> run)> onQueuedCommand;
    void RunWhenServed(ScriptThread* from, std::function<void(ScriptThread* from)> run) override;
    // A variable of a clip's script object (UTF-8 name and value).
    void SetClipVariable(ScriptThread* clip, const std::string& name, const std::string& value);
    // The clip a path names from a movie's main timeline (its root when null).
    ScriptThread* FindClip(const std::string& path, ScriptPlayer* requester);

    // The text fields bound to variables show their variables' values: a field whose variable
    // changed since it last looked takes the new text; one whose variable does not exist
    // writes its initial text into it.
    void SyncBoundTextFields();
    // A field's text was edited: its bound variable takes the text now. Edits by the user
    // (`byUser`) are reported too: the function named by the variable and "_changed" in the
    // variable's timeline, and the field's onChanged handler, run.
    void TextFieldEdited(SObject* node, bool byUser = false);
    // A link clicked in a field: a getURL from the timeline the field is in.
    void FollowTextFieldLink(SObject* node, const std::string& url, const std::string& window);

private:
    // Gone with the runner: what the player core still holds of it (a queued link) asks first.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // A ScriptLimits tag's values (0 for what it leaves to the player) for the interpreter.
    void ApplyScriptLimits(int32_t recursion, int32_t timeoutMs);
    // The URL a getURL sends by `method` from the calling clip: GET puts the clip's variables
    // in its query, POST in `*data`.
    std::string WithClipVariables(ScriptThread* from, const std::string& url, uint8_t method, std::string* data);
    // The context of the code that runs for `from` (its movie's between runs), and whether it
    // is local-with-file.
    const SecurityContext* SecurityContextOf(ScriptThread* from);
    bool RunsLocalWithFile(ScriptThread* from);
    // Places `ch` under `clip` at the display depth as a named, script-made child.
    ScriptThread* PlaceScriptChild(ScriptThread* clip, CharacterDef* ch, const std::string& name, int32_t depth);
    int32_t RunLists();
    int32_t RunListsOnce();
    // Runs the list's first block (it leaves the list first); false when what ran stopped
    // everything.
    bool RunHead(::ActionList* list, int32_t& ran);
    // A clip's construct event: its blocks run at once.
    void RunConstructActions();
    bool runningLists_ = false;
    // The player's event or timer jitter for the root movie's host (the player keeps it until
    // its reset); 0 without a player or a root movie.
    uint32_t HostJitter(bool timer);
    SObject* NodeOf(ScriptThread* clip);
    // The running code edits clips' scales and rotation on their 16.16 matrices.
    bool LegacyMatrixMode();
    void LegacyMatrixChanged(SObject* node);
    // The clip's area `local` (twips of its own space) drawn into `cr`, whose units are pixels
    // of the area from its top-left corner; `scale` device units a unit. `placed`: the area is
    // of the parent's space and the clip is drawn through its own matrix, as it shows there.
    bool DrawPrintArea(SObject* node, const SRECT& local, cairo_t* cr, double scale, bool placed = false);
    bool PrintPageAsVectors(SObject* node, const SRECT& area, cairo_t* cr, const PrintRect& printable);
    bool PrintPageAsBitmap(SObject* node, const SRECT& area, PrintPageRenderer& renderer,
                           const PrintRect& printable, bool placed = false);
    // Fills the area's place with the movie's background colour, when it has one.
    void FillPrintBackground(cairo_t* cr, double width, double height);
    void SyncBoundTextFields(SObject* node);
    // False when the field or the clip it stands in went while its variable was read.
    bool SyncBoundTextField(SObject* node);
    // Brings the fields below `node` (and `node`, when `withTop`) up to date, the deepest first;
    // `after` is told of each that still stands once it took its variable.
    void SyncFieldsBelow(SObject* node, bool withTop, const std::function<void(SObject*)>& after);
    // The fields of `node` and below read their variables again, listed under their paths as
    // they are now (a clip above them was renamed).
    void RefreshBoundTextFields(SObject* node);
    // Queues the field's onScroller when its scroll or scroll limits moved since scripts last
    // heard of them.
    void NoteTextFieldScroll(SObject* node, EditText& field);
    // How many onScroller events were queued so far.
    uint64_t fieldScrollsQueued_ = 0;
    // The object and member name a text field's variable path names; null when it names none.
    ScriptObject* FieldVariable(SObject* node, const EditText& field, std::string* name);
    // The canonical text of a variable reference made from `timeline`: the path of the clip it
    // names and the variable's name, or, when it names no clip yet, the text itself made
    // absolute (so that a field bound before its clip exists is found by the same text).
    std::string NormalizeVariablePath(ScriptThread* timeline, const std::string& text);
public:
    // The bound text fields by the canonical text of their variables.
    EditTextTable& BoundFields() { return boundFields_; }
private:
    // Lists the field under its variable's current canonical text.
    void ListBoundField(SObject* node, EditText& field);
    // The member a listed field shows carries the field's path in its value from now on.
    void BindShownVariable(EditText& field, ScriptObject* object, const std::string& name);
    // The node of the first live field listed under `path`, brought up to date with its
    // variable; null when there is none.
    SObject* BoundFieldNode(const std::string& path);
    // The nodes of the fields listed under the variable `name` of `clip`.
    std::vector<SObject*> BoundFieldNodes(ScriptThread* clip, const std::string& name);
    EditTextTable boundFields_;
    // The paths of bound variables scripts stored since their fields last looked; each is
    // marked in its record, and its fields read it at the next synchronisation.
    std::vector<std::string> storedBoundPaths_;
    // The fields of the stored variables read them (not while they already do).
    void SyncStoredBoundFields();
    // The field took its variable's value as it is now, or gave it its own.
    void TookVariable(EditText& field);
    bool syncingStore_ = false;
    // The variable names fields were listed under (ASCII lower case), and a bit for each of
    // their lengths below 64 (all bits for a name of other characters): a store of another
    // name is let by without looking for fields.
    std::unordered_set<std::string> boundNames_;
    uint64_t boundNameLengths_ = 0;
    void NoteBoundName(const std::string& path);
    bool MayBeBoundName(StringRep16* name, std::string* utf8) const;
    // The members every display object's script object has ("tabIndex", "filters", ...); those
    // of version 8 only for code of version 8 and later unless `everyVersion`.
    bool GetDisplayMember(ScriptThread* clip, SObject* node, const std::string& name, ScriptAtom* out,
                          bool everyVersion = false);
    bool SetDisplayMember(ScriptThread* clip, SObject* node, const std::string& name, const ScriptAtom& value,
                          bool everyVersion = false);
    void DropAfterAbort();
    // The keyboard focus moves to `taken` (null: nowhere): the clips on both sides and
    // Selection's listeners hear of it. The list's focus move calls it; moves asked for here
    // go through the list (DisplayList::MoveFocusHolder), so that script objects of the
    // other language hear of them too.
    void MoveFocus(SObject* taken);
    // Clips of version 6 movies (but the movie's own root) keep a focus-rectangle setting of
    // their own; the highlight shown follows a change of either setting.
    bool ClipHasOwnFocusRect(ScriptThread* clip);
    void RefreshTabFocusRect();
    // A clip that is hidden takes the focus with it when the focus is on it or below it.
    void ReleaseFocusOfHidden(SObject* node);
    ScriptThread* ThreadOf(SObject* node);
    // A text field's image file loads into its clip `content` as a loadMovie into that clip
    // would, for the field's movie; asked to check the policy file, it is fetched only once the
    // target's policy file has been read (whatever it grants: that decides who reads the
    // image's pixels, not whether it shows).
    void LoadInlineImage(SObject* content, const std::string& url, bool checkPolicyFile);
    // Reads `name` of the node's clip object as the player core asks it (in the sandbox of the
    // clip's movie, by its version's rules) and hands the value to `answer` there. False when
    // there is nothing to ask or the value is undefined.
    bool AskClip(const SObject* node, const char* name, const std::function<void(const ScriptAtom&)>& answer);

    // The pointer in the clip's space, pixels (the stage's when the clip has no node).
    double MouseIn(ScriptThread* clip, bool horizontal);
    // The path as TargetPath gives it, or, with `toLockedRoot`, ending at the first clip up
    // the way whose root is locked.
    std::string TargetPathOf(ScriptThread* clip, bool dotted, bool toLockedRoot);
    // The path of the topmost clip under the pointer outside the dragged one, "" for none.
    std::string DropTargetPath(SObject* dragged);
    // Every node under the pointer, bottom to top.
    std::vector<SObject*> HitsAtPointer();

    struct Drag {
        ClipRef clip;
        bool lockCenter = false;
        bool constrained = false;
        SRECT bounds;
        // The clip's origin less the pointer, in its parent's twips, as the drag began.
        double offsetX = 0;
        double offsetY = 0;
    };

    DisplayList& list_;
    Drag drag_;
    double mouseX_ = 0;
    double mouseY_ = 0;
    ClipRef root_;
    Interpreter interp_;
    ScriptLoads loads_{interp_};
    int32_t aborts_ = 0;
    // Player-wide settings script reads and sets: quality 0 low to 3 best.
    // The render quality when the list has no player to keep it.
    RenderQuality quality_;
    bool focusRect_ = true;
    int32_t soundBufTime_ = 5;
    // The version of the movie whose menu was prepared last.
    int32_t menuVersion_ = 0;
    StageState stage_;
    int32_t viewWidth_ = 0;
    int32_t viewHeight_ = 0;
    void UpdateStageSize();
};

} // namespace avm1
