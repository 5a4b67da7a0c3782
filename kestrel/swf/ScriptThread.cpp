/*
 * Plays one timeline of a movie by reading its tags in file order and turning them into character
 * definitions, display list changes and queued actions. A request for a frame enters through
 * AdvanceFrame or SeekFrame; RunTags then calls DoTag until currentFrame gets there. DoTag offers
 * a tag to DispatchDefinition first and, if it is not taken, to DispatchControl. The handlers
 * share one reader, whose pos and tagEnd bound the current tag, and report a short tag by leaving
 * reader.eof set. Definitions land in the movie, while placements, scripts and halts go to the
 * host. Lookups of labels and action ranges walk the same bytes with a reader of their own, so
 * they leave the playing position alone.
 */
#include "kestrel/swf/ScriptThread.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/TagCodes.h"


ScriptThread::ScriptThread(MovieHost* h) : host(h)
{
    // A new timeline counts as playing and looping from the start. ClearState brings back the loop
    // and playing bits but leaves kPlayed as it is.
    flags = kLoop | kPlaying | kPlaying2 | kPlayed;
}

// The owner unregisters a timeline before it destroys it (the display list retires sprite
// timelines itself), so destruction only lets the handle go.
ScriptThread::~ScriptThread()
{
    // Set before the teardown, so that a Close() reached from any call below returns at once.
    closed = true;
    CountedHandle<ScriptThread>::Orphan(handle_);
    delete sceneTable;
    if (streamSound) {
        StopStreamSound();
        // Sounds still tied to this timeline play on without its transform: its movie may be
        // gone by now, so none of that movie's is taken either.
        streamSound->owner = nullptr;
        // The owner is already null when the mixer hears of the stream, and the stream is deleted
        // after that call, because the mixer is given its address.
        if (streamSound->mixer)
            streamSound->mixer->RetargetTimeline(streamSound);
        delete streamSound;
    }
}

// Takes the timeline out of play while the object itself lives on. A second call does nothing. The
// stream object is stopped but kept; the destructor deletes it.
void ScriptThread::Close()
{
    if (closed)
        return;
    closed = true;
    // An empty tag range leaves nothing for a later DoTag to read.
    tagsEnd = 0;
    StopStreamSound();
    // The sounds this timeline started take their transforms from its movie's root now.
    if (streamSound && streamSound->mixer)
        streamSound->mixer->RetargetTimeline(streamSound);
    if (host)
        host->UnregisterTimeline(this);
    // The handle may outlive the timeline. From here on its holders find a null target, even
    // though the timeline object still exists.
    if (handle_)
        handle_->target = nullptr;
}

// Creates the handle on the first request and returns that same one afterwards, so all holders
// share a single target pointer that Close can clear.
CountedHandle<ScriptThread>* ScriptThread::GetHandle()
{
    if (!handle_)
        handle_ = CountedHandle<ScriptThread>::Create(this);
    return handle_;
}

// Gives the movie's own version or, if that is 0, the version of the movie that holds it. A result
// of 0 means unknown, and the callers here treat it so: it fails the test for 6 or more in
// DispatchClipEvent and the `v &&` test in GotoFrameAndStop.
int32_t ScriptThread::FileVersion() const
{
    if (!movie)
        return 0;
    if (movie->version)
        return movie->version;
    ScriptPlayer* parent = host ? host->ParentMovie(movie->rootObject) : nullptr;
    return parent ? parent->version : 0;
}

// A movie is itself a timeline, so its main timeline is the one whose movie pointer leads back to
// itself. A sprite's timeline points at the movie that owns it.
bool ScriptThread::IsMainTimeline() const
{
    return movie == this;
}

void ScriptThread::ClearState()
{
    // No frame has been shown yet: the first ShowFrame raises this to 0, the number of the first
    // frame.
    currentFrame = -1;
    frameLabelOffset = -1;
    flags &= uint16_t(~(kEndReached | kSkipAdvance | kCatchingUp));
    tagsEnd = 0;
    reader.Detach();
    StopStreamSound();
    frameCount = 0;
    // An error left here would make SeekFrame return it before reading any tag.
    error = 0;
    flags |= kLoop | kPlaying | kPlaying2;
}

// Opens the tags nested in a sprite. They stay in the owner's buffer, so offsets in the sprite are
// offsets in the movie: a dataOffset of 1000 and a length of 200 give tags from 1000 up to 1200.
// DefineSprite must have recorded that range before.
void ScriptThread::AttachSprite(ScriptPlayer* owner, const CharacterDef* sprite, SObject* node)
{
    movie = owner;
    int32_t start = sprite->dataOffset;
    int32_t end = start + sprite->sprite.dataLength;
    reader.AttachShared(owner->Buffer(), start, end);
    tagsStart = start;
    tagsEnd = end;
    frameCount = sprite->sprite.frameCount;
    codeOffset = 0;
    rootObject = node;
}

int32_t ScriptThread::PlacementVersion() const
{
    // A movie without a header version places as the movie that holds it would.
    return movie ? movie->GetMovieVersion() : ScriptPlayer::kUnknownVersion;
}

// Reads the id that starts a definition tag and registers a character under it. On null the caller
// just returns, and DoTag steps over the rest of the tag.
CharacterDef* ScriptThread::CreateDefined(int32_t kind, int code)
{
    uint16_t id = reader.GetWord();
    CharacterDef* ch = movie->CreateCharacter(id);
    if (!ch)
        return nullptr;
    ch->type = kind;
    ch->tagCode = uint16_t(code);
    return ch;
}

// Call this after the fixed fields have been read, as whatever is left of the tag becomes the
// character's data. With pos 120 and tagEnd 150 the length is 30; with pos 152 the offset is
// pulled back to 150, the length is 0 and eof is set, which makes DoTag halt the player.
void ScriptThread::SetDataRange(CharacterDef* ch)
{
    // Fixed fields that ran past the tag leave the character no data: the length it would get
    // is negative, which readers take for no bound at all.
    const int32_t at = reader.pos < reader.tagEnd ? reader.pos : reader.tagEnd;
    ch->dataOffset = at;
    ch->dataLength = reader.tagEnd - at;
    ch->fileOffset = codeOffset + at;
    if (reader.pos > reader.tagEnd)
        reader.eof = true;
}

