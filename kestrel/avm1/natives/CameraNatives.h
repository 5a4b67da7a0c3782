#pragma once
// Camera of ActionScript 1 and 2: Camera.get and Camera.names, the settings methods and the
// read-only properties, activity events, and the camera shown in Video objects.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class CameraDirectory;
class CameraInstance;
class CoreCamera;
class SecurityContext;
class SObject;

namespace avm1 {

class Interpreter;
class ScriptAtom;
class ScriptObject;

struct CameraServices {
    // The process's cameras; none: no camera exists.
    CameraDirectory* directory = nullptr;
    // Whether a movie is refused the camera; prompt: the user may be asked now; asker: the
    // security context of the movie that made the Camera object (null: the root movie's). None
    // refuses it: a movie never reaches a camera the user was not asked for.
    std::function<bool(bool prompt, const SecurityContext* asker)> accessDenied;
    // Counts the user's answers: a device tells its muted status after each (none: never).
    std::function<uint32_t()> privacyAnswers;
    uint32_t Answers() const { return privacyAnswers ? privacyAnswers() : 0; }
    // The remembered default camera's name ("defaultcamera"), and remembering one.
    std::function<std::string()> loadDefault;
    std::function<void(const std::string&)> saveDefault;
    // The player's tag for the objects that follow the default camera (null: they stay).
    const void* followerTag = nullptr;
    // The player's millisecond clock (none: the platform's).
    std::function<uint64_t()> clock;
    // Called on the capture thread for each picture a camera in use delivers (the player
    // notes the camera at work); none: nobody hears of them.
    std::function<void()> pictureArrived;
};

void SetCameraServices(Interpreter& in, CameraServices services);
// The muted status a device object last told, and the count of the user's answers then.
struct ToldPrivacy {
    bool muted = true;
    uint32_t answers = 0;
};
// A camera's or microphone's onStatus with code "<word>.Muted" or "<word>.Unmuted", level
// "status", when the status changed or the user answered since `told`; true when muted.
bool TellMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted, uint32_t answers,
                     ToldPrivacy* told);
// The default camera's index string: the remembered one when present, else the first camera
// whose name does not mark an old capture driver (remembered from then on); "0" without one.
// Both script languages choose it so.
std::string DefaultCameraIndex(const CameraServices& services);
// The listed cameras' names by their numbers (no name: none), skipping cameras whose index
// string is not a plain decimal number.
std::map<int32_t, std::optional<std::string>> CameraNames(const CameraServices& services);
// The camera's display name; none while its device gives none.
std::optional<std::string> CameraName(CoreCamera* camera);
// The camera instance behind a Camera object of this interpreter, or null.
CameraInstance* FindCameraInstance(Interpreter& in, const ScriptAtom& value);
// The video node shows no camera any more.
void DetachCameraFromVideo(Interpreter& in, SObject* node);
// Every camera instance of the interpreter asks its camera to start again (after the user
// chose another default camera, the default-camera instances move to it first).
void CameraDefaultChanged(Interpreter& in);
// The player resets: every camera instance of the interpreter stops and goes. Camera objects a
// script still holds answer as objects without a camera; Camera.get makes new ones.
void ReleaseCameras(Interpreter& in);

namespace natives {
// The native table's class of cameras.
constexpr int32_t kCameraClass = 2102;
void InstallCamera(Interpreter& in);
}  // namespace natives

}  // namespace avm1
