// SDL's file-backed audio driver for one test case: capture devices read the given file, as
// fast as they are read. SDL's audio driver is the process's, so the case starts the driver
// itself and stops it at its end.
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace hosttest {

struct DiskAudio {
    explicit DiskAudio(const std::string& input)
    {
        if (SDL_GetCurrentAudioDriver())
            SDL_AudioQuit();
        setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
    }
    ~DiskAudio()
    {
        SDL_AudioQuit();
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_DISKAUDIODELAY");
    }
    DiskAudio(const DiskAudio&) = delete;
    DiskAudio& operator=(const DiskAudio&) = delete;
};

} // namespace hosttest
