#pragma once
// The desktop's cameras for the movie's scripts: the machine's capture devices, the default
// camera remembered in the user's settings, and the user's answer, asked once a run, before a
// movie may use a camera.
#include "kestrel/avm1/natives/CameraNatives.h"

avm1::CameraServices DesktopCameraServices();
