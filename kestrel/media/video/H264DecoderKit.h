// The H.264 decoder the software codec drives, behind an interface of its own: the host layer
// installs an implementation (libavcodec's decoder) at start-up. Bytes arrive as Annex B units.
#pragma once
#include <cstdint>

namespace KestrelVideo {

// A decoded picture, valid until the next call on its decoder.
struct H264KitPicture {
    int32_t time;  // the time attached to the bytes it came from
    int32_t width, height;
    const uint8_t* planes[3];  // planar 4:2:0
    int32_t strides[3];
    bool display;  // false: a picture the stream does not show
};

class H264KitDecoder {
public:
    virtual ~H264KitDecoder() = default;
    // Forget the stream before a new configuration.
    virtual void Reset() = 0;
    // Takes bytes and returns how many it took; pushing nothing ends the stream and releases
    // the pictures it holds (decoding then starts afresh with the next bytes).
    virtual int32_t Push(const uint8_t* data, int32_t length) = 0;
    // The time of the bytes that follow.
    virtual void AttachTime(int32_t time) = 0;
    // Decode the bytes held so far.
    virtual void DecodeHeld() = 0;
    // The next picture ready, or false.
    virtual bool NextPicture(H264KitPicture* picture) = 0;
    virtual bool InErrorState() = 0;
    // Drop everything held, decoded or not (a seek).
    virtual void Flush() = 0;
    // Pictures the decoder keeps for reference and reordering; 0 when unknown.
    virtual int32_t PictureBufferSize() = 0;
    virtual void ApplySetting(int32_t code, int32_t value) = 0;
};

// Settings of ApplySetting.
enum : int32_t { kH264SettingThreads = 1, kH264SettingImmediate = 2, kH264SettingFilter = 3, kH264SettingBaseline = 4 };

using H264KitFactory = H264KitDecoder* (*)();
// Installed once by the host layer; null: no H.264 decoding.
void InstallH264DecoderKit(H264KitFactory factory);
H264KitDecoder* CreateH264KitDecoder();

}  // namespace KestrelVideo
