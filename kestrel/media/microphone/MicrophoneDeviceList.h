#pragma once
// The process's microphones, one per capture device index, made on first use. A rebuild after
// devices came or went keeps the microphones (and their settings) of devices still present
// under their new indices and hands back those whose device is gone.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/media/DefaultDeviceFollowers.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/EnhancedAudioManager.h"

class MicrophoneEnumerator {
public:
    virtual ~MicrophoneEnumerator() = default;
    virtual int32_t Count() = 0;
    virtual std::string Name(int32_t index) = 0;
    // The system's default input device among the listed ones; 0 when it is not listed.
    virtual int32_t DefaultIndex() { return 0; }
    // Whether devices came or went since the last call (which clears it). An enumerator that
    // hears of no such change answers true: its devices are looked at afresh every time.
    virtual bool TakeDevicesChanged() { return true; }
    // A capture device of the microphone's index.
    virtual std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) = 0;
    // A capture device by its name (empty: the system's default one), for the duplex kit's
    // input; an enumerator that cannot open by name opens the microphone's index.
    virtual std::unique_ptr<AudioCaptureDevice> OpenNamed(CoreMicrophone& owner, const std::string& name)
    {
        (void)name;
        return Open(owner);
    }
};

// A microphone object, stream or clip made for the default microphone: moves to the one the
// user chooses.
using DefaultMicrophoneFollower = DefaultDeviceFollower<CoreMicrophone>;
using DefaultMicrophoneFollowing = DefaultDeviceFollowing<CoreMicrophone>;

// One player's users of the process's microphones (its script objects and what they feed):
// a switch between plain and enhanced capture disposes them all at once. Called on the
// switching player's thread, which may be another player's.
class MicrophoneUsers {
public:
    virtual void DisposeAll() = 0;

protected:
    ~MicrophoneUsers() = default;
};

class MicrophoneDeviceList : public DefaultDeviceFollowers<CoreMicrophone> {
public:
    explicit MicrophoneDeviceList(MicrophoneEnumerator* enumerator);

    CoreMicrophone* Find(int32_t index);
    CoreMicrophone* GetOrCreate(int32_t index, int32_t gainSetting, bool echoSetting);
    // The leftovers (devices gone) are the caller's to adopt or destroy.
    std::vector<std::unique_ptr<CoreMicrophone>> Rebuild(int32_t gainSetting, bool echoSetting);
    // A microphone whose device is gone but which a player still uses: listed with index -1.
    void Adopt(std::unique_ptr<CoreMicrophone> microphone);
    bool Rebuilt() const { return rebuilt_; }
    // The user changed the "gain" or "echosuppression" setting: every microphone takes them.
    void ReapplySettings(int32_t gainSetting, bool echoSetting);
    std::vector<CoreMicrophone*> Microphones();
    // The players whose users a switch of the mode disposes. One removed is told nothing
    // more once RemoveUsers returns.
    void AddUsers(MicrophoneUsers* users);
    void RemoveUsers(MicrophoneUsers* users);
    // Plain or enhanced capture, for every microphone of the list.
    EnhancedAudioManager& Enhanced() { return enhanced_; }
    // What the microphones ask for echo suppression (CoreMicrophone::SetOutputAudible), now
    // and for those made later.
    void SetOutputAudible(std::function<bool()> audible);

private:
    std::unique_ptr<CoreMicrophone> Make(int32_t index, int32_t gainSetting, bool echoSetting);

    // Before the microphones, so that it outlives them: their device factories use it.
    EnhancedAudioManager enhanced_;
    std::recursive_mutex lock_;
    MicrophoneEnumerator* enumerator_;
    std::vector<std::unique_ptr<CoreMicrophone>> list_;  // head first
    bool rebuilt_ = false;
    std::function<bool()> outputAudible_;
    std::mutex usersLock_;
    std::vector<MicrophoneUsers*> users_;
};
