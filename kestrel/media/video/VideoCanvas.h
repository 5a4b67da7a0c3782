// A canvas the stream's video host makes for codecs that draw RGB pictures themselves (Screen
// Video): 32-bit B, G, R, A pixels, written between LockBits and UnlockBits, which hands the
// pixels on to wherever the canvas shows them.
#pragma once
#include <cstdint>

namespace KestrelVideo {

class VideoCanvas {
public:
    virtual ~VideoCanvas() = default;
    virtual bool LockBits() = 0;
    virtual uint8_t* GetBits() = 0;
    virtual int32_t GetRowBytes() const = 0;
    // Rows stored from the bottom of the picture up: the first row in memory is the last shown.
    virtual bool IsBottomUp() const = 0;
    // discard false: the pixels written are taken (uploaded where the canvas lives on a GPU).
    virtual void UnlockBits(bool discard) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
};

}  // namespace KestrelVideo
