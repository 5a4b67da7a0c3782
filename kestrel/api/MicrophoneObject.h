// kestrel.media.Microphone: the player's microphone instances as the machine uses them. Each
// microphone the movie asked for (the default device, or one by index) is one instance of the
// player's manager, which the movie's ActionScript 1 and 2 share; the machine's entry on it is
// shared by every Microphone object made for it, and the newest object hears the events and is
// kept alive by the entry. getEnhancedMicrophone switches the process to echo-cancelling capture
// (getMicrophone back to plain), which disposes the instances of the other kind: their newest
// objects hear "status" with "Microphone.Unavailable" (movies of version 12 on). While that object listens for "sampleData" (and the movie may use
// the microphone) the device captures: once a frame the samples captured since the last
// arrive as 32-bit floats in a SampleDataEvent, sound and silence as "activity", and a changed
// privacy answer as "status" ("Microphone.Muted" or "Microphone.Unmuted"). With setLoopBack the
// microphone's packets also play locally through a stream audio player of the entry's own,
// with the object's soundTransform (carried behind each packet) and the movie's global one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/api/CameraDelegate.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/player/MicrophoneInstanceManager.h"

class StreamAudioPlayer;

namespace corvex {
class ArrayObject;
class ByteArrayObject;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class MicrophoneObject;
class SoundTransformObject;

// The machine's side of the player's microphone instances: what its Microphone objects need of
// their own beyond the instance (the newest object, capture for its samples, local playback).
class MicrophoneHub final {
public:
    struct Entry final : MicrophoneInstance::Side, MicrophoneSink {
        Entry(MicrophoneHub* hub, MicrophoneInstance* of);
        ~Entry() override;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        MicrophoneHub* hub;
        // The instance the entry is the side of: it outlives the entry.
        MicrophoneInstance* instance;
        // The newest Microphone object of the entry, kept alive by the machine while it is.
        MicrophoneObject* wrapper = nullptr;
        // The microphone the entry captures from or plays back (null: none).
        CoreMicrophone* on = nullptr;
        // The entry captures for its object's sample-data listener.
        bool capturing = false;
        // The entry is one of the instance's sinks (loopback).
        bool sinking = false;
        // setLoopBack's state, and the player of the local playback while it plays.
        bool loopback = false;
        std::unique_ptr<StreamAudioPlayer> player;
        // The object's soundTransform and the movie's global one, as the capture thread
        // applies them.
        std::mutex transformLock;
        SoundXform transform;
        SoundXform global;
        // The capture thread's packet: played locally with the transform behind it.
        void PlayMicrophonePacket(RtmpMessage* message) override;
        // The samples taken at the frame's service, handed on after its activity.
        std::vector<uint8_t> captured;
        int32_t capturedTotal = 0;
        // What the player's microphone service tells the newest object.
        void TakeCaptured(MicrophoneInstance&) override;
        void Service(MicrophoneInstance&) override;
        void TellActivity(bool sound) override;
        void TellStatus(bool muted) override;
        void TellDisposed() override;
    };

    MicrophoneHub(PlayerAvmCore* core, std::shared_ptr<MicrophoneInstanceManager> instances);
    ~MicrophoneHub();
    static std::shared_ptr<MicrophoneHub> Of(PlayerAvmCore* core);
    // The player resets: every entry stops capturing and playing back, the newest objects are
    // no longer kept alive, and the machine's hub goes. Microphone objects a script still holds
    // find no hub and answer as objects without a microphone; the next getMicrophone makes a
    // new hub.
    static void Release(PlayerAvmCore* core);

    bool Supported() const { return !core_->workerMachine; }
    // The microphone of the index (-1: the default device) as a new Microphone object of
    // `cls`, plain or enhanced (the whole process switches to that kind first); null when
    // there is no such device.
    MicrophoneObject* GetMicrophone(corvex::ClassClosure* cls, int32_t index, bool enhanced,
                                    std::shared_ptr<const SecurityContext> asker);
    std::vector<std::string> Names();
    MicrophoneInstanceManager& Instances() const { return *instances_; }
    // The frame's work: the player's microphone service, when this machine serves it.
    void Update();

private:
    static Entry* EntryOf(const MicrophoneInstance& i);
    void StopCapture(Entry& e);
    // The entry's own work of the frame: capture on or off, local playback, sample data.
    void ServiceEntry(Entry& e);
    // The microphone captures for the entry while it wants samples, and the entry is one of
    // the instance's sinks while it plays back (with the local player made or let go).
    void Consume(Entry& e, bool samples, bool loopback);
    void WantSamples(Entry& e, CoreMicrophone* microphone, bool samples);
    void TellUnavailable(Entry& e);

