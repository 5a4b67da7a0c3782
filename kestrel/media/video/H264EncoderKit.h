// The H.264 encoder the camera's H.264 compressor drives, behind an interface of its own: the
// host layer installs an implementation at start-up. The encoder writes each picture as Annex B
// units behind 4-byte start codes, one slice per picture, into the compressor's output FIFO.
#pragma once
#include <cstdint>

namespace KestrelVideo {

class EncoderOutputFifo;

// Pixel layouts of a camera picture: B, G, R bytes, and B, G, R, A.
constexpr uint32_t kPixelsBGR3 = (uint32_t('B') << 24) | (uint32_t('G') << 16) | (uint32_t('R') << 8) | '3';
constexpr uint32_t kPixelsBGRA = (uint32_t('B') << 24) | (uint32_t('G') << 16) | (uint32_t('R') << 8) | 'A';

struct H264EncoderSettings {
    enum RateControl : int32_t { kConstantBitRate = 0, kConstantQuantiser = 1 };
    int32_t profile = 66;  // profile_idc: 66 baseline, 77 main, 100 high
    int32_t level = 31;    // level_idc
    int32_t width = 0, height = 0;
    float frameRate = 15;
    int32_t keyFrameInterval = 15;
    RateControl rateControl = kConstantBitRate;
    int32_t bitRate = 0;  // bits per second
    int32_t qp = 0;       // for every frame type
};

// The kit's defaults for a profile.
H264EncoderSettings H264DefaultEncoderSettings(int32_t profile);
// False for settings no encoder can take.
bool H264CheckEncoderSettings(const H264EncoderSettings& settings);

// What the encoder asks its host for by name: "malloc", "free" and the printers ("err_printf",
// "prg_printf", "wrn_printf", "inf_printf", "dbg_printf", which discard their messages); any
// other name gives null.
void* H264EncoderHostLookup(const char* name);

class H264KitEncoder {
public:
    virtual ~H264KitEncoder() = default;
    // One picture, rows from `firstRow` `stride` bytes apart (negative for a picture stored
    // bottom-up), written encoded into the output given at creation; false when it failed.
    virtual bool Encode(const uint8_t* firstRow, int32_t stride, uint32_t pixelLayout) = 0;
    // Writes what the encoder still holds.
    virtual void Finish() = 0;
};

using H264EncoderFactory = H264KitEncoder* (*)(const H264EncoderSettings& settings, void* (*lookup)(const char*),
                                               EncoderOutputFifo* output);
// Installed once by the host layer; null: no H.264 encoding.
void InstallH264EncoderKit(H264EncoderFactory factory);
H264KitEncoder* CreateH264KitEncoder(const H264EncoderSettings& settings, EncoderOutputFifo* output);

}  // namespace KestrelVideo