// Reads one tag and carries it out. kTagDone lets RunTags go on to the next tag, kTagWait means
// that the same position has to be tried again later, and kTagEnd or an error code ends the run.
int ScriptThread::DoTag()
{
    // The mark stays until a rewind or ClearState removes it, so a finished timeline keeps
    // answering kTagEnd without touching the reader.
    if (flags & kEndReached)
        return kTagEnd;
    if (!movie || !host)
        return kSeekNoMovie;
    // Set while the FileAttributes tag is handled, so the tags behind that one are held back.
    if (movie->fileAttributeWait)
        return kTagWait;
    // A movie that waits for the symbols it imports reads no further (a sound load excepted).
    const bool importsResolved = movie->ResolvePendingImports();
    // Tested after the imports were resolved, so that a halt raised on the way is noticed before a
    // tag is read.
    if (host->IsHalted())
        return kHalted;
    if (!importsResolved && !(movie->requestFlags & ScriptPlayer::kRequestStreamSound)) {
        // A timeline that plays simply tries again at its next advance. One that does not play
        // needs this mark: with it RunTags stores the wanted frame in pendingFrame.
        if (!IsPlaying())
            flags |= kWaitingForData;
        return kTagWait;
    }

    int32_t length = 0;
    int code = reader.GetTagHeader(tagsEnd, &length);
    if (code == SParser::kTagCorrupt) {
        host->Halt();
        return kErrorCorrupt;
    }
    if (code == SParser::kTagIncomplete) {
        // A decoded image shown by a script loader is done once its last frame plays: the
        // bytes still to come are the image's, not more tags.
        if (movie->isScript3 && ScriptPlayer::IsImageLoad(movie->loadKind) && IsPlaying() &&
            frameCount - currentFrame < 2)
            return kTagEnd;
        // Data that has all arrived cannot complete a tag: running out exactly at the end is
        // the end of the timeline, a tag that claims bytes past it is corrupt.
        bool complete = IsMainTimeline() ? movie->ImageComplete() : true;
        if (complete) {
            // A sprite whose last tag is cut off merely ends here, while the same on the main
            // timeline halts the player.
            if (reader.pos >= tagsEnd || !IsMainTimeline()) {
                flags |= kEndReached;
                return kTagEnd;
            }
            host->Halt();
            return kErrorCorrupt;
        }
        if (!IsPlaying())
            flags |= kWaitingForData;
        return kTagWait;
    }
    int32_t end = reader.tagEnd;
    host->OnTag(this, code, length);

    bool handled = false;
    DispatchDefinition(code, handled);
    // A layer's control tags are normally not dispatched below, so its ActionScript 3 tags have to
    // be picked up here.
    if (!handled && movie->isLayer && (code == stagDoABC || code == stagSymbolClass || code == stagDoABC2))
        NoteAbc(code);
    // A layer's own reader only prepares definitions, unless it reads a streamed sound.
    bool definitionsOnly = movie->isLayer && IsMainTimeline() && !(movie->requestFlags & ScriptPlayer::kRequestStreamSound);
    if (!handled && !definitionsOnly)
        DispatchControl(code);

    // Handlers may stop short of the tag's end or read beyond it. Going back to the end saved
    // before the dispatch puts the reader on the next header in either case.
    reader.pos = end;
    reader.tagEnd = end;
    // This is where a handler's failed read takes effect. The halt covers the whole player, and
    // the code kept in `error` makes later seeks of this timeline return at once.
    if (reader.eof)
        host->SetHalted(true);
    if (host->IsHalted()) {
        error = kHalted;
        return kHalted;
    }
    return error;
}

// Returns the offset just behind the End tag that closes the block, or 0 if the bytes are corrupt
// or stop before it. A ShowFrame followed by End, two header bytes each, gives 4.
int32_t ScriptThread::FindTagBlockEnd(const uint8_t* bytes, int32_t length)
{
    // Far above any length passed in practice, so that running out of bytes shows up as an End
    // with eof set and can be told from a real one.
    constexpr int32_t kBlockLimit = 0x1FFFFFFF;
    SParser p;
    p.Attach(bytes, 0, length);
    for (;;) {
        const int code = p.GetTagHeader(kBlockLimit);
        // A header read past the bytes reads as End: that End is not in the block.
        if (code == stagEnd)
            return p.eof ? 0 : p.pos;
        if (code == SParser::kTagCorrupt) {
            if (host)
                host->Halt();
            return 0;
        }
        if (code == SParser::kTagIncomplete)
            return 0;
        p.pos = p.tagEnd;
    }
}

// `handled` starts out true and only the default case clears it. A tag listed here therefore never
// reaches DispatchControl, even when a condition in its case keeps it from having any effect.
void ScriptThread::DispatchDefinition(int code, bool& handled)
{
    handled = true;
    switch (code) {
    case stagEnd:
        flags |= kEndReached;
        break;
    case stagDefineShape:
    case stagDefineShape2:
    case stagDefineShape3:
    case stagDefineShape4:
        DefineShape(code);
        break;
    case stagFreeCharacter:
        FreeCharacter();
        break;
    case stagDefineBits:
    case stagDefineBitsLossless:
    case stagDefineBitsJPEG2:
    case stagDefineBitsJPEG3:
    case stagDefineBitsLossless2:
    case stagDefineBitsJPEG4:
        DefineBits(code);
        break;
    case stagDefineButton:
    case stagDefineButton2:
        DefineButton(code);
        break;
    case stagJPEGTables:
        JPEGTables();
        break;
    case stagExportAssets:
        if (!movie->isScript3)
            ExportAssets();
        break;
    case stagImportAssets:
        if (ImportAssetsApplies())
            ImportAssets(false);
        break;
    case stagImportAssets2:
        ImportAssets(true);
        break;
    case stagDefineButtonSound:
        DefineButtonExtra(0);
        break;
    case stagDefineSound:
        DefineSound(reader, false);
        break;
    case kDefineSoundVariant:
        DefineSound(reader, true);
        break;
    case stagDefineButtonCxform:
        DefineButtonExtra(1);
        break;
    case stagDefineSprite:
        DefineSprite();
        break;
    case stagDefineMorphShape:
    case stagDefineMorphShape2:
        DefineMorphShape(code);
        break;
    case stagDefineVideoStream:
        DefineVideoStream();
        break;
    case stagScriptLimits:
        ScriptLimits();
        break;
    case stagEnableTelemetry:
        EnableTelemetry();
        break;
    case stagDebugID:
    case stagEnableDebugger2:
        if (IsMainTimeline())
            movie->DispatchDebuggerTag(code, reader.pos, reader.tagEnd);
        break;
    case stagFileAttributes:
        // The flags were read at the header stage.
        if (movie->fileAttributes & ScriptPlayer::kAttrPlatformWait)
            movie->fileAttributeWait = host->FileAttributesCheck(movie);
        break;
    case stagDefineScalingGrid:
        DefineScalingGrid();
        break;
    case stagPlaceImagePrivate:
        PlaceImagePrivate();
        break;
    case stagDefineSceneAndFrameLabelData:
        DefineSceneAndFrameLabelData();
        break;
    case stagDefineBinaryData:
        DefineBinaryData();
        break;
    case stagDefineFont:
        DefineFont();
        break;
    case stagDefineFont2:
    case stagDefineFont3:
        DefineFont2(code);
        break;
    case stagDefineFont4:
        DefineFont4();
        break;
    case stagDefineFontInfo:
    case stagDefineFontInfo2:
        DefineFontInfo(code);
        break;
    case stagDefineFontAlignZones:
        DefineFontAlignZones();
        break;
    case stagCSMSettings:
        CSMSettings();
        break;
    case stagDefineText:
    case stagDefineText2:
        DefineText(code);
        break;
    case stagDefineEditText:
        DefineEditText();
        break;
    case 67:
    case 68:
    case 80:
    case 81:
    case 254:
        break; // known, without effect
    default:
        handled = false;
        break;
    }
}

