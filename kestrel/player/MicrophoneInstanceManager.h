#pragma once
// One player's microphones, whichever script language asks: each instance is the player's use
// of one of the process's microphones, behind the script objects made for it. Both languages
// look instances up here, so a microphone one language made is the one the other finds; what a
// language keeps of its own for an instance (its script object) hangs on the instance as its
// side, and goes with it. A disposed instance goes at the frame service after its sides heard
// of it; a reset of the player frees every instance.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/netstream/NetStream.h"

class CoreMicrophone;
class RtmpMessage;
class SecurityContext;
class StreamAudioRegistry;

// What the player's microphones are made with and asked through.
struct MicrophoneServices {
    MicrophoneDeviceList* devices = nullptr;
    MicrophoneEnumerator* enumerator = nullptr;
    // Whether a movie is refused the microphone, as CameraServices::accessDenied. None refuses
    // it.
    std::function<bool(bool prompt, const SecurityContext* asker)> captureDenied;
    // Counts the user's answers, as CameraServices::privacyAnswers.
    std::function<uint32_t()> privacyAnswers;
    uint32_t Answers() const { return privacyAnswers ? privacyAnswers() : 0; }
    // The "gain" and "echosuppression" settings (none: 50 and off), read when a microphone is
    // made, and the remembered "defaultmicrophone" name.
    std::function<int32_t()> gainSetting;
    std::function<bool()> echoSetting;
    int32_t Gain() const { return gainSetting ? gainSetting() : 50; }
    bool Echo() const { return echoSetting ? echoSetting() : false; }
    std::function<std::string()> defaultName;
    // Where a microphone played back locally (loopback) gets its stream audio player.
    StreamAudioRegistry* streamAudio = nullptr;
    // Whether a settings or privacy dialog is asked for or showing (none: never): while one
    // is, a default microphone played back in enhanced mode opens the system's own device.
    std::function<bool()> settingsDialogPending;
    // The player's tag among those whose objects follow the default microphone (none: the
    // objects made for the default stay on the device they got), as CameraServices::followerTag.
    const void* followerTag = nullptr;
};

// The default microphone's index: the remembered device's among the first deviceCount, else
// the system's default input.
int32_t DefaultMicrophoneIndex(const MicrophoneServices& services, int32_t deviceCount);

// A timeline that plays a microphone locally (a clip's attachAudio, a loopback): the instance
// hands it every audio message of its microphone while it is one of the instance's sinks.
class MicrophoneSink {
public:
    // Capture thread (or the player's, for the message that ends a disposed instance's talk
    // spurt): one audio message, owned from here on.
    virtual void PlayMicrophonePacket(RtmpMessage* message) = 0;

protected:
    ~MicrophoneSink() = default;
};

class MicrophoneInstanceManager;

class MicrophoneInstance final : public MicrophoneConsumer, public StreamAudioSource {
public:
    // The script languages, each of which may keep a side of its own on an instance.
    enum Language { kActionScript12 = 0, kActionScript3 = 1, kLanguages = 2 };
    // What a language keeps on an instance, and hears of it at the manager's frame service.
    struct Side {
        virtual ~Side() = default;
        // What the capture thread left for the language, taken before activity is looked at:
        // it tells a change of activity before it leaves the samples that show it, so what
        // was taken never comes before the activity it follows.
        virtual void TakeCaptured(MicrophoneInstance&) {}
        // The language's own work of the frame for the instance (after activity is told).
        virtual void Service(MicrophoneInstance&) {}
        // Sound (true) or silence began, and the movie may capture.
        virtual void TellActivity(bool) {}
        // The user's privacy answer for the instance's code: "Microphone.Muted" or
        // "Microphone.Unmuted".
        virtual void TellStatus(bool) {}
        // The instance was disposed (the frame it is noticed).
        virtual void TellDisposed() {}
    };

    // denied: whether the code the instance serves is refused the microphone (prompt: the
    // user may be asked now); none refuses it.
    MicrophoneInstance(CoreMicrophone* microphone, bool followsDefault, std::shared_ptr<const SecurityContext> owner,
                       std::function<bool(bool prompt)> denied = nullptr);
    ~MicrophoneInstance();
    MicrophoneInstance(const MicrophoneInstance&) = delete;
    MicrophoneInstance& operator=(const MicrophoneInstance&) = delete;

