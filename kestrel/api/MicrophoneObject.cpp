#include "kestrel/api/MicrophoneObject.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/FramePump.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"

using namespace corvex;

namespace kestrel_api {

namespace {

String* Text(AvmCore* core, const std::string& s) { return core->newStringUTF8(s.data(), int32_t(s.size())); }

// What scripts give as a number setting: NaN and the infinities count as 0.
double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0; }

constexpr const char* kUnknownCodec = "The codec string was unknown.";

} // namespace

constexpr MicrophoneInstance::Language kSide = MicrophoneInstance::kActionScript3;

MicrophoneHub::Entry::Entry(MicrophoneHub* h, MicrophoneInstance* of) : hub(h), instance(of) {}

MicrophoneHub::Entry::~Entry()
{
    // No packet comes once the entry goes.
    if (sinking)
        instance->RemoveSink(this);
    if (capturing && on)
        on->SetSampleDataWanted(false);
    // The instance goes (disposed, or the player resets): its newest object is kept alive no
    // more, and finds no microphone behind it.
    if (wrapper)
        hub->core_->keepRunning(wrapper, false);
}

void MicrophoneHub::Entry::TakeCaptured(MicrophoneInstance& i)
{
    CoreMicrophone* microphone = i.Microphone();
    if (!wrapper || !capturing || !microphone)
        return;
    int32_t total = 0;
    std::vector<uint8_t> more = microphone->TakeSampleData(&total);
    if (more.empty())
        return;
    captured.insert(captured.end(), more.begin(), more.end());
    capturedTotal = total;
}

void MicrophoneHub::Entry::Service(MicrophoneInstance&) { hub->ServiceEntry(*this); }

void MicrophoneHub::Entry::TellActivity(bool sound)
{
    if (wrapper)
        wrapper->DispatchActivityEvent("activity", false, false, sound);
}

void MicrophoneHub::Entry::TellStatus(bool muted)
{
    if (wrapper)
        wrapper->DispatchStatusEvent("status", false, false, Text(hub->core_, muted ? "Microphone.Muted" : "Microphone.Unmuted"),
                                     Text(hub->core_, "status"));
}

void MicrophoneHub::Entry::TellDisposed()
{
    hub->StopCapture(*this);
    hub->TellUnavailable(*this);
}

void MicrophoneHub::Entry::PlayMicrophonePacket(RtmpMessage* message)
{
    // Called under the instance's lock: the player is not let go meanwhile.
    if (!player || !message) {
        delete message;
        return;
    }
    // The object's transform travels behind the data, where no sender would read it.
    SoundXform x;
    {
        std::lock_guard<std::mutex> hold(transformLock);
        x = transform;
    }
    const uint32_t size = message->DataSize();
    if (size > 0 && message->ResizePayload(size + uint32_t(StreamAudioPlayer::kTrailerBytes))) {
        const int32_t v[5] = {x.volume, x.leftToLeft, x.rightToLeft, x.leftToRight, x.rightToRight};
        std::memcpy(message->Payload() + size, v, sizeof v);
        message->SetStreamId(StreamAudioPlayer::kTrailerStreamId);
    }
    player->PushMessage(message, true, nullptr);
}

MicrophoneHub::MicrophoneHub(PlayerAvmCore* core, std::shared_ptr<MicrophoneInstanceManager> instances)
    : core_(core), instances_(std::move(instances))
{
}

MicrophoneHub::~MicrophoneHub()
{
    instances_->ReleaseDriver(this);
    // The capture threads tell the entries no more, and the player's service (which another
    // script machine may go on driving) finds none of this machine's.
    for (const std::shared_ptr<MicrophoneInstance>& i : instances_->Instances())
        if (Entry* e = EntryOf(*i)) {
            StopCapture(*e);
            e->wrapper = nullptr;
        }
    instances_->DropSides(kSide);
}

MicrophoneHub::Entry* MicrophoneHub::EntryOf(const MicrophoneInstance& i) { return static_cast<Entry*>(i.SideOf(kSide)); }

std::shared_ptr<MicrophoneHub> MicrophoneHub::Of(PlayerAvmCore* core)
{
    if (core->microphoneHub)
        return core->microphoneHub;
    DisplayNodeHost* host = core->nodeHost();
    // A worker's machine has no microphones of its own.
    std::shared_ptr<MicrophoneInstanceManager> instances =
        host && !core->workerMachine ? host->MicrophoneInstances() : nullptr;
    const bool devices = instances != nullptr;
    if (!instances)
        instances = std::make_shared<MicrophoneInstanceManager>();
    auto hub = std::make_shared<MicrophoneHub>(core, std::move(instances));
    core->microphoneHub = hub;
    if (devices)
        UpdateEachFrame(core, hub);
    return hub;
}