// Carries out the tags that act on frames. While kCatchingUp is set, actions, started sounds and
// stream blocks of the passed frames are left out, but placements and removals still run, since
// the target frame is built on them.
void ScriptThread::DispatchControl(int code)
{
    switch (code) {
    case stagShowFrame:
        ShowFrame();
        break;
    case stagPlaceObject:
        PlaceObject();
        break;
    case stagRemoveObject:
    case stagRemoveObject2:
        RemoveObject(code);
        break;
    case stagSetBackgroundColor:
        host->SetBackgroundColor(reader.GetRGB(false) & 0xFFFFFF);
        break;
    case stagDoAction:
        // Only the place and length of the actions are handed over; nothing is run while the tags
        // are being read.
        if (!(flags & kCatchingUp) && !movie->RunsScript3Code())
            host->QueueActions(MovieHost::kFrameActions, this, reader.pos, reader.tagEnd - reader.pos,
                               codeOffset + reader.pos);
        break;
    case stagPlaceObject2:
        PlaceObject2(2);
        break;
    case stagPlaceObject3:
        PlaceObject2(3);
        break;
    case stagPlaceObject4:
        PlaceObject2(4);
        break;
    case stagFrameLabel: {
        int32_t at = reader.pos;
        // Remembers where the label's text starts in the buffer, or -1 if it cannot be read.
        frameLabelOffset = reader.GetStringP() ? at : -1;
        break;
    }
    case stagDoInitAction:
        // Not left out while catching up, unlike frame actions. The mark that DoInitAction sets on
        // the sprite keeps a repeated pass from queueing them twice.
        if (!movie->RunsScript3Code())
            DoInitAction();
        break;
    case stagVideoFrame:
        VideoFrame();
        break;
    case stagStartSound:
        if (!(flags & kCatchingUp) && !StreamReadsTag(reader.tagStart))
            StartSound(reader);
        break;
    case stagStartSound2:
        if (!(flags & kCatchingUp) && !StreamReadsTag(reader.tagStart))
            StartSound2(reader);
        break;
    case stagSoundStreamHead:
    case stagSoundStreamHead2:
        // The head is read even while catching up, because it describes the blocks that follow and
        // the target frame may contain one.
        SoundStreamHead();
        break;
    case stagSoundStreamBlock:
        if (!(flags & kCatchingUp))
            SoundStreamBlock();
        break;
    case stagSetTabIndex:
        SetTabIndex();
        break;
    case stagDoABC:
    case stagSymbolClass:
    case stagDoABC2:
        // Noting the first such tag of a frame is enough: the decoder walks from there to the
        // ShowFrame and finds the others itself.
        if (firstAbcOffset != -1)
            break;
        if (AdmitScript3())
            firstAbcOffset = reader.tagStart;
        else
            host->OutputConsoleMessage(kScript3RefusedCategory, kMessageScript3Refused);
        break;
    default:
        break;
    }
}

// For layers, whose own reader normally sees no ShowFrame that would start the decoding. The first
// tag just marks the start; a SymbolClass that comes after it triggers the decoding right away, as
// by then the code it names has been passed.
void ScriptThread::NoteAbc(int code)
{
    if (firstAbcOffset == -1)
        firstAbcOffset = reader.tagStart;
    else if (code == stagSymbolClass)
        DecodePendingAbc();
}

bool ScriptThread::AdmitScript3()
{
    return movie && movie->AdmitsScript3();
}

// The timeline's own movie comes first, then the chain through lookupNext, so a name exported in
// both is found in the nearer one. The chain must not lead back to itself, or the recursion would
// not end.
CharacterDef* ScriptThread::FindExportedCharacter(const char* name) const
{
    if (CharacterDef* ch = movie ? movie->FindExportedCharacter(name) : nullptr)
        return ch;
    return lookupNext ? lookupNext->FindExportedCharacter(name) : nullptr;
}

void ScriptThread::ExportAssets()
{
    const int count = reader.GetWord();
    // The count comes from the data, so the first failed read ends the loop too. An id the movie
    // does not know is passed over, but its name has been read by then and the next pair still
    // lines up.
    for (int i = 0; i < count && !reader.eof; ++i) {
        const uint16_t id = reader.GetWord();
        const char* name = reader.GetStringP();
        if (reader.eof || !name)
            break;
        if (CharacterDef* ch = movie->FindCharacter(id))
            movie->Export(ch, name);
    }
}

void ScriptThread::FreeCharacter()
{
    uint16_t id = reader.GetWord();
    // An id that could not be read whole must not remove a character.
    if (!reader.eof)
        movie->OrphanCharacter(id);
}

// Reads just the bounds and flags. The outline stays undecoded in the buffer and is found later
// through the data range.
void ScriptThread::DefineShape(int code)
{
    CharacterDef* ch = CreateDefined(kCharShape, code);
    if (!ch)
        return;
    reader.GetRect(&ch->bounds);
    // Tags before DefineShape4 carry no separate edge bounds; the copy means that users of
    // edgeBounds need not ask which tag made the shape.
    ch->edgeBounds = ch->bounds;
    if (code == stagDefineShape4) {
        reader.GetRect(&ch->edgeBounds);
        ch->shape.flags = reader.GetByte();
    }
    SetDataRange(ch);
}

// The rectangles are stored as start bounds, end bounds, start edge bounds and end edge bounds, so
// the order of the reads matters. For the older tag both edge rectangles are copies of the plain
// ones.
void ScriptThread::DefineMorphShape(int code)
{
    CharacterDef* ch = CreateDefined(kCharMorph, code);
    if (!ch)
        return;
    reader.GetRect(&ch->bounds);
    reader.GetRect(&ch->morph.endBounds);
    ch->edgeBounds = ch->bounds;
    ch->morph.endEdgeBounds = ch->morph.endBounds;
    if (code == stagDefineMorphShape2) {
        reader.GetRect(&ch->edgeBounds);
        reader.GetRect(&ch->morph.endEdgeBounds);
        ch->morph.flags = reader.GetByte();
    }
    SetDataRange(ch);
}

void ScriptThread::DefineButton(int code)
{
    CharacterDef* ch = CreateDefined(kCharButton, code);
    if (!ch)
        return;
    // The older tag has no flag byte. Reading one there would swallow the first byte of the
    // button's records.
    if (code == stagDefineButton2)
        ch->button.flags = reader.GetByte();
    SetDataRange(ch);
}

// Adds to a button that is already defined: `which` 0 stores the range of its sounds, 1 that of
// its color transforms.
void ScriptThread::DefineButtonExtra(int which)
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch || ch->type != kCharButton)
        return;
    int32_t& offset = which == 0 ? ch->button.soundOffset : ch->button.cxformOffset;
    int32_t& length = which == 0 ? ch->button.soundLength : ch->button.cxformLength;
    // A negative offset means not set yet. The first tag for a button counts and later ones are
    // ignored.
    if (offset >= 0)
        return;
    offset = reader.pos;
    length = reader.tagEnd - reader.pos;
    if (reader.pos > reader.tagEnd)
        reader.eof = true;
}

