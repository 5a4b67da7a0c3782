#pragma once
// Microphone of ActionScript 1 and 2: Microphone.get and Microphone.names, the settings
// methods and read-only properties, and onActivity once a frame after sound and silence change.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/media/DefaultDeviceFollowers.h"

class CoreMicrophone;
class ScriptThread;
class MicrophoneDeviceList;
class MicrophoneEnumerator;
class SecurityContext;
class StreamAudioRegistry;

namespace avm1 {

class Interpreter;
class ScriptAtom;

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

void SetMicrophoneServices(Interpreter& in, MicrophoneServices services);
// The default microphone's index: the remembered device's among the first deviceCount, else
// the system's default input. Both script languages choose it so.
int32_t DefaultMicrophoneIndex(const MicrophoneServices& services, int32_t deviceCount);
// A local playback of the default microphone starts (started) or ends. A dialog that plays the
// default microphone back hears the system's own device, even in enhanced mode: in enhanced
// mode a playback that starts while a settings or privacy dialog is pending sets the plain
// device override, and one that ends while none is pending clears it. Both script languages
// tell it so.
void NoteDefaultMicrophonePlayback(const MicrophoneServices& services, bool started);
// The devices looked at afresh the first time and after the enumerator noticed a change
// (microphones of devices gone stay, with index -1), and their names in index order.
std::vector<std::string> RefreshMicrophoneNames(const MicrophoneServices& services);
// The microphone behind a Microphone object of this interpreter, or null.
CoreMicrophone* FindMicrophone(Interpreter& in, const ScriptAtom& value);
// The same for a stream that publishes the microphone, with what tells the stream whether the
// object's movie is refused it (so too once the object or the interpreter went).
// A stream given an object of the default microphone follows the default with it (follow).
CoreMicrophone* FindStreamMicrophone(Interpreter& in, const ScriptAtom& value, std::function<bool(bool prompt)>* denied,
                                     DefaultDeviceFollowing<CoreMicrophone>* follow);

// MovieClip.attachAudio: the clip plays the microphone of a Microphone object locally, or the
// sound a NetStream's server sends, with the sound transforms of the clips it sits in
// (anything else stops what it played). True when the source was a microphone or a stream.
bool AttachAudioToClip(Interpreter& in, ScriptThread* clip, const ScriptAtom& source);
// The player resets: clips play their microphones no more and the Microphone objects let go
// of theirs (a script that still holds one reads a microphone without a device);
// Microphone.get makes new ones.
void ReleaseMicrophones(Interpreter& in);

namespace natives {
// The native table's class of microphones.
constexpr int32_t kMicrophoneClass = 2104;
void InstallMicrophone(Interpreter& in);
}  // namespace natives

}  // namespace avm1
