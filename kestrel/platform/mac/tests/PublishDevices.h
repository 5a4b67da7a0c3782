#pragma once
// The microphone and camera a publishing movie's case gives its scripts: SDL's file-backed
// capture device reading two seconds of a tone sox wrote at the codec's rate, and the
// test-pattern camera. Made before the case's player and gone after it, since the player's
// camera and microphone objects hold them to the end.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/platform/host/CameraCaptureSource.h"
#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/platform/host/SdlMicrophone.h"
#include "kestrel/platform/host/tests/support/DiskAudio.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"

namespace streamtest {

inline constexpr double kPublishedToneHz = 500;

struct PublishDevices {
    explicit PublishDevices(int32_t rate)
    {
        const std::string make = "sox -n -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -L " + tone +
                                 " synth 2 sine " + std::to_string(int(kPublishedToneHz)) + " vol 0.5 2>/dev/null";
        if (!dir.made() || std::system(make.c_str()) != 0)
            return;
        disk = std::make_unique<hosttest::DiskAudio>(tone);
        // Read at the device's own pace, as a microphone delivers.
        unsetenv("SDL_DISKAUDIODELAY");
        devices = std::make_unique<SdlMicrophoneEnumerator>("disk");
        microphones = std::make_unique<MicrophoneDeviceList>(devices.get());
    }
    // The movie's scripts may use the microphone and the camera.
    void GiveTo(ScriptedDisplayList& scripts)
    {
        avm1::MicrophoneServices mics;
        mics.devices = microphones.get();
        mics.enumerator = devices.get();
        mics.captureDenied = [](bool, const SecurityContext*) { return false; };
        scripts.SetMicrophoneServices(mics);
        avm1::CameraServices cams;
        cams.directory = &cameras;
        cams.accessDenied = [](bool, const SecurityContext*) { return false; };
        scripts.SetCameraServices(cams);
    }

    kestrel::testing::ScratchFolder dir;
    const std::string tone = dir / "tone.raw";
    std::unique_ptr<hosttest::DiskAudio> disk;
    std::unique_ptr<SdlMicrophoneEnumerator> devices;
    std::unique_ptr<MicrophoneDeviceList> microphones;
    CameraDeviceList cameras{[] {
        CameraSourceList l;
        l.push_back(MakeTestPatternCamera("Pattern", "pattern"));
        return l;
    }};
};

}  // namespace streamtest