// The nested tags are not read here. Their range starts after the frame count, at the first nested
// header, and AttachSprite uses it each time a timeline of this sprite is opened.
void ScriptThread::DefineSprite()
{
    CharacterDef* ch = CreateDefined(kCharSprite, stagDefineSprite);
    if (!ch)
        return;
    ch->tagCode = 0;
    ch->sprite.frameCount = reader.GetWord();
    SetDataRange(ch);
    ch->sprite.dataLength = ch->dataLength;
}

void ScriptThread::DefineBits(int code)
{
    CharacterDef* ch = CreateDefined(kCharBits, code);
    if (!ch)
        return;
    ch->tagCode = 0;
    // The bitmap decoder finds the image data 8 bytes into the range.
    if (reader.tagEnd - reader.pos < 8 || reader.pos < 8) {
        reader.eof = true;
        return;
    }
    // The offset moves back by 8 and the length grows by 8, so the end stays put: data from 500 to
    // 900 is stored as offset 492 and length 408.
    ch->dataOffset = reader.pos - 8;
    ch->dataLength = reader.tagEnd - reader.pos + 8;
    ch->fileOffset = codeOffset + reader.pos - 8;
}

void ScriptThread::JPEGTables()
{
    // Whether the tables read is known only to the JPEG decoder, which the bitmaps' builder
    // runs: it takes the first tag that reads.
    if (movie->jpegTableTags.size() >= ScriptPlayer::kMaxJpegTableTags)
        return;
    // Stores the position and length of the tables, not the bytes. Once the limit is reached,
    // further tags are dropped.
    movie->jpegTableTags.push_back({reader.pos, reader.tagEnd - reader.pos});
}

void ScriptThread::DefineBinaryData()
{
    CharacterDef* ch = CreateDefined(kCharBinaryData, stagDefineBinaryData);
    if (!ch)
        return;
    ch->tagCode = 0;
    // Four reserved bytes stand between the id and the data; reading past them makes the range
    // begin at the data itself.
    reader.GetDWord();
    SetDataRange(ch);
}

void ScriptThread::DefineVideoStream()
{
    CharacterDef* ch = CreateDefined(kCharVideo, stagDefineVideoStream);
    if (!ch)
        return;
    ch->tagCode = 0;
    uint16_t count = reader.GetWord();
    int32_t width = reader.GetWord();
    int32_t height = reader.GetWord();
    ch->video.flags = reader.GetByte();
    ch->video.codec = reader.GetByte();
    ch->video.frameCount = count;
    // Sizes in the tag are pixels, bounds are twips at 20 to the pixel: 320 by 240 becomes 6400 by
    // 4800.
    ch->bounds = SRECT{0, width * 20, 0, height * 20};
    ch->edgeBounds = ch->bounds;
    if (host && host->videoStreamDefined) host->videoStreamDefined(movie, ch->video.codec);
    if (count > 0) {
        try {
            // An offset of -1 marks a frame whose data has not been met. VideoFrame fills the
            // slots as its tags are read.
            ch->video.frameOffsets.assign(count, -1);
            ch->video.frameLengths.assign(count, 0);
        } catch (const std::bad_alloc&) {
            // VideoFrame tests frameOffsets alone before it writes to both tables, so a video that
            // got only one of them must not stay in the movie.
            movie->OrphanCharacter(ch->id);
            return;
        }
    }
    if (reader.pos > reader.tagEnd)
        reader.eof = true;
}

// Records where the data of one video frame lies. The video must be defined before; a count of 0
// is turned away first, which also keeps the remainder below from dividing by zero.
void ScriptThread::VideoFrame()
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch || ch->type != kCharVideo || ch->video.frameCount == 0 || ch->video.frameOffsets.empty())
        return;
    uint16_t frame = reader.GetWord();
    // Keeps the index inside the tables: with 10 frames, frame 12 goes to slot 2 and replaces what
    // was recorded there.
    size_t slot = frame % ch->video.frameCount;
    ch->video.frameOffsets[slot] = reader.pos;
    ch->video.frameLengths[slot] = reader.tagEnd - reader.pos;
    if (reader.pos > reader.tagEnd)
        reader.eof = true;
}

void ScriptThread::DefineScalingGrid()
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    if (!ch)
        return;
    // The tag's end may lie beyond the bytes in the buffer, so the smaller of the two bounds the
    // copy. If nothing is left to copy, a grid set earlier is cleared.
    const int32_t end = reader.buffer ? std::min(reader.tagEnd, reader.buffer->length) : 0;
    if (reader.pos < end && reader.buffer->data)
        ch->scalingGrid.assign(reader.buffer->data + reader.pos, reader.buffer->data + end);
    else
        ch->scalingGrid.clear();
}

// Wraps a bitmap in a generated character so that it can be placed like a sprite. Returns null for
// anything but a bitmap, and the callers then place nothing.
CharacterDef* ScriptThread::MakeImageSprite(CharacterDef* bitmap)
{
    if (!bitmap || bitmap->type != kCharBits)
        return nullptr;
    CharacterDef* sprite = movie->CreateGenerated(CharacterDef::kImageSpriteId, kCharImageSprite, kImageSpriteTag);
    sprite->imageSource = bitmap;
    sprite->bounds = bitmap->bounds;
    sprite->edgeBounds = bitmap->edgeBounds;
    return sprite;
}

void ScriptThread::PlaceObject()
{
    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix;
    info.thread = this;
    if (reader.tagEnd - reader.pos < 2) {
        reader.eof = true;
        host->SetHalted(true);
        return;
    }
    info.character = movie->FindCharacter(reader.GetWord());
    info.depth = reader.GetWord();
    // An unknown character places nothing but does not halt the player, unlike a matrix that runs
    // out of data below.
    if (!info.character)
        return;
    reader.GetMatrix(&info.matrix);
    if (reader.eof) {
        host->SetHalted(true);
        return;
    }
    // This tag has no flag for the color transform: bytes left after the matrix are the sign that
    // there is one.
    if (reader.pos < reader.tagEnd) {
        reader.GetColorTransform(&info.cxform, false);
        info.flags |= PlaceInfo::kHasColorTransform;
    }
    info.version = PlacementVersion();
    host->PlaceObject(rootObject, info);
}


