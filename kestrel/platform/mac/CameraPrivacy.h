#pragma once
// The desktop's cameras and microphones for the movie's scripts: the machine's capture
// devices, the default camera remembered in the user's settings, and the player's standing
// answer for both kinds of device (the user's settings, else a question the first time).
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"

#include <functional>

class CorePlayer;

// The player whose answer counts; null once it went.
using PlayerOf = std::function<CorePlayer*()>;
avm1::CameraServices DesktopCameraServices(const PlayerOf& player);
avm1::MicrophoneServices DesktopMicrophoneServices(const PlayerOf& player);
