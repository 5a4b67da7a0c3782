#pragma once
// The sound output of a player without a window: a capture sink the frame loop pulls, so that
// the mixer runs at the movie's pace (sounds end and tell their objects as they would through
// a device), with the mix written to a WAV file when one is asked for.
#include <cstdint>
#include <cstdio>
#include <string>

class CaptureSoundOutput;
struct PlatformGlobals;

class HeadlessSound {
public:
    // The sink becomes the mixer of `globals`, which owns it from then on.
    explicit HeadlessSound(PlatformGlobals& globals);
    ~HeadlessSound();
    HeadlessSound(const HeadlessSound&) = delete;
    HeadlessSound& operator=(const HeadlessSound&) = delete;

    // Writes the mix to `path` from now on; false (with `why` set) when it cannot be created.
    bool WriteTo(const std::string& path, std::string* why);
    // The mix up to `ms` milliseconds after the start: what is owed since the last call is
    // pulled (silence while the output is closed).
    void AdvanceTo(double ms);
    // One buffer more than the frames asked for: a device plays on while the frames wait for
    // their stream sound.
    void AdvanceOneBuffer();
    // The file's header takes the length of what was written; false on a write error.
    bool Finish();
    int64_t FramesMixed() const { return frames_; }

private:
    void Write(const int16_t* samples, size_t count);
    // Whole buffers until `due` stereo frames have been pulled.
    void PullTo(int64_t due);

    CaptureSoundOutput* out_ = nullptr;
    FILE* file_ = nullptr;
    bool writeFailed_ = false;
    int64_t frames_ = 0;  // stereo frames pulled so far
};