// The flags say which fields follow, in a fixed order, and each field starts where the one before
// ended. That is why a character that cannot be found merely clears `placeable`: the remaining
// fields are still read, and the decision falls at the end.
void ScriptThread::PlaceObject2(int variant)
{
    PlaceInfo info;
    info.thread = this;
    info.flags = reader.GetByte();
    // The second flag byte fills bits 8 to 15: 0x06 followed by 0x02 gives 0x0206.
    if (variant >= 3)
        info.flags |= uint32_t(reader.GetByte()) << 8;
    info.depth = reader.GetWord();
    bool placeable = true;

    if ((info.flags & PlaceInfo::kHasClassName) && movie->isScript3) {
        // The class's character comes from the ActionScript 3 engine's symbol bindings; an
        // unterminated name is looked up as the empty name.
        const char* className = reader.GetStringP();
        // With the image flag set, what the class leads to must be a bitmap and gets wrapped;
        // without it the character found is placed as it is.
        CharacterDef* found = host->FindCharacterForClass(movie, className ? className : "");
        if (!found)
            placeable = false;
        else if (!(info.flags & PlaceInfo::kHasImage))
            info.character = found;
        else if (!(info.character = MakeImageSprite(found)))
            placeable = false;
    } else if ((info.flags & PlaceInfo::kHasImage) && (info.flags & PlaceInfo::kHasCharacter)) {
        if (!(info.character = MakeImageSprite(movie->FindCharacter(reader.GetWord()))))
            placeable = false;
    } else if (info.flags & PlaceInfo::kHasCharacter) {
        // With fewer than two bytes left, the comma expression sets eof and yields 0. Some of the
        // fields below do the same with their own default value.
        uint16_t id = reader.tagEnd - reader.pos >= 2 ? reader.GetWord() : (reader.eof = true, 0);
        info.character = movie->FindCharacter(id);
        if (!info.character)
            placeable = false;
    }

    if (info.flags & PlaceInfo::kHasMatrix) {
        reader.GetMatrix(&info.matrix);
        if (reader.pos > reader.tagEnd)
            reader.eof = true;
    } else {
        // In the number form of the movie's version: floating point from version 8 on.
        info.matrix.SetIdentity(movie->GetMovieVersion() >= 8);
    }
    if (info.flags & PlaceInfo::kHasColorTransform) {
        reader.GetColorTransform(&info.cxform, true);
        if (reader.pos > reader.tagEnd || reader.pos > reader.Length())
            reader.eof = true;
    }
    if (info.flags & PlaceInfo::kHasRatio)
        info.ratio = reader.tagEnd - reader.pos >= 2 ? reader.GetWord() : (reader.eof = true, 0);
    if (info.flags & PlaceInfo::kHasName) {
        if (const char* name = reader.GetStringP()) {
            info.name = name;
            info.hasName = true;
        }
    }
    if (info.flags & PlaceInfo::kHasClipDepth)
        info.clipDepth = reader.GetWord();
    if (info.flags & PlaceInfo::kHasFilterList) {
        // The filters are not decoded here. The list is skipped just to learn its length: a start
        // at 200 and an end at 248 give 48.
        info.filterListOffset = reader.pos;
        reader.SkipFilterList();
        info.filterListLength = reader.pos - info.filterListOffset;
    }
    // A missing byte counts as 1, the normal blend mode; `visible` also falls back to 1, which
    // keeps the object shown.
    if (info.flags & PlaceInfo::kHasBlendMode)
        info.blendMode = reader.pos < reader.tagEnd ? reader.GetByte() : (reader.eof = true, 1);
    if (info.flags & PlaceInfo::kHasCacheAsBitmap)
        info.cacheAsBitmap = reader.GetByte();
    if (info.flags & PlaceInfo::kHasVisible)
        info.visible = reader.pos < reader.tagEnd ? reader.GetByte() : (reader.eof = true, 1);
    if (info.flags & PlaceInfo::kHasOpaqueBackground) {
        // A color that is cut off drops the whole placement, as this returns before the host is
        // called.
        if (reader.tagEnd - reader.pos < 4) {
            reader.eof = true;
            return;
        }
        info.opaqueBackground = reader.GetRGB(true);
    }
    // Clip actions follow the sandbox's script language, as the movie's action blocks do.
    if ((info.flags & PlaceInfo::kHasClipActions) && !movie->RunsScript3Code()) {
        if (reader.pos > reader.tagEnd) {
            reader.eof = true;
            return;
        }
        // The clip actions are the rest of the tag, so their length needs no field of its own.
        info.clipActionsOffset = reader.pos;
        info.clipActionsLength = reader.tagEnd - reader.pos;
        info.clipActionsFileOffset = codeOffset + reader.pos;
    }
    info.version = PlacementVersion();
    if (variant == 4 && !reader.eof && reader.pos < reader.tagEnd && movie->isScript3) {
        info.metadataOffset = reader.pos;
        info.metadataLength = reader.tagEnd - reader.pos;
        // Points into the reader's data and is no copy, so it holds only as long as those bytes
        // stay where they are.
        info.metadata = reader.Data() + reader.pos;
    }
    if (!placeable)
        return;
    // The move flag addresses what already stands at this depth; without it something new is
    // placed there.
    if (info.flags & PlaceInfo::kMove)
        host->MoveObject(rootObject, info);
    else
        host->PlaceObject(rootObject, info);
}

void ScriptThread::RemoveObject(int code)
{
    // The older tag has the character's id in front of the depth. It is not used, but it has to be
    // read to get to the depth.
    if (code == stagRemoveObject)
        reader.GetWord();
    int32_t depth = reader.GetWord();
    host->RemoveChildAtDepth(rootObject, depth);
}

void ScriptThread::PlaceImagePrivate()
{
    CharacterDef* sprite = MakeImageSprite(movie->FindCharacter(reader.GetWord()));
    if (!sprite)
        return;
    PlaceInfo info;
    info.depth = reader.GetWord();
    // The tag brings its own bounds, which replace those copied from the bitmap.
    reader.GetRect(&sprite->bounds);
    sprite->edgeBounds = sprite->bounds;
    info.flags = PlaceInfo::kHasCharacter;
    info.character = sprite;
    info.thread = this;
    info.matrix.SetIdentity(movie->GetMovieVersion() >= 8);
    info.version = PlacementVersion();
    host->PlaceObject(rootObject, info);
}

void ScriptThread::SetTabIndex()
{
    int32_t depth = reader.GetWord();
    int32_t index = reader.GetWord();
    host->SetTabIndex(rootObject, depth, index);
}

// Ends a frame. The code noted during the frame is decoded while currentFrame still has the old
// number; the increase afterwards is what ends the loops in RunTags.
void ScriptThread::ShowFrame()
{
    DecodePendingAbc();
    currentFrame += 1;
}

void ScriptThread::DecodePendingAbc()
{
    // The sandbox decides, as it does for DoAction: code of a language the sandbox does not run
    // is never decoded.
    if (firstAbcOffset == -1 || !movie->RunsScript3Code())
        return;
    host->InAbcDecodeFrame(movie, [this] { DecodePendingAbcBlocks(); });
}

