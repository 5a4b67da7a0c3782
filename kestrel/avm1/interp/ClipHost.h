#pragma once
// What the interpreter asks of the timelines: the player side implements it over the
// display list; the tests implement it over a few recorded clips.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/SRECT.h"
#include "kestrel/avm1/object/ScriptAtom.h"

class EditText;
class ScriptThread;
class SObject;
typedef struct _cairo cairo_t;

struct ScriptBuffer;

namespace avm1 {

class PrintPageRenderer;
class ScriptLoads;
class ScriptObject;

// Clip properties by their published index (GetProperty and SetProperty).
enum ClipProperty : int32_t {
    kPropX = 0,
    kPropY,
    kPropXScale,
    kPropYScale,
    kPropCurrentFrame,
    kPropTotalFrames,
    kPropAlpha,
    kPropVisible,
    kPropWidth,
    kPropHeight,
    kPropRotation,
    kPropTarget,
    kPropFramesLoaded,
    kPropName,
    kPropDropTarget,
    kPropUrl,
    kPropHighQuality,
    kPropFocusRect,
    kPropSoundBufTime,
    kPropQuality,
    kPropXMouse,
    kPropYMouse,
    kPropCount,
};

// The getURL action's flag byte: the send method, a window that is a clip path, a variables load.
enum GetUrlFlags : uint8_t {
    kGetUrlGet = 0x01,
    kGetUrlPost = 0x02,
    kGetUrlMethodMask = 0x03,
    kGetUrlTargetIsClip = 0x40,
    kGetUrlVariables = 0x80,
};

// What the pointer did, for the Mouse object's listeners.
enum class MouseEvent { kMove, kDown, kUp, kWheel };

// A drag rectangle from script's left, top, right and bottom (pixels, either way round), in
// twips.
inline SRECT DragBounds(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    auto twips = [](int64_t v) { return int32_t(std::clamp<int64_t>(v * 20, INT32_MIN, INT32_MAX)); };
    return SRECT::Make(twips(std::min(left, right)), twips(std::max(left, right)), twips(std::min(top, bottom)),
                       twips(std::max(top, bottom)));
}

// The property index of a name ("_x", ...; with its case for movies of version 7 on), -1 for none.
int32_t ClipPropertyIndex(const std::string& name, bool caseSensitive = false);

// The stage as scripts see it: the scale mode in bits 0-3 (0 showAll, 1 noBorder, 2 exactFit,
// 3 noScale) and the alignment letters in bits 4-7 (16 L, 32 R, 64 T, 128 B) of `layout`,
// the size in pixels, the context-menu switch and whether the view is full screen.
// The alignment bit of one of a stage's align letters (L, T, R or B, in either case; any code
// above 0x60 counts as its upper case); 0 for any other character.
inline uint32_t StageAlignLetterBit(uint32_t ch)
{
    if (ch > 0x60)
        ch -= 0x20;
    return ch == 'L' ? 16u : ch == 'T' ? 64u : ch == 'R' ? 32u : ch == 'B' ? 128u : 0u;
}

struct StageState {
    uint32_t layout = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool showMenu = true;
    bool hasView = false;
    bool fullScreen = false;
    // The part of the stage full screen shows (pixels); none when `hasSourceRect` is clear.
    bool hasSourceRect = false;
    int32_t sourceXMin = 0, sourceXMax = 0, sourceYMin = 0, sourceYMax = 0;
};

// "Print:..." and "PrintAsBitmap:..." (case ignored, after leading white space); `asBitmap`
// tells which, `rest` gets what follows the prefix.
bool IsPrintURL(const std::string& url, bool* asBitmap = nullptr, std::string* rest = nullptr);

class ClipHost {
public:
    virtual ~ClipHost() = default;
    virtual ScriptThread* Root() = 0;
    // An outermost run of actions happens inside `run`: the player's profiler shows it under
    // a frame of its own and its telemetry times it.
    virtual void InActionsRun(const std::function<void()>& run) { run(); }
    // Whether the player keeps the script time limit: it is then told when an outermost run
    // starts its period, and asked every so many actions whether the running actions stop
    // (it may ask the user first). Without a player the interpreter keeps its own limit.
    virtual bool KeepsScriptTimeLimit() { return false; }
    virtual void ScriptPeriodStarted() {}
    virtual bool ScriptTimeLimitStops() { return false; }
    // The main timelines of the levels, in level order.
    virtual void Levels(std::vector<ScriptThread*>* levels)
    {
        if (ScriptThread* root = Root())
            levels->push_back(root);
    }
    // The main timeline of that level, null when no movie plays there.
    virtual ScriptThread* Level(int32_t level) { return level == 0 ? Root() : nullptr; }
    virtual ScriptThread* Parent(ScriptThread* clip) = 0;
    // The export name of a sprite clip's symbol; empty for other clips and unexported symbols.
    virtual std::string ExportName(ScriptThread* /*clip*/) { return std::string(); }
    // The child clip of that instance name, null for none.
    virtual ScriptThread* Child(ScriptThread* clip, const std::string& name, bool caseSensitive) = 0;
    // Names of the named children, in child order.
    virtual void ChildNames(ScriptThread* clip, std::vector<std::string>* names) = 0;
    virtual void Play(ScriptThread* clip) = 0;
    virtual void Stop(ScriptThread* clip) = 0;
    // 0-based frame; frames past the end go to the last one.
    virtual void GotoFrame(ScriptThread* clip, int32_t frame, bool play) = 0;
    // False when no frame has that label; labels match by the movie's case rule, or without
    // regard to case when `anyCase`.
    virtual bool GotoLabel(ScriptThread* clip, const std::string& label, bool play, bool anyCase) = 0;
    // The movie bytes and each DoAction block (offset, length) of a frame of the clip, by
    // label when `label` is set, else by 0-based index; null when that frame is not there.
    // The caller releases the buffer.
    virtual ScriptBuffer* FrameActions(ScriptThread* /*clip*/, int32_t /*frame*/, const std::string* /*label*/,
                                       std::vector<std::pair<int32_t, int32_t>>* /*blocks*/)
    {
        return nullptr;
    }
    // stopAllSounds: every sound of the player that runs the clip stops.
    virtual void StopAllSounds(ScriptThread* /*clip*/) {}
    // toggleHighQuality: high quality if it is not, else low.
    virtual void ToggleQuality() {}
    virtual void NextFrame(ScriptThread* clip) = 0;
    virtual void PrevFrame(ScriptThread* clip) = 0;
    virtual ScriptAtom GetProperty(ScriptThread* clip, int32_t index) = 0;
    virtual void SetProperty(ScriptThread* clip, int32_t index, const ScriptAtom& value, double number) = 0;
    // Clip members that are not underscore properties ("blendMode", "cacheAsBitmap"): false
    // when the name is none of them, and the member is looked up as any other. The names it
    // may answer besides underscore ones are kClipMemberNames, which the quick call by name
    // leaves to the general rules.
    static constexpr int32_t kClipMemberCount = 9;
    static constexpr const char* kClipMemberNames[kClipMemberCount] = {
        "tabIndex", "blendMode", "cacheAsBitmap", "filters", "scale9Grid", "scrollRect", "opaqueBackground",
        "transform", "forceSmoothing"};
    static bool IsClipMemberName(const std::string& name)
    {
        for (const char* m : kClipMemberNames)
            if (name == m)
                return true;
        return false;
    }
    virtual bool GetClipMember(ScriptThread* /*clip*/, const std::string& /*name*/, ScriptAtom* /*out*/) { return false; }
    virtual bool SetClipMember(ScriptThread* /*clip*/, const std::string& /*name*/, const ScriptAtom& /*value*/)
    {
        return false;
    }
    // The display properties the accessors of the clip and button prototypes serve ("tabIndex",
    // "_lockroot", "filters", "blendMode", ...), whatever version the calling code is of: false
    // when the name is none of them or the clip has no display node.
    virtual bool GetDisplayProperty(ScriptThread* /*clip*/, const std::string& /*name*/, ScriptAtom* /*out*/)
    {
        return false;
    }
    virtual bool SetDisplayProperty(ScriptThread* /*clip*/, const std::string& /*name*/, const ScriptAtom& /*value*/)
    {
        return false;
    }
    // What the getters and setters of TextField.prototype read and write on the field behind
    // a text field's clip ("text", "scroll", "tabIndex", "filters", ...): false when the clip
    // is no text field or the name none of them. Reads of the measures bring the field up to
    // date first; stores of its text update its bound variable.
    virtual bool GetFieldProperty(ScriptThread* /*clip*/, const std::string& /*name*/, ScriptAtom* /*out*/)
    {
        return false;
    }
    virtual bool SetFieldProperty(ScriptThread* /*clip*/, const std::string& /*name*/, const ScriptAtom& /*value*/)
    {
        return false;
    }
    // The slash path ("/", "/a/b"); dotted ("_level0.a.b") when dotted.
    virtual std::string TargetPath(ScriptThread* clip, bool dotted) = 0;
    // The level whose main timeline the clip is; -1 for every other clip.
    virtual int32_t LevelNumber(ScriptThread* clip) { return clip && clip == Root() ? 0 : -1; }
    // Takes a script-made clip (depth in the script range for the running `version`) off
    // the display list; other clips stay.
    virtual void RemoveClip(ScriptThread* clip, int32_t version) = 0;
    // A copy of the clip under its parent at that display depth with that name; null when
    // refused (a main timeline, a clip without node, a depth out of range).
    virtual ScriptThread* DuplicateClip(ScriptThread* /*clip*/, const std::string& /*name*/, int32_t /*depth*/) { return nullptr; }
    // A getURL from `from`'s code whose window names a clip or a level: the movie or image at
    // `url` is loaded there. `flags` is the action's byte (method in the low bits, 0x40 when
    // the window is a clip path, 0x80 for a variables load). Other windows are the browser's.
    // A null `from` is code whose clip went.
    virtual void LoadMovie(ScriptThread* /*from*/, const std::string& /*url*/, const std::string& /*window*/,
                           uint8_t /*flags*/) {}
    // The page `url` in the browser window `window`, with `data` posted (empty: none), as a
    // data object's send to a window asks.
    virtual void OpenPage(ScriptThread* /*from*/, const std::string& /*url*/, const std::string& /*window*/,
                          const std::string& /*data*/) {}
    // Whether the running code may reach an object of another security domain (the player's
    // cross-domain permissions; mode 0 for plain access).
    virtual bool CanAccessObject(ScriptObject* /*object*/, int32_t /*mode*/) { return false; }

