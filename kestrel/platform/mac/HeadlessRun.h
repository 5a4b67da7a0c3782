#pragma once
// Plays a movie without a window: loads it through the intake, then runs its frames.
#include <cstdio>
#include <string>

struct HeadlessOptions {
    std::string movie; // a path or a file: URL
    int frames = -1;   // -1: to the movie's last frame
    bool verbose = false;
    int chunkSize = 64 * 1024; // bytes handed to the intake at a time
};

// 0 when the movie played; 1 (after one line on `err`) when it could not be loaded or played.
int RunHeadless(const HeadlessOptions& options, FILE* out, FILE* err);