// Works in two passes from the first noted tag to the end of the frame. A SymbolClass tag names
// classes from the code blocks and may stand before them, so all blocks are decoded before the
// first name is bound.
void ScriptThread::DecodePendingAbcBlocks()
{
    // An active telemetry session times the whole decode, bindings and script runs included.
    corvex::TelemetrySpan span(movie->TelemetrySession(), ".player.abcdecode");
    // Takes the smaller of the timeline's end and the bytes present, so that neither pass walks
    // past the buffer.
    int32_t limit = tagsEnd;
    if (movie->Buffer() && limit > movie->Buffer()->length)
        limit = movie->Buffer()->length;

    // First pass: the code blocks, each once.
    SParser p;
    p.AttachShared(movie->Buffer(), firstAbcOffset, -1);
    for (;;) {
        int code = p.GetTagHeader(limit);
        if (code <= stagShowFrame)
            break;
        int32_t end = p.tagEnd;
        // The set remembers the tag positions already dealt with. After a rewind or a loop the
        // same tags come by again, and the failed insert keeps them from being decoded twice.
        if ((code == stagDoABC || code == stagDoABC2) && decodedAbcOffsets.insert(p.pos).second) {
            bool runNow = true;
            if (code == stagDoABC2) {
                // DoABC2 puts a flag word and a name before the code. Bit 0 asks for the code to
                // be decoded without being run now, so flags of 1 give runNow false.
                runNow = !(p.GetDWord() & 1);
                p.SkipString();
            }
            // A name that ran past the tag leaves no valid start for the code, and the block is
            // passed over.
            if (!p.eof && p.pos <= end)
                host->DecodeAbcBlock(movie, p.Data() + p.pos, end - p.pos, runNow);
        }
        p.pos = end;
        if (p.eof)
            break;
    }

    // Second pass: the class bindings.
    bool refused = false;
    bool unreadable = false;
    SParser q;
    q.AttachShared(movie->Buffer(), firstAbcOffset, -1);
    while (!q.eof) {
        int code = q.GetTagHeader(limit);
        if (code <= stagShowFrame)
            break;
        int32_t end = q.tagEnd;
        if (code == stagSymbolClass && decodedAbcOffsets.insert(q.pos).second) {
            int count = q.GetWord();
            for (int i = 0; i < count && !q.eof; ++i) {
                uint16_t id = q.GetWord();
                const char* name = q.GetStringP();
                if (q.eof || !name || q.pos > end)
                    break;
                // Id 0 is the main timeline; an entry for a character the movie does not have
                // links nothing (it must not stand for the main timeline).
                CharacterDef* character = id ? movie->FindCharacter(id) : nullptr;
                if (id && !character)
                    continue;
                // One refused binding does not stop the others from being tried, but it does keep
                // the scripts from being run below.
                if (!host->BindSymbolClass(movie, name, character))
                    refused = true;
            }
            if (q.eof || q.pos > end) {
                host->Halt();
                unreadable = true;
                break;
            }
        }
        q.pos = end;
    }
    // Scripts run after the last binding, so that they find their classes already linked to
    // characters.
    if (!refused && !unreadable)
        host->RunReadyScripts(movie);
    // Frees the mark, so that the next tag with code starts a new stretch.
    firstAbcOffset = -1;
}

void ScriptThread::DoInitAction()
{
    CharacterDef* ch = movie->FindCharacter(reader.GetWord());
    // The actions belong to a sprite that must already be defined. Bit 0 records that they were
    // queued, so a timeline that loops does not queue them again.
    if (!ch || ch->type != kCharSprite || (ch->sprite.initActionsQueued & 1))
        return;
    // The actions end at their own end code.
    host->QueueActions(MovieHost::kInitActions, this, reader.pos, reader.Length() - reader.pos,
                       codeOffset + reader.pos);
    ch->sprite.initActionsQueued |= 1;
}

void ScriptThread::DefineSceneAndFrameLabelData()
{
    if (!AdmitScript3())
        return;
    auto left = [&] { return int64_t(reader.tagEnd) - reader.pos; };
    // Frame numbers are kept as int32_t and subtracted from each other: one past the largest
    // stands for a frame no movie reaches, and every difference of two of them fits.
    auto frameNumber = [&] { return int32_t(std::min<uint32_t>(reader.GetEncodedU32(), INT32_MAX)); };
    // A count and its entries, read into `out`; false for a count or an entry past the tag.
    auto readEntries = [&](std::vector<SceneTable::ReadEntry>& out) {
        uint32_t count = reader.GetEncodedU32();
        // An entry takes at least two bytes, one for the frame and one that ends the name, so a
        // count above the bytes left cannot be right. Testing this first keeps a huge count from
        // reserving memory. The signed 64-bit `left` also makes the test work once pos has passed
        // the tag's end.
        if (reader.eof || count > left())
            return false;
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // An encoded 0xFFFFFFFF, for example, comes out as 2147483647 and not as a negative
            // number.
            int32_t frame = frameNumber();
            const char* name = reader.GetStringP();
            if (reader.eof || !name || reader.pos > reader.tagEnd)
                return false;
            out.push_back({frame, name});
        }
        return true;
    };
    std::vector<SceneTable::ReadEntry> scenes, labels;
    // Both lists are read before anything is changed, so a bad tag leaves the table from an
    // earlier one in place.
    if (!readEntries(scenes) || !readEntries(labels)) {
        host->Halt();
        return;
    }
    // A later tag replaces the table; if it lists no scenes, the timeline ends up with none.
    delete sceneTable;
    sceneTable = nullptr;
    // The table lives on the player's collector; a host without one keeps no table.
    corvex::GC* gc = host->Collector();
    if (!scenes.empty() && gc)
        sceneTable = new SceneTable(gc, scenes.data(), uint32_t(scenes.size()), labels.data(), uint32_t(labels.size()),
                                    frameCount);
}

void ScriptThread::ScriptLimits()
{
    int32_t recursion = reader.GetWord();
    int32_t seconds = reader.GetWord();
    // The tag gives seconds, the host takes milliseconds, capped at one minute: 15 becomes 15000,
    // while 65535 becomes 65535000, which still fits, and is cut to 60000.
    int32_t timeout = seconds * 1000;
    if (timeout > 60000)
        timeout = 60000;
    host->SetScriptLimits(recursion, timeout);
}

void ScriptThread::EnableTelemetry()
{
    constexpr int32_t kDigestLength = 32;
    // Only the main timeline of the root movie may start the metrics; elsewhere the tag leaves a
    // telemetry note and has no other effect.
    if (!movie->isRootMovie || !IsMainTimeline()) {
        movie->TelemetryValue(".tlm.detailedMetrics.error", "EnableTelemetry tag on child SWF was ignored");
        return;
    }
    reader.GetWord();
    // A body that is neither the reserved word alone nor the word and a digest is ignored.
    const int32_t left = reader.tagEnd - reader.pos;
    if (reader.eof || (left != 0 && left != kDigestLength))
        return;
    uint8_t digest[kDigestLength];
    if (left)
        reader.GetBytes(digest, kDigestLength);
    // The digest lives in this call's stack frame, so the pointer is good only until the call
    // returns. Null says that the tag had none.
    host->StartDetailedMetrics(left ? digest : nullptr);
}

