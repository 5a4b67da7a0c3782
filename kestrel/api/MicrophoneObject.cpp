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
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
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

MicrophoneHub::Entry::Entry() = default;

MicrophoneHub::Entry::~Entry()
{
    if (microphone)
        microphone->RemoveActivityWatcher(this);
}

void MicrophoneHub::Entry::OnMicrophonePacket(RtmpMessage* message)
{
    // Called under the microphone's consumer lock: the player is not let go meanwhile.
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

MicrophoneHub::MicrophoneHub(PlayerAvmCore* core, const avm1::MicrophoneServices* services) : core_(core)
{
    if (services)
        services_ = *services;
    follow_ = {services_.devices, services_.followerTag};
    follow_.Start(this);
}

void MicrophoneHub::FollowDefault(CoreMicrophone* microphone)
{
    for (const auto& e : entries_)
        if (e->followsDefault && !e->disposed && e->microphone != microphone) {
            Consume(*e, false, false);
            e->microphone->RemoveActivityWatcher(e.get());
            e->microphone = microphone;
            e->disposalsSeen = microphone->Disposals();
            microphone->AddActivityWatcher(e.get());
        }
}

MicrophoneHub::~MicrophoneHub()
{
    follow_.Stop();
    // The capture threads tell the entries no more.
    for (const auto& e : entries_)
        StopCapture(*e);
}

std::shared_ptr<MicrophoneHub> MicrophoneHub::Of(PlayerAvmCore* core)
{
    if (core->microphoneHub)
        return core->microphoneHub;
    DisplayNodeHost* host = core->nodeHost();
    // A worker's machine has no microphones of its own.
    const avm1::MicrophoneServices* services = host && !core->workerMachine ? host->MicrophoneAccess() : nullptr;
    auto hub = std::make_shared<MicrophoneHub>(core, services);
    core->microphoneHub = hub;
    if (services)
        UpdateEachFrame(core, hub);
    return hub;
}

void MicrophoneHub::Release(PlayerAvmCore* core)
{
    std::shared_ptr<MicrophoneHub> gone = std::move(core->microphoneHub);
    core->microphoneHub.reset();
    if (!gone)
        return;
    gone->follow_.Stop();
    for (const auto& e : gone->entries_) {
        if (!e->disposed)
            gone->Dispose(*e);
        if (MicrophoneObject* o = std::exchange(e->wrapper, nullptr))
            core->keepRunning(o, false);
    }
}

bool MicrophoneHub::Denied(bool prompt, const SecurityContext* asker) const
{
    // No one to answer refuses the microphone.
    return !services_.captureDenied || services_.captureDenied(prompt, asker);
}

int32_t MicrophoneHub::DeviceCount()
{
    if (deviceCount_ < 0)
        deviceCount_ = services_.enumerator ? services_.enumerator->Count() : 0;
    return deviceCount_;
}

void MicrophoneHub::DisposeStale()
{
    // The microphone disposed its users: another took the duplex kit's input from it, or the
    // process switched between plain and enhanced capture.
    for (const auto& e : entries_)
        if (!e->disposed && e->microphone->Disposals() != e->disposalsSeen)
            Dispose(*e);
}

void MicrophoneHub::Dispose(Entry& e)
{
    StopCapture(e);
    e.microphone->RemoveActivityWatcher(&e);
    e.disposed = true;
}

MicrophoneObject* MicrophoneHub::GetMicrophone(ClassClosure* cls, int32_t index, bool enhanced,
                                               std::shared_ptr<const SecurityContext> asker)
{
    if (!services_.devices || !Supported())
        return nullptr;
    EnhancedAudioManager& manager = services_.devices->Enhanced();
    // A switch between plain and enhanced capture disposes every microphone's users, in this
    // player and in the others of the process.
    manager.SetEnhancedMode(enhanced);
    DisposeStale();
    // The kit hears what the player plays, to take its echo out of what the microphone hears.
    if (enhanced)
        if (CSoundMixer* mixer = core_->nodeHost() ? core_->nodeHost()->ScriptSoundMixer() : nullptr)
            mixer->SetPlayedSoundListener([m = &manager](const int16_t* samples, int32_t frames, int32_t rate,
                                                         int32_t channels) { m->Render(samples, frames, rate, channels); });
    const bool followsDefault = index == -1;
    if (followsDefault)
        index = avm1::DefaultMicrophoneIndex(services_, DeviceCount());
    Entry* entry = nullptr;
    for (const auto& e : entries_)
        // Code of another movie has an entry of its own: each follows its own privacy answer.
        if (!e->disposed && e->microphone->Index() == index && e->followsDefault == followsDefault &&
            e->asker == asker) {
            entry = e.get();
            break;
        }
    if (!entry) {
        if (index < 0 || index >= DeviceCount())
            return nullptr;
        auto made = std::make_unique<Entry>();
        made->microphone = services_.devices->GetOrCreate(index, services_.Gain(), services_.Echo());
        made->followsDefault = followsDefault;
        made->disposalsSeen = made->microphone->Disposals();
        // The object hears sound and silence whoever captures (a stream that publishes it).
        made->microphone->AddActivityWatcher(made.get());
        made->asker = std::move(asker);
        made->muted = Denied(false, made->asker.get());
        made->answers = services_.Answers();
        entry = made.get();
        entries_.push_back(std::move(made));
    }
    // A new object on every call; the entry's events go to the newest, which it keeps.
    auto* o = static_cast<MicrophoneObject*>(cls->constructObject());
    o->entry = entry;
    o->hub = core_->microphoneHub;
    if (entry->wrapper)
        core_->keepRunning(entry->wrapper, false);
    entry->wrapper = o;
    core_->keepRunning(o, true);
    return o;
}

std::vector<std::string> MicrophoneHub::Names()
{
    if (!Supported())
        return {};
    std::vector<std::string> names = avm1::RefreshMicrophoneNames(services_);
    deviceCount_ = int32_t(names.size());
    return names;
}

std::string MicrophoneHub::NameOf(const CoreMicrophone& microphone)
{
    const int32_t i = microphone.Index() >= 0 ? microphone.Index() : avm1::DefaultMicrophoneIndex(services_, DeviceCount());
    return services_.enumerator ? services_.enumerator->Name(i) : microphone.DeviceName();
}

DefaultMicrophoneFollowing MicrophoneHub::Following() const { return {services_.devices, services_.followerTag}; }

void MicrophoneHub::StopCapture(Entry& e) { Consume(e, false, false); }

void MicrophoneHub::Consume(Entry& e, bool samples, bool loopback)
{
    if (samples && !e.capturing) {
        e.capturing = true;
        e.microphone->SetSampleDataWanted(true);
    } else if (!samples && e.capturing) {
        e.capturing = false;
        // Another entry of the machine may still want the same microphone's samples.
        bool others = false;
        for (const auto& o : entries_)
            others = others || (o.get() != &e && o->capturing && o->microphone == e.microphone);
        if (!others)
            e.microphone->SetSampleDataWanted(false);
    }
    if (e.followsDefault && loopback != bool(e.player))
        avm1::NoteDefaultMicrophonePlayback(services_, loopback);
    // The local player exists before the packets come, and goes only once none can come.
    if (loopback && !e.player && services_.streamAudio) {
        e.player = std::make_unique<StreamAudioPlayer>(services_.streamAudio, nullptr);
        e.player->SetGlobalTransform([entry = &e](SoundXform* out) {
            std::lock_guard<std::mutex> hold(entry->transformLock);
            *out = entry->global;
            return true;
        });
    }
    const bool consume = samples || loopback;
    if (consume && !e.consuming) {
        e.consuming = true;
        e.microphone->AddConsumer(&e);
    } else if (!consume && e.consuming) {
        e.consuming = false;
        e.microphone->RemoveConsumer(&e);
    }
    if (!loopback)
        e.player.reset();
}

void MicrophoneHub::Update()
{
    DisposeStale();
    String* sampleDataType = core_->internConstantStringLatin1("sampleData");
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = *entries_[i];
        if (e.disposed) {
            ScriptPlayer* root = core_->rootMovie();
            if (!e.unavailableTold && e.wrapper && !Denied(false, e.asker.get()) && root && root->GetMovieVersion() >= 12)
                e.wrapper->DispatchStatusEvent("status", false, false, Text(core_, "Microphone.Unavailable"),
                                               Text(core_, "status"));
            e.unavailableTold = true;
            continue;
        }
        // Capture runs while the object listens for samples or plays back, and the movie may
        // have them (the user may be asked now).
        const bool listening = e.wrapper && e.wrapper->hasListeners(sampleDataType);
        const bool allowed = (listening || e.loopback) && !Denied(true, e.asker.get());
        {
            std::lock_guard<std::mutex> hold(e.transformLock);
            e.global = core_->scriptSoundTransform;
        }
        Consume(e, listening && allowed, e.loopback && allowed);
        MicrophoneObject* o = e.wrapper;
        // A change while the movie may not capture waits until it may.
        if (o && !Denied(false, e.asker.get()) && e.activityChanged.exchange(false))
            o->DispatchActivityEvent("activity", false, false, !e.microphone->Silent());
        if (o && e.capturing) {
            int32_t total = 0;
            const std::vector<uint8_t> kept = e.microphone->TakeSampleData(&total);
            if (!kept.empty()) {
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
        }
        const bool muted = Denied(false, e.asker.get());
        const uint32_t answers = services_.Answers();
        if (muted != e.muted || answers != e.answers) {
            e.muted = muted;
            e.answers = answers;
            if (o)
                o->DispatchStatusEvent("status", false, false, Text(core_, muted ? "Microphone.Muted" : "Microphone.Unmuted"),
                                       Text(core_, "status"));
        }
    }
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

CoreMicrophone* MicrophoneObject::microphone() const
{
    // The hub first: a reset lets go of the hub, and its entries with it.
    return entry && !hub.expired() && !entry->disposed ? entry->microphone : nullptr;
}

CoreMicrophone* MicrophoneObject::streamMicrophone(std::function<bool(bool prompt)>* denied,
                                                   DefaultMicrophoneFollowing* follow) const
{
    CoreMicrophone* m = microphone();
    if (std::shared_ptr<MicrophoneHub> h = hub.lock(); m && h && entry->followsDefault)
        *follow = h->Following();
    if (m)
        *denied = [hub = hub, e = entry](bool prompt) {
            std::shared_ptr<MicrophoneHub> h = hub.lock();
            return !h || e->disposed || h->Denied(prompt, e->asker.get());
        };
    return m;
}

double MicrophoneObject::get_activityLevel(MethodEnv*, MicrophoneObject* self)
{
    std::shared_ptr<MicrophoneHub> h = self->hub.lock();
    CoreMicrophone* m = self->microphone();
    return !m || h->Denied(false, self->entry->asker.get()) ? -1 : m->GetActivityLevel();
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
    return !h || !self->entry || h->Denied(false, self->entry->asker.get());
}

String* MicrophoneObject::get_name(MethodEnv* env, MicrophoneObject* self)
{
    std::shared_ptr<MicrophoneHub> h = self->hub.lock();
    CoreMicrophone* m = self->microphone();
    return m ? Text(env->core(), h->NameOf(*m)) : nullptr;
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
        self->entry->loopback = state;
}

SoundTransformObject* MicrophoneObject::get_soundTransform(MethodEnv* env, MicrophoneObject* self)
{
    SoundXform x;
    if (self->microphone()) {
        std::lock_guard<std::mutex> hold(self->entry->transformLock);
        x = self->entry->transform;
    }
    return SoundTransformObject::make(env, x);
}

void MicrophoneObject::set_soundTransform(MethodEnv* env, MicrophoneObject* self, SoundTransformObject* value)
{
    Top(env)->checkNull(value, "soundTransform");
    if (!self->microphone())
        return;
    std::lock_guard<std::mutex> hold(self->entry->transformLock);
    self->entry->transform = value->toXform();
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
