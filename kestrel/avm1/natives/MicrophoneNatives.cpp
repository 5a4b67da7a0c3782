// The Microphone class: each Microphone object stands for one microphone as this player uses
// it; the interpreter keeps its Microphone objects until it goes.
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

struct MicrophonePeer final : NativePeer, MicrophoneConsumer, DefaultMicrophoneFollower {
    CoreMicrophone* microphone = nullptr;
    uint32_t disposalsSeen = 0;
    bool followsDefault = false;
    DefaultMicrophoneFollowing follow;
    MicrophonePeer(const MicrophonePeer&) = delete;
    MicrophonePeer& operator=(const MicrophonePeer&) = delete;
    explicit MicrophonePeer(CoreMicrophone* m) { Watch(m); }
    ~MicrophonePeer() override
    {
        follow.Stop();
        Watch(nullptr);
    }
    // The object hears the activity of its microphone (none: of none).
    void Watch(CoreMicrophone* m)
    {
        if (microphone)
            microphone->RemoveActivityWatcher(this);
        microphone = m;
        if (m) {
            disposalsSeen = m->Disposals();
            m->AddActivityWatcher(this);
        }
    }
    void FollowDefault(CoreMicrophone* to) override { Watch(to); }
    // Set on the capture thread, told on the player's.
    std::atomic<bool> activityChanged{false};
    ToldPrivacy told;
    void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
    void OnMicrophoneActivityChange() override { activityChanged = true; }
};

// A clip that plays a microphone (MovieClip.attachAudio): the packets the capture thread
// encodes play through a stream audio player of the clip's own, with the transform the last
// frame found for the clip (the sound transforms of the clip, the clips it sits in, and the
// movie's global one).
struct ClipAudioSink final : MicrophoneConsumer, DefaultMicrophoneFollower {
    CoreMicrophone* microphone = nullptr;
    uint32_t disposalsSeen = 0;
    bool followsDefault = false;
    DefaultMicrophoneFollowing follow;
    WeakHandleRef clip;
    WeakHandleRef source;
    std::unique_ptr<StreamAudioPlayer> player;
    bool consuming = false;
    std::mutex lock;
    SoundXform transform;
    ClipAudioSink() = default;
    ClipAudioSink(const ClipAudioSink&) = delete;
    ClipAudioSink& operator=(const ClipAudioSink&) = delete;
    ~ClipAudioSink()
    {
        follow.Stop();
        Consume(false);
    }
    // The next frame's service joins the new microphone's consumers.
    void FollowDefault(CoreMicrophone* to) override
    {
        if (to == microphone)
            return;
        Consume(false);
        microphone = to;
        disposalsSeen = to->Disposals();
    }
    void Consume(bool on)
    {
        if (on == consuming)
            return;
        consuming = on;
        // No packet arrives once the microphone let go of its consumer.
        if (on)
            microphone->AddConsumer(this);
        else
            microphone->RemoveConsumer(this);
    }
    void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
    void OnMicrophoneActivityChange() override {}
    void OnMicrophonePacket(RtmpMessage* message) override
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

// A clip that plays a stream's sound (MovieClip.attachAudio with a NetStream): the stream
// hands it the audio messages of its server on the player's thread, and they play through a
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
    bool Shown() const override { return ClipOf(clip) != nullptr; }
    SoundXform ChainTransform() const override
    {
        ScriptThread* t = ClipOf(clip);
        return t ? ClipStreamSoundChain(t) : SoundXform{};
    }
};

struct MicrophoneManager {
    MicrophoneServices services;
    std::vector<ScriptObjectRef> objects;
    std::vector<std::unique_ptr<ClipAudioSink>> clipSinks;
    std::vector<std::unique_ptr<ClipStreamSink>> streamSinks;
    int32_t deviceCount = -1;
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
    return !m.services.captureDenied || m.services.captureDenied(prompt, self ? self->GetSecurityContext() : nullptr);
}

int32_t DeviceCount(MicrophoneManager& m)
{
    if (m.deviceCount < 0)
        m.deviceCount = m.services.enumerator ? m.services.enumerator->Count() : 0;
    return m.deviceCount;
}