// Reads tags until `frame` has been shown. Catching up takes two stages: from -1 to frame 3,
// frames 0 to 2 run with kCatchingUp set, then frame 3 runs without it, so its actions and sounds
// do take effect.
int ScriptThread::RunTags(int frame, bool catchUp)
{
    int r = kTagDone;
    if (catchUp) {
        flags |= kCatchingUp | kPlayed;
        if (!host->IsHalted()) {
            while (r == kTagDone && currentFrame < frame - 1)
                r = DoTag();
            if (r == kTagWait && (flags & kWaitingForData))
                pendingFrame = frame - 1;
        }
        // Must be cleared before the loop below, or the target frame would lose its actions and
        // sounds as well.
        flags &= uint16_t(~kCatchingUp);
        // A catching up that stopped short still tries the target frame, so that a wait for
        // data records the target itself.
        if (host->IsHalted())
            return kHalted;
    } else if (host->IsHalted()) {
        return kHalted;
    }
    // If the timeline already stands at or past the target, no tag is read and the result is
    // kTagDone.
    while (currentFrame < frame) {
        r = DoTag();
        if (r != kTagDone)
            break;
    }
    if (r == kTagWait && (flags & kWaitingForData))
        pendingFrame = frame;
    return r;
}

SObject* ScriptThread::PlaceRootClip()
{
    if (!movie || !host)
        return nullptr;
    CharacterDef* root = movie->FindCharacter(CharacterDef::kRootId);
    // The root character is made once and found again under its fixed id when the clip is placed
    // another time.
    if (!root) {
        root = movie->CreateCharacter(CharacterDef::kRootId);
        if (root)
            root->type = kCharRoot;
    }
    PlaceInfo info;
    info.character = root;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix;
    info.depth = depth;
    info.thread = this;
    PlaceInfo::SetIdentity(info.matrix);
    info.version = PlacementVersion();
    if (movie->isScript3) {
        // The counter is kept by the host, so movies under one host get different names: a counter
        // at 4 gives "root5".
        info.name = "root" + std::to_string(++host->rootNameCounter);
        info.hasName = true;
    }
    // A movie loaded into a clip stands where the clip stood, as the clip was placed.
    if (movie->takesClipPlace)
        TakePlace(movie->clipPlace, info);
    rootObject = host->PlaceObject(movie->loadParent, info);
    flags |= kPlacedRoot;
    return rootObject;
}

// Brings the timeline to `frame`. With allowRewind it is a jump, which may go back and skips the
// actions of the frames passed; without it, it is normal play forward. Returns the result of
// RunTags or the reason why no tag was read.
int ScriptThread::SeekFrame(int frame, bool allowRewind)
{
    // An error stays set, so later seeks return it without reading a tag, until ClearState resets
    // it.
    if (error)
        return error;
    if (!movie || !host)
        return kSeekNoMovie;
    error = int16_t(host->CheckStack());
    if (error)
        return error;
    if (!movie->headerParsed)
        return kTagWait;
    // A layer's main timeline runs only for a sound load read into the movie's buffer, and
    // then without a root clip.
    bool streamedSound = IsMainTimeline() && movie->isLayer && (movie->requestFlags & ScriptPlayer::kRequestStreamSound);
    if (IsMainTimeline() && movie->isLayer && !streamedSound)
        return kTagDone;
    if (flags & kFrozen)
        return kTagDone;

    // The root clip is placed at the first seek that gets this far. A sprite's timeline already
    // has its object from AttachSprite.
    if (!rootObject && IsMainTimeline() && !streamedSound && !PlaceRootClip())
        return kSeekNoRoot;

    int r;
    host->BeginSeek(this);
    if (allowRewind && frame < currentFrame) {
        // Display list changes cannot be undone one by one, so going back replays from the first
        // tag: from frame 9 to 4, frames 0 to 3 are caught up and frame 4 is run. kEndReached has
        // to go as well, or DoTag would answer kTagEnd at once.
        reader.pos = tagsStart;
        currentFrame = -1;
        frameLabelOffset = -1;
        flags &= uint16_t(~kEndReached);
        host->BeginRewind(rootObject);
        r = RunTags(frame, true);
        host->EndRewind(rootObject);
    } else if (allowRewind) {
        r = RunTags(frame, true);
    } else {
        // Normal play leaves no actions out: moving two frames on from frame 3 runs those of both
        // 4 and 5.
        r = RunTags(frame, false);
    }
    host->EndSeek(this);
    return r;
}

void ScriptThread::AdvanceFrame(int step, bool rebuildCurrent)
{
    // The mark is good for a single advance, and the enter frame event is left out with it.
    if (flags & kSkipAdvance) {
        flags &= uint16_t(~kSkipAdvance);
        return;
    }
    if (flags & kFrozen)
        return;
    DispatchClipEvent(kClipEnterFrame);
    if (!IsPlaying() && !rebuildCurrent)
        return;
    int target = currentFrame + step;
    // With currentFrame 2, a step of 5 and 4 frames loaded, the target is 4 instead of 7.
    if (IsMainTimeline() && target > movie->framesLoaded)
        target = movie->framesLoaded;
    int r;
    if (rebuildCurrent) {
        int old = currentFrame;
        // SeekFrame rewinds only to a frame below the current one, so the number is raised first:
        // at frame 4 it becomes 5, and seeking 4 then replays the timeline from its start.
        currentFrame += 1;
        r = SeekFrame(old, true);
    } else {
        r = SeekFrame(target, false);
    }
    // The timeline keeps its playing state and its place, so the next advance tries the same tags
    // again.
    if (r == kTagWait)
        return;
    if (r < 0) {
        StopStreamSound();
        flags &= uint16_t(~(kPlaying | kPlaying2));
        return;
    }
    if (r == kTagEnd) {
        StopStreamSound();
        // A timeline that ends at frame 0 has a single frame. Looping would only rebuild it over
        // and over, so it stops playing instead.
        if ((flags & kLoop) && currentFrame != 0) {
            SeekFrame(0, true);
            return;
        }
        flags &= uint16_t(~(kPlaying | kPlaying2));
        // A loaded image shown by an ActionScript 3 loader has nothing more to play.
        if (movie->isScript3 && ScriptPlayer::IsImageLoad(movie->loadKind))
            host->UnregisterTimeline(this);
    }
}

void ScriptThread::Play(bool rewindAtEnd)
{
    flags |= kPlayed;
    // A looping timeline needs no help here, as AdvanceFrame takes it back to the start. The
    // others go back to frame 0 if they stand on the last one.
    if (!(flags & kLoop) && rewindAtEnd && currentFrame >= frameCount - 1)
        GotoFrameAndStop(0);
    // Set after the jump, because GotoFrameAndStop clears both bits.
    flags |= kPlaying | kPlaying2;
}

void ScriptThread::Stop()
{
    flags &= uint16_t(~(kPlaying | kPlaying2));
    StopStreamSound();
}