    PlayerAvmCore* core_;
    std::shared_ptr<MicrophoneInstanceManager> instances_;
};

class MicrophoneObject : public EventDispatcherObject {
public:
    using EventDispatcherObject::EventDispatcherObject;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static double get_activityLevel(corvex::MethodEnv* env, MicrophoneObject* self);
    static corvex::String* get_codec(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_codec(corvex::MethodEnv* env, MicrophoneObject* self, corvex::String* value);
    static int32_t get_encodeQuality(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_encodeQuality(corvex::MethodEnv* env, MicrophoneObject* self, int32_t value);
    static int32_t get_framesPerPacket(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_framesPerPacket(corvex::MethodEnv* env, MicrophoneObject* self, int32_t value);
    static double get_gain(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_gain(corvex::MethodEnv* env, MicrophoneObject* self, double value);
    static int32_t get_index(corvex::MethodEnv* env, MicrophoneObject* self);
    static bool get_muted(corvex::MethodEnv* env, MicrophoneObject* self);
    static corvex::String* get_name(corvex::MethodEnv* env, MicrophoneObject* self);
    static int32_t get_noiseSuppressionLevel(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_noiseSuppressionLevel(corvex::MethodEnv* env, MicrophoneObject* self, int32_t value);
    static bool get_enableVAD(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_enableVAD(corvex::MethodEnv* env, MicrophoneObject* self, bool value);
    static int32_t get_rate(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_rate(corvex::MethodEnv* env, MicrophoneObject* self, int32_t value);
    static double get_silenceLevel(corvex::MethodEnv* env, MicrophoneObject* self);
    static int32_t get_silenceTimeout(corvex::MethodEnv* env, MicrophoneObject* self);
    static bool get_useEchoSuppression(corvex::MethodEnv* env, MicrophoneObject* self);
    static void setSilenceLevel(corvex::MethodEnv* env, MicrophoneObject* self, double silenceLevel, int32_t timeout);
    static void setUseEchoSuppression(corvex::MethodEnv* env, MicrophoneObject* self, bool useEchoSuppression);
    static void setLoopBack(corvex::MethodEnv* env, MicrophoneObject* self, bool state);
    static SoundTransformObject* get_soundTransform(corvex::MethodEnv* env, MicrophoneObject* self);
    static void set_soundTransform(corvex::MethodEnv* env, MicrophoneObject* self, SoundTransformObject* value);

    // The array the sample-data events carry, made on first use.
    corvex::ByteArrayObject* sampleData();

    // The instance behind the object for a stream that publishes it (the stream joins its
    // streams); null when the object has no microphone.
    MicrophoneInstance* streamInstance() const;

    // Set by the hub; a Microphone that script made with `new` has none.
    std::weak_ptr<MicrophoneInstance> instance;
    std::weak_ptr<MicrophoneHub> hub;

private:
    // The entry behind the object while the hub that made it lives (a reset lets go of it).
    MicrophoneHub::Entry* entry() const;
    // Its microphone, while the entry's instance is not disposed.
    CoreMicrophone* microphone() const;
    corvex::ByteArrayObject* m_sampleData = nullptr;
};

class MicrophoneClass : public NativeClassOf<MicrophoneObject> {
public:
    using NativeClassOf::NativeClassOf;
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(MicrophoneClass))) MicrophoneClass(cvtable);
    }
    static bool get_isSupported(corvex::MethodEnv* env, MicrophoneClass* self);
    static corvex::ArrayObject* get_names(corvex::MethodEnv* env, MicrophoneClass* self);
    static MicrophoneObject* getMicrophone(corvex::MethodEnv* env, MicrophoneClass* self, int32_t index);
    static MicrophoneObject* getEnhancedMicrophone(corvex::MethodEnv* env, MicrophoneClass* self, int32_t index);

    // The class's lookups, made by the machine's component factory on first use.
    MicrophoneDelegate* delegate();

private:
    std::unique_ptr<MicrophoneDelegate> m_delegate;
};

} // namespace kestrel_api
