#pragma once
// The output device choice over SDL audio: the devices the sound output's driver lists
// (known by their names, which serve as their UIDs), and the sound output opening on the
// selected one once the content tracks the selection (else on the system default). The list
// is read again when SDL tells of a device that came or went.
#include "kestrel/media/sound/AudioOutputDeviceManager.h"

class SdlSoundOutput;

class SdlAudioOutputDeviceManager : public AudioOutputDeviceManager {
public:
    // `output` outlives the manager; the manager tells it where to open.
    explicit SdlAudioOutputDeviceManager(SdlSoundOutput& output);
    ~SdlAudioOutputDeviceManager() override;

    // The device the output opens on: the selected entry's name while the selection is
    // tracked, empty (the system default) otherwise or when the entry is gone.
    std::string DeviceToOpen();

protected:
    bool ReadDevices(std::vector<OutputDeviceEntry>* devices, int32_t* defaultIndex) override;
    // SDL posts a notice when an output device comes or goes, but none when the system
    // default changes (the interval of WatchDevices finds that).
    void CollectDeviceNotices() override;

private:
    SdlSoundOutput& output_;
};
