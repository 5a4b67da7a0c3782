#pragma once
// The desktop's cameras and microphones for the movie's scripts: the machine's capture
// devices, the default camera remembered in the user's settings, and the user's answer, asked
// once a run for each kind of device, before a movie may use one.
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"

avm1::CameraServices DesktopCameraServices();
avm1::MicrophoneServices DesktopMicrophoneServices();