    // ---- The display list as clip methods see it (depths are display-list depths, points
    // and rectangles twips; the stage is the space of the list's root) ----
    // A new clip under `clip` at that depth with that name: the symbol exported under
    // `linkage`, or an empty clip when `linkage` is empty; whatever was at the depth goes
    // first. Null when there is no such symbol or the clip cannot hold children.
    virtual ScriptThread* AttachClip(ScriptThread* /*clip*/, const std::string& /*linkage*/, const std::string& /*name*/,
                                     int32_t /*depth*/)
    {
        return nullptr;
    }
    // A node under `clip` at the display depth that shows a bitmap of that size (pixels) and
    // has no timeline: scripts reach it only through its parent. Whatever was at the depth
    // goes first. Null when the clip cannot hold children.
    virtual SObject* AttachBitmapNode(ScriptThread* /*clip*/, int32_t /*depth*/, int32_t /*width*/,
                                      int32_t /*height*/)
    {
        return nullptr;
    }
    // A new dynamic text field under `clip` at the display depth, named `name`, with its
    // top-left corner at (x, y) in the clip's space and its size (all twips); whatever was
    // at the depth goes first.
    virtual ScriptThread* CreateTextField(ScriptThread* /*clip*/, const std::string& /*name*/, int32_t /*depth*/,
                                          int32_t /*x*/, int32_t /*y*/, int32_t /*width*/, int32_t /*height*/)
    {
        return nullptr;
    }
    // The clip is a text field (its object is a TextField, not a MovieClip).
    virtual bool IsTextField(ScriptThread* /*clip*/) { return false; }
    // The character type of the clip's display object (a sprite, a button, a text field...);
    // -1 when not known.
    virtual int32_t CharacterKind(ScriptThread* /*clip*/) { return -1; }
    // The clip is a button, or a video: its object is a Button or a Video.
    virtual bool IsButton(ScriptThread* /*clip*/) { return false; }
    virtual bool IsVideo(ScriptThread* /*clip*/) { return false; }
    // The clip has a name its placement gave it, not one the player made up.
    virtual bool HasInstanceName(ScriptThread* /*clip*/) { return false; }
    // A video's render flags (bit 0 smoothing, bits 1-3 deblocking), kept by its character
    // and so shared by every instance of it; false for a clip that is no video.
    virtual bool VideoFlags(ScriptThread* /*clip*/, uint8_t* /*flags*/) { return false; }
    virtual void SetVideoFlags(ScriptThread* /*clip*/, uint8_t /*flags*/) {}
    // The size of the frame a video shows (pixels); false while it has no frame source.
    virtual bool VideoFrameSize(ScriptThread* /*clip*/, int32_t* /*width*/, int32_t* /*height*/) { return false; }
    // The video shows no frame until its source gives the next one; false without a source.
    virtual bool ClearVideo(ScriptThread* /*clip*/) { return false; }
    // The video lets go of its frame source.
    virtual void DetachVideoSource(ScriptThread* /*clip*/) {}
    // The clip's depth among its siblings; false for a clip without node.
    virtual bool Depth(ScriptThread* /*clip*/, int32_t* /*depth*/) { return false; }
    // The depths of the clip's children, in order.
    virtual void ChildDepths(ScriptThread* /*clip*/, std::vector<int32_t>* /*depths*/) {}
    // The child at the depth: false when there is none; `*child` null when it is no clip (a
    // shape, a text).
    virtual bool ChildAtDepth(ScriptThread* /*clip*/, int32_t /*depth*/, ScriptThread** /*child*/) { return false; }
    // The nearest timelines under the clip's display object, in child order: its children that
    // have one, and those under its other children (a button's states), depth first.
    virtual void ChildClips(ScriptThread* /*clip*/, std::vector<ScriptThread*>* /*clips*/) {}
    // Moves the clip to the depth under its parent, exchanging places with what is there.
    virtual bool SwapDepths(ScriptThread* /*clip*/, int32_t /*depth*/) { return false; }
    // The parents of both clips are the same node.
    virtual bool Siblings(ScriptThread* /*a*/, ScriptThread* /*b*/) { return false; }
    // A point of the clip's space to the stage's (`toStage`) or back; false when the clip has
    // no node or its transform cannot be inverted.
    virtual bool MapPoint(ScriptThread* /*clip*/, bool /*toStage*/, double* /*x*/, double* /*y*/) { return false; }
    // The clip's bounds in its own space (strokes left out with `withoutStrokes`); false
    // without node. Empty when it draws nothing.
    virtual bool LocalBounds(ScriptThread* /*clip*/, bool /*withoutStrokes*/, SRECT* /*out*/) { return false; }
    // The stage point lies on what the clip draws (`shape`), or in its stage bounds.
    virtual bool HitTestPoint(ScriptThread* /*clip*/, int32_t /*x*/, int32_t /*y*/, bool /*shape*/) { return false; }
    // Drags the clip with the pointer, its origin on it with `lockCenter`, kept inside
    // `bounds` (twips of its parent's space) when given; one clip at a time.
    virtual void StartDrag(ScriptThread* /*clip*/, bool /*lockCenter*/, const SRECT* /*bounds*/) {}
    virtual void StopDrag() {}
    // The bytes of the clip's content that arrived and that there are; false without node.
    virtual bool Bytes(ScriptThread* /*clip*/, int32_t* /*loaded*/, int32_t* /*total*/) { return false; }
    // Makes `mask` (null: none) the clip's mask; false when refused.
    virtual bool SetMask(ScriptThread* /*clip*/, ScriptThread* /*mask*/) { return false; }
    // The file version of the clip's movie; -1 for content that is no movie.
    virtual int32_t MovieVersion(ScriptThread* /*clip*/) { return -1; }
    // The clip's `_lockroot`: `_root` of code inside it stops there.
    virtual bool LockRoot(ScriptThread* /*clip*/) { return false; }
    virtual void SetLockRoot(ScriptThread* /*clip*/, bool /*on*/) {}
    // The dot path of what holds the keyboard focus as Selection.getFocus reports it; false
    // when nothing it can name has it.
    virtual bool FocusPath(std::string* /*path*/) { return false; }
    // Moves the focus to the clip (null: nowhere) as Selection.setFocus does for code of
    // `version`; false when the clip does not take it.
    virtual bool SetFocus(ScriptThread* /*clip*/, int32_t /*version*/) { return false; }
    // Moves the focus to the text field bound to the variable that `path` names from `from`
    // ("clip.path:name", "/clip:name", "clip.name" or a name); false when no field is bound to it.
    virtual bool SetFocusToVariable(ScriptThread* /*from*/, const std::string& /*path*/, int32_t /*version*/)
    {
        return false;
    }
    // The classic text field of a clip that is a text field, null for any other clip.
    virtual EditText* ClipTextField(ScriptThread* /*clip*/) { return nullptr; }
    // The text field that holds the keyboard focus, null when none does.
    virtual EditText* FocusedTextField() { return nullptr; }
    // A script changed a field's text or selection: it is drawn again.
    virtual void TextFieldChanged(ScriptThread* /*clip*/) {}
    // Visits every classic text field of the display list, children before their parent; a
    // field whose visit answers true changed and is drawn again.
    virtual void ForEachTextField(const std::function<bool(EditText*)>& /*visit*/) {}
    // A member of the clip's object was deleted: the fields bound to it show nothing.
    virtual void ClipMemberDeleted(ScriptThread* /*clip*/, const std::string& /*name*/) {}
    // A member of the clip's object was stored: the fields bound to it show its value now.
    virtual void ClipMemberStored(ScriptThread* /*clip*/, StringRep16* /*name*/) {}
    // The text field bound to the variable of the full path `path` ("_level0/a:name", a bound
    // value's path): its scroll position (`max`: its last one), 1-based, once it shows what
    // the variable holds now; false when no field is bound to it.
    virtual bool GetBoundFieldScroll(const std::string& /*path*/, bool /*max*/, ScriptAtom* /*out*/) { return false; }
    // Scrolls that field to the line `value` (1-based); false when there is none.
    virtual bool SetBoundFieldScroll(const std::string& /*path*/, const ScriptAtom& /*value*/) { return false; }
    // Prints the clip on frame `frame` (0-based) into `cr`, whose units are points: its area
    // `area` (twips of its own space), or without one its bounds (a movie's stage for a main
    // timeline), with the area's top-left corner at the page's origin and one pixel a point.
    // `*width` and `*height` get the area's size in points. With `asBitmap` the page goes to it
    // as bitmap tiles in place of vectors into `cr`. False without a node.
    virtual bool PrintPage(ScriptThread* /*clip*/, const SRECT* /*area*/, int32_t /*frame*/, cairo_t* /*cr*/,
                           PrintPageRenderer* /*asBitmap*/, int32_t* /*width*/, int32_t* /*height*/)
    {
        return false;
    }
    // The pointer's cursor: shown or hidden; the answer is whether it was shown.
    virtual bool ShowMouse(bool /*show*/) { return true; }
    // The movie plays in a window's view (not headless).
    virtual bool HasView() { return false; }
    // The view outlines what each repaint covered, in `colour` (ARGB), or stops.
    virtual void ShowRedrawRegions(bool /*show*/, uint32_t /*colour*/) {}
    // System.showSettings: the player's settings panel (-1 the panel last shown; -2 asks again for
    // the camera and microphone after a refusal and answers whether the question is pending).
    virtual bool ShowSettings(int32_t /*panel*/) { return false; }
    // The settings help link: the help page of the panel in the language opens in a new
    // browser window; false when none opened.
    virtual bool OpenSettingsHelp(const std::string& /*panel*/, const std::string& /*language*/) { return false; }

