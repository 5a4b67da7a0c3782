#pragma once
// The connection to the desktop's display that every window of the shell needs.
#include <string>

// Opens the display once (later calls answer the first result). False, with the reason in
// `error`, when there is none: no DISPLAY or WAYLAND_DISPLAY, or the server refused.
bool OpenHostDisplay(std::string* error);

// Runs the main loop until QuitHostMainLoop; nested calls are allowed.
void RunHostMainLoop();
void QuitHostMainLoop();
