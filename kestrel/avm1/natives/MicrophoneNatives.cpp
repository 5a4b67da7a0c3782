// The Microphone class: each Microphone object stands for one microphone instance of the
// player, which keeps the object while it lives (until the player resets or the interpreter
// goes).
#include "kestrel/avm1/natives/MicrophoneNatives.h"

#include <atomic>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/NetStreamNatives.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"

namespace avm1 {

namespace {

using natives::kHidden;

constexpr const char* kMicrophoneKey = "Microphone";

// A Microphone object stands for one of the player's microphone instances, which keeps it (its
// side of the instance) while the instance lives.
struct MicrophonePeer final : NativePeer {
    std::weak_ptr<MicrophoneInstance> instance;
    CoreMicrophone* Microphone() const
    {
        std::shared_ptr<MicrophoneInstance> i = instance.lock();
        return i ? i->Microphone() : nullptr;
    }
};

// The object hears what the manager's frame service tells of its instance.
struct ObjectSide final : MicrophoneInstance::Side {
    ObjectSide(Interpreter* interp, ScriptObject* o) : in(interp), object(o) {}
    void TellActivity(bool sound) override
    {
        ScriptObject* o = object;
        in->CallMethodByName(o, "onActivity", ScriptAtom::Object(o), {ScriptAtom::Boolean(sound)});
    }
    void TellStatus(bool muted) override { SendMutedStatus(*in, object, "Microphone", muted); }
    Interpreter* in;
    ScriptObjectRef object;
};

// A clip that plays a microphone (MovieClip.attachAudio): one of the instance's sinks, whose
// packets play through a stream audio player of the clip's own, with the transform the last
// frame found for the clip (the sound transforms of the clip, the clips it sits in, and the
// movie's global one).
struct ClipAudioSink final : MicrophoneSink {
    std::weak_ptr<MicrophoneInstance> instance;
    WeakHandleRef clip;
    WeakHandleRef source;
    std::unique_ptr<StreamAudioPlayer> player;
    std::mutex lock;
    SoundXform transform;
    ClipAudioSink() = default;
    ClipAudioSink(const ClipAudioSink&) = delete;
    ClipAudioSink& operator=(const ClipAudioSink&) = delete;
    // No packet arrives once the instance let go of its sink.
    ~ClipAudioSink()
    {
        if (std::shared_ptr<MicrophoneInstance> i = instance.lock())
            i->RemoveSink(this);
    }
    bool Playing() const
    {
        std::shared_ptr<MicrophoneInstance> i = instance.lock();
        return i && !i->Disposed();
    }
    void PlayMicrophonePacket(RtmpMessage* message) override
    {
        SoundXform x;
        {
            std::lock_guard<std::mutex> hold(lock);
            x = transform;
        }
        player->PushMessage(message, true, &x);
    }
};

ScriptThread* ClipOf(const WeakHandleRef& handle);
SoundXform ClipStreamSoundChain(ScriptThread* t);


// A clip that plays a stream's sound (MovieClip.attachAudio with a NetStream): the sound the
// stream's own decoder makes follows the clip's timeline; a stream that plays without a buffer
// hands the clip the audio messages of its server as they come instead, and they play through a
// stream audio player of the clip's own, with the transforms of the clip's chain as they are
// when each message comes.
struct ClipStreamSink final : NetStreamSoundTarget, StreamAudioTimeline {
    NetStream* stream = nullptr;
    WeakHandleRef clip;
    std::unique_ptr<StreamAudioPlayer> player;
    bool originTaken = false;
    ClipStreamSink() = default;
    ClipStreamSink(const ClipStreamSink&) = delete;
    ClipStreamSink& operator=(const ClipStreamSink&) = delete;
    ~ClipStreamSink()
    {
        if (stream)
            stream->RemoveSoundTarget(this);
    }
    void PlayStreamAudio(RtmpMessage* message, NetStream* from) override
    {
        if (!player || !ClipOf(clip)) {
            delete message;
            return;
        }
        // The stream's sound is its server's, readable as far as the server grants it; known
        // once the server sends it.
        if (!originTaken) {
            player->SetContent(from->SoundOrigin());
            originTaken = true;
        }
        player->PushMessage(message, this, nullptr);
    }
    void SoundSourceGone(NetStream*) override
    {
        stream = nullptr;
        player.reset();
    }
    StreamAudioPlayer* StreamSound() override { return player.get(); }
    CSoundChannel::TimelineLink* SoundTimeline() override { return ClipSoundTimeline(ClipOf(clip)); }
    bool Shown() const override { return ClipOf(clip) != nullptr; }
    SoundXform ChainTransform() const override
    {
        ScriptThread* t = ClipOf(clip);
        return t ? ClipStreamSoundChain(t) : SoundXform{};
    }
};

struct MicrophoneManager {
    std::shared_ptr<MicrophoneInstanceManager> instances = std::make_shared<MicrophoneInstanceManager>();
    std::vector<std::unique_ptr<ClipAudioSink>> clipSinks;
    std::vector<std::unique_ptr<ClipStreamSink>> streamSinks;
    bool serviceInstalled = false;
};

std::shared_ptr<MicrophoneManager> ManagerOf(Interpreter& in)
{
    std::shared_ptr<void>& slot = in.Extension(kMicrophoneKey);
    if (!slot)
        slot = std::make_shared<MicrophoneManager>();
    return std::static_pointer_cast<MicrophoneManager>(slot);
}

MicrophonePeer* PeerOf(ScriptObject* o)
{
    if (!o || o->Kind() != ObjectKind::kMicrophone)
        return nullptr;
    return dynamic_cast<MicrophonePeer*>(o->GetNativePeer());
}

bool Denied(MicrophoneManager& m, bool prompt, const ScriptObject* self)
{
    return m.instances->Denied(prompt, self ? self->GetSecurityContext() : nullptr);
}

constexpr MicrophoneInstance::Language kSide = MicrophoneInstance::kActionScript12;

ObjectSide* SideOf(const MicrophoneInstance& i) { return static_cast<ObjectSide*>(i.SideOf(kSide)); }

// The object's peer when it is one of this player's microphones.
MicrophonePeer* OwnPeer(Interpreter& in, const ScriptAtom& value)
{
    ScriptObject* o = value.AsObject();
    MicrophonePeer* p = PeerOf(o);
    std::shared_ptr<MicrophoneInstance> i = p ? p->instance.lock() : nullptr;
    if (!i || !ManagerOf(in)->instances->Holds(i.get()))
        return nullptr;
    ObjectSide* side = SideOf(*i);
    return side && side->object == o ? p : nullptr;
}

ScriptThread* ClipOf(const WeakHandleRef& handle)
{
    ScriptObject* o = handle.Live();
    ScriptThread* t = o ? o->GetSObject() : nullptr;
    return t && t->rootObject && !t->rootObject->destroyed ? t : nullptr;
}

// The stream-sound transform of each timeline from the clip up to its level.
SoundXform ClipStreamSoundChain(ScriptThread* t)
{
    SoundXform x;
    for (SObject* n = t->rootObject; n && n->parent; n = n->parent) {
        const int32_t kind = n->character ? int32_t(n->character->type) : int32_t(kCharRoot);
        if (n->thread && (kind == kCharSprite || kind == kCharSpriteExternal || kind == kCharRoot))
            SoundXform::Concat(&x, &x, &n->thread->GetStreamSound()->transform);
    }
    return x;
}

// The movie's global sound transform, where the clip's movie has one.
bool ClipGlobalTransform(ScriptThread* t, SoundXform* out)
{
    SoundPlayerLink* link = t && t->host ? t->host->GetSoundPlayer() : nullptr;
    const SoundXform* global = link ? link->ScriptGlobalSoundTransform() : nullptr;
    if (global)
        *out = *global;
    return global != nullptr;
}

// What the clip's sound goes through: its chain, then the movie's global transform.
SoundXform ClipChainTransform(ScriptThread* t)
{
    SoundXform x = ClipStreamSoundChain(t);
    SoundXform global;
    if (ClipGlobalTransform(t, &global))
        SoundXform::Concat(&x, &x, &global);
    return x;
}

// Each frame: clips that went stop playing, and so do those of an instance disposed (its
// microphone gave the duplex kit's input to another, or the process switched between plain
// and enhanced capture); the others play with the transform of their place now.
void ServiceClipSinks(MicrophoneManager& m)
{
    // Clips that went, and clips whose stream went, play nothing any more.
    std::erase_if(m.streamSinks, [](const std::unique_ptr<ClipStreamSink>& s) { return !s->stream || !ClipOf(s->clip); });
    std::erase_if(m.clipSinks, [](const std::unique_ptr<ClipAudioSink>& s) { return !ClipOf(s->clip) || !s->Playing(); });
    for (const std::unique_ptr<ClipAudioSink>& kept : m.clipSinks) {
        ClipAudioSink& sink = *kept;
        const SoundXform x = ClipChainTransform(ClipOf(sink.clip));
        std::lock_guard<std::mutex> hold(sink.lock);
        sink.transform = x;
    }
}

// The interpreter's own work of the frame, then the player's microphones, which the first
// script machine to ask serves.
void Service(Interpreter& in)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    ServiceClipSinks(*m);
    m->instances->ServiceFrame(&in);
}

void InstallService(Interpreter& in, MicrophoneManager& m)
{
    if (m.serviceInstalled)
        return;
    m.serviceInstalled = true;
    Interpreter* interp = &in;
    in.AddFrameService([interp] { Service(*interp); });
    in.AddTeardown([interp] {
        std::shared_ptr<MicrophoneManager> mm = ManagerOf(*interp);
        mm->streamSinks.clear();
        mm->clipSinks.clear();
        mm->instances->ReleaseDriver(interp);
        mm->instances->DropSides(kSide);
    });
}

ScriptAtom Get(NativeCall& c)
{
    Interpreter& in = c.interp;
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    if (!m->instances->HasDevices())
        return ScriptAtom::Null();
    const int32_t index = c.args.empty() || c.Arg(0).IsUndefined() ? -1 : natives::ScriptAtomToRoundedInt(in, c.Arg(0));
    // One the calling movie may not reach is not handed out again.
    const SecurityContext* caller = in.CurrentSecurityContext();
    std::shared_ptr<MicrophoneInstance> instance =
        m->instances->Get(index, in.CurrentSecurityContextRef(), [caller](const MicrophoneInstance& i) {
            const SecurityContext* owner = i.Owner();
            return !caller || !owner || caller == owner || caller->CanAccess(owner, true);
        });
    if (!instance)
        return ScriptAtom::Null();
    if (ObjectSide* side = SideOf(*instance))
        return ScriptAtom::Object(static_cast<ScriptObject*>(side->object));
    ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    ScriptObject* proto = cls ? in.GetMemberUtf8(cls, "prototype").AsObject() : nullptr;
    ScriptObject* self = in.NewObject(ObjectKind::kMicrophone, proto);
    if (cls)
        self->SetMemberByName("__constructor__", ScriptAtom::Object(cls), kHidden);
    auto* peer = NewPeer<MicrophonePeer>(in.Heap());
    peer->instance = instance;
    self->SetNativePeer(peer);
    instance->SetSide(kSide, std::make_unique<ObjectSide>(&in, self));
    InstallService(in, *m);
    return ScriptAtom::Object(self);
}

ScriptAtom Names(NativeCall& c)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(c.interp);
    ScriptObject* names = c.interp.NewArray();
    const std::vector<std::string> list = m->instances->Names();
    for (size_t i = 0; i < list.size(); ++i)
        c.interp.SetMemberByName(names, std::to_string(i).c_str(), ScriptAtom::Utf8(list[i].c_str(), c.interp.Version()));
    return ScriptAtom::Object(names);
}

