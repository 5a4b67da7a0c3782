#include "kestrel/platform/mac/CameraPrivacy.h"

#include <memory>

#include "kestrel/platform/host/CameraDeviceList.h"
#include "kestrel/platform/host/UserDefaults.h"
#include "kestrel/platform/mac/ModalDialogs.h"

namespace {

constexpr const char* kDefaultCameraKey = "defaultcamera";

struct Answer {
    bool asked = false;
    bool allowed = false;
};

}  // namespace

avm1::CameraServices DesktopCameraServices()
{
    avm1::CameraServices s;
    s.directory = &CameraDeviceList::Shared();
    auto answer = std::make_shared<Answer>();
    s.accessDenied = [answer](bool prompt) {
        if (prompt && !answer->asked) {
            answer->asked = true;
            // Without a dialog to ask in, the camera stays off.
            answer->allowed = ModalDialogsAvailable() &&
                              RunKillScriptDialog("This movie asks to use your camera.", "Allow", "Deny");
        }
        return !answer->allowed;
    };
    s.loadDefault = [] {
        const std::vector<std::string> v = UserDefaults(UserDefaults::DefaultLocation()).StringArray(kDefaultCameraKey);
        return v.empty() ? std::string() : v.front();
    };
    s.saveDefault = [](const std::string& name) {
        UserDefaults(UserDefaults::DefaultLocation()).SetStringArray(kDefaultCameraKey, {name});
    };
    return s;
}