void ScriptThread::GotoFrameAndStop(int frame)
{
    // Stopping comes before the seek: if the data runs out on the way, a timeline that does not
    // play is marked as waiting and its target is kept in pendingFrame.
    Stop();
    SeekFrame(frame < 0 ? 0 : frame, true);
    // Older ActionScript 3 content: timelines just moved by the jump do not advance again
    // in the same frame.
    int32_t v = FileVersion();
    if (v && v <= 9 && movie->isScript3 && rootObject)
        host->MarkSkipAdvance(rootObject);
}

// Walks the timeline's frames from its first tag; `visit` gets each FrameLabel tag with
// its frame and answers true to stop. Corrupt data halts the player.
template <class Visit>
static void ScanFrameLabels(ScriptThread& t, Visit visit)
{
    // A separate reader over the shared buffer, so the timeline's own position is not moved.
    SParser p;
    p.AttachShared(t.reader.buffer, t.tagsStart, -1);
    int frame = 0;
    for (;;) {
        int code = p.GetTagHeader(t.tagsEnd);
        if (code == SParser::kTagCorrupt) {
            t.host->Halt();
            return;
        }
        if (code <= stagEnd)
            return;
        int32_t end = p.tagEnd;
        if (code == stagShowFrame) {
            // A null label tells the visitor that this frame is over, so it can stop there even if
            // the frame has no label.
            if (visit(frame, nullptr))
                return;
            ++frame;
        } else if (code == stagFrameLabel) {
            if (const char* s = p.GetStringP(); s && visit(frame, s))
                return;
        }
        p.pos = end;
    }
}

// Maps a mouse event to the frame label that shows a button's state, or null if the event changes
// nothing. `event` is the number of the event's bit, not the mask.
const char* ButtonStateLabel(int32_t event, bool dragOutAsRelease)
{
    switch (event) {
    case 10: // press
    case 15: // drag over
        return "_down";
    case 11: // release
    case 13: // roll over
        return "_over";
    case 12: // release outside
    case 14: // roll out
        return "_up";
    case 16: // drag out
        return dragOutAsRelease ? "_up" : "_over";
    default:
        return nullptr;
    }
}

// Runs the clip's own actions for an event, moves a button-like clip to its state frame and queues
// the event for script handlers. `event` must be a mask with a single bit set. Returns true if
// clip actions ran or the event was queued.
bool ScriptThread::DispatchClipEvent(uint32_t event, bool dragOutAsRelease, int keyCode)
{
    // Events delivered once per frame, and the other events that exist.
    constexpr uint32_t kOncePerFrame = 0x40307;
    constexpr uint32_t kRepeatable = 0x3BFCF8;
    if (!movie || !host)
        return false;
    // In an ActionScript 3 movie only the load and data events go through.
    if (movie->isScript3 && !(event & (kClipLoad | kClipData)))
        return false;
    // Entering a frame opens a new round: with the record cleared, events limited to one per frame
    // can be sent again.
    if (event == kClipEnterFrame)
        clipEventsSent = 0;
    if (event & kOncePerFrame) {
        if (clipEventsSent & event)
            return false;
    } else if (!(event & kRepeatable)) {
        return false;
    }
    clipEventsSent |= event;
    const bool clipActionsRan = RunClipActions(event, keyCode);

    // Automatic button frames.
    if (FileVersion() >= 6) {
        // Turns the mask into a bit number: 0x400 gives 10 and so "_down". A mask of 0 was turned
        // away above, which matters because __builtin_ctz is undefined for it.
        if (const char* label = ButtonStateLabel(__builtin_ctz(event), dragOutAsRelease)) {
            int32_t saved = reader.pos;
            int frame = FindFrameLabel(label, 0, false);
            reader.pos = saved;
            if (frame >= 0)
                GotoFrameAndStop(frame);
        }
    }

    // The load event is queued whether or not a handler is there; the other events need one.
    bool wanted = event == kClipLoad || (host->ClipEventHandlers(this) & event);
    // Key events go only to the clip that holds the focus.
    if (wanted && (event & (kClipKeyDown | kClipKeyUp)))
        wanted = host->HasFocus(rootObject);
    if (!wanted)
        return clipActionsRan;
    host->QueueClipEvent(this, __builtin_ctz(event), event == kClipInitialize);
    return true;
}

void ScriptThread::SendConstructEvent()
{
    // Has the host run the construct actions right away when the event had any effect, instead of
    // leaving them for later.
    if (DispatchClipEvent(kClipConstruct))
        host->RunConstructActions();
}

const char* ScriptThread::GetFrameLabel(int frame)
{
    const char* found = nullptr;
    if (!movie || !host)
        return nullptr;
    // The scan runs on to the end of the wanted frame, so if the frame has several labels the last
    // one is returned. FindFrameLabel, in contrast, stops at the first match.
    ScanFrameLabels(*this, [&](int at, const char* label) {
        if (at == frame && label)
            found = label;
        return at > frame || (at == frame && !label);
    });
    return found;
}

// Calls `visit` for the labels in file order up to and including lastFrame. A frame with two
// labels is reported twice.
void ScriptThread::ForEachFrameLabel(int lastFrame, const std::function<void(int frame, const char* label)>& visit)
{
    if (!movie || !host)
        return;
    ScanFrameLabels(*this, [&](int at, const char* label) {
        if (at > lastFrame)
            return true;
        if (label)
            visit(at, label);
        return false;
    });
}

// Collects where the DoAction tags of one frame lie, without running them. True means that the
// frame is there, even if it has no actions and `ranges` stays empty. `ranges` must not be null
// and loses what it held before.
bool ScriptThread::FrameActionRanges(int frame, std::vector<std::pair<int32_t, int32_t>>* ranges)
{
    ranges->clear();
    if (!movie || !host || frame < 0)
        return false;
    SParser p;
    p.AttachShared(reader.buffer, tagsStart, -1);
    int at = 0;
    for (;;) {
        const int code = p.GetTagHeader(tagsEnd);
        if (code == SParser::kTagCorrupt) {
            host->Halt();
            ranges->clear();
            return false;
        }
        // The end of the data: a frame not reached is not there; one reached ends here.
        if (code <= stagEnd)
            return at == frame && !ranges->empty();
        const int32_t end = p.tagEnd;
        if (code == stagShowFrame) {
            if (at == frame)
                return true;
            ++at;
        } else if (code == stagDoAction && at == frame) {
            // A pair holds a start and a length, not a start and an end.
            ranges->emplace_back(p.pos, end - p.pos);
        }
        p.pos = end;
    }
}

// Returns the first frame from firstFrame on that has the label, or -1 if there is none. Without
// caseSensitive, "_Down" also matches "_down", which is how DispatchClipEvent looks up button
// states.
int ScriptThread::FindFrameLabel(const char* label, int firstFrame, bool caseSensitive)
{
    if (!movie || !host || !label)
        return -1;
    int result = -1;
    ScanFrameLabels(*this, [&](int at, const char* text) {
        if (!text || at < firstFrame)
            return false;
        if ((caseSensitive ? std::strcmp(text, label) : strcasecmp(text, label)) != 0)
            return false;
        result = at;
        return true;
    });
    return result;
}
