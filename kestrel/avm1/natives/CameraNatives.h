#pragma once
// Camera of ActionScript 1 and 2: Camera.get and Camera.names, the settings methods and the
// read-only properties, activity events, and the camera shown in Video objects.
#include <cstdint>
#include <memory>

#include "kestrel/player/CameraInstanceManager.h"

class CameraInstance;
class SObject;

namespace avm1 {

class Interpreter;
class ScriptAtom;
class ScriptObject;

using CameraServices = ::CameraManagerServices;
using ::CameraName;
using ::CameraNames;
using ::DefaultCameraIndex;

// The interpreter's Camera objects stand in front of the instances of this manager (the
// player's, which its ActionScript 3 shares); the objects of a manager it had go.
void SetCameraManager(Interpreter& in, std::shared_ptr<CameraInstanceManager> cameras);
// The services of the interpreter's manager; without one given, the interpreter gets one of
// its own, which goes with it.
void SetCameraServices(Interpreter& in, CameraServices services);
// The muted status a device object last told, and the count of the user's answers then.
struct ToldPrivacy {
    bool muted = true;
    uint32_t answers = 0;
};
// A camera's or microphone's onStatus with code "<word>.Muted" or "<word>.Unmuted", level
// "status".
void SendMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted);
// The same when the status changed or the user answered since `told`; true when muted.
bool TellMutedStatus(Interpreter& in, ScriptObject* device, const char* word, bool muted, uint32_t answers,
                     ToldPrivacy* told);
// The camera instance behind a Camera object of this interpreter's player, or null.
CameraInstance* FindCameraInstance(Interpreter& in, const ScriptAtom& value);
// The video node shows no camera any more.
void DetachCameraFromVideo(Interpreter& in, SObject* node);
// After the user chose another default camera, the default-camera instances move to it.
void CameraDefaultChanged(Interpreter& in);
// The player resets: every camera instance of the interpreter's manager stops and goes.
// Camera objects a script still holds answer as objects without a camera; Camera.get makes
// new ones.
void ReleaseCameras(Interpreter& in);

namespace natives {
// The native table's class of cameras.
constexpr int32_t kCameraClass = 2102;
void InstallCamera(Interpreter& in);
}  // namespace natives

}  // namespace avm1
