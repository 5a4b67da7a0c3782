#pragma once
// What gives the OpenGL back end's video textures their hardware decoders: a
// VDAVideoTextureCodec per texture, made with the back end's context, whose converted texture
// the back end samples.
#include <functional>

namespace kestrel_stage3d {
class OpenGLContext3DBackend;
}

// From now on the back end's video textures get hardware decoders while `allowed` says so
// (asked each time one is made).
void InstallVideoTextureDecoders(kestrel_stage3d::OpenGLContext3DBackend* backend, std::function<bool()> allowed);