int32_t DefaultIndex(MicrophoneManager& m) { return DefaultMicrophoneIndex(m.services, DeviceCount(m)); }

DefaultMicrophoneFollowing Following(const MicrophoneManager& m) { return {m.services.devices, m.services.followerTag}; }

// The object's peer when it is one of this interpreter's microphones.
MicrophonePeer* OwnPeer(Interpreter& in, const ScriptAtom& value)
{
    ScriptObject* o = value.AsObject();
    MicrophonePeer* p = PeerOf(o);
    if (!p)
        return nullptr;
    for (ScriptObject* mine : ManagerOf(in)->objects)
        if (mine == o)
            return p;
    return nullptr;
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

// Clip sinks that stop playing; a playback of the default microphone ends with each.
template <class Drop>
void DropClipSinks(MicrophoneManager& m, Drop drop)
{
    std::erase_if(m.clipSinks, [&](const std::unique_ptr<ClipAudioSink>& s) {
        if (!drop(*s))
            return false;
        if (s->followsDefault)
            NoteDefaultMicrophonePlayback(m.services, false);
        return true;
    });
}

// Each frame: clips that went stop playing; the others capture while their movie may, with
// the transform of their place now.
void ServiceClipSinks(MicrophoneManager& m)
{
    // Clips that went, and clips whose stream went, play nothing any more.
    std::erase_if(m.streamSinks, [](const std::unique_ptr<ClipStreamSink>& s) { return !s->stream || !ClipOf(s->clip); });
    // Nor do those of a microphone whose users were disposed (it gave the duplex kit's input to
    // another, or the process switched between plain and enhanced capture).
    DropClipSinks(m, [](const ClipAudioSink& s) { return !ClipOf(s.clip) || s.microphone->Disposals() != s.disposalsSeen; });
    for (const std::unique_ptr<ClipAudioSink>& kept : m.clipSinks) {
        ClipAudioSink& sink = *kept;
        ScriptThread* t = ClipOf(sink.clip);
        const SoundXform x = ClipChainTransform(t);
        {
            std::lock_guard<std::mutex> hold(sink.lock);
            sink.transform = x;
        }
        sink.Consume(!Denied(m, false, sink.clip.Live()));
    }
}

void Service(Interpreter& in)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    ServiceClipSinks(*m);
    const std::vector<ScriptObjectRef> objects = m->objects;
    for (ScriptObject* o : objects) {
        MicrophonePeer* peer = PeerOf(o);
        if (!peer || !peer->microphone)
            continue;
        // Its users were disposed (another microphone took the duplex kit's input, or the
        // process switched between plain and enhanced capture): this object has none any more.
        if (peer->microphone->Disposals() != peer->disposalsSeen) {
            peer->Watch(nullptr);
            continue;
        }
        // Each answer of the user is told, before any activity.
        const bool muted = TellMutedStatus(in, o, "Microphone", Denied(*m, false, o), m->services.Answers(), &peer->told);
        // A change while the movie may not capture waits until it may.
        if (muted || !peer->activityChanged.exchange(false))
            continue;
        in.Call(in.GetMemberUtf8(o, "onActivity"), ScriptAtom::Object(o),
                {ScriptAtom::Boolean(!peer->microphone->Silent())});
    }
}

void InstallService(Interpreter& in, MicrophoneManager& m)
{
    if (m.serviceInstalled)
        return;
    m.serviceInstalled = true;
    Interpreter* interp = &in;
    in.AddFrameService([interp] { Service(*interp); });
    in.AddTeardown([interp] {
        ManagerOf(*interp)->streamSinks.clear();
        ManagerOf(*interp)->clipSinks.clear();
        ManagerOf(*interp)->objects.clear();
    });
}

