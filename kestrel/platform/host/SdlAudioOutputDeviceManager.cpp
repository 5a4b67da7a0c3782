#include "kestrel/platform/host/SdlAudioOutputDeviceManager.h"

#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/platform/host/SdlSoundOutput.h"

SdlAudioOutputDeviceManager::SdlAudioOutputDeviceManager(SdlSoundOutput& output) : output_(output) {
    output_.chooseDevice = [this] { return DeviceToOpen(); };
    output_.WatchOutputDevices(true);
    // Received streams and local microphone playback open the chosen device too.
    StreamAudioRegistry::Shared().SetDeviceChooser([this] { return DeviceToOpen(); });
}

SdlAudioOutputDeviceManager::~SdlAudioOutputDeviceManager() {
    StreamAudioRegistry::Shared().SetDeviceChooser(nullptr);
    output_.WatchOutputDevices(false);
    output_.chooseDevice = nullptr;
}

void SdlAudioOutputDeviceManager::CollectDeviceNotices() {
    if (output_.TakeOutputDeviceNotices()) NoteDeviceListChanged();
}

std::string SdlAudioOutputDeviceManager::DeviceToOpen() {
    if (!IsEnabled(kSupportedAndTracking)) return {};
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return GetDeviceName(GetSelectedIndex()).value_or(std::string());
}

bool SdlAudioOutputDeviceManager::ReadDevices(std::vector<OutputDeviceEntry>* devices, int32_t* defaultIndex) {
    std::vector<std::string> names;
    if (!output_.ListDevices(&names, defaultIndex)) return false;
    for (std::string& n : names) devices->push_back({n, n});
    return true;
}
