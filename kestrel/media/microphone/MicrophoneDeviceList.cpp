#include "kestrel/media/microphone/MicrophoneDeviceList.h"

#include <algorithm>

#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/KitCaptureDeviceChoice.h"

MicrophoneDeviceList::MicrophoneDeviceList(MicrophoneEnumerator* enumerator) : enumerator_(enumerator)
{
    // Each player disposes its own users; microphones whose sound nobody takes then stop.
    enhanced_.SetDisposeMicrophones([this] {
        std::lock_guard<std::mutex> hold(usersLock_);
        for (MicrophoneUsers* u : users_)
            u->DisposeAll();
    });
}

void MicrophoneDeviceList::AddUsers(MicrophoneUsers* users)
{
    std::lock_guard<std::mutex> hold(usersLock_);
    if (users && std::find(users_.begin(), users_.end(), users) == users_.end())
        users_.push_back(users);
}

void MicrophoneDeviceList::RemoveUsers(MicrophoneUsers* users)
{
    std::lock_guard<std::mutex> hold(usersLock_);
    std::erase(users_, users);
}

std::unique_ptr<CoreMicrophone> MicrophoneDeviceList::Make(int32_t index, int32_t gainSetting, bool echoSetting)
{
    MicrophoneEnumerator* e = enumerator_;
    EnhancedAudioManager* enhanced = &enhanced_;
    // The device is chosen as the microphone opens: the mode may have changed since it was made.
    // The duplex kit's input is the device of the microphone's name among the system's.
    auto m = std::make_unique<CoreMicrophone>(
        index, e ? e->Name(index) : std::string(), gainSetting, echoSetting, [e, enhanced](CoreMicrophone& owner) {
            if (!e)
                return enhanced->AcquireCaptureDevice(owner, nullptr);
            if (enhanced->IsEnhanced() && !enhanced->PlainOverride() && enhanced->IsKitActive()) {
                std::vector<std::string> names;
                const int32_t count = e->Count();
                for (int32_t i = 0; i < count && size_t(i) < kKitDeviceNames; ++i)
                    names.push_back(e->Name(i));
                return enhanced->AcquireCaptureDevice(owner, e->OpenNamed(owner, ChooseKitCaptureDevice(names, owner.DeviceName())));
            }
            return enhanced->AcquireCaptureDevice(owner, e->Open(owner));
        });
    m->SetOutputAudible(outputAudible_);
    // The device's kind follows the mode, unless the override keeps the system's own.
    m->SetDeviceKindCheck(
        [enhanced](bool enhancedDevice) { return !enhanced->PlainOverride() && enhancedDevice != enhanced->IsEnhanced(); });
    return m;
}

void MicrophoneDeviceList::SetOutputAudible(std::function<bool()> audible)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    outputAudible_ = std::move(audible);
    for (auto& m : list_)
        m->SetOutputAudible(outputAudible_);
}

CoreMicrophone* MicrophoneDeviceList::Find(int32_t index)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& m : list_)
        if (m->Index() == index)
            return m.get();
    return nullptr;
}

CoreMicrophone* MicrophoneDeviceList::GetOrCreate(int32_t index, int32_t gainSetting, bool echoSetting)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (CoreMicrophone* m = Find(index))
        return m;
    list_.insert(list_.begin(), Make(index, gainSetting, echoSetting));
    return list_.front().get();
}

std::vector<std::unique_ptr<CoreMicrophone>> MicrophoneDeviceList::Rebuild(int32_t gainSetting, bool echoSetting)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::unique_ptr<CoreMicrophone>> old = std::move(list_);
    list_.clear();
    rebuilt_ = true;
    const int32_t count = enumerator_ ? enumerator_->Count() : 0;
    std::vector<std::unique_ptr<CoreMicrophone>> result;
    // Matched from the highest index down: of two devices with the same name, the later one
    // keeps the old microphone.
    for (int32_t i = count - 1; i >= 0; --i) {
        auto fresh = Make(i, gainSetting, echoSetting);
        auto kept = old.end();
        if (!fresh->DeviceName().empty())
            for (auto it = old.begin(); it != old.end(); ++it)
                if (*it && (*it)->Index() != -1 && (*it)->DeviceName() == fresh->DeviceName()) {
                    kept = it;
                    break;
                }
        if (kept != old.end()) {
            // The microphone keeps its settings under the device's new index.
            (*kept)->SetIndex(i);
            result.insert(result.begin(), std::move(*kept));
            old.erase(kept);
        } else {
            result.insert(result.begin(), std::move(fresh));
        }
    }
    list_ = std::move(result);
    return old;
}

void MicrophoneDeviceList::Adopt(std::unique_ptr<CoreMicrophone> microphone)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    microphone->SetIndex(-1);
    list_.push_back(std::move(microphone));
}

std::vector<CoreMicrophone*> MicrophoneDeviceList::Microphones()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<CoreMicrophone*> out;
    for (auto& m : list_)
        out.push_back(m.get());
    return out;
}

void MicrophoneDeviceList::ReapplySettings(int32_t gainSetting, bool echoSetting)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& m : list_) {
        m->SetGain(gainSetting < 1 ? 0.0 : double(gainSetting));
        // A script's own choice of echo suppression stays.
        m->SetUseEchoSuppression(echoSetting, false);
    }
}
