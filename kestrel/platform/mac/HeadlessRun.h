#pragma once
// Plays a movie without a window: loads it through the intake, then runs its frames.
#include <cstdio>
#include <string>

struct HeadlessOptions {
    std::string movie; // a path or a file: URL
    int frames = -1;   // -1: to the movie's last frame
    bool verbose = false;
    int chunkSize = 64 * 1024; // bytes handed to the intake at a time
    // An input script (ScriptInput.h) whose pointer and key input the movie's scripts get
    // after the frames it names; none when empty.
    std::string inputScript;
    // Where the mix of the movie's sounds is written as a WAV file (44.1 kHz, 16-bit stereo),
    // one frame's worth of sound after each frame; none when empty.
    std::string soundOut;
    // Variables the movie is given beside its URL's query (URL-encoded pairs, "a=1&b=2").
    std::string pageVariables;
};

// 0 when the movie played; 1 (after one line on `err`) when it could not be loaded or played;
// 2 when the input script or the sound file cannot be opened. Without a window the movie's
// sounds are mixed as the frames go by, into the sound file when one is named.
int RunHeadless(const HeadlessOptions& options, FILE* out, FILE* err);