CoreMicrophone* Self(NativeCall& c) { return FindMicrophone(c.interp, c.thisValue); }

void Property(Interpreter& in, ScriptObject* proto, const char* name, uint16_t flags,
              std::function<ScriptAtom(NativeCall&, CoreMicrophone&)> get)
{
    proto->AddProperty(in.Name(name), ScriptAtom::Object(in.NewNative([get](NativeCall& c) -> ScriptAtom {
                           CoreMicrophone* mic = Self(c);
                           return mic ? get(c, *mic) : ScriptAtom();
                       })),
                       ScriptAtom::Object(in.NewNative([](NativeCall&) { return ScriptAtom(); })), uint16_t(kHidden | flags));
}

// A method of the prototype: nothing without a microphone behind the receiver or without an
// argument.
ScriptAtom MicMethod(NativeCall& c, void (*body)(NativeCall&, CoreMicrophone&))
{
    if (CoreMicrophone* mic = Self(c); mic && !c.args.empty())
        body(c, *mic);
    return ScriptAtom();
}

using MicBody = void (*)(NativeCall&, CoreMicrophone&);
// setSilenceLevel, setRate, setGain, setUseEchoSuppression, setCodec, setFramesPerPacket and
// setEncodeQuality, by their index.
const MicBody kMicMethods[] = {
    [](NativeCall& c, CoreMicrophone& mic) {
        const double level = natives::ScriptAtomToFiniteNumber(c.interp, c.args[0]);
        const int32_t timeout = c.args.size() >= 2 ? natives::ScriptAtomToRoundedInt(c.interp, c.args[1]) : -1;
        mic.SetSilenceLevel(timeout, level);
    },
    [](NativeCall& c, CoreMicrophone& mic) { mic.SetRate(natives::ScriptAtomToRoundedInt(c.interp, c.args[0])); },
    [](NativeCall& c, CoreMicrophone& mic) { mic.SetGain(natives::ScriptAtomToFiniteNumber(c.interp, c.args[0])); },
    [](NativeCall& c, CoreMicrophone& mic) { mic.SetUseEchoSuppression(c.interp.ToBoolean(c.args[0]), true); },
    [](NativeCall& c, CoreMicrophone& mic) {
        if (c.args[0].IsString())
            mic.SetCodec(c.interp.ToUtf8(c.args[0]));
    },
    [](NativeCall& c, CoreMicrophone& mic) { mic.SetFramesPerPacket(natives::ScriptAtomToRoundedInt(c.interp, c.args[0])); },
    [](NativeCall& c, CoreMicrophone& mic) { mic.SetEncodeQuality(natives::ScriptAtomToRoundedInt(c.interp, c.args[0])); },
};

}  // namespace

