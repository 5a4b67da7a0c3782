#pragma once
// One timeline: a movie's main timeline or a placed sprite's. It owns a frame cursor over a
// run of tags and runs them through the tag dispatcher up to a target frame.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kestrel/swf/CountedHandle.h"
#include "kestrel/swf/SceneTable.h"
#include "kestrel/swf/SParser.h"

class MovieHost;
class ScriptPlayer;
class CSoundChannel;
struct StreamSound;
struct SoundXform;
struct StreamSoundTag;
class SObject;
struct CharacterDef;

// The AVM1 clip-event set (CLIPEVENTFLAGS); the bit number is the event index.
enum ClipEventFlag : uint32_t {
    kClipLoad = 0x1,
    kClipEnterFrame = 0x2,
    kClipUnload = 0x4,
    kClipMouseMove = 0x8,
    kClipMouseDown = 0x10,
    kClipMouseUp = 0x20,
    kClipKeyDown = 0x40,
    kClipKeyUp = 0x80,
    kClipData = 0x100,
    kClipInitialize = 0x200,
    kClipPress = 0x400,
    kClipRelease = 0x800,
    kClipReleaseOutside = 0x1000,
    kClipRollOver = 0x2000,
    kClipRollOut = 0x4000,
    kClipDragOver = 0x8000,
    kClipDragOut = 0x10000,
    kClipKeyPress = 0x20000,
    kClipConstruct = 0x40000,
};

// The frame label a timeline that handles button events goes to for clip event `event` (its
// number, the bit of ClipEventFlag): "_down" on press and drag over, "_over" on release and
// roll over, "_up" on release outside and roll out; a drag out goes to "_up" when it counts
// as a release (`dragOutAsRelease`), else to "_over". Null for every other event.
const char* ButtonStateLabel(int32_t event, bool dragOutAsRelease);

struct NodeState;
struct PlaceInfo;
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

    // The clip actions a placement gave the timeline's clip, a range of the movie's image:
    // kept so that copies of the clip carry them.
    struct ClipActions {
        int32_t offset = -1;
        int32_t length = 0;
        int32_t fileOffset = 0;
        int32_t version = 0;
    };
    // The depth a duplicate takes: display depths above it are refused.
    static constexpr int32_t kMaxScriptDisplayDepth = 0x7EFFFFFC;
    // Characters of replaced clips.
    static constexpr uint16_t kReplacementId = 0xFFFC;

    explicit ScriptThread(MovieHost* host);
    virtual ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    void ClearState();
    // Attaches the timeline of a placed sprite to its character's tags.
    void AttachSprite(ScriptPlayer* owner, const CharacterDef* sprite, SObject* node);

    // The character exported under the name by the movie, else by the movies after it.
    CharacterDef* FindExportedCharacter(const char* name) const;
    // Null when the placement gave none.
    const ClipActions* GetClipActions() const { return clipActions.offset >= 0 ? &clipActions : nullptr; }
    // Script clip operations. DuplicateClip places a copy of `source`'s clip under
    // `parent`'s clip at `depth` (name null for none) and returns it; ReplaceClip without
    // `replace` removes the timeline's clip from `parent`'s (with `byMovie` only when the clip
    // was placed from the timeline's movie), and with it puts a fresh clip of the timeline's
    // tags in its place.
    static SObject* DuplicateClip(ScriptThread* parent, ScriptThread* source, const char* name, int32_t depth);
    static SObject* ReplaceClip(ScriptThread* parent, ScriptThread* timeline, bool replace, bool byMovie);
    // A record that puts a clip where `node` was: its depth, matrix, colour, ratio, clip depth,
    // name and duplicated mark.
    static void TakePlace(const NodeState& node, PlaceInfo& info);
    // Places `character` of this timeline under `parent` where `node` was; the new node or null.
    SObject* PlaceInPlaceOf(SObject* parent, const NodeState& node, CharacterDef* character);

    // Queues the action bytes of the clip-action records that answer the event; true when any.
    bool RunClipActions(uint32_t event, int keyCode);

    int DoTag();
    // The length of a tag sequence up to and including its End tag; 0 when no End can be
    // read (a corrupt header also halts the player). A negative length leaves the bytes
    // unbounded.
    int32_t FindTagBlockEnd(const uint8_t* bytes, int32_t length);
    int SeekFrame(int frame, bool allowRewind);
    // Places the main timeline's root clip (the movie's root character at the timeline's depth,
    // in the place of the clip the movie was loaded into, else at its level); null when it cannot.
    SObject* PlaceRootClip();
    void AdvanceFrame(int step, bool rebuildCurrent);
    void Play(bool rewindAtEnd);
    void Stop();
    void GotoFrameAndStop(int frame);
    int FindFrameLabel(const char* label, int firstFrame, bool caseSensitive);
    // The DoAction blocks of that frame in tag order, as (offset, length) in the movie's bytes,
    // for a script that runs a frame's actions as a subroutine. False when the frame is not
    // there; damaged tags also halt the player.
    bool FrameActionRanges(int frame, std::vector<std::pair<int32_t, int32_t>>* ranges);
    // True when a handler call was queued. Button events of version 6 and later movies also
    // move the timeline to its "_up", "_over" or "_down" frame.
    // Clip actions answering the event are queued first; a key press needs the record's key.
    bool DispatchClipEvent(uint32_t event, bool dragOutAsRelease = false, int keyCode = 0);
    // Delivers Construct and runs what it queued at once.
    void SendConstructEvent();
    // The label of that frame's FrameLabel tag, or null.
    const char* GetFrameLabel(int frame);
    // Each FrameLabel tag of the frames up to `lastFrame`, in tag order, with its frame, in one
    // walk of the tags.
    void ForEachFrameLabel(int lastFrame, const std::function<void(int frame, const char* label)>& visit);
    bool IsPlaying() const { return flags & kPlaying; }
    bool IsMainTimeline() const;
    // Once: the timeline stops reading, leaves the player's timelines and its handle lets go.
    void Close();
    // The counted weak handle of the timeline, made on first use with the timeline's own count.
    CountedHandle<ScriptThread>* GetHandle();
    // The movie's file version; when it knows none, that of the movie that defined the
    // parent of its root clip; 0 when there is none.
    int32_t FileVersion() const;

    MovieHost* host = nullptr;
    SParser reader;
    bool closed = false;
    uint16_t flags = 0;
    SObject* rootObject = nullptr;
    int16_t error = 0;
    ScriptPlayer* movie = nullptr;
    // The next movie searched for an exported symbol the movie does not have.
    ScriptPlayer* lookupNext = nullptr;
    int32_t currentFrame = -1;
    int32_t pendingFrame = 0;
    int32_t tagsStart = 0;
    int32_t tagsEnd = 0;
    int32_t codeOffset = 0;
    int32_t frameCount = 0;
    int32_t depth = 0;
    int32_t firstAbcOffset = -1;
    int32_t frameLabelOffset = -1; // in the movie's image
    uint32_t clipEventsSent = 0;   // once-per-frame events already delivered
    std::set<int32_t> decodedAbcOffsets;
    SceneTable* sceneTable = nullptr;
    ClipActions clipActions;
    StreamSound* streamSound = nullptr;  // made on first need

    // The timeline's stream-sound state, made on first call.
    StreamSound* GetStreamSound();
    // Reads again the transforms of the timelines above this one for the sounds it plays
    // (the frame loop calls it, and every start).
    void RefreshSoundAncestors();
    // Tells the stream what has loaded and reads its blocks ahead of the mixer (the frame loop
    // calls it; the mixer reads on by itself between calls); false when the stream has ended
    // or the next tags have not loaded yet.
    bool FetchStreamSound();
    // A stream that ran dry may be read again: the sound buffer time's worth has arrived.
    bool StreamRefilled(const StreamSound& s) const;
    // DefineSound's later code, whose sounds the decoders may treat apart.
    static constexpr int kDefineSoundVariant = 1022;
    // The sound tags the stream reached, carried out on this thread.
    void RunStreamSoundTags(const std::vector<StreamSoundTag>& tags);
    // Whether the stream's read-ahead owns the sound tag at `at` (it passed it, or will):
    // then the tag is the read-ahead's to start, not the frame's.
    bool StreamReadsTag(int32_t at);
    // Reads a SOUNDINFO record into the channel, or steps over it without one.
    static void ReadSoundInfo(SParser& r, CSoundChannel* channel);
    // Stops and releases the stream's channel.
    void StopStreamSound();
    // Plays a sound character for this timeline; `setup` fills in the start (points, loops,
    // ...) and may refuse it. False when nothing plays.
    bool StartSoundChannel(CharacterDef* ch, const std::function<bool(CSoundChannel*)>& setup);
    // The sound a button of this movie plays on a state transition (0 to 8), if its
    // DefineButtonSound gave one; `transform` (the player's for every button, null: none) goes
    // over the timeline's.
    void StartButtonSound(const CharacterDef* button, int transition, const SoundXform* transform = nullptr);

