#pragma once
// The player's AAC decoder as the media engine's AAC codec.
namespace codecs {
// Makes it the one the engine's audio decoder uses (once, at start-up).
void InstallEngineAacKit();
}  // namespace codecs
