#include "kestrel/platform/mac/CameraPrivacy.h"

#include <memory>

#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/platform/host/SdlMicrophone.h"
#include "kestrel/platform/host/SdlStreamAudioOutput.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/ModalDialogs.h"

namespace {

constexpr const char* kDefaultCameraKey = "defaultcamera";

struct Answer {
    bool asked = false;
    bool allowed = false;
};

// Asks once; without a dialog to ask in, the device stays off.
std::function<bool(bool)> AskOnce(const char* question)
{
    auto answer = std::make_shared<Answer>();
    return [answer, question](bool prompt) {
        if (prompt && !answer->asked) {
            answer->asked = true;
            answer->allowed = ModalDialogsAvailable() && RunKillScriptDialog(question, "Allow", "Deny");
        }
        return !answer->allowed;
    };
}

}  // namespace

avm1::CameraServices DesktopCameraServices()
{
    avm1::CameraServices s;
    s.directory = &CameraDeviceList::Shared();
    s.accessDenied = AskOnce("This movie asks to use your camera.");
    s.loadDefault = [] {
        const std::vector<std::string> v = UserDefaults(UserDefaults::DefaultLocation()).StringArray(kDefaultCameraKey);
        return v.empty() ? std::string() : v.front();
    };
    s.saveDefault = [](const std::string& name) {
        UserDefaults(UserDefaults::DefaultLocation()).SetStringArray(kDefaultCameraKey, {name});
    };
    return s;
}

avm1::MicrophoneServices DesktopMicrophoneServices()
{
    // The process's microphones, kept for its life as the cameras are.
    static SdlMicrophoneEnumerator enumerator;
    static MicrophoneDeviceList devices(&enumerator);
    // Local playback of microphones (and the stream players' outputs, which follow the
    // enhanced mode) over SDL devices of their own.
    static const bool wired = [] {
        StreamAudioRegistry& registry = StreamAudioRegistry::Shared();
        if (!registry.HasSystemOutputs())
            registry.SetSystemOutputs(SdlStreamAudioOutputs());
        registry.SetEnhancedAudio(&devices.Enhanced());
        devices.Enhanced().SetStreamAudio(&registry);
        // Echo suppression hears the machine's own sound: a mixer's open output, or a stream
        // audio player that is not silent.
        devices.SetOutputAudible([] { return CSoundMixer::AnyOutputOpen() || !StreamAudioRegistry::Shared().AllSilent(); });
        return true;
    }();
    (void)wired;
    avm1::MicrophoneServices s;
    s.devices = &devices;
    s.enumerator = &enumerator;
    s.streamAudio = &StreamAudioRegistry::Shared();
    s.captureDenied = AskOnce("This movie asks to use your microphone.");
    return s;
}