void MicrophoneHub::Release(PlayerAvmCore* core)
{
    std::shared_ptr<MicrophoneHub> gone = std::move(core->microphoneHub);
    core->microphoneHub.reset();
    if (!gone)
        return;
    gone->instances_->ReleaseDriver(gone.get());
    for (const std::shared_ptr<MicrophoneInstance>& i : gone->instances_->Instances())
        if (Entry* e = EntryOf(*i)) {
            gone->StopCapture(*e);
            if (MicrophoneObject* o = std::exchange(e->wrapper, nullptr))
                core->keepRunning(o, false);
        }
    gone->instances_->DropSides(kSide);
}

MicrophoneObject* MicrophoneHub::GetMicrophone(ClassClosure* cls, int32_t index, bool enhanced,
                                               std::shared_ptr<const SecurityContext> asker)
{
    if (!instances_->HasDevices() || !Supported())
        return nullptr;
    const MicrophoneServices& services = instances_->Services();
    EnhancedAudioManager& manager = services.devices->Enhanced();
    // A switch between plain and enhanced capture disposes every microphone's users, in this
    // player and in the others of the process.
    manager.SetEnhancedMode(enhanced);
    instances_->ReleaseDisposed();
    // The kit hears what the player plays, to take its echo out of what the microphone hears.
    if (enhanced)
        if (CSoundMixer* mixer = core_->nodeHost() ? core_->nodeHost()->ScriptSoundMixer() : nullptr)
            mixer->SetPlayedSoundListener([m = &manager](const int16_t* samples, int32_t frames, int32_t rate,
                                                         int32_t channels) { m->Render(samples, frames, rate, channels); });
    // Code of another movie has an instance of its own: each follows its own privacy answer.
    const SecurityContext* caller = asker.get();
    std::shared_ptr<MicrophoneInstance> instance =
        instances_->Get(index, asker, [caller](const MicrophoneInstance& i) { return i.Owner() == caller; });
    if (!instance)
        return nullptr;
    Entry* entry = EntryOf(*instance);
    if (!entry) {
        auto made = std::make_unique<Entry>(this, instance.get());
        entry = made.get();
        instance->SetSide(kSide, std::move(made));
    }
    // A new object on every call; the entry's events go to the newest, which it keeps.
    auto* o = static_cast<MicrophoneObject*>(cls->constructObject());
    o->instance = instance;
    o->hub = core_->microphoneHub;
    if (entry->wrapper)
        core_->keepRunning(entry->wrapper, false);
    entry->wrapper = o;
    core_->keepRunning(o, true);
    // The instance looks at its consumers again: the new object listens for no samples yet,
    // so what was captured for the old one's listener stops now, not a frame later.
    if (entry->capturing)
        WantSamples(*entry, entry->on, false);
    instance->UpdateCapture(false);
    return o;
}

std::vector<std::string> MicrophoneHub::Names()
{
    if (!Supported())
        return {};
    return instances_->Names();
}

void MicrophoneHub::StopCapture(Entry& e) { Consume(e, false, false); }

void MicrophoneHub::Consume(Entry& e, bool samples, bool loopback)
{
    CoreMicrophone* now = e.instance->Microphone();
    // The instance moved to the user's new default, or was disposed: the old microphone is let
    // go first.
    if (e.on && e.on != now)
        WantSamples(e, e.on, false);
    if (now)
        WantSamples(e, now, samples);
    // The local player exists before the packets come, and goes only once none can come.
    const MicrophoneServices& services = instances_->Services();
    if (loopback && now && !e.player && services.streamAudio) {
        e.player = std::make_unique<StreamAudioPlayer>(services.streamAudio, nullptr);
        e.player->SetGlobalTransform([entry = &e](SoundXform* out) {
            std::lock_guard<std::mutex> hold(entry->transformLock);
            *out = entry->global;
            return true;
        });
    }
    const bool sink = loopback && e.player && now;
    if (sink && !e.sinking) {
        e.sinking = true;
        e.instance->AddSink(&e);
    } else if (!sink && e.sinking) {
        e.sinking = false;
        e.instance->RemoveSink(&e);
    }
    if (!sink)
        e.player.reset();
}

void MicrophoneHub::WantSamples(Entry& e, CoreMicrophone* microphone, bool samples)
{
    if (samples && !e.capturing) {
        e.capturing = true;
        microphone->SetSampleDataWanted(true);
    } else if (!samples && e.capturing) {
        e.capturing = false;
        // Another entry of the machine may still want the same microphone's samples.
        bool others = false;
        for (const std::shared_ptr<MicrophoneInstance>& i : instances_->Instances())
            if (const Entry* o = EntryOf(*i))
                others = others || (o != &e && o->capturing && o->on == microphone);
        if (!others)
            microphone->SetSampleDataWanted(false);
    }
    e.on = e.capturing ? microphone : nullptr;
}

