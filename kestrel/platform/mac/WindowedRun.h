#pragma once
// Plays a movie in a window of its own until the window is closed.
#include <cstdio>
#include <string>

struct WindowedOptions {
    std::string movie;    // a path or a file: URL
    int frames = -1;      // frames to play before the movie holds still; -1: no limit
    std::string capture;  // with frames: a PNG of the presented frame is written here
    bool traceInput = false; // one line on `out` for every key and mouse event delivered
    bool verbose = false;    // one line on `out` naming the presenter of each window
    int chunkSize = 64 * 1024;
    // A projector's bundle (ProjectorBundle.h), whose movie `movie` is: the window is titled
    // with it, the movie's own URL names it, and no other movie can be opened. "" otherwise.
    std::string projectorBundle;
    // Variables each movie is given beside its URL's query (URL-encoded pairs, "a=1&b=2").
    std::string pageVariables;
};

// Exit statuses of the windowed player beside 0 (the window was closed).
constexpr int kExitMovieFailed = 1;
constexpr int kExitNoDisplay = 69;

int RunWindowed(const WindowedOptions& options, FILE* out, FILE* err);

typedef struct _GtkFileFilter GtkFileFilter;
// The Open panel's filter: movie files, whatever the case of their extension (a floating
// reference, as the toolkit's own constructor gives it).
GtkFileFilter* NewMovieFileFilter();
