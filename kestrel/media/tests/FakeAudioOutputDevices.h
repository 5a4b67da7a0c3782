// A device manager whose devices the test sets, and a player that notes what it is asked.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "kestrel/media/sound/AudioOutputDeviceManager.h"

class FakeAudioOutputDevices : public AudioOutputDeviceManager {
public:
    // Devices of those names, each with the UID "uid-" + its name.
    void Set(std::initializer_list<const char*> names, int32_t defaultDevice = 0) {
        devices.clear();
        for (const char* n : names) devices.push_back({n, std::string("uid-") + n});
        defaultIndex = defaultDevice;
    }
    std::vector<OutputDeviceEntry> devices;
    int32_t defaultIndex = 0;
    int32_t reads = 0;
    // Data-source names by index, for a platform that tells them; none by default.
    std::vector<std::string> sources;

    std::optional<std::string> GetDeviceSourceName(int32_t index) override {
        if (index < 0 || size_t(index) >= sources.size()) return AudioOutputDeviceManager::GetDeviceSourceName(index);
        return sources[size_t(index)];
    }

protected:
    bool ReadDevices(std::vector<OutputDeviceEntry>* out, int32_t* outDefault) override {
        ++reads;
        *out = devices;
        *outDefault = defaultIndex;
        return true;
    }
};

class RecordingAudioPlayer : public AudioOutputPlayer {
public:
    void ReopenAudioOutput() override { calls.push_back("reopen"); }
    void CloseAudioOutput() override { calls.push_back("close"); }
    void AudioOutputChanged(const char* reason) override { calls.push_back(reason); }
    std::vector<std::string> calls;
};