void MicrophoneHub::TellUnavailable(Entry& e)
{
    ScriptPlayer* root = core_->rootMovie();
    if (e.wrapper && !instances_->Denied(false, e.instance->Owner()) && root && root->GetMovieVersion() >= 12)
        e.wrapper->DispatchStatusEvent("status", false, false, Text(core_, "Microphone.Unavailable"), Text(core_, "status"));
}

void MicrophoneHub::Update() { instances_->ServiceFrame(this); }

void MicrophoneHub::ServiceEntry(Entry& e)
{
    MicrophoneInstance* instance = e.instance;
    const SecurityContext* asker = instance->Owner();
    String* sampleDataType = core_->internConstantStringLatin1("sampleData");
    // Capture runs while the object listens for samples or plays back, and the movie may have
    // them (the user may be asked now).
    const bool listening = e.wrapper && e.wrapper->hasListeners(sampleDataType);
    const bool allowed = (listening || e.loopback) && !instances_->Denied(true, asker);
    {
        std::lock_guard<std::mutex> hold(e.transformLock);
        e.global = core_->scriptSoundTransform;
    }
    Consume(e, listening && allowed, e.loopback && allowed);
    MicrophoneObject* o = e.wrapper;
    CoreMicrophone* microphone = instance->Microphone();
    const std::vector<uint8_t> kept = std::move(e.captured);
    e.captured.clear();
    const int32_t total = e.capturedTotal;
    if (!o || !e.capturing || !microphone || kept.empty())
        return;
    ByteArrayObject* data = o->sampleData();
    ByteArray& bytes = data->byteArray();
    bytes.setLength(0, false);
    bytes.position = 0;
    const size_t count = kept.size() / 2;
    for (size_t k = 0; k < count; ++k) {
        int16_t sample;
        std::memcpy(&sample, kept.data() + 2 * k, 2);
        ByteArrayObject::writeFloat(nullptr, data, sample / 32768.0);
    }
    bytes.position = 0;
    const double position = double(total) - double(count);
    o->DispatchSampleDataEvent("sampleData", false, false, position, data);
}

// ---- the objects

bool MicrophoneObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(m_sampleData);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

ByteArrayObject* MicrophoneObject::sampleData()
{
    if (!m_sampleData) {
        ClassClosure* cls = toplevel()->builtinClass(Toplevel::kByteArrayClass);
        GC::writeBarrierRC(&m_sampleData, static_cast<ByteArrayObject*>(cls->constructObject()));
    }
    return m_sampleData;
}

MicrophoneHub::Entry* MicrophoneObject::entry() const
{
    // The hub first: a reset lets go of the hub, and its entries with it.
    std::shared_ptr<MicrophoneInstance> i = hub.expired() ? nullptr : instance.lock();
    return i ? static_cast<MicrophoneHub::Entry*>(i->SideOf(kSide)) : nullptr;
}

CoreMicrophone* MicrophoneObject::microphone() const
{
    MicrophoneHub::Entry* e = entry();
    return e ? e->instance->Microphone() : nullptr;
}

MicrophoneInstance* MicrophoneObject::streamInstance() const
{
    MicrophoneHub::Entry* e = entry();
    return e && e->instance->Microphone() ? e->instance : nullptr;
}

double MicrophoneObject::get_activityLevel(MethodEnv*, MicrophoneObject* self)
{
    std::shared_ptr<MicrophoneHub> h = self->hub.lock();
    CoreMicrophone* m = self->microphone();
    return !m || h->Instances().Denied(false, self->entry()->instance->Owner()) ? -1 : m->GetActivityLevel();
}

String* MicrophoneObject::get_codec(MethodEnv* env, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return Text(env->core(), m ? m->Codec() : std::string("nellymoser"));
}

void MicrophoneObject::set_codec(MethodEnv*, MicrophoneObject* self, String* value)
{
    CoreMicrophone* m = self->microphone();
    if (!m || !value)
        return;
    if (m->SetCodec(Utf8Text(value)))
        self->DispatchErrorEventText("error", false, false,
                                     self->core()->newStringUTF8(kUnknownCodec, int32_t(std::strlen(kUnknownCodec))));
}

int32_t MicrophoneObject::get_encodeQuality(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->EncodeQuality() : 0;
}

void MicrophoneObject::set_encodeQuality(MethodEnv*, MicrophoneObject* self, int32_t value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetEncodeQuality(value);
}

