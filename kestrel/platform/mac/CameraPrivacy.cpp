/*
 * Fills the callback tables through which scripts reach the desktop's cameras and microphones, and
 * hangs matching device hooks on the player's settings manager. Callbacks that need the player
 * keep a copy of the PlayerOf function and call it anew each time, so they give a default or do
 * nothing once the player has gone. The hooks are set only if a settings manager exists when a
 * table is built. The device lists belong to the whole process, while the privacy answer and the
 * remembered settings come through the player's own manager. Both tables use the same privacy
 * question.
 */
#include "kestrel/platform/mac/CameraPrivacy.h"

#include <memory>

#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/platform/host/SdlMicrophone.h"
#include "kestrel/platform/host/SdlStreamAudioOutput.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

constexpr const char* kDefaultCameraKey = "defaultcamera";

// The player's one standing answer for cameras and microphones, for the device object of a
// movie; the user is asked in a dialog the first time a movie asks for a device.
std::function<bool(bool, const SecurityContext*)> PlayerPrivacy(const PlayerOf& player)
{
    // Whichever table is built first installs the question; a handler that is already set is left
    // alone. The handler lives inside the manager it points to, so it holds the bare pointer.
    if (SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr) {
        if (!m->askPrivacy)
            m->askPrivacy = [m](const std::string& domain) {
                // An empty domain gives "This movie asks to use your camera and microphone.";
                // "example.com" would stand in place of "This movie".
                const std::string asker = domain.empty() || domain == "local" ? "This movie" : domain;
                // When no dialog can be shown, && stops before the question, allowed is false and
                // a refusal is recorded.
                const bool allowed = ModalDialogsAvailable() &&
                                     RunKillScriptDialog(asker + " asks to use your camera and microphone.", "Allow", "Deny");
                m->SetPrivacyDecision(allowed, false, false);
            };
    }
    // The answer is true for denied, which is why a missing player or manager yields true. The
    // root movie's context is passed as null while there is no root movie.
    return [player](bool prompt, const SecurityContext* asker) {
        CorePlayer* p = player();
        SettingsDialogManager* m = p ? p->SettingsDialogs() : nullptr;
        // Without settings nobody can answer: the devices stay off.
        if (!m) return true;
        ScriptPlayer* root = p->RootScriptMovie();
        return m->IsCameraMicMuted(asker, root ? root->securityContext.get() : nullptr, prompt);
    };
}

SettingsStore* StoreOf(const PlayerOf& player)
{
    SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr;
    return m ? &m->Store() : nullptr;
}

std::function<uint32_t()> PlayerPrivacyAnswers(const PlayerOf& player)
{
    return [player] {
        CorePlayer* p = player();
        SettingsDialogManager* m = p ? p->SettingsDialogs() : nullptr;
        return m ? m->PrivacyAnswers() : 0u;
    };
}

}  // namespace

avm1::CameraServices DesktopCameraServices(const PlayerOf& player)
{
    avm1::CameraServices s;
    s.directory = &CameraDeviceList::Shared();
    s.accessDenied = PlayerPrivacy(player);
    s.privacyAnswers = PlayerPrivacyAnswers(player);
    // Fetched once, while the table is built, unlike the callbacks below that look the player up
    // on each call.
    if (CorePlayer* p = player()) s.pictureArrived = p->CameraActivityNotice();
    s.loadDefault = [player] {
        SettingsStore* store = StoreOf(player);
        return store ? store->GetGlobalString(kDefaultCameraKey) : std::string();
    };
    s.saveDefault = [player](const std::string& name) {
        if (SettingsStore* store = StoreOf(player)) store->SetGlobalSetting(kDefaultCameraKey, AMFValue::String(name));
    };
    if (SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr) {
        // A camera for which CameraName gives nothing is left out, so a position in this list need
        // not be its position in ListedCameras.
        m->devices.cameraNames = [directory = s.directory] {
            std::vector<std::string> names;
            for (CoreCamera* camera : directory->ListedCameras())
                if (std::optional<std::string> name = avm1::CameraName(camera)) names.push_back(*name);
            return names;
        };
    }
    return s;
}

avm1::MicrophoneServices DesktopMicrophoneServices(const PlayerOf& player)
{
    // The process's microphones, kept for its life as the cameras are.
    static SdlMicrophoneEnumerator enumerator;
    // Declared after the enumerator because it keeps its address; statics are destroyed in reverse
    // order, so the enumerator also outlives the list.
    static MicrophoneDeviceList devices(&enumerator);
    // Local playback of microphones (and the stream players' outputs, which follow the
    // enhanced mode) over SDL devices of their own.
    static const bool wired = [] {
        // Being a static's initializer, this block runs once, on the first call for any player.
        // System outputs that were installed earlier are kept.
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
    s.captureDenied = PlayerPrivacy(player);
    s.privacyAnswers = PlayerPrivacyAnswers(player);
    // A gain of 50 applies only while there is no settings store; a value from the store is passed
    // on unchanged.
    s.gainSetting = [player] {
        SettingsStore* store = StoreOf(player);
        return store ? store->GetGlobalInt("gain") : 50;
    };
    s.echoSetting = [player] {
        SettingsStore* store = StoreOf(player);
        return store && store->GetBooleanSetting("echosuppression");
    };
    s.defaultName = [player] {
        SettingsStore* store = StoreOf(player);
        return store ? store->GetGlobalString("defaultmicrophone") : std::string();
    };
    if (SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr) {
        // Entry i is the name of the enumerator's device i. The enumerator and the device list are
        // statics, so these hooks use them without capturing them.
        m->devices.microphoneNames = [] {
            std::vector<std::string> names;
            for (int32_t i = 0, n = enumerator.Count(); i < n; ++i) names.push_back(enumerator.Name(i));
            return names;
        };
        // Into the player's own microphones; another player's keep theirs until it hears.
        m->devices.microphoneSettingsChanged = [player] {
            if (CorePlayer* p = player(); p && p->microphones) p->microphones->ReapplySettings();
        };
        // Works as a pair with privacyChanged: sending is held on before the change, and released
        // only after the microphones have been notified of it.
        m->devices.privacyChanging = [player] {
            if (CorePlayer* p = player(); p && p->microphones) p->microphones->SetKeepSending(true);
        };
        m->devices.privacyChanged = [player] {
            CorePlayer* p = player();
            if (!p || !p->microphones) return;
            p->microphones->NotifyPrivacyChange();
            p->microphones->SetKeepSending(false);
        };
    }
    s.settingsDialogPending = [player] {
        SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr;
        return m && m->CurrentDialog() != nullptr;
    };
    // The hook below copies s, so this block must stay after the lines that fill it. The copy then
    // carries the gain, echo and default name callbacks as well as followerTag.
    if (SettingsDialogManager* m = player() ? player()->SettingsDialogs() : nullptr) {
        s.followerTag = m;
        m->devices.defaultMicrophoneChanged = [m, services = s] {
            // An index of -1 or one past the end tells the device list nothing. With no
            // microphones Count() is 0, so no index passes.
            const int32_t index = avm1::DefaultMicrophoneIndex(services, enumerator.Count());
            if (index >= 0 && index < enumerator.Count())
                devices.DefaultDeviceChanged(devices.GetOrCreate(index, services.Gain(), services.Echo()), m);
        };
    }
    return s;
}
