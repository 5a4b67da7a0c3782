#pragma once
// Translates a pixel shader held in Direct3D 9 tokens into the text of an OpenGL fragment
// shader (the dialect of the ARB shader objects: gl_TexCoord, gl_FragColor, texture2D).
#include <cstdint>
#include <string>

class ShaderTokenBuffer;

// Texture targets the samplers are generated for.
constexpr uint32_t kGLTexture2D = 0x0DE1;
constexpr uint32_t kGLTextureRectangle = 0x84F5;

// Appends the GLSL text of `tokens` to `source`; a buffer of two tokens or fewer adds nothing.
void GenerateGLSL(const ShaderTokenBuffer& tokens, std::string* source, uint32_t textureTarget);
