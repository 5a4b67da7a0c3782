#pragma once
#include <glib.h>

// Serves what the default main context has ready, as the shell's main loop does.
inline void ServeMainLoop()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
