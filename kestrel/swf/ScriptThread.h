#pragma once
// One timeline: a movie's main timeline or a placed sprite's. It owns a frame cursor over a
// run of tags and runs them through the tag dispatcher up to a target frame.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kestrel/swf/SParser.h"

class MovieHost;
class ScriptPlayer;
class SObject;
struct CharacterDef;

// Scene and frame-label table of a timeline.
struct SceneTable {
    struct Scene {
        int32_t frameOffset;
        std::string name;
        int32_t frameCount;
    };
    struct Label {
        int32_t frame;
        std::string name;
    };
    std::vector<Scene> scenes;
    std::vector<Label> labels;
};

class ScriptThread {
public:
    enum Flag : uint16_t {
        kLoop = 0x0001,
        kPlaying = 0x0002,
        kPlaying2 = 0x0004,
        kNoLoadEvent = 0x0008,
        kEndReached = 0x0010,
        kSkipAdvance = 0x0020,
        kCatchingUp = 0x0040,
        kPlayed = 0x0080,
        kFrozen = 0x0200,
        kPlacedRoot = 0x0800,
        kWaitingForData = 0x2000,
    };
    // DoTag results.
    enum { kTagDone = 0, kTagWait = 1, kTagEnd = 2 };
    // SeekFrame results besides the DoTag ones.
    enum { kSeekNoRoot = -2, kSeekNoMovie = -3, kHalted = -5 };
    // Sticky errors.
    static constexpr int kErrorCorrupt = -1;

    explicit ScriptThread(MovieHost* host);
    virtual ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    void ClearState();
    // Attaches the timeline of a placed sprite to its character's tags.
    void AttachSprite(ScriptPlayer* owner, const CharacterDef* sprite, SObject* node);

    int DoTag();
    int SeekFrame(int frame, bool allowRewind);
    void AdvanceFrame(int step, bool rebuildCurrent);
    void Play(bool rewindAtEnd);
    void Stop();
    void GotoFrameAndStop(int frame);
    int FindFrameLabel(const char* label, int firstFrame, bool caseSensitive);
    // The label of that frame's FrameLabel tag, or null.
    const char* GetFrameLabel(int frame);
    bool IsPlaying() const { return flags & kPlaying; }
    bool IsMainTimeline() const;

    MovieHost* host = nullptr;
    SParser reader;
    bool closed = false;
    uint16_t flags = 0;
    SObject* rootObject = nullptr;
    int16_t error = 0;
    ScriptPlayer* movie = nullptr;
    int32_t currentFrame = -1;
    int32_t pendingFrame = 0;
    int32_t tagsStart = 0;
    int32_t tagsEnd = 0;
    int32_t codeOffset = 0;
    int32_t frameCount = 0;
    int32_t depth = 0;
    int32_t firstAbcOffset = -1;
    int32_t frameLabelOffset = -1; // in the movie's image
    std::set<int32_t> decodedAbcOffsets;
    SceneTable* sceneTable = nullptr;

protected:
    // Tag handlers; each leaves the reader anywhere inside the tag.
    void DispatchDefinition(int code, bool& handled);
    void DispatchControl(int code);
    void FreeCharacter();
    void DefineShape(int code);
    void DefineMorphShape(int code);
    void DefineButton(int code);
    void DefineButtonExtra(int which);
    void DefineSprite();
    void DefineBits(int code);
    void JPEGTables();
    void DefineBinaryData();
    void DefineVideoStream();
    void VideoFrame();
    void DefineScalingGrid();
    void PlaceObject();
    void PlaceObject2(int variant);
    void RemoveObject(int code);
    void PlaceImagePrivate();
    void SetTabIndex();
    void ShowFrame();
    void DecodePendingAbc();
    void DoInitAction();
    void DefineSceneAndFrameLabelData();
    void ScriptLimits();
    void NoteAbc(int code);
    bool AdmitScript3();
    void StopStreamSound() {}
    int RunTags(int frame, bool catchUp);
    // Common start of a defining tag: the new record, or null when the id is taken.
    CharacterDef* CreateDefined(int32_t kind, int code);
    void SetDataRange(CharacterDef* ch);
    int32_t PlacementVersion() const;
    bool SkipFilterList();
};
