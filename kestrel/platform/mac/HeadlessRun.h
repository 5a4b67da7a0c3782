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

// The path a movie argument names: file: URLs are decoded; other schemes give "".
std::string MoviePathFromArgument(const std::string& argument);

// The message for a movie load that failed with `error` (a ScriptPlayer error code).
const char* LoadErrorText(int error);

// 0 when the movie played; 1 (after one line on `err`) when it could not be loaded or played.
int RunHeadless(const HeadlessOptions& options, FILE* out, FILE* err);
