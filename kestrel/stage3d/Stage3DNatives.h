#pragma once
// The natives of the Stage3D script block (abc/stage3d.abs).
#include "kestrel/stage3d/Buffer3DObjects.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Stage3DObject.h"
#include "kestrel/stage3d/Texture3DObjects.h"
#include "kestrel/stage3d/TextureVideo3DObject.h"