    // A getURL from `from`'s code: a print URL, a command for the program that plays the movie
    // ("FSCommand:name"), else a load as LoadMovie makes it.
    void GetURL(ScriptThread* from, const std::string& url, const std::string& window, uint8_t flags);
    // A getURL of a print URL ("Print:...", "PrintAsBitmap:..."): prints and answers true; any
    // other URL answers false.
    virtual bool PrintURL(ScriptThread* /*from*/, const std::string& /*url*/, const std::string& /*window*/)
    {
        return false;
    }
    // A command for the program that plays the movie: a getURL of "FSCommand:name" with its
    // argument (the URL as it was, and the target).
    virtual void FSCommand(const std::string& /*url*/, const std::string& /*argument*/) {}
    // Print URLs and commands wait, as loads do, for the end of the frame where the player
    // serves its requests; `run` gets the clip that asked (the main timeline once it went).
    // Without such a player they run at once.
    virtual void RunWhenServed(ScriptThread* from, std::function<void(ScriptThread* from)> run) { run(from); }
    // Runs the action blocks queued on the timelines now, as a frame's would be run: what a
    // callback outside any frame (a timer's) queued. Nothing while blocks are being run.
    virtual void DoActions() {}
    // Blocks wait on the timelines' lists (a frame's, run after the frame's timers).
    virtual bool HasQueuedActions() { return false; }
    // The player's event jitter (microseconds) for its root movie's host: a timer's callback
    // starts after a random part of it. 0: none.
    virtual uint32_t EventJitterMicros() { return 0; }
    // Its timer jitter (microseconds): the script timer and Dates of now are read inside it.
    virtual uint32_t TimerJitterMicros() { return 0; }
    // The loads of data and movies that objects start; null where nothing is loaded.
    virtual ScriptLoads* Loads() { return nullptr; }
    // The stage; null where there is none.
    virtual StageState* Stage() { return nullptr; }
    // A script changed the scale mode or the alignment: the view is laid out again.
    virtual void StageLayoutChanged() {}
    // A script asks the view to enter (true) or leave full screen.
    virtual void RequestFullScreen(bool /*enter*/) {}
    // The player's settings dialog is up (or waits its turn): full screen is not entered then.
    virtual bool SettingsDialogVisible() { return false; }
    // The size of the screen the view is on (pixels); 0 by 0 without a view.
    virtual void ScreenSize(int32_t* width, int32_t* height) { *width = *height = 0; }
    // The screen pixels that make one pixel of the view; 1 without a view.
    virtual double ViewScale() { return 1.0; }
    // The view's input method: whether it is on, switching it, its conversion mode by name and
    // choosing one. False (nothing read, nothing changed) without a view.
    virtual bool ImeEnabled(bool* on) { (void)on; return false; }
    virtual bool SetImeEnabled(bool on) { (void)on; return false; }
    virtual bool ImeConversionMode(std::string* mode) { (void)mode; return false; }
    virtual bool SetImeConversionMode(const std::string& mode) { (void)mode; return false; }
    // The view's input method takes a composition string, or converts what is being composed:
    // its answer, false without a view.
    virtual bool SetImeCompositionString(const std::string& text) { (void)text; return false; }
    virtual bool DoImeConversion() { return false; }
    // The player holds a text-input target now: an editable field has the keyboard focus.
    virtual bool HasTextInputTarget() { return false; }
    // How the player draws: 2 for a GPU path, 0 (software) by default.
    virtual int32_t RenderMode() { return 0; }
};

} // namespace avm1
