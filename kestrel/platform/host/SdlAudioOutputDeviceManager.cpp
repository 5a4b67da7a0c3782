#include "kestrel/platform/host/SdlAudioOutputDeviceManager.h"

#include "kestrel/platform/host/SdlSoundOutput.h"

SdlAudioOutputDeviceManager::SdlAudioOutputDeviceManager(SdlSoundOutput& output) : output_(output) {
    output_.chooseDevice = [this] { return DeviceToOpen(); };
}

SdlAudioOutputDeviceManager::~SdlAudioOutputDeviceManager() { output_.chooseDevice = nullptr; }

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
