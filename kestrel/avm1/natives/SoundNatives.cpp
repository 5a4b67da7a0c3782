// The Sound class: a Sound object controls the sound transform of its target clip (or the
// player's global one without a target) and starts and stops the exported sounds it attached,
// through the mixer of the timelines' host, or the MP3 file it loaded into a movie of its own.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundId3.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/StreamedMp3.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"

namespace avm1 {

namespace {

using namespace natives;

// What the channels a Sound object started share with it: its play position in 44.1 kHz
// samples (written while mixing) and the onSoundComplete call.
// The player's message of a refused cross-domain access.
constexpr int32_t kMsgSecurity = 2000;

struct SoundPlayState : SoundCompletionTarget {
    // The object's position record (its auxiliary record points here); the channels keep it
    // alive after the object.
    SoundPositionRecord position;
    WeakHandleRef object;
    int32_t version = 0;
    void SoundCompleted() override
    {
        ScriptObject* o = object.Live();
        if (!o)
            return;
        Interpreter* in = o->Player();
        // Between frames what the handler queues (a clip's goto, say) runs as soon as it
        // returns; blocks of a frame that still wait run in their turn with the frame. A call
        // deferred behind a script held elsewhere queues nothing yet.
        ClipHost* clips = in->RunsElsewhere() ? nullptr : in->Clips();
        const bool framePending = clips && clips->HasQueuedActions();
        in->CallHandler(o, "onSoundComplete", {}, version);
        if (clips && !framePending && in->Clips() == clips)
            clips->DoActions();
    }
};

// The movie a Sound object's load reads its MP3 file into (the player owns it; the load's
// number names it), known once the stream made it.
struct SoundLoadState {
    ScriptPlayerHandle* layer = nullptr;
    int32_t loadNumber = -1;
    // A streaming load's file as it arrives, and whether it started playing before its end.
    std::shared_ptr<StreamedMp3Source> streamed;
    bool streamStarted = false;
    // A stop of the loaded sound holds back the streaming start still to come, until start.
    bool stopped = false;
    // The file's leading tag was told (onID3) while the file still loaded.
    bool tagTold = false;
    ~SoundLoadState() { SetLayer(nullptr); }
    void SetLayer(ScriptPlayer* movie)
    {
        if (layer)
            layer->Release();
        layer = movie ? movie->GetMovieHandle() : nullptr;
        if (layer)
            layer->Retain();
    }
    ScriptPlayer* Layer() const { return layer ? layer->target : nullptr; }
    // The sandbox of the file's URL: whose data the sound is (made as the load starts, so
    // that the policy file the load reads first is heard by it).
    std::shared_ptr<SecurityContext> content;
};

struct SoundPeer : NativePeer {
    std::string targetPath;
    int32_t soundId = -1;
    bool checkPolicyFile = false;
    std::shared_ptr<SoundPlayState> state = std::make_shared<SoundPlayState>();
    // Made by loadSound; the player lets the loaded movie go with it.
    std::shared_ptr<SoundLoadState> load;
    ScriptPlayer* Layer() const { return load ? load->Layer() : nullptr; }
};

// What one call works on: the transform record, the target's timeline (null for the global
// transform) and the timeline that plays.
struct SoundScope {
    SoundPeer* peer = nullptr;
    SoundXform* xform = nullptr;
    ScriptThread* target = nullptr;
    ScriptThread* player = nullptr;
    ScriptObject* targetObject = nullptr;
    // The loaded movie, when the call works on it.
    ScriptPlayer* layer = nullptr;
};

SoundPeer* PeerOf(ScriptObject* o) { return o ? dynamic_cast<SoundPeer*>(o->GetNativePeer()) : nullptr; }

SoundPlayerLink* LinkOf(ScriptThread* t) { return t && t->host ? t->host->GetSoundPlayer() : nullptr; }
CSoundMixer* MixerOf(ScriptThread* t) { return t && t->host ? t->host->GetSoundMixer() : nullptr; }

// False when the call ends here: a target that does not resolve.
bool ScopeOf(NativeCall& c, SoundPeer* peer, SoundXform* fallback, SoundScope* s)
{
    s->peer = peer;
    ScriptThread* root = c.interp.Clips() ? c.interp.Clips()->Root() : nullptr;
    if (ScriptPlayer* layer = peer ? peer->Layer() : nullptr) {
        s->layer = layer;
        s->player = layer;
        s->xform = &layer->GetStreamSound()->transform;
        return true;
    }
    if (peer && !peer->targetPath.empty()) {
        ScriptThread* from = c.interp.RunningTimeline();
        if (!from)
            from = root;
        ScriptThread* t = from ? c.interp.ResolvePathFrom(from, peer->targetPath, from->FileVersion() >= 7) : nullptr;
        if (!t)
            return false;
        s->target = s->player = t;
        s->targetObject = c.interp.ClipObject(t);
        s->xform = &t->GetStreamSound()->transform;
        return true;
    }
    s->player = root;
    SoundPlayerLink* link = LinkOf(root);
    SoundXform* global = link ? link->ScriptGlobalSoundTransform() : nullptr;
    s->xform = global ? global : fallback;
    return true;
}

// The running code may change the target's sound (the root movie's for the player's own):
// movies of version 8 and older of any domain may change each other's, as they always could.
bool MayChange(NativeCall& c, const SoundScope& s)
{
    // What the object loaded itself is its own.
    if (s.layer)
        return true;
    ScriptObject* o = s.targetObject;
    if (!o && s.player)
        o = c.interp.ClipObject(s.player);
    const SecurityContext* theirs = o ? o->GetSecurityContext() : nullptr;
    const SecurityContext* mine = c.interp.CurrentSecurityContext();
    if (!theirs || !mine || mine == theirs || mine->CanAccessLegacy(theirs))
        return true;
    c.interp.Message(kMsgSecurity, "Sound: the sound of " + theirs->url.url + " is not reachable from " + mine->url.url);
    return false;
}

CharacterDef* SoundById(ScriptThread* t, int32_t id)
{
    if (!t || !t->movie || id < 0)
        return nullptr;
    CharacterDef* ch = t->movie->FindCharacter(uint32_t(id));
    return ch && ch->type == kCharSound ? ch : nullptr;
}

const SoundCharacter* SoundOf(const CharacterDef* ch)
{
    return ch ? dynamic_cast<const SoundCharacter*>(ch->attachment.get()) : nullptr;
}

int32_t ClampInt(double d)
{
    if (std::isnan(d))
        return 0;
    return int32_t(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
}

// The native table's class of sounds; id3's getter.
constexpr int32_t kSoundClass = 500;
constexpr int32_t kId3Index = 32;

enum Index : int32_t {
    kGetPan,
    kGetTransform,
    kGetVolume,
    kSetPan,
    kSetTransform,
    kSetVolume,
    kStop,
    kAttachSound,
    kStart,
    kGetDuration,
    kSetDuration,
    kGetPosition,
    kSetPosition,
    kLoadSound,
    kGetBytesLoaded,
    kGetBytesTotal,
    kGetPolicyFlag,
    kSetPolicyFlag,
    kGetId3,
    kSetId3,
    kAreSoundsInaccessible,
};

// The sandbox the player's sounds are judged for.
const SecurityContext* PlayerContext(const SoundScope& s)
{
    ScriptPlayer* movie = s.player ? s.player->movie : nullptr;
    return movie ? movie->securityContext.get() : nullptr;
}

// The sound of a loaded MP3 file is the movie's first character.
constexpr int32_t kLoadedSoundId = 1;

// The ID3 tags of a sound's data; a file the object loaded (`layer`) kept its leading tag
// apart from its sound.
SoundId3Tags SoundTags(const SoundCharacter& sound, ScriptPlayer* layer)
{
    // Only MP3 data carries tags.
    if (((sound.descriptor.flags >> 4) & 0xF) != 2)
        return {};
    const std::vector<uint8_t>& data = sound.samples;
    const std::vector<uint8_t>* head = &data;
    if (layer && (data.size() < 3 || std::memcmp(data.data(), "ID3", 3) != 0))
        head = layer->LoadedMp3Tag().empty() ? &layer->SoundLoadBytes() : &layer->LoadedMp3Tag();
    return ReadSoundId3(FindId3v1(data.data(), data.size()), head->data(), head->size(), "songname");
}

// The ID3 tags of the object's sound (attached, or loaded by it): a plain object of texts, with
// the comment frames in the array "COMM"; undefined when the sound has none or its data is
// not the running code's to read.
ScriptAtom SoundId3Object(NativeCall& c, SoundPeer& peer, const SoundScope& s)
{
    ScriptThread* owner = s.layer ? s.layer : s.target ? s.target : s.player;
    const SoundCharacter* sound = SoundOf(SoundById(owner, peer.soundId));
    // While a file still loads its sound is not made yet: the leading tag that has come is read.
    const std::vector<uint8_t>* arrived = !sound && s.layer ? &s.layer->SoundLoadBytes() : nullptr;
    if (!sound && !(arrived && HasWholeId3v2(arrived->data(), arrived->size())))
        return ScriptAtom();
    // A loaded file is data of its own URL's sandbox; an attached sound its movie's.
    const SecurityContext* theirs = s.layer && peer.load && peer.load->content ? peer.load->content.get()
                                    : owner->movie                            ? owner->movie->securityContext.get()
                                                                              : nullptr;
    // Handlers called by the player run with no context of their own: the object's is theirs.
    const SecurityContext* mine = c.interp.CurrentSecurityContext();
    if (ScriptObject* self = c.thisValue.AsObject(); !mine && self)
        mine = self->GetSecurityContext();
    if (ScriptThread* root = c.interp.Clips() ? c.interp.Clips()->Root() : nullptr; !mine && root && root->movie)
        mine = root->movie->securityContext.get();
    if (theirs && mine && theirs != mine && mine->CheckContentAccess(theirs) != kContentAccessAllowed) {
        c.interp.Message(kMsgSecurity, "Sound.id3: the sound of " + theirs->url.url + " is not readable from " +
                                           mine->url.url);
        return ScriptAtom();
    }
    const SoundId3Tags tags = sound ? SoundTags(*sound, s.layer)
                                    : ReadSoundId3(nullptr, arrived->data(), arrived->size(), "songname");
    if (!tags.found)
        return ScriptAtom();
    ScriptObject* o = c.interp.NewObject();
    for (const auto& [name, value] : tags.members)
        o->SetMemberByName(name.c_str(), ScriptAtom::Utf8(value.c_str()));
    if (!tags.comments.empty()) {
        AtomVector texts;
        for (const std::string& t : tags.comments)
            texts.push_back(ScriptAtom::Utf8(t.c_str()));
        o->SetMemberByName("COMM", ScriptAtom::Object(c.interp.NewArray(texts)));
    }
    return ScriptAtom::Object(o);
}

// The accessors the prototype gains with the first attached sound.
void AddAccessors(Interpreter& in, ScriptObject* o);

// Starts the loaded (or attached) sound `soundId` of `on` as an event sound, `seconds` in, for
// `loops` more times; its channel tells the object of the end.
void StartEventSound(ScriptObject* self, SoundPeer& peer, ScriptThread* on, double seconds, int32_t loops,
                     int32_t version)
{
    CharacterDef* ch = SoundById(on, peer.soundId);
    if (!ch)
        return;
    std::shared_ptr<SoundPlayState> state = peer.state;
    state->object = self->GetWeakHandle();
    state->version = version;
    on->StartSoundChannel(ch, [&](CSoundChannel* channel) {
        channel->inPoint = ClampInt(seconds * 44100);
        channel->loops = loops;
        channel->wantsCompletionEvent = true;
        channel->completionTarget = state;
        channel->positionRecord = &state->position;
        return true;
    });
}

// Starts a streaming load's file as it arrives, on the loaded movie; its channel tells the
// object of the end. False when nothing plays it.
bool StartStreamedSound(ScriptObject* self, ScriptPlayer* layer, const std::shared_ptr<SoundLoadState>& load,
                        SoundPeer& peer, int32_t version)
{
    CSoundMixer* mixer = MixerOf(layer);
    CSoundChannel* channel = mixer ? NewStreamedMp3Channel(LinkOf(layer), load->streamed) : nullptr;
    if (!channel)
        return false;
    std::shared_ptr<SoundPlayState> state = peer.state;
    state->object = self->GetWeakHandle();
    state->version = version;
    channel->ownerTimeline = layer;
    channel->transformTimeline = layer->GetStreamSound();
    channel->securityContext = channel->spectrumContext = layer->securityContext;
    channel->characterOfMovie = true;
    channel->wantsCompletionEvent = true;
    channel->completionTarget = state;
    channel->positionRecord = &state->position;
    layer->GetStreamSound()->mixer = mixer;
    layer->RefreshSoundAncestors();
    const bool added = mixer->AddChannel(channel, layer->FileVersion());
    channel->Release();
    return added;
}

// The file of the object's streaming load while it is still arriving (its sound is a
// character of the load's movie once it has come whole); null otherwise.
StreamedMp3Source* StreamingSource(const SoundPeer& peer)
{
    return peer.soundId == kLoadedSoundId && peer.load && peer.load->streamed ? peer.load->streamed.get() : nullptr;
}

// The length of the object's sound in whole milliseconds: that of its sound's samples at
// 44.1 kHz, or of what has arrived of a sound that streams while it loads; false without one.
bool DurationOf(const SoundScope& s, const SoundPeer& peer, double* ms)
{
    if (const SoundCharacter* sound = SoundOf(SoundById(s.player, peer.soundId))) {
        const SoundDescriptor& d = sound->descriptor;
        const double samples44 = double(int64_t(d.sampleCount) << SoundRateShift(d.flags));
        *ms = std::trunc(samples44 * 1000 / 44100 + 0.5);
        return true;
    }
    if (StreamedMp3Source* streamed = StreamingSource(peer)) {
        *ms = std::trunc(streamed->ScriptLengthMs(false) + 0.5);
        return true;
    }
    return false;
}

// loadSound(url, isStreaming): the MP3 file is read into a movie of the object's own, which an
// earlier load's movie makes way for; onLoad tells whether a sound came of it. A streaming
// sound starts by itself once `_soundbuftime` seconds of it have arrived (or at its end, when
// it is shorter).
ScriptAtom LoadSoundFile(NativeCall& c, ScriptObject* self, SoundPeer& peer)
{
    if (c.args.empty())
        return ScriptAtom();
    const std::string url = c.interp.ToUtf8(c.Arg(0));
    peer.soundId = kLoadedSoundId;
    const bool streaming = c.args.size() == 2 && c.interp.ToBoolean(c.Arg(1));
    ScriptLoads* loads = c.interp.Clips() ? c.interp.Clips()->Loads() : nullptr;
    ScriptThread* requester = c.interp.RunningTimeline();
    if (peer.load && loads)
        loads->Unload(requester, LoadTarget::Sound(peer.load->loadNumber, nullptr));
    peer.load = std::make_shared<SoundLoadState>();
    if (ScriptPlayer* movie = requester ? requester->movie : nullptr; movie && movie->host && movie->host->securityTable) {
        UrlResolution where;
        where.Set(loadurl::Resolve(movie->url, url));
        peer.load->content = movie->host->securityTable->FindOrCreateContext(where, movie->GetMovieVersion());
    }
    AddAccessors(c.interp, self);
    if (!loads) {
        c.interp.CallHandler(self, "onLoad", {ScriptAtom::Boolean(false)}, c.interp.Version());
        return ScriptAtom();
    }
    ScriptLoadRequest r;
    r.url = url;
    // The file is read whole into the movie as well: what plays after its end is its sound.
    r.flags = loadflags::kLayer | loadflags::kSound;
    // Asked for, the target's policy file is read before the sound, so that whether the
    // running movie may read the sound's data (its tags) is known once it has come.
    if (peer.checkPolicyFile)
        r.flags |= loadflags::kAfterPolicyFile;
    std::weak_ptr<SoundLoadState> state = peer.load;
    WeakHandleRef object = self->GetWeakHandle();
    const int32_t version = c.interp.Version();
    // The file's leading tag is told as soon as it has come.
    std::function<void()> tagArrived = [object, state, version]() {
        auto s = state.lock();
        ScriptObject* o = object.Live();
        SoundPeer* p = PeerOf(o);
        if (!s || !p || p->load != s)
            return;
        s->tagTold = true;
        o->Player()->CallHandler(o, "onID3", {ScriptAtom::Boolean(true)}, version);
    };
    // A file that arrived with tags not told yet tells its object (before onLoad, with true): a
    // trailing version 1 tag, or a leading tag that was not heard of while loading. A streaming
    // one that never started plays from its whole file.
    std::function<void(bool)> loaded = [object, state, version, streaming](bool ok) {
        ScriptObject* o = ok ? object.Live() : nullptr;
        SoundPeer* p = PeerOf(o);
        ScriptPlayer* layer = p ? p->Layer() : nullptr;
        if (!layer)
            return;
        if (const SoundCharacter* sound = SoundOf(SoundById(layer, kLoadedSoundId)); sound) {
            const auto s = state.lock();
            const bool told = s && s->tagTold;
            const bool trailing = FindId3v1(sound->samples.data(), sound->samples.size()) != nullptr;
            if (SoundTags(*sound, layer).found && (!told || trailing))
                o->Player()->CallHandler(o, "onID3", {ScriptAtom::Boolean(true)}, version);
        }
        // The handler may have let the object or its load go.
        auto s = state.lock();
        o = object.Live();
        p = PeerOf(o);
        if (!streaming || !s || s->streamStarted || s->stopped || !p || p->load != s || !(layer = p->Layer()))
            return;
        StartEventSound(o, *p, layer, 0, 0, version);
    };
    if (streaming) {
        peer.load->streamed = std::make_shared<StreamedMp3Source>();
        ScriptThread* root = c.interp.Clips()->Root();
        const double seconds = root ? c.interp.ToNumber(c.interp.Clips()->GetProperty(root, kPropSoundBufTime)) : 5;
        const double bufferMs = std::isnan(seconds) ? 5000 : seconds * 1000;
        loads->AddTicker([object, state, version, bufferMs](Interpreter&) {
            auto s = state.lock();
            ScriptPlayer* layer = s ? s->Layer() : nullptr;
            if (!s || s->streamStarted || s->streamed->Finished())
                return false;
            if (!layer || s->stopped || s->streamed->BufferedMs() < bufferMs)
                return true;
            ScriptObject* o = object.Live();
            SoundPeer* p = PeerOf(o);
            if (p && p->load == s)
                s->streamStarted = StartStreamedSound(o, layer, s, *p, version);
            return false;
        });
    }
    loads->LoadSound(requester, self, std::move(r), c.interp.Version(), peer.load,
                     [state](ScriptPlayer* layer) {
                         if (auto s = state.lock())
                             s->SetLayer(layer);
                     },
                     std::move(loaded), &peer.load->loadNumber, peer.load->streamed, std::move(tagArrived));
    return ScriptAtom();
}

ScriptAtom Run(NativeCall& c, int32_t index, const std::shared_ptr<SoundXform>& fallback)
{
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    SoundPeer* peer = PeerOf(self);
    if (!peer)
        return ScriptAtom();
    SoundScope s;
    if (!ScopeOf(c, peer, fallback.get(), &s))
        return ScriptAtom();
    SoundXform& x = *s.xform;
    const bool changes = index == kSetPan || index == kSetTransform || index == kSetVolume || index == kStop;
    if (changes && !MayChange(c, s))
        return ScriptAtom();
    switch (index) {
    case kGetPan:
        if (x.leftToLeft != 100)
            return ScriptAtom::Int(100 - std::abs(x.leftToLeft));
        return ScriptAtom::Int(x.rightToRight != 100 ? std::abs(x.rightToRight) - 100 : 0);
    case kGetTransform: {
        ScriptObject* o = c.interp.NewObject();
        o->SetMemberByName("ll", ScriptAtom::Int(x.leftToLeft));
        o->SetMemberByName("lr", ScriptAtom::Int(x.leftToRight));
        o->SetMemberByName("rr", ScriptAtom::Int(x.rightToRight));
        o->SetMemberByName("rl", ScriptAtom::Int(x.rightToLeft));
        return ScriptAtom::Object(o);
    }
    case kGetVolume:
        return ScriptAtom::Int(x.volume);
    case kSetPan: {
        x.leftToLeft = 100;
        x.leftToRight = x.rightToLeft = 0;
        x.rightToRight = 100;
        const int32_t p = c.args.empty() ? 0 : c.interp.ToInt32(c.Arg(0));
        if (p > 0)
            x.leftToLeft = 100 - p;
        else if (p < 0)
            x.rightToRight = 100 + p;
        return ScriptAtom();
    }
    case kSetTransform: {
        ScriptObject* o = c.interp.ToObject(c.Arg(0));
        if (!o)
            return ScriptAtom();
        struct Field {
            const char* name;
            int32_t* to;
        } fields[] = {{"ll", &x.leftToLeft}, {"lr", &x.leftToRight}, {"rr", &x.rightToRight}, {"rl", &x.rightToLeft}};
        for (const Field& f : fields) {
            ScriptAtom v;
            if (c.interp.GetMember(o, c.interp.Name(f.name), &v))
                *f.to = ToIntegerArgument(c.interp, v);
        }
        return ScriptAtom();
    }
    case kSetVolume:
        x.volume = c.args.empty() ? 0 : c.interp.ToInt32(c.Arg(0));
        return ScriptAtom();
    case kStop: {
        ScriptThread* owner = s.layer ? s.layer : s.target;
        if (s.layer && peer->load)
            peer->load->stopped = true;
        CSoundMixer* mixer = MixerOf(s.player);
        if (!mixer)
            return ScriptAtom();
        if (c.args.empty()) {
            if (owner) {
                owner->StopStreamSound();
                mixer->StopTargetSounds(owner, nullptr);
            } else if (SoundPlayerLink* link = LinkOf(s.player)) {
                mixer->StopAllAccessible(PlayerContext(s), link);
            }
            return ScriptAtom();
        }
        // The name is matched against each sound's own export name, whichever movie its
        // character came from.
        ScriptThread* from = owner ? owner : s.player;
        const std::string name = c.interp.ToUtf8(c.Arg(0));
        if (from)
            mixer->StopTargetSounds(from, name.c_str());
        return ScriptAtom();
    }
    case kAttachSound: {
        if (c.args.empty() || !s.player)
            return ScriptAtom();
        const std::string name = c.interp.ToUtf8(c.Arg(0));
        // Whatever the name exports is attached: a character that is no sound leaves the
        // object with nothing to play or measure, not with the sound it had before.
        CharacterDef* ch = s.player->FindExportedCharacter(name.c_str());
        if (!ch)
            return ScriptAtom();
        peer->soundId = int32_t(ch->id);
        AddAccessors(c.interp, self);
        return ScriptAtom();
    }
    case kStart: {
        if (peer->load)
            peer->load->stopped = false;
        const double seconds = c.args.empty() ? 0 : c.interp.ToNumber(c.Arg(0));
        const int32_t loops = c.args.size() < 2 ? 0 : c.interp.ToInt32(c.Arg(1));
        StartEventSound(self, *peer, s.player, seconds, loops, c.interp.Version());
        return ScriptAtom();
    }
    case kGetDuration: {
        double ms = 0;
        return DurationOf(s, *peer, &ms) ? ScriptAtom::Number(ms) : ScriptAtom();
    }
    case kGetPosition: {
        double length = 0;
        if (!DurationOf(s, *peer, &length))
            return ScriptAtom();
        const double p = std::trunc(double(self->GetSoundPosition()) / 44100 * 1000 + 0.5);
        // A sound the object loaded plays no further than its length, its loops and what has
        // not arrived yet of a streaming one alike.
        const bool loaded = s.layer || StreamingSource(*peer);
        return ScriptAtom::Number(loaded && length > 0 ? std::min(p, length) : p);
    }
    case kLoadSound:
        return LoadSoundFile(c, self, *peer);
    case kGetBytesLoaded:
    case kGetBytesTotal: {
        ScriptPlayer* layer = s.layer;
        if (!layer || (layer->bytesTotal <= 0 && index == kGetBytesTotal))
            return ScriptAtom();
        if (index == kGetBytesTotal)
            return ScriptAtom::Int(layer->bytesTotal);
        // While it arrives no more than the total; the whole once it has.
        const int32_t received = layer->bytesReceived;
        if (!layer->loadComplete && layer->bytesTotal > 0 && received > layer->bytesTotal)
            return ScriptAtom::Int(layer->bytesTotal);
        return ScriptAtom::Int(received);
    }
    case kAreSoundsInaccessible: {
        CSoundMixer* mixer = MixerOf(s.player);
        return ScriptAtom::Boolean(mixer && mixer->AreSoundsInaccessible(PlayerContext(s)));
    }
    case kGetId3:
        return SoundId3Object(c, *peer, s);
    case kSetId3:
        return ScriptAtom();
    case kGetPolicyFlag:
        return ScriptAtom::Boolean(peer->checkPolicyFile);
    case kSetPolicyFlag:
        peer->checkPolicyFile = c.interp.ToBoolean(c.Arg(0));
        return ScriptAtom();
    default:
        return ScriptAtom();
    }
}

// duration and position read and store through the methods' own indexes.
void AddAccessors(Interpreter& in, ScriptObject* o)
{
    static const char* const kNames[] = {"duration", "position"};
    static_assert(kSetDuration == kGetDuration + 1 && kGetPosition == kGetDuration + 2 &&
                  kSetPosition == kGetDuration + 3);
    SetPrototypeNativeAccessors(in, o, kSoundClass, kNames, std::size(kNames), kGetDuration, 0);
}

// The transform Sound objects without a target change where no player gives one, one for
// each interpreter.
const char kFallbackKey[] = "avm1.sound-fallback-transform";

std::shared_ptr<SoundXform> FallbackOf(Interpreter& in)
{
    std::shared_ptr<void>& slot = in.Extension(kFallbackKey);
    if (!slot)
        slot = std::make_shared<SoundXform>();
    return std::static_pointer_cast<SoundXform>(slot);
}

ScriptAtom ConstructSound(NativeCall& c)
{
    ScriptObject* o = c.thisValue.AsObject();
    if (!c.construct || !FreshObject(o))
        return ScriptAtom();
    auto peer = NewPeer<SoundPeer>(c.interp.Heap());
    if (Given(c, 0) && !c.Arg(0).IsNull())
        peer->targetPath = c.interp.ToUtf8(c.Arg(0));
    o->SetKind(ObjectKind::kSound);
    o->SetSoundPositionRecord(&peer->state->position);
    o->SetNativePeer(peer);
    ShowInstance(c.interp, o);
    return ScriptAtom();
}

}  // namespace

namespace natives {

namespace {

constexpr int32_t kConstructorIndex = 17;

// Object arguments become primitives before the receiver and its target are looked at, so
// that the script a conversion runs meets no half-done call. A transform becomes an object of
// its own holding numbers for the members it has.
void ConvertSoundArguments(NativeCall& c, int32_t index)
{
    switch (index) {
    case kSetPan:
    case kSetVolume:
        ArgumentToNumber(c, 0);
        break;
    case kSetTransform: {
        if (c.args.empty() || c.args[0].IsNullish())
            break;
        Interpreter& in = c.interp;
        ScriptObject* from = in.ToObject(c.args[0]);
        ScriptObject* copy = in.NewObject();
        for (const char* name : {"ll", "lr", "rr", "rl"}) {
            ScriptAtom v;
            if (from && in.GetMember(from, in.Name(name), &v))
                copy->SetMemberByName(name, ScriptAtom::Number(in.ToNumber(v)));
        }
        c.args[0] = ScriptAtom::Object(copy);
        break;
    }
    case kStop:
    case kAttachSound:
    case kLoadSound:
    case kConstructorIndex:
        ArgumentToText(c, 0);
        break;
    case kStart:
        ArgumentToNumber(c, 0);
        ArgumentToNumber(c, 1);
        break;
    default:
        break;
    }
}

} // namespace

// The methods 0 to 16, the constructor (17), checkPolicyFile's getter and setter (18, 19)
// and id3's getter (32).
ScriptAtom SoundNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    ConvertSoundArguments(c, index);
    if (index >= 0 && index <= kGetBytesTotal)
        return Run(c, index, FallbackOf(c.interp));
    switch (index) {
    case 16:
        return Run(c, kAreSoundsInaccessible, FallbackOf(c.interp));
    case kConstructorIndex:
        return ConstructSound(c);
    case 18:
        return Run(c, kGetPolicyFlag, FallbackOf(c.interp));
    case 19:
        return Run(c, kSetPolicyFlag, FallbackOf(c.interp));
    case kId3Index:
        return Run(c, kGetId3, FallbackOf(c.interp));
    default:
        return ScriptAtom();
    }
}

void InstallSound(Interpreter& in)
{
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, in.Global(), "Sound", proto, kSoundClass, 17);
    SetNatives(in, proto, 500,
               "getPan,getTransform,getVolume,setPan,setTransform,setVolume,stop,attachSound,start,getDuration,"
               "setDuration,getPosition,setPosition,loadSound,getBytesLoaded,getBytesTotal,areSoundsInaccessible",
               0, kHidden);
    // id3 reads with index 32; a store calls index 0, which changes nothing.
    ScriptObject* id3 = CreateNativeFunction(in, kSoundClass, kId3Index, false);
    ScriptObject* store = CreateNativeFunction(in, kSoundClass, kGetPan, false);
    if (id3 && store)
        proto->AddProperty(in.Name("id3"), ScriptAtom::Object(id3), ScriptAtom::Object(store), 0);
    SetNativeAccessors(in, proto, 500, "checkPolicyFile", 18, 0);
}

}  // namespace natives

}  // namespace avm1