    // The microphone, null once the instance was disposed.
    CoreMicrophone* Microphone() const { return disposed_ ? nullptr : microphone_; }
    // The one it was made with, disposed or not.
    CoreMicrophone* MadeWith() const { return microphone_; }
    bool FollowsDefault() const { return followsDefault_; }
    bool Disposed() const { return disposed_; }
    // The code that asked for the microphone, whose privacy answer the instance follows (null:
    // the root movie's).
    const SecurityContext* Owner() const { return owner_.get(); }
    // Counts the changes between sound and silence; each script object tells those it has not.
    uint32_t ActivityChanges() const { return activityChanges_.load(); }
    // Whether sound or silence changed since *seen, which then counts it told.
    bool TakeActivityChange(uint32_t* seen) const
    {
        const uint32_t now = ActivityChanges();
        const bool changed = now != *seen;
        *seen = now;
        return changed;
    }

    Side* SideOf(Language language) const { return sides_[language].get(); }
    void SetSide(Language language, std::unique_ptr<Side> side) { sides_[language] = std::move(side); }
    bool HasSides() const;

    // Player's thread. A stream publishes the instance's sound from now on (the user is asked
    // now when undecided); it lets go of the source it had.
    void AddStream(NetStream* stream);
    void RemoveStream(NetStream* stream) override;
    bool Publishes(const NetStream* stream) const;
    // A timeline plays the instance's sound locally from now on (the user is asked now when
    // undecided); once removed, no message reaches it any more. A playback of the default
    // microphone started while a settings or privacy dialog is pending hears the system's own
    // device in enhanced mode.
    void AddSink(MicrophoneSink* sink);
    void RemoveSink(MicrophoneSink* sink);
    size_t SinkCount() const;
    // The microphone's capture runs or stops by its consumers' counts (stopping: the caller is
    // about to remove one).
    void UpdateCapture(bool stopping);
    // Any thread: 0 while the code may not capture or nothing takes the sound, else 1 for one
    // stream and 2 for more, plus the same for the sinks.
    int32_t ConsumerCount() override;
    // Packets keep flowing to the streams and sinks while a privacy answer changes.
    void SetKeepSending(bool keep) { keepSending_ = keep; }
    bool KeepSending() override { return keepSending_.load(); }
    // Player's thread: the privacy answer is asked again (prompt: the user may be asked now);
    // true when it changed.
    bool RefreshDenied(bool prompt);
    bool DeniedNow() const { return denied_.load(); }
    // Capture stops for the streams, which let go of the instance (what they were sent still
    // goes out).
    void Stop();
    // Capture thread: the message goes to every stream and sink (each a copy but the last);
    // nothing reaches a disposed instance.
    void DeliverPacket(RtmpMessage* message, uint32_t timestamp);
    // Any thread: the streams and sinks get one empty message (the end of their talk spurt,
    // stamped with the microphone's last buffer), the last they get; the instance is disposed.
    void EndAndDispose();

    // The instance captures no more and hears nothing of its microphone.
    void Dispose();
    // Onto another microphone (the user's new default): the streams and sinks move with it.
    void Retarget(CoreMicrophone* microphone);

    void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
    void OnMicrophoneActivityChange() override { ++activityChanges_; }
    void OnMicrophonePacket(RtmpMessage* message) override;
    void OnMicrophoneDisposed() override;

private:
    friend class MicrophoneInstanceManager;
    // Under lock_.
    void SendLocked(std::unique_ptr<RtmpMessage> message, uint32_t timestamp);
    // Player's thread: what a disposed instance holds goes.
    void Release();
    // The manager whose list holds the instance (for the dialog's plain device); null once it
    // let go.
    MicrophoneInstanceManager* manager_ = nullptr;
    // Changed under lock_ (on the player's thread).
    CoreMicrophone* microphone_;
    bool followsDefault_;
    // Set under lock_, on any thread; what the instance holds is let go on the player's.
    std::atomic<bool> disposed_{false};
    bool released_ = false;
    std::shared_ptr<const SecurityContext> owner_;
    std::function<bool(bool)> deniedCheck_;
    std::atomic<bool> denied_{true};
    std::atomic<bool> keepSending_{false};
    std::atomic<uint32_t> activityChanges_{0};
    // What the manager's service told: the changes of activity, and the disposal.
    uint32_t activitySeen_ = 0;
    bool disposedTold_ = false;
    // The count of the user's privacy answers when the sides were last told, and an answer
    // that waits to be told.
    uint32_t answersSeen_ = 0;
    bool statusPending_ = false;
    std::unique_ptr<Side> sides_[kLanguages];
    // Guards the streams and sinks against the capture thread's delivery.
    mutable std::mutex lock_;
    std::vector<NetStream*> streams_;
    std::vector<MicrophoneSink*> sinks_;
};

class MicrophoneInstanceManager final : public DefaultMicrophoneFollower, public MicrophoneUsers {
public:
    MicrophoneInstanceManager();
    ~MicrophoneInstanceManager();
    MicrophoneInstanceManager(const MicrophoneInstanceManager&) = delete;
    MicrophoneInstanceManager& operator=(const MicrophoneInstanceManager&) = delete;