void SetMicrophoneInstances(Interpreter& in, std::shared_ptr<MicrophoneInstanceManager> instances)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    if (m->instances == instances)
        return;
    m->instances->ReleaseDriver(&in);
    m->instances = std::move(instances);
}

void SetMicrophoneServices(Interpreter& in, MicrophoneServices services)
{
    ManagerOf(in)->instances->SetServices(std::move(services));
}

CoreMicrophone* FindMicrophone(Interpreter& in, const ScriptAtom& value)
{
    MicrophonePeer* p = OwnPeer(in, value);
    return p ? p->Microphone() : nullptr;
}

MicrophoneInstance* FindMicrophoneInstance(Interpreter& in, const ScriptAtom& value)
{
    MicrophonePeer* p = OwnPeer(in, value);
    std::shared_ptr<MicrophoneInstance> i = p ? p->instance.lock() : nullptr;
    return i && i->Microphone() ? i.get() : nullptr;
}

bool AttachAudioToClip(Interpreter& in, ScriptThread* clip, const ScriptAtom& source)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    ScriptObject* clipObject = clip ? in.ClipObject(clip) : nullptr;
    if (!clipObject)
        return false;
    // The same stream again changes nothing.
    NetStream* stream = natives::NetStreamOfObject(source.AsObject());
    for (const std::unique_ptr<ClipStreamSink>& s : m->streamSinks)
        if (stream && s->stream == stream && ClipOf(s->clip) == clip)
            return true;
    MicrophonePeer* peer = stream ? nullptr : OwnPeer(in, source);
    std::shared_ptr<MicrophoneInstance> instance = peer ? peer->instance.lock() : nullptr;
    CoreMicrophone* mic = instance ? instance->Microphone() : nullptr;
    // An object that is no sound source changes nothing: only a value that is no object lets
    // the clip's source go.
    if (source.Kind() == AtomKind::kObject && !stream && !mic)
        return false;
    // Nor does the microphone the clip plays already.
    for (const std::unique_ptr<ClipAudioSink>& s : m->clipSinks)
        if (mic && ClipOf(s->clip) == clip && s->source.Live() == source.AsObject() && s->Playing())
            return true;
    // What the clip played before stops.
    std::erase_if(m->clipSinks, [&](const std::unique_ptr<ClipAudioSink>& s) { return ClipOf(s->clip) == clip; });
    std::erase_if(m->streamSinks, [&](const std::unique_ptr<ClipStreamSink>& s) { return ClipOf(s->clip) == clip; });
    if (stream) {
        if (!m->instances->Services().streamAudio)
            return true;
        auto sink = std::make_unique<ClipStreamSink>();
        sink->stream = stream;
        sink->clip = clipObject->GetWeakHandle();
        sink->player = std::make_unique<StreamAudioPlayer>(m->instances->Services().streamAudio, nullptr, stream);
        sink->player->SetGlobalTransform([handle = sink->clip](SoundXform* x) { return ClipGlobalTransform(ClipOf(handle), x); });
        // Content of version 8 and later plays a stream's sound in one clip at a time.
        stream->AddSoundTarget(sink.get(), in.Version() > 7);
        m->streamSinks.push_back(std::move(sink));
        InstallService(in, *m);
        return true;
    }
    if (!mic || !m->instances->Services().streamAudio)
        return mic != nullptr;
    auto sink = std::make_unique<ClipAudioSink>();
    sink->instance = instance;
    sink->clip = clipObject->GetWeakHandle();
    sink->source = source.AsObject()->GetWeakHandle();
    sink->player = std::make_unique<StreamAudioPlayer>(m->instances->Services().streamAudio, nullptr);
    sink->transform = ClipChainTransform(clip);
    // The user is asked now; capture starts once the movie may use the microphone.
    instance->AddSink(sink.get());
    m->clipSinks.push_back(std::move(sink));
    InstallService(in, *m);
    return true;
}

