#pragma once
// Lines of the media layer in the profiler's log categories. The log lives in a layer above
// this one, which installs one writer a category at start-up; without one nothing is written.
#include <cstdarg>
#include <cstdint>

struct MediaLogWriter {
    // Whether a line of the level would be kept (asked first, so that unkept lines cost no
    // formatting on the render and decoding threads).
    bool (*passes)(int32_t level);
    void (*write)(int32_t level, const char* text);
    // An error (code < 0) or warning (code > 0) of the category; null drops them.
    void (*error)(int32_t code, const char* text);
};

enum class MediaLogCategory : int32_t {
    kAudioPlayback = 0,  // "AudioPlayback"
    kStageVideo = 1,     // "StageVideo": where the video planes are placed
    kVP6 = 2,            // "VP6": the stream pipeline's software video codecs
    kH264 = 3,           // "H264": the software H.264 codec
    kVDA = 4,            // "VDA": the hardware H.264 decoders
    kH264Info = 5,       // "H264Info": the parameter sets of the streams the software H.264 codec plays
    kExtVideo = 6,       // the file log's video channel: the decoders display objects choose
    kCount = 7,
};

// The level of the lines written for every unit and picture.
constexpr int32_t kMediaLogDebugLevel = 4;

// `writer` must outlive its use; null removes it.
void InstallMediaLog(MediaLogCategory category, const MediaLogWriter* writer);
void MediaLog(MediaLogCategory category, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Nothing for a code of 0.
void MediaLogError(MediaLogCategory category, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void MediaLogV(MediaLogCategory category, int32_t level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