ScriptAtom Get(NativeCall& c)
{
    Interpreter& in = c.interp;
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    if (!m->services.devices)
        return ScriptAtom::Null();
    int32_t index = c.args.empty() || c.Arg(0).IsUndefined() ? -1 : natives::ScriptAtomToRoundedInt(in, c.Arg(0));
    const bool followsDefault = index == -1;
    if (followsDefault)
        index = DefaultIndex(*m);
    // Neither an object whose users were disposed (the next frame takes its microphone away)
    // nor one the calling movie may not reach is handed out again.
    const SecurityContext* caller = in.CurrentSecurityContext();
    for (ScriptObject* o : m->objects)
        if (MicrophonePeer* p = PeerOf(o); p && p->microphone && p->microphone->Index() == index &&
                                           p->followsDefault == followsDefault &&
                                           p->microphone->Disposals() == p->disposalsSeen) {
            const SecurityContext* owner = o->GetSecurityContext();
            if (!caller || !owner || caller == owner || caller->CanAccess(owner, true))
                return ScriptAtom::Object(o);
        }
    if (index < 0 || index >= DeviceCount(*m))
        return ScriptAtom::Null();
    CoreMicrophone* mic = m->services.devices->GetOrCreate(index, m->services.Gain(), m->services.Echo());
    ScriptObject* cls = in.GetMemberUtf8(in.Global(), "Microphone").AsObject();
    ScriptObject* proto = cls ? in.GetMemberUtf8(cls, "prototype").AsObject() : nullptr;
    ScriptObject* self = in.NewObject(ObjectKind::kMicrophone, proto);
    if (cls)
        self->SetMemberByName("__constructor__", ScriptAtom::Object(cls), kHidden);
    auto* peer = NewPeer<MicrophonePeer>(in.Heap(), mic);
    peer->followsDefault = followsDefault;
    if (followsDefault) {
        peer->follow = Following(*m);
        peer->follow.Start(peer);
    }
    peer->told = {Denied(*m, false, self), m->services.Answers()};
    self->SetNativePeer(peer);
    m->objects.emplace_back(self);
    InstallService(in, *m);
    return ScriptAtom::Object(self);
}

ScriptAtom Names(NativeCall& c)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(c.interp);
    ScriptObject* names = c.interp.NewArray();
    const std::vector<std::string> list = RefreshMicrophoneNames(m->services);
    m->deviceCount = int32_t(list.size());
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

void SetMicrophoneServices(Interpreter& in, MicrophoneServices services)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    m->services = std::move(services);
    m->deviceCount = -1;
}

int32_t DefaultMicrophoneIndex(const MicrophoneServices& services, int32_t deviceCount)
{
    const std::string saved = services.defaultName ? services.defaultName() : std::string();
    if (!saved.empty() && services.enumerator)
        for (int32_t i = 0; i < deviceCount; ++i)
            if (services.enumerator->Name(i) == saved)
                return i;
    return services.enumerator ? services.enumerator->DefaultIndex() : 0;
}

void NoteDefaultMicrophonePlayback(const MicrophoneServices& services, bool started)
{
    if (!services.devices)
        return;
    EnhancedAudioManager& manager = services.devices->Enhanced();
    const bool pending = services.settingsDialogPending && services.settingsDialogPending();
    if (manager.IsEnhanced() && started == pending)
        manager.SetPlainOverride(started);
}

std::vector<std::string> RefreshMicrophoneNames(const MicrophoneServices& services)
{
    std::vector<std::string> names;
    if (!services.devices || !services.enumerator)
        return names;
    // A fresh look at the devices the first time and after the system told of a change.
    // Microphones of devices gone stay listed with index -1: another player's object may
    // still hold one.
    const bool changed = services.enumerator->TakeDevicesChanged();
    if (changed || !services.devices->Rebuilt())
        for (auto& left : services.devices->Rebuild(services.Gain(), services.Echo()))
            services.devices->Adopt(std::move(left));
    const int32_t count = services.enumerator->Count();
    for (int32_t i = 0; i < count; ++i)
        names.push_back(services.enumerator->Name(i));
    return names;
}

CoreMicrophone* FindMicrophone(Interpreter& in, const ScriptAtom& value)
{
    MicrophonePeer* p = OwnPeer(in, value);
    return p ? p->microphone : nullptr;
}