    // The instances made before go (as at a reset); the cached device count is read afresh.
    void SetServices(MicrophoneServices services);
    const MicrophoneServices& Services() const { return services_; }
    bool HasDevices() const { return services_.devices != nullptr; }

    // The instance of the index (-1: the default device's) that the caller may share: the first
    // that is not disposed, of that index, made for the default or not as asked, and whose owner
    // mayShare allows. Else a new one owned by the caller, when the index names a device; else
    // null.
    std::shared_ptr<MicrophoneInstance> Get(int32_t index, std::shared_ptr<const SecurityContext> caller,
                                            const std::function<bool(const MicrophoneInstance&)>& mayShare);
    // The instance when it is one of this player's (and still listed).
    bool Holds(const MicrophoneInstance* instance) const;
    const std::vector<std::shared_ptr<MicrophoneInstance>>& Instances() const { return instances_; }

    // The devices looked at afresh (microphones of devices gone stay, with index -1: an instance
    // of some player may still hold one) and their names in index order.
    std::vector<std::string> Names();
    int32_t DeviceCount();
    // The default microphone's index: the remembered device's, else the system's default input.
    int32_t DefaultIndex();
    // The device name of the instance's microphone (the default device's once its device left).
    std::string NameOf(const CoreMicrophone& microphone);
    // Where streams given the player's default microphones follow the default too.
    DefaultMicrophoneFollowing Following() const { return {services_.devices, services_.followerTag}; }
    // Whether the code of `asker` is refused the microphone; prompt: the user may be asked now.
    bool Denied(bool prompt, const SecurityContext* asker) const;

    // A local playback of the default microphone starts (started) or ends. A dialog that plays
    // the default microphone back hears the system's own device, even in enhanced mode: in
    // enhanced mode a playback that starts while a settings or privacy dialog is pending sets
    // the plain device override, and one that ends while none is pending clears it.
    void NoteDefaultPlayback(bool started);

    // The instances made for the default follow the remembered default device (the user chose
    // another): each moves to its microphone.
    void ReapplyDefaultDevice();
    void FollowDefault(CoreMicrophone* microphone) override;
    // Instances disposed on another thread let go of their streams, sinks and microphone.
    void ReleaseDisposed();
    // Any thread (the one switching the process between plain and enhanced capture): each
    // instance that has a microphone ends its streams' and sinks' talk spurt with one empty
    // message, and every instance is disposed. The frame's service tells the sides and lets
    // the instances go.
    void DisposeAll() override;
    // The "gain" and "echosuppression" settings into the instance's microphone (an echo
    // suppression a script chose stays); without one, into each of this player's instances'.
    void ReapplySettings(MicrophoneInstance& instance);
    void ReapplySettings();
    // While a privacy answer changes (keep true), each instance that has streams or sinks
    // keeps sending to them; false ends that.
    void SetKeepSending(bool keep);
    // The privacy answer of some code changed (null: any): each instance that code may reach
    // asks it again and its capture runs or stops by its new count (a muted instance's streams
    // get nothing more); its sides hear "Microphone.Muted" or "Microphone.Unmuted" at the next
    // service.
    void NotifyPrivacyChange(const SecurityContext* context = nullptr);
    // One pass over every instance: disposed ones let go (their sides told once), privacy
    // answers given since the last pass, the activity of each, then each side's own work.
    // Then the disposed instances whose sides were told leave the list and are destroyed
    // (unless a caller still holds one).
    void Service();
    // The frame service of one script machine: the first machine to ask serves the player's
    // instances each frame; the others' calls do nothing until it lets go.
    void ServiceFrame(const void* driver);
    void ReleaseDriver(const void* driver);
    // The language lets go of its sides (its script objects go); instances no language keeps
    // a side of go with them.
    void DropSides(MicrophoneInstance::Language language);
    // Every instance goes (the player resets or shuts down).
    void Clear();

private:
    void Sweep();
    void Register();
    void Unregister();
    bool Reaches(const MicrophoneInstance& instance, const SecurityContext* context) const;

    MicrophoneServices services_;
    std::vector<std::shared_ptr<MicrophoneInstance>> instances_;  // oldest first
    // Held where the list changes (on the player's thread) and while DisposeAll walks it (on
    // any); reading it on the player's thread needs no lock.
    std::mutex listLock_;
    MicrophoneDeviceList* registered_ = nullptr;
    int32_t deviceCount_ = -1;
    DefaultMicrophoneFollowing follow_;
    const void* driver_ = nullptr;
    // Counts resets: a script handler that resets the player ends the pass that called it.
    uint64_t resets_ = 0;
};
