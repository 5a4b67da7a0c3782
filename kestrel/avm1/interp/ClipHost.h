#pragma once
// What the interpreter asks of the timelines: the player side implements it over the
// display list; the tests implement it over a few recorded clips.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/avm1/object/ScriptAtom.h"

class ScriptThread;

namespace avm1 {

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

// The property index of a name ("_x", ...; case-insensitive), -1 for none.
int32_t ClipPropertyIndex(const std::string& name);

// The stage as scripts see it: the scale mode in bits 0-3 (0 showAll, 1 noBorder, 2 exactFit,
// 3 noScale) and the alignment letters in bits 4-7 (16 L, 32 R, 64 T, 128 B) of `layout`,
// the size in pixels, the context-menu switch and whether the view is full screen.
struct StageState {
    uint32_t layout = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool showMenu = true;
    bool hasView = false;
    bool fullScreen = false;
};

class ClipHost {
public:
    virtual ~ClipHost() = default;
    virtual ScriptThread* Root() = 0;
    virtual ScriptThread* Parent(ScriptThread* clip) = 0;
    // The child clip of that instance name, null for none.
    virtual ScriptThread* Child(ScriptThread* clip, const std::string& name, bool caseSensitive) = 0;
    // Names of the named children, in child order.
    virtual void ChildNames(ScriptThread* clip, std::vector<std::string>* names) = 0;
    virtual void Play(ScriptThread* clip) = 0;
    virtual void Stop(ScriptThread* clip) = 0;
    // 0-based frame; frames past the end go to the last one.
    virtual void GotoFrame(ScriptThread* clip, int32_t frame, bool play) = 0;
    // False when no frame has that label.
    virtual bool GotoLabel(ScriptThread* clip, const std::string& label, bool play) = 0;
    virtual void NextFrame(ScriptThread* clip) = 0;
    virtual void PrevFrame(ScriptThread* clip) = 0;
    virtual ScriptAtom GetProperty(ScriptThread* clip, int32_t index) = 0;
    virtual void SetProperty(ScriptThread* clip, int32_t index, const ScriptAtom& value, double number) = 0;
    // Clip members that are not underscore properties ("blendMode", "cacheAsBitmap"): false
    // when the name is none of them, and the member is looked up as any other.
    virtual bool GetClipMember(ScriptThread* /*clip*/, const std::string& /*name*/, ScriptAtom* /*out*/) { return false; }
    virtual bool SetClipMember(ScriptThread* /*clip*/, const std::string& /*name*/, const ScriptAtom& /*value*/)
    {
        return false;
    }
    // The slash path ("/", "/a/b"); dotted ("_level0.a.b") when dotted.
    virtual std::string TargetPath(ScriptThread* clip, bool dotted) = 0;
    // Takes a script-made clip (depth in the script range for the running `version`) off
    // the display list; other clips stay.
    virtual void RemoveClip(ScriptThread* clip, int32_t version) = 0;
    // A copy of the clip under its parent at that display depth with that name; null when
    // refused (a main timeline, a clip without node, a depth out of range).
    virtual ScriptThread* DuplicateClip(ScriptThread* /*clip*/, const std::string& /*name*/, int32_t /*depth*/) { return nullptr; }
    // A getURL from `from`'s code whose window names a clip or a level: the movie or image at
    // `url` is loaded there. `flags` is the action's byte (method in the low bits, 0x40 when
    // the window is a clip path, 0x80 for a variables load). Other windows go nowhere.
    virtual void LoadMovie(ScriptThread* /*from*/, const std::string& /*url*/, const std::string& /*window*/,
                           uint8_t /*flags*/) {}
    // Whether the running code may reach an object of another security domain (the player's
    // cross-domain permissions; mode 0 for plain access).
    virtual bool CanAccessObject(ScriptObject* /*object*/, int32_t /*mode*/) { return false; }
    // A command for the program that plays the movie: a getURL of "FSCommand:name" with its
    // argument (the URL as it was, and the target).
    virtual void FSCommand(const std::string& /*url*/, const std::string& /*argument*/) {}
    // The loads of data and movies that objects start; null where nothing is loaded.
    virtual ScriptLoads* Loads() { return nullptr; }
    // The stage; null where there is none.
    virtual StageState* Stage() { return nullptr; }
    // A script changed the scale mode or the alignment: the view is laid out again.
    virtual void StageLayoutChanged() {}
    // A script asks the view to enter (true) or leave full screen.
    virtual void RequestFullScreen(bool /*enter*/) {}
};

} // namespace avm1