CoreMicrophone* FindStreamMicrophone(Interpreter& in, const ScriptAtom& value, std::function<bool(bool prompt)>* denied,
                                     DefaultMicrophoneFollowing* follow)
{
    MicrophonePeer* p = OwnPeer(in, value);
    CoreMicrophone* m = p ? p->microphone : nullptr;
    if (m && p->followsDefault)
        *follow = Following(*ManagerOf(in));
    if (m)
        *denied = [manager = std::weak_ptr<MicrophoneManager>(ManagerOf(in)),
                   object = value.AsObject()->GetWeakHandle()](bool prompt) {
            std::shared_ptr<MicrophoneManager> mm = manager.lock();
            ScriptObject* o = object.Live();
            return !mm || !o || Denied(*mm, prompt, o);
        };
    return m;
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
    CoreMicrophone* mic = peer ? peer->microphone : nullptr;
    // An object that is no sound source changes nothing: only a value that is no object lets
    // the clip's source go.
    if (source.Kind() == AtomKind::kObject && !stream && !mic)
        return false;
    // Nor does the microphone the clip plays already.
    for (const std::unique_ptr<ClipAudioSink>& s : m->clipSinks)
        if (mic && ClipOf(s->clip) == clip && s->source.Live() == source.AsObject() &&
            s->microphone->Disposals() == s->disposalsSeen)
            return true;
    // What the clip played before stops.
    DropClipSinks(*m, [&](const ClipAudioSink& s) { return ClipOf(s.clip) == clip; });
    std::erase_if(m->streamSinks, [&](const std::unique_ptr<ClipStreamSink>& s) { return ClipOf(s->clip) == clip; });
    if (stream) {
        if (!m->services.streamAudio)
            return true;
        auto sink = std::make_unique<ClipStreamSink>();
        sink->stream = stream;
        sink->clip = clipObject->GetWeakHandle();
        sink->player = std::make_unique<StreamAudioPlayer>(m->services.streamAudio, nullptr, stream);
        sink->player->SetGlobalTransform([handle = sink->clip](SoundXform* x) { return ClipGlobalTransform(ClipOf(handle), x); });
        // Content of version 8 and later plays a stream's sound in one clip at a time.
        stream->AddSoundTarget(sink.get(), in.Version() > 7);
        m->streamSinks.push_back(std::move(sink));
        InstallService(in, *m);
        return true;
    }
    if (!mic || !m->services.streamAudio)
        return mic != nullptr;
    auto sink = std::make_unique<ClipAudioSink>();
    sink->microphone = mic;
    if (peer->followsDefault) {
        sink->follow = Following(*m);
        sink->follow.Start(sink.get());
        sink->followsDefault = true;
        NoteDefaultMicrophonePlayback(m->services, true);
    }
    sink->disposalsSeen = mic->Disposals();
    sink->clip = clipObject->GetWeakHandle();
    sink->source = source.AsObject()->GetWeakHandle();
    sink->player = std::make_unique<StreamAudioPlayer>(m->services.streamAudio, nullptr);
    sink->transform = ClipChainTransform(clip);
    // The user is asked now; capture starts once the movie may use the microphone.
    sink->Consume(!Denied(*m, true, clipObject));
    m->clipSinks.push_back(std::move(sink));
    return true;
}

void ReleaseMicrophones(Interpreter& in)
{
    std::shared_ptr<MicrophoneManager> m = ManagerOf(in);
    DropClipSinks(*m, [](const ClipAudioSink&) { return true; });
    const std::vector<ScriptObjectRef> objects = std::move(m->objects);
    m->objects.clear();
    for (ScriptObject* o : objects)
        if (MicrophonePeer* peer = PeerOf(o)) {
            peer->follow.Stop();
            peer->Watch(nullptr);
        }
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
             std::shared_ptr<MicrophoneManager> mm = ManagerOf(c.interp);
             const int32_t i = m.Index() >= 0 ? m.Index() : DefaultIndex(*mm);
             const std::string name = mm->services.enumerator ? mm->services.enumerator->Name(i) : m.DeviceName();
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
