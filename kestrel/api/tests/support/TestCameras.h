#pragma once
// Test support: test-pattern cameras for a movie's player (PlayerScriptHost::cameraServices).
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/platform/host/CameraCaptureSource.h"
#include "kestrel/platform/host/CameraDeviceList.h"

namespace kestrel_api_test {

// Test-pattern cameras of these names. The answer starts open: the first question allows
// (as a user who clicks "Allow"), unless the cameras are refused outright.
// The machine's cameras are looked for again on a rescan: a name added then is found.
struct TestCameras {
    explicit TestCameras(std::vector<std::string> cameraNames)
        : names(std::move(cameraNames)), list([this] {
              CameraSourceList l;
              for (const std::string& n : names)
                  l.push_back(MakeTestPatternCamera(n, n));
              return l;
          })
    {
    }
    avm1::CameraServices Services(bool refused = false)
    {
        avm1::CameraServices s;
        s.directory = &list;
        s.accessDenied = [this, refused](bool prompt, const SecurityContext*) {
            if (prompt && !refused)
                allowed = true;
            return !allowed;
        };
        s.loadDefault = [this] { return saved; };
        s.saveDefault = [this](const std::string& name) { saved = name; };
        s.privacyAnswers = [this] { return answers; };
        return s;
    }
    std::vector<std::string> names;
    CameraDeviceList list;
    std::string saved;
    bool allowed = false;
    uint32_t answers = 0;
};

// Frames of the movie until `done`, for at most 20 seconds of the camera's thread.
template <class F> bool FramesUntil(Movie& m, F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.Frame();
    }
    return true;
}

}  // namespace kestrel_api_test