int32_t MicrophoneObject::get_framesPerPacket(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->FramesPerPacket() : 0;
}

void MicrophoneObject::set_framesPerPacket(MethodEnv*, MicrophoneObject* self, int32_t value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetFramesPerPacket(value);
}

double MicrophoneObject::get_gain(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->Gain() : 0;
}

void MicrophoneObject::set_gain(MethodEnv*, MicrophoneObject* self, double value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetGain(FiniteOrZero(value));
}

int32_t MicrophoneObject::get_index(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->Index() : -1;
}

bool MicrophoneObject::get_muted(MethodEnv*, MicrophoneObject* self)
{
    std::shared_ptr<MicrophoneHub> h = self->hub.lock();
    MicrophoneHub::Entry* e = self->entry();
    return !h || !e || h->Instances().Denied(false, e->instance->Owner());
}

String* MicrophoneObject::get_name(MethodEnv* env, MicrophoneObject* self)
{
    std::shared_ptr<MicrophoneHub> h = self->hub.lock();
    CoreMicrophone* m = self->microphone();
    return m ? Text(env->core(), h->Instances().NameOf(*m)) : nullptr;
}

int32_t MicrophoneObject::get_noiseSuppressionLevel(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->NoiseSuppressionLevel() : 0;
}

void MicrophoneObject::set_noiseSuppressionLevel(MethodEnv*, MicrophoneObject* self, int32_t value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetNoiseSuppressionLevel(value);
}

bool MicrophoneObject::get_enableVAD(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m && m->EnableVAD();
}

void MicrophoneObject::set_enableVAD(MethodEnv*, MicrophoneObject* self, bool value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetEnableVAD(value);
}

int32_t MicrophoneObject::get_rate(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->RateKHz() : 0;
}

void MicrophoneObject::set_rate(MethodEnv*, MicrophoneObject* self, int32_t value)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetRate(value);
}

double MicrophoneObject::get_silenceLevel(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->SilenceLevel() : 0;
}

int32_t MicrophoneObject::get_silenceTimeout(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m ? m->SilenceTimeout() : 0;
}

bool MicrophoneObject::get_useEchoSuppression(MethodEnv*, MicrophoneObject* self)
{
    CoreMicrophone* m = self->microphone();
    return m && m->UseEchoSuppression();
}

void MicrophoneObject::setSilenceLevel(MethodEnv*, MicrophoneObject* self, double silenceLevel, int32_t timeout)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetSilenceLevel(timeout, FiniteOrZero(silenceLevel));
}

void MicrophoneObject::setLoopBack(MethodEnv*, MicrophoneObject* self, bool state)
{
    // Taken up at the next frame's update, as capture is.
    if (self->microphone())
        self->entry()->loopback = state;
}

SoundTransformObject* MicrophoneObject::get_soundTransform(MethodEnv* env, MicrophoneObject* self)
{
    SoundXform x;
    if (self->microphone()) {
        std::lock_guard<std::mutex> hold(self->entry()->transformLock);
        x = self->entry()->transform;
    }
    return SoundTransformObject::make(env, x);
}

void MicrophoneObject::set_soundTransform(MethodEnv* env, MicrophoneObject* self, SoundTransformObject* value)
{
    Top(env)->checkNull(value, "soundTransform");
    if (!self->microphone())
        return;
    MicrophoneHub::Entry* e = self->entry();
    std::lock_guard<std::mutex> hold(e->transformLock);
    e->transform = value->toXform();
}

void MicrophoneObject::setUseEchoSuppression(MethodEnv*, MicrophoneObject* self, bool useEchoSuppression)
{
    if (CoreMicrophone* m = self->microphone())
        m->SetUseEchoSuppression(useEchoSuppression, true);
}

// ---- the class

MicrophoneDelegate* MicrophoneClass::delegate()
{
    if (!m_delegate)
        m_delegate = PlayerComponentFactory::Of(static_cast<PlayerAvmCore*>(core())).CreateMicrophoneDelegate(this);
    return m_delegate.get();
}

bool MicrophoneClass::get_isSupported(MethodEnv*, MicrophoneClass* self) { return self->delegate()->IsSupported(); }

ArrayObject* MicrophoneClass::get_names(MethodEnv* env, MicrophoneClass* self) { return self->delegate()->GetNames(env); }

MicrophoneObject* MicrophoneClass::getMicrophone(MethodEnv* env, MicrophoneClass* self, int32_t index)
{
    return self->delegate()->GetMicrophone(env, index);
}

MicrophoneObject* MicrophoneClass::getEnhancedMicrophone(MethodEnv* env, MicrophoneClass* self, int32_t index)
{
    return self->delegate()->GetEnhancedMicrophone(env, index);
}

} // namespace kestrel_api