void ReleaseMicrophones(Interpreter& in)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    m->clipSinks.clear();
    for (const std::shared_ptr<MicrophoneInstance>& i : m->instances->Instances())
        if (ObjectSide* side = SideOf(*i))
            if (MicrophonePeer* peer = PeerOf(static_cast<ScriptObject*>(side->object)))
                peer->instance.reset();
    m->instances->DropSides(kSide);
}

CSoundChannel::TimelineLink* ClipSoundTimeline(ScriptThread* t)
{
    if (!t)
        return nullptr;
    ::StreamSound* s = t->GetStreamSound();
    if (!s->mixer && t->host)
        s->mixer = t->host->GetSoundMixer();
    t->RefreshSoundAncestors();
    return s;
}

namespace natives {

// The prototype's methods (0 to 6), the microphone of an index (200, as Microphone.get) and
// the getter of Microphone.names (201).
ScriptAtom MicrophoneNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    if (index >= 0 && index < int32_t(std::size(kMicMethods)))
        return MicMethod(c, kMicMethods[index]);
    if (index == 200)
        return Get(c);
    return index == 201 ? Names(c) : ScriptAtom();
}

void InstallMicrophone(Interpreter& in)
{
    ScriptObject* proto = in.NewObject();
    ScriptObject* cls = Class(
        in, "Microphone", proto, [](NativeCall&) { return ScriptAtom(); }, false);
    Method(in, cls, "get", Get);
    SetNativeGetters(in, cls, kMicrophoneClass, "names", 201, kHidden);

    SetNatives(in, proto, kMicrophoneClass,
               "6setSilenceLevel,6setRate,6setGain,6setUseEchoSuppression,10setCodec,10setFramesPerPacket,"
               "10setEncodeQuality",
               0, kHidden);

    using P = std::function<ScriptAtom(NativeCall&, CoreMicrophone&)>;
    const std::tuple<const char*, uint16_t, P> properties[] = {
        {"index", 0, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.Index()); }},
        {"activityLevel", 0,
         [](NativeCall& c, CoreMicrophone& m) {
             return ScriptAtom::Int(Denied(*ManagerOf(c.interp), false, c.thisValue.AsObject()) ? -1
                                                                                              : m.GetActivityLevel());
         }},
        {"name", 0,
         [](NativeCall& c, CoreMicrophone& m) {
             const std::string name = ManagerOf(c.interp)->instances->NameOf(m);
             return ScriptAtom::Utf8(name.c_str(), c.interp.Version());
         }},
        {"silenceLevel", 0, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Number(m.SilenceLevel()); }},
        {"silenceTimeout", 0, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.SilenceTimeout()); }},
        {"rate", 0, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.RateKHz()); }},
        {"gain", 0, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Number(m.Gain()); }},
        {"useEchoSuppression", 0,
         [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.UseEchoSuppression() ? 1 : 0); }},
        {"muted", 0,
         [](NativeCall& c, CoreMicrophone&) {
             return ScriptAtom::Boolean(Denied(*ManagerOf(c.interp), false, c.thisValue.AsObject()));
         }},
        {"codec", kVersion10,
         [](NativeCall& c, CoreMicrophone& m) { return ScriptAtom::Utf8(m.Codec().c_str(), c.interp.Version()); }},
        {"framesPerPacket", kVersion10, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.FramesPerPacket()); }},
        {"encodeQuality", kVersion10, [](NativeCall&, CoreMicrophone& m) { return ScriptAtom::Int(m.EncodeQuality()); }},
    };
    for (const auto& [name, flags, get] : properties)
        Property(in, proto, name, flags, get);
}

}  // namespace natives
}  // namespace avm1