protected:
    CountedHandle<ScriptThread>* handle_ = nullptr;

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
    // Font and text definitions.
    void DefineFont();
    void DefineFont2(int code);
    void DefineFont4();
    void DefineFontInfo(int code);
    void DefineFontAlignZones();
    void CSMSettings();
    void DefineText(int code);
    void DefineEditText();
    // Reads the font's name (and a font-info tag's flags and language) and enters the font
    // in the movie's classic font table; halts the player on a short name.
    void RegisterFontName(CharacterDef* font);
    // The glyph offset table at the position: every entry leads inside the tag and the data.
    bool CheckGlyphOffsets(uint16_t count, uint8_t fontFlags);
    void ExportAssets();
    // ImportAssets, and with `second` ImportAssets2.
    void ImportAssets(bool second);
    // ImportAssets is read by movies up to version 7 only.
    bool ImportAssetsApplies() const;
    void PlaceObject();
    void PlaceObject2(int variant);
    void RemoveObject(int code);
    void PlaceImagePrivate();
    // The private character that shows a bitmap character as a placed image (not in the
    // dictionary); null unless `bitmap` is a bitmap.
    CharacterDef* MakeImageSprite(CharacterDef* bitmap);
    // The defining tag code image sprites carry.
    static constexpr uint16_t kImageSpriteTag = 255;
    void SetTabIndex();
    void ShowFrame();
    void DecodePendingAbc();
    void DecodePendingAbcBlocks();
    void DoInitAction();
    void DefineSceneAndFrameLabelData();
    void ScriptLimits();
    // The root movie's telemetry tag reaches the player's telemetry; a child's is only reported.
    void EnableTelemetry();
    void NoteAbc(int code);
    bool AdmitScript3();
    // The console message of an ActionScript 3 block that a movie may not run.
    static constexpr int32_t kMessageScript3Refused = 52;
    static constexpr int32_t kScript3RefusedCategory = 2;
    void DefineSound(SParser& r, bool variant);
    void StartSound(SParser& r);
    void StartSound2(SParser& r);
    void StartSoundCharacter(CharacterDef* ch, SParser& r, const SoundXform* transform = nullptr);
    void SoundStreamHead();
    void SoundStreamBlock();
    int RunTags(int frame, bool catchUp);
    // Common start of a defining tag: the new record, or null when the id is taken.
    CharacterDef* CreateDefined(int32_t kind, int code);
    void SetDataRange(CharacterDef* ch);
    int32_t PlacementVersion() const;
};
